# ozkbed-args: --lp
# rpcclient's server-service commands against TESTSRV: srvinfo, netshareenumall, netsharegetinfo
# at 502 (Administrator), netremotetod, netsessenum and netfileenum (Administrator),
# netconnenum of a client and netdiskenum (Administrator), netnamevalidate and a share added
# and deleted (Administrator) each succeed and show what the server holds.
import os

import bed

ck = bed.Checks()
newdir = bed.path("shares", "added")
os.makedirs(newdir, exist_ok=True)


def run(cmds, admin=False, want=()):
    rc, out = bed.rpcclient(cmds, admin=admin)
    ok = rc == 0 and "NT_STATUS" not in out and "WERR_" not in out and all(w in out for w in want)
    ck.check(ok, "%s: %d\n%s" % (cmds, rc, out))
    return out


dos = "C:" + newdir.replace("/", "\\\\")
run("netshareadd %s NEWSHR" % dos, admin=True)
out = run("netshareenumall 1")
ck.check("NEWSHR" in out.upper(), "the added share is not listed:\n" + out)
run("netsharedel NEWSHR", admin=True)
out = run("netshareenumall 1")
ck.check("NEWSHR" not in out.upper(), "the deleted share is still listed:\n" + out)
run("srvinfo", want=("TESTSRV",))
run("netshareenumall 1", want=("IPC$",))
out = run("netsharegetinfo disk 502", admin=True)
ck.check("C:" in out, "netsharegetinfo 502 shows no DOS path:\n" + out)
run("netremotetod")
run("netsessenum", admin=True)
run("netfileenum", admin=True)
# A client of DISK: its connection is listed by its name.
holder = bed.impacket_conn("CLIENT01")
holder.login("tuser", bed.PASSWORD, "TESTDOM")
holder.connectTree("DISK")
# rpcclient reads a backslash as an escape: each one is written twice.
run("netconnenum \\\\\\\\CLIENT01", admin=True)
run("netdiskenum", admin=True)
run("netnamevalidate x 9")
holder.logoff()
ck.done()
