// Client-info entries across processes on a private segment (an IPC namespace of this test
// process when it may make one), a holder killed inside the lock, long names from the network;
// and the separator conversions.
#include "svc/clientinfo.h"

#include "core/shmem.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 6;

unsigned char *entry(int i) {
    return Clientinfo + size_t(i) * CLIENTINFO_SIZE;
}
uint32_t pid_of(int i) {
    return shm_get32(entry(i) + CI_PID);
}
std::string name_of(int i) {
    return std::string(reinterpret_cast<const char *>(entry(i)),
                       strnlen((const char *)entry(i), 19));
}
std::vector<unsigned char> area() {
    return std::vector<unsigned char>(Clientinfo, Clientinfo + kEntries * CLIENTINFO_SIZE);
}

// A child that runs fn, reports on a pipe that it is done and then waits to be killed.
struct Holder {
    pid_t pid = -1;
    explicit Holder(void (*fn)()) {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            if (Shmem_attach() != 0)
                _exit(3);
            fn();
            char c = 'k';
            if (write(p[1], &c, 1) != 1)
                _exit(4);
            for (;;)
                pause();
        }
        close(p[1]);
        char c;
        if (read(p[0], &c, 1) != 1)
            pid = -1;
        close(p[0]);
    }
    void kill_it() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Holder() { kill_it(); }
};

class ClientInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A namespace of our own keeps the segment private; without the right to make one the
        // key of this process's fresh root keeps it apart.
        if (unshare(CLONE_NEWIPC) != 0)
            fprintf(stderr, "no IPC namespace: using the root's key\n");
    }
    void SetUp() override {
        // Nap 1 ms, 1 s of naps before a dead holder is looked at.
        ASSERT_EQ(Shmem_create(10, 10, kEntries, 4, 8, 2, 2, 1, 1, 1, 4), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        ASSERT_EQ(shm_get32(Scnts + SC_NUMCISTRUCTS), uint32_t(kEntries));
    }
    void TearDown() override {
        Shmem_detach();
        Shmem_destroy();
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

TEST_F(ClientInfo, OwnNamesCountAndNewNamesTakeTheFirstFreeEntry) {
    uint32_t me = uint32_t(getpid());
    unsigned char *a = Clientinfo_get("ALPHA");
    ASSERT_EQ(a, entry(0));
    EXPECT_EQ(pid_of(0), me);
    EXPECT_EQ(name_of(0), "ALPHA");
    EXPECT_EQ(a[CI_USECOUNT], 1);
    EXPECT_EQ(Clientinfo_get("ALPHA"), a);
    EXPECT_EQ(a[CI_USECOUNT], 2);
    unsigned char *b = Clientinfo_get("BETA");
    EXPECT_EQ(b, entry(1));
    EXPECT_EQ(Clientinfo_get("alpha"), entry(2)) << "names compare exactly";

    // Release frees only at a use count of 0.
    Clientinfo_release(a);
    EXPECT_EQ(pid_of(0), me);
    a[CI_USECOUNT] = 0;
    Clientinfo_release(a);
    EXPECT_EQ(pid_of(0), 0u);
    EXPECT_EQ(name_of(0), "");
    EXPECT_EQ(Clientinfo_get("GAMMA"), entry(0));

    // All taken: null.
    for (int i = 3; i < kEntries; i++)
        ASSERT_EQ(Clientinfo_get(("N" + std::to_string(i)).c_str()), entry(i));
    std::vector<unsigned char> before = area();
    EXPECT_EQ(Clientinfo_get("ONE-TOO-MANY"), nullptr);
    EXPECT_EQ(area(), before);
    EXPECT_EQ(Clientinfo_get(nullptr), nullptr);
}

TEST_F(ClientInfo, NameOfAnotherProcessGivesNullAndChangesNothing) {
    Holder other([] {
        if (!Clientinfo_get("BOB"))
            _exit(5);
    });
    ASSERT_GT(other.pid, 0);
    EXPECT_EQ(pid_of(0), uint32_t(other.pid));
    std::vector<unsigned char> before = area();
    EXPECT_EQ(Clientinfo_get("BOB"), nullptr);
    EXPECT_EQ(area(), before);
    EXPECT_EQ(Clientinfo_get("CAROL"), entry(1));
}

TEST_F(ClientInfo, ClearpidFreesEveryEntryOfTheProcess) {
    Holder other([] {
        Clientinfo_get("A1");
        Clientinfo_get("A2");
        Clientinfo_get("A1");
    });
    ASSERT_GT(other.pid, 0);
    ASSERT_EQ(Clientinfo_get("MINE"), entry(2));
    pid_t gone = other.pid;
    other.kill_it();
    Clientinfo_clearpid(uint32_t(gone));
    for (int i : {0, 1}) {
        EXPECT_EQ(pid_of(i), 0u) << i;
        EXPECT_EQ(entry(i)[CI_USECOUNT], 0) << i;
        EXPECT_EQ(name_of(i), "") << i;
    }
    EXPECT_EQ(pid_of(2), uint32_t(getpid()));
    EXPECT_EQ(Clientinfo_get("A2"), entry(0));
}

TEST_F(ClientInfo, HolderKilledInsideTheLock) {
    Holder other([] { Shmem_lock(Shmem_hdrlock(SC_CLIENTINFO_LOCK), SHLOCK_EXCL); });
    ASSERT_GT(other.pid, 0);
    other.kill_it();
    time_t t0 = time(nullptr);
    EXPECT_EQ(Clientinfo_get("AFTER"), entry(0));
    EXPECT_LT(time(nullptr) - t0, 30);
    // The lock works normally afterwards.
    EXPECT_EQ(Clientinfo_get("AFTER"), entry(0));
    EXPECT_EQ(entry(0)[CI_USECOUNT], 2);
}

TEST_F(ClientInfo, NetworkNamesAreCutTo16Characters) {
    std::string longname(40, 'Q');
    unsigned char *e = Clientinfo_get(longname.c_str());
    ASSERT_EQ(e, entry(0));
    EXPECT_EQ(name_of(0), std::string(16, 'Q'));
    EXPECT_EQ(e[16], 0);
    EXPECT_EQ(e[17], 0);
    EXPECT_EQ(e[18], 0);
    EXPECT_EQ(Clientinfo_get(longname.c_str()), e);
    EXPECT_EQ(Clientinfo_get(std::string(16, 'Q').c_str()), e);
    EXPECT_EQ(e[CI_USECOUNT], 3);
    EXPECT_EQ(Clientinfo_get(std::string(15, 'Q').c_str()), entry(1));
    // A planted entry whose name fills all 19 bytes is compared within them, never beyond.
    memset(entry(2), 'Z', 19);
    shm_put32(entry(2) + CI_PID, uint32_t(getpid()));
    EXPECT_EQ(Clientinfo_get(std::string(19, 'Z').c_str()), entry(3));
}

TEST(ClientInfoNoSegment, NothingAttached) {
    ASSERT_EQ(Scnts, nullptr);
    EXPECT_EQ(Clientinfo_get("X"), nullptr);
    Clientinfo_clearpid(1);
}

TEST(Separators, Conversions) {
    const struct {
        const char *in;
        int keep;
        const char *unix_form;
        const char *dos_form;
    } cases[] = {
        {"\\Dir\\Sub\\File.TXT", 1, "/Dir/Sub/File.TXT", "\\Dir\\Sub\\File.TXT"},
        {"\\Dir\\Sub\\File.TXT", 0, "/dir/sub/file.txt", "\\DIR\\SUB\\FILE.TXT"},
        {"/a/B/c", 1, "/a/B/c", "\\a\\B\\c"},
        {"/a/B/c", 0, "/a/b/c", "\\A\\B\\C"},
        {"", 0, "", ""},
        {"no-separators 123", 0, "no-separators 123", "NO-SEPARATORS 123"},
    };
    for (const auto &c : cases) {
        std::string u = c.in, d = c.in;
        slashtounix(u.data(), c.keep);
        slashtodos(d.data(), c.keep);
        EXPECT_EQ(u, c.unix_form) << c.in << " keep " << c.keep;
        EXPECT_EQ(d, c.dos_form) << c.in << " keep " << c.keep;
    }
    slashtounix(nullptr, 0);
    slashtodos(nullptr, 1);
}

// The connection entries of an activity record: locked files first, then the other files, the
// disk shares without a listed file (once each), the print shares; five at most.
TEST(ClientinfoEntries, OrderLimitAndFlags) {
    struct Row {
        std::string share, file;
        int mode, flags;
    };
    auto rows = [](const unsigned char *rec) {
        std::vector<Row> out;
        for (int k = 0; k < CI_NENTRIES; k++) {
            const unsigned char *e = rec + CI_ENTRIES + k * CI_ENTRYSIZE;
            if (!e[28])
                continue;
            out.push_back(Row{std::string((const char *)e, strnlen((const char *)e, 13)),
                              std::string((const char *)e + 13, strnlen((const char *)e + 13, 13)),
                              e[26] | e[27] << 8, e[28]});
        }
        return out;
    };
    std::vector<unsigned char> rec(CLIENTINFO_SIZE, 0xEE);
    const CiUse uses[] = {
        {CI_KIND_PRINT, "LASER", nullptr, 0, 0, 1},
        {CI_KIND_DISK, "DISK", nullptr, 0, 0, 0},
        {CI_KIND_FILE, "DISK", "/srv/disk/sub/plain.txt", 0x42, 0, 0},
        {CI_KIND_DISK, "DISK", nullptr, 0, 0, 0},
        {CI_KIND_DISK, "OTHER", nullptr, 0, 0, 0},
        {CI_KIND_FILE, "DISK", "/srv/disk/locked.dat", 0x12, 1, 0},
        {CI_KIND_DISK, "DISK", nullptr, 0, 0, 0},
    };
    EXPECT_EQ(Clientinfo_fillentries(rec.data(), uses, 7), 4);
    std::vector<Row> got = rows(rec.data());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].file, "locked.dat");
    EXPECT_EQ(got[0].flags, CI_KIND_FILE | CI_LOCKED);
    EXPECT_EQ(got[0].mode, 0x12);
    EXPECT_EQ(got[1].file, "plain.txt");
    EXPECT_EQ(got[1].flags, CI_KIND_FILE);
    EXPECT_EQ(got[2].share, "OTHER");
    EXPECT_EQ(got[2].flags, CI_KIND_DISK);
    EXPECT_EQ(got[3].share, "LASER");
    EXPECT_EQ(got[3].flags, CI_KIND_PRINT | CI_PAUSED);
    // The bytes before the entries are left alone (the entries end the record); a long file
    // name is cut to 12 characters.
    EXPECT_EQ(rec[CI_ENTRIES - 1], 0xEE);
    EXPECT_EQ(CI_ENTRIES + CI_NENTRIES * CI_ENTRYSIZE, CLIENTINFO_SIZE);
    std::vector<CiUse> many;
    for (int k = 0; k < 7; k++)
        many.push_back(
            CiUse{CI_KIND_FILE, "ABCDEFGHIJKLMNOP", "/x/a_very_long_file_name.txt", 0, k == 6, 0});
    EXPECT_EQ(Clientinfo_fillentries(rec.data(), many.data(), 7), CI_NENTRIES);
    got = rows(rec.data());
    ASSERT_EQ(got.size(), size_t(CI_NENTRIES));
    EXPECT_EQ(got[0].flags, CI_KIND_FILE | CI_LOCKED);
    EXPECT_EQ(got[0].share, "ABCDEFGHIJKL");
    EXPECT_EQ(got[0].file, "a_very_long_");
    // Nothing in use clears the entries.
    EXPECT_EQ(Clientinfo_fillentries(rec.data(), nullptr, 0), 0);
    EXPECT_TRUE(rows(rec.data()).empty());
}

} // namespace
