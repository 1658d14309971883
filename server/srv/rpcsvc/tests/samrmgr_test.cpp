// The samr managers over a fake accounts library that records what reaches it: the name checks
// of the create calls, the names converted out of enumerations and look-ups (and released
// whole when a conversion fails), the descriptor checks, the set-information name checks, the
// operations answered without the library and the presence bytes of the password change. A
// counting allocator shows that a failing reply conversion leaves no block behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpcsvc/samrmgr.h"

// ---- Counting allocator ---------------------------------------------------------------------

static std::set<void *> *live_blocks;
extern "C" void *lmcalloc(size_t n, size_t size) {
    using Fn = void *(*)(size_t, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmcalloc"));
    void *p = real(n, size);
    if (p && live_blocks)
        live_blocks->insert(p);
    return p;
}
extern "C" void lmfree(void *p) {
    using Fn = void (*)(void *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmfree"));
    if (p && live_blocks)
        live_blocks->erase(p);
    real(p);
}

// ---- The fake library -------------------------------------------------------------------------

namespace {

struct Library {
    std::vector<std::string> calls;
    std::string name; // the last local name it saw
    NTSTATUS status = 0;
    uint32_t entries = 0;     // entries the enumerations and look-ups return
    bool bad_entry = false;   // the last of them cannot be converted
    uint32_t present[4] = {}; // the password change's presence values
    uint32_t group_attributes = 0;
} Lib;

void saw(const char *call, const MBSCHAR_STRING *name = nullptr) {
    Lib.calls.push_back(call);
    if (name)
        Lib.name.assign(name->Buffer ? name->Buffer : "", name->Length);
}

// A local string in a block of its own; a bad one has its maximum below its length.
MBSCHAR_STRING local(const std::string &text, bool bad = false) {
    char *b = static_cast<char *>(lmcalloc(1, text.size() + 1));
    memcpy(b, text.data(), text.size());
    uint16_t n = (uint16_t)text.size();
    return MBSCHAR_STRING{n, (uint16_t)(bad ? 0 : n + 1), b};
}

SAMPR_ENUMERATION_BUFFER *enumeration() {
    auto *b =
        static_cast<SAMPR_ENUMERATION_BUFFER *>(lmcalloc(1, sizeof(SAMPR_ENUMERATION_BUFFER)));
    b->EntriesRead = Lib.entries;
    b->Buffer = static_cast<SAMPR_RID_ENUMERATION *>(
        lmcalloc(Lib.entries ? Lib.entries : 1, sizeof(SAMPR_RID_ENUMERATION)));
    const char *names[] = {"Administrator", "Guest", "tuser", "x"};
    for (uint32_t i = 0; i < Lib.entries; i++) {
        b->Buffer[i].RelativeId = 500 + i;
        b->Buffer[i].Name = local(names[i % 4], Lib.bad_entry && i + 1 == Lib.entries);
    }
    return b;
}

} // namespace

extern "C" {

NTSTATUS VorSamrCreateUserInDomain(SAMPR_HANDLE, const MBSCHAR_STRING *name, uint32_t,
                                   SAMPR_HANDLE *, uint32_t *) {
    saw("CreateUser", name);
    return Lib.status;
}
NTSTATUS VorSamrCreateUser2InDomain(SAMPR_HANDLE, const MBSCHAR_STRING *name, uint32_t, uint32_t,
                                    SAMPR_HANDLE *, uint32_t *, uint32_t *) {
    saw("CreateUser2", name);
    return Lib.status;
}
NTSTATUS VorSamrCreateGroupInDomain(SAMPR_HANDLE, const MBSCHAR_STRING *name, uint32_t,
                                    SAMPR_HANDLE *, uint32_t *) {
    saw("CreateGroup", name);
    return Lib.status;
}
NTSTATUS VorSamrEnumerateUsersInDomain(SAMPR_HANDLE, uint32_t *, uint32_t,
                                       SAMPR_ENUMERATION_BUFFER **buffer, uint32_t,
                                       uint32_t *count) {
    saw("EnumerateUsers");
    *buffer = enumeration();
    *count = Lib.entries;
    return Lib.status;
}
NTSTATUS VorSamrEnumerateDomainsInSamServer(SAMPR_HANDLE, uint32_t *,
                                            SAMPR_ENUMERATION_BUFFER **buffer, uint32_t,
                                            uint32_t *count) {
    saw("EnumerateDomains");
    *buffer = enumeration();
    *count = Lib.entries;
    return Lib.status;
}
NTSTATUS VorSamrLookupIdsInDomain(SAMPR_HANDLE, uint32_t count, const uint32_t *,
                                  SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use) {
    saw("LookupIds");
    names->Count = count;
    names->Element = static_cast<MBSCHAR_STRING *>(lmcalloc(count, sizeof(MBSCHAR_STRING)));
    for (uint32_t i = 0; i < count; i++)
        names->Element[i] = local("n" + std::to_string(i), Lib.bad_entry && i + 1 == count);
    use->Count = 0;
    use->Element = nullptr;
    return Lib.status;
}
NTSTATUS VorSamrQuerySecurityObject(SAMPR_HANDLE, uint32_t, SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    saw("QuerySecurity");
    *sd = nullptr;
    return Lib.status;
}
NTSTATUS VorSamrSetSecurityObject(SAMPR_HANDLE, uint32_t, const SAMPR_SR_SECURITY_DESCRIPTOR *) {
    saw("SetSecurity");
    return Lib.status;
}
NTSTATUS VorSamrSetInformationUser(SAMPR_HANDLE, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER *b) {
    saw("SetUser", info_class == 21 ? &b->All.UserName : &b->FullName);
    return Lib.status;
}
NTSTATUS VorSamrQueryInformationUser(SAMPR_HANDLE, uint32_t, VOR_SAMPR_USER_INFO_BUFFER **b) {
    saw("QueryUser");
    *b = static_cast<VOR_SAMPR_USER_INFO_BUFFER *>(lmcalloc(1, sizeof **b));
    (*b)->General.UserName = local("joe");
    (*b)->General.FullName = local("Joe");
    (*b)->General.AdminComment = local("bad", true);
    (*b)->General.UserComment = local("c");
    return Lib.status;
}
NTSTATUS VorSamrQueryInformationGroup(SAMPR_HANDLE, uint32_t, SAMPR_GROUP_INFO_BUFFER **b) {
    saw("QueryGroup");
    *b = static_cast<SAMPR_GROUP_INFO_BUFFER *>(lmcalloc(1, sizeof **b));
    (*b)->Attributes = Lib.group_attributes;
    return Lib.status;
}
NTSTATUS VorSamrQueryDisplayInformation(SAMPR_HANDLE, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t *available, uint32_t *returned,
                                        SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    saw("QueryDisplay");
    auto *e =
        static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(lmcalloc(2, sizeof(SAMPR_DOMAIN_DISPLAY_USER)));
    e[0].AccountName = local("a");
    e[1].AccountName = local("b", Lib.bad_entry);
    buffer->EntriesRead = 2;
    buffer->Buffer = e;
    *available = *returned = 2;
    return Lib.status;
}
NTSTATUS VorSamrChangePasswordUser(SAMPR_HANDLE, uint32_t lm, const uint8_t *, const uint8_t *,
                                   uint32_t nt, const uint8_t *, const uint8_t *, uint32_t nt_cross,
                                   const uint8_t *, uint32_t lm_cross, const uint8_t *) {
    saw("ChangePassword");
    Lib.present[0] = lm;
    Lib.present[1] = nt;
    Lib.present[2] = nt_cross;
    Lib.present[3] = lm_cross;
    return Lib.status;
}

} // extern "C"

namespace {

class SamrManagers : public ::testing::Test {
protected:
    void SetUp() override {
        Lib = {};
        live_blocks = &live_;
    }
    void TearDown() override {
        for (void *p : std::set<void *>(live_))
            lmfree(p);
        live_blocks = nullptr;
    }
    // A wire string of the 8-bit text, as the engine hands it over.
    RPC_UNICODE_STRING wire(const std::string &text) {
        auto *b = static_cast<uint16_t *>(lmcalloc(text.size() + 1, 2));
        for (size_t i = 0; i < text.size(); i++)
            b[i] = (uint8_t)text[i];
        uint16_t n = (uint16_t)(2 * text.size());
        return RPC_UNICODE_STRING{n, (uint16_t)(n + 2), b};
    }
    std::set<void *> live_;
};

std::u16string utf16(const MBSCHAR_STRING &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(s.Buffer), s.Length / 2);
}

TEST_F(SamrManagers, CreateNames) {
    std::string with_star = std::string(255, 'u') + "*";
    struct Case {
        const char *what;
        std::string name;
        int op; // 0 create user, 1 create user 2, 2 create group
        NTSTATUS status;
        bool reaches;
    } cases[] = {
        {"257 bytes", std::string(257, 'u'), 0, 0xC000000D, false},
        {"a backslash", "dom\\joe", 0, 0xC000000D, false},
        {"256 bytes with an asterisk", with_star, 0, 0, true},
        {"user 2, 257 bytes", std::string(257, 'u'), 1, 0xC000000D, false},
        {"user 2, a machine name", "WKS1$", 1, 0, true},
        {"group with an asterisk", "a*b", 2, 0xC0000062, false},
        {"group of dots and a blank", ". .", 2, 0xC0000062, false},
        {"group without a name", "", 2, 0, true},
        {"group of 200 bytes", std::string(200, 'g'), 2, 0, true},
    };
    for (const Case &c : cases) {
        Lib = {};
        RPC_UNICODE_STRING n = wire(c.name);
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0, granted = 0;
        NTSTATUS st = c.op == 0 ? SamrCreateUserInDomain(nullptr, &n, 0, &h, &rid)
                      : c.op == 1
                          ? SamrCreateUser2InDomain(nullptr, &n, 0x80, 0, &h, &granted, &rid)
                          : SamrCreateGroupInDomain(nullptr, &n, 0, &h, &rid);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(Lib.calls.size(), c.reaches ? 1u : 0u) << c.what;
        if (c.reaches) {
            EXPECT_EQ(Lib.name, c.name) << c.what << ": the library sees the local form";
        }
    }
    // A name the server's code set cannot show: the import's failure, and for CreateUser2 the
    // fixed 0xC000009A, before the library.
    Lib = {};
    uint16_t han[] = {0x4E00, 0};
    RPC_UNICODE_STRING u = {2, 4, han};
    SAMPR_HANDLE h = nullptr;
    uint32_t rid = 0, granted = 0;
    EXPECT_EQ(SamrCreateUser2InDomain(nullptr, &u, 0x10, 0, &h, &granted, &rid), 0xC000009Au);
    EXPECT_TRUE(Lib.calls.empty());
}

TEST_F(SamrManagers, EnumerationNamesOut) {
    for (bool domains : {false, true}) {
        Lib = {};
        Lib.status = 0x105;
        Lib.entries = 3;
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t context = 0, count = 0;
        NTSTATUS st = domains ? SamrEnumerateDomainsInSamServer(nullptr, &context, &b, 100, &count)
                              : SamrEnumerateUsersInDomain(nullptr, &context, 0, &b, 100, &count);
        EXPECT_EQ(st, 0x105u);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->EntriesRead, 3u);
        EXPECT_EQ(utf16(b->Buffer[0].Name), u"Administrator");
        EXPECT_EQ(utf16(b->Buffer[1].Name), u"Guest");
        EXPECT_EQ(utf16(b->Buffer[2].Name), u"tuser");
    }
    // A name that does not convert: the whole result goes, the status says why.
    std::set<void *> before = live_;
    Lib = {};
    Lib.entries = 3;
    Lib.bad_entry = true;
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    uint32_t context = 0, count = 0;
    EXPECT_EQ(SamrEnumerateUsersInDomain(nullptr, &context, 0, &b, 100, &count), 0xC000000Du);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(live_, before);
    // Look-up of ids: the names go, their count stays.
    uint32_t rids[] = {500, 501};
    SAMPR_RETURNED_USTRING_ARRAY names = {};
    SAMPR_ULONG_ARRAY use = {};
    Lib.bad_entry = true;
    EXPECT_EQ(SamrLookupIdsInDomain(nullptr, 2, rids, &names, &use), 0xC000000Du);
    EXPECT_EQ(names.Count, 2u);
    EXPECT_EQ(names.Element, nullptr);
    EXPECT_EQ(live_, before);
}

TEST_F(SamrManagers, SecurityObjects) {
    // Refused by the library: its status, nothing prepared.
    Lib.status = 0xC0000008;
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = reinterpret_cast<SAMPR_SR_SECURITY_DESCRIPTOR *>(1);
    EXPECT_EQ(SamrQuerySecurityObject(nullptr, 4, &sd), 0xC0000008u);
    EXPECT_EQ(sd, nullptr);
    // A descriptor without the self-relative bit, a null one, one longer than its length.
    uint8_t absolute[20] = {1, 0, 0x04, 0x00}; // control 0x0004, DACL absent
    uint8_t relative[20] = {1, 0, 0x00, 0x80};
    struct Case {
        uint8_t *bytes;
        uint32_t length;
        NTSTATUS status;
    } cases[] = {
        {absolute, 20, 0xC0000079},
        {nullptr, 0, 0xC0000079},
        {relative, 19, 0xC0000079},
        {relative, 20, 0},
    };
    for (const Case &c : cases) {
        Lib = {};
        SAMPR_SR_SECURITY_DESCRIPTOR d = {c.length, c.bytes};
        EXPECT_EQ(SamrSetSecurityObject(nullptr, 4, &d), c.status) << c.length;
        EXPECT_EQ(Lib.calls.size(), c.status ? 0u : 1u);
    }
}

TEST_F(SamrManagers, SetInformationUserNames) {
    struct Case {
        uint32_t info_class;
        NTSTATUS status;
        bool reaches;
    } cases[] = {{21, 0xC0000062, false}, {7, 0xC0000062, false}, {8, 0, true}};
    for (const Case &c : cases) {
        Lib = {};
        VOR_SAMPR_USER_INFO_BUFFER b{};
        RPC_UNICODE_STRING w = wire("a|b");
        MBSCHAR_STRING n;
        memcpy(&n, &w, sizeof n);
        if (c.info_class == 21)
            b.All.UserName = n;
        else if (c.info_class == 7)
            b.AccountName = n;
        else
            b.FullName = n;
        EXPECT_EQ(SamrSetInformationUser(nullptr, c.info_class, &b), c.status) << c.info_class;
        EXPECT_EQ(Lib.calls.size(), c.reaches ? 1u : 0u) << c.info_class;
        if (c.reaches) {
            EXPECT_EQ(Lib.name, "a|b");
        }
    }
}

TEST_F(SamrManagers, InformationReplies) {
    // Group class 3 comes back as the library gave it.
    Lib.group_attributes = 7;
    SAMPR_GROUP_INFO_BUFFER *g = nullptr;
    EXPECT_EQ(SamrQueryInformationGroup(nullptr, 3, &g), 0u);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Attributes, 7u);
    lmfree(g);
    // A user record whose comment does not convert: released whole, a null result.
    std::set<void *> before = live_;
    VOR_SAMPR_USER_INFO_BUFFER *u = nullptr;
    EXPECT_EQ(SamrQueryInformationUser(nullptr, 1, &u), 0xC000000Du);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(live_, before);
    // Display entries: converted; a failure empties the buffer and frees its entries.
    for (bool bad : {false, true}) {
        before = live_;
        Lib = {};
        Lib.status = 0x105;
        Lib.bad_entry = bad;
        SAMPR_DISPLAY_INFO_BUFFER d = {};
        uint32_t available = 0, returned = 0;
        NTSTATUS st =
            SamrQueryDisplayInformation(nullptr, 1, 0, 10, 100, &available, &returned, &d);
        if (bad) {
            EXPECT_EQ(st, 0xC000000Du);
            EXPECT_EQ(d.EntriesRead, 0u);
            EXPECT_EQ(d.Buffer, nullptr);
            EXPECT_EQ(live_, before);
        } else {
            EXPECT_EQ(st, 0x105u);
            ASSERT_EQ(d.EntriesRead, 2u);
            EXPECT_EQ(utf16(static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(d.Buffer)[1].AccountName),
                      u"b");
        }
    }
}

TEST_F(SamrManagers, AnsweredWithoutTheLibraryAndPassThrough) {
    int dummy;
    for (SAMPR_HANDLE h : {(SAMPR_HANDLE) nullptr, (SAMPR_HANDLE)&dummy}) {
        EXPECT_EQ(SamrTestPrivateFunctionsUser(h), 0xC0000002u);
        EXPECT_EQ(SamrTestPrivateFunctionsDomain(h), 0xC0000002u);
    }
    EXPECT_TRUE(Lib.calls.empty());
    // The presence bytes are signed 8-bit values widened to 32 bits.
    uint8_t owf[16] = {};
    EXPECT_EQ(
        SamrChangePasswordUser(nullptr, 0xFF, owf, owf, 1, owf, owf, 0x80, nullptr, 0, nullptr),
        0u);
    EXPECT_EQ(Lib.present[0], 0xFFFFFFFFu);
    EXPECT_EQ(Lib.present[1], 1u);
    EXPECT_EQ(Lib.present[2], 0xFFFFFF80u);
    EXPECT_EQ(Lib.present[3], 0u);
}

} // namespace
