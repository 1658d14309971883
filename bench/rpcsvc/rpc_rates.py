r"""Round trips of the in-process RPC interfaces through \PIPE\<interface> of a running server,
each against SMB ECHO round trips on the same connection measured in the same run (rounds
interleaved: echo, case, echo, case ...). Requests are marshalled with impacket before the
timing and sent as raw TransactNmPipe calls (fragments of 2048 bytes, the size the server
binds with). Each row gives the client-seen time per call and the CPU time the serving
process spends per call (scheduler statistics of all its threads), both with the ECHO
figures of the same rounds; the CPU excess over ECHO is the server's cost of the call.
Run by hand as root inside the test bed of a benchmark tree (RelWithDebInfo, OZK_BENCH=ON):

    build/rel/tests/bed/ozkbed run -- /usr/bin/python3 bench/rpcsvc/rpc_rates.py [rows...]

Rows (all by default):
- pipe: srvsvc NetrRemoteTOD (a manager that reads the clock) and opnum 41 (refused by the
  stub frame before any manager) against ECHO; their excess over ECHO is the pipe, the
  association and the stub frame, the cost the manager adds to a direct call.
- sessions: NetrSessionEnum level 10 over 100 sessions held by four ozk.srv processes
  (MinVCPerProc 25, MaxVCPerProc 60), one _mcp_RPCENUM per call.
- samr: SamrEnumerateUsersInDomain and SamrQueryDisplayInformation (class 1) of every user of a
  domain with 2000 users made for the run, the whole list in one call.
- logon: NetrLogonSamLogon (network, NTLMv2 response, validation level 2) on a workstation's
  secure channel, authenticators computed before the timing.
- lookup: LsarLookupNames of 1000 names in one call.
- files: NetFileEnum2 (RAP 112) level 2 and NetFileEnum (RAP 10) level 0 over 5000 opens held
  by four client connections on four ozk.srv processes (MinVCPerProc = MaxVCPerProc = 1,
  NumUStructs 20000), one _mcp_RPCENUM per call (the enumeration is the server service's
  builder); the CPU is that of every ozk.srv. Each holder process keeps 1250 files open: the
  script raises its descriptor limit to the hard one, which the restarted daemons inherit.
- svcctl: REnumServicesStatusW of every service row of ozk.ctrl (own and shared processes), with
  a 32768-byte buffer and with the buffer the listing needs.
- winreg: rounds of BaseRegOpenKey (an AllowedPaths key, so the remote-access gate reads its
  list each time) + BaseRegQueryValue + BaseRegCloseKey, timed per round; and BaseRegQueryValue
  "Global" on the performance-data pseudo-handle.
"""
import os
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
from impacket.dcerpc.v5 import lsad, lsat, nrpc, rpcrt, rrp, samr, scmr, srvs  # noqa: E402
from impacket.dcerpc.v5.dtypes import NULL  # noqa: E402

import resource  # noqa: E402

resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)

ROUNDS = 5  # interleaved rounds of every row
RPCENUM = 35  # the control message that gathers other processes' enumeration records
SERVER = "\\\\TESTSRV\x00"


