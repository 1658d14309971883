"""Helpers of the end-to-end scripts that run inside `ozkbed run`.

ozkbed exports T (the bed's directory), OZK_ROOT ($T/root), BED_PASSWORD (tuser's password),
BED_ADMIN_PASSWORD (the Administrator's) and BED_BEDTOOL (the bedtool program).
"""
import os
import re
import secrets
import select
import socket
import struct
import subprocess
import sys
import threading
import time

T = os.environ.get("T", "")
ROOT = os.environ.get("OZK_ROOT", "")
PASSWORD = os.environ.get("BED_PASSWORD", "")
# The Administrator's password (from $T/bed/admin.pw).
ADMIN_PASSWORD = os.environ.get("BED_ADMIN_PASSWORD", "")
BEDTOOL = os.environ.get("BED_BEDTOOL", "bedtool")
# A wrong password of the same length whose LM form (upper case, 14 characters) differs too.
WRONG = ("3" if PASSWORD[:1] == "2" else "2") + PASSWORD[1:]
LANMAN_INI = os.path.join(ROOT, "lanman.ini")
PROC_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\ProcessParameters"
SERVER_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\Parameters"



def _scnts_words():
    """Offsets of the Scnts words by name, from the one table of lib/core (core/scnts.h)."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "lib", "core", "include", "core", "scnts.h")
    with open(path) as f:
        text = f.read()
    rows = re.finditer(r"X\((SC_\w+), (\d+), \d+, \w+\)", text)
    return {m.group(1): int(m.group(2)) for m in rows}


# Scnts words the scripts read: SC_TOTALVCS, SC_CLIENTS and the rest of core/scnts.h.
globals().update(_scnts_words())


def path(*parts):
    return os.path.join(T, *parts)


def conf(variant=None):
    return path("client-%s.conf" % variant if variant else "client.conf")


def bedtool(*args, check=True):
    r = subprocess.run([BEDTOOL] + [str(a) for a in args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("bedtool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
    return r.stdout


def start_ctrl_faulted(fault=None):
    """Starts ozk.ctrl; with fault its ozk.srv processes end at their fault-th store-file change
    (OZK_BLOB_FAULT_AT of a test build). False when they did not become ready (one ended before
    it served)."""
    if fault:
        os.environ["OZK_BLOB_FAULT_AT"] = str(fault)
        os.environ["OZK_BLOB_FAULT_PROG"] = "ozk.srv"
    try:
        bedtool("ctrl", "start")
        return True
    except RuntimeError:
        if not fault:
            raise
        return False
    finally:
        os.environ.pop("OZK_BLOB_FAULT_AT", None)
        os.environ.pop("OZK_BLOB_FAULT_PROG", None)


PEER_ROOT = os.environ.get("BED_PEER_ROOT", "")
PEER_PID = os.environ.get("BED_PEER_PID", "")


def peer_prefix():
    """The command prefix that enters the peer host's namespaces (ozkbed run --peer)."""
    return ["nsenter", "-t", PEER_PID, "-n", "-m", "-u", "-i"]


def peer_run(argv, stdin="", env=None):
    """Runs a program on the peer host; (exit code, standard output, error)."""
    r = subprocess.run(peer_prefix() + list(argv), input=stdin, capture_output=True, text=True,
                       timeout=30, env=env)
    return r.returncode, r.stdout, r.stderr


def peer_env():
    """The environment of the bed's tools run for the peer host's installation ($T/peer)."""
    return dict(os.environ, T=os.path.join(T, "peer"), OZK_ROOT=PEER_ROOT,
                BED_SERVER_ADDR="10.77.0.2", BED_SERVER_NAME="PEERSRV")


def peer_bedtool(*args, check=True):
    """bedtool on the peer host's installation ($T/peer)."""
    rc, out, err = peer_run([BEDTOOL] + [str(a) for a in args], env=peer_env())
    if check and rc != 0:
        raise RuntimeError("peer bedtool %s: %s" % (" ".join(map(str, args)), err.strip()))
    return out


