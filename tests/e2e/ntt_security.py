# Security descriptors over NT TRANSACT: impacket's query parses as a self-relative descriptor,
# smbcacls lists the same owner, group and entries, adds an entry that a second listing shows, and
# an owner change to Administrators by tuser is refused without touching the file's UNIX owner;
# smbclient's notify meets "not supported".
import os
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
src = bed.path("ntt_in")
with open(src, "wb") as f:
    f.write(b"security\n")

rc, out = bed.smbclient(["-c", "put %s f1" % src], share="disk")
ck.check(bed.served(rc, out), "put f1: %s" % out)
f1 = os.path.join(disk, "f1")


def sid_text(sid):
    return sid.formatCanonical() if sid is not None else None


def query_impacket():
    from impacket.ldap.ldaptypes import SR_SECURITY_DESCRIPTOR
    c = bed.impacket_conn("NTTIMPSD")
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("disk")
    fid = c.openFile(tid, "f1", desiredAccess=0x20089)
    raw = c.getSMBServer().query_sec_info(tid, fid, 7)
    c.closeFile(tid, fid)
    c.logoff()
    c.close()
    sd = SR_SECURITY_DESCRIPTOR(data=raw)
    aces = []
    if sd["Dacl"]:
        for ace in sd["Dacl"].aces:
            aces.append((ace["AceType"], ace["AceFlags"], ace["Ace"]["Mask"]["Mask"],
                         ace["Ace"]["Sid"].formatCanonical()))
    return sd, aces


def smbcacls(*args):
    cmd = ["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
           "tuser%" + bed.PASSWORD, "//127.0.0.1/disk", "f1", "--numeric"] + list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


def listing():
    rc, out = smbcacls()
    lines = {}
    acl = []
    for line in out.splitlines():
        key, _, rest = line.partition(":")
        if key == "ACL":
            acl.append(rest)
        elif key in ("REVISION", "CONTROL", "OWNER", "GROUP"):
            lines[key] = rest
    return rc, out, lines, acl


try:
    sd, aces = query_impacket()
    owner, group = sid_text(sd["OwnerSid"]), sid_text(sd["GroupSid"])
    rev = sd["Revision"]
    rev = rev[0] if isinstance(rev, bytes) else rev
    ck.check(rev == 1 and owner and group, "descriptor: revision %d owner %s group %s"
             % (rev, owner, group))
except Exception as e:  # the parse itself is under test
    ck.check(False, "impacket query_sec_info: %r" % e)
    sd, aces, owner, group, rev = None, [], None, None, None

rc, out, head, acl = listing()
ck.check(rc == 0 and "REVISION" in head and "CONTROL" in head and "OWNER" in head and
         "GROUP" in head, "smbcacls listing: %s" % out)
if sd is not None and rc == 0:
    ck.check(head.get("OWNER") == owner and head.get("GROUP") == group,
             "smbcacls owner/group %s/%s, query %s/%s" % (head.get("OWNER"), head.get("GROUP"),
                                                          owner, group))
    ck.check(int(head.get("REVISION", "0")) == rev, "revision differs")
    ck.check(len(acl) == len(aces), "smbcacls lists %d entries, the query %d" % (len(acl),
                                                                              len(aces)))
    for (atype, aflags, mask, sid) in aces:
        ck.check(any(a.startswith(sid + ":") and ("0x%08x" % mask) in a for a in acl),
                 "entry %s %#x missing from %s" % (sid, mask, acl))

rc, out = smbcacls("-a", "ACL:S-1-1-0:ALLOWED/0/READ")
ck.check(rc == 0, "smbcacls -a: %s" % out)
rc, out, head, acl2 = listing()
# With --numeric the type shows as its number: ALLOWED is 0, READ 0x001200a9.
ck.check("S-1-1-0:0/0x0/0x001200a9" in acl2 and len(acl2) == len(acl) + 1,
         "the added entry is not listed: %s" % out)

uid_before = os.stat(f1).st_uid
rc, out = smbcacls("-C", "S-1-5-32-544")
ck.check(rc != 0 and "NT_STATUS_INVALID_OWNER" in out, "owner change by tuser: %s" % out)
ck.check(os.stat(f1).st_uid == uid_before, "f1's UNIX owner changed")
rc, out, head2, _ = listing()
ck.check(head2.get("OWNER") == head.get("OWNER"), "the listed owner changed")

# Change notification is not served: the session's first notify is refused as not supported.
os.makedirs(os.path.join(disk, "sub"), exist_ok=True)
rc, out = bed.smbclient(["-c", "notify \\"], share="disk", timeout=60)
ck.check("NT_STATUS_NOT_SUPPORTED" in out, "smbclient notify: %s" % out)
ck.done()
