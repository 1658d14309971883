// The access-list API: the mapping tables both ways, resource names, the audit ACE builder and
// the access-list buffers (growth, relocation, an allocation fault at each growth), then reads
// and stores against a fake server on the loopback that answers both the srvsvc and the lsarpc
// calls: share defaults, directories, denials before grants, auditing, unknown accounts, the
// entry bound and the builtin aliases' names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "netloop.h"
#include "netstub/access.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "netstub/srvsstub.h"
#include "rpcifs/lsarpc.h"
#include "rpcifs/srvsvc.h"
#include "sectest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Tables ------------------------------------------------------------------------------------

TEST(AccessMappings, ToNtMasks) {
    struct {
        uint32_t (*fn)(uint32_t);
        uint32_t in, out;
    } rows[] = {
        {ApiAccessToAccessMask, 0x01, 0x120089},
        {ApiAccessToAccessMask, 0x02, 0x120116},
        {ApiAccessToAccessMask, 0x08, 0x1200A0},
        {ApiAccessToAccessMask, 0x10, 0x10000},
        {ApiAccessToAccessMask, 0x40, 0x40000},
        {ApiAccessToAccessMask, 0x80, 0x80000},
        {ApiAccessToAccessMask, 0xDB, 0x1F01FF},
        {ApiAccessToAccessMask, 0x24, 0},
        {ApiAccessToShareMask, 0x01, 0x1200A9},
        {ApiAccessToShareMask, 0x08, 0x1200A9},
        {ApiAccessToShareMask, 0x10, 0x1301BF},
        {ApiAccessToShareMask, 0x80, 0x1F01FF},
        {ApiAccessToSpoolMask, 0x04, 0x20000000},
        {ApiAccessToSpoolMask, 0x40, 0x10040000},
        {ApiAccessToSpoolMask, 0xDB, 0x10040000},
        {ApiAuditToAuditMask, 0x01, 0x1120089},
        {ApiAuditToAuditMask, 0x02, 0x1120116},
        {ApiAuditToAuditMask, 0xDB, 0x11F01BF}, // no "all" row for audits
        {ApiAuditToSpoolMask, 0x01, 0x08},
        {ApiAuditToSpoolMask, 0x100, 0x08},
        {ApiAuditToSpoolMask, 0x20, 0x04},
        {ApiAuditToSpoolMask, 0x02, 0},
        {ApiAuditToSpoolMask, 0x200, 0x04},
        {ApiAuditToSpoolMask, 0x1000, 0x10000},
        {ApiAuditToSpoolMask, 0x4040, 0x40000},
    };
    for (auto r : rows)
        EXPECT_EQ(r.fn(r.in), r.out) << std::hex << r.in;
}

TEST(AccessMappings, BackToAccessWords) {
    struct {
        uint32_t mask, out;
    } rows[] = {{0x80000000, 0x01}, {0x1, 0x01},      {0x40000000, 0x02}, {0x20, 0x08},
                {0x20000000, 0x08}, {0x10000, 0x10},  {0x40000, 0x40},    {0x80000, 0x80},
                {0x10000000, 0xDB}, {0x1F01FF, 0xDB}, {0x1200A9, 0x09},   {0, 0}};
    for (auto r : rows)
        EXPECT_EQ(AccessMaskToApiAccess(r.mask), r.out) << std::hex << r.mask;
    EXPECT_EQ(SpoolMaskToApiAccess(0x04), 0x40u);
    EXPECT_EQ(SpoolMaskToApiAccess(0x08), 0x04u);
    EXPECT_EQ(SpoolMaskToApiAccess(0x10040000), 0u);
    // Print audits: success in the low byte, failure in the high byte; 0x04 comes back as 0x02
    // although 0x20 goes in.
    struct {
        uint32_t flags, mask, out;
    } audits[] = {{0x40, 0x04, 0x02},    {0x80, 0x04, 0x200},     {0xC0, 0x08, 0x101},
                  {0x40, 0x40000, 0x40}, {0x80, 0x10000, 0x1000}, {0x00, 0x08, 0}};
    for (auto a : audits)
        EXPECT_EQ(SpoolAuditMaskToApiAudit(a.flags, a.mask), a.out) << std::hex << a.mask;
    EXPECT_EQ(ApiAuditToSpoolMask(SpoolAuditMaskToApiAudit(0x40, 0x04)), 0u);
    EXPECT_EQ(SpoolAuditMaskToApiAudit(0x40, ApiAuditToSpoolMask(0x20)), 0x02u);
}

