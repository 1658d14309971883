# redirsh under tmux as tuser against our own server (TESTSRV, share DISK): NET LOGON reads the
# password without echo, NET VIEW lists the servers of the bed's browser that have the server
# bit with their comments and type texts, NET USE, drive change, DIR in both forms with sizes and DOS dates, CD,
# TYPE, COPY, DIR into a file on the share, the use list, /DELETE, the shell escape in lower
# case and Q with the terminal's modes as before. Then the command-line form (no prompt, exit 0;
# a bad option prints HELP and exits 1) and a password given on the command line that is gone
# from /proc/<pid>/cmdline and from the debug trace while the shell waits at a later prompt.
import os
import re
import subprocess
import sys
import time

import bed

REDIRSH = os.environ.get("BED_REDIRSH", "")
if not REDIRSH:
    print("no redirsh")
    sys.exit(77)

ck = bed.Checks()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "sub"), exist_ok=True)
a_bytes = b"the bytes of a.txt, shown by TYPE\n"
stamp = time.mktime((2024, 3, 5, 13, 30, 0, 0, 0, -1))
for name, data in (("a.txt", a_bytes), ("sub/one.dat", b"1" * 1234), ("sub/two.dat", b"")):
    p = os.path.join(disk, name)
    with open(p, "wb") as f:
        f.write(data)
    os.utime(p, (stamp, stamp))
subprocess.run(["chown", "-R", "4006:4006", disk], check=True)
os.chmod(bed.path("artifacts"), 0o777)
# The domain's logon answers come from a stand-in for its netlogon service.
responder = bed.logon_responder()
# tuser's shell writes its debug trace into the bed's debug directory.
os.chmod(os.path.join(bed.ROOT, "debug"), 0o1777)
# NET VIEW's servers: a browser channel of the bed answers the server's enumerations.
bed.set_browser_flag(True)
browser = bed.Browser("TESTSRV 4 1 0x00000023 the test server\n"
                      "WKONLY 4 1 0x00000001 a workstation alone\n"
                      "PEERSRV 4 2 0x0000000A the peer\n")


def on_share(name):
    """The path of name on the share, matched without case (the server makes it as it likes)."""
    for n in os.listdir(disk):
        if n.lower() == name.lower():
            return os.path.join(disk, n)
    return None


# ---- The round trip under tmux --------------------------------------------------------------
# The pane's shell says when it is done: tmux may miss the exit of the pane's program, so the
# script waits for these lines rather than the pane's exit status.
t = bed.Tmux("stty -a > stty.before; %s; echo \"rc=$?\"; stty -a > stty.after; echo pane done" %
             REDIRSH, uid=4006, name="disk")
try:
    ck.check(t.wait(re.compile(r"[A-Z]:.*> ").search) is not None, "the first prompt")
    t.keys("NET LOGON tuser")
    ck.check(t.wait("Password:") is not None, "NET LOGON asks the password")
    t.keys(bed.PASSWORD)
    s = t.wait("tuser is logged on")
    ck.check(s is not None, "message 4657 after the logon")
    ck.check(bed.PASSWORD not in t.screen(), "the typed password never appears on the screen")

    def step(line, expect, what, count=1):
        before = t.screen().count(expect)
        t.keys(line)
        s = t.wait((expect, before + count))
        ck.check(s is not None, "%s: %r shows %r" % (what, line, expect))
        return s or ""

    # The servers with the server bit (type 2), each with its comment and then the texts of its
    # type bits; the workstation alone is left out.
    s = step("NET VIEW", "Primary domain controller", "NET VIEW")
    view = s[s.rfind("> NET VIEW"):]
    ck.check(re.search(r"\n\\\\ {9}TESTSRV {16}the test server\nWorkstation\nServer\nTime source\n"
                       r"\\\\ {9}PEERSRV {16}the peer\nServer\nPrimary domain controller\n", view)
             is not None and "WKONLY" not in view, "NET VIEW lists TESTSRV and PEERSRV: %r" % view)
    step("NET USE X: \\\\TESTSRV\\DISK", "X: is now connected to \\\\TESTSRV\\DISK.", "message 14")
    step("X:", "X:\\> ", "the drive change")
    s = step("DIR", "File(s)", "DIR")
    ck.check(re.search(r"A {7} TXT +%d    3-05-24   1:30p" % len(a_bytes), s, re.I) is not None,
             "DIR lists a.txt with its size, DOS date and afternoon time")
    ck.check(re.search(r"SUB {6} {3} <DIR>", s, re.I) is not None, "DIR marks the directory")
    step("CD SUB", "X:\\SUB> ", "CD SUB")
    s = step("DIR /W", "File(s)", "DIR /W")
    wide = s[s.rfind("DIR /W"):]
    row = re.search(r"\n(\S.*)\n4 File\(s\)", wide)
    cells = re.findall(r"\[\.\.?\] +|\w+ +\w+ {3}", row.group(1)) if row else []
    ck.check(sorted(c.strip().upper() for c in cells) ==
             sorted(["ONE      DAT", "TWO      DAT", "[.]", "[..]"]),
             "the wide form of SUB: %s" % cells)
    step("CD \\", "X:\\> ", "CD back to the root")
    step("TYPE a.txt", a_bytes.decode().strip(), "TYPE shows the bytes")
    step("COPY a.txt b.txt", "The command completed.", "message 39 after COPY")
    b = on_share("b.txt")
    ck.check(b is not None and open(b, "rb").read() == a_bytes, "b.txt on the share equals a.txt")
    # The next prompt (the typed line holds "> " itself) shows the file was closed.
    before = t.screen().count("X:\\> ")
    t.keys("DIR > list.txt")
    t.wait(("X:\\> ", before + 1))
    lst = on_share("list.txt")
    text = open(lst).read() if lst else ""
    ck.check(re.search(r"A {7} TXT", text, re.I) is not None and "File(s)" in text,
             "DIR > list.txt wrote the listing to X:\\list.txt: %r" % text[:300])
    s = step("NET USE", "\\\\TESTSRV\\DISK", "the use list")
    ck.check(re.search(r"\s+X: +\\\\TESTSRV\\DISK +OK", s[s.rfind("> NET USE"):]) is not None,
             "X: with its status text")
    # The current drive is in use: back to C: first.
    step("C:", "C:", "back to C:")
    step("NET USE X: /DELETE", "X: was disconnected.", "message 13")
    s = step("! ECHO HI", "\nhi\n", "the shell escape runs in lower case")
    # Message 15: the server serves the log-off call (RAP 133).
    before = t.screen().count("> ")
    t.keys("NET LOGOFF")
    s = t.wait(("> ", before + 1)) or ""
    ck.check("You are logged off." in s[s.rfind("NET LOGOFF"):], "NET LOGOFF")
    t.keys("Q")
    s = t.wait("rc=")
    ck.check(s is not None and "rc=0" in s, "Q ends with 0")
    ck.check(t.wait("pane done") is not None, "the modes after are saved")
    st_b = open(bed.path("artifacts", "stty.before")).read()
    st_a = open(bed.path("artifacts", "stty.after")).read()
    ck.check(st_b == st_a, "the terminal's modes are those before: %r / %r" % (st_b, st_a))
