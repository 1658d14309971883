// nltool: drives the accounts library's client side of the secure channel from the command line
// for the end-to-end scripts, before the logon daemon exists. Entry 0 of the client sessions
// (the shared one when the server runs, else the private table) is set up as netlogon start
// sets it, towards the primary named on the line; the netlogon client stubs reach it.
//   nltool setup PRIMARY              the channel; prints state= and status=
//   nltool sync PRIMARY DB...         a full synchronisation of each database (0, 1, 2)
//   nltool deltas PRIMARY DB          the deltas from the local serial; prints serial=
//   nltool map NAME|SID UNIXNAME      a SidUName pair (local only, never replicated)
// Every line printed is name=value; the exit code is 0 when every call gave 0.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/netlogon.h"
#include "ledger/sam.h"
#include "netstub/netlogon.h"
#include "secstore/security.h"

namespace {

const char *prog = "nltool";

int usage() {
    fprintf(stderr,
            "usage:  %s setup PRIMARY\n"
            "        %s sync PRIMARY DB...\n"
            "        %s deltas PRIMARY DB\n"
            "        %s map NAME|SID UNIXNAME\n",
            prog, prog, prog, prog);
    return 2;
}

void free_validation(void *v) {
    lmfree(v);
}

// Entry 0 towards the primary: the trust account of this server, the primary domain.
NTSTATUS entry0(const char *primary, CLIENT_SESSION **out) {
    uint32_t role = 3;
    if (GetNetlogonRole(&role) != 0 || role == 1)
        return 0xC00000DC; // a primary pulls from nobody
    CLIENT_SESSION *e = NlClientSessionEntry(0);
    const char *name = Ini_str_value(INI_LISTENNAME);
    if (!e || !name || !PolicynameDomainName.Buffer)
        return 0xC000005E;
    std::string domain(PolicynameDomainName.Buffer, PolicynameDomainName.Length);
    std::string account = std::string(name) + "$";
    NTSTATUS s = NlInitClientSession(e, role == 2 ? ServerSecureChannel : WorkstationSecureChannel,
                                     domain.c_str(), account.c_str(), PolicynameDomainSid);
    if (s)
        return s;
    std::string unc = std::string("\\\\") + primary;
    if (unc.size() >= sizeof e->PrimaryName)
        return 0xC000000D;
    memcpy(e->PrimaryName, unc.c_str(), unc.size() + 1);
    NlSetWriterClientSession(e);
    s = NlSessionSetup(e);
    NlResetWriterClientSession(e);
    *out = e;
    return s;
}

// "S-1-5-21-a-b-c[-r]" as a SID in buf.
bool parse_sid(const char *text, uint8_t buf[68]) {
    if (strncmp(text, "S-1-", 4) != 0)
        return false;
    const char *p = text + 4;
    char *end = nullptr;
    unsigned long long auth = strtoull(p, &end, 10);
    if (end == p || auth > 0xFFFFFFFFFFFFull)
        return false;
    memset(buf, 0, 68);
    buf[0] = 1;
    for (int i = 0; i < 6; i++)
        buf[2 + i] = (uint8_t)(auth >> (8 * (5 - i)));
    int n = 0;
    p = end;
    while (*p == '-' && n < 15) {
        unsigned long v = strtoul(p + 1, &end, 10);
        if (end == p + 1 || v > 0xFFFFFFFFul)
            return false;
        for (int b = 0; b < 4; b++)
            buf[8 + 4 * n + b] = (uint8_t)(v >> (8 * b));
        n++;
        p = end;
    }
    buf[1] = (uint8_t)n;
    return *p == '\0' && n > 0;
}

int map(const char *who, const char *unixname) {
    uint8_t sid[68];
    if (!parse_sid(who, sid)) {
        // A name of the account domain: its SID from the RID.
        MBSCHAR_STRING n{(uint16_t)strlen(who), (uint16_t)(strlen(who) + 1), (char *)who};
        uint32_t *rids = nullptr, *use = nullptr;
        NTSTATUS s = SamLookupNamesInDomain(SeAccountDomainHandle, 1, &n, &rids, &use);
        if (s) {
            printf("status=0x%08x\n", (unsigned)s);
            return 1;
        }
        uint32_t len = 8 + 4 * ((uint8_t *)SeAccountDomainSid)[1];
        memcpy(sid, SeAccountDomainSid, len);
        sid[1]++;
        for (int b = 0; b < 4; b++)
            sid[len + b] = (uint8_t)(rids[0] >> (8 * b));
        lmfree(rids);
        lmfree(use);
    }
    MBSCHAR_STRING u{(uint16_t)strlen(unixname), (uint16_t)(strlen(unixname) + 1),
                     (char *)unixname};
    NTSTATUS s = VorSamrAddSidUnixNamePair(SeServerHandle, &u, sid);
    printf("status=0x%08x\n", (unsigned)s);
    return s ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    Debug_signal_init();
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    if ((cmd == "setup" && argc != 3) || (cmd == "sync" && argc < 4) ||
        (cmd == "deltas" && argc != 4) || (cmd == "map" && argc != 4))
        return usage();
    if (cmd != "setup" && cmd != "sync" && cmd != "deltas" && cmd != "map")
        return usage();
    NTSTATUS s = SamIInitialize(0);
    if (s) {
        fprintf(stderr, "%s: the accounts database does not open (0x%08x)\n", prog, (unsigned)s);
        return 1;
    }
    if (cmd == "map")
        return map(argv[2], argv[3]);
    // The running server's segment, when there is one, holds entry 0 for its processes too.
    Shmem_attach();
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = I_NetServerReqChallenge;
    c.Authenticate2 = I_NetServerAuthenticate2;
    c.DatabaseDeltas = I_NetDatabaseDeltas;
    c.DatabaseSync = I_NetDatabaseSync;
    c.LogonSamLogon = I_NetLogonSamLogon;
    c.FreeDeltas = NlFreeDeltaArray;
    c.FreeValidation = free_validation;
    NlSetClientCalls(&c);
    CLIENT_SESSION *e = nullptr;
    s = entry0(argv[2], &e);
    if (e)
        printf("state=%u\n", (unsigned)e->State);
    printf("status=0x%08x\n", (unsigned)s);
    if (s || cmd == "setup")
        return s ? 1 : 0;
    int rc = 0;
    if (cmd == "sync") {
        for (int i = 3; i < argc; i++) {
            s = NlSynchronize((uint32_t)strtoul(argv[i], nullptr, 10));
            printf("sync%s=0x%08x\n", argv[i], (unsigned)s);
            rc |= s != 0;
        }
        return rc;
    }
    NLPR_MODIFIED_COUNT at{};
    s = NlReplicateDeltas((uint32_t)strtoul(argv[3], nullptr, 10), &at, nullptr);
    printf("deltas=0x%08x\nserial=%llu\n", (unsigned)s,
           (unsigned long long)at.LowPart | ((unsigned long long)at.HighPart << 32));
    return s ? 1 : 0;
}
