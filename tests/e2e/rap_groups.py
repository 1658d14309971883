# ozkbed-args: --capture
# The global group calls through `net rap group` and `net rap groupmember` (Samba's client) as
# Administrator: NetGroupAdd (48) level 1 with a comment, NetGroupEnum (47) lists it,
# NetGroupAddUser (50), NetGroupGetUsers (52) lists tuser, NetGroupDelUser (51), NetGroupDel
# (49); the client's exit code of its adds and deletes is not its server's answer (it exits 255
# on a successful reply), so their effect is what is checked. By descriptor: "Admins" is 2234, a builtin alias's name 2223, a 257-character comment 87
# with nothing created; a 21-character group is 2220 for 51 and 87 for 50; NetGroupEnum with a
# buffer too small for the first group is 234 with no entry and the total; NetGroupGetInfo (106)
# and NetGroupSetInfo (107) level 0 is 124, field 1 87; NetGroupSetUsers (108) with a header
# count other than the entry count is 87, naming a group instead of a user 2221 with nothing
# changed; tuser may not add a group (5), a user that `bedtool acct NAME admin` put in
# Administrators may. tshark decodes the replies as LANMAN, none malformed.
import bed
import rap

ck = bed.Checks()

bed.netrap("group", "add", "grp", "-C", "comm", user="Administrator")
rc, out = bed.netrap("group", user="Administrator")
ck.check(rc == 0 and "grp" in out.split(), "net rap group: %d %r" % (rc, out))
bed.netrap("groupmember", "add", "grp", "tuser", user="Administrator")
rc, out = bed.netrap("groupmember", "list", "grp", user="Administrator")
ck.check(rc == 0 and "tuser" in out.split(), "net rap groupmember list: %d %r" % (rc, out))

c = bed.impacket_conn("RAPGRPS")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")

r = rap.call(srv, tid, 106, "zWrLh", "B21Bz", ["grp", 1, 400])
ck.check(r.status == 0 and r.records and r.records[0][0] == "grp" and r.records[0][2] == "comm"
         and r.params == [26 + len("comm") + 1], "get info: %s %r %r"
         % (r.status, r.records, r.params))
r = rap.call(srv, tid, 47, "WrLeh", "B21Bz", [1, 4000])
groups = {x[0]: x[2] for x in r.records}
ck.check(r.status == 0 and groups.get("grp") == "comm" and "Domain Users" in groups and
         r.params == [len(groups)], "enum: %s %r %r" % (r.status, groups, r.params))
everyone = len(groups)
r = rap.call(srv, tid, 47, "WrLeh", "B21", [0, 10])
ck.check(r.status == 234 and r.entries == 0 and r.params == [everyone],
         "enum into 10 bytes: %s %r %r" % (r.status, r.entries, r.params))

L1 = "B21Bz"


def add(name, comment, s=srv, t=tid):
    return rap.call(s, t, 48, "WsT", L1, [1], rap.record(L1, [name, 0, comment])).status


for name, comment, want in (("Admins", "x", 2234), ("Administrators", "x", 2223),
                            ("longcomm", "c" * 257, 87)):
    ck.check(add(name, comment) == want, "add %s" % name)
r = rap.call(srv, tid, 106, "zWrLh", "B21", ["longcomm", 0, 400])
ck.check(r.status == 2220, "nothing made for the long comment: %s" % r.status)

g21 = "g" * 21
r = rap.call(srv, tid, 51, "zz", "", [g21, "tuser"])
ck.check(r.status == 2220, "delete user of a 21-character group: %s" % r.status)
r = rap.call(srv, tid, 50, "zz", "", [g21, "tuser"])
ck.check(r.status == 87, "add user to a 21-character group: %s" % r.status)

r = rap.call(srv, tid, 107, "zWsTP", L1, ["grp", 0, 2], b"new\0")
ck.check(r.status == 124, "set info level 0: %s" % r.status)
r = rap.call(srv, tid, 107, "zWsTP", L1, ["grp", 1, 1], b"new\0")
ck.check(r.status == 87, "set info field 1: %s" % r.status)
r = rap.call(srv, tid, 107, "zWsTP", L1, ["grp", 1, 2], b"new words\0")
ck.check(r.status == 0, "set info field 2: %s" % r.status)
r = rap.call(srv, tid, 106, "zWrLh", "B21Bz", ["grp", 1, 400])
ck.check(r.records and r.records[0][2] == "new words", "the new comment: %r" % r.records)


def members():
    r = rap.call(srv, tid, 52, "zWrLeh", "B21", ["grp", 0, 400])
    return r.status, sorted(x[0] for x in r.records)


def setusers(count, names):
    data = rap.record("B21BW", ["grp", 0, len(names)]) + \
        b"".join(n.encode().ljust(21, b"\0") for n in names)
    return rap.call(srv, tid, 108, "zWsTW", "B21BN", ["grp", 0, count], data,
                    adesc="B21").status


ck.check(members() == (0, ["tuser"]), "members: %r" % (members(),))
ck.check(setusers(2, ["Guest"]) == 87, "set users with a count other than N")
ck.check(setusers(2, ["Guest", "Domain Admins"]) == 2221, "set users naming a group")
ck.check(members() == (0, ["tuser"]), "members unchanged: %r" % (members(),))
ck.check(setusers(2, ["Guest", "tuser"]) == 0, "set users")
ck.check(members() == (0, ["Guest", "tuser"]), "members replaced: %r" % (members(),))

t = bed.impacket_conn("RAPGRP2")
t.login("tuser", bed.PASSWORD, "TESTDOM")
tsrv, ttid = t.getSMBServer(), t.connectTree("IPC$")
ck.check(add("tgrp", "x", tsrv, ttid) == 5, "tuser may not add a group")
t.logoff()

# A user the bed puts in Administrators may.
bed.bedtool("acct", "gadmin", "admin")
g = bed.impacket_conn("RAPGRP3")
g.login("gadmin", bed.PASSWORD, "TESTDOM")
gsrv, gtid = g.getSMBServer(), g.connectTree("IPC$")
ck.check(add("agrp", "x", gsrv, gtid) == 0, "a member of Administrators adds a group")
r = rap.call(gsrv, gtid, 49, "z", "", ["agrp"])
ck.check(r.status == 0, "and deletes it: %s" % r.status)
g.logoff()

bed.netrap("groupmember", "delete", "grp", "tuser", user="Administrator")
ck.check(members() == (0, ["Guest"]), "net rap groupmember delete: %r" % (members(),))
bed.netrap("group", "delete", "grp", user="Administrator")
r = rap.call(srv, tid, 106, "zWrLh", "B21", ["grp", 0, 400])
ck.check(r.status == 2220, "grp is gone: %s" % r.status)

rap.check_capture(ck)
c.logoff()
ck.done()
