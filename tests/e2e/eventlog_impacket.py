# ozkbed-args: --capture
# \PIPE\eventlog with impacket's even module. As the Administrator: the System log opened,
# counted and read sequentially forwards and backwards and by record number; a 1-byte read
# against the first record gives 0xC0000023 with the record's length and still carries the
# 1-byte buffer; an event source reports an event with two strings and data, which lands in
# the Application log with record number and time written sent back as given; a backup made
# with ElfrBackupELFW opens with ElfrOpenBELW, reads, and refuses a clear (0xC0000008); a clear
# with a backup name leaves the backup and an empty log; ElfrChangeNotify answers 0. A backup
# log is refused (0xC0000022) when it is a live log under any spelling, a symbolic link, or a
# file the caller cannot read. 5000 backup opens and closes leave ozk.srv's descriptor count
# flat, and backup handles left open when the pipe closes are run down (their descriptors
# closed). tshark finds no malformed eventlog reply.
import os
import struct
import subprocess
import tempfile

import bed
from impacket.dcerpc.v5 import even, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException

ck = bed.Checks()

BUFFER_TOO_SMALL = 0xC0000023
INVALID_HANDLE = 0xC0000008
ACCESS_DENIED = 0xC0000022


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return e.get_error_code()


def session(admin=True, name="IMPCLI01"):
    c = bed.impacket_conn(name, timeout=30)
    if admin:
        c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
    else:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
    return c


