# ozkbed-args: --lp
# Memory of the server service under repetition: 200 session enumerations in parts (a small
# preferred length and the resumed calls served from the session's cache), and 200 share
# deletions started with NetrShareDelStart whose association is then dropped, so that the
# handle's rundown deletes the share. Every deletion is carried out, and the bed's stop finds
# no leak in ozk.srv's LeakSanitizer report (ozkbed fails the run on one).
import bed

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

ck = bed.Checks()
holder = bed.impacket_conn("HOLDER01")
holder.login("tuser", bed.PASSWORD, "TESTDOM")
holder.connectTree("DISK")
d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="LEAKADM1")

complete = 0
for i in range(200):
    resume, names, calls = 0, [], 0
    while calls < 10:
        calls += 1
        try:
            r = srvs.hNetrSessionEnum(d, srvs.NULL, srvs.NULL, 10, resume, 70)
            st = 0
        except DCERPCException as e:
            st, r = e.get_error_code(), e.get_packet()
        if r is None:
            break
        buf = r["InfoStruct"]["SessionInfo"]["Level10"]["Buffer"]
        names += [str(e["sesi10_cname"]).rstrip("\x00").upper() for e in (buf or [])]
        resume = r["ResumeHandle"]
        if st != 234:
            break
    if st == 0 and {"HOLDER01", "LEAKADM1"} <= set(names) and calls > 1:
        complete += 1
ck.check(complete == 200, "%d of 200 enumerations complete in parts" % complete)
d.disconnect()

disk = bed.path("shares", "disk")
deleted = 0
for i in range(200):
    name = "GONE%d" % i
    bed.bedtool("share", "add", name, disk)
    c = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="LEAKDEL1")
    try:
        srvs.hNetrShareDelStart(c, name + "\0")
    except DCERPCException as e:
        ck.check(False, "DelStart %s: %s" % (name, e))
    c.disconnect()  # the association ends with the deletion handle open

    def gone():
        try:
            srvs.hNetrShareGetInfo(probe, name + "\0", 0)
            return False
        except DCERPCException as e:
            return e.get_error_code() == 2310

    probe = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, name="LEAKPRB1")
    if bed.wait_for(gone, 10):
        deleted += 1
    probe.disconnect()
ck.check(deleted == 200, "%d of 200 deletions carried out by the rundown" % deleted)
holder.logoff()
ck.done()
