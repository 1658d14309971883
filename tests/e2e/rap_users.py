# ozkbed-args: --capture
# The user read calls by descriptor and through `net rap user` (Samba's client): NetUserEnum
# (53) level 0 lists the normal accounts Administrator, Guest and tuser, level 11 is 124;
# NetUserGetInfo (56) of tuser at levels 0, 1, 2, 10 and 11 with the password field empty, the
# flags masked, the logon server "\\*"; a receive length of 0 gives the size alone; a
# 21-character name is 87, an unknown one 2221; NetUserGetGroups (59) names tuser's global
# group; NetUserModalsGet (110) levels 0 and 1; NetUserDel (55) of no such user is 2221. tshark
# decodes the replies as LANMAN, none malformed.
# Writes: NetUserAdd II (113) with a clear password, refused for tuser; the new user's password
# checked by NetUserValidate2 (146); a clear NetUserPasswordSet II (115); NetUserSetInfo (57)
# with the fourteen-blank password changes nothing; NetUserValidate2 and the challenge response
# check (159) for tuser; NetUserDel (55) of the new user. Linked to a UNIX user by acctlink,
# the new user logs on with smbclient by NTLMv2 and by NTLM, before and after the clear change
# (the old password refused after it).
import os

from impacket import ntlm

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


# ---- Writes ----
L1 = "B21BB16DWzzWz"


def pw16(text):
    return text.encode().ljust(16, b"\0")


def add_user(srv, tid, name, password, comment="comm"):
    rec = rap.record(L1, [name, 0, pw16(password), 0, 1, None, comment, 0x201, None])
    return rap.call(srv, tid, 113, "WsTWW", L1, [1, 0, len(password)], rec).status


LOGON1 = "WB21BWDWWDDDDDDDzzzD"


def validate(srv, tid, user, password):
    """NetUserValidate2 of a clear password: (status, the record's code)."""
    block = user.encode().ljust(22, b"\0") + password.encode().ljust(24, b"\0") + \
        b"RAPUSERS".ljust(16, b"\0")
    r = rap.call(srv, tid, 146, "Wb62WWrLhWW", LOGON1, [1, block, 0, 1, 400, 0, 0])
    return r.status, r.records[0][0] if r.records else None


NEW_PW, NEXT_PW = "Bob-pw12", "Bob-pw34"
ck.check(add_user(srv, tid, "bob", NEW_PW) == 0, "add bob")
r = rap.call(srv, tid, 56, "zWrLh", "B21Bzzz", ["bob", 10, 400])
ck.check(r.status == 0 and r.records and r.records[0][2] == "comm", "bob's comment: %r"
         % r.records)
ck.check(validate(srv, tid, "bob", NEW_PW) == (0, 0), "bob's password")

# bob linked to a UNIX user logs on with NTLMv2 (smbclient's default) and with NTLM: the clear
# password was stored in both one-way forms.
rc, out, err = bed.run([os.environ["BED_ACCTLINK"], "-a", "TESTDOM:bob", "tuser"])
ck.check(rc == 0, "acctlink bob: %d %r %r" % (rc, out, err))
NTLM = ("--option=client ntlmv2 auth=no",)


def logs_on(password, extra):
    rc, out = bed.smbclient(("-c", "exit") + extra, name="RAPUSER3", user="bob",
                            password=password)
    return bed.served(rc, out)


for extra in ((), NTLM):
    ck.check(logs_on(NEW_PW, extra), "smbclient logon of bob %r" % (extra,))

t = bed.impacket_conn("RAPUSER2")
t.login("tuser", bed.PASSWORD, "TESTDOM")
tsrv, ttid = t.getSMBServer(), t.connectTree("IPC$")
ck.check(add_user(tsrv, ttid, "bob2", NEW_PW) == 5, "tuser may not add")
r = rap.call(srv, tid, 56, "zWrLh", "B21", ["bob2", 0, 400])
ck.check(r.status == 2221, "no bob2: %s" % r.status)

# A clear change: both forms of the new password, the old one refused.
r = rap.call(srv, tid, 115, "zb16b16WW", "", ["bob", pw16(NEW_PW), pw16(NEXT_PW), 0, 0])
ck.check(r.status == 0, "password change: %s" % r.status)
ck.check(validate(srv, tid, "bob", NEXT_PW) == (0, 0), "the new password")
ck.check(validate(srv, tid, "bob", NEW_PW) == (5, 5), "the old password is refused")
for extra in ((), NTLM):
    ck.check(logs_on(NEXT_PW, extra) and not logs_on(NEW_PW, extra),
             "smbclient logon of bob with the new password only %r" % (extra,))

# Fourteen blanks in one field: nothing changes.
r = rap.call(srv, tid, 57, "zWsTPW", L1, ["bob", 1, 3, 0], b" " * 14 + b"\0")
ck.check(r.status == 0 and validate(srv, tid, "bob", NEXT_PW) == (0, 0),
         "no-change password: %s" % r.status)
r = rap.call(srv, tid, 57, "zWsTPW", L1, ["b" * 21, 1, 7, 0], b"x\0")
ck.check(r.status == 2221, "set info of a 21-character name: %s" % r.status)

# The password check for tuser, right and wrong.
for password, code in ((bed.PASSWORD, 0), ("Wrong-pw9", 5)):
    got = validate(srv, tid, "tuser", password)
    ck.check(got == (code, code), "validate tuser (%d): %r" % (code, got))

# The challenge response check with an LM response made by impacket.
challenge = bytes(range(1, 9))
lmhash = ntlm.compute_lmhash(bed.PASSWORD)
resp = ntlm.ntlmssp_DES_encrypt(lmhash, challenge)
r = rap.call(srv, tid, 159, "zb24b8", "", ["tuser", resp, challenge])
ck.check(r.status == 0, "challenge response: %s" % r.status)
bad = bytes([resp[0] ^ 1]) + resp[1:]
r = rap.call(srv, tid, 159, "zb24b8", "", ["tuser", bad, challenge])
ck.check(r.status not in (0, None), "wrong challenge response: %s" % r.status)

r = rap.call(srv, tid, 55, "z", "", ["bob"])
ck.check(r.status == 0, "delete bob: %s" % r.status)
r = rap.call(srv, tid, 56, "zWrLh", "B21", ["bob", 0, 400])
ck.check(r.status == 2221, "bob is gone: %s" % r.status)
t.logoff()

rap.check_capture(ck)
c.logoff()
ck.done()
