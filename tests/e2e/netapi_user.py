# ozkbed-args: --capture
# The Net API's user, account-policy and global-group calls (through rpccli's net32 lines)
# against TESTSRV by each name form. As the Administrator a user is added at level 3 with every
# settable field, which impacket's samr QueryInformationUser2 (all information) reads back; the
# levels 0 to 20 read what impacket wrote; a password set at level 1003 logs smbclient on; the
# user is put into the Builtin Users alias and deleted with no alias membership left (impacket
# GetAliasMembership). Policy levels 0 and 3 show in impacket's domain password and lockout
# information. A global group is created, filled, listed, renamed and deleted, matching
# impacket's member lists. As tuser, add, delete and policy set are refused (5) and the reads
# succeed. tshark decodes every samr and lsarpc frame without a malformed one.
import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "TESTSRV"


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    out = out[1:]
    ck.check(len(out) == len(lines), "%s: %d results for %d lines: %s" %
             (user, len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


def admin(lines):
    return run("Administrator", ADMIN_PW, lines)


def raw(v):
    """impacket's byte array as bytes."""
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    return b"".join(x if isinstance(x, bytes) else bytes([x]) for x in v)


def txt(v):
    return v.decode("utf-16-le") if isinstance(v, bytes) else str(v)


class Sam:
    """impacket's samr connection as the Administrator, with both domains open."""

    def __enter__(self):
        self.d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
        server = samr.hSamrConnect(self.d)["ServerHandle"]
        self.sid = samr.hSamrLookupDomainInSamServer(self.d, server, "TESTDOM")["DomainId"]
        self.domain = samr.hSamrOpenDomain(self.d, server, domainId=self.sid)["DomainHandle"]
        bsid = samr.hSamrLookupDomainInSamServer(self.d, server, "Builtin")["DomainId"]
        self.builtin = samr.hSamrOpenDomain(self.d, server, domainId=bsid)["DomainHandle"]
        return self

    def __exit__(self, *exc):
        self.d.disconnect()

    def rid(self, name):
        try:
            r = samr.hSamrLookupNamesInDomain(self.d, self.domain, (name,))
        except Exception:
            return None
        return r["RelativeIds"]["Element"][0]["Data"]

    def user_all(self, name):
        user = samr.hSamrOpenUser(self.d, self.domain, userId=self.rid(name))["UserHandle"]
        return samr.hSamrQueryInformationUser2(
            self.d, user, samr.USER_INFORMATION_CLASS.UserAllInformation)["Buffer"]["All"]

    def builtin_aliases(self, rid):
        sid = samr.RPC_SID()
        sid.fromCanonical("%s-%d" % (self.sid.formatCanonical(), rid))
        array = samr.SAMPR_PSID_ARRAY()
        info = samr.PSAMPR_SID_INFORMATION()
        info["SidPointer"] = sid
        array["Sids"].append(info)
        array["Count"] = 1
        r = samr.hSamrGetAliasMembership(self.d, self.builtin, array)
        return sorted(x["Data"] for x in r["Membership"]["Element"])

    def group_members(self, name):
        group = samr.hSamrOpenGroup(self.d, self.domain, groupId=self.rid(name))["GroupHandle"]
        r = samr.hSamrGetMembersInGroup(self.d, group)["Members"]
        return sorted(x["Data"] for x in r["Members"])

    def domain_info(self, cls):
        return samr.hSamrQueryInformationDomain2(self.d, self.domain, cls)["Buffer"]


# ---- Users ----------------------------------------------------------------------------------
HOURS = "ff" * 20 + "7f"
out = admin([
    "net32.useradd %s 3 name=ozkbob password=Start_pw1 home_dir=\\\\%s\\bob comment=admin_note "
    "flags=0x10201 script_path=logon.bat full_name=Bob_Builder usr_comment=user_note parms=p1 "
    "workstations=WS1,WS2 acct_expires=2000000000 logon_hours=%s country_code=1 code_page=850 "
    "profile=\\\\%s\\prof home_dir_drive=H:" % (SRV, SRV, HOURS, SRV),
    "net32.useradd @null 3 name=ozkbob",
    "net32.useradd %s 4 name=ozkother" % SRV,
    "net32.useradd %s 1 name=ozkbad flags=0x0211" % SRV,
    "net32.userenum %s 0 2" % SRV,
    "net32.userenum \\\\%s 10 0 300" % SRV,
])
ck.check(out[0].get("rc") == "0", "add ozkbob: %s" % out[0])
ck.check(out[1].get("rc") != "0", "a second ozkbob: %s" % out[1])
ck.check(out[2].get("rc") == "124", "level 4 add: %s" % out[2])
ck.check(out[3].get("rc") == "87" and out[3].get("parmerr") == "8", "bad flags: %s" % out[3])
for e in out[4:6]:
    names = [e.get("name%d" % i) for i in range(int(e.get("count", "0")))]
    ck.check(e.get("rc") == "0" and "ozkbob" in names and "tuser" in names and
             len(names) == len(set(names)), "enumeration: %s" % e)
ck.check(out[4].get("total") == out[4].get("count"), "filtered totals: %s" % out[4])
ck.check(int(out[5].get("calls", "0")) >= 2, "resumed enumeration: %s" % out[5])

with Sam() as s:
    ck.check(s.rid("ozkbad") is None, "the refused add left no account")
    u = s.user_all("ozkbob")
    want = {"FullName": "Bob_Builder", "AdminComment": "admin_note",
            "HomeDirectory": "\\\\%s\\bob" % SRV, "HomeDirectoryDrive": "H:",
            "ScriptPath": "logon.bat", "ProfilePath": "\\\\%s\\prof" % SRV,
            "WorkStations": "WS1,WS2", "UserComment": "user_note"}
    for k, v in want.items():
        ck.check(txt(u[k]) == v, "impacket %s: %r, want %r" % (k, txt(u[k]), v))
    ck.check(u["UserAccountControl"] & 0x210 == 0x210, "UAC %#x" % u["UserAccountControl"])
    ck.check(u["CountryCode"] == 1 and u["CodePage"] == 850,
             "country %s code page %s" % (u["CountryCode"], u["CodePage"]))
    ck.check(u["PrimaryGroupId"] == 513, "primary group %s" % u["PrimaryGroupId"])
    ck.check(u["LogonHours"]["UnitsPerWeek"] == 168 and
             raw(u["LogonHours"]["LogonHours"]).hex() == HOURS,
             "logon hours %s" % (u["LogonHours"]["LogonHours"],))
    BOB = s.rid("ozkbob")
    # impacket writes the comment and the full name; the levels read them.
    user = samr.hSamrOpenUser(s.d, s.domain, userId=BOB)["UserHandle"]
    buf = samr.SAMPR_USER_INFO_BUFFER()
    buf["tag"] = samr.USER_INFORMATION_CLASS.UserAdminCommentInformation
    buf["AdminComment"]["AdminComment"] = "set_by_impacket"
    samr.hSamrSetInformationUser(s.d, user, buf)

reads = admin(["net32.usergetinfo %s ozkbob %d" % (name, level)
               for name, level in (("@null", 0), ("\\\\" + SRV, 1), (SRV, 2), (SRV, 3),
                                   (SRV, 10), (SRV, 11), (SRV, 20))])
for r in reads:
    ck.check(r.get("rc") == "0" and r.get("name") == "ozkbob", "get: %s" % r)
for r in reads[1:]:
    if "comment" in r:
        ck.check(r.get("comment") == "set_by_impacket", "comment: %s" % r)
ck.check(reads[1].get("password") == "@null", "no password is returned: %s" % reads[1])
ck.check(reads[3].get("home_dir_drive") == "H:" and reads[3].get("user_id") == str(BOB) and
         reads[3].get("logon_hours") == HOURS and reads[3].get("full_name") == "Bob_Builder" and
         reads[3].get("workstations") == "WS1,WS2" and reads[3].get("code_page") == "850",
         "level 3: %s" % reads[3])
ck.check(reads[6].get("user_id") == str(BOB), "level 20: %s" % reads[6])

# A password set here logs smbclient on.
# The workstation list is cleared so that smbclient's name may log on.
out = admin(["net32.usersetinfo %s ozkbob 1014 text=" % SRV,
             "net32.usersetinfo %s ozkbob 1003 text=Second_pw2" % SRV,
             "net32.usersetinfo %s ozkbob 1018 value=5" % SRV,
             "net32.adddefaultalias @null ozkbob"])
ck.check(out[0].get("rc") == "0", "workstations cleared: %s" % out[0])
ck.check(out[1].get("rc") == "0", "password set: %s" % out[1])
ck.check(out[2].get("rc") == "87" and out[2].get("parmerr") == "18", "storage: %s" % out[2])
ck.check(out[3].get("rc") == "0", "default alias: %s" % out[3])
# A user made over RPC has no UNIX account: the bed's lmworld is its for the logon.
bed.bedtool("unix", "map", "ozkbob", "lmworld")
rc, text = bed.smbclient(user="ozkbob", password="Second_pw2")
ck.check(bed.served(rc, text), "smbclient as ozkbob: %s" % text[-500:])

with Sam() as s:
    ck.check(545 in s.builtin_aliases(BOB), "ozkbob in Users: %s" % s.builtin_aliases(BOB))
out = run("tuser", bed.PASSWORD, [
    "net32.useradd %s 1 name=ozkmallory" % SRV,
    "net32.userdel %s ozkbob" % SRV,
    "net32.modalsset %s 1001 3" % SRV,
    "net32.usergetinfo %s tuser 0" % SRV,
    "net32.usergetinfo %s tuser 10" % SRV,
    "net32.modalsget %s 0" % SRV,
])
for i in range(3):
    ck.check(out[i].get("rc") == "5", "tuser change %d refused: %s" % (i, out[i]))
for i in range(3, 6):
    ck.check(out[i].get("rc") == "0", "tuser read %d: %s" % (i, out[i]))

out = admin(["net32.userdel %s ozkbob" % SRV, "net32.userdel %s ozkbob" % SRV])
ck.check(out[0].get("rc") == "0" and out[1].get("rc") == "2221", "delete: %s" % out)
with Sam() as s:
    ck.check(s.builtin_aliases(BOB) == [], "no alias membership left: %s" %
             s.builtin_aliases(BOB))

# ---- Account policy -------------------------------------------------------------------------
out = admin(["net32.modalsset %s 0 7 3628800 86400 4294967295 5" % SRV,
             "net32.modalsset %s 3 1800 900 4" % SRV,
             "net32.modalsset %s 1001 65536" % SRV,
             "net32.modalsget %s 0" % SRV,
             "net32.modalsget %s 3" % SRV,
             "net32.modalsget %s 2" % SRV])
ck.check(out[0].get("rc") == "0" and out[1].get("rc") == "0", "policy sets: %s" % out[:2])
ck.check(out[2].get("rc") == "87" and out[2].get("parmerr") == "1", "65536: %s" % out[2])
ck.check(out[3].get("min_passwd_len") == "7" and out[3].get("max_passwd_age") == "3628800" and
         out[3].get("min_passwd_age") == "86400" and out[3].get("force_logoff") == "4294967295"
         and out[3].get("password_hist_len") == "5", "level 0: %s" % out[3])
ck.check(out[4].get("lockout_duration") == "1800" and out[4].get("lockout_threshold") == "4",
         "level 3: %s" % out[4])
with Sam() as s:
    p = s.domain_info(samr.DOMAIN_INFORMATION_CLASS.DomainPasswordInformation)["Password"]
    ck.check(p["MinPasswordLength"] == 7 and p["PasswordHistoryLength"] == 5,
             "impacket password information: %s %s" % (p["MinPasswordLength"],
                                                       p["PasswordHistoryLength"]))
    age = p["MaxPasswordAge"]
    age = age["HighPart"] << 32 | age["LowPart"] if not isinstance(age, int) else age
    if age >= 1 << 63:
        age -= 1 << 64
    ck.check(-age // 10 ** 7 == 3628800, "impacket maximum age %s" % age)
    lk = s.domain_info(samr.DOMAIN_INFORMATION_CLASS.DomainLockoutInformation)["Lockout"]
    ck.check(lk["LockoutThreshold"] == 4, "impacket lockout: %s" % lk["LockoutThreshold"])
    ck.check(out[5].get("domain_id") == s.sid.formatCanonical(), "level 2: %s" % out[5])

# ---- Global groups --------------------------------------------------------------------------
out = admin([
    "net32.groupadd %s Users" % SRV,
    "net32.groupadd %s ozkgrp team_comment" % SRV,
    "net32.groupadduser %s ozkgrp tuser" % SRV,
    "net32.groupadduser %s ozkgrp Administrator" % SRV,
    "net32.groupusers %s ozkgrp 40" % SRV,
    "net32.groupenum %s" % SRV,
    "net32.groupgetinfo %s ozkgrp" % SRV,
    "net32.usergetgroups %s tuser" % SRV,
])
ck.check(out[0].get("rc") == "2234", "Users is reserved: %s" % out[0])
for i in range(1, 4):
    ck.check(out[i].get("rc") == "0", "group step %d: %s" % (i, out[i]))
m = out[4]
ck.check(m.get("rc") == "0" and sorted(m.get("name%d" % i, "") for i in range(2)) ==
         ["Administrator", "tuser"] and m.get("count") == "2", "members: %s" % m)
g = out[5]
ck.check(g.get("rc") == "0" and "ozkgrp" in [g.get("name%d" % i)
                                              for i in range(int(g.get("count", "0")))],
         "group enumeration: %s" % g)
ck.check(out[6].get("comment") == "team_comment", "group info: %s" % out[6])
ck.check("ozkgrp" in [out[7].get("name%d" % i) for i in range(int(out[7].get("count", "0")))],
         "tuser's groups: %s" % out[7])
with Sam() as s:
    ck.check(s.group_members("ozkgrp") == sorted([s.rid("tuser"), s.rid("Administrator")]),
             "impacket members: %s" % s.group_members("ozkgrp"))
out = admin(["net32.groupsetusers %s ozkgrp tuser" % SRV,
             "net32.grouprename %s ozkgrp ozkteam" % SRV,
             "net32.groupdel %s ozkteam" % SRV,
             "net32.groupdel %s ozkteam" % SRV])
ck.check(out[0].get("rc") == "0" and out[1].get("rc") == "0", "set and rename: %s" % out[:2])
ck.check(out[2].get("rc") == "0" and out[3].get("rc") == "2220", "group deleted: %s" % out[2:])
with Sam() as s:
    ck.check(s.rid("ozkteam") is None and s.rid("ozkgrp") is None, "impacket: group gone")

for proto in ("samr", "lsarpc"):
    bed.wait_for(lambda: bed.tshark("-Y", proto).strip() != "", 20)
    bad = bed.tshark("-Y", "%s && _ws.malformed" % proto)
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad[:2000]))
ck.done()
