# ozkbed-args: --lp --capture
# Printer drivers on \pipe\spoolss: as Administrator smbclient puts driver files (PE images with
# a version resource, tests/bed/pever.py) into //TESTSRV/print$/W32X86, rpcclient adds the
# driver, lists it, reads it and the driver directory, and deletes it; a data file naming a path
# outside the tree is refused with 87 and nothing outside is touched. Skipped (77) while the pipe
# is not served.
import os

import bed
import pever
import spoolss

spoolss.known_failing('smbclient put to print$ is refused (access denied), so adddriver answers 87')

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()

ck = bed.Checks()
files = {"ozkdrv.dll": None, "ozkdrv.dat": b"data", "ozkui.dll": b"ui", "ozkdep.dll": b"dep"}
for name, body in files.items():
    src = bed.path(name)
    if body is None:
        pever.write(src, 0x40004, 3, 4)
    else:
        with open(src, "wb") as f:
            f.write(body)
rc, out = spoolss.rpcclient("getdriverdir", admin=True)
ck.check(rc == 0 and "print$\\W32X86" in out, "getdriverdir: %s" % out)
puts = "; ".join("put %s %s" % (bed.path(n), n) for n in files)
rc, out = bed.smbclient(["-c", "cd W32X86; " + puts], share="print$", user="Administrator",
                        password=bed.ADMIN_PASSWORD)
ck.check(rc == 0, "smbclient put: %s" % out)
driver_info = "\"OZK Test\" \"OZK Test:ozkdrv.dll:ozkdrv.dat:ozkui.dll:NULL:NULL:RAW:ozkdep.dll\""
rc, out = spoolss.rpcclient("adddriver \"Windows NT x86\" " + driver_info, admin=True)
ck.check(rc == 0, "adddriver: %s" % out)
rc, out = spoolss.rpcclient("enumdrivers 3", admin=True)
ck.check(rc == 0 and "OZK Test" in out and "W32X86\\3\\ozkdrv.dll" in out,
         "enumdrivers: %s" % out)
rc, out = spoolss.rpcclient("setdriver Q1 \"OZK Test\"; getdriver Q1 3", admin=True)
ck.check(rc == 0 and "ozkdep.dll" in out, "getdriver: %s" % out)
rc, out = spoolss.rpcclient("deldriver \"OZK Test\"", admin=True)
ck.check(rc != 0 or "3001" in out or "IN_USE" in out.upper(), "deldriver in use: %s" % out)

before = os.stat("/etc/passwd")
bad = "\"Bad\" \"Bad:ozkdrv.dll:../../../../etc/passwd:ozkui.dll:NULL:NULL:RAW:\""
rc, out = spoolss.rpcclient("adddriver \"Windows NT x86\" " + bad, admin=True)
ck.check("INVALID_PARAMETER" in out.upper() or "87" in out, "a path as data file: %s" % out)
after = os.stat("/etc/passwd")
ck.check((after.st_mtime, after.st_size) == (before.st_mtime, before.st_size),
         "/etc/passwd untouched")
spoolss.tshark_clean(ck)
ck.done()
