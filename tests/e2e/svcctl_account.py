# ozkbed-args: --capture
# The Replicator's account over \PIPE\svcctl with impacket's scmr as the Administrator: from
# "LocalSystem" to ".\tuser" with a password (UTF-16 and its terminator, encrypted under the
# session key) writes ObjectName as given, the configuration shows it, and the secret
# "_sc_replicator" holds the password; another account without a password 1057; a password of
# more than 256 bytes 87; back to "LocalSystem" deletes the secret. The clear password is in no
# file of the bed's artifacts (capture included).
import contextlib
import io
import os

from Cryptodome.Hash import MD4
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.dtypes import NULL
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()
PASSWORD = "Sv68-Replicator!pw"
REPL_KEY = r"SYSTEM\CurrentControlSet\Services\Replicator"


def code(e):
    return getattr(e, "error_code", None)


def encrypted(key, text):
    # impacket's encryptSecret prints its key: kept out of the test's output.
    with contextlib.redirect_stdout(io.StringIO()):
        return crypto.encryptSecret(key, text.encode("utf-16-le") + b"\0\0")


def change(d, svc, name, blob):
    try:
        r = scmr.hRChangeServiceConfigW(d, svc, lpServiceStartName=name, lpPassword=blob if blob else NULL,
                                        dwPwSize=len(blob) if blob else 0)
        return r["ErrorCode"]
    except DCERPCException as e:
        return code(e)


def object_name():
    return bed.bedtool("reg", "get", REPL_KEY, "ObjectName", check=False).strip()


def secret():
    return bed.bedtool("secret", "_sc_replicator", PASSWORD).strip()


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC02")
# The NT1 session's user session key: the MD4 of the NT one-way form.
key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
db = scmr.hROpenSCManagerW(d)["lpScHandle"]
svc = scmr.hROpenServiceW(d, db, "REPLICATOR\x00")["lpServiceHandle"]
cfg = scmr.hRQueryServiceConfigW(d, svc)["lpServiceConfig"]
ck.check(cfg["lpServiceStartName"] == "LocalSystem\x00",
         "REPLICATOR starts as LocalSystem: %r" % cfg["lpServiceStartName"])
ck.check(secret() == "absent", "no secret before: %s" % secret())

rc = change(d, svc, ".\\tuser\x00", encrypted(key, PASSWORD))
ck.check(rc == 0, "to .\\tuser with a password: %r" % rc)
ck.check(object_name().endswith(".\\tuser"), "ObjectName as given: %r" % object_name())
cfg = scmr.hRQueryServiceConfigW(d, svc)["lpServiceConfig"]
ck.check(cfg["lpServiceStartName"] == ".\\tuser\x00",
         "configuration shows the account: %r" % cfg["lpServiceStartName"])
ck.check(secret() == "match", "the secret holds the password: %s" % secret())

# Another account without a password; a password block above 256 bytes.
rc = change(d, svc, "TESTDOM\\Administrator\x00", None)
ck.check(rc == 1057, "another account without a password: %r" % rc)
ck.check(object_name().endswith(".\\tuser"), "unchanged: %r" % object_name())
rc = change(d, svc, ".\\tuser\x00", b"\x01" * 264)
ck.check(rc == 87, "password of 264 bytes: %r" % rc)
ck.check(secret() == "match", "the secret is unchanged: %s" % secret())

rc = change(d, svc, "LocalSystem\x00", None)
ck.check(rc == 0, "back to LocalSystem: %r" % rc)
ck.check(object_name().endswith("LocalSystem"), "ObjectName LocalSystem: %r" % object_name())
ck.check(secret() == "absent", "the secret is deleted: %s" % secret())
scmr.hRCloseServiceHandle(d, svc)
scmr.hRCloseServiceHandle(d, db)
d.disconnect()

# The clear password travels and rests nowhere in the clear.
bed.wait_for(lambda: "ChangeServiceConfigW response" in bed.tshark("-Y", "svcctl"), 30)
bad = bed.tshark("-Y", "svcctl && _ws.malformed")
ck.check(not bad.strip(), "malformed svcctl frames:\n" + bad)
needles = (PASSWORD.encode(), PASSWORD.encode("utf-16-le"))
for root, _, files in os.walk(bed.path("artifacts")):
    for f in files:
        with open(os.path.join(root, f), "rb") as fh:
            data = fh.read()
        ck.check(not any(n in data for n in needles), "clear password in %s" % f)
ck.done()
