# ozkbed-args: --capture --reg SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System:Maxsize=dword:524288 --reg SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System:Retention=dword:604800 --reg SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application:Maxsize=dword:65536
# The Net API's event-log calls (rpccli's net32.elf lines) against TESTSRV as the Administrator,
# impacket's even and the bed's own reading of the log files as the second clients. Events
# reported by the sources SERVER and Browser land in the System log and one of another source
# in the Application log; an object-access audit lands in the Security log. For each of the three
# logs the count, the oldest record and one forward read equal even's hElfrOpenELW,
# hElfrNumberOfRecords, hElfrOldestRecordNumber and hElfrReadELW and `bedtool events`. The
# message texts: netmsg.dll's for the SERVER event, alertraise.dll's for the Browser one and
# the event-log service's start, msaudite.dll's for the audit with its %%n parameters replaced
# by msobjs.dll's texts. A backup to a new file gives 0, to the same file 80, and reads back
# through NetElfOpenBackupEventLog; a clear backed up to c:\dev\null (a file that exists) is
# refused and keeps the log;
# a clear with a backup empties the log and leaves the backup readable. The level-1 settings
# read and write Maxsize and Retention of the log's key (rrp sees 4-byte values of type 4);
# level 0 gives 124, a log without Retention the registry's 2 and no record. An unreachable
# server fails. tshark finds no malformed eventlog or winreg frame (ReportEventW requests,
# which its dissector misreads, left out).
import os
import shutil
import struct
import tempfile

import bed

from impacket.dcerpc.v5 import even, rrp

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
KEY = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\"


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    out = out[1:]
    ck.check(len(out) == len(lines), "%d results for %d lines: %s" % (len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


def dos(path):
    return "C:" + path.replace("/", "\\")


def records(r):
    """(number, id, source) of each record of an elfread line."""
    return [(int(r["n%d" % i]), int(r["id%d" % i]), r["source%d" % i])
            for i in range(int(r.get("records", "0")))]


def text(r, i):
    t = r.get("text%d" % i, "-")
    return "" if t == "-" else bytes.fromhex(t).decode("latin-1")


def even_read(d, log, size=0x10000):
    """(count, oldest, [(number, id, [strings])]) of a log through even's first forward read."""
    h = even.hElfrOpenELW(d, log, "")["LogHandle"]
    count = even.hElfrNumberOfRecords(d, h)["NumberOfRecords"]
    oldest = even.hElfrOldestRecordNumber(d, h)["OldestRecordNumber"]
    recs = []
    try:
        r = even.hElfrReadELW(d, h, 0x1 | 0x4, 0, size)
        blob = b"".join(r["Buffer"]) if isinstance(r["Buffer"], list) else r["Buffer"]
        blob = blob[:r["NumberOfBytesRead"]]
        at = 0
        while at + 56 <= len(blob):
            length, _, number = struct.unpack_from("<III", blob, at)
            if length < 56 or at + length > len(blob):
                break
            rec = blob[at:at + length]
            evid = struct.unpack_from("<I", rec, 20)[0]
            nstrings = struct.unpack_from("<H", rec, 26)[0]
            offset = struct.unpack_from("<I", rec, 36)[0]
            texts = rec[offset:].decode("utf-16le", "replace").split("\0")[:nstrings]
            recs.append((number, evid, texts))
            at += length
    except even.DCERPCSessionError:
        pass
    even.hElfrCloseEL(d, h)
    return count, oldest, recs


msobjs = {}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib", "core",
                       "messages", "texts", "msobjs.txt")) as f:
    for line in f:
        if line[:1].isdigit():
            number, _, t = line.rstrip("\n").partition(" ")
            msobjs[int(number)] = t

# ---- Events of three sources and an object-access audit
out = run(["net32.elfreport @null SERVER 1 3002 pipe 5 x",
           "net32.elfreport @null BrOwSeR 4 3 brw master",
           "net32.elfreport @null OzkNet32 4 4343 alpha beta"])
ck.check(all(r.get("rc") == "0" for r in out), "reports: %s" % out)
system = bed.events("System")
ck.check(any(e[0] == 3002 and e[3] == "SERVER" and e[2] == ["pipe", "5", "x"] for e in system),
         "the SERVER event in the System log: %s" % system[-5:])
ck.check(any(e[0] == 3 and e[3].upper() == "BROWSER" for e in system),
         "the Browser event in the System log: %s" % system[-5:])
app = bed.events("Application")
ck.check(any(e[0] == 4343 and e[2] == ["alpha", "beta"] for e in app),
         "the OzkNet32 event in the Application log: %s" % app[-5:])

