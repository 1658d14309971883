# The accounts database under an ozk.srv that ends itself at its k-th store-file change
# (OZK_BLOB_FAULT_AT of a test build), for a sample of k over three samr changes made with
# impacket as the Administrator: a user created and its comment set, a member added to a group,
# tuser's password changed. After each kill the server starts again and a client reads back every
# acknowledged change (an unacknowledged one is there whole or not at all), and with the server
# idle `ledgerfsck -s` finds no damage. Every k is swept against the library in journal_test.
import os

import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
FSCK = os.environ["BED_LEDGERFSCK"]
STEP = 7
LIMIT = 200


def domain():
    d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
    server = samr.hSamrConnect(d)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
    return d, samr.hSamrOpenDomain(d, server, domainId=sid)["DomainHandle"]


def rid_of(d, dom, name):
    try:
        return samr.hSamrLookupNamesInDomain(d, dom, (name,))["RelativeIds"]["Element"][0]["Data"]
    except samr.DCERPCSessionError:
        return None


def set_comment(d, user, text):
    buf = samr.SAMPR_USER_INFO_BUFFER()
    buf["tag"] = samr.USER_INFORMATION_CLASS.UserAdminCommentInformation
    buf["AdminComment"]["AdminComment"] = text
    samr.hSamrSetInformationUser(d, user, buf)


def comment_of(d, dom, rid):
    u = samr.hSamrOpenUser(d, dom, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]
    b = samr.hSamrQueryInformationUser(
        d, u, samr.USER_INFORMATION_CLASS.UserAdminCommentInformation)["Buffer"]
    return b["AdminComment"]["AdminComment"]


def sweep(what, prepare, op, check):
    """Runs op under a server armed to end at change k, for k = 1, 1 + STEP, ... until op is
    acknowledged whole; after each run checks the state and the database."""
    for k in range(1, LIMIT, STEP):
        ctx = prepare(k)
        bed.bedtool("ctrl", "stop")
        acked = []
        if bed.start_ctrl_faulted(k):
            try:
                op(k, ctx, acked)
            except Exception:  # the server ended under the client
                pass
        bed.bedtool("ctrl", "stop")
        bed.start_ctrl_faulted()
        fault = check(k, ctx, acked)
        ck.check(fault is None, "%s killed at change %d: %s" % (what, k, fault))
        # Beside the idle server (a check only warns of it).
        rc, out, err = bed.run([FSCK, "-s"])
        ck.check(rc == 0 and out == "\nNo corruption was detected in the SAM database.\n",
                 "%s killed at change %d: ledgerfsck -s: %d %r %r" % (what, k, rc, out, err))
        if fault is not None or rc != 0 or acked == ["done"]:
            return k
    ck.check(False, "%s never ran to its end" % what)
    return LIMIT


# (a) A user created, then its comment set.
def create_op(k, ctx, acked):
    d, dom = domain()
    u = samr.hSamrCreateUser2InDomain(d, dom, "kill%d" % k, samr.USER_NORMAL_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)["UserHandle"]
    acked.append("created")
    set_comment(d, u, "comment %d" % k)
    acked[-1] = "done"


def create_check(k, ctx, acked):
    d, dom = domain()
    rid = rid_of(d, dom, "kill%d" % k)
    if rid is None:
        return "the acknowledged user is missing" if acked else None
    c = comment_of(d, dom, rid)
    c = c.decode() if isinstance(c, bytes) else c  # an empty string comes back as bytes
    if c != "comment %d" % k and (acked == ["done"] or c != ""):
        return "comment %r" % c
    # A retry of the create finds the name taken: the user is made once.
    try:
        samr.hSamrCreateUser2InDomain(d, dom, "kill%d" % k, samr.USER_NORMAL_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)
        return "the name was free again"
    except samr.DCERPCSessionError as e:
        if e.get_error_code() != 0xC0000063:
            return "retry: 0x%08x" % e.get_error_code()
    return None


# (b) A member added to a group.
d, dom = domain()
GROUP = samr.hSamrCreateGroupInDomain(d, dom, "killgrp")["RelativeId"]
d.disconnect()


def members(d, dom):
    g = samr.hSamrOpenGroup(d, dom, samr.MAXIMUM_ALLOWED, GROUP)["GroupHandle"]
    r = samr.hSamrGetMembersInGroup(d, g)["Members"]
    return [m["Data"] for m in r["Members"]] if r["MemberCount"] else []


def group_prepare(k):
    d, dom = domain()
    rid = samr.hSamrCreateUser2InDomain(d, dom, "member%d" % k, samr.USER_NORMAL_ACCOUNT,
                                        samr.MAXIMUM_ALLOWED)["RelativeId"]
    d.disconnect()
    return rid


def group_op(k, rid, acked):
    d, dom = domain()
    g = samr.hSamrOpenGroup(d, dom, samr.MAXIMUM_ALLOWED, GROUP)["GroupHandle"]
    samr.hSamrAddMemberToGroup(d, g, rid, 7)
    acked.append("done")


def group_check(k, rid, acked):
    d, dom = domain()
    have = members(d, dom)
    if acked and rid not in have:
        return "the acknowledged member is missing from %r" % have
    return None


# (c) tuser's password changed by the Administrator, from the bed's password to a new one.
current = [bed.PASSWORD]


def tuser_handle(d, dom):
    return samr.hSamrOpenUser(d, dom, samr.MAXIMUM_ALLOWED, rid_of(d, dom, "tuser"))["UserHandle"]


def password_prepare(k):
    if current[0] != bed.PASSWORD:
        d, dom = domain()
        samr.hSamrChangePasswordUser(d, tuser_handle(d, dom), current[0], bed.PASSWORD)
        d.disconnect()
        current[0] = bed.PASSWORD
    return "Killed-%d" % k


def password_op(k, pw, acked):
    d, dom = domain()
    samr.hSamrChangePasswordUser(d, tuser_handle(d, dom), bed.PASSWORD, pw)
    acked.append("done")


def password_check(k, pw, acked):
    new = bed.served(*bed.smbclient(password=pw))
    old = bed.served(*bed.smbclient())
    if new:
        current[0] = pw
    if new == old:
        return "both or neither password work (new %s)" % new
    if acked and not new:
        return "the acknowledged password does not work"
    return None


runs = [sweep("create and set", lambda k: None, create_op, create_check),
        sweep("group add", group_prepare, group_op, group_check),
        sweep("password set", password_prepare, password_op, password_check)]
# Each sweep killed the server at least once before its change ran whole.
ck.check(all(k > 1 for k in runs), "changes to kill: %r" % runs)
print("sweeps ran whole at changes %r" % runs)
password_prepare(0)
ck.done()
