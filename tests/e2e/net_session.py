# net session against impacket clients (calling names IMPCLI01 and IMPCLI02, user tuser) holding
# a tree on DISK and an open file: the listing shows \\IMPCLI01 with its user and one open file;
# net session \\IMPCLI01 shows its rows and the disk connection; /DELETE of one session asked
# under tmux (5284, default no): "n" gives status 2 and keeps it, "y" ends it (the client's next
# request fails); /DELETE /NO of all ends nothing, status 2; /DELETE /YES ends every session but
# net's own; net session \\NOSUCH ends with the server's error, status 2.
import os

import bed

ck = bed.Checks()
C = bed.collapse
NET = bed.NET
disk = bed.path("shares", "disk")
for n in (1, 2):
    with open(os.path.join(disk, "held%d.txt" % n), "w") as f:
        f.write("held open\n")
    os.chmod(os.path.join(disk, "held%d.txt" % n), 0o666)


def client(name):
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("DISK")
    # A file of its own: a second opener would wait for a break the first never answers.
    fid = c.openFile(tid, "held%s.txt" % name[-1])
    return c, tid, fid


def alive(c):
    try:
        c.listPath("DISK", "*")
        return True
    except Exception:
        return False


def names():
    rc, out, _ = bed.net(["session"])
    return [w for w in out.split() if w.startswith("\\\\IMPCLI")] if rc == 0 else None


def ask(args, answer):
    """net session ARGS under tmux, answering the question with answer; (status, screen)."""
    t = bed.Tmux("QVNETHLP=1 %s session %s; echo STATUS=$?" % (NET, args), name="q" + answer)
    ck.check(t.wait("(Y/N) [N]", 30) is not None, "the question for %s" % args)
    t.keys(answer)
    screen = t.wait("STATUS=", 60) or ""
    st = screen.split("STATUS=")[-1].split()[0] if "STATUS=" in screen else "?"
    t.close()
    return st, screen


c1, t1, f1 = client("IMPCLI01")
c2, t2, f2 = client("IMPCLI02")
rc, out, err = bed.net(["session"])
row = [l for l in out.splitlines() if "\\\\IMPCLI01" in l]
ck.check(rc == 0 and row and "TUSER" in row[0].upper() and " 1 " in " %s " % row[0],
         "net session lists IMPCLI01 with tuser and one open file: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["session", "\\\\IMPCLI01"])
ck.check(rc == 0 and "TUSER" in out.upper() and "DISK" in out.upper(),
         "net session \\\\IMPCLI01: %d %r %r" % (rc, out, err))

st, screen = ask("\\\\IMPCLI01 /DELETE", "n")
ck.check(st == "2" and alive(c1), "answered no: status %s, the session kept" % st)
st, screen = ask("\\\\IMPCLI01 /DELETE", "y")
ck.check(st == "0" and bed.wait_for(lambda: not alive(c1), 10),
         "answered yes: status %s, the session ended\n%s" % (st, screen[-600:]))

rc, out, err = bed.net(["session", "/DELETE", "/NO"])
ck.check(rc == 2 and alive(c2), "/DELETE /NO: %d, IMPCLI02 kept" % rc)
rc, out, err = bed.net(["session", "/DELETE", "/YES"])
ck.check(rc == 0 and bed.wait_for(lambda: not alive(c2), 10),
         "/DELETE /YES: %d %r %r, IMPCLI02 ended" % (rc, out, err))
ck.check(names() == [], "no client session left: %r" % names())

rc, out, err = bed.net(["session", "\\\\NOSUCH"])
ck.check(rc == 2 and err.strip(), "net session \\\\NOSUCH: %d %r" % (rc, err))
ck.done()
