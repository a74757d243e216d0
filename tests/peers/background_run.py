#!/usr/bin/python3
"""Runs a program in the background of an interactive shell on a pseudo-terminal of its own,
as someone at a terminal would type "PROGRAM ARGS... &", with tostop set so that a background
write to the terminal would stop a program that has not seen to it. Prints everything the
terminal showed; the shell adds "player pid N" and, once the program has ended,
"player exit N". A program still there after SECONDS is killed.

Usage: background_run.py SECONDS PROGRAM [ARGUMENT...]
"""
import os
import pty
import re
import select
import shlex
import signal
import sys
import time


def main():
    limit = float(sys.argv[1])
    command = sys.argv[2:]
    shell, master = pty.fork()
    if shell == 0:
        os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])

    transcript = bytearray()

    def read_until(deadline, pattern):
        while time.monotonic() < deadline:
            if pattern is not None and re.search(pattern, transcript):
                return True
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            transcript.extend(chunk)
        return pattern is not None and re.search(pattern, transcript) is not None

    def send(text):
        os.write(master, text.encode())

    send("stty tostop; PS1='$ '\n")
    send(shlex.join(command) + " &\n")
    send('echo "player pid $!"; wait $!; echo "player exit $?"\n')
    deadline = time.monotonic() + limit
    read_until(deadline, rb"player exit \d+")

    found = re.search(rb"player pid (\d+)", transcript)
    if found:
        try:
            os.kill(int(found.group(1)), signal.SIGKILL)
        except OSError:
            pass
    send("exit\n")
    read_until(time.monotonic() + 2, None)
    try:
        os.kill(shell, signal.SIGKILL)
    except OSError:
        pass
    os.waitpid(shell, 0)
    sys.stdout.buffer.write(bytes(transcript))


if __name__ == "__main__":
    main()
