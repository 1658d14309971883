# ozkbed-args: --capture
# Secrets through libnetstub's LSA client (rpccli) as the Administrator against TESTSRV: a
# secret's current and old values round-trip encrypted under the SMB session key, its set times
# come back as UNIX seconds; private data stores, retrieves and is deleted by a null value; no
# value travels in the clear.
import time

import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    return out[1:]


probe = run(["lsa.open %s" % SRV, "lsa.secret.create NETSTUBPROBE", "key secret",
             "lsa.secret.query", "lsa.delete secret"])
# The server keeps the session key of our redirector's (vouched-for) logon: a fresh secret's
# query is answered, not refused with 0xC0000001.
ck.check(len(probe) == 5 and probe[2].get("rc") == "0x00000000" and
         probe[3].get("rc") == "0x00000000", "the session key on both sides: %s" % probe)

before = int(time.time())
SECRET_VALUE, OLD_VALUE, PRIVATE_VALUE = "Hush4Netstub", "OldHush4Netstub", "Priv4Netstub"
out = run([
    "lsa.open %s" % SRV,
    "lsa.secret.create NETSTUBSECRET",
    "lsa.secret.set %s %s" % (SECRET_VALUE, OLD_VALUE),
    "lsa.secret.query",
    "lsa.close secret",
    "lsa.store NetstubKey %s" % PRIVATE_VALUE,
    "lsa.retrieve NetstubKey",
    "lsa.store NetstubKey @null",
    "lsa.retrieve NetstubKey",
    "lsa.close policy",
])
ck.check(len(out) == 10, "%d results: %s" % (len(out), out))
if len(out) == 10:
    for i in (0, 1, 2, 3, 4, 5, 6, 7, 9):
        ck.check(out[i].get("rc") == "0x00000000", "step %d: %s" % (i, out[i]))
    q = out[3]
    ck.check(q.get("current") == SECRET_VALUE and q.get("old") == OLD_VALUE,
             "the secret's values round-trip: %s" % q)
    now = int(time.time())
    for k in ("current_set", "old_set"):
        ck.check(before - 5 <= int(q.get(k, "0")) <= now + 5, "%s in UNIX seconds: %s" % (k, q))
    ck.check(out[6].get("value") == PRIVATE_VALUE, "private data round-trips: %s" % out[6])
    ck.check(out[8].get("rc") == "0xc0000034", "private data deleted: %s" % out[8])

bed.wait_for(lambda: bed.tshark("-Y", "lsarpc").strip() != "", 20)
bad = bed.tshark("-Y", "lsarpc && _ws.malformed")
ck.check(not bad.strip(), "malformed lsarpc frames:\n" + bad[:2000])
raw = bed.tshark("-T", "fields", "-e", "dcerpc.stub_data", "-e", "smb.file_data").replace(":", "")
for text in (SECRET_VALUE, OLD_VALUE, PRIVATE_VALUE):
    for form in (text.encode(), text.encode("utf-16-le")):
        ck.check(form.hex() not in raw, "%r in the clear on the wire" % form)
ck.done()
