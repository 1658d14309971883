# net by its build path, as root and as tuser: the syntax and help displays, the message
# explanations, the refused subcommands, the answer switches, the help file's failures, the
# manual pages, and a run whose message library is missing.
import os
import shutil

import bed

ck = bed.Checks()
C = bed.collapse


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


for user in (None, "tuser"):
    who = user or "root"
    rc, out, err = bed.net(["user", "/?"], user=user)
    ck.check(rc == 1 and out == "" and has(err, bed.msg(4381), "NET USER [username"),
             "%s: net user /?: %d %r %r" % (who, rc, out, err))
    for args in (["user", "/help"], ["help", "user"], ["help", "users"]):
        rc, out, err = bed.net(args, user=user)
        ck.check(rc == 0 and has(out, bed.msg(4381), "NET USER [username",
                                 "Adds or changes user accounts"),
                 "%s: net %s: %d %r %r" % (who, " ".join(args), rc, out, err))
    rc, out, err = bed.net(["help", "user", "/options"], user=user)
    ck.check(rc == 0 and has(out, bed.msg(4382), "/ADD Adds the account."),
             "%s: net help user /options: %d %r" % (who, rc, out))
    rc, out, err = bed.net(["help", "xyz"], user=user)
    ck.check(rc == 1 and has(out, "NET [ ACCESS | ACCOUNTS", "The net commands manage"),
             "%s: net help xyz: %d %r" % (who, rc, out))
    rc, out, err = bed.net([], user=user)
    ck.check(rc == 1 and has(err, "NET [ ACCESS |"), "%s: net: %d %r" % (who, rc, err))
    rc, out, err = bed.net(["/x"], user=user)
    ck.check(rc == 1 and has(err, bed.msg(3506, "/X"), "NET [ ACCESS |"),
             "%s: net /x: %d %r" % (who, rc, err))
    rc, out, err = bed.net(["xyz"], user=user)
    ck.check(rc == 1 and has(err, "NET [ ACCESS |"), "%s: net xyz: %d %r" % (who, rc, err))

    # Message explanations.
    outs = []
    for word in ("NET2182", "2182", "sys2182"):
        rc, out, err = bed.net(["helpmsg", word], user=user)
        ck.check(rc == 0 and has(out, bed.msg(2182), "EXPLANATION"),
                 "%s: net helpmsg %s: %d %r %r" % (who, word, rc, out, err))
        outs.append(out)
    ck.check(len(set(outs)) == 1, "%s: the three forms differ: %r" % (who, outs))
    for word in ("10000", "abc"):
        rc, out, err = bed.net(["helpmsg", word], user=user)
        ck.check(rc == 2 and has(err, bed.msg(3871, word)),
                 "%s: net helpmsg %s: %d %r" % (who, word, rc, err))
    rc, out, err = bed.net(["helpmsg", "5"], user=user)
    ck.check(rc == 0 and has(out, bed.msg(5)), "%s: net helpmsg 5: %d %r" % (who, rc, out))
    rc, out, err = bed.net(["helpmsg", "3500"], user=user)
    ck.check(rc == 0 and has(out, bed.msg(3500), bed.msg(6439, 3500)),
             "%s: net helpmsg 3500: %d %r" % (who, rc, out))

    # Recognised and refused; conflicting answer switches.
    for args, number in ((["load"], 6456), (["save", "x"], 6457)):
        rc, out, err = bed.net(args, user=user)
        ck.check(rc == 2 and has(err, bed.msg(number)),
                 "%s: net %s: %d %r" % (who, args[0], rc, err))
    for args in (["user", "/YES", "/NO"], ["user", "/N", "/Y"]):
        rc, out, err = bed.net(args, user=user)
        ck.check(rc == 2 and has(err, bed.msg(3510)), "%s: net %r: %d %r" % (who, args, rc, err))
    # A system error as net reports it: net device (the destination list) is refused to tuser
    # with 5; root sees the list.
    rc, out, err = bed.net(["device"], user=user)
    if user:
        ck.check(rc == 2 and has(err, bed.msg(6455, 5), bed.msg(5)),
                 "%s: net device: %d %r" % (who, rc, err))
    else:
        ck.check(rc == 0 and has(out, bed.msg(6488), bed.msg(3500)), "%s: net device: %d %r %r"
                 % (who, rc, out, err))

# The manual pages: without QVNETHLP net shows our page (MANPAGER=cat).
man = {"QVNETHLP": None, "MANPAGER": "cat", "MANWIDTH": "80"}
rc, out, err = bed.net(["help", "user"], env=man)
ck.check(rc == 0 and "NET-USER(1)" in out and has(out, "NET USER [username"),
         "net help user as a manual page: %d %r %r" % (rc, out[:300], err))
rc, out, err = bed.net(["help"], env=man)
ck.check(rc == 0 and "NET(1)" in out and has(out, "The net commands of this server"),
         "net help as the introduction page: %d %r %r" % (rc, out[:300], err))
rc, out, err = bed.net(["user", "/?"], env=man)
ck.check(rc == 1 and "NET-USER(1)" not in out + err, "net user /? stays the syntax: %r" % err)

# Scratch installations: the help file missing, empty or cut; the message library missing.
def scratch(name):
    top = bed.path("scratch-" + name)
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    shutil.copy(bed.LANMAN_INI, top)
    shutil.copytree(os.path.join(bed.ROOT, "shares", "qvu", "system32"),
                    os.path.join(top, "shares", "qvu", "system32"))
    shutil.copytree(os.path.join(bed.ROOT, "msgfiles"), os.path.join(top, "msgfiles"))
    os.chmod(bed.path(), 0o755)
    for d, _, files in os.walk(top):
        os.chmod(d, 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), 0o644)
    return top


hlp = os.path.join(bed.ROOT, "msgfiles", "net.hlp")
with open(hlp) as f:
    whole = f.read()
for name, content, number in (("missing", None, 3710), ("empty", "", 3711),
                              ("cut", whole[:whole.index(".2USER") + 40], 3712)):
    top = scratch(name)
    target = os.path.join(top, "msgfiles", "net.hlp")
    os.remove(target)
    if content is not None:
        with open(target, "w") as f:
            f.write(content)
    rc, out, err = bed.run(["sh", "-c", "cd %s && OZK_ROOT=%s QVNETHLP=1 %s help user" %
                            (top, top, bed.NET)])
    ck.check(rc == 2 and has(err, bed.msg(number)),
             "help file %s: %d %r %r" % (name, rc, out, err))

top = scratch("nomsg")
os.remove(os.path.join(top, "shares", "qvu", "system32", "netmsg.dll"))
rc, out, err = bed.run(["sh", "-c", "OZK_ROOT=%s QVNETHLP=1 %s helpmsg 2182" % (top, bed.NET)])
ck.check(rc == 2, "without netmsg.dll: %d %r %r" % (rc, out, err))
rc, out, err = bed.run(["sh", "-c", "OZK_ROOT=%s QVNETHLP=1 %s user /?" % (top, bed.NET)])
ck.check(rc == 2, "without netmsg.dll, net user /?: %d %r %r" % (rc, out, err))
ck.done()
