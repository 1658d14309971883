# ozkbed-args: --lp
# The job-done command the print system runs is built of name characters only: a client whose
# computer name holds shell characters, and a notify name set to a command substitution, reach
# jobdonmsg as plain words, and no shell ever runs them.
import os

import bed
import rap

ck = bed.Checks()
L1 = "WB21BB16B10zWWzDDz"
# The file a shell would write; a name of its own, since /tmp is shared with other tests.
MARK = "/tmp/ozkjd"
if os.path.lexists(MARK):
    os.unlink(MARK)

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
log = bed.path("artifacts", "jobdonmsg.log")


def print_from(calling, data):
    c = bed.impacket_conn(calling)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("Q1")
    fid = c.createFile(tid, "job.txt")
    c.writeFile(tid, fid, data)
    c.closeFile(tid, fid)
    c.close()


print_from("A;id>/tmp/ozkjd", b"first job\n" * 20)
ck.check(bed.wait_for(lambda: os.path.exists(log), 20), "jobdonmsg did not run")

# The second job is held; its notify name is set before it prints.
bed.bedtool("lp", "disable", "P1")
print_from("PC2", b"second job\n" * 20)
c = bed.impacket_conn("RAPJD01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
r = rap.call(srv, tid, 76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0x4000])
jobs = [x[0] for x in r.records]
ck.check(len(jobs) == 1, "held jobs: %s" % r.records)
if jobs:
    st = rap.call(srv, tid, 147, "WWsTP", L1, [jobs[0], 1, 3], data=b"`id`\0").status
    ck.check(st == 0, "set the notify name: %s" % st)
bed.bedtool("lp", "enable", "P1")
ck.check(bed.wait_for(lambda: len(open(log).read().splitlines()) >= 2, 20),
         "the second job-done line: %r" % open(log).read())
lines = open(log).read().splitlines()
first = lines[0].split() if lines else []
second = lines[1].split() if len(lines) > 1 else []
ck.check(first[:1] and first[0].upper() == "A_ID__TMP_OZKJD", "first line: %r" % lines)
ck.check(second[:1] == ["_id_"], "second line: %r" % lines)
ck.check(not os.path.exists(MARK), "%s exists: a shell ran the command" % MARK)
ck.done()
