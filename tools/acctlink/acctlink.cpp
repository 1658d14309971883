// acctlink: shows, adds and removes the mappings the accounts library keeps between domain
// objects ("domain:object") and UNIX user names, and purges the mappings of objects or UNIX
// users that are gone. Objects are resolved in the domains of this server's database, then
// through the LSA of a domain controller. The first failure is recorded and told once at the
// end.
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/ntacl.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "ledger/ledger_types.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

using Sid = std::vector<uint8_t>;

constexpr NTSTATUS kCollision = 0xC0000063; // the object is already mapped
constexpr size_t kMaxName = 256;            // domain and object names
constexpr size_t kMaxUnixName = 20;

const char *prog = "acctlink";
std::string failure; // the message told at the end
SAMPR_HANDLE server = nullptr;

const char kUnexpected[] = "The command failed unexpectedly.";
const char kNoDomain[] = "Could not find the specified domain.";
const char kNoObject[] = "Could not find the specified object.";
const char kNonLocal[] =
    "Could not find object from non-local domain.\nWhen manipulating objects from a trusted "
    "domain, both the local\nserver and a server in the trusted domain must be running.";

[[noreturn]] void usage(int status) {
    fprintf(stderr, "usage:  %s [[-d] <domain:object> | <UNIXusername>] \n", prog);
    fprintf(stderr, "        %s -a <domain:object> <UNIXusername>\n", prog);
    fprintf(stderr, "        %s -p\n", prog);
    fputs("     Without arguments, display all object name mappings.\n"
          "     Given <domain:object>, display its UNIX username if any.\n"
          "     Given <UNIXusername>, list all domain:object's that map to it.\n"
          "  -d Delete all mappings involving the argument given as above.\n"
          "  -a Add mapping of <domain:object> to <UNIXusername> on this machine.\n"
          "  -p Purge all mappings of obsolete object names.\n"
          "\n",
          stderr);
    exit(status);
}

void fail(const char *text) {
    if (failure.empty())
        failure = text;
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

Sid sid_bytes(PSID sid) {
    const uint8_t *p = (const uint8_t *)sid;
    return Sid(p, p + RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid)));
}

Sid with_rid(PSID domain, uint32_t rid) {
    Sid s = sid_bytes(domain);
    s[1]++;
    s.resize(s.size() + 4);
    SampPut32(s.data(), (uint32_t)s.size() - 4, rid);
    return s;
}

bool accepted_kind(uint32_t kind) {
    return kind == 1 || kind == 2 || kind == 4 || kind == 5;
}

bool is_controller() {
    const char *p = Ini_str_value(INI_PRODUCTTYPE);
    return p && strcmp(p, "LanmanNT") == 0;
}

// The name of the LSA that resolves names outside this server's domains: the local one on a
// controller; elsewhere the primary controller that the account domain names (its replica
// source), which is reached over the network.
bool lsa_server(std::string &name) {
    name.clear();
    if (is_controller())
        return true;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &info);
    hold_signals(0);
    if (s != 0 || !info)
        return false;
    name = "\\\\" + std::string(info->Replication.Buffer ? info->Replication.Buffer : "",
                                info->Replication.Length);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 6);
    return true;
}

// A policy handle of the LSA that lsa_server names: the local one, or the primary's over the
// network; closed with the object.
struct Lsa {
    LSAPR_HANDLE policy = nullptr;
    bool remote = false;
    ~Lsa() {
        if (!policy)
            return;
        if (remote) {
            LsaClose(&policy);
            return;
        }
        hold_signals(1);
        VorSamrCloseHandle(&policy);
        hold_signals(0);
    }
};

bool open_lsa(const std::string &remote, Lsa &l) {
    l.remote = !remote.empty();
    if (l.remote) {
        lsarpc::SECURITY_QUALITY_OF_SERVICE qos{12, 2, 1, 0};
        LSA_OBJECT_ATTRIBUTES oa{};
        oa.Length = sizeof oa;
        oa.SecurityQualityOfService = &qos;
        return LsaOpenPolicy(remote.c_str(), &oa, 0x2000000, &l.policy) == 0;
    }
    hold_signals(1);
    NTSTATUS s = VorSamrOpenPolicy(nullptr, 0x2000000, &l.policy);
    hold_signals(0);
    return s == 0;
}