def start_netlogon(peer=False):
    """Starts the logon daemon ozk.dmn on TESTSRV, or on the peer host; bedtool's exit code."""
    prefix, env = (peer_prefix(), peer_env()) if peer else ([], None)
    return subprocess.run(prefix + [BEDTOOL, "svc", "start", "ozk.dmn"], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


def peer_servertype():
    """The peer server's type bits (Scnts)."""
    return int(peer_bedtool("shm", "Scnts", SC_SERVERTYPE).split()[0])


def peer_restart(ini=None, reg=None):
    """restart() for the peer host."""
    peer_bedtool("ctrl", "stop")
    for (section, key), value in (ini or {}).items():
        _ini_set(section, key, value, ini=os.path.join(PEER_ROOT, "lanman.ini"))
    for (keypath, name), value in (reg or {}).items():
        reg_set(keypath, name, value, tool=peer_bedtool)
    peer_bedtool("ctrl", "start")


def peer_events(log="System"):
    """events() of the peer host."""
    recs = []
    for line in peer_bedtool("events", log).splitlines():
        f = line.split("\t")
        recs.append((int(f[0]), int(f[1]), f[3:], f[2]))
    return recs


PEER_ROLE = os.environ.get("BED_PEER_ROLE", "")
NLTOOL = os.environ.get("BED_NLTOOL", "")


def peer_join(peer_admin="Adm1n-Peer"):
    """Joins the peer host (ozkbed run --peer-role member|bdc) to TESTDOM once both servers run:
    the trust account PEERSRV$ on TESTSRV (0x80 for a member, 0x100 for a backup) with a random
    password, which the peer keeps as its "$MACHINE.ACC", and the peer's database made anew
    while its ozk.ctrl is stopped: a member's by ledgerfsck -m -p TESTSRV (peer_admin becomes its
    own Administrator's password), a backup's by ledgerctl provision -b with TESTSRV's domain SID
    (its accounts arrive with the first sync). TESTSRV's Administrator gets
    client_admin_password()'s password. The secure channel is then nltool's to set up. Returns
    TESTSRV's domain SID."""
    if PEER_ROLE not in ("member", "bdc"):
        raise RuntimeError("peer_join: the peer's role is %r" % PEER_ROLE)
    env = dict(os.environ, OZK_ROOT=PEER_ROOT)
    ctl = os.environ["BED_LEDGERCTL"]
    fsck = os.environ["BED_LEDGERFSCK"]
    out = rpccli(["logon Administrator %s TESTDOM" % client_admin_password(),
                  "lsa.open \\\\TESTSRV", "lsa.query 5"])
    sid = out[2].get("sid", "") if len(out) == 3 else ""
    if not sid.startswith("S-1-5-21-"):
        raise RuntimeError("peer_join: TESTSRV's domain SID: %s" % out)

    def secret_file(name, value):
        f = path(name)
        with open(f, "w") as out:
            out.write(value + "\n")
        os.chmod(f, 0o600)
        return f
    machine = secret_file("machine.pw", secrets.token_hex(7))
    r = subprocess.run([ctl, "machine", "PEERSRV", "-w" if PEER_ROLE == "member" else "-s",
                        "--password-file", machine], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("ledgerctl machine PEERSRV: " + r.stderr.strip())
    peer_bedtool("ctrl", "stop")
    steps = [([fsck, "-q"], "y\n")]
    if PEER_ROLE == "member":
        admin = secret_file("peer_admin.pw", peer_admin)
        steps.append(([fsck, "-m", "-p", "TESTSRV", "--password-file", admin], ""))
    else:
        steps.append(([ctl, "provision", "-b", sid], ""))
    steps.append(([ctl, "secret", "$MACHINE.ACC", "--password-file", machine], ""))
    for argv, stdin in steps:
        rc, out, err = peer_run(argv, stdin=stdin, env=env)
        if rc != 0:
            raise RuntimeError("peer %s: %d %s %s" % (" ".join(argv), rc, out, err))
    peer_bedtool("ctrl", "start")
    return sid


def run(argv, stdin=""):
    """Runs a program with the text as its standard input; (exit code, standard output, error)."""
    r = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


def smbclient(args=("-c", "exit"), variant=None, name="CLIENT01", user="tuser",
              password=None, share="IPC$", timeout=30):
    """Runs smbclient against TESTSRV; (exit code, standard output and error together)."""
    if password is None:
        password = PASSWORD
    cmd = ["smbclient", "-s", conf(variant), "-p", "139", "-I", "127.0.0.1", "-n", name,
           "-W", "TESTDOM", "-U", "%s%%%s" % (user, password), "//TESTSRV/" + share]
    cmd += list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=timeout)
    return r.returncode, r.stdout


def netrap(*args, user="tuser", password=None, timeout=30):
    """Runs `net rap ARGS` against TESTSRV; (exit code, standard output and error together)."""
    if password is None:
        password = ADMIN_PASSWORD if user == "Administrator" else PASSWORD
    cmd = ["/usr/bin/net", "rap"] + [str(a) for a in args] + [
        "-S", "TESTSRV", "-I", "127.0.0.1", "-p", "139", "-U", "%s%%%s" % (user, password),
        "-W", "TESTDOM", "-s", conf(), "--option=client ipc signing=off"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=timeout)
    return r.returncode, r.stdout


def served(rc, out):
    """smbclient logged on, connected its tree and ended without an error."""
    return rc == 0 and "failed" not in out and "NT_STATUS_" not in out


def impacket_conn(name="IMPCLI01", timeout=5):
    from impacket.smbconnection import SMBConnection, SMB_DIALECT
    return SMBConnection("TESTSRV", "127.0.0.1", myName=name, sess_port=139,
                         preferredDialect=SMB_DIALECT, timeout=timeout)


def rpc(pipe, uuid, admin=False, name="IMPCLI01", timeout=30):
    """An impacket DCE/RPC connection bound to the interface (its binary form, as
    uuidtup_to_bin gives it) on \\PIPE\\pipe of TESTSRV, over an NT1 session logged on as tuser
    or the Administrator; close it with .disconnect()."""
    from impacket.dcerpc.v5 import transport
    c = impacket_conn(name, timeout=timeout)
    if admin:
        c.login("Administrator", ADMIN_PASSWORD, "TESTDOM")
    else:
        c.login("tuser", PASSWORD, "TESTDOM")
    t = transport.SMBTransport("127.0.0.1", 139, "\\" + pipe.lstrip("\\"), smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(uuid)
    return d


def event_records(log, name="IMPELF01"):
    """(event id, [strings]) of every record of the event log, read forwards over
    \\PIPE\\eventlog with impacket's even as the Administrator."""
    from impacket.dcerpc.v5 import even
    e = rpc("eventlog", even.MSRPC_UUID_EVEN, admin=True, name=name)
    h = even.hElfrOpenELW(e, log, "")["LogHandle"]
    found = []
    while True:
        try:
            r = even.hElfrReadELW(e, h, even.EVENTLOG_SEQUENTIAL_READ |
                                  even.EVENTLOG_FORWARDS_READ, 0, 0x10000)
        except even.DCERPCSessionError:
            break
        blob = b"".join(r["Buffer"])
        at = 0
        while at + 56 <= len(blob):
            length = struct.unpack_from("<I", blob, at)[0]
            if length < 56 or at + length > len(blob):
                break
            rec = blob[at:at + length]
            evid = struct.unpack_from("<I", rec, 20)[0] & 0xFFFF
            nstrings = struct.unpack_from("<H", rec, 26)[0]
            offset = struct.unpack_from("<I", rec, 36)[0]
            texts = rec[offset:].decode("utf-16le", "replace").split("\0")[:nstrings]
            found.append((evid, texts))
            at += length
    even.hElfrCloseEL(e, h)
    e.disconnect()
    return found


def rpcclient(cmds, admin=False, timeout=60):
    """Runs rpcclient's commands (one string, ';' between them) against TESTSRV as tuser or
    the Administrator; (exit code, standard output and error together)."""
    user, password = ("Administrator", ADMIN_PASSWORD) if admin else ("tuser", PASSWORD)
    cmd = ["rpcclient", "-s", conf(), "-p", "139", "-I", "127.0.0.1", "-W", "TESTDOM",
           "-U", "%s%%%s" % (user, password), "-c", cmds, "TESTSRV"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=timeout)
    return r.returncode, r.stdout


def scnts(*offsets):
    out = bedtool("shm", "Scnts", *offsets).split()
    vals = [int(v) for v in out]
    return vals[0] if len(offsets) == 1 else vals


def events(log="System"):
    """Event records of a log: list of (id, type, [strings], source)."""
    recs = []
    for line in bedtool("events", log).splitlines():
        f = line.split("\t")
        recs.append((int(f[0]), int(f[1]), f[3:], f[2]))
    return recs


def pids():
    """Pids of the running ozk.srv processes."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                st = f.read()
        except OSError:
            continue
        comm = st[st.find("(") + 1:st.rfind(")")]
        state = st[st.rfind(")") + 2:st.rfind(")") + 3]
        if comm == "ozk.srv" and state != "Z":
            out.append(int(d))
    return sorted(out)


def program_pids(program, root=None):
    """Pids of the live (not zombie) processes whose program path ends with program and whose
    environment names root (the bed's installation root when None) as OZK_ROOT."""
    root = ROOT if root is None else root
    want, mark = program.encode(), b"OZK_ROOT=" + root.encode()
    found = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            with open("/proc/%s/environ" % p, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/stat" % p) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if argv0.endswith(want) and mark in env and state != "Z":
            found.append(int(p))
    return found


def serving_pids(client):
    """The pids the Clientname records give for a calling name, in record order."""
    out = []
    for line in bedtool("shm", "Clientname").splitlines():
        name, pid = line.rsplit(" ", 1)
        if name.strip() == client.upper():
            out.append(int(pid))
    return out


def serving_pid(client):
    """The pid the Clientname records give for a calling name, or 0."""
    p = serving_pids(client)
    return p[0] if p else 0


def _ini_set(section, key, value, ini=None):
    ini = ini or LANMAN_INI
    with open(ini) as f:
        lines = f.read().splitlines()
    out, cur, done = [], None, False
    for line in lines:
        m = re.match(r"\s*\[(.*)\]\s*$", line)
        if m:
            if cur == section and not done:
                out.append("%s = %s" % (key, value))
                done = True
            cur = m.group(1)
        elif cur == section and re.match(r"\s*%s\s*=" % re.escape(key), line, re.I):
            if not done:
                out.append("%s = %s" % (key, value))
            done = True
            continue
        out.append(line)
    if not done:
        if cur != section:
            out.append("[%s]" % section)
        out.append("%s = %s" % (key, value))
    with open(ini, "w") as f:
        f.write("\n".join(out) + "\n")


def reg_set(keypath, name, value, tool=None):
    """value: an int (dword), a str (sz), a list of str (multi-string) or bytes (binary)."""
    if isinstance(value, int):
        v = "dword:%d" % value
    elif isinstance(value, (bytes, bytearray)):
        v = "binary:" + bytes(value).hex()
    elif isinstance(value, (list, tuple)):
        v = "multi:" + ",".join(value)
    else:
        v = "sz:" + value
    (tool or bedtool)("reg", "set", keypath, name, v)


def restart(ini=None, reg=None):
    """Stops ozk.ctrl (and its servers), applies ini {(section, key): value} and reg
    {(keypath, name): value}, starts it again and waits until it is ready."""
    bedtool("ctrl", "stop")
    for (section, key), value in (ini or {}).items():
        _ini_set(section, key, value)
    for (keypath, name), value in (reg or {}).items():
        reg_set(keypath, name, value)
    bedtool("ctrl", "start")


# ---- Raw SMB -----------------------------------------------------------------------------

def session(calling, called="TESTSRV", timeout=5, rcvbuf=None):
    """A TCP connection to port 139 with a session request; (socket, first answer byte). rcvbuf
    sets a small receive buffer before the connect, so that the server's sends to it fill up."""
    def enc(n):
        n = n.upper().ljust(15)[:15] + " "
        return bytes([32]) + b"".join(bytes([ord("A") + (c >> 4), ord("A") + (c & 15)])
                                      for c in n.encode()) + b"\0"
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", 139))
    body = enc(called) + enc(calling)
    s.sendall(bytes([0x81, 0, len(body) >> 8, len(body) & 0xFF]) + body)
    a = recv_message(s)
    return s, (a[0] if a else -1)


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b


def recv_message(s):
    """One NetBIOS session message (header included), or None on close or time-out."""
    try:
        h = recv_exact(s, 4)
        if h is None:
            return None
        n = ((h[1] & 1) << 16) | (h[2] << 8) | h[3]
        body = recv_exact(s, n) if n else b""
        return None if body is None else h + body
    except (socket.timeout, ConnectionError):
        return None


def smb(cmd, words=b"", data=b"", flags=0x18, flags2=0x0001, tid=0, pid=1, uid=0, mid=1,
        bytecount=None):
    """One SMB message in a session-message frame."""
    hdr = b"\xffSMB" + bytes([cmd]) + b"\0" * 4 + bytes([flags]) + struct.pack("<H", flags2)
    hdr += b"\0" * 12 + struct.pack("<HHHH", tid, pid, uid, mid)
    bc = len(data) if bytecount is None else bytecount
    body = hdr + bytes([len(words) // 2]) + words + struct.pack("<H", bc) + data
    return frame(body)


def frame(body):
    return bytes([0, (len(body) >> 16) & 1, (len(body) >> 8) & 0xFF, len(body) & 0xFF]) + body


def negotiate(dialects, **kw):
    return smb(0x72, data=b"".join(b"\x02" + d.encode() + b"\0" for d in dialects), **kw)


class Reply:
    """The fields of an SMB reply the scripts look at."""

    def __init__(self, msg):
        self.raw = msg
        b = msg[4:]
        self.cmd = b[4]
        self.status = struct.unpack_from("<I", b, 5)[0]
        self.eclass, self.ecode = b[5], struct.unpack_from("<H", b, 7)[0]
        self.flags, self.flags2 = b[9], struct.unpack_from("<H", b, 10)[0]
        self.tid, self.pid, self.uid, self.mid = struct.unpack_from("<HHHH", b, 24)
        self.wc = b[32]
        self.words = b[33:33 + 2 * self.wc]
        self.bc = struct.unpack_from("<H", b, 33 + 2 * self.wc)[0]
        self.data = b[35 + 2 * self.wc:]

    def word(self, i):
        return struct.unpack_from("<H", self.words, 2 * i)[0]


def exchange(s, msg):
    s.sendall(msg)
    r = recv_message(s)
    return Reply(r) if r and len(r) >= 4 + 35 and r[0] == 0 else None


# ---- Checks ----------------------------------------------------------------------------------

class Checks:
    """Collects failures so that one script reports every row that went wrong."""

    def __init__(self):
        self.failed = []

    def check(self, cond, what):
        if not cond:
            self.failed.append(what)
            print("FAIL:", what, flush=True)
        return cond

    def done(self):
        if self.failed:
            print("%d check(s) failed" % len(self.failed))
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


def wait_for(cond, timeout=5.0):
    end = time.time() + timeout
    while True:
        if cond():
            return True
        if time.time() >= end:
            return False
        time.sleep(0.05)


def tries(fn, done, timeout=3.0):
    """Calls fn until done holds for its result or timeout passes: every result, in order (the
    last is the one that ended the tries)."""
    seen = []
    wait_for(lambda: seen.append(fn()) or done(seen[-1]), timeout)
    return seen


def strace(pid, calls, log):
    """strace attached to pid (following its children), tracing calls into log; returns the
    process once the kernel shows the tracer, or None when it does not attach within 20 s."""
    p = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=" + calls, "-p", str(pid),
                          "-o", log])

    def attached():
        try:
            with open("/proc/%d/status" % pid) as f:
                return any(line.startswith("TracerPid:") and line.split()[1] != "0"
                           for line in f)
        except OSError:
            return False
    if wait_for(attached, 20):
        return p
    p.terminate()
    p.wait()
    return None


# ---- Raw logon ---------------------------------------------------------------------------

def nt_negotiate(s, **kw):
    """Negotiates NT LM 0.12 on a session socket; the reply (challenge in .challenge)."""
    r = exchange(s, negotiate(["NT LM 0.12"], **kw))
    if r and r.wc == 17:
        keylen = r.words[33]
        r.challenge = r.data[:keylen]
        r.secmode = r.words[2]
    return r


def ntlmv1(password, challenge):
    from impacket import ntlm
    return ntlm.ntlmssp_DES_encrypt(ntlm.compute_nthash(password), challenge)


def session_setup_msg(user, password, challenge, domain="TESTDOM", vc=0, uid=0, mid=2,
                      andx=(0xFF, 0), tail=b"", flags2=0x0001):
    """SESSION_SETUP_ANDX with NTLMv1 responses (LM field a copy of NT); andx is the chained
    command and its offset, tail what follows the block. A password of None sends empty
    responses (with user "": the anonymous logon)."""
    resp = b"" if password is None else ntlmv1(password, challenge)
    words = struct.pack("<BBHHHHIHHII", andx[0], 0, andx[1], 4356, 2, vc, 0, len(resp),
                        len(resp), 0, 0)
    data = resp + resp + user.encode() + b"\0" + domain.encode() + b"\0" + b"Unix\0bed\0"
    m = smb(0x73, words, data, uid=uid, mid=mid, flags2=flags2)
    return frame(m[4:] + tail)


def session_setup(s, user, password, challenge, **kw):
    return exchange(s, session_setup_msg(user, password, challenge, **kw))


def logged_on(calling, user="tuser", password=None, **kw):
    """A raw connection that negotiated NT LM 0.12 and logged on; (socket, setup reply).
    user None: the anonymous logon."""
    s, a = session(calling)
    r = nt_negotiate(s)
    if user is None:
        return s, session_setup(s, "", None, r.challenge, **kw)
    return s, session_setup(s, user, PASSWORD if password is None else password, r.challenge,
                            **kw)


def status_of(e):
    """The status an impacket SessionError carries: the NT status, or (class, code) of a DOS
    error."""
    import impacket.smb
    if isinstance(e, impacket.smb.SessionError):
        if e.nt_status:
            return e.get_error_code()
        return (e.get_error_class(), e.get_error_code())
    return e.getErrorCode()


def ntlmv2(user, password, domain, challenge):
    """(LMv2, NTLMv2) responses for a challenge, with a fresh client challenge."""
    from impacket import ntlm
    key = ntlm.NTOWFv2(user, password, domain)
    cc = os.urandom(8)
    stamp = struct.pack("<Q", (int(time.time()) + 11644473600) * 10000000)
    blob = b"\x01\x01\0\0\0\0\0\0" + stamp + cc + b"\0\0\0\0" + b"\0\0\0\0" + b"\0\0\0\0"
    nt = ntlm.hmac_md5(key, challenge + blob) + blob
    lm = ntlm.hmac_md5(key, challenge + cc) + cc
    return lm, nt


def setup_with(s, user, domain, lm, nt, vc=0, mid=2):
    """NT LM 0.12 session setup with the responses given."""
    words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, vc, 0, len(lm), len(nt), 0, 0)
    data = lm + nt + user.encode() + b"\0" + domain.encode() + b"\0" + b"Unix\0bed\0"
    return exchange(s, smb(0x73, words, data, mid=mid))


def lm_logon(calling, dialect, user, password, domain="TESTDOM"):
    """Negotiates an older dialect and logs on with a real LM response (10-word session setup);
    (socket, negotiate reply, setup reply)."""
    from impacket import ntlm
    s, a = session(calling)
    n = exchange(s, negotiate([dialect]))
    if n is None or n.wc != 13:
        return s, n, None
    challenge = n.data[:n.word(11)]
    resp = ntlm.ntlmssp_DES_encrypt(ntlm.compute_lmhash(password), challenge)
    words = struct.pack("<BBHHHHIHI", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), 0)
    data = resp + user.upper().encode() + b"\0" + domain.encode() + b"\0" + b"Unix\0bed\0"
    return s, n, exchange(s, smb(0x73, words, data))


def tree_connect(s, uid, share="DISK", **kw):
    """TREE_CONNECT_ANDX to \\\\TESTSRV\\<share>, any service; the reply."""
    words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1)
    data = b"\0\\\\TESTSRV\\" + share.encode() + b"\0?????\0"
    return exchange(s, smb(0x75, words, data, uid=uid, **kw))


def nt_logon(calling, flags2=0x4001):
    """A raw connection of tuser that negotiated NT LM 0.12 with NT status codes and NT SMBs in
    its capabilities and connected to DISK; (socket, uid, tid)."""
    s, _ = session(calling)
    r = nt_negotiate(s)
    resp = ntlmv1(PASSWORD, r.challenge)
    words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                        0x50)
    data = resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0"
    r = exchange(s, smb(0x73, words, data, mid=2, flags2=flags2))
    uid = r.uid
    r = tree_connect(s, uid, mid=3, flags2=flags2)
    return s, uid, r.tid