// ---- Names -------------------------------------------------------------------------------------

TEST(AccessNames, ParseResourceName) {
    struct {
        const char *name, *server, *share, *path;
        uint32_t kind, status;
        const char *rewritten;
    } rows[] = {
        {"C:\\dir\\f", nullptr, nullptr, "\\dir\\f", 1, 0, "C:\\dir\\f"},
        {"c:/x", nullptr, nullptr, "\\x", 1, 0, "c:\\x"},
        {"\\\\srv", nullptr, nullptr, nullptr, 0, 161, "\\\\srv"},
        {"\\\\srv\\PRINT\\q", "\\\\srv", "PRINT", "\\q", 3, 0, "\\\\srv\\PRINT\\q"},
        {"\\\\srv\\print\\q", "\\\\srv", "print", "\\q", 1, 0, "\\\\srv\\print\\q"},
        {"\\\\TESTSRV/disk/dir/f", "\\\\TESTSRV", "disk", "\\dir\\f", 1, 0,
         "\\\\TESTSRV\\disk\\dir\\f"},
        {"\\\\srv\\disk", "\\\\srv", "disk", nullptr, 2, 0, "\\\\srv\\disk"},
        {"\\share\\path", nullptr, "share", "\\path", 1, 0, "\\share\\path"},
        {"\\share", nullptr, "share", nullptr, 2, 0, "\\share"},
    };
    for (auto r : rows) {
        std::string buf = r.name;
        char *server = nullptr, *share = nullptr, *path = nullptr;
        uint32_t kind = 9;
        ASSERT_EQ(ParseResourceName(buf.data(), &server, &share, &path, &kind), r.status) << r.name;
        EXPECT_STREQ(buf.c_str(), r.rewritten);
        EXPECT_STREQ(server, r.server) << r.name;
        EXPECT_STREQ(share, r.share) << r.name;
        EXPECT_STREQ(path, r.path) << r.name;
        if (path) {
            EXPECT_TRUE(path >= buf.data() && path < buf.data() + buf.size());
        }
        if (!r.status) {
            EXPECT_EQ(kind, r.kind) << r.name;
        }
        lmfree(server);
        lmfree(share);
    }
}

// ---- Audit ACEs --------------------------------------------------------------------------------

TEST(AccessAces, AuditAceWithFlags) {
    Bytes sid = ozktest::sid(5, {32, 544});
    Bytes acl(8 + 24 + 4);
    ASSERT_EQ(RtlCreateAcl(reinterpret_cast<PACL>(acl.data()), (uint32_t)acl.size(), 2), 0u);
    auto *a = reinterpret_cast<PACL>(acl.data());
    ASSERT_EQ(RtlAddAuditAccessAceWithFlags(a, 2, 0x120089, sid.data(), 0x03, 1, 0), 0u);
    EXPECT_EQ(acl[8], 2);    // system audit
    EXPECT_EQ(acl[9], 0x43); // the caller's flags and success
    EXPECT_EQ(acl[10], 24);
    EXPECT_EQ(acl[4], 1); // one ACE
    EXPECT_EQ(memcmp(&acl[16], sid.data(), sid.size()), 0);
    // No room for another.
    EXPECT_EQ(RtlAddAuditAccessAceWithFlags(a, 2, 1, sid.data(), 0, 0, 1), 0xC0000099u);
    EXPECT_EQ(RtlAddAuditAccessAceWithFlags(a, 4, 1, sid.data(), 0, 0, 1), 0xC0000059u);
    uint8_t bad[8] = {9, 9};
    EXPECT_EQ(RtlAddAuditAccessAceWithFlags(a, 2, 1, bad, 0, 0, 1), 0xC0000078u);
}

// ---- Buffers -----------------------------------------------------------------------------------

int FailAt; // the reservation that fails (0: none)
int Reservations;
uint32_t failing_reserve(BUFFER_DESCRIPTOR *d, int is_get, uint32_t pref, uint32_t need,
                         NETP_RELOCATE_ROUTINE relocate, uint32_t parameter) {
    ++Reservations;
    // A growth that runs out of memory: the buffer is freed, as the enumeration buffer does.
    bool grows = d->Buffer && (uint64_t)(d->EndOfVariableData - d->FixedDataEnd) < need;
    if (FailAt && grows && Reservations >= FailAt) {
        lmfree(d->Buffer);
        d->Buffer = d->EndOfVariableData = d->FixedDataEnd = nullptr;
        d->AllocSize = 0;
        return 8;
    }
    return NetpAllocateEnumBuffer(d, is_get, pref, need, relocate, parameter);
}

