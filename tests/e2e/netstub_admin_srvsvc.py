# ozkbed-args: --capture
# The server service client of libnetstub (through rpccli) against TESTSRV's \pipe\srvsvc as the
# Administrator: the share enumeration at levels 0, 1, 2 and 502 (3 is refused with nothing
# sent), share information at 502 with its imported descriptor, 501 refused and an empty name
# 87, the disk enumeration without its terminating entry, the time of day, the caller's own
# session found with an empty client name and none for tuser (the server's status), file security read and stored back, and an unreachable server's RPC status.
# tshark decodes every srvsvc frame of the run without a malformed one.
import os

import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "f.txt"), "w") as f:
    f.write("file\n")


def ok(r, what):
    ck.check(r.get("rc") == "0x00000000", "%s: %s" % (what, r))


out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW,
                  "srv.shareenum %s 0" % SRV,
                  "srv.shareenum %s 1" % SRV,
                  "srv.shareenum %s 2" % SRV,
                  "srv.shareenum %s 502" % SRV,
                  "srv.shareenum %s 3" % SRV,
                  "srv.sharegetinfo %s DISK 502" % SRV,
                  "srv.sharegetinfo %s DISK 501" % SRV,
                  "srv.sharegetinfo %s - 1" % SRV,
                  "srv.diskenum %s" % SRV,
                  "srv.tod %s" % SRV,
                  "srv.sessinfo %s - Administrator 10" % SRV,
                  "srv.sessinfo %s - tuser 10" % SRV,
                  "srv.filesec %s DISK f.txt 4" % SRV,
                  "srv.tod \\\\NOSUCHSRV"])
ck.check(len(out) == 15 and out[0].get("rc") == "0", "results: %s" % out)
if len(out) == 15:
    out = out[1:]
    for i, level in enumerate((0, 1, 2, 502)):
        ok(out[i], "share enum level %d" % level)
        names = [v.upper() for k, v in out[i].items() if k.startswith("name")]
        ck.check("DISK" in names and "IPC$" in names, "level %d names: %s" % (level, out[i]))
    ck.check(out[4].get("rc") == "0x0000007c" and out[4].get("read") == "0" and
             out[4].get("total") == "0" and out[4].get("buffer") == "0", "level 3: %s" % out[4])
    ok(out[5], "share info 502")
    ck.check(out[5].get("name", "").upper() == "DISK", "share info 502: %s" % out[5])
    ck.check(out[6].get("rc") == "0x0000007c" and out[6].get("buffer") == "0",
             "share info 501: %s" % out[6])
    ck.check(out[7].get("rc") == "0x00000057", "empty share name: %s" % out[7])
    ok(out[8], "disk enum")
    ck.check(out[8].get("read") == "1" and out[8].get("disk0", "").endswith(":"),
             "disks: %s" % out[8])
    ok(out[9], "time of day")
    ck.check(int(out[9].get("year", "0")) >= 2024, "time of day: %s" % out[9])
    # rpccli's own session, found with an empty client name; tuser has none.
    ok(out[10], "own session")
    ck.check(out[10].get("buffer") == "1", "own session: %s" % out[10])
    ck.check(out[11].get("rc") in ("0x00000908", "0x000008ad") and out[11].get("buffer") == "0",
             "no such session: %s" % out[11])
    ok(out[12], "file security")
    ck.check(int(out[12].get("sdlen", "0")) > 20, "file security: %s" % out[12])
    ck.check(out[13].get("rc") not in ("0x00000000", None), "unreachable: %s" % out[13])

bed.wait_for(lambda: bed.tshark("-Y", "srvsvc").strip() != "", 20)
frames = bed.tshark("-Y", "srvsvc")
ck.check(frames.strip() != "", "the capture holds srvsvc frames")
# Level 3 and 501 were refused before anything went out.
ck.check("Level: 501" not in frames and "level 501" not in frames.lower(),
         "a level-501 request went out:\n" + frames[:2000])
bad = bed.tshark("-Y", "srvsvc && _ws.malformed")
ck.check(not bad.strip(), "malformed srvsvc frames:\n" + bad[:2000])
ck.done()
