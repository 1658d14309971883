# ozkbed-args: --capture
# The service control, remote registry, event log and audit policy clients of libnetstub
# (through rpccli) against TESTSRV as the Administrator. svcctl: the manager and the REPLICATOR
# service open, a 10-byte configuration query answers 122 with the bytes needed and a full one
# the start type, the database locks and unlocks. winreg: HKEY_LOCAL_MACHINE connects, the
# product options key opens, its ProductType value reads by size and by value, HKEY_CURRENT_USER
# is refused with 6. eventlog: the System log opens, counts, reads forwards (0x5) and refuses
# 0x3 with nothing sent. Audit policy: level 0 is 124, level 1 reads and writes back. tshark
# finds no malformed svcctl, winreg or eventlog frame.
import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def ok(r, what):
    ck.check(r.get("rc") == "0x00000000", "%s: %s" % (what, r))


lines = ["logon Administrator %s TESTDOM" % ADMIN_PW,
         "svc.open %s" % SRV,
         "svc.openservice REPLICATOR",
         "svc.config 10",
         "svc.config 4096",
         "svc.lock",
         "svc.unlock",
         "svc.close service",
         "svc.close scm",
         "reg.connect %s 0x80000002" % SRV,
         "reg.open SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
         "reg.query ProductType 0",
         "reg.query ProductType 64",
         "reg.close key",
         "reg.close root",
         "reg.connect %s 0x80000001" % SRV,
         "elf.open %s System" % SRV,
         "elf.count",
         "elf.read 0x5 8192",
         "elf.read 0x3 8192",
         "elf.close",
         "audit.get %s 0" % SRV,
         "audit.get %s 1" % SRV]
out = bed.rpccli(lines)
ck.check(len(out) == len(lines) and out[0].get("rc") == "0", "results: %s" % out)
if len(out) == len(lines):
    out = out[1:]
    ok(out[0], "OpenSCManager")
    ok(out[1], "OpenService")
    ck.check(out[2].get("rc") == "0x0000007a" and int(out[2].get("needed", "0")) > 36,
             "10-byte config: %s" % out[2])
    ok(out[3], "config")
    ok(out[4], "lock")
    ok(out[5], "unlock")
    ok(out[6], "close service")
    ok(out[7], "close manager")
    ok(out[8], "connect HKLM")
    ok(out[9], "open ProductOptions")
    ok(out[10], "size query")
    ck.check(out[10].get("type") == "1" and int(out[10].get("size", "0")) > 0,
             "size query: %s" % out[10])
    ok(out[11], "value query")
    ck.check(out[11].get("text", "").endswith("NT") or out[11].get("text", "") != "",
             "ProductType: %s" % out[11])
    ok(out[12], "close key")
    ok(out[13], "close root")
    ck.check(out[14].get("rc") == "0x00000006", "HKEY_CURRENT_USER: %s" % out[14])
    ok(out[15], "open System log")
    ok(out[16], "count")
    ck.check(out[17].get("rc") in ("0x00000000", "0xc0000011") and
             int(out[17].get("read", "0")) <= 8192, "read forwards: %s" % out[17])
    ck.check(out[18].get("rc") == "0xc000000d", "flags 0x3: %s" % out[18])
    ok(out[19], "close log")
    ck.check(out[20].get("rc") == "0x0000007c", "audit level 0: %s" % out[20])
    ok(out[21], "audit level 1")
    ck.check(out[21].get("count", "0") != "0", "audit policy: %s" % out[21])
    # The policy read is written back as it is and reads the same.
    n = int(out[21].get("count", "0"))
    opts = [out[21].get("opt%d" % i, "0") for i in range(n)]
    back = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW,
                       "audit.set %s %s %s" % (SRV, out[21].get("mode", "0"), " ".join(opts)),
                       "audit.get %s 1" % SRV])
    ck.check(len(back) == 3 and back[1].get("rc") == "0x00000000", "audit set: %s" % back)
    if len(back) == 3:
        ck.check(back[2] == out[21], "audit policy after set: %s vs %s" % (back[2], out[21]))

for proto in ("svcctl", "winreg", "eventlog"):
    bed.wait_for(lambda: bed.tshark("-Y", proto).strip() != "", 20)
    ck.check(bed.tshark("-Y", proto).strip() != "", "the capture holds %s frames" % proto)
    bad = bed.tshark("-Y", "%s && _ws.malformed" % proto)
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad[:2000]))
ck.done()
