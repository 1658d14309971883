# ozkbed-args: --capture
# The SAM client of libnetstub (through rpccli) against TESTSRV's \pipe\samr. As tuser: connect,
# look the domain up, open it, enumerate users and display classes 1-3, look up 1001 ids (two
# calls of 512 and 489, joined). As the Administrator: a user, a group and an alias are created,
# enumerated, joined and deleted (passwords: netstub_sampw.py). tshark decodes every samr frame
# of the run without a malformed one.
import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    return out[1:]


def ok(r, what):
    ck.check(r.get("rc") == "0x00000000", "%s: %s" % (what, r))


def domain_sid():
    out = run("tuser", bed.PASSWORD, ["sam.connect %s" % SRV, "sam.lookupdomain TESTDOM"])
    sid = out[1].get("sid") if len(out) == 2 else None
    ck.check(sid and sid.startswith("S-1-5-21-"), "TESTDOM's SID: %s" % out)
    return sid


DSID = domain_sid()
open_domain = ["sam.connect %s" % SRV, "sam.opendomain %s" % DSID]

for user, password in (("tuser", bed.PASSWORD), ("Administrator", ADMIN_PW)):
    out = run(user, password, open_domain + [
        "sam.enumusers",
        "sam.display 1",
        "sam.display 2",
        "sam.display 3",
        "sam.lookupids 1001 500 501 999999",
        "sam.lookupnames tuser Administrator",
        "sam.close domain",
        "sam.close server",
    ])
    ck.check(len(out) == 10, "%s: %d results: %s" % (user, len(out), out))
    if len(out) != 10:
        continue
    for i in (0, 1, 2, 8, 9):
        ok(out[i], "%s step %d" % (user, i))
    names = out[2].get("names", "").upper()
    ck.check("TUSER:" in names and "ADMINISTRATOR:500" in names, "%s users: %s" % (user, out[2]))
    ck.check(out[3].get("rc") in ("0x00000000", "0x00000105") and
             int(out[3].get("returned", "0")) >= 2, "%s display 1: %s" % (user, out[3]))
    for i in (4, 5):
        ck.check(out[i].get("rc") in ("0x00000000", "0x00000105"), "%s display: %s" % (user, out[i]))
    # 1001 ids cycling 500, 501, 999999: two of three map.
    ck.check(out[6].get("rc") == "0x00000107" and out[6].get("mapped") == "668" and
             out[6].get("first", "").upper() == "ADMINISTRATOR", "%s 1001 ids: %s" % (user, out[6]))
    ok(out[7], user + " name lookup")
    ck.check(out[7].get("rids", "").endswith(",500"), "%s rids: %s" % (user, out[7]))

# The Administrator's accounts and passwords.
out = run("Administrator", ADMIN_PW, open_domain + [
    "sam.createuser nsuser1",
    "sam.setcontrol 0x10",
    "sam.creategroup nsgroup1",
    "sam.createalias nsalias1",
    "sam.enumgroups",
    "sam.enumaliases",
])
ck.check(len(out) == 8, "create: %s" % out)
rid = out[2].get("rid") if len(out) == 8 else "0"
if len(out) == 8:
    for i in range(8):
        ok(out[i], "create step %d" % i)
    ck.check("NSGROUP1:" in out[6].get("names", "").upper(), "groups: %s" % out[6])
    ck.check("NSALIAS1:" in out[7].get("names", "").upper(), "aliases: %s" % out[7])


r = run("Administrator", ADMIN_PW, open_domain + [
    "sam.lookupnames nsgroup1 nsalias1 nsuser1",
])
rids = r[2].get("rids", "").split(",") if len(r) == 3 else []
ck.check(len(rids) == 3, "rids of the new accounts: %s" % r)
if len(rids) == 3:
    r = run("Administrator", ADMIN_PW, open_domain + [
        "sam.opengroup %s" % rids[0],
        "sam.addmember %s" % rids[2],
        "sam.groupmembers",
        "sam.deletegroup",
        "sam.openalias %s" % rids[1],
        "sam.deletealias",
        "sam.openuser %s" % rids[2],
        "sam.deleteuser",
        "sam.lookupnames nsuser1",
    ])
    ck.check(len(r) == 11, "delete: %s" % r)
    if len(r) == 11:
        for i in range(10):
            ok(r[i], "delete step %d" % i)
        ck.check(r[4].get("rids") == rids[2], "group members: %s" % r[4])
        ck.check(r[10].get("rc") == "0xc0000073", "the deleted user is gone: %s" % r[10])

bed.wait_for(lambda: bed.tshark("-Y", "samr").strip() != "", 20)
ck.check(bed.tshark("-Y", "samr").strip() != "", "the capture holds samr frames")
bad = bed.tshark("-Y", "samr && _ws.malformed")
ck.check(not bad.strip(), "malformed samr frames:\n" + bad[:2000])
ck.done()