TEST(AccessBuffers, FillUntilFullKeepsEveryNameValid) {
    BUFFER_DESCRIPTOR *state = nullptr;
    ASSERT_EQ(NetAccessInitBuffer(&state), 0u);
    ACCESS_INFO head{const_cast<char *>("\\\\srv\\disk\\f"), const_cast<char *>("DOM\\ann"), 0, 0,
                     1};
    void *buf = nullptr;
    ASSERT_EQ(NetAccessFillBuffer(state, 1, &head, &buf), 0u);
    std::string name(40, 'n');
    uint32_t st = 0, added = 0;
    void *first = buf;
    bool moved = false;
    while (st == 0) {
        name[0] = (char)('A' + added % 26);
        ACCESS_LIST_ENTRY e{name.data(), added, 0};
        st = NetAccessFillBuffer(state, 2, &e, &buf);
        if (st == 0)
            added++;
        moved |= buf != first;
        // Every earlier name is still in place after each growth.
        auto *h = static_cast<ACCESS_INFO *>(buf);
        ASSERT_STREQ(h->ResourceName, "\\\\srv\\disk\\f");
        ASSERT_STREQ(h->OwnerName, "DOM\\ann");
        auto *entries = reinterpret_cast<ACCESS_LIST_ENTRY *>(h + 1);
        for (uint32_t i = 0; i < added; i++) {
            ASSERT_EQ(entries[i].AccountName[0], (char)('A' + i % 26));
            ASSERT_EQ(entries[i].Access, i);
        }
    }
    EXPECT_EQ(st, 234u);
    EXPECT_TRUE(moved);
    EXPECT_LE(state->AllocSize, 65535u);
    EXPECT_GT(state->AllocSize, 65535u - 64);
    EXPECT_EQ(NetAccessFillBuffer(state, 3, &head, &buf), 124u);
    EXPECT_EQ(NetAccessCloseBuffer(&state), 0u);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(NetAccessCloseBuffer(&state), 0u);
    EXPECT_EQ(NetAccessCloseBuffer(nullptr), 0u);
}

TEST(AccessBuffers, AnAllocationFaultAtAGrowthLeavesNoBuffer) {
    netstub_test_access_reserve(failing_reserve);
    for (int at : {2, 100, 300}) {
        FailAt = at;
        Reservations = 0;
        BUFFER_DESCRIPTOR *state = nullptr;
        ASSERT_EQ(NetAccessInitBuffer(&state), 0u);
        ACCESS_INFO head{const_cast<char *>("r"), const_cast<char *>(""), 0, 0, 1};
        void *buf = nullptr;
        ASSERT_EQ(NetAccessFillBuffer(state, 1, &head, &buf), 0u);
        std::string name(120, 'x');
        ACCESS_LIST_ENTRY e{name.data(), 1, 0};
        uint32_t st = 0;
        while (st == 0)
            st = NetAccessFillBuffer(state, 2, &e, &buf);
        EXPECT_EQ(st, 8u) << at;
        EXPECT_EQ(buf, nullptr);
        NetAccessCloseBuffer(&state);
    }
    netstub_test_access_reserve(nullptr);
    FailAt = 0;
}

// ---- The fake server: srvsvc and lsarpc --------------------------------------------------------

struct Account {
    Bytes sid;
    std::string name;
    uint16_t use;
    int domain; // index into Domains
};
struct Domain {
    std::string name;
    Bytes sid;
};
const std::vector<Domain> Domains = {{"", ozktest::sid(1, {})},
                                     {"BUILTIN", ozktest::sid(5, {32})},
                                     {"TESTSRV", ozktest::sid(5, {21, 1, 2, 3})}};
const std::vector<Account> Accounts = {
    {ozktest::sid(1, {0}), "Everyone", 5, 0},
    {ozktest::sid(5, {32}), "BUILTIN", 3, 1},
    {ozktest::sid(5, {32, 544}), "Administrators", 4, 1},
    {ozktest::sid(5, {21, 1, 2, 3, 500}), "Administrator", 1, 2},
    {ozktest::sid(5, {21, 1, 2, 3, 1001}), "ann", 1, 2},
};

std::map<std::string, Bytes> FileSd; // by file path, self-relative
Bytes ShareSd;                       // the share's (empty: none)
Bytes LastSetSd;
uint32_t LastSetInfo;
int AttrCalls;

