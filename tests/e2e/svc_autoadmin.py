# Automatic administration end to end: root writes a client's name and the challenge of its
# session on a code-6 channel of ozk.ctrl; ozk.ctrl tells the serving ozk.srv, whose answer comes
# back as a one-blank acknowledgement, and that session then logs on with a wrong password. The
# same message from a peer that is not root lets nobody in, and a session whose challenge was
# not named still needs the password.
import os
import subprocess
import sys

import bed

ck = bed.Checks()
build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bed.BEDTOOL))))
LIBOZK = os.path.join(build, "lib", "core", "libozk.so")
LIBLANG = os.path.join(build, "codeset", "437", "libqvulang.so")
if not (os.path.exists(LIBOZK) and os.path.exists(LIBLANG)):
    print("no libozk at", LIBOZK)
    sys.exit(77)

# The redirector's side, through the library's own channel calls: prints "ack" and the answer
# byte, "noack", or "nochannel".
CHANNEL = r'''
import ctypes, os, select, sys
flags = ctypes.RTLD_GLOBAL | os.RTLD_LAZY
ctypes.CDLL(sys.argv[1], mode=flags)
z = ctypes.CDLL(sys.argv[2], mode=flags)
uid = int(sys.argv[4])
if uid:
    os.setgroups([4100])  # the administrators' group, which may open the control pipe
    os.setgid(4100)
    os.setuid(uid)
fd = z.getapipe(int(sys.argv[5]))
if fd < 0:
    print("nochannel")
    sys.exit(0)
msg = bytes.fromhex(sys.argv[3])
err = ctypes.c_int(0)
if z.pipe_send(fd, msg, len(msg), None, 0, 0, ctypes.byref(err)) != 0:
    print("nosend", err.value)
    sys.exit(0)
r, _, _ = select.select([fd], [], [], 5)
buf = ctypes.create_string_buffer(8)
n = z.pipe_recvmax(fd, buf, 8, ctypes.byref(err)) if r else -1
print("ack %r" % buf.raw[:n] if n > 0 else "noack")
'''


def preload():
    """The sanitizer runtimes (first, as they want) and the library itself: preloaded, its
    stream calls come before the C library's stubs of the same names."""
    out = subprocess.run(["ldd", LIBOZK], capture_output=True, text=True).stdout
    libs = [l.split("=>")[1].split()[0] for l in out.splitlines()
            if "=>" in l and ("libasan" in l or "libubsan" in l)]
    return ":".join(libs + [LIBLANG, LIBOZK])


def letin(name, challenge, uid=0, code=6):
    msg = name.encode().ljust(17, b" ") + challenge
    env = dict(os.environ)
    env["LD_PRELOAD"] = preload()
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    r = subprocess.run([sys.executable, "-c", CHANNEL, LIBLANG, LIBOZK, msg.hex(), str(uid),
                        str(code)],
                       capture_output=True, text=True, env=env, timeout=30)
    return (r.stdout.strip() or r.stderr.strip()[-400:])


def session_with_challenge(name):
    s, a = bed.session(name)
    r = bed.nt_negotiate(s)
    return s, r.challenge


# Root's message: acknowledged with one blank, and the wrong password is accepted.
s, ch = session_with_challenge("AUTOPC")
ans = letin("AUTOPC", ch)
ck.check(ans == "ack b' '", "root's channel: %s" % ans)
r = bed.session_setup(s, "tuser", bed.WRONG, ch)
ck.check(r is not None and r.status == 0 and r.uid != 0,
         "logon after the let-in: %s" % (r and hex(r.status)))
s.close()

# Another session, never named: the wrong password is refused.
s, ch = session_with_challenge("AUTOPC2")
r = bed.session_setup(s, "tuser", bed.WRONG, ch)
ck.check(r is not None and (r.eclass, r.ecode) == (1, 5), "unnamed session: %s" % (r and hex(r.status)))
s.close()

# The name with another challenge than the session's: nothing is let in.
s, ch = session_with_challenge("AUTOPC3")
letin("AUTOPC3", bytes(8))
r = bed.session_setup(s, "tuser", bed.WRONG, ch)
ck.check(r is not None and (r.eclass, r.ecode) == (1, 5),
         "let-in with a stale challenge: %s" % (r and hex(r.status)))
s.close()

# A peer that is not root (an administrator): no channel, and the session still needs the
# password.
s, ch = session_with_challenge("AUTOPC4")
ans = letin("AUTOPC4", ch, uid=4242)
# The same peer is given channels of other services (the activity monitor): only this one is
# kept from it.
other = letin("AUTOPC4", ch, uid=4242, code=2)
ck.check(other != "nochannel", "the non-root peer got no channel at all: %s" % other)
ck.check(ans == "nochannel", "non-root peer: %s" % ans)
r = bed.session_setup(s, "tuser", bed.WRONG, ch)
ck.check(r is not None and (r.eclass, r.ecode) == (1, 5),
         "logon after a non-root let-in: %s" % (r and hex(r.status)))
r = bed.session_setup(s, "tuser", bed.PASSWORD, ch)
ck.check(r is not None and r.status == 0, "the right password afterwards: %s" %
         (r and hex(r.status)))
s.close()
ck.done()
