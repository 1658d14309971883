# Logon refusals by account state, for an NT-status client (impacket, NTLMv1), DOS-error clients
# (raw NT LM 0.12 without NT statuses with NTLMv1 and with crafted NTLMv2 responses; raw
# LANMAN2.1 and "MICROSOFT NETWORKS 3.0" with LM responses) and smbclient: the status or
# class/code reported and the Security event that names the account.
import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
for name, state in [("tdisabled", "disabled"), ("texpired", "expired"), ("tlocked", "locked"),
                    ("tmustchg", "mustchg"), ("thours", "hours"), ("twksta", "wksta")]:
    bed.bedtool("acct", name, state)
bed.bedtool("audit", "on")

rows = [
    # account, password ok, NT status, DOS class/code, audit event, smbclient's text
    ("tuser", True, 0, (0, 0), 528, None),
    ("tuser", False, 0xC000006D, (1, 5), 529, "NT_STATUS_LOGON_FAILURE"),
    ("nosuchuser", True, 0xC000006D, (1, 5), 529, "NT_STATUS_LOGON_FAILURE"),
    ("tdisabled", True, 0xC0000072, (2, 2239), 531, "NT_STATUS_ACCOUNT_DISABLED"),
    ("texpired", True, 0xC0000193, (2, 2239), 532, "NT_STATUS_ACCOUNT_EXPIRED"),
    ("tlocked", True, 0xC0000234, (1, 5), 539, "NT_STATUS_ACCOUNT_LOCKED_OUT"),
    ("tmustchg", True, 0xC0000224, (2, 2242), 537, "NT_STATUS_PASSWORD_MUST_CHANGE"),
    ("thours", True, 0xC000006F, (2, 2241), 530, "NT_STATUS_INVALID_LOGON_HOURS"),
    ("twksta", True, 0xC0000070, (2, 2240), 533, "NT_STATUS_INVALID_WORKSTATION"),
]
for account, good, status, dos, event, text in rows:
    pw = bed.PASSWORD if good else bed.WRONG
    row = "%s/%s" % (account, "good" if good else "wrong")

    c = bed.impacket_conn("MATIMP")
    try:
        c.login(account, pw, "TESTDOM")
        got = 0
    except SessionError as e:
        got = e.getErrorCode()
    c.close()
    ck.check(got == status, "%s: impacket got 0x%08x, not 0x%08x" % (row, got, status))

    s, r = bed.logged_on("MATRAW", user=account, password=pw)
    ck.check(r is not None and (r.eclass, r.ecode) == dos,
             "%s: DOS client got %s, not %s" % (row, r and (r.eclass, r.ecode), dos))
    s.close()

    s, a = bed.session("MATV2")
    n = bed.nt_negotiate(s)
    lm, nt = bed.ntlmv2(account, pw, "TESTDOM", n.challenge)
    r = bed.setup_with(s, account, "TESTDOM", lm, nt)
    ck.check(r is not None and (r.eclass, r.ecode) == dos,
             "%s: NTLMv2 client got %s, not %s" % (row, r and (r.eclass, r.ecode), dos))
    s.close()

    # An LM 2.x client gets the table's class 2 codes; a level-2 client class 1 code 5.
    for dialect, want in (("LANMAN2.1", dos), ("MICROSOFT NETWORKS 3.0",
                                               (0, 0) if status == 0 else (1, 5))):
        s, n, r = bed.lm_logon("MATLM", dialect, account, pw)
        ck.check(r is not None and (r.eclass, r.ecode) == want,
                 "%s: %s client got %s, not %s" % (row, dialect, r and (r.eclass, r.ecode), want))
        s.close()

    rc, out = bed.smbclient(user=account, password=pw, name="MATSMB")
    if status:
        ck.check(text in out and rc != 0, "%s: smbclient %d %r" % (row, rc, out))
    else:
        ck.check(bed.served(rc, out), "%s: smbclient %d %r" % (row, rc, out))

    evs = [e for e in bed.events("Security")
           if e[0] == event and e[2] and e[2][0].upper() == account.upper()]
    ck.check(len(evs) >= 6, "%s: %d events %d naming the account" % (row, len(evs), event))

# The anonymous logon is no refusal.
a = bed.impacket_conn("MATANON")
try:
    a.login("", "")
except SessionError as e:
    ck.check(False, "anonymous: %s" % e)
a.close()
ck.done()
