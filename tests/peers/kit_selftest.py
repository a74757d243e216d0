"""The tour kit's own promises, each run in a small script of its own so that its exit code is
seen as ctest sees a tour's:

- a failed check fails the run even when the tour then ends with 0, and one that asked to stop
  at its first failure stops there;
- a tour's command line: an unknown walk, a missing argument or one too many exit 2; the walks'
  folders are out itself for one walk and a folder per walk for several; a walk kept for when
  it is named runs only then; walks side by side each run alone in its own folder, all at
  once, their lines labelled, and one that fails fails the run; an optional argument takes its
  default only when the line ends before it; a tour with sections gets back only those named,
  and an unknown one exits 2;
- a failing tour says where it stood: every FAILED and FAIL line, and an error the tour did not
  catch, is followed by the lines its drivers registered, a few and short; a context that
  raises, ends the run, hangs or itself fails a check says so in one line and neither hides
  the failure nor changes the exit code; the screens' wire line names a frame's universe,
  sequence, age and its first lit channels, a few dozen at most;
- near holds within each caller's tolerance and not one step past it;
- listening sees a listener without connecting to it; served counts the connections a server
  holds, by the caller's address, until the server itself lets go, also a server listening on
  both families, whose IPv4 callers sit on IPv6 sockets;
- an out folder in /tmp named on the command line and not made yet outlives the run's private
  /tmp.

Exit 0 when every promise held, 1 naming those that did not.
"""

import os
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peerkit import check, listening, near, served, verdict  # noqa: E402