// One name looked up in either LSA; *sids gets the translated SID array.
NTSTATUS lookup_name(Lsa &l, MBSCHAR_STRING *n, LSAPR_REFERENCED_DOMAIN_LIST **refs,
                     LSA_TRANSLATED_SID **sids) {
    uint32_t mapped = 0;
    if (l.remote)
        return LsaICLookupNames(l.policy, 1, n, refs, sids, 2, &mapped);
    LSAPR_TRANSLATED_SIDS out{0, nullptr};
    hold_signals(1);
    NTSTATUS s = VorSamrLookupNames(l.policy, 1, n, refs, &out, 2, &mapped);
    hold_signals(0);
    *sids = out.Sids;
    return s;
}

// One SID looked up in either LSA; *names gets the translated name array.
NTSTATUS lookup_sid(Lsa &l, PSID sid, LSAPR_REFERENCED_DOMAIN_LIST **refs,
                    LSAPR_TRANSLATED_NAME **names) {
    uint32_t mapped = 0;
    if (l.remote)
        return LsaICLookupSids(l.policy, 1, &sid, refs, names, 2, &mapped);
    LSAPR_SID_INFORMATION si{sid};
    LSAPR_SID_ENUM_BUFFER in{1, &si};
    LSAPR_TRANSLATED_NAMES out{0, nullptr};
    hold_signals(1);
    NTSTATUS s = VorSamrLookupSids(l.policy, &in, refs, &out, 2, &mapped);
    hold_signals(0);
    *names = out.Names;
    return s;
}

// "domain\object" through the LSA.
bool lsa_name_to_sid(const std::string &domain, const std::string &object, Sid &sid) {
    std::string remote;
    if (!lsa_server(remote)) {
        fail("Could not find Primary Domain Controller.");
        return false;
    }
    Lsa lsa;
    if (!open_lsa(remote, lsa)) {
        fail(kNonLocal);
        return false;
    }
    std::string full = domain + "\\" + object;
    MBSCHAR_STRING n = counted(full);
    LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
    LSA_TRANSLATED_SID *sids = nullptr;
    NTSTATUS s = lookup_name(lsa, &n, &refs, &sids);
    bool ok = false;
    if (s != 0 || !sids) {
        fail(kNonLocal);
    } else {
        const LSA_TRANSLATED_SID &t = sids[0];
        if (accepted_kind(t.Use) && refs && t.DomainIndex >= 0 &&
            (uint32_t)t.DomainIndex < refs->Entries && refs->Domains[t.DomainIndex].Sid) {
            sid = with_rid(refs->Domains[t.DomainIndex].Sid, t.RelativeId);
            ok = true;
        } else {
            fail(kNoDomain);
        }
    }
    if (refs) {
        for (uint32_t i = 0; i < refs->Entries; i++) {
            lmfree(refs->Domains[i].Name.Buffer);
            lmfree(refs->Domains[i].Sid);
        }
        lmfree(refs->Domains);
        lmfree(refs);
    }
    lmfree(sids);
    return ok;
}

bool object_to_sid(const std::string &domain, const std::string &object, Sid &sid) {
    MBSCHAR_STRING dn = counted(domain);
    PSID dsid = nullptr;
    hold_signals(1);
    NTSTATUS s = SamLookupDomainInSamServer(server, &dn, &dsid);
    hold_signals(0);
    if (s != 0)
        return lsa_name_to_sid(domain, object, sid);
    SAMPR_HANDLE dh = nullptr;
    hold_signals(1);
    s = SamOpenDomain(server, 0x200, dsid, &dh);
    hold_signals(0);
    if (s != 0) {
        SamFreeMemory(dsid);
        fail(kNoDomain);
        return false;
    }
    MBSCHAR_STRING on = counted(object);
    uint32_t *rids = nullptr, *kinds = nullptr;
    hold_signals(1);
    s = SamLookupNamesInDomain(dh, 1, &on, &rids, &kinds);
    SamCloseHandle(dh);
    hold_signals(0);
    bool ok = s == 0 && rids && kinds && accepted_kind(kinds[0]);
    if (ok)
        sid = with_rid(dsid, rids[0]);
    else
        fail(kNoObject);
    SamFreeMemory(rids);
    SamFreeMemory(kinds);
    SamFreeMemory(dsid);
    return ok;
}