std::string narrow(const MBSCHAR_STRING *s) {
    std::string out;
    for (uint32_t i = 0; s && s->Buffer && i + 1 < s->Length + 1u; i += 2)
        out.push_back(s->Buffer[i]);
    return out;
}
MBSCHAR_STRING wire(const std::string &text) {
    MBSCHAR_STRING r;
    r.Length = r.MaximumLength = (uint16_t)(2 * text.size());
    r.Buffer = static_cast<char *>(lmcalloc(1, r.MaximumLength + 2));
    for (size_t i = 0; i < text.size(); i++)
        r.Buffer[2 * i] = text[i];
    return r;
}
PSID copy_sid(const Bytes &b) {
    void *p = lmmalloc(b.size());
    memcpy(p, b.data(), b.size());
    return p;
}
LSAPR_REFERENCED_DOMAIN_LIST *domain_list() {
    auto *d = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    d->Entries = d->MaxEntries = (uint32_t)Domains.size();
    d->Domains = static_cast<LSAPR_TRUST_INFORMATION *>(
        lmcalloc(Domains.size(), sizeof(LSAPR_TRUST_INFORMATION)));
    for (size_t i = 0; i < Domains.size(); i++) {
        d->Domains[i].Name = wire(Domains[i].name);
        d->Domains[i].Sid = copy_sid(Domains[i].sid);
    }
    return d;
}

int Policy;
uint32_t m_open_policy2(char *, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t, LSAPR_HANDLE *h) {
    *h = &Policy;
    return 0;
}
uint32_t m_close(LSAPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}
uint32_t m_query_policy(LSAPR_HANDLE, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION **info) {
    if (cls != PolicyAccountDomainInformation)
        return 0xC0000003;
    *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
    (*info)->PolicyAccountDomainInfo.DomainName = wire("TESTSRV");
    (*info)->PolicyAccountDomainInfo.DomainSid = copy_sid(Domains[2].sid);
    return 0;
}
uint32_t m_lookup_sids(LSAPR_HANDLE, LSAPR_SID_ENUM_BUFFER *in,
                       LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                       uint32_t, uint32_t *mapped) {
    for (uint32_t i = 0; names->Names && i < names->Entries; i++)
        lmfree(names->Names[i].Name.Buffer);
    lmfree(names->Names);
    uint32_t n = in->Entries;
    names->Entries = n;
    names->Names = static_cast<LSAPR_TRANSLATED_NAME *>(lmcalloc(n, sizeof(LSAPR_TRANSLATED_NAME)));
    *mapped = 0;
    for (uint32_t i = 0; i < n; i++) {
        auto *p = static_cast<uint8_t *>(in->SidInfo[i].Sid);
        Bytes sid(p, p + 8 + 4 * p[1]);
        names->Names[i] = {8, wire(""), -1};
        for (const Account &a : Accounts)
            if (a.sid == sid) {
                lmfree(names->Names[i].Name.Buffer);
                names->Names[i] = {a.use, wire(a.name), a.domain};
                ++*mapped;
            }
    }
    *domains = domain_list();
    return *mapped ? 0 : 0xC0000073;
}
uint32_t m_lookup_names(LSAPR_HANDLE, uint32_t count, MBSCHAR_STRING *in,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                        uint32_t, uint32_t *mapped) {
    lmfree(sids->Sids);
    sids->Entries = count;
    sids->Sids = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(count, sizeof(LSA_TRANSLATED_SID)));
    *mapped = 0;
    for (uint32_t i = 0; i < count; i++) {
        std::string name = narrow(&in[i]);
        sids->Sids[i] = {8, 0, -1};
        for (const Account &a : Accounts) {
            std::string full =
                Domains[a.domain].name.empty() ? a.name : Domains[a.domain].name + "\\" + a.name;
            if (name == a.name || name == full) {
                const uint8_t *s = a.sid.data();
                uint32_t rid = 0;
                memcpy(&rid, s + 8 + 4 * (s[1] - 1), 4);
                sids->Sids[i] = {a.use, rid, a.domain};
                ++*mapped;
            }
        }
    }
    *domains = domain_list();
    return *mapped == count ? 0 : *mapped ? 0x00000107 : 0xC0000073;
}

