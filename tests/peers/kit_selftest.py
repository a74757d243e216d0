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
  /tmp;
- what a tour makes in a scratch folder goes with the run's folder when the run passes, and is
  kept, its place said, when the run fails;
- a run's folder in the namespace's own /tmp that holds a core is kept in the folder the run was
  started in;
- a program the tour started that a signal ended, and that the tour did not send the signal to,
  is said to have crashed before anything else the failing tour says, once, with its last lines
  and the backtrace of the crashing thread from its core (or why there is none), whether the
  tour then fails a check, calls fail(), raises, gives its verdict or just ends, and the run
  fails; so is the web engine that the player says a fault ended, and a process the tour did not
  start that a fault ended in a namespace of its own; a core left behind fails the run; an exit
  code, a signal the tour sent and a killed web engine are no crash.

Exit 0 when every promise held, 1 naming those that did not.
"""

import glob
import os
import signal
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corefiles  # noqa: E402
from peerkit import check, listening, near, served, verdict  # noqa: E402


def run(body, *args, errors_too=False, env=None):
    """Runs a script made of the kit's import and body with these arguments; (exit code, output).
    With errors_too the output holds its standard error too, where it came."""
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write("import sys\nsys.path.insert(0, %r)\nimport peerkit\n" % HERE + body)
    try:
        done = subprocess.run([sys.executable, script.name] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if errors_too else subprocess.PIPE, text=True,
                              timeout=60, env=env)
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


def scratch_kept_only_for_a_failure():
    """What a tour makes in a scratch folder, and the programs it started in their working
    folders, goes with the run's folder when the run passes, whether it ends by its verdict or
    just ends; a run that fails a check, calls fail() or raises keeps it and says where."""
    made = ("folder = peerkit.scratch_folder('the band view')\n"
            "open(folder + '/stage-devices.json', 'w').close()\n"
            "peerkit.start_program(['/bin/true']).wait()\n"
            "print('made ' + folder, flush=True)\n")
    cases = [("a run that passes", "sys.exit(peerkit.verdict())\n", 0, False),
             ("a run that just ends", "", 0, False),
             ("a run that skips", "sys.exit(77)\n", 77, False),
             ("a run that fails a check", "peerkit.check('held', False)\n", 1, True),
             ("a run that calls fail()", "peerkit.fail('no such thing')\n", 1, True),
             ("a run that raises", "raise RuntimeError('unexpected')\n", 1, True)]
    scratch = tempfile.mkdtemp(prefix="km-kit-scratch-")
    try:
        for what, end, want_code, kept in cases:
            code, out = run(made + end, errors_too=True, env=dict(os.environ, TMPDIR=scratch))
            folder = next((line[len("made "):] for line in out.splitlines() if line.startswith("made ")), "")
            run_folder = os.path.dirname(folder)
            said = "note: the failed run's folder is kept in %s" % run_folder in out
            there = bool(folder) and os.path.exists(os.path.join(folder, "stage-devices.json"))
            check("%s: the folder it made is %s (exit %s, %s)" % (what, "kept and named" if kept else "gone", code,
                                                                 folder or "none made"),
                  code == want_code and folder.startswith(scratch + "/km-tour-") and
                  (there and said if kept else not os.path.exists(run_folder) and not said), out)
            subprocess.run(["rm", "-rf", run_folder])
        check("nothing else is left in the temporary folder", os.listdir(scratch) == [], os.listdir(scratch))
    finally:
        subprocess.run(["rm", "-rf", scratch])


# Stand-ins for a player that crashes, each ending as its name says; the last words are what
# a crash's report must carry.
_PY = sys.executable
_SEGV = [_PY, "-c", "import os, signal\nprint('the last words', flush=True)\nos.kill(os.getpid(), signal.SIGSEGV)"]
_ABRT = ["/bin/sh", "-c", "echo the last words; kill -ABRT $$"]
_TERM = ["/bin/sh", "-c", "echo the last words; kill -TERM $$"]
_EXIT = ["/bin/sh", "-c", "echo the last words; exit 3"]
# A program that runs until the tour kills it.
_SLEEPER = [_PY, "-c", "import signal\nprint('up', flush=True)\nsignal.pause()"]
_WRAPPED = ["/bin/sh", "-c", "echo the last words; exit 139"]  # as own_display.py says a SIGSEGV
_GRANDCHILD = ["/bin/sh", "-c", "%s -c 'import os, signal; os.kill(os.getpid(), signal.SIGSEGV)'; echo went on" % _PY]


def _engine_ended(number):
    return ["/bin/sh", "-c", "echo 'stage app: the engine exited (killed by signal %d, SIG%s); restarting it in 250 ms'"
            % (number, signal.Signals(number).name[3:])]


# Where the kernel would send cores to a program: the kit reads the pattern from this file.
_PIPED = ("import corefiles, tempfile\nwith tempfile.NamedTemporaryFile('w', delete=False) as f:\n"
          "    f.write('|/bin/false %p')\ncorefiles.CORE_PATTERN_FILE = f.name\n")


def _started(command, before="", after="", prefix="", options=""):
    """A tour that starts command through the kit, does before, keeps its output until it ends,
    then does after."""
    return (prefix + "import subprocess\nlines = []\n"
            "program = peerkit.start_program(%r, lines=lines, stdout=subprocess.PIPE%s)\n" % (command, options) +
            before + "lines += [raw.decode().rstrip() for raw in program.stdout]\nprogram.wait()\n" + after)


FAILS = "peerkit.check('no \"Show the code\" on the window', False)\npeerkit.check('second', False)\n"
VERDICT = "sys.exit(peerkit.verdict())\n"


def crashes():
    """A crash of a program the tour started is said before anything else the tour says,
    once, with its last lines and the backtrace when a core was left; it fails the run however
    the tour ends. A signal the tour sent, an exit code, a killed web engine are no crash."""
    # (what, tour, exit code, lines that must come in this order, texts that must not come)
    cases = [
        ("a crash comes first, once, with its last lines and the crashing thread's backtrace",
         _started(_SEGV, after=FAILS), 1,
         ["FAILED: the player crashed: SIGSEGV", "    its last lines:", "      | the last words",
          "    its core: ", "      #0 ", 'FAILED: no "Show the code" on the window', "FAILED: second"], []),
        ("the same for a SIGABRT, before fail()'s line",
         _started(_ABRT, after="peerkit.fail('no window')\n"), 1,
         ["FAILED: the player crashed: SIGABRT", "      | the last words", "      #0 ", "FAIL: no window"], []),
        ("a crash fails a run whose checks all held, said before the verdict",
         _started(_SEGV, after="peerkit.check('only', True)\n" + VERDICT), 1,
         ["ok: only", "FAILED: the player crashed: SIGSEGV", "1 checks failed"], ["every check passed"]),
        ("a crash comes before an error the tour did not catch",
         _started(_SEGV, after="raise RuntimeError('no label')\n"), 1,
         ["FAILED: the player crashed: SIGSEGV", "Traceback", "RuntimeError: no label"], []),
        ("a tour that ends with 0 and no verdict still says the crash, and fails",
         _started(_SEGV, after="sys.exit(0)\n"), 1, ["FAILED: the player crashed: SIGSEGV", "      #0 "], []),
        ("a signal from elsewhere is a crash too, said without a core where none was left",
         _started(_TERM, after=FAILS), 1,
         ["FAILED: the player crashed: SIGTERM", "      | the last words", "    no core was left in ",
          'FAILED: no "Show the code"'], []),
        ("a signal the tour sent is no crash",
         _started(_SLEEPER, before="program.stdout.readline()\nprogram.kill()\n", after=VERDICT), 0,
         ["every check passed"], ["crashed"]),
        ("an exit code is no crash", _started(_EXIT, after=FAILS), 1, ['FAILED: no "Show the code"'], ["crashed"]),
        ("a wrapper's exit code 128+N is a crash by signal N",
         _started(_WRAPPED, after=FAILS, options=", exit_code_signals=True"), 1,
         ["FAILED: the player crashed: SIGSEGV", "    no core was left in ", 'FAILED: no "Show the code"'], []),
        ("the web engine ended by a fault, as the player says it, is a crash",
         _started(_engine_ended(11), after=FAILS), 1,
         ["FAILED: the web engine crashed: SIGSEGV",
          "    what the player said of it: stage app: the engine exited (killed by signal 11, SIGSEGV)",
          'FAILED: no "Show the code"'], []),
        ("the web engine killed is no crash", _started(_engine_ended(9), after=VERDICT), 0,
         ["every check passed"], ["crashed"]),
        ("a core left by a program's own child fails the run, with its backtrace",
         _started(_GRANDCHILD, after=VERDICT), 1,
         ['FAILED: a core was left by "python3', "    its core: ", "      #0 ", "1 checks failed"], []),
        ("a program run to its end through the kit is watched the same",
         "done = peerkit.run_program(%r)\npeerkit.check('it ran', done.returncode == 0)\n" % (_SEGV,), 1,
         ["FAILED: the player crashed: SIGSEGV", "      | the last words", "      #0 ", "FAILED: it ran"], []),
        ("where cores go to a program the crash is still said, and that no core can be read",
         _started(_SEGV, prefix=_PIPED, after=FAILS), 1,
         ["FAILED: the player crashed: SIGSEGV", "      | the last words",
          "    no core: cores go to a program here (core_pattern |/bin/false %p): none can be read",
          'FAILED: no "Show the code"'], ["#0 "]),
    ]
    scratch = tempfile.mkdtemp(prefix="km-kit-crashes-")
    try:
        # The runs' folders, with the cores they keep, go with this one.
        env = dict(os.environ, TMPDIR=scratch)
        for what, script, want_code, in_order, absent in cases:
            code, out = run(script, errors_too=True, env=env)
            check("%s (%s)" % (what, code), code == want_code and _in_order(out, in_order) and
                  not any(text in out for text in absent) and out.count("crashed: ") <= 1, out)
    finally:
        subprocess.run(["rm", "-rf", scratch])


def _in_order(out, wanted):
    """Whether lines starting with each of wanted come in out in that order."""
    lines = out.splitlines()
    at = 0
    for start in wanted:
        at = next((i + 1 for i in range(at, len(lines)) if lines[i].startswith(start)), None)
        if at is None:
            return False
    return True


def crash_of_an_orphan():
    """A player that the player starts itself is not the tour's child: in a namespace of its
    own, the process that reaps it tells the tour of its crash, which is said first, with the
    core it left in the working folder it shared."""
    # The stand-in's child outlives it, and then crashes: nobody's child but process 1's.
    # The child waits until its parent has ended (the pipe's end it held closes with it; the
    # child is then process 1's), then crashes.
    orphan = [_PY, "-c", "import os, signal\nr, w = os.pipe()\nif os.fork() == 0:\n"
              "    os.close(w)\n    os.read(r, 1)\n"
              "    os.kill(os.getpid(), signal.SIGSEGV)\nprint('the last words', flush=True)\n"]
    body = ("peerkit.reenter_isolated('KM_KIT_ORPHAN_INSIDE', own_pids=True)\n" +
            _started(orphan, after="peerkit.wait_until(lambda: peerkit._orphan_ends, 30, 0.05)\n" + FAILS))
    scratch = tempfile.mkdtemp(prefix="km-kit-orphan-")
    try:
        code, out = run(body, errors_too=True, env=dict(os.environ, TMPDIR=scratch))
        if code == 77:
            print("note: the orphan case is not run here: " + out.strip())
            return
        check("a crash of a process the tour did not start is said first, with its core (%s)" % code,
              code == 1 and _in_order(out, ['FAILED: "python3" crashed: SIGSEGV (process ',
                                             "    the last lines of the output it shares:", "      | the last words",
                                             "    its core: ", "      #0 ", 'FAILED: no "Show the code"']), out)
    finally:
        subprocess.run(["rm", "-rf", scratch])


def core_kept_from_private_tmp():
    """A run whose folder is in the namespace's own /tmp, which goes with the namespace, keeps
    that folder and the core a crash left in it where the run was started."""
    if corefiles.names()[1]:
        print("note: the kept core case is not run here: " + corefiles.names()[1])
        return
    started_in = tempfile.mkdtemp(prefix="km kit kept ")
    body = ("import os\nos.chdir(sys.argv[1])\n"
            "peerkit.reenter_isolated('KM_KIT_KEPT_INSIDE', own_pids=True)\n" + _started(_SEGV, after=FAILS))
    # Without a TMPDIR of its own the run's folder is made in the namespace's /tmp.
    env = {name: value for name, value in os.environ.items() if name != "TMPDIR"}
    try:
        code, out = run(body, started_in, errors_too=True, env=env)
        if code == 77:
            print("note: the kept core case is not run here: " + out.strip())
            return
        kept = glob.glob(os.path.join(glob.escape(started_in), "km-tour-*"))
        cores = [core for folder in kept for core in glob.glob(os.path.join(glob.escape(folder), "*", "core*"))]
        check("a core left in the namespace's own /tmp is kept where the run was started (%s, %s)" % (code, cores),
              code == 1 and len(kept) == 1 and cores and
              "note: the run's folder, with the cores in it, is kept in %s" % kept[0] in out, out)
    finally:
        subprocess.run(["rm", "-rf", started_in])


def ends_said():
    from peerkit import how_it_ended
    cases = [(0, (), "ended with code 0"), (3, (), "ended with code 3"), (-11, (), "crashed: SIGSEGV"),
             (-9, (), "crashed: SIGKILL"), (-9, {9}, "was ended by SIGKILL from the tour"),
             (-15, {9}, "crashed: SIGTERM")]
    for code, sent, said in cases:
        check("a process that returned %d, the tour having sent %s: %r" % (code, sorted(sent), said),
              how_it_ended(code, sent) == said, how_it_ended(code, sent))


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
    scratch_kept_only_for_a_failure()
    crashes()
    core_kept_from_private_tmp()
    crash_of_an_orphan()
    ends_said()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
