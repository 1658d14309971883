# ozkbed-args: --capture
# A LAN Manager backup controller's netlogon calls over remote administration on a null session:
# BDC1$ (`bedtool acct BDC1$ bdc`) asks a challenge (126) and authenticates (127) with the
# credentials computed here (the DES session key from the two challenges and the account's NT
# one-way form, impacket.nrpc's ComputeNetlogonCredential); each later call carries the next
# authenticator and its return authenticator is checked. A full synchronisation (130) in 2 KiB
# answers: the domain record first, groups and built-ins, then the users with their group lists,
# 234 and the next reference until 0xFFFFFFFF; a reference never handed out is 2249. Deltas (129)
# at the synchronisation's serial are 2248; after a user is added, the deltas name the new user.
# A machine-password change (128) then lets a new channel authenticate with the new password only.
# The replication trigger (212, an Administrator's call) writes message 108 to the netlogon
# mailslot on this primary. Short blocks are refused at intake. tshark finds no malformed frame.
import os
import struct
import subprocess

import bed
import rap
from Cryptodome.Cipher import DES
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import nrpc

ck = bed.Checks()
NAME = "BDC1"
SYNC, DELTAS = "zb12g12DWrLehig24", "zb12g12b24WWrLehg24"
bed.bedtool("acct", NAME + "$", "bdc")


def des_key(owf, cc, sc):
    """The session key without the strong-key flag: the challenges' sum under the one-way form."""
    a = struct.unpack("<II", cc)
    b = struct.unpack("<II", sc)
    s = struct.pack("<II", (a[0] + b[0]) & 0xFFFFFFFF, (a[1] + b[1]) & 0xFFFFFFFF)
    mid = DES.new(crypto.transformKey(owf[:7]), DES.MODE_ECB).encrypt(s)
    return DES.new(crypto.transformKey(owf[9:16]), DES.MODE_ECB).encrypt(mid) + b"\0" * 8


class Channel:
    def __init__(self, srv, tid, password):
        self.srv, self.tid = srv, tid
        self.owf = ntlm.compute_nthash(password)
        self.ts = 100

    def setup(self):
        cc = os.urandom(8)
        r = rap.call(self.srv, self.tid, 126, "zb8g8", "", [NAME, cc])
        if r.status != 0:
            return r.status
        sc = r.params[0]
        self.key = des_key(self.owf, cc, sc)
        cred = nrpc.ComputeNetlogonCredential(cc, self.key)
        r = rap.call(self.srv, self.tid, 127, "zb8g8", "", [NAME, cred])
        if r.status != 0 or r.smb_status != 0:
            return r.status if r.smb_status == 0 else r.smb_status
        ck.check(r.params[0] == nrpc.ComputeNetlogonCredential(sc, self.key),
                 "the server's credential")
        self.stored = cred
        return 0

    def auth(self):
        self.ts += 1
        lo, hi = struct.unpack("<II", self.stored)
        s = struct.pack("<II", (lo + self.ts) & 0xFFFFFFFF, hi)
        lo, hi = struct.unpack("<II", s)
        self.pending = struct.pack("<II", (lo + 1) & 0xFFFFFFFF, hi)
        return nrpc.ComputeNetlogonCredential(s, self.key) + struct.pack("<I", self.ts)

    def check(self, ret, what):
        ok = ret[:8] == nrpc.ComputeNetlogonCredential(self.pending, self.key)
        ck.check(ok, "return authenticator of %s" % what)
        if ok:
            self.stored = self.pending

    def raw(self, api, pdesc, values):
        """(decoded reply, raw data) of a call whose data is one raw record."""
        st, params, data = rap.transact(self.srv, self.tid, rap.request(api, pdesc, "", values))
        r = rap.decode(params, b"", pdesc)
        r.smb_status = st
        return r, data

    def sync(self, ref, buflen=2048):
        return self.raw(130, SYNC, [NAME, self.auth(), ref, 0, buflen])

    def deltas(self, rid, count=50, buflen=8000):
        return self.raw(129, DELTAS, [NAME, self.auth(), rid, count, 0, buflen])


def records(data):
    out, at = [], 0
    while at + 4 <= len(data):
        n = struct.unpack_from("<H", data, at)[0]
        if n < 4 or at + n > len(data):
            ck.check(False, "record at %d of length %d" % (at, n))
            break
        out.append((data[at + 2], data[at:at + n]))
        at += n
    return out


def name_of(rec):
    return rec[1][4:4 + 21].split(b"\0")[0].decode("latin-1")


c = bed.impacket_conn("RAPNLBDC")
c.login("", "")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
ch = Channel(srv, tid, bed.PASSWORD)
ck.check(ch.setup() == 0, "channel set-up")

# ---- Full synchronisation, in one answer and in chunks ----
def full_sync(buflen, later=None):
    run, ref, answers, rid, r = b"", 0, 0, None, None
    while answers < 200:
        r, data = ch.sync(ref, later if answers and later else buflen)
        answers += 1
        ch.check(r.params[0] if r.params else b"", "sync %d" % answers)
        run += data
        if len(r.params) < 4:
            break
        ref, rid = r.params[2], r.params[3]
        if r.status != 234:
            break
    ck.check(r.status == 0 and ref == 0xFFFFFFFF,
             "sync of %d-byte answers ends: %s ref %#x" % (buflen, r.status, ref))
    return run, answers, rid


