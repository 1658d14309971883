# The redirector against python3-impacket's SimpleSMBServer (IMPSRV, share DATA on a scratch
# directory): a drive use, a 1 MiB file written and read back in pieces, file information,
# delete, rename, directories, a 50-file search, free space, a remote administration
# transaction and the end of the use. The redirector sends server paths in upper case, so the
# names it makes on impacket's (case-sensitive) directory are upper case.
import os
import random
import shutil

import bed

ck = bed.Checks()
data_dir = bed.path("impdata")
shutil.rmtree(data_dir, ignore_errors=True)
os.makedirs(data_dir)
os.chmod(data_dir, 0o777)
os.makedirs(os.path.join(data_dir, "MANY"))
for i in range(50):
    with open(os.path.join(data_dir, "MANY", "file%02d.txt" % i), "w") as f:
        f.write("x" * i)
srv = bed.impacket_server("IMPSRV", "127.0.0.2", {"DATA": data_dir})
blob = random.Random(7).randbytes(1 << 20)
src = bed.path("artifacts", "blob.in")
back = bed.path("artifacts", "blob.out")
with open(src, "wb") as f:
    f.write(blob)

try:
    r = bed.lmcli([
        "logon tuser %s TESTDOM" % bed.PASSWORD,
        "use Q: \\\\IMPSRV\\DATA",
        "open Q:\\big.bin 0x12 2",
        "write 5000 @%s" % src,
        "seek 5000 0 0",
        "get 5000 %s" % back,
        "qinfo 5000",
        "close 5000",
        "open Q:\\gone.txt 0x12 2",
        "close 5000",
        "delete Q:\\gone.txt",
        "open Q:\\old.txt 0x12 2",
        "close 5000",
        "move Q:\\old.txt Q:\\new.txt",
        "mkdir Q:\\sub",
        "mkdir Q:\\sub2",
        "rmdir Q:\\sub2",
        "find Q:\\many\\*",
        "diskfree 17",
        "trans \\\\IMPSRV 0d0057725a4c68000100401f - 64 8000",
        "uses",
        "unuse Q:",
        "uses",
    ])
    names = ["logon", "use", "open", "write", "seek", "get", "qinfo", "close", "open2", "close2",
             "delete", "open3", "close3", "move", "mkdir", "mkdir2", "rmdir", "find", "diskfree",
             "trans", "uses", "unuse", "uses2"]
    res = dict(zip(names, r))
    for n in names:
        ck.check(n in res, "%s answered" % n)
    for n in ["logon", "use", "open", "write", "seek", "get", "qinfo", "close", "delete", "move",
              "mkdir", "rmdir", "find", "diskfree", "unuse"]:
        if n in res:
            ck.check(res[n]["rc"] == 0, "%s: %s" % (n, res[n]))
    if "write" in res:
        ck.check(res["write"].get("n") == str(len(blob)), "written %s" % res["write"])
    if "get" in res:
        with open(back, "rb") as f:
            ck.check(f.read() == blob, "the file read back equals what was written")
    if "qinfo" in res:
        ck.check(res["qinfo"].get("size") == "1048576", "size %s" % res["qinfo"])
        ck.check(os.path.getsize(os.path.join(data_dir, "BIG.BIN")) == len(blob), "the file's size")
    ck.check(not os.path.exists(os.path.join(data_dir, "GONE.TXT")), "deleted")
    ck.check(os.path.exists(os.path.join(data_dir, "NEW.TXT")) and
             not os.path.exists(os.path.join(data_dir, "OLD.TXT")), "renamed")
    ck.check(os.path.isdir(os.path.join(data_dir, "SUB")), "directory made")
    ck.check(not os.path.exists(os.path.join(data_dir, "SUB2")), "directory removed")
    if "find" in res:
        listed = res["find"].get("names", "").split("/")
        want = ["file%02d.txt" % i for i in range(50)]
        ck.check(sorted(n for n in listed if n not in (".", "..")) == want,
                 "50 files listed once each: %s" % res["find"])
    if "trans" in res:
        t = res["trans"]
        ck.check(t["rc"] == 0, "NetServerGetInfo level 1: %s" % t)
        d = bytes.fromhex(t.get("data", ""))
        # server_info_1: name (16), version major, minor, type (32-bit)
        ck.check(len(d) >= 22 and d[16] == 5 and d[17] == 0 and d[18] & 3 == 3,
                 "impacket's server record: %s" % d[:26].hex())
    if "uses" in res and "uses2" in res:
        ck.check("Q:=\\\\IMPSRV\\DATA" in " ".join(res["uses"].keys()) or
                 res["uses"].get("Q:") == "\\\\IMPSRV\\DATA", "the use listed: %s" % res["uses"])
        ck.check(res["uses2"].get("total") == "0", "no use after unuse: %s" % res["uses2"])
finally:
    srv.kill()
    srv.wait()
ck.done()
