# ozkbed-args: --lp
# net share against the bed's server, each result read back with impacket's srvs calls or
# smbclient: a disk share with a remark and a user limit that smbclient reaches; the listing's
# order; one share with the user smbclient connects as; /UNLIMITED, /PERMISSIONS and /REMARK; a
# name of 13 characters (87); ADMIN$ made (the server counts its administrators by that share's
# limit and cannot tell them before it exists); IPC$ shown; net status ending with the share
# list; deletion by name, of every share of a path, of a path without shares (3719) and of a
# word that is neither (2310); a share with open files kept when the question is refused; a
# print share made with its queue (6458, 4656 and the spooler note); a password read once on a
# terminal (tmux) with the warning of a user-level server. Paths are the server's: C: and the
# UNIX path, written with "/".
import os
import subprocess

from impacket.dcerpc.v5 import srvs

import bed
import rap

ck = bed.Checks()
C = bed.collapse
bed.ADMIN_PASSWORD = bed.client_admin_password()


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def srvsvc():
    return bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPSHR01")


def share_info(name):
    d = srvsvc()
    try:
        return srvs.hNetrShareGetInfo(d, name + "\0", 2)["InfoStruct"]["ShareInfo2"]
    except Exception:
        return None
    finally:
        d.disconnect()


def share_names():
    d = srvsvc()
    try:
        r = srvs.hNetrShareEnum(d, 2)
        return {str(s["shi2_netname"]).rstrip("\0").upper(): s
                for s in r["InfoStruct"]["ShareInfo"]["Level2"]["Buffer"]}
    finally:
        d.disconnect()


def text(v):
    return str(v).rstrip("\0") if v is not None else None


def value(out, label):
    for line in out.splitlines():
        if line.startswith(label):
            return line[len(label):].strip()
    return None


def newdir(name):
    """A directory of the bed with a file in it, as net names it: the server's drive, "/"
    between the parts."""
    p = bed.path("shares", name)
    os.makedirs(p, exist_ok=True)
    os.chmod(p, 0o777)
    with open(os.path.join(p, "file.txt"), "w") as f:
        f.write("x")
    return "C:" + p


# A disk share with a remark and a limit of five users.
pub3 = newdir("pub3")
rc, out, err = bed.net(["share", "pub3=%s" % pub3, "/REMARK:x", "/USERS:5"])
ck.check(rc == 0 and has(out, bed.msg(4656, "pub3")), "net share pub3=DIR: %d %r %r"
         % (rc, out, err))
enum = share_names()
s = enum.get("PUB3")
ck.check(s is not None and text(s["shi2_remark"]) == "x" and s["shi2_max_uses"] == 5,
         "impacket's share list: %r" % ((s and (text(s["shi2_remark"]), s["shi2_max_uses"])),))
rc, o = bed.smbclient(("-c", "ls"), share="pub3", name="SHRCLI01")
ck.check(bed.served(rc, o), "smbclient reaches pub3: %d %r" % (rc, o[-300:]))

# The listing: administrative names first, the new share with its path and remark.
rc, out, err = bed.net(["share"])
lines = out.splitlines()
names = [l.split()[0].upper() for l in lines if l and not l.startswith("-") and l.split()
         and l.split()[0].upper() in enum]
ck.check(rc == 0 and "PUB3" in names and names.index("IPC$") < names.index("PUB3"),
         "net share: %d %r" % (rc, out))
row = [l for l in lines if l.upper().startswith("PUB3 ")]
ck.check(row and row[0].upper().startswith("PUB3         ") and row[0].rstrip().endswith(" x"),
         "the pub3 line: %r" % row)
ck.check(set(names) == set(enum), "every share listed: %s against %s"
         % (names, sorted(enum)))