class DiskClient:
    """A logged-on raw connection with a tree on DISK (both checked on ck); cmd sends one
    command on it and returns the reply."""

    def __init__(self, name, ck, flags2=0x4001):
        self.s, r = logged_on(name)
        ck.check(r is not None and r.status == 0, "%s logon" % name)
        self.uid = r.uid if r else 0
        x = tree_connect(self.s, self.uid)
        ck.check(x is not None and x.status == 0, "tree connect")
        self.tid = x.tid if x else 0
        self.flags2 = flags2

    def cmd(self, cmd, words=b"", data=b""):
        return exchange(self.s, smb(cmd, words, data, tid=self.tid, uid=self.uid,
                                    flags2=self.flags2))


class DiskConn:
    """A logged-on connection with a tree on DISK: msg builds a command for its tree and user, x
    sends one and returns the reply. Given a session socket, it negotiates NT and logs on over it;
    given a dialect, it logs on with that LAN Manager dialect."""

    def __init__(self, name, sock=None, dialect=None):
        self.tid = 0
        if sock is not None:
            self.s = sock
            n = nt_negotiate(sock)
            r = session_setup(sock, "tuser", PASSWORD, n.challenge)
        elif dialect is not None:
            self.s, n, r = lm_logon(name, dialect, "tuser", PASSWORD)
        else:
            self.s, r = logged_on(name)
        self.uid = r.uid
        t = self.x(0x75, struct.pack("<4H", 0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0")
        self.tid = t.tid if t and t.status == 0 else None

    def msg(self, cmd, words=b"", data=b"", **kw):
        return smb(cmd, words, data, tid=self.tid, uid=self.uid, **kw)

    def x(self, cmd, words=b"", data=b"", **kw):
        return exchange(self.s, self.msg(cmd, words, data, **kw))


class BreakClient:
    """A crafted client logged on as tuser with a tree on the disk share. Breaks that arrive
    before a reply are answered with the release."""

    def __init__(self, name, timeout=10, flags2=0x4001):
        self.name, self.mid, self.flags2 = name, 10, flags2
        self.s, a = session(name, timeout=timeout)
        n = nt_negotiate(self.s)
        resp = ntlmv1(PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        r = exchange(self.s, smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                 mid=2))
        self.uid = r.uid if r else 0
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\DISK\0?????\0", tid=0)
        self.tid = x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None):
        self.mid += 1
        self.s.sendall(smb(cmd, words, data, flags2=self.flags2,
                           tid=self.tid if tid is None else tid, pid=7, uid=self.uid,
                           mid=self.mid))
        while True:
            m = recv_message(self.s)
            if m is None:
                return None
            r = Reply(m)
            if r.cmd == 0x24 and r.mid == 0xFFFF:
                fid = struct.unpack_from("<H", r.words, 4)[0]
                self.s.sendall(smb(0x24, struct.pack("<BBHHBBIHH", 0xFF, 0, 0, fid, 0x02, 0, 0,
                                                     0, 0), flags2=self.flags2, tid=self.tid,
                                   pid=7, uid=self.uid, mid=0xFFFF))
                continue
            return r

    def open(self, name, access=0x12, flags=0):
        """OPEN_ANDX, open existing; access 0x12: read/write, deny all. (FID, status)."""
        x = self.send(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, flags, access, 0x16, 0, 0,
                                        0x01, 0, 0, 0), name.encode() + b"\0")
        return (x.word(2) if x and x.status == 0 else None), (x.status if x else None)

    def close(self, fid):
        return self.send(0x04, struct.pack("<HI", fid, 0))


