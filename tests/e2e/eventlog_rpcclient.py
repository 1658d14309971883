# ozkbed-args: --capture
# rpcclient's event-log commands over \PIPE\eventlog as the Administrator: the record count and
# the oldest record of the System log, a read of it, an event reported to the Application log
# (one record more there), a backup of the System log written where the DOS name points; eventlog_loginfo
# asks for opnum 22, which lies beyond the interface, and gets the out-of-range fault.
import os
import tempfile

import bed

ck = bed.Checks()


def run(cmd):
    rc, out = bed.rpcclient(cmd, admin=True)
    return rc, out


rc, out = run("eventlog_numrecord System")
ck.check(rc == 0 and "number of records" in out.lower(), "numrecord (%d): %s" % (rc, out[-400:]))
rc, out = run("eventlog_oldestrecord System")
ck.check(rc == 0 and "oldest" in out.lower(), "oldestrecord (%d): %s" % (rc, out[-400:]))
# The read prints its records only at a debug level: success is a clean exit.
rc, out = run("eventlog_readlog System")
ck.check(rc == 0 and "NT_STATUS" not in out and "failed" not in out.lower(),
         "readlog (%d): %s" % (rc, out[-400:]))


def app_count():
    rc, out = run("eventlog_numrecord Application")
    return int(out.split(":")[-1]) if rc == 0 and "records:" in out else -1


before = app_count()
rc, out = run("eventlog_reportevent Application")
ck.check(rc == 0 and "NT_STATUS" not in out, "reportevent (%d): %s" % (rc, out[-400:]))
ck.check(app_count() == before + 1,
         "one event more in the Application log (%d before)" % before)

work = tempfile.mkdtemp(prefix="ozkelf", dir="/tmp")
try:
    target = os.path.join(work, "sysbak.evt")
    rc, out = run("eventlog_backuplog System C:" + target.replace("/", "\\\\"))
    ck.check(rc == 0 and os.path.exists(target), "backuplog (%d): %s" % (rc, out[-400:]))
finally:
    for f in os.listdir(work):
        os.unlink(os.path.join(work, f))
    os.rmdir(work)

rc, out = run("eventlog_loginfo System")
ck.check("PROCNUM_OUT_OF_RANGE" in out, "loginfo (%d): %s" % (rc, out[-400:]))
ck.done()
