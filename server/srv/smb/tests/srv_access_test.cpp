// Share checks, the ACL check's session cache, audited UNIX checks and object audits, with the
// ACL check and the audit alarms replaced by recorders.
#include "files_fixture.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "srvsmb/access.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"

namespace {

struct AclCall {
    std::string path;
    SUBJECT_CONTEXT *subject;
    ACCESS_MASK desired;
};
std::vector<AclCall> acl_calls;
BOOLEAN acl_answer = 1;
uint8_t acl_audit[2] = {0, 0};

struct Alarm {
    bool open;
    void *handle;
    const MBSCHAR_STRING *type;
    std::string object;
    ACCESS_MASK desired, granted;
    BOOLEAN success;
};
std::vector<Alarm> alarms;

} // namespace

extern "C" {
BOOLEAN AclAccessCheck(const char *path, FSI_pathid *, SUBJECT_CONTEXT *subject,
                       ACCESS_MASK desired, BOOLEAN, const GENERIC_MAPPING *, ACCESS_MASK,
                       ACCESS_MASK *granted, NTSTATUS *status, uint8_t audit[2]) {
    acl_calls.push_back({path, subject, desired});
    *granted = acl_answer ? desired : 0;
    *status = acl_answer ? 0 : 0xC0000022;
    audit[0] = acl_audit[0];
    audit[1] = acl_audit[1];
    return acl_answer;
}
void AdtOpenObjectAuditAlarm(SUBJECT_CONTEXT *, const MBSCHAR_STRING *, void *handle_id,
                             const MBSCHAR_STRING *object_type, const MBSCHAR_STRING *object_name,
                             ACCESS_MASK desired, ACCESS_MASK granted, const LUID *,
                             const PRIVILEGE_SET *, BOOLEAN access_granted) {
    alarms.push_back({true, handle_id, object_type,
                      object_name && object_name->Buffer ? object_name->Buffer : "", desired,
                      granted, access_granted});
}
void AdtCloseObjectAuditAlarm(SUBJECT_CONTEXT *, const MBSCHAR_STRING *, void *handle_id) {
    alarms.push_back({false, handle_id, nullptr, "", 0, 0, 0});
}
void AdtAuditLogoff(SUBJECT_CONTEXT *) {}
}

namespace {

using files::FileRequest;

// A segment stand-in shared with forked children.
struct SharedScnts {
    unsigned char *sc = nullptr;
    unsigned char *old = Scnts;
    SharedScnts() {
        void *m =
            mmap(nullptr, SCNTS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        sc = m == MAP_FAILED ? nullptr : static_cast<unsigned char *>(m);
        Scnts = sc;
    }
    ~SharedScnts() {
        Scnts = old;
        if (sc)
            munmap(sc, SCNTS_SIZE);
    }
};

struct CacheTest : ::testing::Test {
    SharedScnts seg;
    FileRequest f{0};
    SECURITY_TOKEN tok{};
    SUBJECT_CONTEXT subj{};

    void SetUp() override {
        ASSERT_NE(seg.sc, nullptr);
        shm_put32(seg.sc + SC_ACLCACHESIZE, 6);
        f.ses.aclcache = aclcache_new(6);
        ASSERT_NE(f.ses.aclcache, nullptr);
        tok.TokenId.LowPart = 100;
        subj.Signature = SUBJECT_SIGNATURE;
        subj.Token = &tok;
        acl_calls.clear();
        acl_answer = 1;
        acl_audit[0] = acl_audit[1] = 0;
    }
    void TearDown() override { aclcache_free(f.ses.aclcache); }

