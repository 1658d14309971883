# Password and confirmation prompts on a terminal, as a person answers them under tmux: the
# probe program calls net's ReadPass and YorN. Typed passwords never show; wrong confirmations,
# backspaces, overlong input, defaults and invalid answers behave as the user expects; the
# terminal gets echo and canonical mode back however the prompt ends; a word given on the
# probe's command line is gone from its argument list.
import os
import signal
import time

import bed

ck = bed.Checks()
PROBE = os.environ["BED_NETPROBE"]
TUSER = 4006
n = [0]


def pane(args, uid=None):
    n[0] += 1
    t = bed.Tmux("%s %s; echo STATUS=$?; stty -a" % (PROBE, args), uid=uid,
                 name="net%d" % n[0])
    return t


def wait_raw(t, timeout=30):
    """Waits until the pane's terminal has echo off (the prompt is printed just before the
    probe turns it off: keys typed earlier would be echoed by the terminal itself)."""
    tty = t._tmux("display-message", "-p", "-t", "t", "#{pane_tty}").strip()
    return bed.wait_for(lambda: "-echo " in bed.run(["stty", "-a", "-F", tty])[1], timeout)


def status_of(screen):
    for line in (screen or "").splitlines():
        if line.startswith("STATUS="):
            return int(line[7:])
    return None


def finished(t, timeout=30):
    s = t.wait("STATUS=", timeout)
    s = t.wait(lambda x: "icanon" in x, timeout) if s else None
    return s or ""


def terminal_restored(screen):
    words = screen.split()
    return "echo" in words and "icanon" in words


for uid in (None, TUSER):
    who = "root" if uid is None else "tuser"
    prompt = bed.msg(4360)
    again = bed.msg(4361)

    # A password read without echo; a backspace first changes nothing.
    t = pane("pass 14 0", uid)
    ck.check(t.wait(prompt) is not None and wait_raw(t), "%s: the password prompt" % who)
    t.send("BSpace")
    t.keys("hunter2x", enter=False)
    t.send("BSpace")
    t.keys("2", enter=True)
    s = finished(t)
    ck.check("hunter2" not in s.replace("PROBE", ""), "%s: the password shows: %r" % (who, s))
    ck.check("PROBE password of 8 characters, last 2" in s, "%s: the password read: %r" % (who, s))
    ck.check(status_of(s) == 0 and terminal_restored(s), "%s: status and terminal: %r" % (who, s))
    t.close()

    # A confirmation that differs: 3728 and asked again; three failures end with 3734.
    t = pane("pass 14 1", uid)
    for attempt in range(3):
        ck.check(t.wait((prompt, attempt + 1)) is not None and wait_raw(t),
                 "%s: prompt %d" % (who, attempt))
        t.keys("first%d" % attempt)
        ck.check(t.wait((again, attempt + 1)) is not None and wait_raw(t),
                 "%s: confirm %d" % (who, attempt))
        t.keys("other%d" % attempt)
    s = finished(t)
    ck.check(s.count(bed.msg(3728)) == 3 and bed.msg(3734) in bed.collapse(s),
             "%s: mismatches: %r" % (who, s))
    ck.check(status_of(s) == 2 and terminal_restored(s), "%s: after mismatches: %r" % (who, s))
    t.close()

    # Too many characters fail the attempt with 3727; a matching pair then passes.
    t = pane("pass 6 1", uid)
    t.wait(prompt)
    wait_raw(t)
    t.keys("toolongpassword")
    ck.check(t.wait(bed.msg(3727)) is not None, "%s: overlong password" % who)
    t.wait((prompt, 2))
    wait_raw(t)
    t.keys("abc")
    t.wait(again)
    wait_raw(t)
    t.keys("abc")
    s = finished(t)
    ck.check("PROBE password of 3 characters, last c" in s and status_of(s) == 0,
             "%s: the pair after an overlong one: %r" % (who, s))
    t.close()

    # Questions: an empty answer takes the default, "yes" is yes, five invalid answers 255.
    question = bed.msg(4350, bed.msg(4341)).split(":")[0]
    t = pane("yorn 0", uid)
    t.wait(question)
    t.keys("")
    s = finished(t)
    ck.check("PROBE answer no" in s and status_of(s) == 0, "%s: default no: %r" % (who, s))
    t.close()
    t = pane("yorn 0", uid)
    t.wait(question)
    t.keys("yes")
    s = finished(t)
    ck.check("PROBE answer yes" in s, "%s: yes: %r" % (who, s))
    t.close()
    t = pane("yorn 1", uid)
    for i in range(5):
        t.wait((question.split("?")[0], i + 1))
        t.keys("maybe")
    s = finished(t)
    ck.check(bed.msg(3757) in bed.collapse(s) and status_of(s) == 255,
             "%s: five invalid answers: %r" % (who, s))
    ck.check(s.count(bed.msg(3756)) == 4, "%s: 3756 before each new round: %r" % (who, s))
    t.close()
    t = pane("yorn 0 /YES", uid)
    s = finished(t)
    ck.check("PROBE answer yes" in s and question not in s, "%s: /YES: %r" % (who, s))
    t.close()


def probe_pid(t):
    shell = t.pid()
    for _ in range(100):
        try:
            with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                kids = f.read().split()
        except OSError:
            kids = []
        # The pane runs sh, which runs the probe script's shell, which runs the probe.
        for k in kids:
            try:
                with open("/proc/%s/task/%s/children" % (k, k)) as f:
                    inner = f.read().split()
            except OSError:
                inner = []
            for i in inner + [k]:
                try:
                    with open("/proc/%s/comm" % i) as f:
                        if f.read().strip() == "netprobe":
                            return int(i)
                except OSError:
                    pass
        time.sleep(0.05)
    return None


# A signal at the password prompt: the terminal gets echo and canonical mode back. The word on
# the command line is gone from the argument list while the prompt waits.
for sig in (signal.SIGTERM, signal.SIGHUP):
    t = pane("pass 14 0 SecretOnLine")
    ck.check(t.wait(bed.msg(4360)) is not None and wait_raw(t), "prompt before %s" % sig.name)
    pid = probe_pid(t)
    ck.check(pid is not None, "the probe's process")
    if pid:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read()
        ck.check(b"SecretOnLine" not in cmdline, "the argument list: %r" % cmdline)
        os.kill(pid, sig)
    s = finished(t)
    ck.check(terminal_restored(s), "terminal after %s: %r" % (sig.name, s))
    t.close()
ck.done()
