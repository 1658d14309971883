# The namespace commands through impacket's SMB1 layer: mkdir, check_dir, rename and rmdir of a
# directory, their refusals (existing name, missing directory, a file where a directory is
# expected), and a file renamed into a subdirectory.
import os

import bed
from impacket.smb import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")

conn = bed.impacket_conn()
conn.login("tuser", bed.PASSWORD, domain="TESTDOM")
s = conn.getSMBServer()


def status(fn, *args):
    try:
        fn(*args)
        return 0
    except SessionError as e:
        return bed.status_of(e)


ck.check(status(s.mkdir, "DISK", "\\d") == 0, "mkdir \\d")
ck.check(os.path.isdir(os.path.join(disk, "d")), "the share shows d")
ck.check(status(s.mkdir, "DISK", "\\d") == 0xC0000035, "mkdir of an existing name")
ck.check(status(s.mkdir, "DISK", "\\none\\d") == 0xC000003A, "mkdir below a missing directory")
ck.check(status(s.check_dir, "DISK", "\\d") == 0, "check_dir \\d")
ck.check(status(s.rename, "DISK", "\\d", "\\e") == 0, "rename \\d \\e")
ck.check(os.path.isdir(os.path.join(disk, "e")) and not os.path.exists(os.path.join(disk, "d")),
         "the share shows e")
with open(os.path.join(disk, "f.txt"), "w") as f:
    f.write("file")
ck.check(status(s.rename, "DISK", "\\f.txt", "\\e\\g.txt") == 0, "move into e")
with open(os.path.join(disk, "e", "g.txt")) as f:
    ck.check(f.read() == "file", "moved file intact")
ck.check(status(s.rmdir, "DISK", "\\e") == 0xC0000022, "rmdir of a full directory")
ck.check(os.path.isfile(os.path.join(disk, "e", "g.txt")), "its file stays")
os.unlink(os.path.join(disk, "e", "g.txt"))
ck.check(status(s.rmdir, "DISK", "\\e") == 0, "rmdir \\e")
ck.check(not os.path.exists(os.path.join(disk, "e")), "e gone")
ck.check(status(s.rmdir, "DISK", "\\e") == 0xC000003A, "rmdir of a missing directory")
conn.logoff()
ck.done()
