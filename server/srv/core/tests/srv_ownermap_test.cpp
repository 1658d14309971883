// File owners to SIDs and back through the token and a recording stand-in of the accounts
// library's SID to UNIX name map; owner changes are recorded instead of made.
#include "files_fixture.h"

#include <pwd.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "srvsmb/ownermap.h"

namespace {

// Checks the translation between UNIX file owners and SIDs in both directions, without changing a
// real owner and without an accounts server. The functions defined with C linkage take the place
// of the accounts calls, the two chown calls and the password lookup; they answer from by_name and
// to_name and record what was asked in chowns and pwnames. The fixture supplies a token with one
// user and two groups, and a path and an open-file record whose owner fields the tests set by
// hand. SetUp empties the maps and records, since they are shared by all tests here.
struct Chown {
    bool onfile;
    uid_t uid;
    gid_t gid;
};
std::vector<Chown> chowns;
std::vector<std::string> pwnames;

// UNIX name -> SIDs the map holds for it.
std::map<std::string, std::vector<PSID>> by_name;
// Nonzero makes the enumeration fail with this status before it looks at by_name.
NTSTATUS enum_status = 0;
// SID -> UNIX name (by SID text: the last sub-authority).
std::map<uint32_t, std::string> to_name;
NTSTATUS map_status = 0;

// Reads the final sub-authority, at index count minus one, so the SID must have at least one. The
// SIDs made by domain_sid differ in that number alone, which makes it a sufficient key for
// to_name.
uint32_t last_rid(PSID sid) {
    return *RtlSubAuthoritySid(sid, *RtlSubAuthorityCountSid(sid) - 1u);
}

} // namespace

extern "C" {
NTSTATUS VorSamrEnumerateSidsByUnixName(SAMPR_HANDLE, const MBSCHAR_STRING *name,
                                        LEDGER_SID_LIST **list) {
    *list = nullptr;
    if (enum_status)
        return enum_status;
    // The name is taken by its length and needs no NUL. An unknown name is entered with an empty
    // list, so the caller gets status 0 and a list whose Count is 0.
    const std::vector<PSID> &sids = by_name[std::string(name->Buffer, name->Length)];
    // One block holds the list header and the pointer array right behind it. The SIDs themselves
    // still belong to the fixture, so releasing the block does not release them.
    LEDGER_SID_LIST *l = static_cast<LEDGER_SID_LIST *>(
        lmcalloc(1, sizeof(LEDGER_SID_LIST) + sids.size() * sizeof(PSID)));
    l->Count = uint32_t(sids.size());
    l->Sids = reinterpret_cast<PSID *>(l + 1);
    for (size_t i = 0; i < sids.size(); i++)
        l->Sids[i] = sids[i];
    *list = l;
    return 0;
}
NTSTATUS VorSamrMapSidToUnixName(SAMPR_HANDLE, PSID sid, MBSCHAR_STRING *name) {
    if (map_status)
        return map_status;
    auto it = to_name.find(last_rid(sid));
    if (it == to_name.end())
        return 0xC0000073;
    // The buffer is allocated for the caller. Length leaves out the NUL and MaximumLength includes
    // it: "lanman" gives 6 and 7.
    name->Buffer = lmstrdup(it->second.c_str());
    name->Length = uint16_t(it->second.size());
    name->MaximumLength = name->Length + 1;
    return 0;
}
int FSI_chown(FSI_pathid *, uid_t uid, gid_t gid) {
    chowns.push_back({false, uid, gid});
    return 0;
}
int FSI_fchown(FSI_fid *, uid_t uid, gid_t gid) {
    chowns.push_back({true, uid, gid});
    return 0;
}
// Records the name as it arrives and then does the real lookup, so a test can see exactly which
// string the code under test looked up.
struct passwd *lmgetpwnam(const char *name) {
    pwnames.push_back(name);
    return getpwnam(name);
}
}

namespace {

constexpr NTSTATUS kNotFound = 0xC0000034;

// Builds a SID with the sub-authorities 21, 11, 22, 33 and rid. It is allocated, and TearDown
// frees it with RtlFreeSid; it stays null if the allocation fails.
PSID domain_sid(uint32_t rid) {
    PSID s = nullptr;
    RtlAllocateAndInitializeSid(&SepNtAuthority, 5, 21, 11, 22, 33, rid, 0, 0, 0, &s);
    return s;
}

struct OwnerMap : ::testing::Test {
    PSID user = nullptr, group1 = nullptr, group2 = nullptr, stranger1 = nullptr,
         stranger2 = nullptr;
    SID_AND_ATTRIBUTES sids[3] = {};
    uint32_t mapped[2] = {};
    SECURITY_TOKEN tok{};
    FSI_pathid *pid = nullptr;
    FSI_fid *fid = nullptr;
    // Saved when the fixture is constructed, not in SetUp, so TearDown has the right value to
    // restore even when SetUp stops early.
    void *saved_handle = SeServerHandle;
    uid_t root_uid = 0, lanman_uid = 0;

