# ozkbed-args: --lp
# A print share in actmon's client view: a client connected to a queue the administrator
# paused shows the share's row marked "paused" (the server process finds the pause made through
# another one); after the queue continues the client's next request clears the mark.
import os
import re

import bed
import rap

ck = bed.Checks()
ACTMON = os.environ["BED_ACTMON"]

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)

adm = bed.impacket_conn("RAPADM01")
adm.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
asrv, atid = adm.getSMBServer(), adm.connectTree("IPC$")
ck.check(rap.call(asrv, atid, 74, "z", "", ["Q1"]).status == 0, "pause Q1")

one = bed.impacket_conn("IMPCLI01")
one.login("tuser", bed.PASSWORD, "TESTDOM")
one.connectTree("Q1")


def row(s):
    """Panel 1's row of the print share (top right), or None."""
    for l in s.splitlines()[1:11]:
        if re.match(r"x Q1\b", l[40:], re.I):
            return l[40:]
    return None


t = bed.Tmux("%s; echo STATUS=$?" % ACTMON, width=80, height=24, name="actmonp")
s = t.wait(lambda s: "IMPCLI01" in s and row(s) and "paused" in row(s), 30)
ck.check(s is not None, "the paused print share:\n%s" % t.screen())
ck.check(rap.call(asrv, atid, 75, "z", "", ["Q1"]).status == 0, "continue Q1")
one.connectTree("DISK")
s = t.wait(lambda s: row(s) is not None and "paused" not in row(s) and " disk " in s, 30)
ck.check(s is not None, "the mark cleared after the continue:\n%s" % t.screen())
t.send("F6")
m = re.search(r"STATUS=(\d+)", t.wait("STATUS=", 30) or "")
ck.check(m is not None and m.group(1) == "0", "F6 ends with 0")
t.close()
one.close()
adm.close()
ck.done()
