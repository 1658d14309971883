# ozkbed-args: --ini services:ups=ups
# net start, pause, continue and stop of a service program (the bed's svctest under the ups
# key) as root: a start that reports install pending with wait hints and advancing checkpoints
# prints 3522, dots and 3524; a second start 2182; pause 3537, continue 3536, stop
# 3529, a stop of a stopped service 2184. A start whose checkpoint never moves gives up
# after its polls, asks the service to uninstall and ends with 3523, status 2; a start that fails
# at once prints 3523 and the failure code's text; a pause left pending ends with 3539.
import os

import bed

ck = bed.Checks()
C = bed.collapse
link = os.path.join(bed.ROOT, "service", "ups")
if not os.path.exists(link):
    os.symlink(os.path.join(bed.ROOT, "service", "svctest"), link)
base = os.path.join(bed.ROOT, "svctest.ups")


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def plan(lines):
    """The start-up reports of the next start (STATUS CODE MS), none for the plain start."""
    if lines is None:
        if os.path.exists(base + ".plan"):
            os.unlink(base + ".plan")
        return
    with open(base + ".plan", "w") as f:
        f.write("".join("%x %x %d\n" % row for row in lines))


def signals():
    return open(base + ".log").read().split() if os.path.exists(base + ".log") else []


def stopped():
    rc, out, _ = bed.net(["start"])
    return rc == 0 and "UPS" not in C(out).upper().split()


HINT = 0x10000
# Install pending with a hint of a second and checkpoints 1, 2 and 3, then installed.
plan([(0x31, HINT | 0x0A00 | 1, 1000), (0x31, HINT | 0x0A00 | 2, 1000),
      (0x31, HINT | 0x0A00 | 3, 1000), (0x33, 0, 0)])
rc, out, err = bed.net(["start", "ups"])
ck.check(rc == 0 and has(out, bed.msg(3522, "UPS"), bed.msg(3524, "UPS")) and "." in out,
         "net start ups: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["start", "ups"])
ck.check(rc == 2 and has(out + err, bed.msg(2182)), "a second start: %d %r %r" % (rc, out, err))

rc, out, err = bed.net(["pause", "ups"])
ck.check(rc == 0 and has(out, bed.msg(3537, "UPS")), "net pause: %d %r %r" % (rc, out, err))
ck.check(bed.wait_for(lambda: signals()[-1:] == ["SIGSYS"], 10), "SIGSYS: %r" % signals())
rc, out, err = bed.net(["continue", "ups"])
ck.check(rc == 0 and has(out, bed.msg(3536, "UPS")), "net continue: %d %r %r" % (rc, out, err))
ck.check(bed.wait_for(lambda: signals()[-1:] == ["SIGUSR2"], 10), "SIGUSR2: %r" % signals())
# 3527 comes when the answer already shows stop pending, which races with the program's report:
# the unit tests hold that row.
rc, out, err = bed.net(["stop", "ups"])
ck.check(rc == 0 and has(out, bed.msg(3529, "UPS")),
         "net stop: %d %r %r" % (rc, out, err))
ck.check(bed.wait_for(lambda: signals()[-1:] == ["SIGTERM"], 10), "SIGTERM: %r" % signals())
ck.check(bed.wait_for(stopped, 20), "UPS gone from net start")
rc, out, err = bed.net(["stop", "ups"])
ck.check(rc == 2 and has(out + err, bed.msg(2184)), "stop of a stopped service: %d %r %r"
         % (rc, out, err))

# A checkpoint that never moves, no hint: six polls, then the uninstall request (SIGTERM).
open(base + ".log", "w").close()
plan([(0x31, 1, 0)])
rc, out, err = bed.net(["start", "ups"], timeout=120)
ck.check(rc == 2 and has(out + err, bed.msg(3522, "UPS"), bed.msg(3523, "UPS")),
         "a start that never finishes: %d %r %r" % (rc, out, err))
ck.check(bed.wait_for(lambda: signals() == ["SIGTERM"], 10), "asked to uninstall: %r" % signals())
ck.check(bed.wait_for(stopped, 20), "UPS gone after the failed start")

# A start that fails at once with code 3059: 3523 and the code's text.
plan([(0x30, 3059 << 16, 0)])
rc, out, err = bed.net(["start", "ups"], timeout=120)
ck.check(rc == 2 and has(out + err, bed.msg(3523, "UPS")) and "3059" not in out + err
         and has(out + err, bed.msg(3059, "svctest")),
         "a failed start: %d %r %r" % (rc, out, err))

# A pause left pending: the polls end with 3539.
plan(None)
open(base + ".nopause", "w").close()
rc, out, err = bed.net(["start", "ups"])
ck.check(rc == 0, "start again: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["pause", "ups"], timeout=120)
ck.check(rc != 0 and has(out + err, bed.msg(3539, "UPS")),
         "a pause never completed: %d %r %r" % (rc, out, err))
os.unlink(base + ".nopause")
rc, out, err = bed.net(["stop", "ups"])
ck.check(rc == 0, "stop at the end: %d %r %r" % (rc, out, err))
ck.done()
