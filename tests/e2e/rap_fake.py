# The RAP client engine against a scripted server (smbfake.py): a canned NetShareEnum level-1
# reply comes back as two native records with their remarks behind them, and a server that
# answers 2142 to everything makes I_NetNameValidate do the work locally.
import bed

ck = bed.Checks()

p, log = bed.fake_server("rapshares", "FAKERAP", "127.0.0.3")
try:
    r = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD, "shares \\\\FAKERAP 1"])
finally:
    p.kill()
    p.wait()
ck.check(len(r) == 2 and r[1]["rc"] == 0, "NetShareEnum from the fake: %s" % r)
if len(r) == 2:
    want = "DISK:0:%s/IPC$:3:%s" % (b"files".hex(), b"ipc".hex())
    ck.check(r[1].get("read") == "2" and r[1].get("total") == "2" and r[1].get("names") == want,
             "two shares with their remarks: %s" % r[1])

p, log = bed.fake_server("rap2142", "FAKE2142", "127.0.0.4")
try:
    r = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD,
                   "namevalidate \\\\FAKE2142 GOODNAME 4", "namevalidate \\\\FAKE2142 BAD*NAME 4"])
    reqs = open(log).read()
finally:
    p.kill()
    p.wait()
ck.check(len(r) == 3 and r[1]["rc"] == 0 and r[2]["rc"] == 123,
         "validated here after 2142: %s" % r)
ck.check('"cmd": 37' in reqs, "the remote form was sent first")
ck.done()
