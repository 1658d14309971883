# ozkbed-args: --capture
# The netlogon client of libnetstub (through rpccli) against TESTSRV's \pipe\netlogon: logon
# control 2 at level 1 answers (as tuser and as the Administrator) with the replication flags and
# a connection status; logon control against a server that cannot be reached gives the raised
# status itself, 1722 (the Net API status its callers return). tshark decodes every netlogon
# frame without a malformed one.
import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
for user, password in (("tuser", bed.PASSWORD), ("Administrator", ADMIN_PW)):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password),
                      "net.logoncontrol2 \\\\TESTSRV 1"])
    ck.check(len(out) == 2 and out[0].get("rc") == "0", "%s: %s" % (user, out))
    if len(out) == 2:
        ck.check(out[1].get("rc") == "0x00000000" and "flags" in out[1],
                 "%s logon control 2: %s" % (user, out[1]))

# 127.0.0.9 has no listener on port 139 in the bed's namespace.
out = bed.rpccli(["logon tuser %s TESTDOM" % bed.PASSWORD, "net.logoncontrol \\\\127.0.0.9"])
ck.check(len(out) == 2 and out[1].get("rc") == "1722", "unreachable server: %s" % out)

bed.wait_for(lambda: bed.tshark("-Y", "rpc_netlogon").strip() != "", 20)
ck.check(bed.tshark("-Y", "rpc_netlogon").strip() != "", "the capture holds netlogon frames")
bad = bed.tshark("-Y", "rpc_netlogon && _ws.malformed")
ck.check(not bad.strip(), "malformed netlogon frames:\n" + bad[:2000])
ck.done()