finally:
    t.close()


# ---- The command-line form ------------------------------------------------------------------
def as_tuser(*args, stdin=subprocess.DEVNULL):
    def demote():
        os.setgroups([])
        os.setgid(4006)
        os.setuid(4006)
    return subprocess.run([REDIRSH] + list(args), stdin=stdin, capture_output=True, text=True,
                          timeout=120, preexec_fn=demote, cwd=bed.path("artifacts"))


r = as_tuser("net", "use")
ck.check(r.returncode == 0 and "There are no redirections." in r.stdout and "> " not in r.stdout,
         "redirsh net use: the list without a prompt, 0: %r %r" % (r.returncode, r.stdout))
r = as_tuser("-x")
ck.check(r.returncode == 1 and "Commands of this shell:" in r.stdout,
         "redirsh -x: HELP and 1: %r %r" % (r.returncode, r.stdout[:200]))
r = as_tuser("net", "use", "lpt10")
ck.check(r.returncode == 0 and "\tIllegal printer name\n" in r.stderr, "LPT10: %r" % r.stderr)

# Bad input on standard input: an output file that cannot be opened (message 65 and the error,
# the command dropped), a COPY whose source is missing leaves no destination, and the lines the
# grammar refuses; the shell goes on to Q.
bad = ["NET LOGON tuser " + bed.PASSWORD, "DIR > Q:\\nope.txt", "NET USE X: \\\\TESTSRV\\DISK", "COPY X:\\nosuch.txt X:\\keep.txt",
       "C:", "NET USE X: /DELETE", "NET USE PRN", "dir>out", "TYPE " + "a" * 52, "NET LOGOFF",
       "Q"]
r = subprocess.run([REDIRSH], input="\n".join(bad) + "\n", capture_output=True, text=True,
                   timeout=120, preexec_fn=lambda: (os.setgroups([]), os.setgid(4006),
                                                    os.setuid(4006)), cwd=bed.path("artifacts"))
ck.check(r.returncode == 0, "bad input: the shell ends with 0 at Q")
ck.check("Q:\\nope.txt cannot be opened for writing.\n" in r.stderr and
         "Directory of" not in r.stdout, "message 65 and nothing listed: %r" % r.stderr)
ck.check("The file cannot be found." in r.stderr and on_share("keep.txt") is None,
         "COPY of a missing source makes no destination: %r" % r.stderr)
ck.check("X: was disconnected." in r.stdout, "the use ends after the refused commands")
ck.check(r.stderr.count("Syntax error\n") == 3, "PRN, dir>out and a 52-character word: %r" %
         r.stderr)

# ---- A password on the command line ---------------------------------------------------------
# The inner shell becomes redirsh (its pid is the one written); the outer one tells its status.
t = bed.Tmux("sh -c 'echo $$ > held.pid; exec %s -d net logon tuser %s \\; net logon'; "
             "echo \"held rc=$?\"" % (REDIRSH, bed.PASSWORD), uid=4006, name="mend")
try:
    s = t.wait("User name:")
    ck.check(s is not None and "tuser is logged on" in s, "held at the later prompt")
    pid = int(open(bed.path("artifacts", "held.pid")).read())
    cmdline = open("/proc/%d/cmdline" % pid, "rb").read()
    ck.check(bed.PASSWORD.encode() not in cmdline, "the password is gone from the cmdline")
    traces = []
    for d, _, files in os.walk(bed.ROOT):
        traces += [os.path.join(d, f) for f in files if f == "Debug-%d" % pid]
    ck.check(traces != [], "the -d run wrote its trace")
    for tr in traces:
        ck.check(bed.PASSWORD.encode() not in open(tr, "rb").read(), "no password in " + tr)
    print("trace files:", traces)
    t.keys("")  # an empty user name ends the command; then the command text is done
    s = t.wait("held rc=")
    ck.check(s is not None and "held rc=0" in s, "the held shell ends with 0")
finally:
    t.close()
    responder.kill()
    responder.wait()
    browser.stop()
ck.done()
