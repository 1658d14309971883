// netlogon managers over a fake accounts library, with the role words of a private control
// block: what each role answers itself, the logon's identity import and failed-logon audit, the
// trusted-domain list; and the reply conversions as one table of records and their wire forms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "netlogon/netlogon.h"

namespace {

struct Library {
    int calls = 0, violations = 0, audits = 0;
    uint32_t audit_id = 0, audit_type = 0;
    std::string user, domain, workstation, package, process;
    NTSTATUS answer = 0;
    std::vector<const char *> trusts;
} Lib;

std::string text(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer ? s.Buffer : "", s.Length);
}
std::u16string wide(const MBSCHAR_STRING &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(s.Buffer), s.Length / 2);
}
MBSCHAR_STRING wire(const char16_t *t) {
    std::u16string s(t);
    MBSCHAR_STRING m;
    m.Length = m.MaximumLength = (uint16_t)(2 * s.size());
    m.Buffer = static_cast<char *>(lmcalloc(1, m.MaximumLength + 2));
    memcpy(m.Buffer, s.data(), m.Length);
    return m;
}
MBSCHAR_STRING local(const char *t) {
    MBSCHAR_STRING m;
    m.Length = (uint16_t)strlen(t);
    m.MaximumLength = (uint16_t)(m.Length + 1);
    m.Buffer = static_cast<char *>(lmcalloc(1, m.MaximumLength));
    memcpy(m.Buffer, t, m.Length);
    return m;
}

// A control block of our own holding the two role words.
std::vector<unsigned char> Block(8192);
void role(uint32_t product, uint32_t domain_role) {
    Scnts = Block.data();
    memcpy(Scnts + SC_PRODUCTTYPE, &product, 4);
    memcpy(Scnts + SC_DOMAINROLE, &domain_role, 4);
}

// The counting allocator: the allocation FailAt from now on fails (0: none does).
int FailAt;

} // namespace

extern "C" {

void *lmcalloc(size_t count, size_t size) {
    if (FailAt && --FailAt == 0)
        return nullptr;
    return calloc(count, size);
}

NTSTATUS VorNetrServerReqChallenge(const char *, const char *, const NETLOGON_CREDENTIAL *,
                                   NETLOGON_CREDENTIAL *) {
    Lib.calls++;
    return 0;
}

NTSTATUS VorNetrLogonSamLogon(const char *, const char *, const NETLOGON_AUTHENTICATOR *,
                              NETLOGON_AUTHENTICATOR *, uint16_t, const NETLOGON_LEVEL *logon,
                              uint16_t, NETLOGON_VALIDATION *, uint8_t *, uint8_t *extra) {
    Lib.calls++;
    Lib.user = text(logon->LogonNetwork->Identity.UserName);
    Lib.domain = text(logon->LogonNetwork->Identity.LogonDomainName);
    EXPECT_EQ(*extra, 0u);
    return Lib.answer;
}

void LogPasswdViolation(void) {
    Lib.violations++;
}

void AdtAuditFailedLogon(uint32_t id, const MBSCHAR_STRING *account, const MBSCHAR_STRING *domain,
                         const MBSCHAR_STRING *process, const MBSCHAR_STRING *package,
                         uint32_t type, const char *workstation) {
    Lib.audits++;
    Lib.audit_id = id;
    Lib.audit_type = type;
    Lib.user = text(*account);
    Lib.domain = text(*domain);
    Lib.process = text(*process);
    Lib.package = text(*package);
    Lib.workstation = workstation ? workstation : "";
}

NTSTATUS VorSamrEnumerateTrustedDomains(LSAPR_HANDLE, uint32_t *context,
                                        LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred) {
    Lib.calls++;
    EXPECT_EQ(*context, 0u);
    EXPECT_EQ(preferred, 0xFFFFFFFFu);
    if (Lib.trusts.empty())
        return 0x8000001A;
    buffer->EntriesRead = (uint32_t)Lib.trusts.size();
    buffer->Information = static_cast<LSAPR_TRUST_INFORMATION *>(
        lmcalloc(Lib.trusts.size(), sizeof(LSAPR_TRUST_INFORMATION)));
    for (size_t i = 0; i < Lib.trusts.size(); i++)
        buffer->Information[i].Name = local(Lib.trusts[i]);
    return 0;
}

} // extern "C"