class Pipe:
    """A bound impacket association whose calls are sent as raw TransactNmPipe round trips."""

    def __init__(self, name, uuid, admin=True, client="BENCH01"):
        self.d = bed.rpc(name, uuid, admin=admin, name=client)
        t = self.d.get_rpc_transport()
        self.conn = t.get_smb_connection()
        self.smb = self.conn.getSMBServer()
        self.pid = bed.serving_pid(client)
        self.tid = t._SMBTransport__tid
        self.fid = t._SMBTransport__handle
        self.call_id = 100

    def pdu(self, request):
        """The request's fragments (of at most 2048 bytes, the size the server binds with)."""
        body = request.getData()
        room = 2048 - 24  # the server's receive fragment size
        frags = []
        for at in range(0, max(len(body), 1), room):
            part = body[at:at + room]
            h = rpcrt.MSRPCRequestHeader()
            h["type"] = rpcrt.MSRPC_REQUEST
            h["flags"] = (rpcrt.PFC_FIRST_FRAG if at == 0 else 0) | (
                rpcrt.PFC_LAST_FRAG if at + room >= len(body) else 0)
            h["representation"] = 0x10
            h["call_id"] = self.call_id
            h["ctx_id"] = 0
            h["op_num"] = request.opnum
            h["pduData"] = part
            h["alloc_hint"] = len(body) - at
            h["frag_len"] = len(h.getData())
            frags.append(h.getData())
        self.call_id += 1
        return frags

    def raw(self, opnum, body=b""):
        """A request of the opnum with a stub made by hand."""
        class R:
            pass

        r = R()
        r.opnum = opnum
        r.getData = lambda: body
        return self.pdu(r)

    def send(self, frags):
        """Sends a request's fragments (the last one transacted) and reads the whole reply; the
        last reply fragment."""
        for f in frags[:-1]:
            self.conn.writeNamedPipe(self.tid, self.fid, f)
        r = bytes(self.smb.TransactNamedPipe(self.tid, self.fid, frags[-1]))
        while not r[3] & rpcrt.PFC_LAST_FRAG:
            r = bytes(self.conn.readNamedPipe(self.tid, self.fid, 4280))
        return r

    def echo_us(self, n):
        t0 = time.perf_counter()
        for _ in range(n):
            self.smb.echo("ping", 1)
        return (time.perf_counter() - t0) * 1e6 / n

    def calls_us(self, pdus, check=None):
        t0 = time.perf_counter()
        last = None
        for p in pdus:
            last = self.send(p)
        us = (time.perf_counter() - t0) * 1e6 / len(pdus)
        if check and not check(last):
            raise RuntimeError("unexpected reply: %s" % last[:64].hex())
        return us


def ok_status(reply):
    """A response PDU whose stub ends with status 0."""
    return reply[2] == rpcrt.MSRPC_RESPONSE and struct.unpack("<I", reply[-4:])[0] == 0


def is_fault(reply):
    return reply[2] == rpcrt.MSRPC_FAULT


def cpu_us(pid):
    """The CPU time of every thread of the process so far (scheduler statistics, ns exact)."""
    total = 0
    for t in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
            total += int(f.read().split()[0])
    return total / 1e3


class Figures:
    """Medians over the rounds: client-seen us per ECHO and per call, and the serving process's
    CPU us per ECHO and per call."""

    def __init__(self, echo, calls, echo_cpu, call_cpu):
        m = statistics.median
        self.echo, self.us, self.echo_cpu, self.cpu = m(echo), m(calls), m(echo_cpu), m(call_cpu)


def interleaved(p, n, case, calls=None, pids=None, rounds=ROUNDS):
    """Interleaved rounds of n ECHOs and case() (which makes `calls` calls, n if None); the CPU
    is the serving process's, or the sum of the processes pids."""
    pids = pids or [p.pid]

    def cpu():
        return sum(cpu_us(pid) for pid in pids)

    echo, us, echo_cpu, call_cpu = [], [], [], []
    for _ in range(rounds):
        c0 = cpu()
        echo.append(p.echo_us(n))
        c1 = cpu()
        us.append(case())
        c2 = cpu()
        echo_cpu.append((c1 - c0) / n)
        call_cpu.append((c2 - c1) / (calls or n))
    return Figures(echo, us, echo_cpu, call_cpu)


def show(name, f, extra=""):
    print("%-36s %8.1f us/call (ECHO %5.1f, x%.2f); server CPU %7.1f us/call (ECHO %4.1f, "
          "x%.2f, excess %.1f us)%s" % (name, f.us, f.echo, f.us / f.echo, f.cpu, f.echo_cpu,
                                        f.cpu / f.echo_cpu, f.cpu - f.echo_cpu, extra))
    sys.stdout.flush()


# ---- Rows ---------------------------------------------------------------------------------

def row_pipe():
    p = Pipe("srvsvc", srvs.MSRPC_UUID_SRVS)
    req = srvs.NetrRemoteTOD()
    req["ServerName"] = SERVER
    tod = [p.pdu(req) for _ in range(2000)]
    fault = [p.raw(41) for _ in range(2000)]
    show("srvsvc NetrRemoteTOD", interleaved(p, 2000, lambda: p.calls_us(tod, ok_status)))
    show("srvsvc opnum 41 (fault, no manager)",
         interleaved(p, 2000, lambda: p.calls_us(fault, is_fault)))
    p.d.disconnect()


