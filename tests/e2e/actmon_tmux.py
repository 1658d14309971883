# actmon under tmux as a person sees it, on an 80 x 24 terminal as root: the server panel
# titled with TESTSRV and its counters, two clients taken by panels 1 and 2 with their current
# requests and connection rows while panel 3 stays empty, the movement keys (down from panel 0
# to 2, down from 2 beeps and stays), a stopped server's status message and the panels filling
# again after the restart, the client choice list and the view list, the help window and its pages, a wide help line cut at the window and
# a missing help file, the lock, a user who is not root, F6 ending with status 0, colours only from a preference file; and the
# terminals too small to start.
import os
import re

import bed

ck = bed.Checks()
ACTMON = os.environ["BED_ACTMON"]
n = [0]


def pane(width=80, height=24):
    n[0] += 1
    return bed.Tmux("%s; echo STATUS=$?" % ACTMON, width=width, height=height,
                    name="actmon%d" % n[0])


def status_of(t, timeout=30):
    s = t.wait("STATUS=", timeout) or ""
    m = re.search(r"STATUS=(\d+)", s)
    return int(m.group(1)) if m else None, s


# Too small: 23 lines (22 after the soft labels) or 79 columns.
for w, h, text in ((80, 23, "at least 24 lines"), (79, 24, "at least 80 columns")):
    t = pane(w, h)
    st, s = status_of(t)
    ck.check(st == 1 and text in s, "%dx%d: %r\n%s" % (w, h, st, s))
    t.close()

one = bed.impacket_conn("IMPCLI01")
one.login("tuser", bed.PASSWORD, "TESTDOM")
one.connectTree("DISK")
two = bed.impacket_conn("IMPCLI02")
two.login("tuser", bed.PASSWORD, "TESTDOM")
two.connectTree("DISK")

t = pane()
s = t.wait("Server TESTSRV", 30)
ck.check(s is not None, "server panel title")
ck.check(t.wait(lambda s: re.search(r"SMBs: +\d+", s) is not None, 10) is not None,
         "server counters")
# The share names show as the share database keeps them (lower case).
s = t.wait(lambda s: "IMPCLI01" in s and "IMPCLI02" in s and s.count(" disk ") >= 2, 30)
ck.check(s is not None, "both clients with their DISK rows")
if s:
    lines = s.splitlines()
    top = "\n".join(l[40:] for l in lines[1:11])
    left = "\n".join(l[:40] for l in lines[11:21])
    right = "\n".join(l[40:] for l in lines[11:21])
    ck.check("IMPCLI01" in top and "IMPCLI02" in left, "panels 1 and 2:\n%s" % s)
    ck.check("IMPCLI0" not in right and "disk" not in right, "panel 3 empty:\n%s" % right)
    ck.check(re.search(r"Request: +\S", top) is not None, "a current request:\n%s" % top)

# Down from panel 0 to 2: the soft labels become the client view's; down from 2 stays there.
t.send("Down")
ck.check(t.wait("Choose", 10) is not None, "client view labels after Down")
t.send("Down")
ck.check(t.wait("Choose", 5) is not None, "still the client view after a second Down")

# F3 on panel 2: the client list (the automatic item first, then the names); choosing IMPCLI02
# pins the panel to it (title message 0).
t.send("F3")
s = t.wait("(follow the clients in turn)", 10)
ck.check(s is not None and "IMPCLI01" in s and "IMPCLI02" in s, "client list:\n%s" % s)
t.send("Down")
t.send("Down")
t.send("Enter")
ck.check(t.wait("IMPCLI02 (chosen)", 20) is not None, "pinned to IMPCLI02")
# F2 on panel 1 (up from 2 is 0, then Tab): the view list switches it to the server view.
t.send("Up")
t.send("Tab")
t.send("F2")
ck.check(t.wait("Client view", 10) is not None, "view list")
t.send("Enter")
ck.check(t.wait(("Server TESTSRV", 2), 10) is not None, "panel 1 shows the server view")

# The server stops: the status line says so; after the start the panels fill again.
bed.bedtool("ctrl", "stop")
ck.check(t.wait("not running", 20) is not None, "message 12 after the stop")
bed.bedtool("ctrl", "start")
ck.check(t.wait(lambda s: "not running" not in s and "Server TESTSRV" in s, 30) is not None,
         "reconnected after the start")

# F1: the help window, 14 lines a page, "#" lines skipped; Down the next page, Up back, F6 closes.
t.send("F1")
s = t.wait("Activity monitor help", 10)
ck.check(s is not None and "The activity monitor shows the running server" in s and
         "Help text of actmon" not in s and "Keys:" not in s, "help page 1:\n%s" % s)
