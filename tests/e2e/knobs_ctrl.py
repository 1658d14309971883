# knobs -s while ozk.ctrl runs: the changed keyword reaches the daemon as a tuple over the
# configuration channel, so maxclients 1 refuses a second client at once, without a restart,
# and lanman.ini holds the new value; the same command run by tuser changes neither.
import os
import re

import bed

ck = bed.Checks()
KNOBS = os.environ["BED_KNOBS"]
TOO_MANY = (0x00590002, 0xC00000D0)  # class 2 code 89, or its NT status


attempt = [0]


def refused():
    # A name of its own each time: a name the daemon still knows would be let in.
    attempt[0] += 1
    s, a = bed.session("RAWKNOB%d" % attempt[0])
    r = bed.exchange(s, bed.negotiate(["NT LM 0.12"]))
    s.close()
    return r is not None and r.status in TOO_MANY


held = bed.impacket_conn("IMPHELD")
held.login("tuser", bed.PASSWORD, "TESTDOM")
ck.check(not refused(), "a second client is served before the change")

# Another user may not change the file, and the channel to the daemon is root's only.
with open(bed.LANMAN_INI) as f:
    before = f.read()
rc, out, err = bed.run(["setpriv", "--reuid=tuser", "--regid=tuser", "--clear-groups", KNOBS, "-s",
                        "server,maxclients=1"])
ck.check(rc == 255 and out == "Error occured when trying to update lanman.ini\n",
         "knobs -s as tuser: %d %r %r" % (rc, out, err))
with open(bed.LANMAN_INI) as f:
    ck.check(f.read() == before, "lanman.ini changed by tuser's knobs")
ck.check(not refused(), "a second client is served after tuser's knobs")

rc, out, err = bed.run([KNOBS, "-s", "server,maxclients=1"])
ck.check(rc == 0 and out == "", "knobs -s: %d %r %r" % (rc, out, err))
with open(bed.LANMAN_INI) as f:
    ini = f.read()
server = re.search(r"\[\s*server\s*\]([^\[]*)", ini, re.I)
ck.check(server is not None and re.search(r"^maxclients\s*=\s*1\s*$", server.group(1), re.M | re.I),
         "lanman.ini [server]: %r" % ini)
rc, out, err = bed.run([KNOBS, "-g", "maxclients"])
ck.check(rc == 0 and out == "1", "knobs -g: %d %r" % (rc, out))

# The daemon reads the tuple on its own time: ask until it answers with the refusal.
ck.check(bed.wait_for(refused, 10), "the negotiate of a second client is not refused")
rc, out = bed.smbclient(name="OTHERCLI")
ck.check("NT_STATUS_REQUEST_NOT_ACCEPTED" in out, "smbclient with maxclients 1: %r" % out)

# Back to 100: the second client is served again.
rc, out, err = bed.run([KNOBS, "-s", "maxclients=100"])
ck.check(rc == 0, "knobs -s back: %d %r" % (rc, out))
ck.check(bed.wait_for(lambda: not refused(), 10), "the second client stays refused")
rc, out = bed.smbclient(name="OTHERCLI")
ck.check(bed.served(rc, out), "smbclient with maxclients 100: %r" % out)
held.logoff()
held.close()
ck.done()
