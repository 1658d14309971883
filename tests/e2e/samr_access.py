# Access to the account domain's objects over \PIPE\samr with impacket: tuser (a member of Users)
# may add an alias, as the domain's default descriptor grants Users, but may not create a group
# or a user, whatever access he asks for on the domain, and nothing is created; he may not delete,
# rename or change the Administrator's objects, nor the domain's password rules. The
# Administrator does all of it.
import bed
from impacket.dcerpc.v5 import samr
from impacket.dcerpc.v5.samr import DCERPCSessionError

ck = bed.Checks()

ACCESS_DENIED = 0xC0000022


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCSessionError as e:
        return e.get_error_code()


def domain_of(d, access=samr.MAXIMUM_ALLOWED):
    server = samr.hSamrConnect(d)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
    return samr.hSamrOpenDomain(d, server, access, domainId=sid)["DomainHandle"]


def exists(name):
    try:
        samr.hSamrLookupNamesInDomain(a, adom, [name])
        return True
    except DCERPCSessionError:
        return False


CREATES = (
    ("alias", samr.DOMAIN_CREATE_ALIAS, lambda d, dom, n: samr.hSamrCreateAliasInDomain(
        d, dom, n, samr.ALIAS_ALL_ACCESS)["AliasHandle"]),
    ("group", samr.DOMAIN_CREATE_GROUP, lambda d, dom, n: samr.hSamrCreateGroupInDomain(
        d, dom, n, samr.GROUP_ALL_ACCESS)["GroupHandle"]),
    ("user", samr.DOMAIN_CREATE_USER, lambda d, dom, n: samr.hSamrCreateUser2InDomain(
        d, dom, n, samr.USER_NORMAL_ACCOUNT, samr.USER_ALL_ACCESS)["UserHandle"]),
)

a = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, name="IMPSAM01")
adom = domain_of(a)
u = bed.rpc("samr", samr.MSRPC_UUID_SAMR, name="IMPSAM02")
udom = domain_of(u)

# tuser's domain handle (maximum allowed) holds the alias right and no other create right.
st = status_of(lambda: samr.hSamrCloseHandle(u, CREATES[0][2](u, udom, "tualias")))
ck.check(st == 0 and exists("tualias"), "tuser adds an alias: %#x" % st)
for kind, right, create in CREATES[1:]:
    name = "tu" + kind
    st = status_of(lambda: create(u, udom, name))
    ck.check(st == ACCESS_DENIED, "tuser creates a %s: %#x" % (kind, st))
    st = status_of(lambda: domain_of(u, right))
    ck.check(st == ACCESS_DENIED, "tuser opens the domain to create a %s: %#x" % (kind, st))
    ck.check(not exists(name), "tuser's %s was created" % kind)

# The Administrator creates one of each; tuser opens them as far as he may and changes nothing.
made = {}
for kind, _, create in CREATES:
    st = status_of(lambda: made.__setitem__(kind, create(a, adom, "ad" + kind)))
    ck.check(st == 0 and exists("ad" + kind), "the Administrator creates a %s: %#x" % (kind, st))
rids = dict(zip(("alias", "group", "user"),
                (x["Data"] for x in samr.hSamrLookupNamesInDomain(
                    a, adom, ["adalias", "adgroup", "aduser"])["RelativeIds"]["Element"])))


def alias_name(n):
    b = samr.SAMPR_ALIAS_INFO_BUFFER()
    b["tag"] = samr.ALIAS_INFORMATION_CLASS.AliasNameInformation
    b["Name"]["Name"] = n
    return b


def group_name(n):
    b = samr.SAMPR_GROUP_INFO_BUFFER()
    b["tag"] = samr.GROUP_INFORMATION_CLASS.GroupNameInformation
    b["Name"]["Name"] = n
    return b


def user_name(n):
    b = samr.SAMPR_USER_INFO_BUFFER()
    b["tag"] = samr.USER_INFORMATION_CLASS.UserAccountNameInformation
    b["AccountName"]["UserName"] = n
    return b


OBJECTS = (
    ("alias", samr.hSamrOpenAlias, "AliasHandle", samr.hSamrDeleteAlias,
     lambda d, h: samr.hSamrSetInformationAlias(d, h, alias_name("tualias2"))),
    ("group", samr.hSamrOpenGroup, "GroupHandle", samr.hSamrDeleteGroup,
     lambda d, h: samr.hSamrSetInformationGroup(d, h, group_name("tugroup2"))),
    ("user", samr.hSamrOpenUser, "UserHandle", samr.hSamrDeleteUser,
     lambda d, h: samr.hSamrSetInformationUser(d, h, user_name("tuuser2"))),
)
for kind, opener, field, delete, rename in OBJECTS:
    h = opener(u, udom, samr.MAXIMUM_ALLOWED, rids[kind])[field]
    for what, fn in (("deletes", lambda: delete(u, h)), ("renames", lambda: rename(u, h))):
        st = status_of(fn)
        ck.check(st == ACCESS_DENIED, "tuser %s the %s: %#x" % (what, kind, st))
    st = status_of(lambda: opener(u, udom, samr.DELETE, rids[kind]))
    ck.check(st == ACCESS_DENIED, "tuser opens the %s to delete it: %#x" % (kind, st))
    ck.check(exists("ad" + kind) and not exists("tu%s2" % kind), "the %s changed" % kind)
    samr.hSamrCloseHandle(u, h)

pw = samr.hSamrQueryInformationDomain(a, adom, 1)["Buffer"]
st = status_of(lambda: samr.hSamrSetInformationDomain(u, udom, pw))
ck.check(st == ACCESS_DENIED, "tuser sets the password rules: %#x" % st)
st = status_of(lambda: samr.hSamrSetInformationDomain(a, adom, pw))
ck.check(st == 0, "the Administrator sets the password rules: %#x" % st)

# The Administrator renames and deletes what he made.
for kind, _, field, delete, rename in OBJECTS:
    h = made[kind]
    st = status_of(lambda: rename(a, h))
    ck.check(st == 0 and exists("tu%s2" % kind), "the Administrator renames the %s: %#x" %
             (kind, st))
    st = status_of(lambda: delete(a, h))
    ck.check(st == 0 and not exists("tu%s2" % kind), "the Administrator deletes the %s: %#x" %
             (kind, st))
rid = samr.hSamrLookupNamesInDomain(a, adom, ["tualias"])["RelativeIds"]["Element"][0]["Data"]
samr.hSamrDeleteAlias(a, samr.hSamrOpenAlias(a, adom, samr.DELETE, rid)["AliasHandle"])
u.disconnect()
a.disconnect()
ck.done()
