// File ACL semantics: working descriptors inherited from the root and from stored ancestors,
// assignment of new objects, set and query, and the rights a parent directory adds.
#include "acltest.h"

#include <memory>

#include "core/fsi.h"

namespace {

using sectest::acl;
using sectest::sid;

// Queries, assigns, sets and checks descriptors by path, and compares the ACEs, owner and rights
// that come back with lists written out in full. The fixture gives each test a fresh segment and
// an open store; tests put ancestor records straight into the store through the Vapf calls and
// then ask the Ntacl calls about paths below them. The name object's st_uid stands in for the
// file's UNIX owner, so changing it changes who owns a path that has no record. Words in the
// shared segment switch the root descriptor and the storing of new objects. Descriptors handed out
// by the calls are freed with lmfree.
struct AceRow {
    uint8_t type, flags;
    ACCESS_MASK mask;
    std::vector<uint8_t> sid;
    bool operator==(const AceRow &o) const {
        return type == o.type && flags == o.flags && mask == o.mask && sid == o.sid;
    }
};

// A SID is 8 bytes plus 4 for each sub-authority, whose count is in byte 1. The three
// sub-authorities of U give 8 + 4 * 3 = 20 bytes.
std::vector<uint8_t> bytes_of(PSID s) {
    const uint8_t *p = (const uint8_t *)s;
    return std::vector<uint8_t>(p, p + 8 + 4 * p[1]);
}

// Walks the ACEs from behind the 8-byte ACL header: type, flags, a two-byte size, the mask at
// offset 4 and the SID at 8. A missing or null DACL gives the same empty list as a DACL without
// ACEs.
std::vector<AceRow> dacl_of(PSECURITY_DESCRIPTOR sd) {
    std::vector<AceRow> out;
    BOOLEAN present, d;
    PACL a = nullptr;
    RtlGetDaclSecurityDescriptor(sd, &present, &a, &d);
    if (!present || !a)
        return out;
    const uint8_t *p = (const uint8_t *)a + 8;
    for (int i = 0; i < a->AceCount; i++) {
        AceRow r{p[0], p[1], 0, bytes_of((PSID)(p + 8))};
        memcpy(&r.mask, p + 4, 4);
        out.push_back(r);
        // The step is the ACE's own size, low byte first, because ACEs differ in length with their
        // SIDs.
        p += p[2] | p[3] << 8;
    }
    return out;
}

// The pointer returned here, as in group_of, leads into the descriptor, so compare it before the
// descriptor is freed.
PSID owner_of(PSECURITY_DESCRIPTOR sd) {
    PSID o = nullptr;
    BOOLEAN d;
    RtlGetOwnerSecurityDescriptor(sd, &o, &d);
    return o;
}
PSID group_of(PSECURITY_DESCRIPTOR sd) {
    PSID g = nullptr;
    BOOLEAN d;
    RtlGetGroupSecurityDescriptor(sd, &g, &d);
    return g;
}

class Ntacl : public ::testing::Test {
protected:
    // The segment must be there before NtaclOpen, since the root descriptor depends on it. The
    // tests expect uid 65534 in the name object to be taken for the user U.
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(NtaclOpen(2), STATUS_SUCCESS);
        user = std::make_unique<sectest::User>(
            U, std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{W, 7}});
        name = std::make_unique<FSI_pathid>();
        memset(name.get(), 0, sizeof(FSI_pathid));
        name->xs.st.st_uid = 65534;
    }
    // Undoes SetUp in reverse: the store is closed while the segment is still attached.
    void TearDown() override {
        NtaclClose();
        acltest::drop_segment();
    }
    // The caller frees the result. The default info 0xF asks for owner, group, DACL and SACL (1 +
    // 2 + 4 + 8).
    PSECURITY_DESCRIPTOR query(const char *path, FSI_pathid *obj, bool dir = false,
                               uint32_t info = 0xF) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_EQ(NtaclQuerySD(path, obj, nullptr, &user->subject, info, &sd, dir, &SepFileMapping),
                  STATUS_SUCCESS)
            << path;
        return sd;
    }
    // Goes to the store directly, past the inheritance and owner handling of the Ntacl calls, so
    // the record holds exactly what the test gives. The last argument of the store call is the
    // record's type word.
    void store(const char *path, PSID owner, const std::vector<uint8_t> &dacl, uint32_t type = 0,
               const std::vector<uint8_t> *sacl = nullptr) {
        sectest::AbsSD abs(owner, SeAliasAdminsSid, &dacl, true, sacl);
        auto rel = sectest::self_relative(abs.get());
        ASSERT_EQ(VapfStoreSD(path, rel.data(), (uint32_t)rel.size(), type), STATUS_SUCCESS);
    }
    std::vector<uint8_t> U = sid(5, {21, 7, 1000});
    std::vector<uint8_t> W = sid(1, {0});
    std::unique_ptr<sectest::User> user;
    std::unique_ptr<FSI_pathid> name;
};