def pipesrv_program():
    """The local echo pipe server of the build tree; the script is skipped (77) without one."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(BEDTOOL))))
    prog = os.path.join(build, "server", "ctrl", "tests", "pipesrv")
    if not os.access(prog, os.X_OK):
        print("no pipesrv at", prog)
        sys.exit(77)
    return prog


def start_pipesrv(prog):
    """Starts one pipe server of "\\PIPE\\ozktest" and waits until it says it is listening."""
    p = subprocess.Popen([prog, "\\PIPE\\ozktest", "2", "0x05FF"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    line = b""
    end = time.time() + 10
    while time.time() < end and not line.endswith(b"\n"):
        if select.select([p.stdout], [], [], 0.5)[0]:
            c = os.read(p.stdout.fileno(), 1)
            if not c:
                break
            line += c
    if line.strip() != b"listening":
        print("pipesrv did not start:", line, flush=True)
        p.kill()
        sys.exit(1)
    return p


def end_pipesrv(p):
    """Stops a pipe server with SIGTERM, which it takes at its next wait: a SIGKILL while the
    program is leaving would cut its leak check short and leave a broken sanitizer log. Returns
    its exit status (6 when it was still serving or listening)."""
    if p.poll() is None:
        p.terminate()
    try:
        return p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait()


class Nmpsrv:
    """The pipe server on the named-pipe calls (tests/bed/nmpsrv), on this host or, with
    peer=True, on the peer host. wait() reads its event lines (a thread takes them as they come,
    so the program never blocks on its output); say() writes a command to it."""

    def __init__(self, name="\\PIPE\\ozktest", *args, peer=False):
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(BEDTOOL))))
        prog = os.path.join(build, "tests", "bed", "nmpsrv")
        if not os.access(prog, os.X_OK):
            print("no nmpsrv at", prog)
            sys.exit(77)
        argv = [prog, name] + [str(a) for a in args]
        env = None
        if peer:
            argv = peer_prefix() + argv
            env = dict(os.environ, OZK_ROOT=PEER_ROOT)
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=env)
        self.seen = []
        self._lines = []
        self._ended = False
        self._cv = threading.Condition()
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        for raw in self.p.stdout:
            with self._cv:
                self._lines.append(raw.decode(errors="replace").rstrip("\n"))
                self._cv.notify_all()
        with self._cv:
            self._ended = True
            self._cv.notify_all()

    def wait(self, prefix, timeout=20):
        """The next line that starts with prefix (lines before it are kept in seen); None when
        the program ends or says nothing of the kind in time."""
        end = time.time() + timeout
        with self._cv:
            while True:
                while self._lines:
                    line = self._lines.pop(0)
                    self.seen.append(line)
                    if line.startswith(prefix):
                        return line
                left = end - time.time()
                if self._ended or left <= 0:
                    return None
                self._cv.wait(left)

    def say(self, cmd):
        self.p.stdin.write((cmd + "\n").encode())
        self.p.stdin.flush()

    def end(self):
        """Ends the program ("quit", then SIGTERM); its exit status."""
        if self.p.poll() is None:
            try:
                self.say("quit")
                self.p.stdin.close()
            except (BrokenPipeError, OSError):
                pass
        try:
            return self.p.wait(15)
        except subprocess.TimeoutExpired:
            self.p.terminate()
            try:
                return self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                return self.p.wait()


# ---- The redirector: lmcli and test servers -------------------------------------------------

LMCLI = os.environ.get("BED_LMCLI", "lmcli")


def lmcli(lines, uid=None, env=None, timeout=120):
    """Runs lmcli with one call per line (as uid when given: the accounts' groups dropped);
    the list of result lines, each a dict of its name=value fields with "rc" an int."""
    def demote():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    e = dict(os.environ)
    e.update(env or {})
    r = subprocess.run([LMCLI], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       timeout=timeout, env=e, preexec_fn=demote if uid is not None else None)
    out = []
    for line in r.stdout.splitlines():
        d = {}
        for f in line.split():
            k, _, v = f.partition("=")
            d[k] = v
        d["rc"] = int(d.get("rc", "-999"))
        out.append(d)
    if r.stderr.strip():
        print("lmcli stderr:", r.stderr.strip()[-2000:], flush=True)
    return out


RPCCLI = os.environ.get("BED_RPCCLI", "rpccli")


def rpccli(lines, uid=None, env=None, timeout=120):
    """Runs rpccli (the RPC client library's driver) with one call per line, as uid when given;
    the list of result lines, each a dict of its name=value fields ("rc" as printed)."""
    def demote():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    e = dict(os.environ)
    e.update(env or {})
    r = subprocess.run([RPCCLI], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       timeout=timeout, env=e, preexec_fn=demote if uid is not None else None)
    out = []
    for line in r.stdout.splitlines():
        d = {}
        for f in line.split():
            k, _, v = f.partition("=")
            d[k] = v
        out.append(d)
    if r.stderr.strip():
        print("rpccli stderr:", r.stderr.strip()[-2000:], flush=True)
    return out


def client_admin_password(password="Adm1nNetstub"):
    """Gives the Administrator a password of at most 14 characters, which our own redirector
    can log on with (its responses are the LAN Manager form), and returns it. Scripts that
    call this use it for the Administrator from then on."""
    f = path("client_admin.pw")
    with open(f, "w") as out:
        out.write(password + "\n")
    os.chmod(f, 0o600)
    r = subprocess.run([os.environ.get("BED_LEDGERCTL", "ledgerctl"), "passwd", "Administrator",
                        "--password-file", f], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("ledgerctl passwd: " + r.stderr)
    return password


def _nbhosts_add(addr, name):
    with open(os.path.join(ROOT, "nbhosts"), "a") as f:
        f.write("%s %s\n" % (addr, name))


def _wait_port(addr, port=139, timeout=10):
    def up():
        try:
            socket.create_connection((addr, port), timeout=0.5).close()
            return True
        except OSError:
            return False
    return wait_for(up, timeout)


IMPACKET_SERVER = r'''
import sys
from impacket import ntlm
from impacket.smbserver import SimpleSMBServer
addr, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
srv = SimpleSMBServer(listenAddress=addr, listenPort=139)
for share in sys.argv[4:]:
    name, path = share.split("=", 1)
    srv.addShare(name, path, "")
srv.addCredential(user, 4006, ntlm.compute_lmhash(password).hex(),
                  ntlm.compute_nthash(password).hex())
srv.setSMB2Support(False)
srv.setLogFile("")
srv.start()
'''


def impacket_server(name="IMPSRV", addr="127.0.0.2", shares=None):
    """python3-impacket's SimpleSMBServer (SMB1 only) on addr:139 as a child of the script,
    named in nbhosts; shares {name: directory}. Returns the process."""
    shares = shares or {}
    argv = [sys.executable, "-c", IMPACKET_SERVER, addr, "tuser", PASSWORD]
    argv += ["%s=%s" % (k, v) for k, v in shares.items()]
    log = open(path("artifacts", "impacket-%s.log" % name), "w")
    p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
    _nbhosts_add(addr, name)
    if not _wait_port(addr):
        p.kill()
        raise RuntimeError("impacket server did not start")
    return p


def fake_server(scenario, name="FAKESRV", addr="127.0.0.3"):
    """smbfake.py on addr:139 playing a scenario; (process, log path)."""
    here = os.path.dirname(os.path.abspath(__file__))
    fake = os.path.join(here, "..", "e2e", "smbfake.py")
    log = path("artifacts", "smbfake-%s.log" % scenario)
    open(log, "w").close()
    p = subprocess.Popen([sys.executable, fake, addr, scenario, log],
                         stdout=subprocess.DEVNULL, stderr=open(log + ".err", "w"))
    _nbhosts_add(addr, name)
    if not _wait_port(addr):
        p.kill()
        raise RuntimeError("smbfake did not start")
    return p, log


class Lmcli:
    """An lmcli kept running: call() sends one line and returns its result line as a dict."""

    def __init__(self, uid=None, env=None):
        def demote():
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
        e = dict(os.environ)
        e.update(env or {})
        self.p = subprocess.Popen([LMCLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=e, bufsize=1,
                                  preexec_fn=demote if uid is not None else None)

    def call(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        out = self.p.stdout.readline()
        d = {}
        for f in out.split():
            k, _, v = f.partition("=")
            d[k] = v
        d["rc"] = int(d.get("rc", "-999"))
        return d

    def close(self):
        self.p.stdin.close()
        rc = self.p.wait(timeout=60)
        return rc

def rpctestsrv_program():
    """The run time's test server of the build tree; the script is skipped (77) without one."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(BEDTOOL))))
    prog = os.path.join(build, "lib", "rpc", "tests", "rpctestsrv")
    if not os.access(prog, os.X_OK):
        print("no rpctestsrv at", prog)
        sys.exit(77)
    return prog


def start_rpctestsrv(*args):
    """Starts rpctestsrv with the options (-m, -a ...) on a port of the system's choice; waits
    until it says it is listening. (process, port)."""
    p = subprocess.Popen([rpctestsrv_program(), "-t", "0"] + [str(a) for a in args],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = b""
    end = time.time() + 10
    while time.time() < end and not line.endswith(b"\n"):
        if select.select([p.stdout], [], [], 0.5)[0]:
            c = os.read(p.stdout.fileno(), 1)
            if not c:
                break
            line += c
    words = line.split()
    if len(words) != 2 or words[0] != b"listening":
        print("rpctestsrv did not start:", line, flush=True)
        p.kill()
        sys.exit(1)
    return p, int(words[1])


def end_rpctestsrv(p):
    """Stops rpctestsrv with SIGTERM; its exit status (or the signal as a negative number)."""
    if p.poll() is None:
        p.terminate()
    try:
        return p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait()


def dcerpc_capture(port, *args):
    """tshark over the bed's capture with the port decoded as DCE/RPC; its text output."""
    cap = path("artifacts", "capture.pcapng")
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-d",
                           "tcp.port==%d,dcerpc" % port] + list(args), capture_output=True,
                          text=True).stdout


def dcerpc_capture_showing(port, words, *args, timeout=30):
    """dcerpc_capture once every word of words is in it, or after timeout: the capture is
    written behind the traffic, so a check of several frames waits for all of them."""
    text = ""
    end = time.time() + timeout
    while True:
        text = dcerpc_capture(port, *args)
        if all(w in text for w in words) or time.time() >= end:
            return text
        time.sleep(0.2)


def tshark(*args):
    """tshark over the bed's capture (--capture); its text output, "" without a capture."""
    cap = path("artifacts", "capture.pcapng")
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


class Browser:
    """`bedtool browser FILE` in the background: it answers every _mcp_VISIBLESRVS request of
    ozk.ctrl with the records of text ("NAME MAJOR MINOR TYPE COMMENT" a line, or "STATUS n"),
    and the questions it logged are kept. With serve it stands in for the computer browser and
    sets the browser's running bit too (`bedtool browser serve FILE`)."""

    def __init__(self, text, serve=False):
        self.file = path("browser.%d" % id(self))
        with open(self.file, "w") as f:
            f.write(text)
        args = ["browser", "serve", self.file] if serve else ["browser", self.file]
        self.p = subprocess.Popen([BEDTOOL] + args, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.ready = threading.Event()
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()
        if not self.ready.wait(20):
            raise RuntimeError("bedtool browser did not start")

    def _read(self):
        for line in self.p.stdout:
            if line.strip() == "ready":
                self.ready.set()
            else:
                self.lines.append(line.split())

    def questions(self):
        """(code, local, domain) of each question so far."""
        return [(int(w[1]), int(w[3]), w[5] if len(w) > 5 else "") for w in self.lines]

    def stop(self):
        self.p.terminate()
        self.p.wait(10)


def set_browser_flag(on):
    """Sets or clears the browser-running bit (0x04) of the server's flags word."""
    v = scnts(SC_FLAGS & ~3)
    shift = 8 * (SC_FLAGS & 3)
    v = v | 0x04 << shift if on else v & ~(0x04 << shift)
    bedtool("shm", "set", "Scnts", SC_FLAGS & ~3, v)


def logon_responder(kind=1, text="\\\\TESTSRV\\logon.cmd"):
    """lmcli logonresp standing in for the domain's netlogon service: every logon request on
    \\MAILSLOT\\NET\\NETLOGON gets the answer kind (1: logged on, not validated, the server and
    script path in text). Returns the process; kill it when done."""
    p = subprocess.Popen([LMCLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                         bufsize=1)
    p.stdin.write("logonresp %d %s\n" % (kind, text))
    p.stdin.flush()
    first = p.stdout.readline()
    if not first.startswith("rc=0"):
        p.kill()
        raise RuntimeError("logonresp: %r" % first)
    return p


# ---- Terminal programs under tmux ------------------------------------------------------------


class Tmux:
    """A terminal program in a tmux pane of a tmux server of its own (socket under the bed), run
    through /bin/sh as uid when given (setpriv, groups cleared, HOME the artifacts directory)
    with the script's environment. The pane stays after the program ends so its last screen and
    exit status can be read."""

    def __init__(self, command, uid=None, width=160, height=60, name="pane"):
        import shlex
        self.sock = path("artifacts", "tmux-%s.sock" % name)
        script = path("artifacts", "tmux-%s.sh" % name)
        with open(script, "w") as f:
            for k, v in os.environ.items():
                if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", k):
                    f.write("export %s=%s\n" % (k, shlex.quote(v)))
            f.write("export HOME=%s TERM=screen\n" % shlex.quote(path("artifacts")))
            f.write("cd %s\n" % shlex.quote(path("artifacts")))
            f.write(command + "\n")
        os.chmod(script, 0o755)
        argv = ["/bin/sh", script]
        if uid is not None:
            argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + argv
        subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", "new-session", "-d", "-s",
                        "t", "-x", str(width), "-y", str(height), "sh", "-c",
                        "tmux -S %s set-option -g remain-on-exit on; exec %s" %
                        (shlex.quote(self.sock), " ".join(shlex.quote(a) for a in argv))],
                       check=True)

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), capture_output=True,
                              text=True).stdout

    def keys(self, text, enter=True):
        """Types text literally, then Enter."""
        if text:
            self._tmux("send-keys", "-t", "t", "-l", text)
        if enter:
            self._tmux("send-keys", "-t", "t", "Enter")

    def screen(self):
        """The pane's text with its history, lines joined where they wrapped."""
        return self._tmux("capture-pane", "-p", "-J", "-t", "t", "-S", "-5000")

    def wait(self, pred, timeout=60):
        """Waits until pred(screen) holds (a string: it is on the screen, count times when a
        tuple (text, count)); the screen, or None when it never did."""
        if isinstance(pred, str):
            text = pred
            pred = lambda s: text in s
        elif isinstance(pred, tuple):
            text, count = pred
            pred = lambda s: s.count(text) >= count
        end = time.monotonic() + timeout
        while True:
            s = self.screen()
            if pred(s):
                return s
            if time.monotonic() > end:
                print("tmux screen at the timeout:\n" + s, flush=True)
                return None
            time.sleep(0.1)

    def send(self, *keys):
        """Sends tmux key names (Enter, BSpace, C-d ...) or text as keys."""
        self._tmux("send-keys", "-t", "t", *keys)

    def wait_text(self, text, timeout=60):
        """Waits until text is on the screen; the screen, or None."""
        return self.wait(text, timeout)

    def pid(self):
        """The process id of the pane's shell."""
        out = self._tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip()
        return int(out) if out.isdigit() else None

    def status(self):
        """The exit status of the pane's program once it ended, else None."""
        return self.dead()

    def dead(self):
        """The exit status of the pane's program once it ended, else None."""
        out = self._tmux("display-message", "-p", "-t", "t", "#{pane_dead} #{pane_dead_status}")
        f = out.split()
        return int(f[1]) if len(f) == 2 and f[0] == "1" else None

    def close(self):
        self._tmux("kill-server")


