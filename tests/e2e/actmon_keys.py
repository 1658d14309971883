# actmon's client-view keys under tmux on an 80 x 24 terminal as root, with four impacket
# clients for three client panels: F5 and F4 page only the unpinned panels, Home and End; up
# from panel 3 to 1; Escape leaves the client list but not the view list; a client that
# disconnects leaves its panel; an 80th password character abandons the entry with message 18; with
# the clock hook a password entry left without a key is abandoned (locking or unlocking).
import os
import re

import bed

ck = bed.Checks()
ACTMON = os.environ["BED_ACTMON"]

conns = {}
for k in range(1, 5):
    name = "IMPCLI%02d" % k
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    c.connectTree("DISK")
    conns[name] = c


def panels(s):
    """The names shown by panels 1, 2 and 3 (top right, bottom left, bottom right)."""
    lines = s.splitlines()
    parts = ("\n".join(l[40:] for l in lines[1:11]), "\n".join(l[:40] for l in lines[11:21]),
             "\n".join(l[40:] for l in lines[11:21]))
    return tuple(sorted(set(re.findall(r"IMPCLI0\d", p))) for p in parts)


def showing(want, timeout=30):
    """Waits until panels 1-3 show the names want (a tuple of one name or None each)."""
    exp = tuple([w] if w else [] for w in want)
    return t.wait(lambda s: panels(s) == exp, timeout)


t = bed.Tmux("%s; echo STATUS=$?" % ACTMON, width=80, height=24, name="actmonk")
s = showing(("IMPCLI01", "IMPCLI02", "IMPCLI03"))
ck.check(s is not None, "the first three clients in panels 1-3:\n%s" % t.screen())

# Panel 2 (Tab twice from the server panel) pinned to IMPCLI02.
t.send("Tab")
t.send("Tab")
t.send("F3")
ck.check(t.wait("(follow the clients in turn)", 10) is not None, "client list")
t.send("Down")
t.send("Down")
t.send("Enter")
ck.check(t.wait("IMPCLI02 (chosen)", 20) is not None, "panel 2 pinned")

# Escape leaves the client list without a choice: the pin stays.
t.send("F3")
ck.check(t.wait("(follow the clients in turn)", 10) is not None, "client list again")
t.send("Escape")
ck.check(t.wait(lambda s: "(follow the clients in turn)" not in s and "IMPCLI02 (chosen)" in s,
                10) is not None, "Escape left the client list")

# F5 pages the unpinned panels 1 and 3 (the list index raised by one for each) while panel 2
# keeps its client; Home starts the list again, End goes to its end; F4 pages back, and beeps
# with nothing to page back to.
t.send("F5")
ck.check(showing(("IMPCLI03", "IMPCLI02", "IMPCLI04")) is not None, "F5:\n%s" % t.screen())
ck.check("IMPCLI02 (chosen)" in t.screen(), "the pin kept over F5")
t.send("Home")
ck.check(showing(("IMPCLI01", "IMPCLI02", "IMPCLI03")) is not None, "Home:\n%s" % t.screen())
t.send("End")
ck.check(showing(("IMPCLI04", "IMPCLI02", "IMPCLI03")) is not None, "End:\n%s" % t.screen())
t.send("F4")
ck.check(showing(("IMPCLI01", "IMPCLI02", "IMPCLI03")) is not None, "F4:\n%s" % t.screen())

# IMPCLI03 disconnects: it leaves panel 3, which takes the next client nobody shows.
# The session's end hands its activity record back, so the panel sees the name go.
conns.pop("IMPCLI03").close()
ck.check(showing(("IMPCLI01", "IMPCLI02", "IMPCLI04")) is not None,
         "panel 3 left the disconnected client:\n%s" % t.screen())

# Up from panel 3 is panel 1. The view list does not close on Escape: the Enter after it still
# chooses its first item, the server view, for panel 1.
t.send("Tab")
t.send("Up")
t.send("F2")
ck.check(t.wait("Client view", 10) is not None, "view list")
t.send("Escape")
t.send("Enter")
s = t.wait(("Server TESTSRV", 2), 10)
ck.check(s is not None and "IMPCLI01" not in "\n".join(l[40:] for l in s.splitlines()[1:11]),
         "panel 1 in the server view:\n%s" % t.screen())

# The password holds 79 characters: 79 lock and unlock; the 80th shows message 18 and
# abandons the entry, the screen not locked.
long = "p" * 79
t.send("F8")
ck.check(t.wait("Password:", 10) is not None, "first prompt")
t.keys(long)
ck.check(t.wait("Password again:", 10) is not None, "second prompt after 79 characters")
t.keys(long)
ck.check(t.wait("The screen is locked", 10) is not None, "locked with 79 characters")
t.send("F8")
t.wait("Password:", 10)
t.keys(long)
ck.check(t.wait(lambda s: "The screen is locked" not in s and "Help" in s, 10) is not None,
         "unlocked with 79 characters")
t.send("F8")
ck.check(t.wait("Password:", 10) is not None, "prompt for the long one")
t.keys(long + "q", enter=False)
ck.check(t.wait("The password is too long.", 10) is not None, "message 18")
s = t.wait(lambda s: "The password is too long." not in s, 15)
ck.check(s is not None and "Password" not in s and "The screen is locked" not in s and
         "Lock" in s, "the entry abandoned, not locked:\n%s" % s)

t.send("F6")
m = re.search(r"STATUS=(\d+)", t.wait("STATUS=", 30) or "")
ck.check(m is not None and m.group(1) == "0", "F6 ends with 0")
t.close()

# The password's key wait with the clock hook dividing it by 60 (2 s instead of 120): an entry
# left without a key is abandoned and the screen not locked; an unlock entry left so keeps the
# screen locked, and the password then unlocks it.
t = bed.Tmux("OZKTEST_ACTMON_CLOCK=60 %s; echo STATUS=$?" % ACTMON, width=80, height=24,
             name="actmonw")
ck.check(t.wait("Lock", 30) is not None, "actmon with the clock hook:\n%s" % t.screen())
t.send("F8")
ck.check(t.wait("Password:", 10) is not None, "prompt, no key typed")
s = t.wait(lambda s: "Password" not in s, 30)
ck.check(s is not None and "The screen is locked" not in s and "Lock" in s,
         "the entry abandoned by the key wait, not locked:\n%s" % (s or t.screen()))
t.send("F8")
t.wait("Password:", 10)
t.keys("abc")
ck.check(t.wait("Password again:", 10) is not None, "second prompt")
t.keys("abc")
ck.check(t.wait("The screen is locked", 10) is not None, "locked")
t.send("F8")
ck.check(t.wait("Password:", 10) is not None, "unlock prompt, no key typed")
s = t.wait(lambda s: "Password" not in s, 30)
ck.check(s is not None and "The screen is locked" in s,
         "the unlock entry abandoned, still locked:\n%s" % (s or t.screen()))
t.send("F8")
t.wait("Password:", 10)
t.keys("abc")
ck.check(t.wait(lambda s: "The screen is locked" not in s and "Help" in s, 10) is not None,
         "unlocked after the abandoned entry")
t.send("F6")
m = re.search(r"STATUS=(\d+)", t.wait("STATUS=", 30) or "")
ck.check(m is not None and m.group(1) == "0", "F6 ends with 0 (clock hook)")
t.close()
for c in conns.values():
    c.close()
ck.done()
