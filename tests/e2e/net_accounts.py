# net's account commands against the bed's server, run by root: net user
# lists, adds (the password asked twice under tmux), shows, changes and deletes accounts, each
# change read back with impacket's samr (all user information) or tried with an smbclient logon
# (a disabled account, logon hours that hold or miss the current UTC hour); net group and net
# localgroup with their members (impacket's member lists); net accounts with the policy read
# back; net sid against the account's SID; net password from the command line and with every
# value asked under tmux, the new password logging on; net computer adding and removing a
# workstation trust account (a second add and a second removal refused).
import datetime
import os
import subprocess
import time

import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
C = bed.collapse
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
HOME = bed.path("artifacts")
ENV = {"HOME": HOME}


def net(*args):
    return bed.net(list(args), env=ENV)


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def ok(r, what):
    rc, out, err = r
    ck.check(rc == 0 and has(out, bed.msg(3500)), "%s: %d %r %r" % (what, rc, out, err))
    return out


def refused(r, msg, what, status=2, *ins):
    rc, out, err = r
    ck.check(rc == status and has(err + out, bed.msg(msg, *ins)),
             "%s: want %d/%d: %d %r %r" % (what, msg, status, rc, out, err))


class Sam:
    """impacket's samr connection as the Administrator, with the account domain open."""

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

    def group_members(self, name):
        group = samr.hSamrOpenGroup(self.d, self.domain, groupId=self.rid(name))["GroupHandle"]
        r = samr.hSamrGetMembersInGroup(self.d, group)["Members"]
        return sorted(x["Data"] for x in r["Members"]) if r["MemberCount"] else []

    def alias_members(self, name):
        r = samr.hSamrLookupNamesInDomain(self.d, self.domain, (name,))
        rid = r["RelativeIds"]["Element"][0]["Data"]
        alias = samr.hSamrOpenAlias(self.d, self.domain, aliasId=rid)["AliasHandle"]
        r = samr.hSamrGetMembersInAlias(self.d, alias)
        return sorted(m["Data"]["SidPointer"].formatCanonical() for m in r["Members"]["Sids"])

    def password_info(self):
        return samr.hSamrQueryInformationDomain2(
            self.d, self.domain,
            samr.DOMAIN_INFORMATION_CLASS.DomainPasswordInformation)["Buffer"]["Password"]


def txt(v):
    return v.decode("utf-16-le") if isinstance(v, bytes) else str(v)


def hours_bytes(u):
    v = u["LogonHours"]["LogonHours"]
    return b"".join(x if isinstance(x, bytes) else bytes([x]) for x in v)


# ---- net user: the list without machine accounts -------------------------------------------
out = ok(net("user"), "net user")
ck.check(has(out, bed.msg(4380, "TESTSRV")) and "Administrator" in out and "tuser" in out and
         "$" not in out, "net user list: %r" % out)

# ---- Add with the password asked twice (tmux), then a logon as bob -------------------------
t = bed.Tmux("HOME=%s %s user bob77 '*' /ADD; echo STATUS=$?" % (HOME, bed.NET),
             name="useradd")
prompt = bed.msg(4358)
ck.check(t.wait(prompt) is not None, "the add's password prompt")
t.keys("BOB77PW")
ck.check(t.wait(bed.msg(4361)) is not None, "the confirmation prompt")
t.keys("BOB77PW")
s = t.wait("STATUS=") or ""
ck.check("STATUS=0" in s and "BOB77PW" not in s, "net user bob77 * /ADD: %r" % s)
t.close()
# A user made over RPC has no UNIX account: the bed's lmworld is its for the logon.
bed.bedtool("unix", "map", "bob77", "lmworld")
rc, text = bed.smbclient(user="bob77", password="BOB77PW")
ck.check(bed.served(rc, text), "smbclient as bob77: %s" % text[-300:])
refused(net("user", "bob77", "x", "/ADD"), 2224, "adding bob77 again")
refused(net("user", "bob77", "/FULLNAME"), 3505, "/FULLNAME without a value", 1)

# ---- Changes read back through samr ---------------------------------------------------------
f48 = "F" * 48
ok(net("user", "bob77", "/FULLNAME:" + f48, "/COMMENT:c77", "/COUNTRYCODE:49",
       "/EXPIRES:never", "/PASSWORDREQ:Y", "/HOMEDIR:\\\\srv\\home\\bob77"), "changes")
