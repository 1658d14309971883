# ozkbed-args: --lp --capture
# Printer drivers on \pipe\spoolss: the driver directory asked for makes the upload directory;
# as Administrator smbclient puts driver files (PE images with a version resource,
# tests/bed/pever.py) into //TESTSRV/print$/W32X86, rpcclient adds the driver with two dependent
# files (moved into the version directory), lists it, reads it, and its delete is refused while
# Q1 uses it; a data file naming a path outside the tree is refused with 87 and nothing outside
# is touched. Skipped (77) while the pipe is not served.
import grp
import os
import pwd

import bed
import pever
import spoolss

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()

ck = bed.Checks()
files = {"ozkdrv.dll": None, "ozkdrv.dat": b"data", "ozkui.dll": b"ui", "ozkdep.dll": b"dep",
         "ozkdep2.dll": b"dep2"}
for name, body in files.items():
    src = bed.path(name)
    if body is None:
        pever.write(src, 0x40004, 3, 4)
    else:
        with open(src, "wb") as f:
            f.write(body)
# The upload directory is not there until a client asks for the driver directory: the server
# makes it then, owned by the caller's UNIX user and the group without DOS attributes, mode 0775.
upload = bed.path("root", "shares", "print", "W32X86")
ck.check(not os.path.exists(upload), "the upload directory before the first request")
rc, out = spoolss.rpcclient("getdriverdir", admin=True)
ck.check(rc == 0 and "print$\\W32X86" in out, "getdriverdir: %s" % out)
st = os.stat(upload) if os.path.isdir(upload) else None
want = (pwd.getpwnam("ozkadmin").pw_uid, grp.getgrnam("DOS----").gr_gid, 0o775)
ck.check(st is not None and (st.st_uid, st.st_gid, st.st_mode & 0o7777) == want,
         "the upload directory: %s, want %s" % (st, want))

puts = "; ".join("put %s %s" % (bed.path(n), n) for n in files)
rc, out = bed.smbclient(["-c", "cd W32X86; " + puts], share="print$", user="Administrator",
                        password=bed.ADMIN_PASSWORD)
ck.check(bed.served(rc, out), "smbclient put: %s" % out)
# rpcclient's adddriver takes the environment, then the driver information as one argument.
info = "OZK Test:ozkdrv.dll:ozkdrv.dat:ozkui.dll:NULL:NULL:RAW:ozkdep.dll,ozkdep2.dll"
rc, out = spoolss.rpcclient("adddriver \"Windows NT x86\" \"%s\"" % info, admin=True)
ck.check(rc == 0 and "result was" not in out, "adddriver: %s" % out)
# File version 3 above product version 4: the driver installs under version 3, its uploads
# moved there.
ck.check(sorted(os.listdir(upload)) == ["3"], "the upload directory after adddriver: %s" %
         os.listdir(upload))
ck.check(sorted(os.listdir(os.path.join(upload, "3"))) == sorted(files),
         "the version directory: %s" % os.listdir(os.path.join(upload, "3")))
rc, out = spoolss.rpcclient("enumdrivers 3 \"Windows NT x86\"", admin=True)
ck.check(rc == 0 and "[OZK Test]" in out and "W32X86\\3\\ozkdrv.dll" in out,
         "enumdrivers: %s" % out)
# getdriver asks every architecture in turn and ends with the status of the last one.
rc, out = spoolss.rpcclient("setdriver Q1 \"OZK Test\"; getdriver Q1 3", admin=True)
# Both dependent files, a multi-string on the wire, come back.
ck.check("Successfully set Q1" in out and "W32X86\\3\\ozkdep.dll" in out and
         "W32X86\\3\\ozkdep2.dll" in out, "getdriver: %s" % out)
rc, out = spoolss.rpcclient("deldriver \"OZK Test\"", admin=True)
ck.check("WERR_PRINTER_DRIVER_IN_USE" in out, "deldriver of a driver in use: %s" % out)
rc, out = spoolss.rpcclient("enumdrivers 1 \"Windows NT x86\"", admin=True)
ck.check("[OZK Test]" in out, "the driver in use stays: %s" % out)

before = os.stat("/etc/passwd")
bad = "Bad:ozkdrv.dll:../../../../etc/passwd:ozkui.dll:NULL:NULL:RAW:NULL"
rc, out = spoolss.rpcclient("adddriver \"Windows NT x86\" \"%s\"" % bad, admin=True)
ck.check("result was WERR_INVALID_PARAMETER" in out and "parameter list" not in out,
         "a path as data file: %s" % out)
after = os.stat("/etc/passwd")
ck.check((after.st_mtime, after.st_size) == (before.st_mtime, before.st_size),
         "/etc/passwd untouched")
rc, out = spoolss.rpcclient("enumdrivers 1 \"Windows NT x86\"", admin=True)
ck.check("[Bad]" not in out, "the refused driver is not listed: %s" % out)
spoolss.tshark_clean(ck)
ck.done()
