# ozkbed-args: --lp --capture
# Printer data on \pipe\spoolss over Q1: rpcclient sets a string value as Administrator
# (setprinterdata), reads it back (getdata) and lists the printer's values (enumdata); on the
# server handle (".") the computed "Architecture" answers.
# Skipped (77) while the pipe is not served.
import bed
import spoolss

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()

ck = bed.Checks()
rc, out = spoolss.rpcclient("setprinterdata Q1 string OzkValue ozkdata", admin=True)
ck.check(rc == 0, "setprinterdata: %s" % out)
rc, out = spoolss.rpcclient("getdata Q1 OzkValue; enumdata Q1", admin=True)
ck.check(rc == 0 and out.count("OzkValue: REG_SZ: ozkdata") == 2, "getdata and enumdata: %s" % out)
rc, out = spoolss.rpcclient("getdata . Architecture", admin=True)
ck.check(rc == 0 and "Architecture: REG_SZ: Windows NT x86" in out, "Architecture: %s" % out)
spoolss.tshark_clean(ck)
ck.done()
