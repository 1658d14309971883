# The account tools on the running controller, checked by what clients see: roster creates a
# user and a global group, acctedit gives the user a password from a root-only file, acctlink
# links it to a UNIX account, and the user logs on; memberedit adds it to the group, which net
# rap then lists; acctedit -n no disables it and -n yes enables it again; memberedit -r,
# roster -R and roster -D take it all away and the logon is refused. srvposition -d -r -p prints
# the domain, "primary" and this server's name; wellknown names the well-known SIDs. With the
# server stopped, ledgerfsck -s finds the database clean.
import os

import bed

ck = bed.Checks()

TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
ACCTLINK = os.environ["BED_ACCTLINK"]
ROSTER, ACCTEDIT, MEMBEREDIT, SRVPOSITION, WELLKNOWN = (
    os.path.join(TOOLS, t, t) for t in ("roster", "acctedit", "memberedit", "srvposition",
                                        "wellknown"))
DONE = "\nAll Operations were successfully completed\n"

with open(os.path.join(bed.T, "bed", "passwd"), "a") as f:
    f.write("rostux:x:4030:4030:roster user:/nonexistent:/bin/false\n")
with open(os.path.join(bed.T, "bed", "group"), "a") as f:
    f.write("rostux:x:4030:\n")

PW = "R0sterPw7x"
pwfile = bed.path("rostu.pw")
with open(pwfile, "w") as f:
    f.write(PW + "\n")
os.chmod(pwfile, 0o600)


def tool(*argv, stdin=""):
    return bed.run([str(a) for a in argv], stdin=stdin)


def logon(name="ROST01"):
    rc, out = bed.smbclient(user="rostu", password=PW, name=name)
    return bed.served(rc, out)


rc, out, err = tool(ROSTER, "-C", "TESTDOM:rostu")
ck.check(rc == 0 and err == "", "roster -C: %d %r %r" % (rc, out, err))
rc, out, err = tool(ROSTER, "-G", "TESTDOM:rostgrp")
ck.check(rc == 0 and err == "", "roster -G: %d %r %r" % (rc, out, err))
# A second user of the same name is refused.
rc, out, err = tool(ROSTER, "-C", "TESTDOM:rostu")
ck.check(rc == 1 and "User rostu already exists.\n" in err, "roster -C again: %d %r" % (rc, err))

os.environ["OZK_ADMIN_PASSWORD_FILE"] = pwfile
rc, out, err = tool(ACCTEDIT, "-p", "-", "TESTDOM:rostu")
ck.check(rc == 0 and PW not in out + err, "acctedit -p -: %d %r %r" % (rc, out, err))
rc, out, err = tool(ACCTEDIT, "-n", "yes", "TESTDOM:rostu")
ck.check(rc == 0, "acctedit -n yes: %d %r %r" % (rc, out, err))
rc, out, err = tool(ACCTLINK, "-a", "TESTDOM:rostu", "rostux")
ck.check(rc == 0, "acctlink -a: %d %r %r" % (rc, out, err))
rc, out, err = tool(ACCTLINK, "TESTDOM:rostu")
ck.check(rc == 0 and "rostux" in out, "acctlink lookup: %d %r %r" % (rc, out, err))
ck.check(logon(), "rostu logs on")

rc, out, err = tool(MEMBEREDIT, "-a", "TESTDOM:rostgrp", "rostu")
ck.check(rc == 0, "memberedit -a: %d %r %r" % (rc, out, err))
rc, o = bed.netrap("groupmember", "list", "rostgrp")
ck.check(rc == 0 and "rostu" in o.lower(), "rostgrp lists rostu: %s" % o)

rc, out, err = tool(ACCTEDIT, "-n", "no", "TESTDOM:rostu")
ck.check(rc == 0, "acctedit -n no: %d %r %r" % (rc, out, err))
ck.check(not logon("ROST02"), "disabled rostu refused")
rc, out, err = tool(ACCTEDIT, "-n", "yes", "TESTDOM:rostu")
ck.check(rc == 0 and logon("ROST03"), "enabled again: %d %r %r" % (rc, out, err))

rc, out, err = tool(MEMBEREDIT, "-r", "TESTDOM:rostgrp", "rostu")
ck.check(rc == 0, "memberedit -r: %d %r %r" % (rc, out, err))
rc, o = bed.netrap("groupmember", "list", "rostgrp")
ck.check("rostu" not in o.lower(), "rostgrp without rostu: %s" % o)
rc, out, err = tool(ROSTER, "-R", "TESTDOM:rostgrp")
ck.check(rc == 0, "roster -R: %d %r %r" % (rc, out, err))
rc, out, err = tool(ROSTER, "-D", "TESTDOM:rostu")
ck.check(rc == 0, "roster -D: %d %r %r" % (rc, out, err))
ck.check(not logon("ROST04"), "removed rostu refused")

rc, out, err = tool(SRVPOSITION, "-d", "-r", "-p")
ck.check(rc == 0 and out == "TESTDOM\nprimary\nTESTSRV\n", "srvposition: %d %r %r"
         % (rc, out, err))
rc, out, err = tool(WELLKNOWN, "Replicator")
ck.check(rc == 0 and out == "S-1-5-32-552", "wellknown Replicator: %d %r %r" % (rc, out, err))

bed.bedtool("ctrl", "stop")
rc, out, err = bed.run([os.environ["BED_LEDGERFSCK"], "-s"])
ck.check(rc == 0 and out == "\nNo corruption was detected in the SAM database.\n",
         "ledgerfsck -s: %d %r %r" % (rc, out, err))
bed.bedtool("ctrl", "start")

ck.done()