    void SetUp() override {
        ASSERT_TRUE(files::init_security());
        struct passwd *pw = getpwnam("lanman");
        if (!pw)
            GTEST_SKIP() << "needs the UNIX user lanman";
        lanman_uid = pw->pw_uid;
        SeServerHandle = this;
        user = domain_sid(1001);
        group1 = domain_sid(2001);
        group2 = domain_sid(2002);
        stranger1 = domain_sid(3001);
        stranger2 = domain_sid(3002);
        sids[0].Sid = user;
        sids[1].Sid = group1;
        sids[2].Sid = group2;
        sids[1].Attributes = sids[2].Attributes = SE_GROUP_ENABLED;
        // MappedUids runs parallel to the groups and not to the whole SID array: mapped[0] belongs
        // to sids[1] and mapped[1] to sids[2]. The user in sids[0] is matched by tok.Uid.
        mapped[0] = 60001;
        mapped[1] = 60002;
        tok.Sids = sids;
        tok.SidCount = 3;
        tok.MappedUids = mapped;
        tok.Uid = 60000;
        tok.Gid = 60000;
        pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
        fid = static_cast<FSI_fid *>(lmcalloc(1, sizeof(FSI_fid)));
        by_name.clear();
        to_name.clear();
        enum_status = map_status = 0;
        chowns.clear();
        pwnames.clear();
    }
    void TearDown() override {
        SeServerHandle = saved_handle;
        // A skipped SetUp leaves these null, as TearDown runs in that case as well.
        for (PSID s : {user, group1, group2, stranger1, stranger2})
            if (s)
                RtlFreeSid(s);
        lmfree(pid);
        lmfree(fid);
    }
    // The owner SID reported for a file owned by uid (through the path record or the open file).
    NTSTATUS owner_of(uint32_t uid, PSID out, bool nolookup = false, bool open = false) {
        // Both records get the uid, though one of them is passed on. The output is then filled
        // with 0xEE so that a SID left by an earlier call cannot pass for a new result; 68 bytes
        // is the largest SID, 8 bytes and 15 sub-authorities of 4, and the caller's buffer must
        // have that size.
        pid->xs.st.st_uid = uid;
        fid->xs.st.st_uid = uid;
        memset(out, 0xEE, 68);
        return srv_getsidofunixowner(open ? nullptr : pid, open ? fid : nullptr, &tok, out,
                                     nolookup);
    }
};

TEST_F(OwnerMap, OwnerToSid) {
    alignas(8) unsigned char buf[68];
    PSID out = buf;
    struct Row {
        uint32_t uid;
        bool nolookup;
        PSID *want;
    } rows[] = {
        {SeLmworldUid, false, &SeLocalSystemSid},
        {60000, false, &user},
        {60001, false, &group1},
        {60002, true, &group2},
        {lanman_uid, true, &SeLocalSystemSid},
    };
    for (const Row &r : rows) {
        for (bool open : {false, true}) {
            ASSERT_EQ(owner_of(r.uid, out, r.nolookup, open), 0u) << r.uid;
            EXPECT_TRUE(RtlEqualSid(out, *r.want)) << r.uid << " open " << open;
        }
    }
}

TEST_F(OwnerMap, LookupThroughTheAccountsMap) {
    alignas(8) unsigned char buf[68];
    PSID out = buf;
    // No SID for the name: the local system.
    ASSERT_EQ(owner_of(lanman_uid, out), 0u);
    EXPECT_TRUE(RtlEqualSid(out, SeLocalSystemSid));
    by_name["lanman"] = {stranger1};
    ASSERT_EQ(owner_of(lanman_uid, out), 0u);
    EXPECT_TRUE(RtlEqualSid(out, stranger1));
    // Two SIDs: the one the requester's token holds, else the first.
    by_name["lanman"] = {stranger1, group2};
    // group2 is second in the list but is the one found in the token, so it wins over stranger1.
    ASSERT_EQ(owner_of(lanman_uid, out), 0u);
    EXPECT_TRUE(RtlEqualSid(out, group2));
    by_name["lanman"] = {stranger2, stranger1};
    ASSERT_EQ(owner_of(lanman_uid, out), 0u);
    EXPECT_TRUE(RtlEqualSid(out, stranger2));
    enum_status = 0xC0000017;
    EXPECT_EQ(owner_of(lanman_uid, out), 0xC0000017u);
}

TEST_F(OwnerMap, OwnerToSidFailures) {
    alignas(8) unsigned char buf[68];
    PSID out = buf;
    // A uid without a password entry.
    uid_t nobody = 61234;
    // Searches upward for a uid that this machine does not use, so the test does not depend on its
    // accounts.
    while (getpwuid(nobody))
        nobody++;
    EXPECT_EQ(owner_of(nobody, out), kNotFound);
    EXPECT_EQ(srv_getsidofunixowner(nullptr, nullptr, &tok, out, 0), 0xC000000Du);
    // The missing-record call fails, yet the output already holds the local system SID, so a
    // caller that ignores the status still finds a valid one.
    EXPECT_TRUE(RtlEqualSid(out, SeLocalSystemSid));
    EXPECT_EQ(srv_getsidofunixowner(pid, nullptr, nullptr, out, 0), 0xC000000Du);
    // pid still carries the uid without an account, which the token does not cover, so the answer
    // cannot come from the token.
    SeServerHandle = nullptr;
    EXPECT_EQ(srv_getsidofunixowner(pid, nullptr, &tok, out, 0), 0xC0000001u);
}

TEST_F(OwnerMap, SidToOwner) {
    // The requester's own SID on its own file changes nothing.
    pid->xs.st.st_uid = 60000;
    pid->xs.st.st_gid = 777;
    EXPECT_EQ(srv_setunixownerfromsid(pid, nullptr, user, &tok), 0u);
    EXPECT_TRUE(chowns.empty());
    EXPECT_TRUE(pwnames.empty());
    // On another's file the owner becomes the requester, the group stays.
    pid->xs.st.st_uid = 12;
    EXPECT_EQ(srv_setunixownerfromsid(pid, nullptr, user, &tok), 0u);
    ASSERT_EQ(chowns.size(), 1u);
    EXPECT_FALSE(chowns[0].onfile);
    EXPECT_EQ(chowns[0].uid, 60000u);
    EXPECT_EQ(chowns[0].gid, 777u);
    // Another SID goes through the accounts map; an open file is changed through its handle.
    to_name[3001] = "lanman";
    fid->xs.st.st_uid = 12;
    fid->xs.st.st_gid = 778;
    EXPECT_EQ(srv_setunixownerfromsid(nullptr, fid, stranger1, &tok), 0u);
    ASSERT_EQ(chowns.size(), 2u);
    EXPECT_TRUE(chowns[1].onfile);
    EXPECT_EQ(chowns[1].uid, lanman_uid);
    EXPECT_EQ(chowns[1].gid, 778u);
    // Already the owner: nothing.
    fid->xs.st.st_uid = lanman_uid;
    // lanman already owns the file, so the count of recorded changes stays at 2.
    EXPECT_EQ(srv_setunixownerfromsid(nullptr, fid, stranger1, &tok), 0u);
    EXPECT_EQ(chowns.size(), 2u);
    // Nothing to change.
    EXPECT_EQ(srv_setunixownerfromsid(nullptr, nullptr, stranger1, &tok), 0u);
}

TEST_F(OwnerMap, SidToOwnerFailures) {
    pid->xs.st.st_uid = 12;
    // A UNIX name is cut to 19 characters before the lookup.
    to_name[3001] = "lanman-with-a-very-long-name";
    // The mapped name has 28 characters; its first 19, "lanman-with-a-very-", reach the password
    // lookup, which finds no such user.
    EXPECT_EQ(srv_setunixownerfromsid(pid, nullptr, stranger1, &tok), kNotFound);
    ASSERT_EQ(pwnames.size(), 1u);
    EXPECT_EQ(pwnames[0], "lanman-with-a-very-");
    // The map's error is returned; no owner change in any failure.
    EXPECT_EQ(srv_setunixownerfromsid(pid, nullptr, stranger2, &tok), 0xC0000073u);
    map_status = 0xC0000017;
    EXPECT_EQ(srv_setunixownerfromsid(pid, nullptr, stranger1, &tok), 0xC0000017u);
    EXPECT_TRUE(chowns.empty());
}

TEST_F(OwnerMap, InstalledInTheAclLayer) {
    // From here on the access control layer reaches the two translation routines through its
    // function pointers. These pointers belong to the process, so the test clears them at its end.
    ownermap_install();
    alignas(8) unsigned char buf[68];
    pid->xs.st.st_uid = 60001;
    ASSERT_EQ(NtaclGetSidOfUnixOwner(pid, nullptr, &tok, buf, 0), 0u);
    EXPECT_TRUE(RtlEqualSid(buf, group1));
    pid->xs.st.st_uid = 12;
    to_name[3001] = "lanman";
    ASSERT_EQ(NtaclSetUnixOwnerFromSid(pid, nullptr, stranger1, &tok), 0u);
    ASSERT_EQ(chowns.size(), 1u);
    EXPECT_EQ(chowns[0].uid, lanman_uid);
    NtaclSetGetSidOfUnixOwnerFunction(nullptr);
    NtaclSetSetUnixOwnerFromSidFunction(nullptr);
}

} // namespace