with Sam() as sam:
    u = sam.user_all("bob77")
    ck.check(txt(u["FullName"]) == f48 and txt(u["AdminComment"]) == "c77" and
             u["CountryCode"] == 49 and txt(u["HomeDirectoryDrive"]) == "Z:",
             "changes read back: %r %r %r %r" % (txt(u["FullName"]), txt(u["AdminComment"]),
                                                 u["CountryCode"], txt(u["HomeDirectoryDrive"])))
refused(net("user", "bob77", "/FULLNAME:" + "F" * 49), 3952, "/FULLNAME of 49", 2, "/FULLNAME")
refused(net("user", "bob77", "/COUNTRYCODE:50"), 3773, "/COUNTRYCODE:50")
refused(net("user", "bob77", "/EXPIRES:2/30/2030"), 3767, "/EXPIRES:2/30/2030")
refused(net("user", "bob77", "/ACTIVE:MAYBE"), 3952, "/ACTIVE:MAYBE", 2, "/ACTIVE")
refused(net("user", "bob77", "/ENABLESCRIPT:NO"), 3771, "/ENABLESCRIPT:NO")
refused(net("user", "bob77", "/WORKSTATIONS:A,B,C,D,E,F,G,H,I"), 3951, "nine workstations", 2,
        "/WORKSTATIONS")
refused(net("user", "bob77", "/HOMEDIR:", "/HOMEDIRDRIVE:D:"), 6555, "a drive without a UNC "
        "home directory", 2, "/HOMEDIRDRIVE")
ok(net("user", "bob77", "/EXPIRES:3/1/2030"), "/EXPIRES:3/1/2030")
with Sam() as sam:
    u = sam.user_all("bob77")
    want = int(datetime.datetime(2030, 3, 1, tzinfo=datetime.timezone.utc).timestamp())
    nt = u["AccountExpires"]["HighPart"] << 32 | u["AccountExpires"]["LowPart"]
    got = (nt - 116444736000000000) // 10000000 if nt else 0
    ck.check(got == want, "account expires %r, want %r" % (got, want))
ok(net("user", "bob77", "/EXPIRES:NeVeR"), "/EXPIRES:NeVeR")

# Disabled: smbclient is refused; /ACTIVE alone enables again.
ok(net("user", "bob77", "/ACTIVE:N"), "/ACTIVE:N")
rc, text = bed.smbclient(user="bob77", password="BOB77PW")
ck.check("NT_STATUS_ACCOUNT_DISABLED" in text, "disabled bob77: %s" % text[-300:])
ok(net("user", "bob77", "/ACTIVE"), "/ACTIVE")
rc, text = bed.smbclient(user="bob77", password="BOB77PW")
ck.check(bed.served(rc, text), "enabled bob77: %s" % text[-300:])

# ---- Logon hours: the current UTC hour allowed, then only another day's hours ---------------
DAYS = ["Su", "M", "T", "W", "Th", "F", "Sa"]
now = datetime.datetime.now(datetime.timezone.utc)
if now.minute == 59:  # the hour might end between the change and the logon: wait for the next
    time.sleep(61 - now.second)
    now = datetime.datetime.now(datetime.timezone.utc)