def run(body, *args):
    """Runs a script made of the kit's import and body with these arguments; (exit code, output)."""
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write("import sys\nsys.path.insert(0, %r)\nimport peerkit\n" % HERE + body)
    try:
        done = subprocess.run([sys.executable, script.name] + list(args), capture_output=True, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired as late:
        # A script that hangs fails the promise it was for, not the whole self-test.
        return None, (late.stdout or b"").decode(errors="replace") + "\n(still running after 60 s)"
    finally:
        os.unlink(script.name)
    return done.returncode, done.stdout


def verdicts():
    code, out = run("peerkit.check('first', False)\npeerkit.check('second', True)\nsys.exit(0)\n")
    check("a tour that fails a check and ends with 0 exits 1 (%d)" % code, code == 1)
    check("it goes on to its next check", "FAILED: first" in out and "ok: second" in out, out)
    code, out = run("peerkit.stop_at_first_failure()\npeerkit.check('first', False)\npeerkit.check('second', True)\n")
    check("a tour that stops at its first failure exits 1 there (%d)" % code, code == 1 and "second" not in out, out)
    code, out = run("peerkit.check('only', True)\nsys.exit(peerkit.verdict())\n")
    check("a tour whose checks all held exits 0 (%d)" % code, code == 0 and "every check passed" in out, out)
    code, out = run("peerkit.check('gone', False)\nsys.exit(77)\n")
    check("a failed check outweighs a skip (%d)" % code, code == 1)


def command_lines():
    walks = ("one", "two")
    show = ("print(peerkit.tour_arguments(('program', 'out'), %r, ('extra',)))\n" % (walks,))
    code, out = run(show, "player", "/out", "three")
    check("an unknown walk exits 2 naming the walks there are (%d)" % code,
          code == 2 and "three" in out and "one, two, extra" in out, out)
    code, out = run(show, "player")
    check("a missing argument exits 2 with the usage (%d)" % code, code == 2 and "PROGRAM OUT" in out, out)
    code, out = run("print(peerkit.tour_arguments(('program',)))\n", "player", "more")
    check("an argument too many exits 2 (%d)" % code, code == 2, out)
    code, out = run(show, "player", "/out", "two")
    check("one walk named: its folder is out itself", code == 0 and "[('two', '/out')]" in out, out)
    code, out = run(show, "player", "/out")
    check("no walk named: every walk but those kept for when named, a folder each",
          code == 0 and "[('one', '/out/one'), ('two', '/out/two')]" in out, out)
    code, out = run(show, "player", "/out", "extra")
    check("a walk kept for when it is named runs when named", code == 0 and "[('extra', '/out')]" in out, out)


def walks_side_by_side():
    """A tour's walks side by side: each walk runs as the script with that walk alone, in a
    folder of its own, all at once; their lines are labelled; a walk that fails fails the run."""
    out = tempfile.mkdtemp(prefix="km-kit-walks-")
    body = ("(program, out), walks = peerkit.tour_arguments(('program', 'out'), ('one', 'two', 'three'),"
            " side_by_side=True)\n"
            "import os\n[(walk, folder)] = walks\nos.makedirs(folder, exist_ok=True)\n"
            "open(os.path.join(folder, 'here'), 'w').close()\n"
            "# Each walk waits for the other two: walked one after another, none would meet them.\n"
            "others = [os.path.join(os.path.dirname(out), w, 'here') for w in ('one', 'two', 'three')]\n"
            "met = peerkit.wait_until(lambda: all(os.path.exists(p) for p in others), 20, 0.05)\n"
            "print('walked %s in %s with %s%s' % (walk, folder, program, ', met' if met else ''))\n"
            "sys.exit(1 if walk == 'two' else 0)\n")
    try:
        code, output = run(body, "player", out)
        for walk in ("one", "two", "three"):
            line = "[%s] walked %s in %s with player, met" % (walk, walk, os.path.join(out, walk))
            check("walk %s ran at once with the others, in its own folder, its lines labelled" % walk,
                  line in output.splitlines(), output)
        check("a walk that fails fails the run (%s)" % code, code == 1, output)
    finally:
        subprocess.run(["rm", "-rf", out])


def optional_and_sections():
    optional = "print(peerkit.tour_arguments(('program',), optional=(('seconds', '10'), ('mode', ''))))\n"
    sections = "print(peerkit.tour_arguments(('program', 'show'), sections=('server', 'ports')))\n"
    both = ("print(peerkit.tour_arguments(('program',), optional=(('seconds', '10'),), "
            "sections=('server', 'ports')))\n")
    # (what, script, arguments, exit code, what the output holds)
    cases = [("optional arguments left out take their defaults", optional, ["p"], 0, "('p', '10', '')"),
             ("an optional argument given is read in its place", optional, ["p", "3"], 0, "('p', '3', '')"),
             ("every optional argument given", optional, ["p", "3", "ws"], 0, "('p', '3', 'ws')"),
             ("one past the optional arguments exits 2 with the usage", optional, ["p", "3", "ws", "x"], 2,
              "PROGRAM [SECONDS] [MODE]"),
             ("the required arguments are still required", optional, [], 2, "usage"),
             ("no section named: an empty list, for the tour to start its lanes", sections, ["p", "s"], 0,
              "(('p', 's'), [])"),
             ("sections named come back in their order", sections, ["p", "s", "ports", "server"], 0,
              "(('p', 's'), ['ports', 'server'])"),
             ("an unknown section exits 2 naming the sections there are", sections, ["p", "s", "serve"], 2,
              "no section named serve; the sections are server, ports"),
             ("an optional argument before the sections", both, ["p", "4", "ports"], 0, "(('p', '4'), ['ports'])")]
    for what, script, arguments, want_code, want_out in cases:
        code, out = run(script, *arguments)
        check("%s (%s)" % (what, code), code == want_code and want_out in out, out)


# A driver's context as the screens register theirs, and contexts that go wrong in each way.
WHERE = "peerkit.on_failure(lambda: ['last press: \"Start\" at 10,20', 'wire: universe 0'], 'screens')\n"
BROKEN = ("def broken():\n    raise RuntimeError('the shot is gone')\n"
          "peerkit.on_failure(broken, 'shots')\n")


def where_it_stood():
    # (what, script, exit code, lines that must come in this order, texts that must not come)
    cases = [
        ("a failed check is followed by the registered lines",
         WHERE + "peerkit.check('first', False, 'off')\npeerkit.check('second', True)\n", 1,
         ["FAILED: first (off)", '    screens: last press: "Start" at 10,20', "    screens: wire: universe 0",
          "ok: second"], []),
        ("a passing check says nothing of where it stood",
         WHERE + "peerkit.check('only', True)\nsys.exit(peerkit.verdict())\n", 0, ["ok: only"], ["screens:"]),
        ("fail() is followed by the registered lines",
         WHERE + "peerkit.fail('no window')\n", 1, ["FAIL: no window", "    screens: wire: universe 0"], []),
        ("an error the tour did not catch is followed by them",
         WHERE + "raise RuntimeError('no label')\n", 1, ["    screens: last press"], []),
        ("a raising context says so in one line; the others still speak and the check still fails",
         BROKEN + WHERE + "peerkit.check('first', False)\nsys.exit(0)\n", 1,
         ["FAILED: first", "    shots: could not be read (RuntimeError: the shot is gone)",
          "    screens: wire: universe 0"], []),
        ("a raising context does not stop fail() from ending the run",
         BROKEN + "peerkit.fail('no window')\nprint('went on')\n", 1,
         ["FAIL: no window", "    shots: could not be read"], ["went on"]),
        ("a context that ends the run ends nothing",
         "peerkit.on_failure(lambda: sys.exit(0), 'quitter')\n"
         "peerkit.check('first', False)\npeerkit.check('second', True)\n", 1,
         ["FAILED: first", "    quitter: could not be read (SystemExit", "ok: second"], []),
        ("a context that never answers is given up after its seconds",
         "import time\npeerkit.on_failure(lambda: time.sleep(60), 'hung', seconds=0.5)\n"  # the hang under test
         "peerkit.check('first', False)\npeerkit.check('second', True)\n", 1,
         ["FAILED: first", "    hung: could not be read (no answer within 0.5 s)", "ok: second"], []),
        ("a context that fails a check itself does not start the telling again",
         "peerkit.on_failure(lambda: [str(peerkit.check('inner', False))], 'checker')\n"
         "peerkit.check('outer', False)\n", 1, ["FAILED: outer", "FAILED: inner", "    checker: False"],
         ["FAILED: inner\nFAILED: inner"]),
        ("a context's lines are few and short",
         "peerkit.on_failure(lambda: ['x' * 1000] + ['line %d' % n for n in range(50)], 'long')\n"
         "peerkit.check('first', False)\n", 1,
         ["FAILED: first", "    long: " + "x" * 297 + "...", "    long: line 6", "    long: (43 more lines left out)"],
         ["line 7", "x" * 298]),
        ("a context taken away says nothing",
         "told = peerkit.on_failure(lambda: ['stale'], 'gone')\npeerkit.forget_on_failure(told)\n" + WHERE +
         "peerkit.check('first', False)\n", 1, ["FAILED: first", "    screens: wire"], ["stale"]),
    ]
    for what, script, want_code, in_order, absent in cases:
        code, out = run(script)
        lines = out.splitlines()
        at = 0
        for wanted in in_order:
            at = next((i + 1 for i in range(at, len(lines)) if lines[i].startswith(wanted)), None)
            if at is None:
                break
        check("%s (%s)" % (what, code), code == want_code and at is not None and
              not any(text in out for text in absent), out)


def wire_line():
    from screens_driver import Frame, artdmx_summary
    many = bytes([0, 200, 0, 7] + [0] * 96 + [1] * 40 + [0] * 372)
    # (what, frame, sequence, now, what the line holds, what it must not hold)
    cases = [("the first lit channels, counted from 1, and how many are lit",
              Frame(100.0, 3, many), 17, 101.5,
              ["1.5 s ago", "universe 3", "sequence 17", "512 slots", "42 not zero: 2=200 4=7 101=1 102=1", " ..."],
              ["1=0", "3=0"]),
             ("no more than a few dozen channels", Frame(100.0, 3, many), 17, 100.0, ["122=1 ..."], ["123=1"]),
             ("a dark frame, its sequence not known", Frame(5.0, 0, bytes(512)), None, 5.0,
              ["universe 0", "sequence ?", "every channel at zero"], ["not zero"])]
    for what, frame, sequence, now, holds, absent in cases:
        line = artdmx_summary(frame, sequence, now)
        check(what, all(text in line for text in holds) and not any(text in line for text in absent), line)


def colours():
    cases = [((10, 20, 30), (10, 20, 30), 0, True),
             ((10, 20, 30), (13, 17, 30), 3, True),
             ((10, 20, 30), (14, 20, 30), 3, False),
             ((10, 20, 30), (10, 20, 26), 3, False),
             (None, (0, 0, 0), 255, False)]
    for colour, want, tolerance, expected in cases:
        check("near(%s, %s, %d) is %s" % (colour, want, tolerance, expected),
              near(colour, want, tolerance) == expected)


def _listener(family, address):
    listener = socket.socket(family)
    if family == socket.AF_INET6:
        # As a server listening on every address does: IPv4 callers arrive v4-mapped.
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    listener.bind((address, 0))
    return listener


def listeners():
    for kind, family, address in (("an IPv4 server", socket.AF_INET, "127.0.0.1"),
                                  ("a server on both stacks", socket.AF_INET6, "::")):
        with _listener(family, address) as listener:
            port = listener.getsockname()[1]
            check("%s: a bound socket that does not listen is not listening" % kind, not listening(port))
            listener.listen(1)
            check("%s: a listening socket is seen" % kind, listening(port))
            listener.settimeout(0)
            try:
                listener.accept()
                called = True
            except BlockingIOError:
                called = False
            check("%s: and nobody called it to see it" % kind, not called)
            listener.setblocking(True)
            caller = socket.socket()
            caller.bind(("127.0.0.9", 0))
            caller.connect(("127.0.0.1", port))
            taken, _ = listener.accept()
            check("%s: a connection taken is served (%d)" % (kind, served(port)), served(port) == 1)
            check("%s: counted by the caller's address" % kind,
                  served(port, ["127.0.0.9"]) == 1 and served(port, ["127.0.0.8"]) == 0)
            caller.close()
            check("%s: a connection the caller closed is still served until the server lets go" % kind,
                  served(port) == 1)
            taken.close()
            check("%s: and no longer once it has" % kind, served(port) == 0)


def out_folder_kept():
    """An out folder in /tmp that the command line names but that is not there yet outlives the
    run's private /tmp."""
    out = os.path.join("/tmp", "km kit out %d" % os.getpid(), "walk")
    body = ("peerkit.reenter_isolated('KM_KIT_OUT_INSIDE', own_pids=True)\n"
            "import os\nos.makedirs(sys.argv[1], exist_ok=True)\n"
            "open(os.path.join(sys.argv[1], 'kept'), 'w').close()\n")
    try:
        code, output = run(body, out)
        if code == 77:
            print("note: the out folder case is not run here: " + output.strip())
            return
        check("an out folder made in the private /tmp is kept (exit %d)" % code,
              code == 0 and os.path.exists(os.path.join(out, "kept")), output.strip())
    finally:
        subprocess.run(["rm", "-rf", os.path.dirname(out)])


def main():
    verdicts()
    command_lines()
    walks_side_by_side()
    optional_and_sections()
    where_it_stood()
    wire_line()
    colours()
    listeners()
    out_folder_kept()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