TEST_F(Ntacl, UntouchedTreeInheritsTheRoot) {
    PSECURITY_DESCRIPTOR root = query("/", nullptr, true);
    EXPECT_TRUE(RtlEqualSid(owner_of(root), SeAliasAdminsSid));
    EXPECT_TRUE(RtlEqualSid(group_of(root), SeAliasAdminsSid));
    // Flags 3 is OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, so files and directories below take
    // these ACEs over. The comparison covers the order of the ACEs too.
    std::vector<AceRow> root_aces = {
        {0, 3, 0x001F01FF, bytes_of(SeAliasAdminsSid)},
        {0, 3, 0x001301BF, bytes_of(SeAliasSystemOpsSid)},
        {0, 3, 0x001F01FF, bytes_of(SeCreatorOwnerSid)},
        {0, 3, 0x001200A9, bytes_of(SeWorldSid)},
    };
    EXPECT_EQ(dacl_of(root), root_aces);
    lmfree(root);

    PSECURITY_DESCRIPTOR file = query("/home/u/f.txt", name.get());
    EXPECT_TRUE(RtlEqualSid(owner_of(file), U.data())) << "the file's UNIX owner";
    EXPECT_TRUE(RtlEqualSid(group_of(file), SeAliasAdminsSid));
    // For a file the inherit flags are dropped, 3 becoming 0, and the creator-owner ACE is turned
    // into one for the file's owner, U.
    std::vector<AceRow> file_aces = {
        {0, 0, 0x001F01FF, bytes_of(SeAliasAdminsSid)},
        {0, 0, 0x001301BF, bytes_of(SeAliasSystemOpsSid)},
        {0, 0, 0x001F01FF, U},
        {0, 0, 0x001200A9, bytes_of(SeWorldSid)},
    };
    EXPECT_EQ(dacl_of(file), file_aces);
    lmfree(file);

    ACCESS_MASK granted;
    NTSTATUS status;
    uint8_t audit[2];
    // MAXIMUM_ALLOWED returns the sum of what the ACEs give the user. As owner the user gets the
    // former creator-owner ACE, hence the full 0x1F01FF.
    EXPECT_TRUE(NtaclAccessCheck("/home/u/f.txt", name.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                                 &SepFileMapping, 0, &granted, &status, audit));
    EXPECT_EQ(granted, 0x001F01FFu);
    // Someone else's file: World only, and the owner is Local System.
    name->xs.st.st_uid = 12345;
    EXPECT_TRUE(NtaclAccessCheck("/home/u/f.txt", name.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                                 &SepFileMapping, 0, &granted, &status, audit));
    EXPECT_EQ(granted, 0x001200A9u);
    file = query("/home/u/f.txt", name.get());
    EXPECT_TRUE(RtlEqualSid(owner_of(file), SeLocalSystemSid));
    lmfree(file);

    // A member server's root names Power Users.
    acltest::set_word(SC_DOMAINROLE, 3);
    root = query("/", nullptr, true);
    // The list from dacl_of is a temporary, but it lives until the whole expression is evaluated,
    // so the pointer into it holds for the comparison.
    EXPECT_TRUE(RtlEqualSid((PSID)dacl_of(root)[1].sid.data(), SeAliasPowerUsersSid));
    lmfree(root);
}