def pipe(c):
    t = transport.SMBTransport("127.0.0.1", 139, "\\eventlog", smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(even.MSRPC_UUID_EVEN)
    return d


def records(buf, n):
    """(record number, length) of each whole record in the first n bytes."""
    out, at = [], 0
    while at + 56 <= n:
        length, _, number = struct.unpack_from("<III", buf, at)
        if length < 56:
            break
        out.append((number, length))
        at += length
    return out


def read(d, h, flags, offset=0, size=0x10000):
    r = even.hElfrReadELW(d, h, flags, offset, size)
    return records(b"".join(r["Buffer"]) if isinstance(r["Buffer"], list) else r["Buffer"],
                   r["NumberOfBytesRead"])


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def dos(path):
    return "C:" + path.replace("/", "\\")


c = session()
d = pipe(c)
pid = bed.serving_pid("IMPCLI01")

# ---- The System log read three ways ---------------------------------------------------------
h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
count = even.hElfrNumberOfRecords(d, h)["NumberOfRecords"]
oldest = even.hElfrOldestRecordNumber(d, h)["OldestRecordNumber"]
ck.check(count >= 1 and oldest >= 1, "System: %d records from %d" % (count, oldest))
fwd = read(d, h, 0x1 | 0x4)
ck.check([n for n, _ in fwd] == list(range(oldest, oldest + count)),
         "forwards %s, %d from %d" % (fwd, count, oldest))
ck.check(status_of(lambda: read(d, h, 0x1 | 0x4)) == 0xC0000011, "end of the log")
even.hElfrCloseEL(d, h)
h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
back = read(d, h, 0x1 | 0x8)
ck.check([n for n, _ in back] == list(range(oldest + count - 1, oldest - 1, -1)),
         "backwards %s" % back)
last = oldest + count - 1
by_number = read(d, h, 0x2 | 0x4, last)
ck.check([n for n, _ in by_number] == [last], "by number %d: %s" % (last, by_number))
even.hElfrCloseEL(d, h)

# A 1-byte read against the first record: too small, the record's length needed, the 1-byte
# buffer sent back all the same.
h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
req = even.ElfrReadELW()
req["LogHandle"] = h
req["ReadFlags"] = 0x1 | 0x4
req["RecordOffset"] = 0
req["NumberOfBytesToRead"] = 1
d.call(req.opnum, req)
stub = d.recv()
# conformance 1, one byte, padding to 4, bytes read, bytes needed, status
ck.check(len(stub) == 20, "short read reply of %d bytes" % len(stub))
if len(stub) == 20:
    conf, = struct.unpack_from("<I", stub, 0)
    got, needed, st = struct.unpack_from("<III", stub, 8)
    ck.check(conf == 1 and got == 0 and st == BUFFER_TOO_SMALL and needed == fwd[0][1],
             "1-byte read: count %d read %d needed %d (record %d) status %#x"
             % (conf, got, needed, fwd[0][1], st))
even.hElfrCloseEL(d, h)

# ---- An event reported by a source ----------------------------------------------------------
src = even.hElfrRegisterEventSourceW(d, "OzkElfTest", "")["LogHandle"]
req = even.ElfrReportEventW()
req["LogHandle"] = src
req["Time"] = 1700000000
req["EventType"] = 4
req["EventCategory"] = 3
req["EventID"] = 4242
req["NumStrings"] = 2
req["DataSize"] = 5
req["ComputerName"] = "TESTCLI"
req["UserSID"] = even.NULL
strings = []
for text in ("first string", "second string"):
    s = even.PRPC_UNICODE_STRING()
    s["Data"] = text
    strings.append(s)
req["Strings"] = strings
req["Data"] = b"\x01\x02\x03\x04\x05"
req["Flags"] = 0
req["RecordNumber"] = 77
req["TimeWritten"] = 88
r = d.request(req)
ck.check(r["RecordNumber"] == 77 and r["TimeWritten"] == 88,
         "record number %s, time written %s" % (r["RecordNumber"], r["TimeWritten"]))
found = [e for e in bed.events("Application") if e[0] == 4242]
ck.check(found and found[-1][3] == "OzkElfTest" and found[-1][2][:2] == ["first string",
                                                                         "second string"],
         "reported event: %s" % found)
even.hElfrCloseEL(d, src)

# ---- Backups --------------------------------------------------------------------------------
# Backup names are folded to lower case, so the files live in a lower-case directory (mkdtemp's
# names are), with a lower-case link to the installation root beside them.
work = tempfile.mkdtemp(prefix="ozkelf", dir="/tmp")
os.chmod(work, 0o755)
root = os.path.join(work, "root")
os.symlink(bed.ROOT, root)
try:
    h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
    sysbak = os.path.join(work, "sys.evt")
    even.hElfrBackupELFW(d, h, dos(sysbak))
    ck.check(os.path.exists(sysbak), "System backup written")
    even.hElfrCloseEL(d, h)
    os.chmod(sysbak, 0o644)
    b = even.hElfrOpenBELW(d, dos(sysbak).upper())["LogHandle"]
    got = read(d, b, 0x1 | 0x4)
    ck.check([n for n, _ in got] == [n for n, _ in fwd], "backup reads %s" % got)
    ck.check(status_of(lambda: even.hElfrClearELFW(d, b, "")) == INVALID_HANDLE,
             "a backup log is not cleared")
    ck.check(status_of(lambda: even.hElfrClearELFW(d, b)) == INVALID_HANDLE,
             "a backup log is not cleared (no name)")
    even.hElfrCloseEL(d, b)

    h = even.hElfrOpenELW(d, "Application", "")["LogHandle"]
    appbak = os.path.join(work, "app.evt")
    even.hElfrClearELFW(d, h, dos(appbak))
    ck.check(os.path.exists(appbak), "Application backup made by the clear")
    n = even.hElfrNumberOfRecords(d, h)["NumberOfRecords"]
    ck.check(n == 0, "Application empty after the clear: %d" % n)
    even.hElfrCloseEL(d, h)

    # The live Security log under three spellings, a link to it and a file the caller cannot
    # read are no backup logs.
    live = os.path.join(root, "logs", "secevent.evt")
    link = os.path.join(work, "link.evt")
    os.symlink(live, link)
    secret = os.path.join(work, "secret.evt")
    subprocess.run(["cp", sysbak, secret], check=True)
    os.chmod(secret, 0o600)
    for name in (dos(live), dos(live).upper(), dos(live).replace("\\logs\\", "\\LOGS\\")):
        st = status_of(lambda: even.hElfrOpenBELW(d, name))
        ck.check(st == ACCESS_DENIED, "live Security log as %s: %#x" % (name, st))
    for name in (dos(link), "C:" + dos(os.path.join(root, "logs", "..", "logs", "secevent.evt"))[2:]):
        ck.check(status_of(lambda: even.hElfrOpenBELW(d, name)) != 0, "refused: %s" % name)
    ck.check(status_of(lambda: even.hElfrOpenBELW(d, dos(link))) == ACCESS_DENIED, "a symbolic link")

    tc = session(admin=False, name="IMPCLI02")
    td = pipe(tc)
    st = status_of(lambda: even.hElfrOpenBELW(td, dos(secret)))
    ck.check(st == ACCESS_DENIED, "tuser may not open a backup he cannot read: %#x" % st)
    st = status_of(lambda: even.hElfrCloseEL(td, even.hElfrOpenBELW(td, dos(sysbak))["LogHandle"]))
    ck.check(st == 0, "tuser opens a readable backup: %#x" % st)
    td.disconnect()
    tc.logoff()

    # 5000 backup opens and closes keep the descriptor count flat.
    before = fds(pid)
    for i in range(5000):
        b = even.hElfrOpenBELW(d, dos(sysbak))["LogHandle"]
        even.hElfrCloseEL(d, b)
    after = fds(pid)
    ck.check(after <= before, "descriptors %d before, %d after 5000 backup opens" % (before, after))

    # Handles left open when the pipe closes run down: their logs' descriptors close.
    d2 = pipe(c)
    for i in range(20):
        even.hElfrOpenBELW(d2, dos(sysbak))
    ck.check(fds(pid) >= after + 20, "20 backups open: %d descriptors" % fds(pid))
    d2.disconnect()
    ck.check(bed.wait_for(lambda: fds(pid) <= after, 10), "run down: %d descriptors" % fds(pid))
finally:
    subprocess.run(["rm", "-rf", work])

# ---- ElfrChangeNotify -----------------------------------------------------------------------
d = pipe(c)
h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
d.call(6, h + struct.pack("<III", 1, 2, 3))
stub = d.recv()
ck.check(struct.unpack("<I", stub[-4:])[0] == 0, "ElfrChangeNotify: %s" % stub.hex())
even.hElfrCloseEL(d, h)
d.disconnect()

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    bad = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                          # Replies only: tshark misreads ReportEventW's 16-bit type and
                          # BackupEventLogW's name in impacket's own requests, and tries to
                          # parse a record in the 1-byte buffer of the short read (44 bytes).
                          "eventlog && _ws.malformed && dcerpc.pkt_type == 2 && "
                          "dcerpc.cn_frag_len != 44"], capture_output=True, text=True).stdout
    ck.check(not bad.strip(), "malformed eventlog frames:\n" + bad[:2000])
ck.done()
