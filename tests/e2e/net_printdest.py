# ozkbed-args: --lp
# net pause and continue of print destinations through lpsched: PRINT=P1 prints 3543 and 3542
# and the destination's status word follows (paused 0x41, then printing or idle again); net pause
# print and net continue print act on every destination (P1 and P2) and print 3500.
import bed
import rap

ck = bed.Checks()
C = bed.collapse
for p in ("P1", "P2"):
    bed.bedtool("lp", "printer", p)
c = bed.impacket_conn("NETPRT01")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")


def status(dest):
    r = rap.call(srv, tid, 85, "zWrLh", "B9B21WWzW", [dest, 1, 0x400])
    return r.records[0][3] if r.status == 0 and r.records else None


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


rc, out, err = bed.net(["pause", "PRINT=P1"])
ck.check(rc == 0 and has(out, bed.msg(3543, "P1")), "net pause PRINT=P1: %d %r %r" % (rc, out, err))
ck.check(status("P1") == 0x41 and status("P2") != 0x41, "P1 paused, P2 not: %s %s"
         % (status("P1"), status("P2")))
rc, out, err = bed.net(["continue", "PRINT=P1"])
ck.check(rc == 0 and has(out, bed.msg(3542, "P1")), "net continue PRINT=P1: %d %r %r"
         % (rc, out, err))
ck.check(status("P1") not in (None, 0x41), "P1 continued: %s" % status("P1"))

rc, out, err = bed.net(["pause", "print"])
ck.check(rc == 0 and has(out, bed.msg(3500)), "net pause print: %d %r %r" % (rc, out, err))
ck.check(status("P1") == 0x41 and status("P2") == 0x41, "both paused: %s %s"
         % (status("P1"), status("P2")))
rc, out, err = bed.net(["continue", "print"])
ck.check(rc == 0 and has(out, bed.msg(3500)), "net continue print: %d %r %r" % (rc, out, err))
ck.check(status("P1") not in (None, 0x41) and status("P2") not in (None, 0x41),
         "both continued: %s %s" % (status("P1"), status("P2")))
c.logoff()
ck.done()