bed.bedtool("audit", "on")
EVERYONE = bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
ace = struct.pack("<BBHI", 2, 0xC0, 8 + len(EVERYONE), 0x20019) + EVERYONE
acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
sd = struct.pack("<BBHIIII", 1, 0, 0x8010, 0, 0, 20, 0) + acl
r = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG75")
hklm = rrp.hOpenLocalMachine(r)["phKey"]
rrp.hBaseRegCloseKey(r, rrp.hBaseRegCreateKey(r, hklm, "SOFTWARE\\OzkElf32")["phkResult"])
k = rrp.hBaseRegOpenKey(r, hklm, "SOFTWARE\\OzkElf32", samDesired=0x01000000 | 0x20019)["phkResult"]
req = rrp.BaseRegSetKeySecurity()
req["hKey"] = k
req["SecurityInformation"] = 8
req["pRpcSecurityDescriptor"]["lpSecurityDescriptor"] = sd
req["pRpcSecurityDescriptor"]["cbInSecurityDescriptor"] = len(sd)
req["pRpcSecurityDescriptor"]["cbOutSecurityDescriptor"] = len(sd)
ck.check(r.request(req)["ErrorCode"] == 0, "the SACL set")
rrp.hBaseRegCloseKey(r, k)
rrp.hBaseRegCloseKey(r, rrp.hBaseRegOpenKey(r, hklm, "SOFTWARE\\OzkElf32",
                                            samDesired=0x20019)["phkResult"])
d = bed.rpc("eventlog", even.MSRPC_UUID_EVEN, admin=True, name="IMPELF75")
ck.check(bed.wait_for(lambda: any(i == 560 and any("OZKELF32" in s.upper() for s in t)
                                  for _, i, t in even_read(d, "Security")[2]), 20),
         "the open audit of the audited key")

# ---- Each log through the Net API against even and the bed (whose listing of the Security
# log's multi-line strings is not read here)
texts = {}
for log in ("System", "Security", "Application"):
    out = run(["net32.elfopen @null %s" % log, "net32.elfcount", "net32.elfread 0x5 65536 %s" % log,
               "net32.elfclose"])
    count, oldest, recs = even_read(d, log)
    ck.check(out[0].get("rc") == "0" and out[3].get("rc") == "0", "%s open/close: %s" % (log, out))
    # With auditing on, the logons of the two clients add records to the Security log between
    # their reads: even, reading second, sees the Net API's records and at most those.
    net_count = int(out[1].get("count", "-1"))
    late = range(0, 5) if log == "Security" else (0,)
    ck.check(out[1].get("rc") == "0" and count - net_count in late and
             int(out[1].get("oldest", "-1")) == oldest,
             "%s count and oldest: %s, even %d from %d" % (log, out[1], count, oldest))
    got = records(out[2])
    m = min(len(got), len(recs))
    ck.check(out[2].get("rc") == "0" and got and len(recs) - len(got) in late and
             [(n, i) for n, i, _ in got[:m]] == [(n, i) for n, i, _ in recs[:m]],
             "%s read: %s, even %s" % (log, got, recs))
    listed = bed.events(log) if log != "Security" else [(i & 0xFFFF,) for _, i, _ in recs]
    ck.check((len(listed) == count or log == "Security") and [i & 0xFFFF for _, i, _ in got] ==
             [e[0] for e in listed[:len(got)]], "%s against the bed: %s" % (log, listed[:10]))
    texts[log] = [(src, i, text(out[2], k), out[2].get("drc%d" % k), strings)
                  for k, ((_, i, src), (_, _, strings)) in enumerate(zip(got, recs))]

server = [t for src, i, t, rc, _ in texts["System"] if src == "SERVER" and i == 3002]
# The texts come as the message layer formats them at width 255: a line end is a blank.
ck.check(server and server[-1].rstrip() == "The server found an error in pipe (5): x.",
         "the SERVER event's netmsg.dll text: %r" % server)
browser = [t for src, i, t, rc, _ in texts["System"] if src.upper() == "BROWSER" and i == 3]
ck.check(browser and browser[-1].rstrip() == "The brw program reported: master",
         "the Browser event's alertraise.dll text: %r" % browser)
started = [t for src, i, t, rc, _ in texts["System"] if src.upper() == "EVENTLOG" and
           i == 0x80001775]
ck.check(started and started[0].rstrip() == "The event-log service was started.",
         "the event-log service's start event: %r" % started)
audit = [(t, s) for src, i, t, rc, s in texts["Security"]
         if i == 560 and any("OZKELF32" in x.upper() for x in s)]
ck.check(audit and audit[-1][0].startswith("Object open:\n\tObject server:\t"),
         "the audit's msaudite.dll text: %r" % audit)
if audit:
    t, strings = audit[-1]
    numbers = []
    for s in strings:
        at = s.find("%%")
        while at >= 0:
            j = at + 2
            while j < len(s) and s[j].isdigit():
                j += 1
            numbers.append(int(s[at + 2:j]))
            at = s.find("%%", j)
    known = [n for n in numbers if n in msobjs]
    ck.check(known and all(msobjs[n] in t and "%%%%%d" % n not in t for n in known) and
             "\r" not in t, "the audit's parameters %s expanded: %r" % (numbers, t))

