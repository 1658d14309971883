# ozkbed-args: --lp --capture
# smbclient's print on a print share, as it goes on the wire: the capture names the SMB commands
# of its session (the script prints them); the job prints byte for byte, once. Debian's smbclient
# over NT LM 0.12 does not take the print-file road: it sends NT_CREATE_ANDX, WRITE_ANDX and
# CLOSE, each answered with success. Should a client send OPEN/WRITE/CLOSE_PRINT_FILE instead,
# all three must be answered so. No reply is malformed.
import os

import bed

ck = bed.Checks()
PRINTFILE = {0xC0, 0xC1, 0xC2}

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")

data = bytes(range(256)) * 150 + b"\r\nthe end of smbclient's job"
src = bed.path("printfile.src")
with open(src, "wb") as f:
    f.write(data)
rc, out = bed.smbclient(["-c", "print %s" % src], name="PFSMBC01", share="Q1")
ck.check("NT_STATUS_BAD_DEVICE_TYPE" not in out and "tree connect failed" not in out,
         "the print share connects: %r" % out)
ck.check(bed.served(rc, out), "smbclient print: %d %r" % (rc, out))


def printed():
    return os.path.isdir(out_dir) and os.listdir(out_dir)


ck.check(bed.wait_for(printed, 20), "nothing reached %s" % out_dir)
if printed():
    names = sorted(os.listdir(out_dir))
    ck.check(len(names) == 1, "printed files: %s" % names)
    with open(os.path.join(out_dir, names[0]), "rb") as f:
        ck.check(f.read() == data, "the printed file differs from what was sent")


def commands(port):
    """(command, NT status) of every SMB on the print session's TCP stream toward port."""
    rows = bed.tshark("-Y", "smb && tcp.%s == 139" % port, "-T", "fields", "-e", "smb.cmd", "-e",
                      "smb.nt_status")
    got = []
    for line in rows.splitlines():
        f = line.split("\t")
        cmds = [int(c, 0) if c.startswith("0x") else int(c) for c in f[0].split(",") if c]
        st = f[1].split(",")[0] if len(f) > 1 else ""
        st = int(st, 0) if st else 0
        got += [(c, st) for c in cmds]
    return got


# The capture writer flushes in its own time: wait for the close's reply.
bed.wait_for(lambda: any(c in (0x04, 0xC2) for c, _ in commands("srcport")), 30)
sent = {c for c, _ in commands("dstport")}
replies = commands("srcport")
print("smbclient print sent commands: %s" % " ".join("0x%02X" % c for c in sorted(sent)))
road = sent & PRINTFILE
if road:
    ck.check(road == PRINTFILE, "print-file commands sent: %s" % sorted(road))
    ends = PRINTFILE
else:
    # Without the print-file road: an NT create (or an OPEN_ANDX), a write and a close.
    ck.check(bool(sent & {0xA2, 0x2D, 0x02, 0x03}) and bool(sent & {0x2F, 0x0B}) and 0x04 in sent,
             "open, write and close of the spool file: %s" % sorted(sent))
    ends = sent & {0xA2, 0x2D, 0x02, 0x03, 0x2F, 0x0B, 0x04}
for c in sorted(ends):
    ck.check(any(rc == c and st == 0 for rc, st in replies), "no successful reply to 0x%02X" % c)
bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed replies:\n" + bad)
ck.done()
