# Reads "name hex" lines of self-relative descriptors and prints what impacket's parser finds in
# each: owner, group and every ACE of the DACL and SACL.
import sys

from impacket.ldap.ldaptypes import SR_SECURITY_DESCRIPTOR


def aces(acl):
    if not acl:
        return "-"
    out = []
    for ace in acl.aces:
        body = ace["Ace"]
        out.append("%d,%d,0x%08x,%s" % (ace["AceType"], ace["AceFlags"], body["Mask"]["Mask"],
                                        body["Sid"].formatCanonical()))
    return ";".join(out) if out else "empty"


for line in open(sys.argv[1]):
    name, text = line.split()
    sd = SR_SECURITY_DESCRIPTOR(data=bytes.fromhex(text))
    owner = sd["OwnerSid"].formatCanonical() if sd["OffsetOwner"] else "-"
    group = sd["GroupSid"].formatCanonical() if sd["OffsetGroup"] else "-"
    dacl = aces(sd["Dacl"]) if sd["OffsetDacl"] else "-"
    sacl = aces(sd["Sacl"]) if sd["OffsetSacl"] else "-"
    print("%s owner=%s group=%s dacl=%s sacl=%s" % (name, owner, group, dacl, sacl))
