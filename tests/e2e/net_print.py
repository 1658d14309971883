# ozkbed-args: --lp
# net print against lpsched through the bed's server, with two jobs smbclient prints to Q1 (its
# printer disabled so that they wait), each result read back with the DosPrint calls (impacket,
# tests/bed/rap.py) or lpsched's requests: net print lists Q1 with its jobs, net print Q1 the one
# queue, net print JOB the nine rows; /HOLD and /RELEASE change the job's status, /LAST puts it
# behind the other, /FIRST in front, /DELETE removes it, a job deleted through DosPrintJobDel
# stays listed, marked, on the same connection; the queue's /HOLD /PRIORITY:3,
# /RELEASE, /ROUTE, /OPTIONS and /PURGE; job numbers above 65535 (3961), a valued switch without its value (3505) and a bad
# /PRIORITY (3952).
import bed
import rap

ck = bed.Checks()
C = bed.collapse
Q1 = "B13BWWWzzzzzWW"
Q3 = "zWWWWzzzzWWzzl"
J1 = "WB21BB16B10zWWzDDz"

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
bed.bedtool("lp", "disable", "P1")

c = bed.impacket_conn("NETPRQ01")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def jobs():
    r = rap.call(srv, tid, 76, "zWrLeh", J1, ["Q1", 1, 0x4000])
    return r.records if r.status == 0 else None


def lp_requests():
    return bed.bedtool("lp", "requests").strip().splitlines()


def job(jid):
    r = rap.call(srv, tid, 77, "WWrLh", J1, [jid, 1, 0x1000])
    return r.records[0] if r.status == 0 and r.records else None


def queue(level):
    r = rap.call(srv, tid, 70, "zWrLh", Q1 if level == 1 else Q3, ["Q1", level, 0x1000])
    return r.records[0] if r.status == 0 and r.records else None


def value(out, label):
    for line in out.splitlines():
        if line.startswith(label):
            return line[len(label):].strip()
    return None


src = bed.path("artifacts", "netprint.txt")
with open(src, "w") as f:
    f.write("net print\n" * 40)
for n in range(2):
    rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1", name="NETPRT%02d" % n)
    ck.check(bed.served(rc, out), "smbclient print: %d %r" % (rc, out))
ck.check(bed.wait_for(lambda: jobs() is not None and len(jobs()) == 2, 20), "two jobs: %s"
         % jobs())
ids = sorted(j[0] for j in jobs() or [])
requests = lp_requests()
ck.check(len(ids) == 2 and len(requests) == 2, "ids %s, lpsched's requests %s" % (ids, requests))
j1, j2 = (ids + [0, 0])[:2]

rc, out, err = bed.net(["print"])
qline = [l for l in out.splitlines() if l.startswith("Q1 ")]
jlines = [l for l in out.splitlines() if l.startswith("     ") and l.split()]
ck.check(rc == 0 and has(out, bed.msg(4374, "\\\\TESTSRV")) and qline
         and qline[0].split()[2] == "2" and "*" in qline[0], "net print: %d %r %r"
         % (rc, out, err))
listed = sorted(int(l.split()[1]) for l in jlines if len(l.split()) > 1
                and l.split()[1].isdigit())
ck.check(listed == ids, "the job lines %s against the server's %s" % (listed, ids))
rc, out, err = bed.net(["print", "Q1"])
ck.check(rc == 0 and any(l.startswith("Q1 ") for l in out.splitlines()), "net print Q1: %d %r %r"
         % (rc, out, err))

rc, out, err = bed.net(["print", str(j1)])
rows = [l for l in out.splitlines() if "  " in l]
ck.check(rc == 0 and value(out, "Job #") == str(j1) and len(rows) == 9, "net print JOB: %d %r %r"
         % (rc, out, err))
user = value(out, "Submitting user")
ck.check(user is not None and user.upper() == (job(j1) or ["", ""])[1].upper(),
         "the user %r against %r" % (user, job(j1)))

rc, out, err = bed.net(["print", str(j1), "/HOLD"])
ck.check(rc == 0 and job(j1) is not None and job(j1)[7] & 3 == 1, "/HOLD: %d %r, %s"
         % (rc, out + err, job(j1)))