uint32_t m_share_get(char *, char *share, uint32_t level, srvsvc::SHARE_INFO *info) {
    if (level != 502 || strcmp(share, "disk") != 0)
        return 2310;
    size_t n = sizeof(srvsvc::SHARE_INFO_502);
    auto *r = static_cast<srvsvc::SHARE_INFO_502 *>(lmcalloc(1, n + 32 + ShareSd.size()));
    char *text = reinterpret_cast<char *>(r) + n;
    strcpy(text, "disk");
    strcpy(text + 8, "C:\\disk");
    *r = {text, 0, nullptr, 0, 10, 0, text + 8, nullptr, 0, nullptr};
    if (!ShareSd.empty()) {
        r->shi502_reserved = (uint32_t)ShareSd.size();
        r->shi502_security_descriptor = reinterpret_cast<unsigned char *>(text + 32);
        memcpy(text + 32, ShareSd.data(), ShareSd.size());
    }
    info->ShareInfo502 = r;
    return 0;
}
uint32_t m_share_set(char *, char *, uint32_t level, srvsvc::SHARE_INFO *info, uint32_t *) {
    if (level != 1501)
        return 124;
    auto *r = info->ShareInfo1501;
    LastSetSd.assign(r->shi1501_security_descriptor,
                     r->shi1501_security_descriptor + r->shi1501_reserved);
    ShareSd = LastSetSd;
    return 0;
}
uint32_t m_get_file_sec(char *, char *, char *file, uint32_t,
                        srvsvc::ADT_SECURITY_DESCRIPTOR **out) {
    auto it = FileSd.find(file);
    if (it == FileSd.end())
        return 2;
    auto *c = static_cast<srvsvc::ADT_SECURITY_DESCRIPTOR *>(
        lmcalloc(1, sizeof(srvsvc::ADT_SECURITY_DESCRIPTOR)));
    c->Length = (uint32_t)it->second.size();
    c->Buffer = static_cast<unsigned char *>(lmmalloc(c->Length));
    memcpy(c->Buffer, it->second.data(), c->Length);
    *out = c;
    return 0;
}
uint32_t m_set_file_sec(char *, char *, char *file, uint32_t info,
                        srvsvc::ADT_SECURITY_DESCRIPTOR *sd) {
    LastSetInfo = info;
    LastSetSd.assign(sd->Buffer, sd->Buffer + sd->Length);
    FileSd[file] = LastSetSd;
    return 0;
}

ndrstub::Server &lsa_server() {
    using ndrstub::manager;
    static ndrstub::Server s(lsarpc::stubs(), lsarpc::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(lsarpc::OperationCount);
        m[lsarpc::LsarClose_op] = manager<m_close>;
        m[lsarpc::LsarOpenPolicy2_op] = manager<m_open_policy2>;
        m[lsarpc::LsarQueryInformationPolicy_op] = manager<m_query_policy>;
        m[lsarpc::LsarLookupSids_op] = manager<m_lookup_sids>;
        m[lsarpc::LsarLookupNames_op] = manager<m_lookup_names>;
        return m;
    }());
    return s;
}
ndrstub::Server &srv_server() {
    using ndrstub::manager;
    static ndrstub::Server s(srvsvc::stubs(), srvsvc::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(srvsvc::OperationCount);
        m[srvsvc::NetrShareGetInfo_op] = manager<m_share_get>;
        m[srvsvc::NetrShareSetInfo_op] = manager<m_share_set>;
        m[srvsvc::NetrpGetFileSecurity_op] = manager<m_get_file_sec>;
        m[srvsvc::NetrpSetFileSecurity_op] = manager<m_set_file_sec>;
        return m;
    }());
    return s;
}

// Each call goes to the fake of its interface.
RPC_STATUS both_interfaces(RpcBindingRecord *b, RpcMessage *m) {
    netloop::Serving = m->interface_info == Clsarpc_ClientIfHandle ? &lsa_server() : &srv_server();
    return netloop::lo_sendreceive(b, m);
}

int fake_attrs(const char *path, uint16_t *attrs) {
    AttrCalls++;
    std::string p = path;
    *attrs = p.size() >= 3 && p.compare(p.size() - 3, 3, "dir") == 0 ? 0x10 : 0x20;
    return 0;
}

struct AccessClient : ::testing::Test {
    static void SetUpTestSuite() { sectest::init_security(); }
    void SetUp() override {
        netstub_test_binding("srvsvc", "ncacn_ip_tcp:127.0.0.1[1]");
        netstub_test_binding("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]");
        netstub_test_access_attrs(fake_attrs);
        FileSd.clear();
        ShareSd.clear();
        AttrCalls = 0;
    }
    void TearDown() override {
        rpc__ncacn_info.sendreceive = netloop::lo_sendreceive;
        netstub_test_binding("srvsvc", nullptr);
        netstub_test_binding("lsarpc", nullptr);
        netstub_test_access_attrs(nullptr);
    }
};

