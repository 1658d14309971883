# An activity monitor watches a client: ozk.ctrl sends _mcp_UPDCLIENT to the server process that
# serves it, which takes the client's Clientinfo entry (one use per watch, this process's pid)
# and gives a use back for each stop; when the monitor's channel drops, the last use goes and
# the entry is free again. A name no process serves is refused by ozk.ctrl and takes no entry.
import subprocess

import bed

ck = bed.Checks()
NAME = "UPDCLI01"

s, r = bed.logged_on(NAME)
ck.check(r is not None and r.status == 0, "logon of %s" % NAME)
pid = bed.serving_pid(NAME)
ck.check(pid > 0, "no process serves %s" % NAME)


def entry():
    """(use count, pid) of the client's Clientinfo entry, or None."""
    for line in bed.bedtool("shm", "Clientinfo").splitlines():
        f = line.split()
        if len(f) == 3 and f[0] == NAME:
            return int(f[1]), int(f[2])
    return None


mon = subprocess.Popen([bed.BEDTOOL, "actmon", "watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       text=True)


def ask(line):
    mon.stdin.write(line + "\n")
    mon.stdin.flush()
    return mon.stdout.readline().strip()


ck.check(ask("show " + NAME) == "1", "AM_SHOW answered")
ck.check(bed.wait_for(lambda: entry() == (1, pid)), "after one watch: %r" % (entry(),))
ck.check(ask("show " + NAME) == "1", "second AM_SHOW answered")
ck.check(bed.wait_for(lambda: entry() == (2, pid)), "after two watches: %r" % (entry(),))
ck.check(ask("delete " + NAME) == "1", "AM_DELETE answered")
ck.check(bed.wait_for(lambda: entry() == (1, pid)), "after one stop: %r" % (entry(),))
ck.check(ask("show NOSUCHCLI") == "1", "AM_SHOW of an unknown name")
ck.check(ask("delete NEVERWATCHED") == "0", "AM_DELETE of a name not watched is refused")
mon.stdin.close()
ck.check(mon.wait(timeout=30) == 0, "bedtool actmon: %r" % mon.returncode)
ck.check(bed.wait_for(lambda: entry() is None), "after the monitor left: %r" % (entry(),))
# The served session goes on.
x = bed.exchange(s, bed.smb(0x2B, b"\x01\x00", b"ping", flags2=0x4001, uid=r.uid if r else 0,
                            mid=5))
ck.check(x is not None and x.status == 0, "echo after the monitor left")
s.close()
ck.done()
