# The NT response decides whenever a client sends one: tuser's 14-character password in the
# wrong case, or with a 15th character added (the LM response is the same for both), is refused
# to impacket (NTLMv1 with its LM response) and to an NTLMv2 client, while a LANMAN2.1 client,
# which has only the LM response, logs on with them as LM allows.
import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
rows = [
    # password, NTLMv1 and NTLMv2 clients log on, the LM-only client logs on
    ("right password", bed.PASSWORD, True, True),
    ("a 15th character", bed.PASSWORD + "x", False, True),
]
if bed.PASSWORD.swapcase() != bed.PASSWORD:
    rows.append(("wrong case", bed.PASSWORD.swapcase(), False, True))
for what, pw, nt_ok, lm_ok in rows:
    c = bed.impacket_conn("NTFIRSTI")
    try:
        c.login("tuser", pw, "TESTDOM")
        got = 0
    except SessionError as e:
        got = e.getErrorCode()
    c.close()
    ck.check(got == (0 if nt_ok else 0xC000006D), "%s: impacket got 0x%08x" % (what, got))

    s, a = bed.session("NTFIRSTV")
    n = bed.nt_negotiate(s)
    lm, nt = bed.ntlmv2("tuser", pw, "TESTDOM", n.challenge)
    r = bed.setup_with(s, "tuser", "TESTDOM", lm, nt)
    ck.check(r is not None and (r.status == 0) == nt_ok,
             "%s: NTLMv2 client got %s" % (what, r and (r.eclass, r.ecode)))
    s.close()

    s, n, r = bed.lm_logon("NTFIRSTL", "LANMAN2.1", "tuser", pw)
    ck.check(r is not None and (r.status == 0) == lm_ok,
             "%s: LANMAN2.1 client got %s" % (what, r and (r.eclass, r.ecode)))
    s.close()
ck.done()