// Runs body with both fakes serving.
template <class F> void serve(F body) {
    netloop::Use use(srv_server());
    rpc__ncacn_info.sendreceive = both_interfaces;
    netloop::in_task(body);
}

// An access list in one buffer, built with the fill calls.
struct List {
    BUFFER_DESCRIPTOR *state = nullptr;
    void *buf = nullptr;
    List(const char *owner, std::vector<ACCESS_LIST_ENTRY> perms,
         std::vector<ACCESS_LIST_ENTRY> audits = {}) {
        NetAccessInitBuffer(&state);
        ACCESS_INFO head{const_cast<char *>(""), const_cast<char *>(owner), (uint32_t)perms.size(),
                         (uint32_t)audits.size(), 1};
        EXPECT_EQ(NetAccessFillBuffer(state, 1, &head, &buf), 0u);
        for (auto &e : perms)
            EXPECT_EQ(NetAccessFillBuffer(state, 2, &e, &buf), 0u);
        for (auto &e : audits)
            EXPECT_EQ(NetAccessFillBuffer(state, 2, &e, &buf), 0u);
    }
    ~List() { NetAccessCloseBuffer(&state); }
};

ACCESS_LIST_ENTRY entry(const char *name, uint32_t access, uint32_t flags = 0) {
    return {const_cast<char *>(name), access, flags};
}

struct AceRow {
    uint8_t type, flags;
    uint32_t mask;
    Bytes sid;
};
std::vector<AceRow> aces_of(const Bytes &sd, bool sacl) {
    std::vector<AceRow> out;
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    void *p = const_cast<uint8_t *>(sd.data());
    if (sacl)
        RtlGetSaclSecurityDescriptor(p, &present, &acl, &defaulted);
    else
        RtlGetDaclSecurityDescriptor(p, &present, &acl, &defaulted);
    if (!present || !acl)
        return out;
    uint16_t n;
    memcpy(&n, reinterpret_cast<uint8_t *>(acl) + 4, 2);
    for (uint16_t i = 0; i < n; i++) {
        void *a = nullptr;
        RtlGetAce(acl, i, &a);
        auto *b = static_cast<uint8_t *>(a);
        uint32_t mask;
        memcpy(&mask, b + 4, 4);
        out.push_back({b[0], b[1], mask, Bytes(b + 8, b + 16 + 4 * b[9])});
    }
    return out;
}

// ---- Reads -------------------------------------------------------------------------------------

TEST_F(AccessClient, ShareWithoutDescriptorReadsAsEveryone) {
    serve([] {
        char name[] = "\\\\TESTSRV\\disk";
        void *info = nullptr;
        ASSERT_EQ(NetAccessGetInfoAny(name, 2, ACCESS_PART_PERMISSIONS | ACCESS_PART_OWNER, &info),
                  0u);
        auto *h = static_cast<ACCESS_INFO *>(info);
        EXPECT_STREQ(h->ResourceName, "\\\\TESTSRV\\disk");
        EXPECT_STREQ(h->OwnerName, "");
        EXPECT_EQ(h->ResourceType, ACCESS_KIND_SHARE);
        ASSERT_EQ(h->PermissionCount, 1u);
        EXPECT_EQ(h->AuditCount, 0u);
        auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(h + 1);
        EXPECT_STREQ(e->AccountName, "Everyone");
        EXPECT_EQ(e->Access, 0x80DBu);
        lmfree(info);

        void *none = &info;
        EXPECT_EQ(NetAccessGetInfoAny(name, 1, 1, &none), 124u);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(NetAccessGetInfoAny(name, 2, 0, &none), 87u);
        char bad[] = "\\\\TESTSRV";
        EXPECT_EQ(NetAccessGetInfoAny(bad, 2, 1, &none), 161u);
    });
}

