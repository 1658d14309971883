# ozkbed-args: --capture
# The endpoint mapper of rpctestsrv -E -a -S on port 135: impacket's hept_lookup lists its
# entries with their annotations and hept_map finds the srvsvc slice; our own client stubs
# (eptcli) insert, look up with the handle, map, free the handle and ask for the object; a
# client that disconnects holding a lookup handle has it run down once; srvs.hNetrShareEnum at
# levels 1 and 2 returns the test manager's shares; rpcclient's epmlookup over an NTLMSSP bind
# lists the entries; tshark dissects epm with no malformed frame.
import os
import select
import subprocess
import time

from impacket.dcerpc.v5 import epm, srvs, transport

import bed

ck = bed.Checks()
SHARES = ["PUBLIC", "PRINT$", "IPC$"]

srv, port = bed.start_rpctestsrv("-E", "-S", "-a", "-t", "135")
ck.check(port == 135, "listening on 135, not %d" % port)
seen = b""


def srv_lines(want, timeout=20):
    """Reads the server's output until a line holds want; whether it came."""
    global seen
    end = time.time() + timeout
    while want not in seen and time.time() < end:
        if select.select([srv.stdout], [], [], 0.5)[0]:
            c = os.read(srv.stdout.fileno(), 4096)
            if not c:
                break
            seen += c
    return want in seen


def dce(iface):
    t = transport.DCERPCTransportFactory("ncacn_ip_tcp:127.0.0.1[135]")
    d = t.get_dce_rpc()
    d.connect()
    d.bind(iface)
    return d


# impacket's own lookup and map.
entries = epm.hept_lookup("127.0.0.1")
notes = sorted(e["annotation"].rstrip(b"\0").decode() for e in entries)
ck.check(notes == ["endpoint mapper", "rpctest one", "rpctest two", "srvsvc slice"],
         "hept_lookup: %s" % notes)
for e in entries:
    floors = e["tower"]["Floors"]
    ck.check(epm.PrintStringBinding(floors) == "ncacn_ip_tcp:127.0.0.1[135]",
             "tower of %s: %s" % (e["annotation"], epm.PrintStringBinding(floors)))
binding = epm.hept_map("127.0.0.1", srvs.MSRPC_UUID_SRVS, protocol="ncacn_ip_tcp")
ck.check(binding == "ncacn_ip_tcp:127.0.0.1[135]", "hept_map srvsvc: %s" % binding)

# Our client stubs over TCP.
eptcli = os.path.join(os.path.dirname(bed.rpctestsrv_program()), "eptcli")
rc, out, err = bed.run([eptcli, "127.0.0.1", "135"])
lines = out.splitlines()
ck.check(rc == 0, "eptcli exit %d: %s %s" % (rc, out, err))
ck.check("insert 0" in lines, "insert: %s" % out)
ck.check("entry inserted by eptcli" in lines and "entry srvsvc slice" in lines,
         "lookup one entry at a time with the handle: %s" % out)
ck.check("lookup 16c9a0d6" in lines, "the lookup ends with not-registered: %s" % out)
ck.check("map port 4242" in lines and "map 0" in lines, "map by tower: %s" % out)
ck.check("handle open" in lines and "free 0 nil" in lines, "handle freed: %s" % out)
ck.check("object 6F7A6B45-7074-4D61-8001-000000000135 0" in lines, "inq_object: %s" % out)
ck.check("delete 0" in lines, "delete: %s" % out)
after = [e["annotation"].rstrip(b"\0") for e in epm.hept_lookup("127.0.0.1")]
ck.check(b"inserted by eptcli" not in after, "the deleted entry is gone: %s" % after)

# A client that goes away holding a lookup handle: its rundown runs once.
d = dce(epm.MSRPC_UUID_PORTMAP)
req = epm.ept_lookup()
req["inquiry_type"] = epm.RPC_C_EP_ALL_ELTS
req["object"] = epm.NULL
req["Ifid"] = epm.NULL
req["vers_option"] = epm.RPC_C_VERS_ALL
req["entry_handle"] = epm.ept_lookup_handle_t()
req["max_ents"] = 1
resp = d.request(req)
ck.check(resp["num_ents"] == 1 and not resp["entry_handle"].isNull(),
         "one entry and a live handle")
d.disconnect()
ck.check(srv_lines(b"lookup rundown 1\n"), "rundown after the disconnect: %r" % seen)
ck.check(b"lookup rundown 2" not in seen, "run down once: %r" % seen)

# The srvsvc slice through impacket's srvs.
d = dce(srvs.MSRPC_UUID_SRVS)
for level in (1, 2):
    r = srvs.hNetrShareEnum(d, level)
    buf = r["InfoStruct"]["ShareInfo"]["Level%d" % level]["Buffer"]
    names = [s["shi%d_netname" % level].rstrip("\0") for s in buf]
    ck.check(names == SHARES, "NetrShareEnum level %d: %s" % (level, names))
    ck.check(r["TotalEntries"] == 3, "total at level %d" % level)
r = srvs.hNetrShareGetInfo(d, "PRINT$\0", 2)
ck.check(r["InfoStruct"]["ShareInfo2"]["shi2_path"].rstrip("\0") == "/srv/print",
         "NetrShareGetInfo level 2")
d.disconnect()

# rpcclient, a second NTLMSSP client for the server.
r = subprocess.run(["rpcclient", "-s", bed.conf(), "-U", "TESTDOM/tuser%" + bed.PASSWORD,
                    "ncacn_ip_tcp:127.0.0.1[135,connect,ntlm]", "-c", "epmlookup"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
ck.check("rpctest one" in r.stdout and "srvsvc slice" in r.stdout,
         "rpcclient epmlookup: %s" % r.stdout.strip()[-600:])

bed.end_rpctestsrv(srv)
text = bed.dcerpc_capture_showing(port, ("Lookup", "Map", "Insert"), "-Y", "epm")
ck.check("Lookup" in text and "Map" in text and "Insert" in text,
         "tshark shows the epm operations:\n" + text[-2000:])
bad = bed.dcerpc_capture(port, "-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