def row_sessions():
    bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 25, (bed.PROC_PARAMS, "MaxVCPerProc"): 60})
    held = []
    for i in range(99):
        try:
            s, r = bed.logged_on("SESB%04d" % i)
        except AttributeError:
            r = None
        if r is None or r.status != 0:
            raise RuntimeError("logon %d refused" % i)
        held.append(s)
    p = Pipe("srvsvc", srvs.MSRPC_UUID_SRVS)
    procs = len(bed.pids())
    req = srvs.NetrSessionEnum()
    req["ServerName"] = SERVER
    req["ClientName"] = NULL
    req["UserName"] = NULL
    req["InfoStruct"]["Level"] = 10
    req["InfoStruct"]["SessionInfo"]["tag"] = 10
    req["InfoStruct"]["SessionInfo"]["Level10"]["Buffer"] = NULL
    req["PreferedMaximumLength"] = 0xFFFFFFFF
    req["ResumeHandle"] = NULL
    r = p.d.request(req)
    n = r["InfoStruct"]["SessionInfo"]["Level10"]["EntriesRead"]
    pdus = [p.pdu(req) for _ in range(200)]
    before = bed.scnts(bed.SC_MCPCOUNTS + 4 * RPCENUM)
    f = interleaved(p, 200, lambda: p.calls_us(pdus, ok_status), pids=bed.pids())
    after = bed.scnts(bed.SC_MCPCOUNTS + 4 * RPCENUM)
    show("srvsvc NetrSessionEnum level 10", f,
         "  (%d sessions, %d ozk.srv processes, CPU of all of them; _mcp_RPCENUM per call %.2f)"
         % (n, procs, (after - before) / (200.0 * ROUNDS)))
    p.d.disconnect()
    for s in held:
        s.close()
    bed.restart()


def row_samr():
    users = 2000
    p = Pipe("samr", samr.MSRPC_UUID_SAMR)
    d = p.d
    server = samr.hSamrConnect(d)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
    dom = samr.hSamrOpenDomain(d, server, domainId=sid)["DomainHandle"]
    t0 = time.perf_counter()
    for i in range(users):
        h = samr.hSamrCreateUser2InDomain(d, dom, "bench%05d" % i, samr.USER_NORMAL_ACCOUNT,
                                          samr.MAXIMUM_ALLOWED)["UserHandle"]
        samr.hSamrCloseHandle(d, h)
    print("(%d users made in %.1f s)" % (users, time.perf_counter() - t0))
    req = samr.SamrEnumerateUsersInDomain()
    req["DomainHandle"] = dom
    req["EnumerationContext"] = 0
    req["UserAccountControl"] = 0
    req["PreferedMaximumLength"] = 0xFFFFFFFF
    r = d.request(req)
    count = r["CountReturned"]
    pdus = [p.pdu(req) for _ in range(20)]
    f = interleaved(p, 20, lambda: p.calls_us(pdus, ok_status))
    show("samr SamrEnumerateUsersInDomain", f, "  (%d users, %.3f server us per user)" %
         (count, (f.cpu - f.echo_cpu) / count))
    req = samr.SamrQueryDisplayInformation()
    req["DomainHandle"] = dom
    req["DisplayInformationClass"] = samr.DOMAIN_DISPLAY_INFORMATION.DomainDisplayUser
    req["Index"] = 0
    req["EntryCount"] = 0xFFFFFFFF
    req["PreferredMaximumLength"] = 0xFFFFFFFF
    r = d.request(req)
    count = r["Buffer"]["UserInformation"]["EntriesRead"]
    pdus = [p.pdu(req) for _ in range(20)]
    f = interleaved(p, 20, lambda: p.calls_us(pdus, ok_status))
    show("samr SamrQueryDisplayInformation 1", f, "  (%d users, %.3f server us per user)" %
         (count, (f.cpu - f.echo_cpu) / count))
    d.disconnect()


