// Start-up: the new registry file and the predefined keys, the name check and the triggers.
#include "regtest.h"

#include "core/alloc.h"
#include "core/shmem.h"
#include "secstore/security.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

using namespace regtest;

namespace {

// There is no bounds check here, unlike in a lookup by name: at + 8 must not exceed the size of t.
// The copy lets the number sit at an unaligned offset.
uint64_t get64(const std::string &t, size_t at) {
    uint64_t v;
    memcpy(&v, t.data() + at, 8);
    return v;
}

// The segment a trigger needs, removed when the test ends.
struct Segment {
    // The segment must exist and be attached before Shmem_setglob can hand out addresses inside
    // it. Of its outputs only Scnts is wanted, so the other arguments are null.
    Segment() {
        EXPECT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
        EXPECT_EQ(Shmem_attach(), 0);
        Shmem_setglob(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Scnts, nullptr,
                      nullptr, nullptr, nullptr);
    }
    ~Segment() {
        Shmem_destroy();
        // Without IPC_CREAT, shmget only finds a segment that is still there and returns -1 if
        // none is. System V segments outlive their process, so one left behind would still exist
        // when the next test creates its own.
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

// A copy of what a callback received. The name is kept as a string and the key by its id, so an
// entry can be checked after the callback has returned.
struct Fired {
    int which;
    REG_KEY_ID key;
    uint32_t trigger;
    TRIGGER_ACTION action;
    std::string name;
    uint32_t size;
};
// Shared by both callbacks and all trigger tests, so a test clears it before each step whose calls
// it wants to count.
std::vector<Fired> fired;
// cb1 and cb2 differ only in the number they record, which tells which of them was registered when
// the trigger fired.
void cb1(REGISTRY_HANDLE *h, uint32_t t, TRIGGER_ACTION a, const char *n, uint32_t s) {
    fired.push_back({1, h->key_id, t, a, n, s});
}
void cb2(REGISTRY_HANDLE *h, uint32_t t, TRIGGER_ACTION a, const char *n, uint32_t s) {
    fired.push_back({2, h->key_id, t, a, n, s});
}

} // namespace

// The argument 1 demands an existing file. The failed call must not leave one behind, since a
// later RegInit(1) would accept it, as FileWithoutTableIsCompleted shows.
TEST(RegInit, MustExistWithoutFileFailsAndLeavesNoFile) {
    init_messages();
    EXPECT_EQ(RegInit(1), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(ozktest::file_exists(RegpFilePath()));
}

TEST(RegInit, NewFileGetsFourteenKeysInOneCommit) {
    init_messages();
    // The first commit writes the table once: 14 new keys grow it from 16 to 32 entries.
    ASSERT_EQ(RegInit(0), 0u);
    uint32_t used = 0, deleted = 0;
    std::string t = file_table(&used, &deleted);
    // The table is an 8-byte head followed by 20 bytes per entry, so 32 entries give 648 bytes.
    EXPECT_EQ(t.size(), 8u + 20 * 32);
    EXPECT_EQ(used, 14u);
    EXPECT_EQ(deleted, 0u);
    // The head holds the next id to hand out. The root has id 0 and the other 13 keys take
    // REG_FIRST_KEY_ID up to REG_FIRST_KEY_ID + 12, which leaves + 13 as the next.
    EXPECT_EQ(get64(t, 0), REG_FIRST_KEY_ID + 13);
    EXPECT_EQ(blob_count(), 14u);
    std::string tree = dump_tree();
    // The " [" after each path makes the match end at the key's own name; without it "\Registry"
    // would also be found in the line of any key below it.
    for (const char *p :
         {"\\Registry [", "\\Registry\\Machine [", "\\Registry\\USER [",
          "\\Registry\\Machine\\SOFTWARE\\Classes [", "\\Registry\\USER\\.DEFAULT [",
          "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current [",
          "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib ["})
        EXPECT_NE(tree.find(p), std::string::npos) << p << "\n" << tree;
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 14);

    // Every key: owner Administrators, group Local System, the three inheritable ACEs.
    ASSERT_EQ(RegpLockRegistry(), 0u);
    // Ids are not contiguous: after the root's 0 the loop jumps to REG_FIRST_KEY_ID and then
    // counts up, 14 rounds in all. Each key fetched is released before the next one, all under the
    // one lock.
    for (REG_KEY_ID id = 0; id < REG_FIRST_KEY_ID + 13; id = id ? id + 1 : REG_FIRST_KEY_ID) {
        REGISTRY_KEY *k = nullptr;
        ASSERT_EQ(RegpFetchRegistryKey(id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
                  0u);
        PSID owner, group;
        BOOLEAN d, present;
        PACL dacl;
        ASSERT_EQ(RtlGetOwnerSecurityDescriptor(k->security, &owner, &d), 0u);
        ASSERT_EQ(RtlGetGroupSecurityDescriptor(k->security, &group, &d), 0u);
        ASSERT_EQ(RtlGetDaclSecurityDescriptor(k->security, &present, &dacl, &d), 0u);
        EXPECT_TRUE(RtlEqualSid(owner, SeAliasAdminsSid)) << k->name;
        EXPECT_TRUE(RtlEqualSid(group, SeLocalSystemSid)) << k->name;
        ASSERT_TRUE(present && dacl);
        const unsigned char *a = reinterpret_cast<const unsigned char *>(dacl);
        // The ACL is read as raw bytes: its entry count is the 16-bit number at offset 4, and the
        // first ACE follows the 8-byte header.
        ASSERT_EQ(a[4] | a[5] << 8, 3) << k->name;
        // The order counts, because the ACEs are compared position by position.
        const struct {
            PSID sid;
            uint32_t mask;
        } want[] = {
            {SeAliasAdminsSid, 0xF003F}, {SeWorldSid, 0x2001D}, {SeLocalSystemSid, 0xF003F}};
        const unsigned char *ace = a + 8;
        for (auto &w : want) {
            uint32_t mask;
            memcpy(&mask, ace + 4, 4);
            EXPECT_EQ(ace[0], ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(ace[1] & CONTAINER_INHERIT_ACE, CONTAINER_INHERIT_ACE) << k->name;
            EXPECT_EQ(mask, w.mask);
            EXPECT_TRUE(RtlEqualSid((PSID)(ace + 8), w.sid));
            // An ACE's size is at its offset 2 and depends on the SID: the World SID has one
            // subauthority and the Administrators SID two, so a fixed step would miss the next
            // entry.
            ace += ace[2] | ace[3] << 8;
        }
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    RegpUnlockRegistry(0);
    EXPECT_NE(RegpLocalMachineHandle, nullptr);
    EXPECT_NE(RegpPerformanceDataHandle, nullptr);
}

TEST(RegInit, SecondProcessCreatesNothing) {
    init_registry();
    std::string before = file_table();
    uint32_t blobs = blob_count();
    // Assertions made in a child would not reach this process, so the result comes back as an exit
    // code.
    int st = ozktest::run_in_child([] { return RegInit(0) == 0 ? 0 : 1; });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(file_table(), before);
    EXPECT_EQ(blob_count(), blobs);
}

// Six processes race to create the same file. Whoever loses must find the work done and still
// return 0.
TEST(RegInit, ProcessesStartingTogetherAllSucceed) {
    init_messages();
    std::vector<pid_t> kids;
    for (int i = 0; i < 6; i++)
        kids.push_back(ozktest::start_child([] { return RegInit(0) == 0 ? 0 : 1; }));
    // Waiting starts only after all six are running; waiting inside the first loop would run them
    // one after another.
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    uint32_t used = 0;
    file_table(&used);
    EXPECT_EQ(used, 14u);
    // The table alone would not show a key blob written by a losing process and then left without
    // an entry, so the blobs are counted too.
    EXPECT_EQ(blob_count(), 14u);
}

// The state left when a process creates the file but stops before its first commit. The file
// exists, so even RegInit(1) goes on and adds all 14 keys.
TEST(RegInit, FileWithoutTableIsCompleted) {
    init_messages();
    ASSERT_EQ(system(("mkdir -p " + ozktest::root_path("datafiles")).c_str()), 0);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(RegpFilePath(), 4, &h), 0u);
    BlobFileClose(h);
    ASSERT_EQ(RegInit(1), 0u);
    uint32_t used = 0;
    file_table(&used);
    EXPECT_EQ(used, 14u);
}

TEST(CheckCanonicalKeyName, Table) {
    // The limit of 512 applies to one path component, not to the whole name: x, 512 letters and y
    // make 516 characters and pass, while 513 letters fail in first or last place. Empty
    // components are refused only at the front.
    std::string c512(512, 'a'), c513(513, 'a');
    const struct {
        std::string name;
        uint32_t want;
    } cases[] = {
        {"a\\b", 0},
        {"a\\\\b\\", 0},
        {"\\a", REG_ERROR_BAD_PATHNAME},
        {c512, 0},
        {"x\\" + c512 + "\\y", 0},
        {c513, REG_ERROR_INVALID_PARAMETER},
        {"x\\" + c513, REG_ERROR_INVALID_PARAMETER},
        {"", 0},
    };
    for (auto &c : cases) {
        MBSCHAR_STRING s = ms(c.name.c_str());
        EXPECT_EQ(CheckCanonicalKeyName(&s), c.want) << c.name.size();
    }
    // A null buffer is an empty name as long as its length is 0; with a length of 3 it promises
    // bytes that are not there.
    MBSCHAR_STRING none = {0, 0, nullptr}, bad = {3, 3, nullptr};
    EXPECT_EQ(CheckCanonicalKeyName(&none), 0u);
    EXPECT_EQ(CheckCanonicalKeyName(&bad), REG_ERROR_INVALID_PARAMETER);
}

TEST(Triggers, ReRegisteringKeepsHandleAndReplacesCallback) {
    init_registry();
    Segment seg;
    uint32_t h1 = 99, h2 = 99, h3 = 99;
    ASSERT_EQ(RegisterTriggerKey("Machine", cb1, &h1), 0u);
    // Registering a second key in between makes the check on h2 meaningful: a new handle for
    // "machine" would be 2, not h1's 0. The different case shows that the key is matched, not the
    // spelling.
    ASSERT_EQ(RegisterTriggerKey("USER", cb1, &h3), 0u);
    ASSERT_EQ(RegisterTriggerKey("machine", cb2, &h2), 0u);
    EXPECT_EQ(h1, 0u);
    EXPECT_EQ(h3, 1u);
    EXPECT_EQ(h2, h1);
    // The failed call gets h1 as its output, and the later comparison with the fired trigger
    // relies on h1 still being 0.
    EXPECT_EQ(RegisterTriggerKey("Machine\\nope", cb1, &h1), STATUS_NONE_MAPPED);

    fired.clear();
    uint32_t v = 5;
    ASSERT_EQ(T_RegSetValueEx(RegpLocalMachineHandle, "Val", 0, REG_DWORD, &v, 4), 0u);
    ASSERT_EQ(fired.size(), 1u);
    // Only cb2 runs, and once: registering again replaced cb1 instead of adding a second callback.
    EXPECT_EQ(fired[0].which, 2);
    EXPECT_EQ(fired[0].action, TRIGGER_VALUE_SET);
    EXPECT_EQ(fired[0].name, "Val");
    EXPECT_EQ(fired[0].size, 4u);
    EXPECT_EQ(fired[0].trigger, h1);

    // Two new levels below Machine: one KEY_CREATED, on Machine itself.
    fired.clear();
    REGISTRY_HANDLE *k = nullptr;
    uint32_t disp = 0;
    ASSERT_EQ(T_RegCreateKeyEx(RegpLocalMachineHandle, "A\\B", 0, nullptr, 0, REG_KEY_ALL_ACCESS,
                               nullptr, &k, &disp),
              0u);
    // The disposition is 1 when the key was created and 2, as further down, when it already
    // existed.
    EXPECT_EQ(disp, 1u);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].action, TRIGGER_KEY_CREATED);
    // The event carries the id of the key that has the trigger, not of the new subkey, and no
    // name.
    EXPECT_EQ(fired[0].key, RegpLocalMachineHandle->key_id);
    EXPECT_EQ(fired[0].name, "");

    // Opening an existing key raises nothing; deleting raises KEY_DELETED on the parent.
    fired.clear();
    REGISTRY_HANDLE *k2 = nullptr;
    ASSERT_EQ(T_RegCreateKeyEx(RegpLocalMachineHandle, "A", 0, nullptr, 0, REG_KEY_ALL_ACCESS,
                               nullptr, &k2, &disp),
              0u);
    EXPECT_EQ(disp, 2u);
    EXPECT_TRUE(fired.empty());
    // B is deleted while k still holds a handle to it; that handle is closed only at the end of
    // the test.
    ASSERT_EQ(T_RegDeleteKey(k2, "B"), 0u);
    EXPECT_TRUE(fired.empty()); // A has no trigger
    ASSERT_EQ(T_RegDeleteKey(RegpLocalMachineHandle, "A"), 0u);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].action, TRIGGER_KEY_DELETED);
    EXPECT_EQ(fired[0].key, RegpLocalMachineHandle->key_id);
    fired.clear();
    ASSERT_EQ(T_RegDeleteValue(RegpLocalMachineHandle, "Val"), 0u);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].action, TRIGGER_VALUE_DELETED);
    T_RegCloseKey(k);
    T_RegCloseKey(k2);
}

TEST(Triggers, NoneWithoutSegmentOrWithoutCommit) {
    init_registry();
    uint32_t h;
    // Registering works without a segment; it is the firing that needs one.
    ASSERT_EQ(RegisterTriggerKey("USER", cb1, &h), 0u);
    fired.clear();
    uint32_t v = 1;
    ASSERT_EQ(T_RegSetValueEx(RegpUsersHandle, "x", 0, REG_DWORD, &v, 4), 0u);
    EXPECT_TRUE(fired.empty()); // no segment attached
    Segment seg;
    // A change inside a caller's own transaction raises nothing.
    MBSCHAR_STRING n = ms("y");
    // The lock taken here stays with the caller until RegpUnlockRegistry below, so the change
    // belongs to the caller's transaction. The segment is now attached, which rules out its
    // absence as the reason for the silence.
    ASSERT_EQ(InternalRegSetValue(REG_LOCK, RegpUsersHandle, &n, REG_DWORD, &v, 4), 0u);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);
    EXPECT_TRUE(fired.empty());
}