// The uid of the file equals the uid of the asking user, which would otherwise make that user's
// SID the owner. The world account is the exception.
TEST_F(Ntacl, WorldAccountFileIsOwnedByLocalSystem) {
    sectest::User world(U, {}, SeLmworldUid);
    name->xs.st.st_uid = SeLmworldUid;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(
        NtaclQuerySD("/pub/f", name.get(), nullptr, &world.subject, 0xF, &sd, 0, &SepFileMapping),
        STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(owner_of(sd), SeLocalSystemSid));
    lmfree(sd);
}

TEST_F(Ntacl, RestoreWordIsPutBack) {
    // Three start values, zero among them, show that the old word comes back and not some fixed
    // one.
    for (uint16_t word : {0, 0x80, 0x03}) {
        user->token->Privileges[SE_LM_RESTORE] = word;
        PSECURITY_DESCRIPTOR sd = query("/x/y", name.get());
        lmfree(sd);
        EXPECT_EQ(user->token->Privileges[SE_LM_RESTORE], word);
    }
}

TEST_F(Ntacl, WithoutTheSegmentTheRootIsUnknown) {
    // The detach happens in a child, so the parent keeps its segment for TearDown. The child turns
    // the expected status into exit code 0.
    int st = ozktest::run_in_child([&] {
        Shmem_detach();
        PSECURITY_DESCRIPTOR sd = nullptr;
        return NtaclQuerySD("/x", nullptr, nullptr, &user->subject, 0xF, &sd, 0, &SepFileMapping) ==
                       STATUS_UNSUCCESSFUL
                   ? 0
                   : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST_F(Ntacl, StoredAncestorsAndTypeWords) {
    // The record lies three levels above the path queried next, with nothing stored in between, so
    // the search has to climb past /proj/a/b and /proj/a.
    store("/proj", U.data(),
          acl({{0, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, 0x1, SeWorldSid}}), 42);
    PSECURITY_DESCRIPTOR sd = query("/proj/a/b/c", name.get());
    std::vector<AceRow> want = {{0, 0, 0x1, bytes_of(SeWorldSid)}};
    EXPECT_EQ(dacl_of(sd), want);
    lmfree(sd);

    // New objects: nothing is stored unless the shared words or a creator say so.
    EXPECT_EQ(NtaclAssignSD("/proj/new", name.get(), nullptr, &user->subject, nullptr, 0,
                            &SepFileMapping, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(acltest::enumerate().size(), 1u);
    acltest::set_word(SC_FORCEFILEACL, 1);
    ASSERT_EQ(NtaclAssignSD("/proj/new", name.get(), nullptr, &user->subject, nullptr, 0,
                            &SepFileMapping, 0),
              STATUS_SUCCESS);
    // The seventh argument, 1, marks a directory. SC_FORCEFILEACL does not cover it: the call
    // succeeds but stores nothing, and the records stay at /proj and /proj/new.
    EXPECT_EQ(NtaclAssignSD("/proj/dir", name.get(), nullptr, &user->subject, nullptr, 1,
                            &SepFileMapping, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(acltest::enumerate().size(), 2u) << "directories follow their own word";
    PSECURITY_DESCRIPTOR got = nullptr;
    uint32_t len, type = 0;
    ASSERT_EQ(VapfFetchSD("/proj/new", &got, &len, &type), STATUS_SUCCESS);
    EXPECT_EQ(type, 42u) << "the nearest stored ancestor's type word";
    lmfree(got);
    ASSERT_EQ(
        NtaclAssignSD("/top", name.get(), nullptr, &user->subject, nullptr, 0, &SepFileMapping, 0),
        STATUS_SUCCESS);
    // type still holds 42 from the fetch before, so a 0 here was really written by this call.
    ASSERT_EQ(VapfFetchSD("/top", &got, &len, &type), STATUS_SUCCESS);
    EXPECT_EQ(type, 0u) << "no stored ancestor";
    lmfree(got);

    // This query does not inherit: a path without its own record is not found, though /proj above
    // it has one.
    EXPECT_EQ(NtaclQueryExistingSD("/proj/a", nullptr, nullptr, &user->subject, 0xF, &got),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(NtaclQueryExistingSD("/proj", nullptr, nullptr, &user->subject, 0x1, &got),
              STATUS_SUCCESS);
    // With info 0x1 only the owner is returned: a 20-byte descriptor header and the 20-byte SID of
    // U.
    EXPECT_EQ(RtlLengthSecurityDescriptor(got), 20u + 20);
    lmfree(got);
    EXPECT_EQ(NtaclDeleteSD("/proj"), STATUS_SUCCESS);
    // Deleting a path that no longer has a record also succeeds.
    EXPECT_EQ(NtaclDeleteSD("/proj"), STATUS_SUCCESS);
}

int owner_calls;
std::vector<uint8_t> owner_seen;
// Copies the SID, so the test can compare it after the call, and fails on purpose to show that
// NtaclSetSD does not pass this status on.
NTSTATUS record_owner(FSI_pathid *, FSI_fid *, PSID owner, SECURITY_TOKEN *) {
    owner_calls++;
    owner_seen = bytes_of(owner);
    return STATUS_UNSUCCESSFUL;
}

TEST_F(Ntacl, SetStoresOrReplacesAndSetsTheOwner) {
    // /s/f has no record yet. The set below must create one, with the DACL from mod and the type
    // word 5 taken over from /s.
    store("/s", U.data(),
          acl({{0, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, 0x1F01FF, W.data()}}), 5);
    auto dacl = acl({{0, 0, 0x3, U.data()}});
    sectest::AbsSD mod(U.data(), nullptr, &dacl);
    NtaclSetSetUnixOwnerFromSidFunction(record_owner);
    ASSERT_EQ(NtaclSetSD("/s/f", name.get(), nullptr, &user->subject,
                         DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, mod.get(), 0,
                         &SepFileMapping),
              STATUS_SUCCESS)
        << "the owner change reports success whatever its callback says";
    EXPECT_EQ(owner_calls, 1);
    EXPECT_EQ(owner_seen, U);
    PSECURITY_DESCRIPTOR got = nullptr;
    uint32_t len, type = 0;
    ASSERT_EQ(VapfFetchSD("/s/f", &got, &len, &type), STATUS_SUCCESS);
    EXPECT_EQ(type, 5u);
    std::vector<AceRow> want = {{0, 0, 0x3, U}};
    EXPECT_EQ(dacl_of(got), want);
    lmfree(got);
    // Now the record exists and is replaced, so the store still has two, /s and /s/f. Without
    // OWNER_SECURITY_INFORMATION the callback is not called and the count stays 1.
    ASSERT_EQ(NtaclSetSD("/s/f", nullptr, nullptr, &user->subject, DACL_SECURITY_INFORMATION,
                         mod.get(), 0, &SepFileMapping),
              STATUS_SUCCESS);
    EXPECT_EQ(owner_calls, 1);
    EXPECT_EQ(acltest::enumerate().size(), 2u);
    NtaclSetSetUnixOwnerFromSidFunction(nullptr);

    // An owner the user may not set changes nothing.
    auto other = sid(5, {21, 99});
    sectest::AbsSD bad(other.data(), nullptr, nullptr, false);
    EXPECT_EQ(NtaclSetSD("/s/f", nullptr, nullptr, &user->subject, OWNER_SECURITY_INFORMATION,
                         bad.get(), 0, &SepFileMapping),
              STATUS_INVALID_OWNER);
}

TEST_F(Ntacl, ParentDirectoryAddsDeleteAndReadAttributes) {
    // On the directory, 0x40 is the right to delete children and 0x1 the right to list. The first
    // adds DELETE to the file's rights, the second adds 0x80, read attributes.
    store("/dir", U.data(), acl({{0, 0, 0x40 | 0x1, U.data()}}));
    store("/dir/f", U.data(), acl({{0, 0, 0x1, U.data()}}));
    name->xs.st.st_uid = 4242; // not the user's file
    ACCESS_MASK granted;
    NTSTATUS status;
    uint8_t audit[2];
    EXPECT_TRUE(NtaclAccessCheck("/dir/f", name.get(), &user->subject, DELETE, 0, &SepFileMapping,
                                 0, &granted, &status, audit));
    EXPECT_EQ(granted & DELETE, DELETE);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(NtaclAccessCheck("/dir/f", name.get(), &user->subject, 0x80, 0, &SepFileMapping, 0,
                                 &granted, &status, audit));
    EXPECT_TRUE(NtaclAccessCheck("/dir/f", name.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                                 &SepFileMapping, 0, &granted, &status, audit));
    // 0x1 comes from the file's own ACE, DELETE and 0x80 from the parent, READ_CONTROL and
    // WRITE_DAC from U being the stored owner, whatever st_uid says.
    EXPECT_EQ(granted, 0x1u | DELETE | 0x80 | READ_CONTROL | WRITE_DAC);
    // Without the name object the parent is not asked.
    EXPECT_FALSE(NtaclAccessCheck("/dir/f", nullptr, &user->subject, DELETE, 0, &SepFileMapping, 0,
                                  &granted, &status, audit));
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    // Other rights still fail.
    EXPECT_FALSE(NtaclAccessCheck("/dir/f", name.get(), &user->subject, DELETE | 0x2, 0,
                                  &SepFileMapping, 0, &granted, &status, audit));
    // The same pair without 0x40 on the directory: DELETE is refused, so it was that bit which
    // gave it above.
    store("/nodel", U.data(), acl({{0, 0, 0x1, U.data()}}));
    store("/nodel/f", U.data(), acl({{0, 0, 0x1, U.data()}}));
    EXPECT_FALSE(NtaclAccessCheck("/nodel/f", name.get(), &user->subject, DELETE, 0,
                                  &SepFileMapping, 0, &granted, &status, audit));
}

TEST_F(Ntacl, AuditFlagsFromTheSacl) {
    // Type 2 is an audit ACE and type 3 an alarm ACE. The first reports through audit[0] and here
    // applies to failures, the second through audit[1] and applies to successes.
    auto sacl = acl({{2, FAILED_ACCESS_ACE_FLAG, 0x2, SeWorldSid},
                     {3, SUCCESSFUL_ACCESS_ACE_FLAG, 0x1, SeWorldSid}});
    store("/aud", U.data(), acl({{0, 0, 0x1, U.data()}}), 0, &sacl);
    ACCESS_MASK granted;
    NTSTATUS status;
    // The 9s show that both bytes are written, also the one that ends up 0.
    uint8_t audit[2] = {9, 9};
    EXPECT_FALSE(NtaclAccessCheck("/aud", nullptr, &user->subject, 0x2, 0, &SepFileMapping, 0,
                                  &granted, &status, audit));
    EXPECT_EQ(audit[0], 1);
    EXPECT_EQ(audit[1], 0);
    EXPECT_TRUE(NtaclAccessCheck("/aud", nullptr, &user->subject, 0x1, 0, &SepFileMapping, 0,
                                 &granted, &status, audit));
    EXPECT_EQ(audit[0], 0);
    EXPECT_EQ(audit[1], 1);
}

TEST_F(Ntacl, DefaultOwnerCallbacks) {
    // 68 bytes hold the largest SID there is: 8 + 4 * 15.
    uint8_t buf[68];
    EXPECT_EQ(DefaultGetSidOfUnixOwnerFunction(nullptr, nullptr, user->token, buf, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DefaultGetSidOfUnixOwnerFunction(name.get(), nullptr, nullptr, buf, 0),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(DefaultGetSidOfUnixOwnerFunction(name.get(), nullptr, user->token, buf, 0),
              STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(buf, U.data()));
    name->xs.st.st_uid = 1;
    ASSERT_EQ(DefaultGetSidOfUnixOwnerFunction(name.get(), nullptr, user->token, buf, 0),
              STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(buf, SeLocalSystemSid));
    // Another SID than the user's changes nothing and reports success.
    EXPECT_EQ(DefaultSetUnixOwnerFromSidFunction(name.get(), nullptr, SeWorldSid, user->token),
              STATUS_SUCCESS);
    // Even the user's own SID, with no name object to change, reports success.
    EXPECT_EQ(DefaultSetUnixOwnerFromSidFunction(nullptr, nullptr, U.data(), user->token),
              STATUS_SUCCESS);
}

} // namespace