rc, out, err = bed.net(["print", str(j1)])
ck.check(value(out, "Status") == C(bed.msg(4847)), "net print JOB after /HOLD: %r" % out)
rc, out, err = bed.net(["print", str(j1), "/RELEASE"])
ck.check(rc == 0 and job(j1) is not None and job(j1)[7] & 3 == 0, "/RELEASE: %d %r, %s"
         % (rc, out + err, job(j1)))
# /LAST puts the job behind the other (the server gives the request it moves a new number);
# /FIRST puts it in front again.
notify = (job(j1) or [None] * 4)[3]
rc, out, err = bed.net(["print", str(j1), "/LAST"])
order = sorted(jobs() or [], key=lambda j: j[6])
ck.check(rc == 0 and len(order) == 2 and order[0][0] == j2 and order[1][3] == notify,
         "/LAST: %d %r, %s" % (rc, out + err, order))
j1 = order[1][0] if len(order) == 2 else j1
rc, out, err = bed.net(["print", str(j1), "/FIRST"])
order = sorted(jobs() or [], key=lambda j: j[6])
ck.check(rc == 0 and len(order) == 2 and order[0][3] == notify, "/FIRST: %d %r, %s"
         % (rc, out + err, order))
j1 = [j[0] for j in jobs() or [] if j[3] == notify][:1] or [j1]
j1 = j1[0]
rc, out, err = bed.net(["print", str(j1), "/DELETE"])
# lpsched's view.
ck.check(rc == 0 and bed.wait_for(lambda: len(lp_requests()) == 1, 10), "/DELETE: %d %r, %s"
         % (rc, out + err, lp_requests()))
# The deleting connection's own listing (the model is per server process): the job it deleted
# stays listed, marked (0x8000, sent as 0x8003), for the retention time, and the listing answers.
deleted = rap.call(srv, tid, 81, "W", "", [j2])
listing = rap.call(srv, tid, 76, "zWrLeh", J1, ["Q1", 1, 0x4000])
ck.check(deleted.status == 0 and listing.status == 0
         and [j[7] for j in listing.records if j[0] == j2] == [0x8003],
         "the listing after DosPrintJobDel: %s %s, %s" % (deleted.status, listing.status,
                                                         listing.records))

for args, msg in ((["print", "70000"], bed.msg(3961)),
                  (["print", "Q1", "/PRIORITY:high"], bed.msg(3952, "/PRIORITY"))):
    rc, out, err = bed.net(args)
    ck.check(rc == 2 and has(err, msg), "net %s: %d %r" % (" ".join(args), rc, err))
rc, out, err = bed.net(["print", "Q1", "/PRIORITY"])
ck.check(rc != 0 and has(err, bed.msg(3505)), "/PRIORITY without its value: %d %r" % (rc, err))

rc, out, err = bed.net(["print", "Q1", "/HOLD", "/PRIORITY:3"])
q3 = queue(3)
ck.check(rc == 0 and q3 is not None and q3[1] == 3 and q3[9] & 1, "/HOLD /PRIORITY:3: %d %r, %s"
         % (rc, out + err, q3))
rc, out, err = bed.net(["print", "Q1", "/RELEASE"])
q3 = queue(3)
ck.check(rc == 0 and q3 is not None and not q3[9] & 1, "/RELEASE: %d %r, %s" % (rc, out + err, q3))
rc, out, err = bed.net(["print", "Q1", "/ROUTE:P1"])
q1 = queue(1)
ck.check(rc == 0 and q1 is not None and "P1" in (q1[7] or ""), "/ROUTE:P1: %d %r, %s"
         % (rc, out + err, q1))
rc, out, err = bed.net(["print", "Q1", "/OPTIONS"])
ck.check(rc == 0 and has(out, bed.msg(4370, "Q1")) and value(out, "Priority") == "3"
         and "P1" in (value(out, "Print devices") or ""), "/OPTIONS: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["print", "Q1", "/PURGE"])
ck.check(rc == 0 and bed.wait_for(lambda: lp_requests() == [], 10), "/PURGE: %d %r, %s"
         % (rc, out + err, lp_requests()))
bed.bedtool("lp", "enable", "P1")
c.logoff()
ck.done()
