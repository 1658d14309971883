# rpcclient's LSA commands against \pipe\lsarpc as the Administrator: the policy query, name and
# SID translation, the privilege list, the account SIDs, the caller's name and an account's
# rights all succeed.
import bed

ck = bed.Checks()
for cmd, want in (("lsaquery", "TESTDOM"),
                  ("lookupnames tuser Administrator", "S-1-5-21-"),
                  ("lookupsids S-1-5-32-544", "ADMINISTRATORS"),
                  ("enumprivs", "SEBACKUPPRIVILEGE"),
                  ("lsaenumsid", "S-1-5-"),
                  ("getusername", "ADMINISTRATOR"),
                  ("lsaenumacctrights S-1-5-32-544", None)):
    rc, out = bed.rpcclient(cmd, admin=True)
    ok = rc == 0 and "NT_STATUS" not in out.replace("NT_STATUS_OK", "")
    ck.check(ok and (want is None or want in out.upper()), "rpcclient %s: %s" % (cmd, out))
ck.done()