# One share with the user holding a connection to it.
c = bed.impacket_conn("SHRCON01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("pub3")
rc, out, err = bed.net(["share", "pub3"])
ck.check(rc == 0 and (value(out, "Share name") or "").upper() == "PUB3" and value(out, "Path") is not None
         and value(out, "Remark") == "x" and value(out, "Maximum users") == "5"
         and "TUSER" in (value(out, "Users") or "").upper(), "net share pub3: %d %r %r"
         % (rc, out, err))

# Changes read back.
for sw, check, what in (("/UNLIMITED", lambda i: i["shi2_max_uses"] == 0xFFFFFFFF, "unlimited"),
                        ("/USERS:7", lambda i: i["shi2_max_uses"] == 7, "7 users"),
                        ("/REMARK:second", lambda i: text(i["shi2_remark"]) == "second",
                         "the remark")):
    rc, out, err = bed.net(["share", "pub3", sw])
    info = share_info("pub3")
    ck.check(rc == 0 and info is not None and check(info), "%s: %d %r, %s" %
             (sw, rc, out + err, info and (info["shi2_max_uses"], text(info["shi2_remark"]))))
# The permission bits through the LAN Manager call (srvsvc answers 0 for them): R and W, with
# X that the server adds to R.
rc, out, err = bed.net(["share", "pub3", "/PERMISSIONS:RW"])
a = bed.impacket_conn("SHRADM01")
a.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
r = rap.call(a.getSMBServer(), a.connectTree("IPC$"), 1, "zWrLh", "B13BWzWWWzB9B",
             ["pub3", 2, 0x1000])
perms = r.records[0][4] if r.status == 0 and r.records else None
a.logoff()
rc2, o2 = bed.smbclient(("-c", "ls"), share="pub3", name="SHRCLI02")
ck.check(rc == 0 and perms is not None and perms & 0x7F == 0x0B and bed.served(rc2, o2),
         "/PERMISSIONS:RW: %d %r, %s %s" % (rc, out + err, r.status, perms))
rc, out, err = bed.net(["share", "pub3", "/USERS:many"])
ck.check(rc == 2 and has(err, bed.msg(3952, "/USERS")), "/USERS:many: %d %r" % (rc, err))
c.disconnectTree(tid)

# (The grammar refuses a name of 13 characters in NAME=PATH with the syntax message.)
rc, out, err = bed.net(["share", "abcdefghijklm", "/DELETE"])
ck.check(rc == 2 and has(err, bed.msg(87)), "13 characters: %d %r" % (rc, err))

# ADMIN$ made with the number of administrators as its limit; IPC$ shown.
rc, out, err = bed.net(["share", "ADMIN$"])
info = share_info("ADMIN$")
rc2, cfg, _ = bed.net(["config", "server"])
admins = value(cfg, "Maximum administrators")
ck.check(rc == 0 and info is not None and admins is not None
         and info["shi2_max_uses"] & 0xFFFF == int(admins), "net share ADMIN$: %d %r %r, %s against %s"
         % (rc, out, err, info and info["shi2_max_uses"], admins))
rc, out, err = bed.net(["share", "IPC$"])
ck.check(rc == 0 and value(out, "Share name") == "IPC$", "net share IPC$: %d %r %r"
         % (rc, out, err))

# net status ends with the share list.
rc, out, err = bed.net(["status"])
ck.check(rc == 0 and value(out, "Server name") == "\\\\TESTSRV"
         and any(l.upper().startswith("PUB3 ") for l in out.splitlines()), "net status: %d %r %r"
         % (rc, out[-600:], err))

# Deleting: by name; every share of a path written with "/"; errors.
rc, out, err = bed.net(["share", "pub3", "/DELETE"])
ck.check(rc == 0 and has(out, bed.msg(4650, "pub3")) and "PUB3" not in share_names(),
         "net share pub3 /DELETE: %d %r %r" % (rc, out, err))
both = newdir("both")
for n in ("pd1", "pd2"):
    bed.net(["share", "%s=%s" % (n, both)])
rc, out, err = bed.net(["share", both, "/DELETE"])
left = share_names()
ck.check(rc == 0 and has(out.upper(), bed.msg(4650, "PD1").upper(), bed.msg(4650, "PD2").upper())
         and has(out, bed.msg(4650, both))
         and "PD1" not in left and "PD2" not in left, "net share DIR /DELETE: %d %r %r"
         % (rc, out, err))
rc, out, err = bed.net(["share", both, "/DELETE"])
ck.check(rc == 2 and has(err, bed.msg(3719)), "a path without shares: %d %r" % (rc, err))
rc, out, err = bed.net(["share", "noshare", "/DELETE"])
ck.check(rc == 2 and has(err, bed.msg(2310)), "neither share nor path: %d %r" % (rc, err))

# A share with a file open: the question refused keeps it.
pub4 = newdir("pub4")
bed.net(["share", "pub4=%s" % pub4])
tid = c.connectTree("pub4")
fid = c.createFile(tid, "open.txt")
rc, out, err = bed.net(["share", "pub4", "/DELETE", "/NO"])
ck.check(rc == 2 and has(out.upper(), bed.msg(3688, "PUB4").upper()) and "PUB4" in share_names(),
         "open files, answered no: %d %r %r" % (rc, out, err))
c.closeFile(tid, fid)
c.disconnectTree(tid)
c.logoff()
rc, out, err = bed.net(["share", "pub4", "/DELETE"])
ck.check(rc == 0 and "PUB4" not in share_names(), "pub4 deleted: %d %r %r" % (rc, out, err))

# A print share made with its queue, whose printers lpsched has.
for p in ("LPT1", "LPT2", "LPT3"):
    bed.bedtool("lp", "printer", p)
rc, out, err = bed.net(["share", "lp=lpt1:", "/YES"])
info = share_info("lp")
ck.check(rc == 0 and has(out.upper(), bed.msg(6458, "lp").upper(), bed.msg(4656, "lp").upper())
         and info is not None
         and info["shi2_type"] & 0xFF == 1, "net share lp=lpt1: %d %r %r" % (rc, out, err))
ck.check(has(out, bed.msg(6537), bed.msg(3514, "6537")), "the spooler note: %r" % out)
rc, out, err = bed.net(["share", "lp", "/PRINT", "/YES"])
ck.check(rc == 2 and has(err, bed.msg(2118)), "lp /PRINT again: %d %r" % (rc, err))
rc, out, err = bed.net(["share", "lp2=lpt2:", "/YES"])
rc, out, err = bed.net(["share", "lp2", "/DELETE"])
rc, out, err = bed.net(["share", "lp2=lpt3:", "/YES"])
ck.check(rc == 2 and has(err, bed.msg(3758)), "a queue with other destinations: %d %r %r"
         % (rc, out, err))

# A password typed on a terminal, once; a user-level server warns that it has no effect.
pubp = newdir("pubp")
t = bed.Tmux("%s share pubp=%s '*'; echo STATUS=$?" % (bed.NET, pubp), name="netshare")
ck.check(t.wait(bed.msg(4359)) is not None, "the password prompt")
t.keys("secret1")
screen = t.wait("STATUS=") or ""
ck.check("STATUS=0" in screen and has(screen.upper(), bed.msg(6459).upper(), bed.msg(4656, "PUBP").upper())
         and "secret1" not in screen and "PUBP" in share_names(),
         "the password read: %r" % screen[-600:])
ck.done()
