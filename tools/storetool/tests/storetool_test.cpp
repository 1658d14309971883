// storetool as a program over the stores of a test root, each run in a private mount namespace
// whose /tmp is a directory of the root, so /tmp/storetool.lck is the test's own: the command
// line, each operation's output against the blob calls, the lock that makes a second run wait,
// and a lock file planted by someone else.
#include "core/alloc.h"
#include "core/ntbytes.h"
#include "core/shmem.h"
#include "secstore/blob.h"
#include "secstore/bloblayout.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tooltest::quote;
using tooltest::Result;

// The directory that stands for /tmp in the runs' namespaces.
std::string fake_tmp() {
    return ozktest::root_path("faketmp");
}

std::string in_namespace(const std::string &cmd) {
    std::string root = ozktest::root(), f = fake_tmp();
    std::string inner = root.substr(root.rfind('/') + 1);
    std::string script = "mount --make-rprivate / && mkdir -p " + quote(f + "/" + inner) +
                         " && mount --bind " + quote(root) + " " + quote(f + "/" + inner);
    // A build tree under /tmp (the program and its libraries) stays where it was.
    std::string build = OZK_BUILD_DIR;
    if (build.rfind("/tmp/", 0) == 0) {
        std::string at = f + build.substr(4);
        script +=
            " && mkdir -p " + quote(at) + " && mount --bind " + quote(build) + " " + quote(at);
    }
    script += " && mount --rbind " + quote(f) + " /tmp && exec " + cmd;
    return "unshare -m sh -c " + quote(script);
}

Result storetool(const std::string &args) {
    return tooltest::run(in_namespace(std::string(STORETOOL) + " " + args));
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

const char kUsage[] =
    "usage: storetool [ -A | -B | -C | -D domainname | -E | -R | -F filename | -L ][ options ]\n"
    "\t-A\tACL store\n\t-B\tBuiltin accounts store\n\t-C\tChange log\n"
    "\t-D name\tSAM domain 'name'\n\t-E\tShare store\n\t-R\tRegistry store\n"
    "\t-F filename\tBLOB file 'filename'\n\t-L\tLSA\n\n\t-b\tdump block map\n"
    "\t-c\tcheck blob file\n\t-d #\tdelete key '#'\n"
    "\t-G #\tgrow the BLOB data portion by '#' pages\n"
    "\t-h #\t'#' identifies the selected hash table\n\t-k #\tuse BLOB key '#'\n"
    "\t-K\tdump the BLOB key table\n\t-q\tshrink the BLOB file\n\t-S\tdump BLOB record sizes\n"
    "\t-s\tdump BLOB file statistics\n\t-t #\tuse BLOB type '#'\n"
    "\t-v\tdump verbose information\n\t-1 #\tblob argument 1 is '#'\n"
    "\t-2 #\tblob argument 2 is '#'\n";

// Keys in use and the control page of a blob file, through the store's calls and a raw read.
struct FileView {
    std::vector<uint32_t> keys;
    std::string page;
    explicit FileView(const std::string &path) {
        BLOB_HANDLE h;
        EXPECT_EQ(BlobFileOpen(path.c_str(), &h), 0u) << path;
        uint32_t pos = 0;
        for (uint32_t k; (k = BlobEnum(h, &pos)) != BLOB_NOKEY;)
            keys.push_back(k);
        BlobFileClose(h);
        page = ozktest::read_file(path).substr(0, BLOB_PAGE);
    }
    uint32_t word(uint32_t off) const {
        return ozkbytes::ld32(reinterpret_cast<const unsigned char *>(page.data()) + off);
    }
};

std::string fetch(const std::string &path, uint32_t key) {
    BLOB_HANDLE h;
    EXPECT_EQ(BlobFileOpen(path.c_str(), &h), 0u);
    uint32_t len = 0;
    void *data = nullptr;
    EXPECT_EQ(BlobFetch(h, int32_t(key), &len, &data, nullptr, 0), 0u);
    std::string s(static_cast<char *>(data), len);
    BlobFree(h, data);
    BlobFileClose(h);
    return s;
}

SHAREENTRY share(const char *name) {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strncpy(e.sharename, name, 12);
    strncpy(e.physname, "/tmp", 128);
    e.maxusers = 0xFFFF;
    return e;
}

class StoreTool : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "faketmp"})
            ozktest::remove_tree(ozktest::root_path(d));
        tooltest::install_root(MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"},
                               {"datafiles", "domains", "faketmp"},
                               "[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ozktest::run_in_child([] { return tooltest::provision_controller() ? 0 : 1; }),
                  0);
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (RegInit(0) != 0 || Share_open(SHARE_OPEN_CREATE) != 1)
                          return 1;
                      SHAREENTRY a = share("PUBLIC"), b = share("OTHER");
                      return Share_write_new(&a, 0) == 1 && Share_write_new(&b, 0) == 1 ? 0 : 2;
                  }),
                  0);
    }
    static std::string data(const char *name) {
        return ozktest::root_path(std::string("datafiles/") + name);
    }
};