def row_logon():
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
    from Cryptodome.Hash import MD4
    from impacket import crypto, ntlm
    password = "Wks1Machine!"
    s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
    server = samr.hSamrConnect(s)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
    dom = samr.hSamrOpenDomain(s, server, domainId=sid)["DomainHandle"]
    h = samr.hSamrCreateUser2InDomain(s, dom, "WKS1$", samr.USER_WORKSTATION_TRUST_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)["UserHandle"]
    key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
    req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
    internal = req["Buffer"]["Internal1"]
    internal["EncryptedNtOwfPassword"] = crypto.SamEncryptNTLMHash(ntlm.compute_nthash(password),
                                                                   key)
    internal["EncryptedLmOwfPassword"] = NULL
    internal["NtPasswordPresent"] = 1
    internal["LmPasswordPresent"] = 0
    s.request(req)
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserControlInformation
    req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserControlInformation
    req["Buffer"]["Control"]["UserAccountControl"] = samr.USER_WORKSTATION_TRUST_ACCOUNT
    s.request(req)
    samr.hSamrCloseHandle(s, h)
    s.disconnect()

    p = Pipe("netlogon", nrpc.MSRPC_UUID_NRPC, admin=False)
    d = p.d
    cc = os.urandom(8)
    sc = nrpc.hNetrServerReqChallenge(d, SERVER, "WKS1\x00", cc)["ServerChallenge"]
    skey = nrpc.ComputeSessionKeyStrongKey(password, cc, sc)
    cred = nrpc.ComputeNetlogonCredential(cc, skey)
    nrpc.hNetrServerAuthenticate2(d, SERVER, "WKS1$\x00",
                                  nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel,
                                  "WKS1\x00", cred, 0x4004)
    challenge = b"\x11\x22\x33\x44\x55\x66\x77\x88"
    lm, nt = bed.ntlmv2("tuser", bed.PASSWORD, "TESTDOM", challenge)

    def logon_pdu():
        nonlocal cred
        a = nrpc.ComputeNetlogonAuthenticator(cred, skey)
        low = (struct.unpack("<I", cred[:4])[0] + a["Timestamp"]) & 0xFFFFFFFF
        # The server's return authenticator steps the stored credential on by one.
        cred = struct.pack("<I", (low + 1) & 0xFFFFFFFF) + cred[4:]
        req = nrpc.NetrLogonSamLogon()
        req["LogonServer"] = SERVER
        req["ComputerName"] = "WKS1\x00"
        req["Authenticator"] = a
        req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
        req["ReturnAuthenticator"]["Timestamp"] = 0
        req["LogonLevel"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
        req["LogonInformation"]["tag"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
        info = req["LogonInformation"]["LogonNetwork"]
        info["Identity"]["LogonDomainName"] = "TESTDOM"
        info["Identity"]["ParameterControl"] = 0
        info["Identity"]["UserName"] = "tuser"
        info["Identity"]["Workstation"] = "WKS1"
        info["LmChallenge"] = challenge
        info["NtChallengeResponse"] = nt
        info["LmChallengeResponse"] = lm
        req["ValidationLevel"] = nrpc.NETLOGON_VALIDATION_INFO_CLASS.NetlogonValidationSamInfo
        return p.pdu(req)

    n = 500
    rounds = []
    for _ in range(ROUNDS):
        pdus = [logon_pdu() for _ in range(n)]
        rounds.append(interleaved(p, n, lambda: p.calls_us(pdus, ok_status), rounds=1))
    f = Figures([r.echo for r in rounds], [r.us for r in rounds],
                [r.echo_cpu for r in rounds], [r.cpu for r in rounds])
    show("netlogon NetrLogonSamLogon (NTLMv2)", f, "  (%.0f logons/s seen, %.0f/s of server CPU)"
         % (1e6 / f.us, 1e6 / f.cpu))
    d.disconnect()


def row_lookup():
    p = Pipe("lsarpc", lsat.MSRPC_UUID_LSAT)
    policy = lsad.hLsarOpenPolicy2(p.d, lsad.POLICY_LOOKUP_NAMES)["PolicyHandle"]
    names = [("tuser", "Administrator", "Guest")[i % 3] for i in range(1000)]
    req = lsat.LsarLookupNames()
    req["PolicyHandle"] = policy
    req["Count"] = len(names)
    for n in names:
        u = lsat.RPC_UNICODE_STRING()
        u["Data"] = n
        req["Names"].append(u)
    req["TranslatedSids"]["Sids"] = NULL
    req["LookupLevel"] = lsat.LSAP_LOOKUP_LEVEL.LsapLookupWksta
    r = p.d.request(req)
    mapped = r["MappedCount"]
    pdus = [p.pdu(req) for _ in range(50)]
    f = interleaved(p, 50, lambda: p.calls_us(pdus, ok_status))
    show("lsarpc LsarLookupNames of 1000 names", f, "  (%d mapped, %.2f ms per call)" %
         (mapped, f.us / 1000))
    p.d.disconnect()


def row_files():
    # Each open takes three records of the open-file table (file, stream, open).
    bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1,
                     (bed.PROC_PARAMS, "NumUStructs"): 20000})
    disk = bed.path("shares", "disk")
    os.makedirs(os.path.join(disk, "many"), exist_ok=True)
    holders = []
    for c in range(4):
        conn = bed.impacket_conn("FILB%02d" % c)
        conn.login("tuser", bed.PASSWORD, "TESTDOM")
        tid = conn.connectTree("DISK")
        for i in range(1250):
            name = "many\\f%d_%04d" % (c, i)
            path = os.path.join(disk, "many", "f%d_%04d" % (c, i))
            if not os.path.exists(path):
                open(path, "w").close()
                os.chmod(path, 0o666)
            try:
                conn.openFile(tid, name)
            except Exception as e:
                raise RuntimeError("open %d of client %d: %s" % (i, c, e))
        holders.append(conn)
    ac = bed.impacket_conn("FILBA1")
    ac.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
    smb = ac.getSMBServer()
    tid = ac.connectTree("IPC$")
    procs = len(bed.pids())
    import rap
    base = "C:" + disk.replace("/", "\\")
    servers = bed.pids()

    def cpu_all():
        return sum(cpu_us(pid) for pid in servers)

    # NetFileEnum2 level 2 (32-bit ids) and NetFileEnum level 0 (16-bit ids): every open fits
    # the 64 KiB buffer.
    for name, params, entry_word in (
            ("RAP NetFileEnum2 level 2", rap.request(112, "zzWrLehb8g8", "D",
                                                     [base, "", 2, 0xFFFF, b"\0" * 8]), 2),
            ("RAP NetFileEnum level 0", rap.request(10, "zWrLeh", "W", [base, 0, 0xFFFF]), 2)):
        st, par, data = rap.transact(smb, tid, params, b"")
        status, _, entries = struct.unpack_from("<HHH", par)
        before = bed.scnts(bed.SC_MCPCOUNTS + 4 * RPCENUM)
        echo, calls, echo_cpu, call_cpu = [], [], [], []
        n = 50
        for _ in range(ROUNDS):
            c0 = cpu_all()
            t0 = time.perf_counter()
            for _ in range(n):
                smb.echo("ping", 1)
            echo.append((time.perf_counter() - t0) * 1e6 / n)
            c1 = cpu_all()
            t0 = time.perf_counter()
            for _ in range(n):
                rap.transact(smb, tid, params, b"")
            calls.append((time.perf_counter() - t0) * 1e6 / n)
            c2 = cpu_all()
            echo_cpu.append((c1 - c0) / n)
            call_cpu.append((c2 - c1) / n)
        after = bed.scnts(bed.SC_MCPCOUNTS + 4 * RPCENUM)
        f = Figures(echo, calls, echo_cpu, call_cpu)
        show(name, f,
             "  (status %d, %d opens listed, %d ozk.srv processes, their CPU %.3f us per open "
             "beyond ECHO, _mcp_RPCENUM per call %.2f)" %
             (status, entries, procs, (f.cpu - f.echo_cpu) / max(entries, 1),
              (after - before) / (n * ROUNDS)))
    for conn in holders:
        conn.close()
    ac.close()
    bed.restart()


