# A session left without a user (refused logon, logoff) logs on at the tree connect, with the
# calling name as the account and the tree-connect password; a refused one leaves no tree. A null
# session reaches IPC$ and the shares NullSessionShares lists, nothing else.
import struct

import bed

ck = bed.Checks()
LOGON_FAILURE, DENIED = 0xC000006D, 0xC0000022
LANMAN_PARAMS = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"


def connect_with(s, password, share="DISK"):
    """TREE_CONNECT_ANDX with UID 0 and the LM response of password."""
    from impacket import ntlm
    resp = ntlm.ntlmssp_DES_encrypt(ntlm.compute_lmhash(password), s.challenge)
    words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, len(resp))
    data = resp + b"\\\\TESTSRV\\" + share.encode() + b"\0?????\0"
    return bed.exchange(s.sock, bed.smb(0x75, words, data, uid=0, mid=5, flags2=0x4001))


class Raw:
    """A raw connection that negotiated NT LM 0.12; setup() logs on with NT status codes in its
    capabilities."""

    def __init__(self, calling):
        self.sock, _ = bed.session(calling)
        self.challenge = bed.nt_negotiate(self.sock).challenge

    def setup(self, password):
        resp = bed.ntlmv1(password, self.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        return bed.exchange(self.sock, bed.smb(0x73, words,
                                               resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                               mid=2, flags2=0x4001))


for how in ("refused", "logoff"):
    for good in (True, False):
        what = "%s, %s password" % (how, "good" if good else "wrong")
        c = Raw("TUSER")
        if how == "refused":
            r = c.setup(bed.WRONG)
            ck.check(r is not None and r.status == LOGON_FAILURE,
                     "%s: setup %s" % (what, r and hex(r.status)))
        else:
            r = c.setup(bed.PASSWORD)
            ck.check(r is not None and r.status == 0, "%s: setup" % what)
            off = bed.exchange(c.sock, bed.smb(0x74, b"\xff\0\0\0", uid=r.uid, mid=3,
                                               flags2=0x4001))
            ck.check(off is not None and off.status == 0, "%s: logoff" % what)
        disk = bed.scnts(bed.SC_DISKCONNS)
        x = connect_with(c, bed.PASSWORD if good else bed.WRONG)
        if not good:
            ck.check(x is not None and x.status == LOGON_FAILURE,
                     "%s: %s" % (what, x and hex(x.status)))
            ck.check(bed.scnts(bed.SC_DISKCONNS) == disk, "%s: a tree was counted" % what)
            c.sock.close()
            continue
        ck.check(x is not None and x.status == 0 and x.uid != 0,
                 "%s: %s" % (what, x and (hex(x.status), x.uid)))
        if x is None or x.status != 0:
            continue
        # The tree serves the logged-on user, with UID 0 as with the reply's UID.
        for uid in (0, x.uid):
            y = bed.exchange(c.sock, bed.smb(0x10, b"", b"\x04\\\0", tid=x.tid, uid=uid,
                                             mid=6, flags2=0x4001))
            ck.check(y is not None and y.status == 0,
                     "%s: check directory with uid %d: %s" % (what, uid, y and hex(y.status)))
        c.sock.close()

# Null sessions: IPC$ always, DISK only once it is listed.
bed.bedtool("share", "add", "other", bed.path("shares", "disk"))


def anonymous(share):
    conn = bed.impacket_conn("ANONCLI")
    conn.login("", "")
    try:
        conn.disconnectTree(conn.connectTree(share))
        return 0
    except Exception as e:
        return bed.status_of(e)
    finally:
        conn.close()


ck.check(anonymous("IPC$") == 0, "null session to IPC$")
ck.check(anonymous("DISK") == DENIED, "null session to an unlisted DISK")
bed.restart(reg={(LANMAN_PARAMS, "NullSessionShares"): ["public", "disk"]})
for share, want in (("IPC$", 0), ("DISK", 0), ("disk", 0), ("OTHER", DENIED)):
    got = anonymous(share)
    ck.check(got == want, "null session to %s with the list: %s" % (share, got))
ck.done()