# ---- The net command -------------------------------------------------------------------------

# Our net, by its build path: Debian's samba tools install another program named net.
NET = os.environ.get("BED_NET", "")


def tuser_home():
    """$T/home/tuser, made and owned by tuser."""
    import pwd
    home = path("home", "tuser")
    if not os.path.isdir(home):
        os.makedirs(home)
        pw = pwd.getpwnam("tuser")
        os.chown(home, pw.pw_uid, pw.pw_gid)
    return home


def net(args, user=None, env=None, stdin=None, timeout=60):
    """Runs net with the arguments, as root or, with user "tuser", as that user with HOME
    $T/home/tuser; QVNETHLP=1 unless env sets it to None. (status, stdout, stderr)."""
    e = dict(os.environ)
    e["QVNETHLP"] = "1"
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    argv = [NET] + [str(a) for a in args]
    if user is not None:
        e["HOME"] = tuser_home()
        argv = ["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"] + argv
    r = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=timeout, env=e)
    return r.returncode, r.stdout, r.stderr


_msg_texts = None


def _load_msg_texts():
    here = os.path.dirname(os.path.abspath(__file__))
    texts = {}
    for lib in ("kernel32", "netmsg", "qvumsg", "neth", "qvuneth"):
        entries = {}
        last = None
        with open(os.path.join(here, "..", "..", "lib", "core", "messages", "texts",
                               lib + ".txt"), encoding="latin-1") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith(";") or line.startswith("."):
                    continue
                if line[0] in " \t" and last is not None:
                    entries[last] += "\n" + line[1:]
                    continue
                num, _, text = line.partition(" ")
                last = int(num, 0)
                entries[last] = text
        texts[lib] = entries
    return texts