TEST_F(StoreTool, CommandLineTable) {
    struct Row {
        std::string args;
        int status;
        std::string err;
    } rows[] = {
        {"", 2, kUsage},
        {"-?", 2, kUsage},
        {"-x", 2, std::string(STORETOOL) + ": invalid option -- 'x'\n" + kUsage},
        {"-A -h 3", 2, std::string("hash table index must be between 0 and 2\n") + kUsage},
        {"-F " + std::string(1024, 'f') + " -s", 2, kUsage},
        {"-D " + std::string(1024, 'd') + " -s", 2, kUsage},
        {"-s", 1, "error opening BLOB file /bogus_file_name: "},
    };
    for (const Row &r : rows) {
        Result res = storetool(r.args);
        EXPECT_EQ(res.status, r.status) << r.args.substr(0, 20);
        EXPECT_EQ(res.err.substr(0, r.err.size()), r.err) << r.args.substr(0, 20);
        EXPECT_EQ(res.out, "");
    }
    // Without an operation the file is opened and its control page read.
    EXPECT_EQ(storetool("-R").status, 0);
    EXPECT_EQ(storetool("-D nosuchdomain").status, 1);
}

TEST_F(StoreTool, NotRootIsReportedAndTheRunGoesOn) {
    ASSERT_EQ(chmod(fake_tmp().c_str(), 01777), 0);
    Result r = tooltest::run(in_namespace("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                          std::string(STORETOOL) + " -F /nonexistent -s"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("You must be root to run this command.\n"
                          "error opening BLOB file /nonexistent: ",
                          0),
              0u)
        << r.err;
}

TEST_F(StoreTool, LayoutOfEachStore) {
    struct Row {
        const char *opt;
        std::string path;
        const char *type;
    } rows[] = {
        {"-A", data("acl"), "ACL data store"},
        {"-B", data("Builtin"), "SAM data store"},
        {"-D builtin", data("Builtin"), "SAM data store"},
        {"-D OZKDOM", ozktest::root_path("domains/OZKDOM"), "SAM data store"},
        {"-L", data("lsa"), "LSA data store"},
        {"-R", data("registry"), "Registry data store"},
        {"-E", data("share"), "Share data store"},
        {"-C", data("chglog.ozk"), "unknown data store"},
    };
    int seen = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.opt);
        if (!ozktest::file_exists(r.path))
            continue; // the ACL store: nothing here makes it
        seen++;
        FileView v(r.path);
        Result res = storetool(std::string(r.opt) + " -s -v");
        ASSERT_EQ(res.status, 0) << res.err;
        std::vector<std::string> l = lines(res.out);
        ASSERT_GE(l.size(), 16u);
        EXPECT_EQ(l[0], std::string("BLOB: ") + r.type + ": " + r.path);
        EXPECT_EQ(l[2], "FIELD\t\tPAGES\tOFFSETS\t\t\tSIZE");
        char want[128];
        uint32_t ctl = v.word(BLOB_HD_CTL), km = v.word(BLOB_HD_KM), dp = v.word(BLOB_HD_DP);
        uint32_t headlen = v.word(BLOB_HD_HEADLEN) & 0xFFFF;
        snprintf(want, sizeof want, "block map\t%u.\t%u.\t0x%6x\t%u.\t0x%6x", ctl, headlen, headlen,
                 dp * 4, dp * 4);
        EXPECT_EQ(l[3], want);
        snprintf(want, sizeof want, "key table\t%u.\t%u.\t0x%6x\t%u.\t0x%6x", km, ctl * 4096,
                 ctl * 4096, km * 4096, km * 4096);
        EXPECT_EQ(l[4], want);
        uint32_t total = km * 1024, used = uint32_t(v.keys.size());
        snprintf(want, sizeof want, "%u key slots free out of %u total keys (%u%%)", total - used,
                 total, (total - used) * 100 / total);
        EXPECT_EQ(l[10], want);
        EXPECT_EQ(l[12].rfind("structure modification count = ", 0), 0u);
    }
    EXPECT_EQ(seen, 7);
}

TEST_F(StoreTool, KeyTableInBothForms) {
    FileView v(data("registry"));
    std::string img = ozktest::read_file(data("registry"));
    const auto *keymap = reinterpret_cast<const unsigned char *>(img.data()) +
                         size_t(v.word(BLOB_HD_CTL)) * BLOB_PAGE;
    std::string plain, verbose = "Key\tOffset\n";
    for (uint32_t k : v.keys) {
        plain += std::to_string(k) + "\n";
        char line[64];
        snprintf(line, sizeof line, "%x\t0x%x\n", k, ozkbytes::ld32(keymap + 4 * k));
        verbose += line;
    }
    EXPECT_EQ(storetool("-R -K").out, plain);
    EXPECT_EQ(storetool("-R -K -v").out, verbose);
}

