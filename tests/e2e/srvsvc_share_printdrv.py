# A disk share added over \PIPE\srvsvc (rpcclient netshareadd and impacket's NetrShareAdd, as
# the Administrator) while the bed's test print driver fails every question whether a queue of
# the share's name exists, without saying it has none, and reports its spooler running: the
# name counts as a print queue's, so the add answers 2318 (a print queue of that name), not
# the internal error 2140, and no share is stored.
import os

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()
newdir = bed.path("shares", "drvadd")
os.makedirs(newdir, exist_ok=True)
dos = "C:" + newdir.replace("/", "\\")

rc, out = bed.rpcclient("netshareadd %s DRVSHR" % dos.replace("\\", "\\\\"), admin=True)
ck.check("2140" not in out and "WERR_INTERNAL" not in out.upper(),
         "rpcclient netshareadd: not the internal error: %d\n%s" % (rc, out))

d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPSHR01")
for name in ("DRVSHR2", "OTHER"):
    info = srvs.SHARE_INFO_2()
    for k, v in (("shi2_netname", name + "\x00"), ("shi2_type", 0), ("shi2_remark", "\x00"),
                 ("shi2_permissions", 0), ("shi2_max_uses", 0xFFFFFFFF),
                 ("shi2_current_uses", 0), ("shi2_path", dos + "\x00"),
                 ("shi2_passwd", "\x00")):
        info[k] = v
    try:
        srvs.hNetrShareAdd(d, 2, info)
        code = 0
    except DCERPCException as e:
        code = getattr(e, "error_code", None)
    ck.check(code == 2318, "NetrShareAdd %s: %r, expected 2318" % (name, code))
names = [e["shi1_netname"][:-1].upper() for e in srvs.hNetrShareEnum(d, 1)["InfoStruct"]
         ["ShareInfo"]["Level1"]["Buffer"]]
ck.check(not {"DRVSHR", "DRVSHR2", "OTHER"} & set(names), "nothing stored: %r" % names)
d.disconnect()
ck.done()