t.send("Down")
ck.check(t.wait(lambda s: "Keys:" in s and "The panel at the top left" not in s, 10) is not None,
         "help page 2")
t.send("Up")
ck.check(t.wait("The panel at the top left", 10) is not None, "help page 1 again")
t.send("F6")
ck.check(t.wait(lambda s: "Activity monitor help" not in s and "Server TESTSRV" in s, 10)
         is not None, "help closed")


# F8: two different passwords give message 47; the same twice locks (banner, the unlock label
# only); a wrong password keeps it locked, the right one unlocks. Typed passwords never show.
ck.check("Lock" in t.screen(), "root sees the lock label")
t.send("F8")
ck.check(t.wait("Password:", 10) is not None, "first prompt")
t.keys("Secret1")
ck.check(t.wait("Password again:", 10) is not None, "second prompt")
t.keys("Secret2")
ck.check(t.wait("passwords differ", 10) is not None, "message 47")
t.send("F8")
t.wait("Password:", 10)
t.keys("Secret1")
t.wait("Password again:", 10)
t.keys("Secret1")
s = t.wait("The screen is locked", 10)
ck.check(s is not None and "Unlock" in s and "Help" not in s.splitlines()[-1] and
         "Secret" not in s, "locked:\n%s" % s)
t.send("F6")
ck.check(t.dead() is None and t.wait("The screen is locked", 5) is not None,
         "F6 does nothing while locked")
t.send("F8")
t.wait("Password:", 10)
t.keys("Wrong")
t.send("F8")
t.wait("Password:", 10)
t.keys("Secret1")
ck.check(t.wait(lambda s: "The screen is locked" not in s and "Help" in s, 10) is not None,
         "unlocked")


def coloured(t):
    """The pane's text with its SGR sequences."""
    return t._tmux("capture-pane", "-p", "-e", "-t", "t")


# Without a colour preference file no colour sequences at all.
ck.check(re.search(r"\x1b\[[0-9;]*3[0-7]m", coloured(t)) is None, "colours without a file")
t.send("F6")
st, s = status_of(t)
ck.check(st == 0, "F6: %r\n%s" % (st, s))
t.close()

# A help file with a line far wider than the window: it is cut at the window's edge; one that
# cannot be opened puts message 21 on the status line.
crafted = bed.path("artifacts", "wide.hlp")
with open(crafted, "w") as f:
    f.write("W" * 300 + "\nshort line\n")
bed._ini_set("ozkserver", "srvstathelpfile", crafted)
t = pane()
ck.check(t.wait("Server TESTSRV", 30) is not None, "screen with the crafted help")
t.send("F1")
s = t.wait("short line", 10)
ck.check(s is not None and max(len(m) for m in re.findall(r"W+", s)) == 76 and
         all(len(l) <= 80 for l in s.splitlines()), "the wide line cut:\n%s" % s)
t.send("F6")
t.wait(lambda s: "short line" not in s, 10)
os.unlink(crafted)
t.send("F1")
ck.check(t.wait("help file cannot be opened", 10) is not None, "message 21")
t.send("F6")
st, s = status_of(t)
ck.check(st == 0, "F6 after the help: %r" % st)
t.close()

# A user who is not root: the segment cannot be read (message 12), no lock label, F8 beeps.
tuid = __import__("pwd").getpwnam("tuser").pw_uid
n[0] += 1
t = bed.Tmux("%s; echo STATUS=$?" % ACTMON, uid=tuid, width=80, height=24, name="actmonu")
s = t.wait("not running", 30)
ck.check(s is not None and "Lock" not in s, "tuser:\n%s" % s)
t.send("F8")
ck.check(t.wait("Password:", 3) is None, "no lock for tuser")
t.send("F6")
st, s = status_of(t)
ck.check(st == 0, "F6 as tuser: %r" % st)
t.close()

# A preference file in $HOME: the active border in its colour (green, 32).
pref = bed.path("artifacts", "usr", "sadm", "sysadm", "pref")
os.makedirs(pref, exist_ok=True)
with open(os.path.join(pref, ".colorpref"), "w") as f:
    f.write("active_border=green\ninactive_border=yellow\n")
t = pane()
ck.check(t.wait("Server TESTSRV", 30) is not None, "coloured screen")
ck.check(bed.wait_for(lambda: "\x1b[32m" in coloured(t), 10), "green border:\n%r" % coloured(t))
t.send("F6")
st, s = status_of(t)
ck.check(st == 0, "F6 of the coloured screen: %r" % st)
t.close()
ck.done()