// The domain and object names a SID shows as.
struct Names {
    std::string domain = "UnknownDomain", object = "UnknownObject";
};

// The LSA's names of a SID, then the trusted-domain list for a domain the LSA did not name.
void lsa_sid_to_names(PSID sid, PSID dsid, Names &n) {
    std::string remote;
    if (!lsa_server(remote)) {
        fprintf(stderr, "Failed to get our primary name\n");
        return;
    }
    Lsa lsa;
    if (open_lsa(remote, lsa)) {
        LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
        LSAPR_TRANSLATED_NAME *names = nullptr;
        NTSTATUS s = lookup_sid(lsa, sid, &refs, &names);
        if (s == 0 && names) {
            const LSAPR_TRANSLATED_NAME &t = names[0];
            if (refs && t.DomainIndex >= 0 && (uint32_t)t.DomainIndex < refs->Entries) {
                const MBSCHAR_STRING &d = refs->Domains[t.DomainIndex].Name;
                if (d.Buffer && d.Length)
                    n.domain.assign(d.Buffer, d.Length);
            }
            if (t.Name.Buffer && t.Name.Length && t.Name.Length <= kMaxName)
                n.object.assign(t.Name.Buffer, t.Name.Length);
            else if (t.Use == 6)
                n.object = "DeletedAccount";
        }
        if (names) {
            lmfree(names[0].Name.Buffer);
            lmfree(names);
        }
        if (refs) {
            for (uint32_t i = 0; i < refs->Entries; i++) {
                lmfree(refs->Domains[i].Name.Buffer);
                lmfree(refs->Domains[i].Sid);
            }
            lmfree(refs->Domains);
            lmfree(refs);
        }
    }
    if (n.domain != "UnknownDomain")
        return;
    LSAPR_HANDLE local = nullptr, trusted = nullptr;
    hold_signals(1);
    if (VorSamrOpenPolicy(nullptr, 0xF0FFF, &local) == 0) {
        if (VorSamrOpenTrustedDomain(local, dsid, 0x20001, &trusted) == 0) {
            VOR_LSAPR_TRUSTED_DOMAIN_INFO *info = nullptr;
            if (VorSamrQueryInfoTrustedDomain(trusted, 1, &info) == 0 && info) {
                const MBSCHAR_STRING &d = info->TrustedDomainNameInfo.Name;
                if (d.Buffer && d.Length)
                    n.domain.assign(d.Buffer, d.Length);
                LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(1, info);
            }
            VorSamrCloseHandle(&trusted);
        }
        VorSamrCloseHandle(&local);
    }
    hold_signals(0);
}

