# A new connection with VC 0 from a calling name drops the older sessions of that name, in any
# server process, but only once it has logged on with a checked password; names ending "~X"
# are never dropped.
import bed

ck = bed.Checks()
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})


def answers(s):
    s.settimeout(3)
    x = bed.exchange(s, bed.smb(0x71, tid=0x7777))
    return x is not None


rows = [
    # calling name, how the second connection logs on, older session dropped
    ("VCGOOD", "good", True),
    ("VCWRONG", "wrong", False),
    ("VCANON", "anonymous", False),
    ("VCKEEP~X", "good", False),
]
for name, how, dropped in rows:
    old, r = bed.logged_on(name)
    ck.check(r is not None and r.status == 0, "%s: the first logon failed" % name)
    user, pw = {"good": ("tuser", None), "wrong": ("tuser", bed.WRONG),
                "anonymous": (None, None)}[how]
    new, r2 = bed.logged_on(name, user=user, password=pw, vc=0)
    ck.check(r2 is not None and (r2.status == 0) == (how != "wrong"),
             "%s: second logon (%s) status %s" % (name, how, r2 and hex(r2.status)))
    if dropped:
        ck.check(bed.wait_for(lambda: not answers(old), 5), "%s: the older session stays" % name)
    else:
        ck.check(answers(old), "%s: the older session was dropped by a %s logon" % (name, how))
    ck.check(answers(new), "%s: the new session does not answer" % name)
    old.close()
    new.close()

# With one VC per process the two connections of a name are served by different processes, and
# the drop still reaches the older one.
a, r = bed.logged_on("VCSPREAD")
b, a2 = bed.session("VCSPREAD")
n = bed.nt_negotiate(b)
both = bed.serving_pids("VCSPREAD")
ck.check(len(set(both)) == 2, "VCSPREAD: not served by two processes: %s" % both)
r2 = bed.session_setup(b, "tuser", bed.PASSWORD, n.challenge, vc=0)
ck.check(r2 is not None and r2.status == 0, "VCSPREAD: second logon failed")
ck.check(bed.wait_for(lambda: not answers(a), 5), "VCSPREAD: the older session stays")
ck.check(answers(b), "VCSPREAD: the new session does not answer")
a.close()
b.close()
ck.done()
