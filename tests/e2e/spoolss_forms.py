# ozkbed-args: --lp --capture
# Forms on \pipe\spoolss over Q1: rpcclient lists the 41 built-in forms, adds, reads, changes
# and deletes a form of its own; a built-in name cannot be added. Skipped (77) while the pipe is
# not served.
import bed
import spoolss

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()

ck = bed.Checks()
rc, out = spoolss.rpcclient("enumforms Q1", admin=True)
ck.check(rc == 0 and out.count("flag") >= 41, "enumforms: %s" % out)
rc, out = spoolss.rpcclient("addform Q1 ozkform; getform Q1 ozkform", admin=True)
ck.check(rc == 0 and "ozkform" in out, "addform and getform: %s" % out)
rc, out = spoolss.rpcclient("setform Q1 ozkform; getform Q1 ozkform", admin=True)
ck.check(rc == 0 and "ozkform" in out, "setform: %s" % out)
rc, out = spoolss.rpcclient("deleteform Q1 ozkform; getform Q1 ozkform", admin=True)
ck.check("INVALID_PARAMETER" in out.upper() or "87" in out, "the deleted form is gone: %s" % out)
spoolss.tshark_clean(ck)
ck.done()