// The SIDs of the library's lists may lie at any byte: each is read through an aligned copy.
Names sid_to_names(PSID listed) {
    Sid copy = sid_bytes(listed);
    PSID sid = copy.data();
    Names n;
    if (RtlEqualSid(sid, SeLocalSystemSid)) {
        static std::string system_name;
        if (system_name.empty()) {
            char *m = GetLsaMessageString(8205);
            system_name = m ? m : "";
            lmfree(m);
        }
        n.object = system_name;
        n.domain.clear();
        return n;
    }
    uint8_t count = *RtlSubAuthorityCountSid(sid);
    if (count == 0)
        return n;
    uint32_t rid = SampGet32(sid, 8 + 4 * (count - 1u));
    Sid dsid = sid_bytes(sid);
    dsid[1]--;
    dsid.resize(dsid.size() - 4);
    SAMPR_HANDLE dh = nullptr;
    hold_signals(1);
    NTSTATUS s = SamOpenDomain(server, 0x204, dsid.data(), &dh);
    hold_signals(0);
    if (s != 0) {
        lsa_sid_to_names(sid, dsid.data(), n);
        return n;
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    MBSCHAR_STRING *names = nullptr;
    uint32_t *kinds = nullptr;
    hold_signals(1);
    NTSTATUS qs = SamQueryInformationDomain(dh, 5, &info);
    NTSTATUS ls = SamLookupIdsInDomain(dh, 1, &rid, &names, &kinds);
    SamCloseHandle(dh);
    hold_signals(0);
    if (qs == 0 && ls == 0 && info && names && kinds && accepted_kind(kinds[0])) {
        n.domain.assign(info->Name.Buffer ? info->Name.Buffer : "", info->Name.Length);
        n.object.assign(names[0].Buffer ? names[0].Buffer : "", names[0].Length);
    }
    if (info)
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 5);
    if (names) {
        lmfree(names[0].Buffer);
        SamFreeMemory(names);
    }
    SamFreeMemory(kinds);
    return n;
}

bool split(const std::string &arg, std::string &domain, std::string &object) {
    size_t colon = arg.find(':');
    if (colon == std::string::npos)
        return false;
    domain = arg.substr(0, colon);
    object = arg.substr(colon + 1);
    return true;
}

int list_all() {
    uint32_t count = 0;
    LEDGER_SID_UNAME *m = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrEnumerateAllSidToUnixNameMappings(server, &count, &m);
    hold_signals(0);
    if (s != 0) {
        fail(kUnexpected);
        return 255;
    }
    for (uint32_t i = 0; i < count; i++) {
        Names n = sid_to_names(m[i].Sid);
        printf("%s:%s\t%s\n", n.domain.c_str(), n.object.c_str(), m[i].UnixName.Buffer);
    }
    lmfree(m);
    return 0;
}

int lookup_object(const std::string &domain, const std::string &object) {
    Sid sid;
    if (!object_to_sid(domain, object, sid))
        return 255;
    MBSCHAR_STRING name{0, 0, nullptr};
    hold_signals(1);
    NTSTATUS s = VorSamrMapSidToUnixName(server, sid.data(), &name);
    hold_signals(0);
    if (s != 0)
        return 255;
    printf("%.*s\n", (int)name.Length, name.Buffer);
    lmfree(name.Buffer);
    return 0;
}

int lookup_unix(const std::string &unix_name) {
    MBSCHAR_STRING n = counted(unix_name);
    LEDGER_SID_LIST *list = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrEnumerateSidsByUnixName(server, &n, &list);
    hold_signals(0);
    if (s != 0) {
        fail(kUnexpected);
        return 255;
    }
    for (uint32_t i = 0; i < list->Count; i++) {
        Names names = sid_to_names(list->Sids[i]);
        printf("%s:%s\n", names.domain.c_str(), names.object.c_str());
    }
    lmfree(list);
    return 0;
}

int delete_object(const std::string &domain, const std::string &object) {
    Sid sid;
    if (!object_to_sid(domain, object, sid))
        return 255;
    hold_signals(1);
    NTSTATUS s = VorSamrDeleteSidToUnixNameMappingBySid(server, sid.data());
    hold_signals(0);
    if (s != 0) {
        fail("Could not delete the requested mapping.");
        return 255;
    }
    return 0;
}

int delete_unix(const std::string &unix_name) {
    MBSCHAR_STRING n = counted(unix_name);
    hold_signals(1);
    NTSTATUS s = VorSamrDeleteSidToUnixNameMappingByUnixName(server, &n);
    hold_signals(0);
    if (s != 0) {
        fail("Could not delete the requested mapping.");
        return 255;
    }
    return 0;
}

