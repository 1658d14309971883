# ozkbed-args: --capture
# The user read calls by descriptor and through `net rap user` (Samba's client): NetUserEnum
# (53) level 0 lists the normal accounts Administrator, Guest and tuser, level 11 is 124;
# NetUserGetInfo (56) of tuser at levels 0, 1, 2, 10 and 11 with the password field empty, the
# flags masked, the logon server "\\*"; a receive length of 0 gives the size alone; a
# 21-character name is 87, an unknown one 2221; NetUserGetGroups (59) names tuser's global
# group; NetUserModalsGet (110) levels 0 and 1; NetUserDel (55) of no such user is 2221. tshark
# decodes the replies as LANMAN, none malformed.
import bed
import rap

ck = bed.Checks()

rc, out = bed.netrap("user", user="Administrator")
names = out.split()
ck.check(rc == 0 and all(n in names for n in ("Administrator", "Guest", "tuser")),
         "net rap user: %d %r" % (rc, out))

c = bed.impacket_conn("RAPUSERS")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")

r = rap.call(srv, tid, 53, "WrLeh", "B21", [0, 4000])
got = [x[0] for x in r.records]
ck.check(r.status == 0 and all(n in got for n in ("Administrator", "Guest", "tuser")) and
         r.params == [len(got)], "enum level 0: %s %r %r" % (r.status, got, r.params))
r = rap.call(srv, tid, 53, "WrLeh", "B21", [11, 4000])
ck.check(r.status == 124, "enum level 11: %s" % r.status)

DESC = {0: "B21", 1: "B21BB16DWzzWz", 2: "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", 10: "B21Bzzz",
        11: "B21BzzzWDDzzDDWWzWzDWb21W"}
for level, desc in DESC.items():
    r = rap.call(srv, tid, 56, "zWrLh", desc, ["tuser", level, 2000])
    ck.check(r.status == 0 and len(r.records) == 1 and not r.malformed and
             r.records[0][0] == "tuser", "get info %d: %s %r" % (level, r.status, r.records))
    if level in (1, 2) and r.records:
        v = r.records[0]
        ck.check(v[2] == "" and v[4] == 1 and v[7] & ~0x3B7F == 0 and v[7] & 0x1,
                 "level %d password, priv, flags: %r" % (level, v[2:8]))
    if level == 2 and r.records:
        ck.check(r.records[0][-3] == "\\\\*", "logon server: %r" % r.records[0][-3])
    size = r.params[0] if r.params else None
    _, params, data = rap.transact(srv, tid, rap.request(56, "zWrLh", desc, ["tuser", level, 0]))
    ck.check(len(params) == 6 and params[:2] == b"\0\0" and data == b"" and
             params[4] | params[5] << 8 == size, "get info %d without a buffer: %r %r"
             % (level, params, data))
for name, want in (("u" * 21, 87), ("nosuchuser", 2221)):
    r = rap.call(srv, tid, 56, "zWrLh", "B21", [name, 0, 2000])
    ck.check(r.status == want, "get info %s: %s" % (name, r.status))

r = rap.call(srv, tid, 59, "zWrLeh", "B21", ["tuser", 0, 400])
ck.check(r.status == 0 and [x[0] for x in r.records] == ["Domain Users"],
         "groups of tuser: %s %r" % (r.status, r.records))
r = rap.call(srv, tid, 110, "WrLh", "WDDDWW", [0, 100])
ck.check(r.status == 0 and r.params == [18] and len(r.records) == 1,
         "modals 0: %s %r" % (r.status, r.params))
r = rap.call(srv, tid, 110, "WrLh", "Wz", [1, 100])
ck.check(r.status == 0 and r.records and r.records[0][0] == 3, "modals 1: %s %r"
         % (r.status, r.records))
r = rap.call(srv, tid, 55, "z", "", ["nosuchuser"])
ck.check(r.status == 2221, "delete of no such user: %s" % r.status)

rap.check_capture(ck)
c.logoff()
ck.done()