    // One check; the number of calls it made to the ACL layer.
    size_t check(const std::string &path, ACCESS_MASK desired = 0x1, uint8_t *result = nullptr,
                 SUBJECT_CONTEXT *s = nullptr) {
        size_t before = acl_calls.size();
        ACCESS_MASK granted = 0xDEAD;
        NTSTATUS st = 0xDEAD;
        uint8_t audit[2] = {9, 9};
        uint8_t r = accesscheck(path.c_str(), nullptr, s ? s : &subj, desired, 0, &SepFileMapping,
                                nullptr, &granted, &st, audit);
        if (result)
            *result = r;
        EXPECT_EQ(granted, r ? desired : 0u);
        EXPECT_EQ(st, r ? 0u : 0xC0000022u);
        EXPECT_EQ(audit[0], acl_audit[0]);
        return acl_calls.size() - before;
    }
};

TEST_F(CacheTest, RepeatsHitAndCaseVariantsShare) {
    EXPECT_EQ(check("/data/a.txt"), 1u);
    EXPECT_EQ(check("/data/a.txt"), 0u);
    EXPECT_EQ(check("/DATA/A.TXT"), 0u);
    // Another right or another subject is another entry.
    EXPECT_EQ(check("/data/a.txt", 0x2), 1u);
    SUBJECT_CONTEXT other = subj;
    EXPECT_EQ(check("/data/a.txt", 0x1, nullptr, &other), 1u);
    // A denial is kept with its status.
    acl_answer = 0;
    uint8_t r = 1;
    EXPECT_EQ(check("/data/b.txt", 0x1, &r), 1u);
    EXPECT_EQ(r, 0);
    acl_answer = 1;
    EXPECT_EQ(check("/data/b.txt", 0x1, &r), 0u);
    EXPECT_EQ(r, 0);
}

TEST_F(CacheTest, OldestEntryGoesFirst) {
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(check("/p" + std::to_string(i)), 1u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(check("/p" + std::to_string(i)), 0u);
    EXPECT_EQ(check("/p6"), 1u);
    EXPECT_EQ(check("/p0"), 1u);
    EXPECT_EQ(check("/p2"), 0u);
}

TEST_F(CacheTest, LongPathsAreNeverCached) {
    std::string p255 = "/" + std::string(254, 'x');
    std::string p256 = "/" + std::string(255, 'x');
    EXPECT_EQ(check(p255), 1u);
    EXPECT_EQ(check(p255), 0u);
    EXPECT_EQ(check(p256), 1u);
    EXPECT_EQ(check(p256), 1u);
    std::string p1000 = "/" + std::string(999, 'y');
    EXPECT_EQ(check(p1000), 1u);
    EXPECT_EQ(check(p1000), 1u);
}

TEST_F(CacheTest, SizeZeroChecksEveryTime) {
    shm_put32(seg.sc + SC_ACLCACHESIZE, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(check("/data/a"), 1u);
    // A session made while the size is 0 has no cache at all.
    EXPECT_EQ(aclcache_new(0), nullptr);
}

TEST_F(CacheTest, StoreChangeInAnotherProcessMisses) {
    EXPECT_EQ(check("/data/a"), 1u);
    EXPECT_EQ(check("/data/a"), 0u);
    int st = ozktest::run_in_child([&] {
        shm_put32(seg.sc + SC_BLOBCHANGE, shm_get32(seg.sc + SC_BLOBCHANGE) + 1);
        return 0;
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(check("/data/a"), 1u);
    EXPECT_EQ(check("/data/a"), 0u);
    // Another session's cache meets the change too.
    void *mine = f.ses.aclcache;
    f.ses.aclcache = aclcache_new(6);
    EXPECT_EQ(check("/data/a"), 1u);
    shm_put32(seg.sc + SC_BLOBCHANGE, shm_get32(seg.sc + SC_BLOBCHANGE) + 1);
    EXPECT_EQ(check("/data/a"), 1u);
    aclcache_free(f.ses.aclcache);
    f.ses.aclcache = mine;
    EXPECT_EQ(check("/data/a"), 1u);
}

TEST_F(CacheTest, LogoffAndNewLogonInTheSameSessionMiss) {
    SesUser users[1] = {};
    users[0].ctx = subj;
    users[0].ctx.OwnerWord = 0x8001;
    f.ses.users = users;
    f.ses.nusers = 1;
    f.ses.curuser = &users[0];
    EXPECT_EQ(check("/data/a", 0x1, nullptr, &users[0].ctx), 1u);
    EXPECT_EQ(check("/data/a", 0x1, nullptr, &users[0].ctx), 0u);
    // The logoff (which empties the session's cache) frees the token; the next user's context
    // sits at the same address.
    users[0].ctx.Token = nullptr;
    aclcache_clear(&f.ses);
    users[0].ctx = subj;
    acl_answer = 0;
    uint8_t r = 1;
    EXPECT_EQ(check("/data/a", 0x1, &r, &users[0].ctx), 1u);
    EXPECT_EQ(r, 0);
    // A new token in place (another logon without a logoff) is not served the old results.
    SECURITY_TOKEN tok2{};
    tok2.TokenId.LowPart = 101;
    users[0].ctx.Token = &tok2;
    acl_answer = 1;
    EXPECT_EQ(check("/data/a", 0x1, &r, &users[0].ctx), 1u);
    EXPECT_EQ(r, 1);
    // Nor after its groups were read again.
    tok2.GroupChangeCounter++;
    EXPECT_EQ(check("/data/a", 0x1, &r, &users[0].ctx), 1u);
    EXPECT_EQ(check("/data/a", 0x1, &r, &users[0].ctx), 0u);
    f.ses.users = nullptr;
    f.ses.nusers = 0;
    f.ses.curuser = nullptr;
}

TEST_F(CacheTest, DenialWithAuditWritesFailureEvent) {
    alarms.clear();
    acl_answer = 0;
    acl_audit[0] = 1;
    FSI_pathid *pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    strcpy(pid->fullpath, "/data/Sub/x.txt");
    ACCESS_MASK granted;
    NTSTATUS st;
    uint8_t audit[2];
    EXPECT_EQ(accesscheckaudit(pid->fullpath, pid, &subj, 0x2, 0, &SepFileMapping, nullptr,
                               &granted, &st, audit),
              0);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_TRUE(alarms[0].open);
    EXPECT_EQ(alarms[0].object, "C:\\DATA\\SUB\\X.TXT");
    EXPECT_EQ(alarms[0].type, &SeFileSubsystemName);
    EXPECT_EQ(alarms[0].desired, 0x2u);
    EXPECT_EQ(alarms[0].success, 0);
    // No audit byte: no event; an allowed check: no event.
    acl_audit[0] = 0;
    accesscheckaudit("/other", pid, &subj, 0x2, 0, &SepFileMapping, nullptr, &granted, &st, audit);
    acl_answer = 1;
    acl_audit[0] = 1;
    accesscheckaudit("/third", pid, &subj, 0x2, 0, &SepFileMapping, nullptr, &granted, &st, audit);
    EXPECT_EQ(alarms.size(), 1u);
    lmfree(pid);
}

TEST(TreeAccess, GrantedRights) {
    FileRequest f(0);
    struct Row {
        uint32_t granted, desired;
        int want;
    } rows[] = {
        {0x001200A9, GENERIC_READ, 1},
        {0x001200A9, GENERIC_WRITE, 0},
        {0x001200A9, 0x1, 1},
        {0x001200A9, 0x2, 0},
        {0, MAXIMUM_ALLOWED, 1},
        {0, ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED, 1},
        {0x001200A9, ACCESS_SYSTEM_SECURITY | 0x1, 1},
        {0x001F01FF, GENERIC_ALL, 1},
        {0x001200A9, GENERIC_ALL, 0},
    };
    for (const Row &r : rows) {
        f.tree.granted = r.granted;
        EXPECT_EQ(treeaccess(&f.req, r.desired), r.want)
            << std::hex << r.granted << " " << r.desired;
    }
}

TEST(ObjectAudit, OpenAndClose) {
    FileRequest f(0);
    SUBJECT_CONTEXT subj{};
    OpenFile *fp = static_cast<OpenFile *>(lmcalloc(1, sizeof(OpenFile)));
    fp->kind = FO_DISK;
    alarms.clear();
    srvnow = 12345;
    uint8_t none[2] = {0, 0};
    auditopen(&subj, fp, none, 0x1, 0x89, "/data/a.txt");
    EXPECT_TRUE(alarms.empty());
    EXPECT_EQ(fp->granted, 0x89u);
    EXPECT_EQ(fp->opentime, 0u);
    auditclose(&subj, fp);
    EXPECT_TRUE(alarms.empty());

    uint8_t due[2] = {1, 0};
    auditopen(&subj, fp, due, 0x3, 0x8B, "//data/a.txt");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].handle, fp);
    EXPECT_EQ(alarms[0].type, &SeFileSubsystemName);
    EXPECT_EQ(alarms[0].object, "C:\\DATA\\A.TXT");
    EXPECT_EQ(alarms[0].success, 1);
    EXPECT_EQ(fp->audit[0], 1);
    EXPECT_EQ(fp->opentime, 12345u);
    auditclose(&subj, fp);
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_FALSE(alarms[1].open);
    EXPECT_EQ(alarms[1].handle, fp);

    // Print files and special opens are named as print objects.
    for (uint32_t kind : {FO_SPECIAL, FO_PRINT}) {
        fp->kind = kind;
        auditopen(&subj, fp, due, 0x3, 0x8B, "/spool/x");
        EXPECT_EQ(alarms.back().type, &SePrintSubsystemName);
    }
    // Without an object the event is still written.
    auditopen(&subj, nullptr, due, 0x3, 0x8B, "/x");
    EXPECT_EQ(alarms.back().handle, nullptr);
    lmfree(fp);
}

TEST(UnixAudit, RefusalsWriteFailureEvents) {
    SharedScnts seg;
    ASSERT_NE(seg.sc, nullptr);
    shm_put32(seg.sc + SC_IGNOREUNIXPERMISSIONS, 1);
    FileRequest f(0);
    files::clear_share();
    std::string file = f.path("ro.txt");
    ASSERT_TRUE(ozktest::write_file(file, "x", 0444));
    chmod(file.c_str(), 0444);
    FSI_pathid *pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    ASSERT_EQ(FSI_getpathid(file.c_str(), nullptr, 0, pid), 0);
    SUBJECT_CONTEXT subj{};
    uint8_t due[2] = {1, 0};
    alarms.clear();
    EXPECT_EQ(audit_fileaccess(pid, &subj, UNIX_READ, due), 1);
    EXPECT_TRUE(alarms.empty());
    EXPECT_EQ(audit_fileaccess(pid, &subj, UNIX_WRITE, due), 0);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].desired, SepFileMapping.GenericWrite);
    EXPECT_EQ(alarms[0].granted, 0u);
    EXPECT_EQ(alarms[0].success, 0);
    EXPECT_EQ(audit_fileaccess(pid, &subj, UNIX_READWRITE, due), 0);
    EXPECT_EQ(alarms.back().desired, SepFileMapping.GenericRead | SepFileMapping.GenericWrite);
    // A refused delete: the rights follow the flags.
    strcpy(pid->fullpath, "/nonexistent-dir/x");
    alarms.clear();
    EXPECT_EQ(audit_deleteaccess(pid, &subj, 1, 0x80, due), 0);
    EXPECT_EQ(audit_deleteaccess(pid, &subj, 0, 0x100, due), 0);
    EXPECT_EQ(audit_deleteaccess(pid, &subj, 0, 0x1C0, due), 0);
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(alarms[0].desired, SepFileMapping.GenericWrite);
    EXPECT_EQ(alarms[1].desired, SepFileMapping.GenericRead);
    EXPECT_EQ(alarms[2].desired, SepFileMapping.GenericRead | SepFileMapping.GenericWrite |
                                     SepFileMapping.GenericExecute);
    // An entry of a directory the user may write may be deleted.
    ASSERT_EQ(FSI_getpathid(file.c_str(), nullptr, 0, pid), 0);
    EXPECT_EQ(audit_deleteaccess(pid, &subj, 1, 0x80, due), 1);
    lmfree(pid);
}

} // namespace
