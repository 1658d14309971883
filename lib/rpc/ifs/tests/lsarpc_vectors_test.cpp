// The lsarpc description against impacket's lsad and lsat encodings, compared by value as the
// samr vectors are: impacket's requests (on a live handle of ours) and our client's reach the
// recording manager with the same values, and impacket's replies read by our client and
// marshalled again by our server frame give the bytes our server frame makes of the values
// gen_vectors.py gave impacket. Policy classes 1 to 11, translated SIDs and names with their
// referenced domains, cipher values and trusted-domain classes 1 to 4.
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/lsarpc.h"
#include "vectors.h"

using namespace lsarpc;
using namespace ifsloop;
using ifsvec::block;
using ifsvec::Bytes;
using ifsvec::Canned;
using ifsvec::hex;
using ifsvec::narrow;
using ifsvec::u16;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("lsarpc", name);
}

// S-1-5-<subs...> as a block.
PSID sid(std::initializer_list<uint32_t> subs) {
    size_t n = subs.size();
    auto *s = static_cast<SID *>(block(nullptr, 8 + 4 * n));
    s->Revision = 1;
    s->SubAuthorityCount = (uint8_t)n;
    s->IdentifierAuthority.Value[5] = 5;
    size_t i = 0;
    for (uint32_t v : subs)
        s->SubAuthority[i++] = v;
    return s;
}
PSID domain_sid() {
    return sid({21, 1, 2, 3});
}

std::string sid_text(PSID p) {
    if (!p)
        return "(null)";
    auto *s = static_cast<SID *>(p);
    std::string t =
        "S-" + std::to_string(s->Revision) + "-" + std::to_string(s->IdentifierAuthority.Value[5]);
    for (int i = 0; i < s->SubAuthorityCount; i++)
        t += "-" + std::to_string(s->SubAuthority[i]);
    return t;
}

OLD_LARGE_INTEGER old(uint32_t low, int32_t high) {
    return {low, high};
}

// A cipher value as one block: the record, then its bytes.
LSAPR_CR_CIPHER_VALUE *cipher_block(const std::string &bytes) {
    auto *c = static_cast<LSAPR_CR_CIPHER_VALUE *>(
        block(nullptr, sizeof(LSAPR_CR_CIPHER_VALUE) + bytes.size()));
    c->Length = c->MaximumLength = (uint32_t)bytes.size();
    c->Buffer = reinterpret_cast<uint8_t *>(c + 1);
    memcpy(c->Buffer, bytes.data(), bytes.size());
    return c;
}