# ---- Backups and a clear with a backup
work = tempfile.mkdtemp(prefix="ozkelf", dir="/tmp")
os.chmod(work, 0o755)
sysbak, appbak = os.path.join(work, "sys.evt"), os.path.join(work, "app.evt")
before, _, _ = even_read(d, "Application")
out = run(["net32.elfopen %s System" % SRV, "net32.elfbackup %s" % dos(sysbak),
           "net32.elfbackup %s" % dos(sysbak), "net32.elfclose",
           "net32.elfopen @null Application", "net32.elfclear %s" % dos(appbak), "net32.elfclose"])
ck.check(out[1].get("rc") == "0" and os.path.exists(sysbak), "backup: %s" % out[1])
ck.check(out[2].get("rc") == "80", "backup to an existing file: %s" % out[2])
ck.check(out[5].get("rc") == "0" and os.path.exists(appbak), "clear with a backup: %s" % out[5])
after, _, _ = even_read(d, "Application")
ck.check(after == 0, "Application after the clear: %d records" % after)
for f in (sysbak, appbak):
    os.chmod(f, 0o644)
out = run(["net32.elfopenbackup @null %s" % dos(appbak), "net32.elfcount",
           "net32.elfread 0x5 65536 Application", "net32.elfclose"])
got = records(out[2])
ck.check(out[0].get("rc") == "0" and int(out[1].get("count", "-1")) == before and
         any(i == 4343 for _, i, _ in got), "the backup of the cleared log: %s" % out)
shutil.rmtree(work, ignore_errors=True)

# A clear whose backup name is a file that exists ("c:\dev\null") is refused and leaves the log:
# logview clears with no backup name.
out = run(["net32.elfopen @null System", "net32.elfcount", "net32.elfclear C:\\dev\\null",
           "net32.elfcount", "net32.elfclose"])
ck.check(out[2].get("rc") not in (None, "0") and out[3].get("count") == out[1].get("count"),
         "a clear backed up to c:\\dev\\null: %s" % out)

# ---- Settings against the log's registry values
d.disconnect()


def reg_values(log):
    h = rrp.hOpenLocalMachine(r)["phKey"]
    k = rrp.hBaseRegOpenKey(r, h, KEY + log, samDesired=0x20019)["phkResult"]
    vals = {}
    for name in ("Maxsize", "Retention"):
        try:
            t, v = rrp.hBaseRegQueryValue(r, k, name)
            vals[name] = (t, v)
        except rrp.DCERPCSessionError:
            vals[name] = None
    rrp.hBaseRegCloseKey(r, k)
    rrp.hBaseRegCloseKey(r, h)
    return vals


out = run(["net32.elfgetinfo @null System 1", "net32.elfsetinfo %s System 1048576 86400" % SRV,
           "net32.elfgetinfo %s System 1" % SRV, "net32.elfgetinfo @null System 0",
           "net32.elfsetinfo @null System 1 1 0", "net32.elfgetinfo @null Application 1"])
ck.check(out[0].get("rc") == "0" and out[0].get("maxsize") == "524288" and
         out[0].get("retention") == "604800", "get: %s" % out[0])
ck.check(out[1].get("rc") == "0", "set: %s" % out[1])
vals = reg_values("System")
ck.check(vals["Maxsize"] == (4, 1048576) and vals["Retention"] == (4, 86400),
         "the values after the set: %s" % vals)
ck.check(out[2].get("rc") == "0" and out[2].get("maxsize") == "1048576" and
         out[2].get("retention") == "86400", "get after the set: %s" % out[2])
ck.check(out[3].get("rc") == "124" and out[3].get("buffer") == "0", "level 0: %s" % out[3])
ck.check(out[4].get("rc") == "124", "set at level 0: %s" % out[4])
ck.check(out[5].get("rc") == "2" and out[5].get("buffer") == "0",
         "a log without Retention: %s" % out[5])
ck.check(reg_values("Application")["Retention"] is None, "no Retention written")
r.disconnect()

# ---- An unreachable server
out = run(["net32.elfopen \\\\NOSUCH99 System", "net32.elfgetinfo \\\\NOSUCH99 System 1"])
ck.check(out[0].get("rc") not in (None, "0") and out[1].get("rc") not in (None, "0"),
         "unreachable server: %s" % out)

# tshark's dissector misreads every ReportEventW request (impacket's too: the request is checked
# against impacket's bytes in the client's unit tests), so those requests are left out.
for proto, rule in (("eventlog", " && !(dcerpc.opnum == 11 && dcerpc.pkt_type == 0)"),
                    ("winreg", "")):
    bad = bed.tshark("-Y", "%s && _ws.malformed%s" % (proto, rule))
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad))
ck.done()