TEST_F(AccessClient, SetThenReadAFileWithDenialsFirstAndTheAliasName) {
    serve([] {
        char name[] = "\\\\TESTSRV/disk/dir/f";
        List list("TESTSRV\\ann", {entry("ann", 0x01 | 0x02), entry("Everyone", 0),
                                   entry("TESTSRV\\Administrators", 0xDB)});
        ASSERT_EQ(
            NetAccessSetInfoAny(name, 2, ACCESS_PART_PERMISSIONS | ACCESS_PART_OWNER, list.buf),
            0u);
        EXPECT_STREQ(name, "\\\\TESTSRV\\disk\\dir\\f");
        EXPECT_EQ(LastSetInfo, 5u);
        ASSERT_TRUE(FileSd.count("\\dir\\f"));
        std::vector<AceRow> dacl = aces_of(FileSd["\\dir\\f"], false);
        ASSERT_EQ(dacl.size(), 3u);
        EXPECT_EQ(dacl[0].type, 1); // the denial comes first
        EXPECT_EQ(dacl[0].mask, 0x1F01FFu);
        EXPECT_EQ(dacl[0].sid, ozktest::sid(1, {0}));
        EXPECT_EQ(dacl[1].type, 0);
        EXPECT_EQ(dacl[1].mask, 0x120089u | 0x120116u);
        EXPECT_EQ(dacl[2].sid, ozktest::sid(5, {32, 544})); // the builtin form was taken
        EXPECT_EQ(dacl[2].mask, 0x1F01FFu);

        void *info = nullptr;
        ASSERT_EQ(NetAccessGetInfoAny(name, 2, 0x7, &info), 0u);
        auto *h = static_cast<ACCESS_INFO *>(info);
        EXPECT_STREQ(h->OwnerName, "TESTSRV\\ann");
        EXPECT_EQ(h->ResourceType, ACCESS_KIND_FILE);
        ASSERT_EQ(h->PermissionCount, 3u);
        auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(h + 1);
        EXPECT_STREQ(e[0].AccountName, "Everyone");
        EXPECT_EQ(e[0].Access, 0x8000u);
        EXPECT_STREQ(e[1].AccountName, "TESTSRV\\ann");
        EXPECT_EQ(e[1].Access, 0x03u);
        EXPECT_STREQ(e[2].AccountName, "TESTSRV\\Administrators");
        EXPECT_EQ(e[2].Access, 0x80DBu);
        lmfree(info);
    });
}

TEST_F(AccessClient, DirectoriesAreKindFour) {
    serve([] {
        std::vector<uint8_t> sd;
        {
            List list("", {entry("Everyone", 0x01)});
            char name[] = "\\\\TESTSRV\\disk\\dir";
            ASSERT_EQ(NetAccessSetInfoAny(name, 2, 1, list.buf), 0u);
            sd = FileSd["\\dir"];
        }
        FileSd["\\dir\\"] = sd;
        char unc[] = "\\\\TESTSRV\\disk\\dir";
        void *info = nullptr;
        ASSERT_EQ(NetAccessGetInfoAny(unc, 2, 1, &info), 0u);
        EXPECT_EQ(static_cast<ACCESS_INFO *>(info)->ResourceType, ACCESS_KIND_DIRECTORY);
        EXPECT_EQ(AttrCalls, 1);
        lmfree(info);
        char slash[] = "\\\\TESTSRV\\disk\\dir\\";
        ASSERT_EQ(NetAccessGetInfoAny(slash, 2, 1, &info), 0u);
        EXPECT_EQ(static_cast<ACCESS_INFO *>(info)->ResourceType, ACCESS_KIND_DIRECTORY);
        EXPECT_EQ(AttrCalls, 1); // no attribute query for a trailing backslash
        lmfree(info);
    });
}

// ---- Stores ------------------------------------------------------------------------------------

TEST_F(AccessClient, AuditingOnSharesAndFiles) {
    serve([] {
        List list("", {}, {entry("Everyone", 0x01, 0x40), entry("ann", 0x02 | 0x10, 0x80 | 0x03)});
        char share[] = "\\\\TESTSRV\\disk";
        EXPECT_EQ(NetAccessSetInfoAny(share, 2, ACCESS_PART_AUDITING, list.buf), 87u);
        char file[] = "\\\\TESTSRV\\disk\\f";
        ASSERT_EQ(NetAccessSetInfoAny(file, 2, ACCESS_PART_AUDITING, list.buf), 0u);
        EXPECT_EQ(LastSetInfo, 8u);
        std::vector<AceRow> sacl = aces_of(FileSd["\\f"], true);
        ASSERT_EQ(sacl.size(), 2u);
        EXPECT_EQ(sacl[0].type, 2);
        EXPECT_EQ(sacl[0].flags, 0x40);
        EXPECT_EQ(sacl[0].mask, 0x1120089u);
        EXPECT_EQ(sacl[1].flags, 0x83);
        EXPECT_EQ(sacl[1].mask, 0x1120116u | 0x10000u);
    });
}