whole, _, rid = full_sync(60000)
recs = records(whole)
kinds = [k for k, _ in recs]
ck.check(kinds[:1] == [1], "the domain record first: %r" % kinds[:3])
users = [name_of(x) for x in recs if x[0] == 3]
for u in ("Administrator", "Guest", "tuser", "BDC1$"):
    ck.check(u in users, "%s in the synchronisation: %r" % (u, users))
ck.check(all(kinds[i + 1] == 4 for i, k in enumerate(kinds) if k == 3),
         "each user is followed by its group list")
ck.check(rid is not None and rid[:8] == b"TESTSRV\0", "record identifier %r" % rid)
# A first answer that holds the domain, the groups and the built-ins, then one user at a time: the
# run read again from the saved position is the same byte for byte.
first = sum(len(b) for k, b in recs if k not in (3, 4))
pair = max(len(recs[i][1]) + len(recs[i + 1][1]) for i, k in enumerate(kinds) if k == 3)
chunked, answers, _ = full_sync(first + pair, pair)
ck.check(answers >= len(users) and chunked == whole,
         "chunked sync: %d answers, %d bytes, %d in one" % (answers, len(chunked), len(whole)))
tiny, _ = ch.sync(0, first - 1)
ch.check(tiny.params[0] if tiny.params else b"", "a sync too small for the groups")
ck.check(tiny.status == 2123, "groups not fitting the first answer: %s" % tiny.status)

r, _ = ch.sync(0)
ch.check(r.params[0], "a new sync")
r, _ = ch.sync(7)
ch.check(r.params[0] if r.params else b"", "a wrong reference")
ck.check(r.status == 2249, "wrong reference: %s" % r.status)

# ---- Deltas ----
r, data = ch.deltas(rid)
ch.check(r.params[0] if r.params else b"", "deltas up to date")
ck.check(r.status == 2248 and data == b"", "deltas at the current serial: %s" % r.status)
a = bed.impacket_conn("RAPNLADM")
a.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
asrv, atid = a.getSMBServer(), a.connectTree("IPC$")
L1 = "B21BB16DWzzWz"
rec = rap.record(L1, ["nlnew", 0, b"Nl-new-pw1".ljust(16, b"\0"), 0, 1, None, "", 0x201, None])
r = rap.call(asrv, atid, 113, "WsTWW", L1, [1, 0, len("Nl-new-pw1")], rec)
ck.check(r.status == 0, "add nlnew: %s" % r.status)
r, data = ch.deltas(rid)
ch.check(r.params[0] if r.params else b"", "deltas")
got = [name_of(x) for x in records(data) if x[0] == 3]
ck.check(r.status == 0 and r.entries and "nlnew" in got,
         "deltas after the add: %s %r %r" % (r.status, r.entries, got))
ck.check(r.params and struct.unpack_from("<I", r.params[-1], 20)[0] >
         struct.unpack_from("<I", rid, 20)[0], "the record identifier's serial moved on")

# ---- Machine password ----
NEW = "Bdc1-new-pw"
r = rap.call(srv, tid, 128, "zb12g12b16", "",
             [NAME, ch.auth(), crypto.SamEncryptNTLMHash(ntlm.compute_nthash(NEW), ch.key)])
ck.check(r.status == 0, "password set: %s" % r.status)
if r.status == 0:
    ch.check(r.params[0], "password set")
old = Channel(srv, tid, bed.PASSWORD)
ck.check(old.setup() != 0, "the old machine password no longer authenticates")
new = Channel(srv, tid, NEW)
ck.check(new.setup() == 0, "the new machine password authenticates")
r, _ = new.sync(0, 60000)
ck.check(r.status in (0, 234), "sync over the new channel: %s" % r.status)

# ---- Refusals ----
# A null authenticator does not pass the intake's descriptor check (an SMB error).
r = rap.call(srv, tid, 130, "zOg12DWrLehig24", "", [NAME, 0, 0, 2048])
ck.check(r.status is None and r.smb_status != 0,
         "sync without an authenticator: %s %#x" % (r.status, r.smb_status))
short = struct.pack("<H", 129) + DELTAS.encode() + b"\0\0" + NAME.encode() + b"\0" + \
    ch.auth() + b"\0" * 10
st, _, _ = rap.transact(srv, tid, short)
ck.check(st != 0, "a record identifier cut short is refused at intake: %#x" % st)
r = rap.call(srv, tid, 212, "D", "", [0])
ck.check(r.status == 5, "replication trigger on a null session: %s" % r.status)

# ---- Replication trigger ----
msdir = os.path.join(bed.ROOT, "mailslot")
reader = subprocess.Popen([bed.BEDTOOL, "mslot", "read", r"\MAILSLOT\NET\NETLOGON", "30000"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
ck.check(bed.wait_for(lambda: any("netlogon" in f.lower() for _, _, fs in os.walk(msdir)
                                  for f in fs), 30), "the netlogon mailslot made")
r = rap.call(asrv, atid, 212, "D", "", [0])
out, err = reader.communicate(timeout=60)
ck.check(r.status == 0 and out.strip() == "6c00",
         "replicate: %s, the mailslot got %r (%r)" % (r.status, out, err))

a.logoff()
c.logoff()
# The capture is written behind the traffic: wait for the last reply before reading it.
bed.wait_for(lambda: "212" in bed.tshark("-Y", "lanman && tcp.srcport == 139", "-T", "fields",
                                         "-e", "lanman.function_code").split(), 30)
# The status-only refusal of the null session's 212 carries the status word alone, which tshark
# reads as cut short.
bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139 && "
                 "!(lanman.function_code == 212 && lanman.status == 5)")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