LSAPR_REFERENCED_DOMAIN_LIST *one_domain() {
    auto *l = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        block(nullptr, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    l->Entries = 1;
    l->MaxEntries = 32;
    l->Domains =
        static_cast<LSAPR_TRUST_INFORMATION *>(block(nullptr, sizeof(LSAPR_TRUST_INFORMATION)));
    l->Domains[0] = {u16("TESTDOM"), domain_sid()};
    return l;
}

// A translated SID in zeroed memory: the record is a simple structure, whose padding after Use
// the engine copies to the wire as it lies in memory.
void translated(LSA_TRANSLATED_SID &t, uint16_t use, uint32_t rid, int32_t index) {
    memset(&t, 0, sizeof t);
    t.Use = use;
    t.RelativeId = rid;
    t.DomainIndex = index;
}

struct Outs {
    uint32_t status = 0;
    uint32_t mapped = 0;
    VOR_LSAPR_POLICY_INFORMATION *policy = nullptr;
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_SIDS sids = {};
    LSAPR_TRANSLATED_NAMES names = {};
    LSAPR_CR_CIPHER_VALUE *cipher = nullptr;
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *trusted = nullptr;
};

Outs expected(uint32_t op, uint32_t cls) {
    Outs o;
    switch (op) {
    case LsarQueryInformationPolicy_op: {
        auto *p = o.policy = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
            block(nullptr, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
        switch (cls) {
        case 1:
            p->PolicyAuditLogInfo = {7, 512, old(2, 1), 1, old(4, 3), 99};
            break;
        case 2: {
            uint32_t opts[] = {0, 1, 2, 3, 1, 2, 3};
            p->PolicyAuditEventsInfo = {1, static_cast<uint32_t *>(block(opts, sizeof opts)), 7};
            break;
        }
        case 3:
            p->PolicyPrimaryDomainInfo = {u16("TESTDOM"), domain_sid()};
            break;
        case 4:
            p->PolicyPdAccountInfo = {u16("pd")};
            break;
        case 5:
            p->PolicyAccountDomainInfo = {u16("TESTDOM"), domain_sid()};
            break;
        case 6:
            p->PolicyServerRoleInfo.LsaServerRole = 3;
            break;
        case 7:
            p->PolicyReplicaSourceInfo = {u16("PDC"), u16("acct")};
            break;
        case 8:
            p->PolicyDefaultQuotaInfo.QuotaLimits = {1, 2, 3, 4, 5, old(6, 7)};
            break;
        case 9:
            p->PolicyModificationInfo.ModifiedId.QuadPart = 0x1122334455667788;
            p->PolicyModificationInfo.DatabaseCreationTime = old(0x89ABCDEF, 0x01234567);
            break;
        case 10:
            p->PolicyAuditFullSetInfo.ShutDownOnFull = 1;
            break;
        case 11:
            p->PolicyAuditFullQueryInfo = {1, 0};
            break;
        }
        break;
    }
    case LsarLookupNames_op:
        o.status = 0x107;
        o.mapped = 2;
        o.domains = one_domain();
        o.sids = {
            2, static_cast<LSA_TRANSLATED_SID *>(block(nullptr, 2 * sizeof(LSA_TRANSLATED_SID)))};
        translated(o.sids.Sids[0], 1, 1000, 0);
        translated(o.sids.Sids[1], 1, 500, 0);
        break;
    case LsarLookupSids_op:
        o.mapped = 2;
        o.domains = one_domain();
        o.names = {2, static_cast<LSAPR_TRANSLATED_NAME *>(
                          block(nullptr, 2 * sizeof(LSAPR_TRANSLATED_NAME)))};
        o.names.Names[0] = {1, u16("tuser"), 0};
        o.names.Names[1] = {4, u16("Administrators"), 0};
        break;
    case LsarRetrievePrivateData_op: {
        std::string b;
        for (int i = 1; i <= 24; i++)
            b += (char)i;
        o.cipher =
            static_cast<LSAPR_CR_CIPHER_VALUE *>(block(nullptr, sizeof(LSAPR_CR_CIPHER_VALUE)));
        *o.cipher = {24, 24, static_cast<uint8_t *>(block(b.data(), b.size()))};
        break;
    }
    case LsarQueryInfoTrustedDomain_op: {
        auto *t = o.trusted = static_cast<VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(
            block(nullptr, sizeof(VOR_LSAPR_TRUSTED_DOMAIN_INFO)));
        if (cls == 1) {
            t->TrustedDomainNameInfo.Name = u16("OTHERDOM");
        } else if (cls == 2) {
            auto *names = static_cast<MBSCHAR_STRING *>(block(nullptr, 2 * sizeof(MBSCHAR_STRING)));
            names[0] = u16("DC1");
            names[1] = u16("DC2");
            t->TrustedControllersInfo = {2, names};
        } else if (cls == 3) {
            t->TrustedPosixOffsetInfo.Offset = 0x30000;
        } else {
            t->TrustedPasswordInfo = {cipher_block("new secret"), nullptr};
        }
        break;
    }
    }
    return o;
}

// ---- Recording managers ---------------------------------------------------------------------

std::string Saw;
Outs Stash;

uint32_t m_open2(char *, LSAPR_OBJECT_ATTRIBUTES *, uint32_t, void **h) {
    *h = reinterpret_cast<void *>(0x63);
    return 0;
}
uint32_t m_close(void **h) {
    *h = nullptr;
    return 0;
}
uint32_t m_query(void *, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION **info) {
    Saw = "class=" + std::to_string(cls);
    *info = Stash.policy;
    return Stash.status;
}
uint32_t m_lookup_names(void *, uint32_t count, MBSCHAR_STRING *names,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                        uint32_t level, uint32_t *mapped) {
    Saw = "count=" + std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        Saw += " " + narrow(names[i]);
    Saw += " level=" + std::to_string(level) + " sids=" + std::to_string(sids->Entries) +
           " mapped=" + std::to_string(*mapped);
    *domains = Stash.domains;
    lmfree(sids->Sids);
    *sids = Stash.sids;
    *mapped = Stash.mapped;
    return Stash.status;
}
uint32_t m_lookup_sids(void *, LSAPR_SID_ENUM_BUFFER *in, LSAPR_REFERENCED_DOMAIN_LIST **domains,
                       LSAPR_TRANSLATED_NAMES *names, uint32_t level, uint32_t *mapped) {
    Saw = "sids=";
    for (uint32_t i = 0; i < in->Entries; i++)
        Saw += (i ? "," : "") + sid_text(in->SidInfo[i].Sid);
    Saw += " level=" + std::to_string(level) + " names=" + std::to_string(names->Entries) +
           " mapped=" + std::to_string(*mapped);
    *domains = Stash.domains;
    lmfree(names->Names);
    *names = Stash.names;
    *mapped = Stash.mapped;
    return Stash.status;
}
uint32_t m_retrieve(void *, MBSCHAR_STRING *key, LSAPR_CR_CIPHER_VALUE **data) {
    Saw = "key=" + narrow(*key) + " in=" + (*data ? "value" : "none");
    *data = Stash.cipher;
    return Stash.status;
}
uint32_t m_trusted(void *, uint32_t cls, VOR_LSAPR_TRUSTED_DOMAIN_INFO **info) {
    Saw = "class=" + std::to_string(cls);
    *info = Stash.trusted;
    return Stash.status;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}
void rundown(void *) {}

ndrstub::Server &server() {
    static bool set =
        (set_handle_rundown(rundown), set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[LsarOpenPolicy2_op] = ndrstub::manager<m_open2>;
    m[LsarClose_op] = ndrstub::manager<m_close>;
    m[LsarQueryInformationPolicy_op] = ndrstub::manager<m_query>;
    m[LsarLookupNames_op] = ndrstub::manager<m_lookup_names>;
    m[LsarLookupSids_op] = ndrstub::manager<m_lookup_sids>;
    m[LsarRetrievePrivateData_op] = ndrstub::manager<m_retrieve>;
    m[LsarQueryInfoTrustedDomain_op] = ndrstub::manager<m_trusted>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t call(uint32_t op, std::vector<void *> args) {
    args.push_back(nullptr);
    return ndrstub::call(stubs(), op, args.data());
}

uint32_t client(uint32_t op, uint32_t cls, void *h, Outs &o) {
    switch (op) {
    case LsarQueryInformationPolicy_op: {
        VOR_LSAPR_POLICY_INFORMATION **p = &o.policy;
        return call(op, {&h, &cls, &p});
    }
    case LsarLookupNames_op: {
        uint32_t count = 2, level = 1;
        MBSCHAR_STRING names[] = {u16("tuser"), u16("Administrator")};
        MBSCHAR_STRING *pn = names;
        LSAPR_REFERENCED_DOMAIN_LIST **d = &o.domains;
        LSAPR_TRANSLATED_SIDS *s = &o.sids;
        uint32_t *mapped = &o.mapped;
        uint32_t st = call(op, {&h, &count, &pn, &d, &s, &level, &mapped});
        lmfree(names[0].Buffer);
        lmfree(names[1].Buffer);
        return st;
    }
    case LsarLookupSids_op: {
        PSID a = sid({21, 1, 2, 3, 1000}), b = sid({32, 544});
        LSAPR_SID_INFORMATION info[] = {{a}, {b}};
        LSAPR_SID_ENUM_BUFFER in = {2, info}, *pin = &in;
        uint32_t level = 1;
        LSAPR_REFERENCED_DOMAIN_LIST **d = &o.domains;
        LSAPR_TRANSLATED_NAMES *n = &o.names;
        uint32_t *mapped = &o.mapped;
        uint32_t st = call(op, {&h, &pin, &d, &n, &level, &mapped});
        lmfree(a);
        lmfree(b);
        return st;
    }
    case LsarRetrievePrivateData_op: {
        MBSCHAR_STRING key = u16("OzkPrivate"), *pk = &key;
        LSAPR_CR_CIPHER_VALUE **c = &o.cipher;
        uint32_t st = call(op, {&h, &pk, &c});
        lmfree(key.Buffer);
        return st;
    }
    case LsarQueryInfoTrustedDomain_op: {
        VOR_LSAPR_TRUSTED_DOMAIN_INFO **t = &o.trusted;
        return call(op, {&h, &cls, &t});
    }
    }
    return 0xFFFFFFFF;
}

struct Case {
    uint32_t op, cls;
    const char *name; // "%" stands for "req" or "rep"
    std::string in;
    bool impacket_request; // impacket has a request of it
};

std::string named(const char *name, const char *what) {
    std::string n = name;
    size_t at = n.find('%');
    return at == std::string::npos ? n + "." + what : n.replace(at, 1, what);
}

TEST(LsarpcVectors, RequestsAndRepliesByValue) {
    std::vector<Case> cases;
    for (uint32_t cls : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
        cases.push_back(
            {LsarQueryInformationPolicy_op, cls, nullptr, "class=" + std::to_string(cls), true});
    }
    cases.push_back({LsarLookupNames_op, 0, "LsarLookupNames",
                     "count=2 tuser Administrator level=1 sids=0 mapped=0", true});
    cases.push_back({LsarLookupSids_op, 0, "LsarLookupSids",
                     "sids=S-1-5-21-1-2-3-1000,S-1-5-32-544 level=1 names=0 mapped=0", true});
    cases.push_back({LsarRetrievePrivateData_op, 0, "LsarRetrievePrivateData",
                     "key=OzkPrivate in=none", false});
    for (uint32_t cls : {1u, 2u, 3u, 4u})
        cases.push_back(
            {LsarQueryInfoTrustedDomain_op, cls, nullptr, "class=" + std::to_string(cls), false});
    in_task([&] {
        ifsvec::binding(server());
        void *h = nullptr;
        const char *none = nullptr;
        LSAPR_OBJECT_ATTRIBUTES oa = {}, *poa = &oa;
        uint32_t access = 0;
        void **ph = &h;
        ASSERT_EQ(call(LsarOpenPolicy2_op, {&none, &poa, &access, &ph}), 0u);
        ASSERT_NE(h, nullptr);
        for (const Case &c : cases) {
            std::string base = c.name ? c.name
                                      : std::string(c.op == LsarQueryInformationPolicy_op
                                                        ? "LsarQueryInformationPolicy.%."
                                                        : "LsarQueryInfoTrustedDomain.%.") +
                                            std::to_string(c.cls);
            std::string what = base.substr(0, base.find(".%")) + " " + std::to_string(c.cls) + " ";
            Outs got;
            Canned = vec(named(base.c_str(), "rep"));
            got.status = client(c.op, c.cls, h, got);
            Canned.clear();
            // impacket's fill in the translated SIDs' padding is no value.
            for (uint32_t i = 0; got.sids.Sids && i < got.sids.Entries; i++) {
                LSA_TRANSLATED_SID t = got.sids.Sids[i];
                translated(got.sids.Sids[i], t.Use, t.RelativeId, t.DomainIndex);
            }
            Bytes ours = LastRequest;
            ASSERT_GE(ours.size(), 20u) << what;
            Served a;
            if (c.impacket_request) {
                Bytes theirs = vec(named(base.c_str(), "req"));
                ASSERT_GE(theirs.size(), 20u) << what;
                std::copy(ours.begin(), ours.begin() + 20, theirs.begin());
                Saw.clear();
                Stash = expected(c.op, c.cls);
                a = serve_raw(server(), c.op, theirs);
                ASSERT_EQ(a.status, 0u) << what << "impacket's request";
                EXPECT_EQ(Saw, c.in) << what << "impacket's request";
            }
            Saw.clear();
            Stash = expected(c.op, c.cls);
            Served b = serve_raw(server(), c.op, ours);
            ASSERT_EQ(b.status, 0u) << what << "our request";
            EXPECT_EQ(Saw, c.in) << what << "our request";
            if (c.impacket_request) {
                EXPECT_EQ(hex(a.reply.data(), a.reply.size()), hex(b.reply.data(), b.reply.size()))
                    << what;
            }
            Stash = got;
            Served again = serve_raw(server(), c.op, ours);
            ASSERT_EQ(again.status, 0u) << what;
            EXPECT_EQ(hex(again.reply.data(), again.reply.size()),
                      hex(b.reply.data(), b.reply.size()))
                << what << "impacket's reply read back";
        }
        void **close = &h;
        EXPECT_EQ(call(LsarClose_op, {&close}), 0u);
    });
}

} // namespace
