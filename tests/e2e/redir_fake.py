# The redirector against a scripted server (FAKESRV, smbfake.py): one dialect per session down
# to the core dialect, a key over 8 bytes, a 34-byte answer, a wrong signature, a transaction
# reply in three pieces out of order and a hostile one, and the session setup's responses by
# LMCompatibilityLevel checked against the fake's challenge with impacket's ntlm module.
import json
import struct

from impacket import ntlm

import bed
import smbfake

ck = bed.Checks()


def requests(log):
    try:
        return [json.loads(l) for l in open(log)]
    except OSError:
        return []


def run_scenario(scenario, lines, addr):
    p, log = bed.fake_server(scenario, "FAKE%s" % scenario.upper()[:8], addr)
    try:
        res = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD] + lines)
    finally:
        p.kill()
        p.wait()
    return res[1:], requests(log)


addrs = iter("127.0.0.%d" % i for i in range(3, 60))


def srv(scenario):
    return "\\\\FAKE%s" % scenario.upper()[:8]


# Core only: five sessions, one dialect each, no session setup; IPC$ refused.
res, reqs = run_scenario("core", ["use Z: %s\\DATA" % srv("core"),
                                  "trans %s 0d000000 - 8 64" % srv("core")], next(addrs))
ck.check(res[0]["rc"] == 0, "core: use %s" % res[0])
negs = [r for r in reqs if r["cmd"] == 0x72]
ck.check(len(negs) == 5 and len(set(r["session"] for r in negs)) == 5,
         "core: five negotiates on five sessions: %d" % len(negs))
ck.check(not any(r["cmd"] == 0x73 for r in reqs), "core: no session setup")
ck.check(res[1]["rc"] == 2141, "core: the transaction's IPC$: %s" % res[1])

# A key of 9 bytes: the password goes as text.
res, reqs = run_scenario("longkey", ["use Z: %s\\DATA" % srv("longkey")], next(addrs))
ss = [r for r in reqs if r["cmd"] == 0x73]
if ck.check(ss, "longkey: a session setup"):
    m = bytes.fromhex(ss[0]["msg"])
    lm, nt = struct.unpack_from("<HH", m, 47)
    ck.check(lm == 24 and nt == 24, "longkey: NT responses still (no challenge: %d/%d)" % (lm, nt))

# A 34-byte answer to the tree connect: 59, the session closed.
res, reqs = run_scenario("short", ["use Z: %s\\DATA" % srv("short")], next(addrs))
ck.check(res[0]["rc"] == 59, "short answer: %s" % res[0])

# A wrong signature on the tree connect's answer of a signing server.
res, reqs = run_scenario("badsig", ["use Z: %s\\DATA" % srv("badsig")], next(addrs))
ck.check(res[0]["rc"] == 1380, "wrong signature: %s" % res[0])

# A transaction reply in three pieces out of order, and one piece outside the buffers.
res, _ = run_scenario("trans3", ["trans %s 0d000000 - 8 64" % srv("trans3")], next(addrs))
ck.check(res[0]["rc"] == 0 and res[0].get("data") == b"abcdefghi".hex() and
         res[0].get("params", "").startswith("00000102"), "three pieces joined: %s" % res[0])
res, _ = run_scenario("transbad", ["trans %s 0d000000 - 8 64" % srv("transbad")], next(addrs))
ck.check(res[0]["rc"] == 59, "a piece outside the reply buffer: %s" % res[0])

# The logon forms by level, checked against the fake's challenge.
for level in (0, 1, 2, 3, 5):
    bed._ini_set("ozkserver", "LMCompatibilityLevel", level)
    res, reqs = run_scenario("logon", ["use Z: %s\\DATA" % srv("logon")], next(addrs))
    ss = [r for r in reqs if r["cmd"] == 0x73]
    if not ck.check(ss, "level %d: a session setup" % level):
        continue
    m = bytes.fromhex(ss[0]["msg"])
    lmlen, ntlen = struct.unpack_from("<HH", m, 47)
    lm, nt = m[61:61 + lmlen], m[61 + lmlen:61 + lmlen + ntlen]
    nthash = ntlm.compute_nthash(bed.PASSWORD)
    lmhash = ntlm.compute_lmhash(bed.PASSWORD)
    if level in (0, 1):
        ck.check(nt == ntlm.ntlmssp_DES_encrypt(nthash, smbfake.CHALLENGE), "level %d: NT" % level)
        ck.check(lm == ntlm.ntlmssp_DES_encrypt(lmhash, smbfake.CHALLENGE), "level %d: LM" % level)
    elif level == 2:
        ck.check(nt == lm == ntlm.ntlmssp_DES_encrypt(nthash, smbfake.CHALLENGE),
                 "level 2: the NT response twice")
    else:
        ck.check(lmlen == 24 and ntlen > 48, "level %d: LMv2 and NTLMv2 (%d/%d)" %
                 (level, lmlen, ntlen))
        # The NTLMv2 proof: HMAC-MD5 under the v2 hash of the challenge and the blob.
        import hmac, hashlib
        v2 = hmac.new(nthash, ("TUSER".encode("utf-16-le") + "TESTDOM".encode("utf-16-le")),
                      hashlib.md5).digest()
        proof = hmac.new(v2, smbfake.CHALLENGE + nt[16:], hashlib.md5).digest()
        ck.check(proof == nt[:16], "level %d: the NTLMv2 proof checks" % level)
        lmproof = hmac.new(v2, smbfake.CHALLENGE + lm[16:], hashlib.md5).digest()
        ck.check(lmproof[:16] == lm[:16], "level %d: the LMv2 proof checks" % level)
bed._ini_set("ozkserver", "LMCompatibilityLevel", 0)
ck.done()