TEST_F(StoreTool, BlockMapShowsTheFragmentsInUse) {
    FileView v(data("registry"));
    Result r = storetool("-R -b -v");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines(r.out);
    uint32_t dp = v.word(BLOB_HD_DP);
    ASSERT_EQ(l.size(), dp + 2);
    EXPECT_EQ(l[0], "x means fragment in use; - means fragment is free");
    EXPECT_EQ(l[1], "OFFSET\t\tlowest 128 byte fragment");
    uint32_t used = 0;
    for (size_t i = 2; i < l.size(); i++) {
        ASSERT_EQ(l[i].size(), 11u + 4 * 12) << l[i];
        EXPECT_EQ(l[i].substr(11, 12), l[i].substr(11, 8) + "    ");
        for (char c : l[i].substr(11))
            used += c == 'x';
    }
    EXPECT_EQ(used, v.word(BLOB_HD_TOTAL) - v.word(BLOB_HD_FREE));
    uint64_t first = uint64_t(v.word(BLOB_HD_CTL)) + v.word(BLOB_HD_KM) + v.word(BLOB_HD_HP) +
                     v.word(BLOB_HD_HP + 4) + v.word(BLOB_HD_HP + 8);
    char want[32];
    snprintf(want, sizeof want, "0x%8lx\t", long(first * BLOB_PAGE));
    EXPECT_EQ(l[2].substr(0, strlen(want)), want);
}

TEST_F(StoreTool, GrowAddsDataPages) {
    uint32_t dp = FileView(data("share")).word(BLOB_HD_DP);
    ASSERT_EQ(storetool("-E -G 2").status, 0);
    EXPECT_EQ(FileView(data("share")).word(BLOB_HD_DP), dp + 2);
    std::vector<std::string> l = lines(storetool("-E -s").out);
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(l[6].rfind("data pages\t" + std::to_string(dp + 2) + ".\t", 0), 0u) << l[6];
}

TEST_F(StoreTool, FetchGivesTheRawRecord) {
    FileView v(data("registry"));
    ASSERT_FALSE(v.keys.empty());
    for (uint32_t k : {v.keys.front(), v.keys.back()}) {
        Result r = storetool("-R -k " + std::to_string(k));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, fetch(data("registry"), k));
    }
    Result bad = storetool("-R -k 999999");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("BlobFetch of table 999999 failed with: ", 0), 0u);
}

TEST_F(StoreTool, DeleteRemovesAShare) {
    uint32_t key = BLOB_NOKEY;
    for (uint32_t k : FileView(data("share")).keys)
        if (fetch(data("share"), k).find("OTHER") != std::string::npos)
            key = k;
    ASSERT_NE(key, BLOB_NOKEY);
    ASSERT_EQ(storetool("-E -d " + std::to_string(key)).status, 0);
    EXPECT_EQ(ozktest::run_in_child([] {
                  SHAREENTRY e;
                  if (Share_open(0) != 1)
                      return 3;
                  return (Share_read_sharename("OTHER", &e) == 1 ? 1 : 0) +
                         (Share_read_sharename("PUBLIC", &e) == 1 ? 0 : 2);
              }),
              0);
    Result again = storetool("-E -d " + std::to_string(key));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err.rfind("BlobDelete of key " + std::to_string(key) + " failed with: ", 0),
              0u);
}

TEST_F(StoreTool, HashAreaRawAndDecoded) {
    std::string domain = ozktest::root_path("domains/OZKDOM");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileOpen(domain.c_str(), &h), 0u);
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    ASSERT_EQ(BlobRefreshHash(h, 0, &size, &buf, &w1, &w2), 0u);
    std::string raw(static_cast<char *>(buf), size);
    lmfree(buf);
    BlobFileClose(h);
    EXPECT_EQ(storetool("-D OZKDOM -h 0").out, raw);

    Result r = storetool("-D OZKDOM -h 0 -v");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> l = lines(r.out);
    size_t entries = 0;
    for (size_t off = 0; off + 48 <= raw.size(); off += 48)
        entries += ozkbytes::ld32(reinterpret_cast<const unsigned char *>(raw.data()) + off) !=
                   0xFFFFFFFFu;
    ASSERT_GT(entries, 0u);
    ASSERT_EQ(l.size(), entries + 3);
    EXPECT_EQ(l[0], " Rid UserAccount DisplayInfo Name   Name                 Key Type Rank");
    EXPECT_EQ(l[1], "     Control     Size        Length Prefix");
    EXPECT_EQ(l.back(), "hash argument 1 = " + std::to_string(int(w1)) +
                            "; hash argument 2 = " + std::to_string(int(w2)));
    EXPECT_EQ(storetool("-D OZKDOM -h 1 -v").out.rfind("Hash decoding not implemented yet\n", 0),
              0u);
}

