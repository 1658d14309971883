# SMB signing from the registry: the SecurityMode negotiate offers, smbclient requiring signing
# (it checks the signed session-setup reply), and impacket, which does not sign, refused after
# its logon when signing is required.
import subprocess

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
KEY = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"

rows = [
    # EnableSecuritySignature, RequireSecuritySignature, SecurityMode
    (0, 0, 3),
    (1, 0, 7),
    (1, 1, 15),
]
for enable, require, mode in rows:
    row = "enable %d require %d" % (enable, require)
    bed.restart(reg={(KEY, "EnableSecuritySignature"): enable,
                     (KEY, "RequireSecuritySignature"): require})
    s, a = bed.session("RAWSIGN")
    r = bed.nt_negotiate(s)
    ck.check(r is not None and r.secmode == mode,
             "%s: SecurityMode %s" % (row, r and r.secmode))
    s.close()

    if enable:
        rc, out = bed.smbclient(variant="sign", name="SIGNCLI")
        ck.check(bed.served(rc, out) and "BAD SIG" not in out,
                 "%s: smbclient signing required: %r" % (row, out))

    if require:
        # 32 clients logging on in loops, each signed exchange checked by the client.
        loop = "for i in 1 2 3; do smbclient -s %s -p 139 -I 127.0.0.1 -n SIGN$1 -W TESTDOM " \
               "-U \"tuser%%$BED_PASSWORD\" //TESTSRV/IPC$ -c exit 2>&1 && echo SERVED; done" % bed.conf("sign")
        procs = [subprocess.Popen(["/bin/sh", "-c", loop, "sh", "%02d" % i],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                 for i in range(32)]
        outs = [p.communicate(timeout=120)[0] for p in procs]
        ck.check(not any("BAD SIG" in o for o in outs), "%s: BAD SIG seen" % row)
        passed = sum(o.count("SERVED") for o in outs)
        ck.check(passed == 96, "%s: %d of 96 looping logons passed" % (row, passed))

    c = bed.impacket_conn("IMPSIGN")
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    try:
        c.connectTree("IPC$")
        code = 0
    except SessionError as e:
        code = e.getErrorCode()
    if require:
        ck.check(code == 0xC0000022, "%s: unsigned request after logon gave 0x%08x" % (row, code))
    else:
        ck.check(code != 0xC0000022, "%s: unsigned request refused" % row)
    c.close()
ck.done()
