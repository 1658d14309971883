# ozkbed-args: --lp --capture
# Printer data on \pipe\spoolss over Q1: rpcclient sets a value as Administrator, reads it back
# and lists the printer's values; on the server the computed "Architecture" answers.
# Skipped (77) while the pipe is not served.
import bed
import spoolss

spoolss.known_failing('rpcclient has no getprinterdata command and refuses the "sz" type')

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()

ck = bed.Checks()
rc, out = spoolss.rpcclient("setprinterdata Q1 sz OzkValue ozkdata", admin=True)
ck.check(rc == 0, "setprinterdata: %s" % out)
rc, out = spoolss.rpcclient("getprinterdata Q1 OzkValue; enumdata Q1", admin=True)
ck.check(rc == 0 and out.count("ozkdata") >= 2, "getprinterdata and enumdata: %s" % out)
rc, out = spoolss.rpcclient("getprinterdata \\\\TESTSRV Architecture", admin=True)
ck.check("Windows NT x86" in out, "Architecture: %s" % out)
spoolss.tshark_clean(ck)
ck.done()