namespace {

TEST(NetlogonManagers, RoleAnswers) {
    role(3, 3); // ServerNT, a member server
    Lib = {};
    NETLOGON_CREDENTIAL c = {}, s = {};
    EXPECT_EQ(NetrServerReqChallenge(nullptr, (char *)"WKS1", &c, &s), 0xC00000BBu);
    EXPECT_EQ(Lib.calls, 0) << "no library call off a controller";
    netlogon::DOMAIN_NAME_BUFFER names = {};
    EXPECT_EQ(NetrEnumerateTrustedDomains(nullptr, &names), 0xC00000BBu);
    role(2, 1); // LanmanNT, the primary
    EXPECT_EQ(NetrServerReqChallenge(nullptr, (char *)"WKS1", &c, &s), 0u);
    EXPECT_EQ(Lib.calls, 1);
    struct Row {
        const char *what;
        uint32_t controller, other;
        uint32_t (*call)();
    } rows[] = {
        {"uas logon", 5, 0xC00000BB,
         [] { return NetrLogonUasLogon(nullptr, (char *)"u", (char *)"w", nullptr); }},
        {"uas logoff", 5, 0xC00000BB,
         [] { return NetrLogonUasLogoff(nullptr, (char *)"u", (char *)"w", nullptr); }},
        {"get dc name", 5, 0xC00000BB, [] { return NetrGetDCName((char *)"s", nullptr, nullptr); }},
        {"account deltas", 0xC0000022, 0xC00000BB,
         [] {
             return NetrAccountDeltas(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                                      nullptr, nullptr, nullptr);
         }},
        {"account sync", 0xC0000022, 0xC00000BB,
         [] {
             return NetrAccountSync(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                    nullptr, nullptr, nullptr);
         }},
        {"sync2", 0xC00000BB, 0xC00000BB,
         [] {
             return NetrDatabaseSync2(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                      0);
         }},
        {"redo", 0xC00000BB, 0xC00000BB,
         [] { return NetrDatabaseRedo(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }},
        {"control2ex", 0xC00000BB, 0xC00000BB,
         [] { return NetrLogonControl2Ex(nullptr, 1, 1, nullptr, nullptr); }},
    };
    for (const Row &r : rows) {
        role(2, 1);
        EXPECT_EQ(r.call(), r.controller) << r.what;
        role(3, 3);
        EXPECT_EQ(r.call(), r.other) << r.what;
    }
}

TEST(NetlogonManagers, LogonAuditsRefusals) {
    struct Row {
        NTSTATUS answer;
        int violations, audits;
    } rows[] = {{0xC000006A, 1, 1}, {0xC0000064, 0, 1}, {0xC000006D, 0, 0}};
    role(3, 3); // logons pass on whatever the role
    for (const Row &r : rows) {
        Lib = {};
        Lib.answer = r.answer;
        NETLOGON_NETWORK_INFO n = {};
        n.Identity.LogonDomainName = wire(u"TESTDOM");
        n.Identity.UserName = wire(u"tuser");
        n.Identity.Workstation = wire(u"WKS1");
        NETLOGON_LEVEL logon = {};
        logon.LogonNetwork = &n;
        NETLOGON_VALIDATION v = {};
        uint8_t authoritative = 0;
        EXPECT_EQ(NetrLogonSamLogon(nullptr, (char *)"WKS1", nullptr, nullptr, 2, &logon, 2, &v,
                                    &authoritative),
                  r.answer);
        EXPECT_EQ(Lib.calls, 1);
        EXPECT_EQ(Lib.violations, r.violations) << std::hex << r.answer;
        EXPECT_EQ(Lib.audits, r.audits) << std::hex << r.answer;
        EXPECT_EQ(Lib.user, "tuser") << "the identity reaches the library in the server code set";
        EXPECT_EQ(Lib.domain, "TESTDOM");
        if (r.audits) {
            EXPECT_EQ(Lib.audit_id, 529u);
            EXPECT_EQ(Lib.audit_type, 3u);
            EXPECT_EQ(Lib.package, "msv1_0");
            EXPECT_EQ(Lib.process, "NTLanMan");
            EXPECT_EQ(Lib.workstation, "WKS1");
        }
        for (MBSCHAR_STRING *s :
             {&n.Identity.LogonDomainName, &n.Identity.UserName, &n.Identity.Workstation})
            lmfree(s->Buffer);
    }
    Lib = {};
    NETLOGON_LEVEL none = {};
    NETLOGON_VALIDATION v = {};
    uint8_t authoritative = 0;
    EXPECT_EQ(
        NetrLogonSamLogon(nullptr, nullptr, nullptr, nullptr, 4, &none, 2, &v, &authoritative),
        0xC0000017u);
    EXPECT_EQ(Lib.calls, 0);
}

TEST(NetlogonManagers, TrustedDomainList) {
    role(2, 1);
    struct Row {
        std::vector<const char *> trusts;
        std::u16string want; // the bytes as UTF-16 units, NULs included
    } rows[] = {
        {{"A", "BB"}, std::u16string(u"A\0BB\0\0", 6)},
        {{}, std::u16string(u"\0", 1)},
    };
    for (const Row &r : rows) {
        Lib = {};
        Lib.trusts = r.trusts;
        netlogon::DOMAIN_NAME_BUFFER names = {};
        EXPECT_EQ(NetrEnumerateTrustedDomains(nullptr, &names), 0u);
        ASSERT_EQ(names.DomainNameByteCount, 2 * r.want.size());
        EXPECT_EQ(memcmp(names.DomainNames, r.want.data(), names.DomainNameByteCount), 0);
        lmfree(names.DomainNames);
    }
}

// ---- Reply conversions ----------------------------------------------------------------------

// A library validation record (one block) with its groups, SID and strings.
NETLOGON_VALIDATION_SAM_INFO *library_record(std::vector<uint16_t> profile) {
    auto *v = static_cast<NETLOGON_VALIDATION_SAM_INFO *>(
        lmcalloc(1, sizeof(NETLOGON_VALIDATION_SAM_INFO)));
    static SAMPR_GROUP_MEMBERSHIP groups[2] = {{513, 7}, {520, 7}};
    static uint8_t sid[24] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    static char strings[] = "ABCDEFGHIJKLMNOP";
    v->GroupCount = 2;
    v->GroupIds = groups;
    v->LogonDomainId = sid;
    v->LogonServer = {6, 7, strings};
    v->LogonDomainName = {7, 8, strings};
    v->LogonTime = {1000000000, 0};
    MBSCHAR_STRING *p[] = {&v->EffectiveName, &v->FullName,      &v->LogonScript,
                           &v->ProfilePath,   &v->HomeDirectory, &v->HomeDirectoryDrive};
    for (size_t i = 0; i < 6; i++)
        *p[i] = {profile[i], (uint16_t)(profile[i] + 1), strings};
    return v;
}

TEST(NetlogonConversions, ValidationRecordIsOneBlock) {
    const size_t rec = sizeof(NETLOGON_VALIDATION_SAM_INFO);
    struct Row {
        const char *what;
        uint16_t level;
        std::vector<uint16_t> profile;
        size_t size;
    } rows[] = {
        // the record, 2 groups, a 4-sub-authority SID, rooms for 6 and 7 bytes
        {"network", 2, {5, 10, 0, 0, 0, 0}, rec + 16 + 24 + 14 + 16},
        // plus 2 x (15 + 6) for the profile strings, 2 bytes for each empty one
        {"interactive", 1, {5, 10, 0, 0, 0, 0}, rec + 16 + 24 + 14 + 16 + 42},
    };
    for (const Row &r : rows) {
        NETLOGON_VALIDATION_SAM_INFO *v = library_record(r.profile);
        ASSERT_EQ(Export_NETLOGON_VALIDATION_SAM_INFO(r.level, &v), 0u) << r.what;
        ASSERT_NE(v, nullptr);
        auto *base = reinterpret_cast<uint8_t *>(v);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(v->GroupIds), base + rec) << r.what;
        EXPECT_EQ(static_cast<uint8_t *>(v->LogonDomainId), base + rec + 16);
        EXPECT_EQ(v->GroupIds[1].RelativeId, 520u);
        EXPECT_EQ(wide(v->LogonServer), u"ABCDEF");
        EXPECT_EQ(wide(v->LogonDomainName), u"ABCDEFG");
        EXPECT_EQ(v->LogonDomainName.MaximumLength, 16u);
        // Everything ends within one block of the expected size.
        EXPECT_EQ((size_t)(reinterpret_cast<uint8_t *>(v->LogonDomainName.Buffer) + 16 - base),
                  r.size)
            << r.what;
        if (r.level == 2) {
            EXPECT_EQ(v->EffectiveName.Buffer, nullptr);
            EXPECT_EQ(v->FullName.Length, 0u);
        } else {
            EXPECT_EQ(wide(v->FullName), u"ABCDEFGHIJ");
            EXPECT_EQ(v->LogonScript.Length, 0u);
            EXPECT_EQ(v->LogonScript.MaximumLength, 2u) << "an empty string's room";
        }
        EXPECT_NE(v->LogonTime.HighPart, 0) << "an NT time";
        lmfree(v);
    }
    NETLOGON_VALIDATION_SAM_INFO *none = nullptr;
    EXPECT_EQ(Export_NETLOGON_VALIDATION_SAM_INFO(2, &none), 0u);
}

// Each allocation of the validation conversion failing in turn: 0xC000009A, no record, and
// nothing left allocated (the leak check at exit); the library's record is freed every time.
TEST(NetlogonConversions, ValidationAllocationFailures) {
    for (uint16_t level : {1, 2}) {
        int k = 1;
        for (;; k++) {
            NETLOGON_VALIDATION_SAM_INFO *v = library_record({5, 10, 0, 0, 0, 0});
            FailAt = k;
            NTSTATUS st = Export_NETLOGON_VALIDATION_SAM_INFO(level, &v);
            bool reached = FailAt == 0;
            FailAt = 0;
            if (!reached) {
                EXPECT_EQ(st, 0u);
                lmfree(v);
                break;
            }
            EXPECT_EQ(st, 0xC000009Au) << "allocation " << k;
            EXPECT_EQ(v, nullptr);
        }
        EXPECT_EQ(k, 3) << "the block and the scratch buffer";
    }
}

TEST(NetlogonConversions, DeltaArrays) {
    NETLOGON_DELTA_ENUM_ARRAY empty = {0, nullptr};
    EXPECT_EQ(Export_NETLOGON_DELTA_ENUM_ARRAY(&empty), 0u);
    NETLOGON_DELTA_ENUM_ARRAY missing = {1, nullptr};
    EXPECT_EQ(Export_NETLOGON_DELTA_ENUM_ARRAY(&missing), 0xC0000017u);
    EXPECT_EQ(Export_NETLOGON_DELTA_ENUM_ARRAY(nullptr), 0xC0000017u);

    NETLOGON_DELTA_USER u0 = {}, u1 = {};
    u0.UserName = local("tuser");
    u0.DummyLong1 = 0;
    u1.UserName = local("other");
    u1.DummyLong1 = 1000000000;
    u1.LastLogon = {1000000000, 0};
    NETLOGON_DELTA_RENAME deleted = {};
    NETLOGON_DELTA_ENUM entries[3] = {};
    entries[0].DeltaType = AddOrChangeUser;
    entries[0].DeltaUnion.DeltaUser = &u0;
    entries[1].DeltaType = AddOrChangeUser;
    entries[1].DeltaUnion.DeltaUser = &u1;
    entries[2].DeltaType = DeleteUser;
    entries[2].DeltaUnion.Record = &deleted;
    NETLOGON_DELTA_ENUM_ARRAY a = {3, entries};
    ASSERT_EQ(Export_NETLOGON_DELTA_ENUM_ARRAY(&a), 0u);
    EXPECT_EQ(wide(u0.UserName), u"tuser");
    EXPECT_EQ(u0.DummyLong1, 0u);
    EXPECT_EQ(u0.DummyLong2, 0u);
    uint64_t nt = (1000000000ull + 11644473600ull) * 10000000ull;
    EXPECT_EQ(u1.DummyLong1, (uint32_t)(nt >> 32)) << "the high word first";
    EXPECT_EQ(u1.DummyLong2, (uint32_t)nt);
    EXPECT_EQ(u1.LastLogon.LowPart, (uint32_t)nt);
    NETLOGON_DELTA_RENAME zero = {};
    EXPECT_EQ(memcmp(&deleted, &zero, sizeof zero), 0) << "a delete-user delta passes unchanged";
    lmfree(u0.UserName.Buffer);
    lmfree(u1.UserName.Buffer);
}

TEST(NetlogonConversions, ControllerNames) {
    auto *names = static_cast<MBSCHAR_STRING *>(lmcalloc(3, sizeof(MBSCHAR_STRING)));
    names[0] = local("DC1");
    names[1] = local("BACKUP2");
    names[2] = local("");
    MBSCHAR_STRING *array = names;
    ASSERT_EQ(Export_MBSCHAR_STRING_ARRAY(&array, 3), 0u);
    ASSERT_NE(array, names);
    EXPECT_EQ(wide(array[0]), u"DC1");
    EXPECT_EQ(array[0].MaximumLength, 8u);
    EXPECT_EQ(wide(array[1]), u"BACKUP2");
    EXPECT_EQ(array[2].Length, 0u);
    for (int i = 0; i < 3; i++)
        lmfree(array[i].Buffer);
    lmfree(array);
    MBSCHAR_STRING *null_array = nullptr;
    EXPECT_EQ(Export_MBSCHAR_STRING_ARRAY(&null_array, 2), 0u);
    // Each allocation failing in turn: 0xC0000001, the old array kept whole, nothing leaked.
    for (int k = 1; k <= 4; k++) {
        auto *old = static_cast<MBSCHAR_STRING *>(lmcalloc(2, sizeof(MBSCHAR_STRING)));
        old[0] = local("DC1");
        old[1] = local("DC2");
        MBSCHAR_STRING *a = old;
        FailAt = k;
        EXPECT_EQ(Export_MBSCHAR_STRING_ARRAY(&a, 2), 0xC0000001u) << "allocation " << k;
        FailAt = 0;
        ASSERT_EQ(a, old);
        EXPECT_EQ(text(a[1]), "DC2");
        lmfree(old[0].Buffer);
        lmfree(old[1].Buffer);
        lmfree(old);
    }
}

TEST(NetlogonManagers, DispatchTableInOperationOrder) {
    ndrstub::Server &s = netlogon_server();
    EXPECT_EQ(s.record()->dispatch->count, 20u);
    EXPECT_EQ(s.manager(20), nullptr);
    EXPECT_EQ(s.stubs().built().error, "");
}

} // namespace
