# ozk.netrun in the bed, driven by impacket as tuser over IPC$: a run request on
# \PIPE\LANMAN\NETRUN gets the run pipe's name (type 7) and the start (type 3); standard input
# written on \LANMAN\RUNSERV\A reaches the command, its output comes back with CR LF, 0x04 ends
# the input and the exit code arrives as type 2. Refused with error 5: a name with "/" or ";", a
# path with "..". Arguments a shell would have run are only text. MaxRuns 3: three runs at once
# on run pipes A, B and C. SIGSYS lets a run finish and refuses new ones with 2385 until SIGUSR2.
# An unknown option ends at once with status 0; not root: "Must be root", 255. The runs take the
# share's path from the server's NetShareGetInfo.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\Netrun\\Parameters:RunPath=sz:/usr/bin:/bin
import os
import signal
import struct
import subprocess
import tempfile

import bed

ck = bed.Checks()
SIG = bytes([1, 3, 5, 7, 5, 3, 1, 1])
PROG = os.path.join(bed.ROOT, "service", "ozk.netrun")


def netrun_pids():
    found = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            with open("/proc/%s/stat" % p) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if argv0.endswith(b"ozk.netrun") and state != "Z":
            found.append(int(p))
    return found


def request(cmd, args=None, share=b"DISK", path=b""):
    body = bytearray(29)
    body[0:8] = SIG
    body[8] = 5
    texts = bytearray()
    struct.pack_into("<H", body, 15, 2 if args is not None else 1)
    struct.pack_into("<H", body, 19, 29 - 9)
    texts += cmd + b"\0"
    if args is not None:
        texts += args + b"\0"
    struct.pack_into("<H", body, 25, 29 - 9 + len(texts))
    texts += share + b"\0"
    struct.pack_into("<H", body, 27, 29 - 9 + len(texts))
    texts += path + b"\0"
    return bytes(body + texts)


class Run:
    def __init__(self, name):
        self.c = bed.impacket_conn(name, timeout=30)
        self.c.login("tuser", bed.PASSWORD, "TESTDOM")
        self.tid = self.c.connectTree("IPC$")
        self.fid = self.c.getSMBServer().open_andx(self.tid, "\\PIPE\\LANMAN\\NETRUN", 1,
                                                   0x42)[0]
        self.rfid = None

    def ctl(self):
        m = self.c.readNamedPipe(self.tid, self.fid, 1024)
        ok = m[:8] == SIG
        return (m[8], m[9:]) if ok and len(m) > 8 else (None, m)

    def start(self, cmd, args=None, **kw):
        """Sends the request; the run pipe's name, or the error code of a type 1 reply."""
        self.c.writeNamedPipe(self.tid, self.fid, request(cmd, args, **kw))
        t, rest = self.ctl()
        if t == 1:
            return struct.unpack("<H", rest[:2])[0]
        if t != 7 or rest[:2] != b"\x02\x00":
            return "reply %r %r" % (t, rest)
        name = rest[2:].split(b"\0")[0].decode()
        t, rest = self.ctl()
        if t != 3:
            return "no start: %r %r" % (t, rest)
        return name

    def open_run(self, name):
        self.rfid = self.c.getSMBServer().open_andx(self.tid, name, 1, 0x42)[0]

    def write(self, data):
        self.c.writeNamedPipe(self.tid, self.rfid, data)

    def output(self, want):
        got = b""
        while len(got) < len(want):
            got += self.c.readNamedPipe(self.tid, self.rfid, 1024)
        return got

    def exit_code(self):
        while True:
            t, rest = self.ctl()
            if t == 2:
                return struct.unpack("<H", rest[:2])[0]
            if t is None:
                return "not a message: %r" % rest

    def close(self):
        try:
            if self.rfid is not None:
                self.c.closeFile(self.tid, self.rfid)
            self.c.closeFile(self.tid, self.fid)
            self.c.logoff()
        except Exception:
            pass


def whole(cmd, args, stdin=b"", want=b"", name="RUNCLI01", **kw):
    """One run start to end: (run pipe name or error, output, exit code)."""
    r = Run(name)
    try:
        pipe = r.start(cmd, args, **kw)
        if not isinstance(pipe, str) or not pipe.startswith("\\PIPE\\"):
            return pipe, b"", None
        r.open_run(pipe)
        if stdin:
            r.write(stdin)
        r.write(b"\x04")
        out = r.output(want)
        return pipe, out, r.exit_code()
    finally:
        r.close()


# Not root, and an unknown option: both end without a daemon.
p = subprocess.run([PROG], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   preexec_fn=lambda: os.setuid(4006))
ck.check(p.returncode == 255 and b"Must be root to run this daemon" in p.stdout,
         "not root: %d %r" % (p.returncode, p.stdout))
p = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.netrun", "-x"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
ck.check(p.returncode == 0 and b"Usage: " in p.stderr and not netrun_pids(),
         "unknown option: %d %r" % (p.returncode, p.stderr))

r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.netrun"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: len(netrun_pids()) == 1, 30), "ozk.netrun runs: %r" % netrun_pids())
daemon = netrun_pids()[0] if netrun_pids() else 0


def signal_daemon(sig):
    """Sends sig and waits until it is no longer pending: the daemon holds its signals outside
    its poll wait and acts on them before it looks at any pipe."""
    os.kill(daemon, sig)

    def taken():
        with open("/proc/%d/status" % daemon) as f:
            pend = {l.split(":")[0]: int(l.split()[1], 16) for l in f if "Pnd:" in l}
        return not (pend.get("SigPnd", 0) | pend.get("ShdPnd", 0)) & (1 << (sig - 1))
    ck.check(bed.wait_for(taken, 30), "signal %d taken" % sig)


def can_open():
    try:
        Run("RUNCLI00").close()
        return True
    except Exception:
        return False


ck.check(bed.wait_for(can_open, 30), "the control pipe opens")

# Refusals before the share is looked up.
for cmd, what, want in ((b"bin/sh", "a name with /", 5), (b"a;b", "a name with ;", 5),
                        (b"$(id)", "a name with $(", 5),
                        (b"nosuchprogram", "a program outside the run path", 2)):
    pipe, out, code = whole(cmd, None)
    ck.check(pipe == want, "%s: %r" % (what, pipe))
signal_daemon(signal.SIGSYS)
pipe, out, code = whole(b"cat", None)
ck.check(pipe == 2385, "a request while paused: %r" % pipe)
signal_daemon(signal.SIGUSR2)
ck.check(bed.wait_for(can_open, 30), "a control pipe free after the refusal")

# The working directory is the share's path, asked of the server.
pipe, out, code = whole(b"cat", None, b"hello\r\nworld\n", b"hello\r\nworld\r\n")
ck.check(pipe in ["\\PIPE\\LANMAN\\RUNSERV\\" + x for x in "ABC"], "run pipe: %r" % pipe)
ck.check(out == b"hello\r\nworld\r\n", "cat output: %r" % out)
ck.check(code == 0, "cat exit: %r" % code)

pipe, out, code = whole(b"printf", b"a\\nb", b"", b"a\r\nb")
ck.check(out == b"a\r\nb", "line feed as CR LF: %r" % out)
pipe, out, code = whole(b"false", None)
ck.check(code == 1, "the exit code of false: %r" % code)
# A directory every account may write to, so a shell that ran the "touch" would leave the file.
made_dir = tempfile.mkdtemp(dir=bed.T or None)
os.chmod(made_dir, 0o777)
made = os.path.join(made_dir, "made")
pipe, out, code = whole(b"echo", b"; touch " + made.encode(), b"",
                        b"; touch " + made.encode() + b"\r\n")
ck.check(code == 0 and not os.path.exists(made), "no shell: %r %r" % (out, os.path.exists(made)))
pipe, out, code = whole(b"pwd", None, path=b"..\\..\\etc")
ck.check(pipe == 5, "a path with ..: %r" % pipe)

# Three runs at once, each on its own run pipe; a fourth client finds no free instance.
runs = [Run("RUNCLI1%d" % i) for i in range(3)]
names = [r.start(b"cat") for r in runs]
ck.check(sorted(names) == ["\\PIPE\\LANMAN\\RUNSERV\\" + x for x in "ABC"],
         "run pipes: %r" % names)
try:
    Run("RUNCLI19").close()
    ck.check(False, "a fourth control pipe opened")
except Exception:
    pass

# SIGSYS pauses: the runs finish, a new request gets 2385; SIGUSR2 takes requests again.
signal_daemon(signal.SIGSYS)
for i, (r, name) in enumerate(zip(runs, names)):
    if not isinstance(name, str):
        continue
    r.open_run(name)
    r.write(b"run %d\n" % i)
    r.write(b"\x04")
    out = r.output(b"run %d\r\n" % i)
    code = r.exit_code()
    ck.check(out == b"run %d\r\n" % i and code == 0, "run %d while pausing: %r %r" % (i, out, code))
    r.close()
ck.check(bed.wait_for(can_open, 30), "a control pipe free again")
pipe, out, code = whole(b"cat", None)
ck.check(pipe == 2385, "a request while paused: %r" % pipe)
signal_daemon(signal.SIGUSR2)
ck.check(bed.wait_for(can_open, 30), "a control pipe free after the refusal")
pipe, out, code = whole(b"echo", b"again", b"", b"again\r\n")
ck.check(out == b"again\r\n" and code == 0, "after SIGUSR2: %r %r %r" % (pipe, out, code))

os.kill(daemon, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not netrun_pids(), 30), "ozk.netrun ended: %r" % netrun_pids())
ck.done()