int add(const std::string &domain, const std::string &object, const std::string &unix_name) {
    Sid sid;
    if (!object_to_sid(domain, object, sid))
        return 255;
    MBSCHAR_STRING n = counted(unix_name);
    hold_signals(1);
    NTSTATUS s = VorSamrAddSidUnixNamePair(server, &n, sid.data());
    hold_signals(0);
    if (s == kCollision) {
        fail("Could not establish the requested mapping.\nThe domain object is already mapped.");
        return 255;
    }
    if (s != 0) {
        fail("Could not establish the requested mapping.");
        return 255;
    }
    Names names = sid_to_names(sid.data());
    printf("%s:%s\t%s\n", names.domain.c_str(), names.object.c_str(), unix_name.c_str());
    return 0;
}

bool unix_user_exists(const char *name) {
    Fdfuncs_use(1);
    setpwent();
    bool found = lmgetpwnam(name) != nullptr;
    endpwent();
    return found;
}

int purge() {
    uint32_t count = 0;
    LEDGER_SID_UNAME *m = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrEnumerateAllSidToUnixNameMappings(server, &count, &m);
    hold_signals(0);
    if (s != 0) {
        fail(kUnexpected);
        return 255;
    }
    int rc = 0;
    for (uint32_t i = 0; i < count; i++) {
        Names n = sid_to_names(m[i].Sid);
        if (n.domain != "UnknownDomain" && unix_user_exists(m[i].UnixName.Buffer))
            continue;
        hold_signals(1);
        Sid sid = sid_bytes(m[i].Sid);
        s = VorSamrDeleteSidToUnixNameMappingBySid(server, sid.data());
        hold_signals(0);
        if (s != 0) {
            fail(kUnexpected);
            rc = 255;
            break;
        }
    }
    lmfree(m);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();

    opterr = 0;
    int c, option = 0, options = 0;
    const char *optval = nullptr;
    while ((c = getopt(argc, argv, "a:d:p")) != -1) {
        if (c == '?')
            usage(optopt == '?' || !strchr("adp", optopt) ? 0 : 255);
        if (++options > 1)
            usage(255);
        option = c;
        optval = optarg;
    }
    int operands = argc - optind;
    if ((option == 'a' && operands != 1) || ((option == 'd' || option == 'p') && operands != 0) ||
        (option == 0 && operands > 1))
        usage(255);

    // The argument an action names: "domain:object" (split at its first colon) or a UNIX name.
    std::string arg = option == 'a' || option == 'd' ? optval : operands ? argv[optind] : "";
    std::string domain, object, unix_name;
    bool is_object = split(arg, domain, object);
    if (option == 'a') {
        unix_name = argv[optind];
        if (!is_object || unix_name.empty() || unix_name.size() > kMaxUnixName)
            usage(255);
    }
    if (is_object && (object.empty() || domain.size() > kMaxName || object.size() > kMaxName))
        usage(255);
    if (!is_object && !arg.empty()) {
        if (arg.size() > kMaxUnixName)
            usage(255);
        unix_name = arg;
    }

    if ((int32_t)accounts_startup(nullptr) < 0) {
        fprintf(stderr, "%s\n", kUnexpected);
        return 255;
    }
    hold_signals(1);
    NTSTATUS s = SamConnect(nullptr, &server, 0xF003F, nullptr);
    hold_signals(0);
    int rc;
    if (s != 0) {
        fail(kUnexpected);
        rc = 255;
    } else if (option == 'p') {
        rc = purge();
    } else if (option == 'a') {
        rc = add(domain, object, unix_name);
    } else if (option == 'd') {
        rc = is_object ? delete_object(domain, object) : delete_unix(unix_name);
    } else if (arg.empty()) {
        rc = list_all();
    } else {
        rc = is_object ? lookup_object(domain, object) : lookup_unix(unix_name);
    }
    if (server) {
        hold_signals(1);
        SamCloseHandle(server);
        hold_signals(0);
    }
    if (!failure.empty())
        fprintf(stderr, "%s\n", failure.c_str());
    return failure.empty() ? rc : 255;
}
