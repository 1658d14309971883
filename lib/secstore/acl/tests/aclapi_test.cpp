// The Acl API: open and enumeration, path checks, API access checks as the task's session user,
// the anonymous logon or the system, initial descriptors of paths and shares, and many processes
// at once.
#include "acltest.h"

#include <unistd.h>

#include "tasks/task.h"

namespace {

using sectest::acl;
using sectest::sid;

// Every test gets its own segment, which must exist before AclOpen and is dropped only after
// AclClose.
class AclApi : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(AclOpen(2), STATUS_SUCCESS);
    }
    void TearDown() override {
        AclClose();
        acltest::drop_segment();
    }
    // Writes the record straight to the store, so the tests do not rely on the API's own set
    // functions for their starting state. A failed ASSERT here leaves only this helper; the test
    // itself runs on.
    void store(const std::string &path, const std::vector<uint8_t> &dacl) {
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        ASSERT_EQ(VapfStoreSD(path.c_str(), rel.data(), (uint32_t)rel.size(), 0), STATUS_SUCCESS);
    }
};

TEST_F(AclApi, OpenOnceAndEnumerate) {
    store("/one", acl({{0, 0, 0x1, SeWorldSid}}));
    store("/two", acl({{0, 0, 0x1, SeWorldSid}}));
    // The two records found below also show that opening again with mode 2 did not empty the
    // store.
    EXPECT_EQ(AclOpen(2), STATUS_SUCCESS) << "a second open does nothing";
    // A zeroed state starts at the beginning, and each call moves it one record on.
    ACL_ENUM_STATE state = {0, 0};
    char path[ACL_MAX_PATH + 1];
    std::vector<std::string> seen;
    ASSERT_EQ(AclEnumerateSD(nullptr, &state, path), STATUS_SUCCESS);
    seen.push_back(path);
    ASSERT_EQ(AclEnumerateSD(nullptr, &state, path), STATUS_SUCCESS);
    seen.push_back(path);
    // The order of enumeration is not promised, so the paths are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/one", "/two"}));
    EXPECT_EQ(AclEnumerateSD(nullptr, &state, path), STATUS_NO_MORE_ENTRIES);
    // At the end the state moves to phase 1 with position 0, and asking again still reports the
    // end. A phase outside that scheme, such as 2, is refused.
    EXPECT_EQ(state.Phase, 1u);
    EXPECT_EQ(state.Position, 0u);
    EXPECT_EQ(AclEnumerateSD(nullptr, &state, path), STATUS_NO_MORE_ENTRIES);
    state.Phase = 2;
    EXPECT_EQ(AclEnumerateSD(nullptr, &state, path), STATUS_OBJECT_NAME_COLLISION);

    EXPECT_EQ(AclDeleteSD("/one", nullptr, nullptr, nullptr), STATUS_SUCCESS);
    // Deleting a path that has no record is a success.
    EXPECT_EQ(AclDeleteSD("/none", nullptr, nullptr, nullptr), STATUS_SUCCESS);
    AclClose();
    // Mode 0 opens what is there: "/two" must survive the close, so records do not depend on one
    // open session.
    EXPECT_EQ(AclOpen(0), STATUS_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(AclQueryExistingSD("/two", nullptr, nullptr, &SeSystemSubject, 0xF, &sd, 0,
                                 &SepFileMapping),
              STATUS_SUCCESS);
    lmfree(sd);
}

TEST_F(AclApi, PathnameOK) {
    // The slash and 1023 letters make 1024 characters, the longest path accepted; one more letter
    // makes it invalid.
    std::string longest = "/" + std::string(1023, 'a'), too_long = longest + "b";
    // Components that are exactly "." or ".." are refused, while names that only begin with dots,
    // such as ".b" and "..b", pass. Empty components and paths without a leading slash are refused
    // too.
    const struct {
        std::string path;
        bool ok;
    } rows[] = {
        {"/", true},       {"/a/b", true},     {"/a/.b", true},   {"/a/..b/c", true},
        {longest, true},   {"", false},        {too_long, false}, {"/a//b", false},
        {"/a/./b", false}, {"/a/../b", false}, {"/a/..", false},  {"/a/.", false},
        {"/..", false},    {"..", false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(AclpPathnameOK(r.path.c_str()), r.ok) << r.path;
    EXPECT_FALSE(AclpPathnameOK(nullptr));
}

sectest::User *session_user;
// The address of session_user serves as the session handle. Any other value, null included, gives
// no subject, which a serving process treats as anonymous.
SUBJECT_CONTEXT *subject_of(void *session) {
    return session == &session_user ? &session_user->subject : nullptr;
}
// Starts at 2, neither true nor false, so the later comparison with 0 also proves that the task
// ran.
BOOLEAN task_result = 2;

TEST_F(AclApi, ApiChecksAsTheSessionOrTheSystem) {
    // Only local system is granted 0x1, so each result below shows which subject the check used.
    store("/$Vorlith-API/Server/NetShareAdd", acl({{0, 0, 0x1, SeLocalSystemSid}}));
    EXPECT_TRUE(ApiAccessCheckAndAudit("Server", "NetShareAdd", 0x1, &SsShareMapping));
    EXPECT_FALSE(ApiAccessCheckAndAudit("Server", "NetShareAdd", 0x2, &SsShareMapping));
    // 1100 characters push the path over the 1024 limit, and a name that cannot be looked up has
    // to be denied.
    std::string long_name(1100, 'n');
    EXPECT_FALSE(ApiAccessCheckAndAudit("Server", long_name.c_str(), 0x1, &SsShareMapping));

    // A task serving a user session is checked as that user.
    sectest::User user(sid(5, {21, 1000}), {{sid(1, {0}), 7}});
    session_user = &user;
    AclSetSessionSubjectFunction(subject_of);
    task_create(nullptr, nullptr, 0, 1);
    // The task body captures nothing, so it can be passed as a plain function; it therefore shares
    // session_user and task_result with the test through file-scope variables.
    task_create(
        [] {
            task_SetSStructPtr(&session_user);
            task_result = ApiAccessCheckAndAudit("Server", "NetShareAdd", 0x1, &SsShareMapping);
        },
        nullptr, 0, 0);
    task_start();
    EXPECT_EQ(task_result, 0);
    // In a serving process, no session is the anonymous logon, not the system.
    EXPECT_FALSE(ApiAccessCheckAndAudit("Server", "NetShareAdd", 0x1, &SsShareMapping));
    // A process that serves no sessions checks as the system.
    AclSetSessionSubjectFunction(nullptr);
    // With the session function removed, the same request succeeds again, now as the system.
    EXPECT_TRUE(ApiAccessCheckAndAudit("Server", "NetShareAdd", 0x1, &SsShareMapping));
}

// These two ignore the session argument, so the outcome in each row depends only on the function
// installed.
SUBJECT_CONTEXT *no_subject(void *) {
    return nullptr;
}
SUBJECT_CONTEXT *user_subject(void *) {
    return &session_user->subject;
}

TEST_F(AclApi, CurrentSubjectOfServingAndOtherProcesses) {
    sectest::User user(sid(5, {21, 1000}), {{sid(1, {0}), 7}});
    session_user = &user;
    // Each row sets the session function and the override and names the expected subject. The last
    // two rows show that an override wins whether or not the session has a user.
    struct Row {
        const char *what;
        AclSessionSubjectFunction hook;
        SUBJECT_CONTEXT *override_with;
        SUBJECT_CONTEXT *want;
    } rows[] = {
        {"no session function", nullptr, nullptr, &SeSystemSubject},
        {"a session without a user", no_subject, nullptr, &SeAnonymousSubject},
        {"a session user", user_subject, nullptr, &user.subject},
        {"the server's own work, no session", no_subject, &SeSystemSubject, &SeSystemSubject},
        {"the server's own work, a session", user_subject, &SeSystemSubject, &SeSystemSubject},
    };
    for (const Row &r : rows) {
        AclSetSessionSubjectFunction(r.hook);
        // The setter returns the override that was in force. Putting it back keeps the rows
        // independent, and the return value of that second call must be the one this row set.
        SUBJECT_CONTEXT *before = AclSetSubjectOverride(r.override_with);
        EXPECT_EQ(AclCurrentSubject(), r.want) << r.what;
        EXPECT_EQ(AclSetSubjectOverride(before), r.override_with) << r.what;
    }
    // session_user points at a local of this test, so the function that reads it must not stay
    // installed for later tests.
    AclSetSessionSubjectFunction(nullptr);

    // The anonymous subject holds the anonymous logon's SIDs and no privilege.
    SECURITY_TOKEN *t = SeAnonymousSubject.Token;
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(RtlEqualSid(t->Sids[0].Sid, SeAnonymousSid));
    EXPECT_TRUE(SepSidInToken(t, SeWorldSid));
    EXPECT_TRUE(SepSidInToken(t, SeNetworkSid));
    // Anonymous counts as part of world and network but not as an authenticated user.
    EXPECT_FALSE(SepSidInToken(t, SeAuthUsersSid));
    EXPECT_FALSE(SepSidInToken(t, SeAliasAdminsSid));
    for (uint32_t lm = 0; lm < 7; lm++)
        EXPECT_FALSE(SepSinglePrivilegeCheck(t, lm)) << lm;
    // Uid 0 is root, which would give an anonymous caller full rights at the UNIX level.
    EXPECT_NE(t->Uid, 0u);
}

TEST_F(AclApi, AccessCheckMapsGenericRights) {
    // The mask is exactly what GENERIC_READ maps to for files, so reading is granted in full,
    // while GENERIC_WRITE needs bits that are absent. The subject is the system, so the refusal
    // also shows that it does not bypass the list.
    store("/g", acl({{0, 0, 0x00120089, SeWorldSid}}));
    ACCESS_MASK granted;
    NTSTATUS status;
    uint8_t audit[2];
    EXPECT_TRUE(AclAccessCheck("/g", nullptr, &SeSystemSubject, GENERIC_READ, 0, &SepFileMapping, 0,
                               &granted, &status, audit));
    EXPECT_EQ(granted, 0x00120089u);
    EXPECT_FALSE(AclAccessCheck("/g", nullptr, &SeSystemSubject, GENERIC_WRITE, 0, &SepFileMapping,
                                0, &granted, &status, audit));
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
}

TEST_F(AclApi, InitialDescriptorsOfPathsAndShares) {
    const ACE_TEMPLATE table[] = {
        {0, 0x3, 0, 0x001F01FF, &SeAliasAdminsSid},
        {0, 0x3, 0, 0x001200A9, &SeWorldSid},
    };
    ASSERT_EQ(SetupFilePathSecurity("/var/spool/x", table, 2, SeAliasAdminsSid, SeWorldSid),
              STATUS_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // 0xF asks for all four parts: owner, group, DACL and SACL.
    ASSERT_EQ(AclQueryExistingSD("/var/spool/x", nullptr, nullptr, &SeSystemSubject, 0xF, &sd, 1,
                                 &SepFileMapping),
              STATUS_SUCCESS);
    PSID owner, group;
    BOOLEAN d, present;
    PACL dacl;
    // The owner, group and DACL pointers lead into sd, so every check on them comes before lmfree.
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    RtlGetGroupSecurityDescriptor(sd, &group, &d);
    RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &d);
    EXPECT_TRUE(RtlEqualSid(owner, SeAliasAdminsSid));
    EXPECT_TRUE(RtlEqualSid(group, SeWorldSid));
    ASSERT_TRUE(present);
    EXPECT_EQ(dacl->AceCount, 2);
    lmfree(sd);

    SetupShareSD("DOCS", table, 2);
    // A share's descriptor is kept under "/$SHARE/file/" and its name. Only the owner is asked for
    // here, and it is local system although the call named none.
    ASSERT_EQ(AclQueryExistingSD("/$SHARE/file/DOCS", nullptr, nullptr, &SeSystemSubject, 0x1, &sd,
                                 1, &SepFileMapping),
              STATUS_SUCCESS);
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    EXPECT_TRUE(RtlEqualSid(owner, SeLocalSystemSid));
    lmfree(sd);
    EXPECT_EQ(VapfUseSharedMemoryLocking, 0) << "the segment was attached already";
    // A share name of 600 characters must leave no record: the count stays at two, the spool path
    // and DOCS.
    SetupShareSD(std::string(600, 'S').c_str(), table, 2);
    EXPECT_EQ(acltest::enumerate().size(), 2u);
}

// Eight processes change descriptors while eight others check access on the same paths.
TEST_F(AclApi, ManyProcessesAtOnce) {
    const int kPaths = 8, kRounds = 40;
    for (int p = 0; p < kPaths; p++)
        store("/m/" + std::to_string(p), acl({{0, 0, 0x1, SeWorldSid}}));
    // Closed before the children start, so that each opens the store for itself.
    AclClose();
    std::vector<pid_t> kids;
    for (int w = 0; w < 8; w++)
        kids.push_back(ozktest::start_child([w] {
            // The exit code tells which step failed: 3 for the open, 4 for a shared path, 5 for an
            // extra path, and 6 for a reader that was refused.
            if (AclOpen(0) != STATUS_SUCCESS)
                return 3;
            for (int r = 0; r < kRounds; r++) {
                // The writers are spread over the paths and move on one each round, so all eight
                // paths are in use at once. Writer 3 in round 6 takes path 9 % 8 = 1.
                std::string path = "/m/" + std::to_string((w + r) % kPaths);
                // Odd rounds add 0x2 and even rounds leave it out, so the content keeps changing
                // while 0x1 is always granted.
                auto dacl = acl({{0, 0, (ACCESS_MASK)(0x1 | (r & 1 ? 0x2 : 0)), SeWorldSid}});
                sectest::AbsSD mod(nullptr, nullptr, &dacl);
                if (AclSetSD(path.c_str(), nullptr, nullptr, &SeSystemSubject,
                             DACL_SECURITY_INFORMATION, mod.get(), 0, &SepFileMapping) != 0)
                    return 4;
                // New paths too, so that records come and go.
                std::string extra = "/m/x" + std::to_string(w) + "-" + std::to_string(r % 4);
                // Four rounds write the extra names and the next four delete them: writer 0 sets
                // "/m/x0-1" in round 1 and deletes it in round 5. The last rounds, 36 to 39, are
                // deleting ones, so no extra path is left behind.
                if (r % 8 < 4) {
                    if (AclSetSD(extra.c_str(), nullptr, nullptr, &SeSystemSubject,
                                 DACL_SECURITY_INFORMATION, mod.get(), 0, &SepFileMapping) != 0)
                        return 5;
                } else {
                    AclDeleteSD(extra.c_str(), nullptr, nullptr, nullptr);
                }
            }
            return 0;
        }));
    for (int c = 0; c < 8; c++)
        kids.push_back(ozktest::start_child([c] {
            if (AclOpen(0) != STATUS_SUCCESS)
                return 3;
            // Readers run 160 rounds against the writers' 40, to keep checks going while
            // descriptors change.
            for (int r = 0; r < kRounds * 4; r++) {
                std::string path = "/m/" + std::to_string((c + r) % kPaths);
                ACCESS_MASK granted;
                NTSTATUS status;
                uint8_t audit[2];
                // Read is granted in every version of the descriptor.
                if (!AclAccessCheck(path.c_str(), nullptr, &SeSystemSubject, 0x1, 0,
                                    &SepFileMapping, 0, &granted, &status, audit))
                    return 6;
            }
            return 0;
        }));
    for (pid_t k : kids)
        EXPECT_EQ(ozktest::wait_child(k), 0);
    char *buf = nullptr;
    size_t size = 0;
    // The stream sets buf and size for certain only when it is flushed or closed, so the text is
    // copied after fclose and the buffer freed after that.
    FILE *report = open_memstream(&buf, &size);
    ASSERT_EQ(VapfOpenWithCheck(0, report), STATUS_SUCCESS);
    fclose(report);
    std::string text(buf, size);
    free(buf);
    // The check reports the records it drops, so the word must not appear after a run that kept
    // the store consistent.
    EXPECT_EQ(text.find("Deleting"), std::string::npos) << text;
    auto all = acltest::enumerate();
    // Sorting puts duplicates next to each other for adjacent_find and is also what binary_search
    // requires.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "one record per path";
    for (int p = 0; p < kPaths; p++)
        EXPECT_TRUE(std::binary_search(all.begin(), all.end(), "/m/" + std::to_string(p)));
    // This open went through VapfOpenWithCheck and not AclOpen, so it is closed at the same level.
    VapfClose();
}

} // namespace