def row_svcctl():
    p = Pipe("svcctl", scmr.MSRPC_UUID_SCMR)
    scm = scmr.hROpenSCManagerW(p.d)["lpScHandle"]
    req = scmr.REnumServicesStatusW()
    req["hSCManager"] = scm
    req["dwServiceType"] = scmr.SERVICE_WIN32_OWN_PROCESS | scmr.SERVICE_WIN32_SHARE_PROCESS
    req["dwServiceState"] = scmr.SERVICE_STATE_ALL
    req["cbBufSize"] = 32768
    req["lpResumeIndex"] = NULL
    r = p.d.request(req)
    listed = r["lpServicesReturned"]
    pdus = [p.pdu(req) for _ in range(1000)]
    show("svcctl REnumServicesStatusW", interleaved(p, 1000, lambda: p.calls_us(pdus, ok_status)),
         "  (%d services listed, 32768-byte buffer)" % listed)
    # The [out] buffer travels whole at the size the client gives: the same listing with the
    # buffer it needs (asked with size 0: 234 and the bytes needed) tells the listing from the
    # buffer's marshalling and transfer.
    req["cbBufSize"] = 0
    try:
        p.d.request(req)
        need = 0
    except scmr.DCERPCSessionError as e:
        need = e.packet["pcbBytesNeeded"]
    req["cbBufSize"] = need
    pdus = [p.pdu(req) for _ in range(1000)]
    show("svcctl REnumServicesStatusW (fitted)",
         interleaved(p, 1000, lambda: p.calls_us(pdus, ok_status)),
         "  (%d-byte buffer)" % need)
    p.d.disconnect()