TEST_F(StoreTool, RecordSizes) {
    std::string one = ozktest::root_path("one"), none = ozktest::root_path("none");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(one.c_str(), 5, &h), 0u);
    uint32_t key;
    ASSERT_EQ(BlobStore(h, 0, 50, std::string(50, 'r').data(), 0, &key), 0u);
    BlobFileClose(h);
    ASSERT_EQ(BlobFileCreate(none.c_str(), 5, &h), 0u);
    BlobFileClose(h);
    EXPECT_EQ(storetool("-F " + one + " -S").out,
              "1 records use 50 bytes for an average of 50 bytes per record.\n"
              "longest record: 50 bytes; shortest record: 50 bytes\n");
    EXPECT_EQ(storetool("-F " + none + " -S").out,
              "0 records use 0 bytes for an average of 0 bytes per record.\n"
              "longest record: 0 bytes; shortest record: 0 bytes\n");
}

TEST_F(StoreTool, CheckReportsARepair) {
    Result ok = storetool("-E -c");
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.out.find("BLOB file checks OK.\n"), std::string::npos) << ok.out;
    // A wrong free-fragment count in the head is mended without loss.
    std::string path = data("share"), img = ozktest::read_file(path);
    uint32_t wrong = FileView(path).word(BLOB_HD_FREE) + 5;
    memcpy(&img[BLOB_HD_FREE], &wrong, 4);
    ASSERT_TRUE(ozktest::write_file(path, img, 0600));
    Result r = storetool("-E -c");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("BLOB file was repaired and no data was lost.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(FileView(path).word(BLOB_HD_FREE), wrong - 5);
}

TEST_F(StoreTool, OnlyTheFirstOperationRuns) {
    Result r = storetool("-E -K -s");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, storetool("-E -s").out);
    EXPECT_EQ(r.out.rfind("FIELD\t\t", 0), 0u);
}

TEST_F(StoreTool, ShrinkOnlyWhileTheServerIsStopped) {
    Result r = storetool("-E -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "The blobfile has been shrunk.\n" ||
                r.out == "The blobfile is already shrunk.  No additional space can be freed.\n")
        << r.out;
    ASSERT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
    Result running = storetool("-E -q");
    Shmem_destroy();
    int id = shmget(key_t(Shmem_key()), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    EXPECT_EQ(running.status, 1);
    EXPECT_EQ(running.err, "Stop the server before running this command.\n");
}

// ---- The lock file ---------------------------------------------------------------------------

// True once /proc/locks shows a waiter for a lock on the file's inode.
bool someone_waits(ino_t ino) {
    std::ifstream in("/proc/locks");
    std::string want = ":" + std::to_string(ino) + " ";
    for (std::string l; std::getline(in, l);)
        if (l.find("->") != std::string::npos && l.find(want) != std::string::npos)
            return true;
    return false;
}

TEST_F(StoreTool, SecondRunWaitsForTheFirst) {
    std::string lock = fake_tmp() + "/storetool.lck";
    ASSERT_TRUE(ozktest::write_file(lock, "", 0600));
    int fd = open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    pid_t pid = ozktest::start_child([] { return storetool("-R -s").status; });
    ASSERT_GT(pid, 0);
    // The run blocks on the lock: its waiter shows in /proc/locks, and it ends only after the
    // lock is let go.
    bool waiting = false;
    for (int i = 0; i < 6000 && !(waiting = someone_waits(st.st_ino)); i++)
        ozktest::wait_event(-1, 0, 10);
    EXPECT_TRUE(waiting);
    fl.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &fl);
    close(fd);
    EXPECT_EQ(ozktest::wait_child(pid), 0);
}

TEST_F(StoreTool, PlantedLockFilesAreReplaced) {
    std::string lock = fake_tmp() + "/storetool.lck", target = ozktest::root_path("target");
    struct Row {
        const char *name;
        bool link;
    } rows[] = {{"a symbolic link", true}, {"another user's file", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ozktest::remove_tree(lock);
        ASSERT_TRUE(ozktest::write_file(target, "keep", 0644));
        if (r.link) {
            ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
        } else {
            ASSERT_TRUE(ozktest::write_file(lock, "", 0666));
            ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        }
        Result res = storetool("-R -s");
        EXPECT_EQ(res.status, 0) << res.err;
        struct stat st;
        ASSERT_EQ(lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ozktest::read_file(target), "keep");
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
}

} // namespace