TEST_F(AccessClient, UnknownAccountsAndTheEntryBound) {
    serve([] {
        char file[] = "\\\\TESTSRV\\disk\\f";
        {
            List list("", {entry("ann", 0x01), entry("nobody", 0x01), entry("Everyone", 0x02)});
            EXPECT_EQ(NetAccessSetInfoAny(file, 2, 1, list.buf), 6427u);
            std::vector<AceRow> dacl = aces_of(FileSd["\\f"], false);
            ASSERT_EQ(dacl.size(), 2u);
            EXPECT_EQ(dacl[1].sid, ozktest::sid(1, {0}));
        }
        // An unknown owner stops the store.
        {
            FileSd.clear();
            List list("nobody", {entry("ann", 0x01)});
            EXPECT_EQ(NetAccessSetInfoAny(file, 2, 5, list.buf), 2221u);
            EXPECT_TRUE(FileSd.empty());
        }
        for (uint32_t n : {863u, 862u}) {
            std::vector<ACCESS_LIST_ENTRY> many(n, entry("Everyone", 0x01));
            List list("", many);
            EXPECT_EQ(NetAccessSetInfoAny(file, 2, 1, list.buf), n == 863 ? 6429u : 0u) << n;
        }
        EXPECT_EQ(aces_of(FileSd["\\f"], false).size(), 862u);
    });
}

TEST_F(AccessClient, SharePermissionsGoOutAsLevel1501) {
    serve([] {
        List list("", {entry("Everyone", 0x01)});
        char share[] = "\\\\TESTSRV\\disk";
        ASSERT_EQ(NetAccessSetInfoAny(share, 2, ACCESS_PART_PERMISSIONS, list.buf), 0u);
        std::vector<AceRow> dacl = aces_of(ShareSd, false);
        ASSERT_EQ(dacl.size(), 1u);
        EXPECT_EQ(dacl[0].mask, 0x1200A9u);
        void *info = nullptr;
        ASSERT_EQ(NetAccessGetInfoAny(share, 2, 1, &info), 0u);
        EXPECT_EQ(
            reinterpret_cast<ACCESS_LIST_ENTRY *>(static_cast<ACCESS_INFO *>(info) + 1)->Access,
            0x8009u);
        lmfree(info);
    });
}

TEST_F(AccessClient, AnAllocationFaultWhileReadingFreesEverything) {
    serve([] {
        char file[] = "\\\\TESTSRV\\disk\\f";
        std::vector<ACCESS_LIST_ENTRY> many(800, entry("Everyone", 0x01));
        List list("", many);
        ASSERT_EQ(NetAccessSetInfoAny(file, 2, 1, list.buf), 0u);
        netstub_test_access_reserve(failing_reserve);
        for (int at : {2, 200, 600}) {
            FailAt = at;
            Reservations = 0;
            void *info = &at;
            EXPECT_EQ(NetAccessGetInfoAny(file, 2, 1, &info), 8u) << at;
            EXPECT_EQ(info, nullptr);
        }
        netstub_test_access_reserve(nullptr);
        FailAt = 0;
        void *info = nullptr;
        ASSERT_EQ(NetAccessGetInfoAny(file, 2, 1, &info), 0u);
        EXPECT_EQ(static_cast<ACCESS_INFO *>(info)->PermissionCount, 800u);
        lmfree(info);
    });
}

TEST(AccessDefaults, DefaultAcl) {
    sectest::init_security();
    void *sd = nullptr;
    ASSERT_EQ(CreateDefaultAcl(&sd), 0u);
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    Bytes b(static_cast<uint8_t *>(sd), static_cast<uint8_t *>(sd) + len);
    EXPECT_TRUE(RtlValidSelfRelativeSDLength(sd, len));
    std::vector<AceRow> dacl = aces_of(b, false);
    ASSERT_EQ(dacl.size(), 1u);
    EXPECT_EQ(dacl[0].type, 0);
    EXPECT_EQ(dacl[0].flags, 0);
    EXPECT_EQ(dacl[0].mask, 0x1F01FFu);
    EXPECT_EQ(dacl[0].sid, ozktest::sid(1, {0}));
    PSID owner = &len;
    BOOLEAN defaulted = 0;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted);
    EXPECT_EQ(owner, nullptr);
    lmfree(sd);
}

} // namespace