def row_winreg():
    # As a user who is no administrator, whose opens the remote-access gate decides.
    p = Pipe("winreg", rrp.MSRPC_UUID_RRP, admin=False)
    hklm = rrp.hOpenLocalMachine(p.d)["phKey"]
    key = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions"
    open_req = rrp.BaseRegOpenKey()
    open_req["hKey"] = hklm
    open_req["lpSubKey"] = key + "\x00"
    open_req["dwOptions"] = 0
    open_req["samDesired"] = rrp.KEY_QUERY_VALUE

    def query(handle, name, size=512):
        q = rrp.BaseRegQueryValue()
        q["hKey"] = handle
        q["lpValueName"] = name + "\x00"
        q["lpData"] = b" " * size
        q["lpcbData"] = size
        q["lpcbLen"] = size
        return q

    def handle_of(reply):
        # The response stub: the 20-byte context handle, then the status.
        return reply[24:44]

    def key_rounds(n):
        # Each round opens the key, reads a value and closes the handle it was given; only the
        # handle changes between rounds, so the query and close stubs are patched in place.
        q_stub = query(hklm, "ProductType").getData()
        t0 = time.perf_counter()
        for _ in range(n):
            r = p.send(p.pdu(open_req))
            h = handle_of(r)
            if not ok_status(p.send(p.raw(17, h + q_stub[20:]))):
                raise RuntimeError("BaseRegQueryValue failed")
            p.send(p.raw(5, h))  # BaseRegCloseKey
        return (time.perf_counter() - t0) * 1e6 / n

    show("winreg OpenKey+QueryValue+CloseKey", interleaved(p, 1000, lambda: key_rounds(1000)),
         "  (per round of three calls, %s, the gate's AllowedPaths read included)" % key)
    perf = rrp.hOpenPerformanceData(p.d)["phKey"]
    pdus = [p.pdu(query(perf, "Global", 4096)) for _ in range(2000)]
    show("winreg QueryValue \"Global\" (perf data)",
         interleaved(p, 2000, lambda: p.calls_us(pdus, ok_status)), "  (4096-byte buffer)")
    # The same with a buffer just above the block: the request's [in] data array is 1024 bytes
    # instead of 4096, one fragment instead of three.
    pdus = [p.pdu(query(perf, "Global", 1024)) for _ in range(2000)]
    show("winreg QueryValue \"Global\" (1024)",
         interleaved(p, 2000, lambda: p.calls_us(pdus, ok_status)), "  (1024-byte buffer)")
    p.d.disconnect()


ROWS = {"pipe": row_pipe, "sessions": row_sessions, "samr": row_samr, "logon": row_logon,
        "lookup": row_lookup, "files": row_files, "svcctl": row_svcctl, "winreg": row_winreg}

for name in sys.argv[1:] or list(ROWS):
    ROWS[name]()