day = (now.weekday() + 1) % 7
hour = now.hour
this_hour = "%s,%d:00-%d:00" % (DAYS[day], hour, hour + 1)
ok(net("user", "bob77", "/TIMES:" + this_hour), "/TIMES:" + this_hour)
with Sam() as sam:
    h = hours_bytes(sam.user_all("bob77"))
    bit = day * 24 + hour
    ck.check(len(h) == 21 and h[bit // 8] & (1 << (bit % 8)) and
             sum(bin(b).count("1") for b in h) == 1, "hours of %s: %s" % (this_hour, h.hex()))
rc, text = bed.smbclient(user="bob77", password="BOB77PW")
ck.check(bed.served(rc, text), "logon in the allowed hour: %s" % text[-300:])
other = "%s,1AM-3AM" % DAYS[(day + 3) % 7]
ok(net("user", "bob77", "/TIMES:" + other), "/TIMES:" + other)
rc, text = bed.smbclient(user="bob77", password="BOB77PW")
ck.check("NT_STATUS_INVALID_LOGON_HOURS" in text, "logon outside the hours: %s" % text[-300:])
out = ok(net("user", "bob77"), "net user bob77 with hours")
ck.check(has(out, "01:00 AM - 03:00 AM"), "the hours shown: %r" % out)
refused(net("user", "bob77", "/TIMES:M,8:30-10"), 3764, "/TIMES:M,8:30-10")
refused(net("user", "bob77", "/TIMES:M,10-8"), 3761, "/TIMES:M,10-8")
refused(net("user", "bob77", "/TIMES:8-10"), 3768, "/TIMES:8-10")
ok(net("user", "bob77", "/TIMES:ALL"), "/TIMES:ALL")
with Sam() as sam:
    ck.check(hours_bytes(sam.user_all("bob77")) == b"\xff" * 21, "all hours")

# ---- The display -----------------------------------------------------------------------------
rc, out, err = net("user", "bob77")
labels = ["User name", "Full Name", "Comment", "Country code", "Account active",
          "Account expires", "Password last set", "Password required", "Workstations allowed",
          "Home directory", "Last logon", "Logon hours allowed", "Local Group Memberships",
          "Global Group memberships", "Primary group"]
pos = [out.find(l) for l in labels]
ck.check(rc == 0 and all(p >= 0 for p in pos) and pos == sorted(pos) and
         has(out, "049 (Germany)", "*Domain Users", f48), "net user bob77: %d %r %r" %
         (rc, out, err))

# ---- Groups ----------------------------------------------------------------------------------
ok(net("group", "g77", "/ADD", "/COMMENT:x"), "net group g77 /ADD")
ok(net("group", "g77", "bob77", "tuser", "/ADD"), "members added")
with Sam() as sam:
    ck.check(sam.group_members("g77") == sorted([sam.rid("bob77"), sam.rid("tuser")]),
             "group members: %s" % sam.group_members("g77"))
out = ok(net("group", "g77"), "net group g77")
ck.check(has(out, "bob77", "tuser", bed.msg(4403)), "group display: %r" % out)
rc, out, err = net("group", "g77", "bob77", "nobody77", "/ADD")
ck.check(rc == 1 and has(err, bed.msg(3754, "bob77", "g77"), bed.msg(3755, "nobody77")) and
         not has(out, bed.msg(3504)), "all members failing: %d %r %r" % (rc, out, err))
rc, out, err = net("group", "g77", "tuser", "nobody77", "/DELETE")
ck.check(rc == 1 and has(err, bed.msg(3755, "nobody77")) and has(out, bed.msg(3504)),
         "one member failing: %d %r %r" % (rc, out, err))
ok(net("group", "g77", "/COMMENT:y"), "group comment")
out = ok(net("group"), "net group")
ck.check("*g77" in out, "group list: %r" % out)
ok(net("group", "g77", "/DELETE"), "net group g77 /DELETE")

# ---- Local groups -----------------------------------------------------------------------------
ok(net("localgroup", "l77", "/ADD", "/COMMENT:x"), "net localgroup l77 /ADD")
ok(net("localgroup", "l77", "bob77", "TESTDOM\\tuser", "/ADD"), "local members added")
with Sam() as sam:
    dom = sam.sid.formatCanonical()
    want = sorted("%s-%d" % (dom, sam.rid(n)) for n in ("bob77", "tuser"))
    ck.check(sam.alias_members("l77") == want, "alias members: %s" % sam.alias_members("l77"))
out = ok(net("localgroup", "l77"), "net localgroup l77")
ck.check("bob77" in out and "tuser" in out and "TESTDOM\\" not in out, "alias display: %r" % out)
refused(net("localgroup", "l77", "tuser", "/ADD"), 6421, "already a member", 1)
refused(net("localgroup", "l77", "nobody77", "/ADD"), 6420, "unknown member", 1, "nobody77")
out = ok(net("localgroup"), "net localgroup")
ck.check(has(out, bed.msg(4405, "TESTSRV")) and "*l77" in out, "alias list: %r" % out)
# A member whose SID no one can translate shows as "Account Unknown" and is removed by that
# name.
UNKNOWN = "S-1-5-21-7-7-7-1077"
with Sam() as sam:
    r = samr.hSamrLookupNamesInDomain(sam.d, sam.domain, ("l77",))
    alias = samr.hSamrOpenAlias(sam.d, sam.domain,
                                aliasId=r["RelativeIds"]["Element"][0]["Data"])["AliasHandle"]
    sid = samr.RPC_SID()
    sid.fromCanonical(UNKNOWN)
    samr.hSamrAddMemberToAlias(sam.d, alias, sid)
out = ok(net("localgroup", "l77"), "net localgroup l77 with an unknown member")
ck.check("Account Unknown" in out, "the unknown member shown: %r" % out)
ok(net("localgroup", "l77", "Account Unknown", "/DELETE"), "Account Unknown removed")
with Sam() as sam:
    ck.check(UNKNOWN not in sam.alias_members("l77") and len(sam.alias_members("l77")) == 2,
             "alias members after the removal: %s" % sam.alias_members("l77"))
ok(net("localgroup", "l77", "/DELETE"), "net localgroup l77 /DELETE")

# ---- Account policy ---------------------------------------------------------------------------
out = ok(net("accounts"), "net accounts")
ck.check(has(out, "Computer role:", "PRIMARY", "Lockout threshold:"), "policy: %r" % out)
ok(net("accounts", "/MINPWLEN:14"), "/MINPWLEN:14")
with Sam() as sam:
    ck.check(sam.password_info()["MinPasswordLength"] == 14, "min length stored")
refused(net("accounts", "/MINPWLEN:15"), 3952, "/MINPWLEN:15", 2, "/MINPWLEN")
ok(net("accounts", "/MINPWLEN:0"), "/MINPWLEN:0")
ok(net("accounts", "/MAXPWAGE:UNLIMITED", "/FORCELOGOFF:NO"), "/MAXPWAGE:UNLIMITED")
def age(p, field):
    return (p[field]["HighPart"] & 0xFFFFFFFF, p[field]["LowPart"] & 0xFFFFFFFF)


with Sam() as sam:
    got = age(sam.password_info(), "MaxPasswordAge")
    ck.check(got == (0x80000000, 0), "unlimited maximum age: %r" % (got,))
refused(net("accounts", "/MINPWAGE:UNLIMITED"), 3952, "/MINPWAGE:UNLIMITED", 2, "/MINPWAGE")
ok(net("accounts", "/MAXPWAGE:1"), "/MAXPWAGE:1")
ok(net("accounts", "/MINPWAGE:0"), "/MINPWAGE:0")
ok(net("accounts", "/MAXPWAGE:10"), "/MAXPWAGE:10")
refused(net("accounts", "/MINPWAGE:20"), 3816, "a minimum age above the maximum")
with Sam() as sam:
    got = age(sam.password_info(), "MinPasswordAge")
    ck.check(got == (0, 0), "nothing stored after 3816: %r" % (got,))
ok(net("accounts", "/LOCKOUTTHRESHOLD:NO"), "/LOCKOUTTHRESHOLD:NO")
out = ok(net("accounts"), "net accounts after the changes")
ck.check(has(out, "Maximum password age (days): 10", "Lockout threshold: Never",
             "Force user logoff how long after time expires?: Never"), "policy shown: %r" % out)

# ---- SIDs -----------------------------------------------------------------------------------
out = ok(net("sid", "/NAME:TESTDOM\\tuser"), "net sid /NAME")
with Sam() as sam:
    tuser_sid = "%s-%d" % (sam.sid.formatCanonical(), sam.rid("tuser"))
ck.check(has(out, bed.msg(6513, tuser_sid), bed.msg(6512, "tuser"), bed.msg(6516)),
         "net sid tuser: %r" % out)
out = ok(net("sid", "/SID:s-1-5-32-544"), "net sid /SID")
ck.check(has(out, bed.msg(6512, "Administrators"), bed.msg(6514, bed.msg(6519))),
         "net sid 544: %r" % out)
refused(net("sid", "/SID:S-1-5-21-"), 1337, "a SID text ending in -")

# ---- Password change by the user's old password ---------------------------------------------
# The change travels as the LAN Manager call, which checks the old password's LAN Manager form:
# the accounts library stores that form when it sets the password itself.
pwfile = bed.path("artifacts", "bob77.pw")
with open(pwfile, "w") as f:
    f.write("BOB77PW\n")
os.chmod(pwfile, 0o600)
r = subprocess.run([os.environ.get("BED_LEDGERCTL", "ledgerctl"), "passwd", "bob77",
                    "--password-file", pwfile], capture_output=True, text=True)
ck.check(r.returncode == 0, "ledgerctl passwd bob77: %s" % r.stderr)
ok(net("password", "\\\\TESTSRV", "bob77", "BOB77PW", "new77pw"), "net password")
rc, text = bed.smbclient(user="bob77", password="NEW77PW")
ck.check(bed.served(rc, text), "smbclient with the new password: %s" % text[-300:])

# Every question answered under tmux: the user (root's logon, the Administrator, is offered),
# the old password, the new one twice, and \\TESTSRV for the domain, which goes to that computer.
t = bed.Tmux("HOME=%s %s password; echo STATUS=$?" % (HOME, bed.NET), name="password")
ck.check(t.wait(C(bed.msg(4366, "ADMINISTRATOR"))) is not None, "the user question")
t.keys("bob77")
ck.check(t.wait(bed.msg(4362)) is not None, "the old password question")
t.keys("new77pw")
ck.check(t.wait(bed.msg(4363)) is not None, "the new password question")
t.keys("third77")
ck.check(t.wait(bed.msg(4361)) is not None, "the confirmation")
t.keys("third77")
ck.check(t.wait(C(bed.msg(4367, "TESTDOM")).split(" or ")[0]) is not None, "the domain question")
t.keys("\\\\TESTSRV")
s = t.wait("STATUS=") or ""
ck.check("STATUS=0" in s and "third77" not in s.lower(), "net password asked: %r" % s)
t.close()
rc, text = bed.smbclient(user="bob77", password="THIRD77")
ck.check(bed.served(rc, text), "smbclient with the asked password: %s" % text[-300:])

# The world's right to change the password is taken off the account's DACL and put back.
WORLD, CHANGE_PASSWORD = "S-1-1-0", 0x40


def world_may_change(sam, name):
    from impacket.ldap import ldaptypes
    user = samr.hSamrOpenUser(sam.d, sam.domain, userId=sam.rid(name))["UserHandle"]
    raw_sd = samr.hSamrQuerySecurityObject(sam.d, user, 4)["SecurityDescriptor"]
    sd = ldaptypes.SR_SECURITY_DESCRIPTOR(data=b"".join(
        x if isinstance(x, bytes) else bytes([x]) for x in raw_sd["SecurityDescriptor"]))
    return any(a["TypeName"] == "ACCESS_ALLOWED_ACE" and
               a["Ace"]["Sid"].formatCanonical() == WORLD and
               a["Ace"]["Mask"]["Mask"] & CHANGE_PASSWORD for a in sd["Dacl"].aces)


with Sam() as sam:
    ck.check(world_may_change(sam, "bob77"), "the world may change bob77's password")
ok(net("user", "bob77", "/PASSWORDCHG:NO"), "/PASSWORDCHG:NO")
with Sam() as sam:
    ck.check(not world_may_change(sam, "bob77"), "the change right taken off")
ok(net("user", "bob77", "/PASSWORDCHG:YES"), "/PASSWORDCHG:YES")

# The primary group by name; a rename by /USERNAME, 21 characters refused.
ok(net("user", "bob77", "/PRIMARYGROUP:Domain Users"), "/PRIMARYGROUP")
with Sam() as sam:
    ck.check(sam.user_all("bob77")["PrimaryGroupId"] == 513, "primary group 513")
refused(net("user", "bob77", "/PRIMARYGROUP:nogroup77"), 3952, "/PRIMARYGROUP:nogroup77", 2,
        "/PRIMARYGROUP")
refused(net("user", "bob77", "/USERNAME:" + "u" * 21), 3952, "/USERNAME of 21", 2, "/USERNAME")
ok(net("user", "bob77", "/USERNAME:bob77renamed"), "/USERNAME")
with Sam() as sam:
    ck.check(sam.rid("bob77") is None and sam.rid("bob77renamed"), "renamed")
ok(net("user", "bob77renamed", "/USERNAME:bob77"), "renamed back")

ok(net("user", "bob77", "/DELETE"), "net user bob77 /DELETE")
with Sam() as sam:
    ck.check(sam.rid("bob77") is None, "bob77 deleted")

# Computers: the machine account NEWPC77$ made and removed; twice each is refused.
ok(net("computer", "\\\\NEWPC77", "/ADD"), "net computer /ADD")
with Sam() as sam:
    rid = sam.rid("NEWPC77$")
    ck.check(rid is not None and sam.user_all("NEWPC77$")["UserAccountControl"] & 0x80,
             "NEWPC77$ is a workstation trust account")
refused(net("computer", "\\\\NEWPC77", "/ADD"), 3782, "a second /ADD", 2, "\\\\NEWPC77")
ok(net("computer", "\\\\NEWPC77", "/DEL"), "net computer /DEL")
with Sam() as sam:
    ck.check(sam.rid("NEWPC77$") is None, "NEWPC77$ removed")
refused(net("computer", "\\\\NEWPC77", "/DEL"), 3781, "a second /DEL", 2, "\\\\NEWPC77")
ck.done()