def msg(number, *insertions):
    """The text of a message as net prints it, white space collapsed, from the text sources."""
    global _msg_texts
    if _msg_texts is None:
        _msg_texts = _load_msg_texts()
    if number < 2100:
        order = ("kernel32", "qvumsg")
    elif number < 6000:
        order = ("netmsg", "qvumsg")
    else:
        order = ("qvumsg", "netmsg")
    text = None
    for lib in order:
        if number in _msg_texts[lib]:
            text = _msg_texts[lib][number]
            break
    if text is None:
        return "An internal error occurred. Cannot find message %d" % number
    text = text.split("%0")[0]
    text = re.sub(r"%([1-9])", lambda m: str(insertions[int(m.group(1)) - 1])
                  if int(m.group(1)) <= len(insertions) else m.group(0), text)
    return " ".join(text.split())


def collapse(text):
    """Text with its white space collapsed, to compare with msg()."""
    return " ".join(text.split())


class TrustCaptures:
    """Beside the bed's own capture (--capture with --peer: lo and nbv0), tshark on the peer
    host's loopback, where programs run there talk to its server. check() ends that capture once
    a marker datagram sent after the traffic on every captured interface is in both files, and
    checks with ck that neither holds a malformed frame and that none of the texts appears in
    any frame's bytes (as given or upper-cased, in ASCII or UTF-16LE), nor in the reassembled
    RPC stubs and SMB data."""

    MARK = "bed capture end"
    SEND = ("import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto("
            "sys.argv[1].encode(), (sys.argv[2], 9))")

    def __init__(self, ck):
        self.ck = ck
        self.file = path("artifacts", "peer_lo.pcapng")
        self.log = open(path("artifacts", "peer_tshark.out"), "w")
        self.p = subprocess.Popen(["nsenter", "-t", PEER_PID, "-n", "tshark", "-q", "-i", "lo",
                                   "-w", self.file], stdin=subprocess.DEVNULL, stdout=self.log,
                                  stderr=subprocess.STDOUT)
        import atexit

        atexit.register(self.p.terminate)  # a failing script does not leave it behind
        ck.check(wait_for(lambda: "Capturing" in self._log(), 30),
                 "tshark on the peer's loopback: %s" % self._log()[-500:])

    def _log(self):
        with open(self.log.name) as f:
            return f.read()

    def peer_tshark(self, *args):
        return subprocess.run(["tshark", "-r", self.file, "-o",
                               "tcp.analyze_sequence_numbers:FALSE"] + list(args),
                              capture_output=True, text=True).stdout

    def check(self, texts, bed_filter, peer_filter):
        """The checks; bed_filter and peer_filter name frames each capture must hold."""
        ck = self.ck
        for prefix, addr in (([], "127.0.0.1"), ([], "10.77.0.2"),
                             (["nsenter", "-t", PEER_PID, "-n"], "127.0.0.1")):
            subprocess.run(prefix + ["python3", "-c", self.SEND, self.MARK, addr], check=True,
                           timeout=30)
        seen = 'udp.port == 9 && frame contains "%s"' % self.MARK
        ck.check(wait_for(lambda: len(tshark("-Y", seen).splitlines()) >= 2, 30),
                 "the markers in the bed's capture")
        ck.check(wait_for(lambda: self.peer_tshark("-Y", seen).strip() != "", 30),
                 "the marker in the peer's loopback capture")
        ck.check(tshark("-Y", bed_filter).strip() != "", "%s in the bed's capture" % bed_filter)
        ck.check(self.peer_tshark("-Y", peer_filter).strip() != "",
                 "%s in the peer's loopback capture" % peer_filter)
        import signal

        self.p.send_signal(signal.SIGINT)
        self.p.wait(10)
        self.log.close()
        for name, run, f in (("the bed's", tshark, path("artifacts", "capture.pcapng")),
                             ("the peer's loopback", self.peer_tshark, self.file)):
            bad = run("-Y", "_ws.malformed")
            ck.check(not bad.strip(), "malformed frames in %s capture:\n%s" % (name, bad[:2000]))
            with open(f, "rb") as inp:
                raw = inp.read()
            stubs = run("-T", "fields", "-e", "dcerpc.stub_data", "-e",
                        "smb.file_data").replace(":", "")
            for s in texts:
                for form in (s, s.upper()):
                    for enc in (form.encode(), form.encode("utf-16-le")):
                        ck.check(enc not in raw and enc.hex() not in stubs,
                                 "%r in the clear in %s capture" % (enc, name))
