# ozkbed-args: --capture
# rpcclient's workstation commands over \PIPE\wkssvc: wkssvc_wkstagetinfo and
# wkssvc_enumerateusers 1 succeed (they print nothing at the default debug level), and each call
# moves its operation's counter in the shared block (opnums 0 and 2 of the wkssvc array).
import bed

ck = bed.Checks()


def counter(opnum):
    return bed.scnts(bed.SC_WKSSVCCOUNTS + 4 * opnum)


for cmd, opnum, admin in (("wkssvc_wkstagetinfo", 0, True), ("wkssvc_enumerateusers 1", 2, False)):
    before = counter(opnum)
    rc, out = bed.rpcclient(cmd, admin=admin)
    ck.check(rc == 0 and "NT_STATUS" not in out and "WERR" not in out,
             "%s (%d): %s" % (cmd, rc, out[-600:]))
    ck.check(counter(opnum) > before, "%s counted (%d before)" % (cmd, before))
ck.done()
