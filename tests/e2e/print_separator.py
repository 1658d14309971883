# ozkbed-args: --lp
# A queue's separator file at print time: a readable regular file is printed ahead of each job;
# a directory is no separator, so the job prints alone, the tree's copy of the share forgets it
# (the following jobs on that tree print alone too) and no missing-separator event is written;
# a file removed after it was set prints the job alone with that event.
import os
import shutil

import bed
import rap

ck = bed.Checks()
Q1 = "B13BWWWzzzzzWW"

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")
os.chmod(bed.T, 0o755)

c = bed.impacket_conn("SEPADM01")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
asrv, atid = c.getSMBServer(), c.connectTree("IPC$")


def set_separator(path):
    return rap.call(asrv, atid, 71, "zWsTP", Q1, ["Q1", 1, 5], data=path.encode() + b"\0").status


def printed_files():
    if not os.path.isdir(out_dir):
        return []
    return sorted(os.listdir(out_dir))


def print_jobs(datas):
    """Prints each of datas over one tree of one session; the new files of out/P1, read once
    every request has ended."""
    before = set(printed_files())
    p = bed.impacket_conn("SEPCLI01")
    p.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = p.connectTree("Q1")
    for d in datas:
        fid = p.createFile(tid, "job.txt")
        p.writeFile(tid, fid, d)
        p.closeFile(tid, fid)
    p.close()
    bed.wait_for(lambda: bed.bedtool("lp", "requests").strip() == "" and
                 len(set(printed_files()) - before) >= len(datas), 20)
    out = []
    for name in printed_files():
        if name not in before:
            with open(os.path.join(out_dir, name), "rb") as f:
                out.append(f.read())
    return out


def missing_events():
    return [e for e in bed.events("System") if e[0] & 0xFFFF == 6058]


banner = b"*** separator page ***\n"
sep_file = bed.path("page.sep")
with open(sep_file, "wb") as f:
    f.write(banner)
os.chmod(sep_file, 0o644)
sep_dir = bed.path("page.dir")
os.mkdir(sep_dir)
os.chmod(sep_dir, 0o755)
job1, job2 = b"first job\n" * 40, b"second job\n" * 40

ck.check(set_separator(sep_file) == 0, "a regular separator file")
got = print_jobs([job1])
ck.check(len(got) >= 1 and b"".join(got).startswith(banner) and b"".join(got).endswith(job1),
         "with a separator file: %r" % [g[:40] for g in got])

ck.check(set_separator(sep_dir) == 0, "a directory as the separator")
events = len(missing_events())
got = print_jobs([job1, job2])
ck.check(sorted(got) == sorted([job1, job2]), "with a directory: %r" % [g[:40] for g in got])
ck.check(len(missing_events()) == events, "a missing-separator event for a directory: %s"
         % missing_events()[events:])

gone = bed.path("gone.sep")
shutil.copy(sep_file, gone)
os.chmod(gone, 0o644)
ck.check(set_separator(gone) == 0, "a separator file to remove")
os.unlink(gone)
got = print_jobs([job1])
ck.check(got == [job1], "with a removed separator file: %r" % [g[:40] for g in got])
ck.check(bed.wait_for(lambda: len(missing_events()) > events, 10),
         "no missing-separator event for a removed file: %s" % bed.events("System")[-3:])
ck.done()
