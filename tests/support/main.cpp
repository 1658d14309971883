// GoogleTest main for every unit test: each test process gets a fresh installation root in
// OZK_ROOT, so no test touches /var/opt/lanman and parallel tests never share files.
//
// The server's shared-memory key is ftok(root, 'L'), which keeps only the low 16 bits of the
// root's inode: two roots can share a key, and a new root can reuse the inode of a removed one
// whose segment was left behind. So a root is taken only when no segment has its key and no other
// test process has reserved the key (an O_EXCL file per key); at the end the test's own segment
// goes with the root.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kKeyDir[] = "/tmp/ozktest.keys";

std::string key_file(key_t key) {
    char name[64];
    snprintf(name, sizeof name, "%s/%08x", kKeyDir, (unsigned)key);
    return name;
}

// True when a segment has the key (also one this user may not open).
bool segment_exists(key_t key) {
    return shmget(key, 0, 0) >= 0 || errno == EACCES;
}

// A fresh root whose segment key is free and now reserved; the reservation file in *reserved.
std::string make_root(const std::string &program, std::string *reserved) {
    mkdir(kKeyDir, 01777);
    chmod(kKeyDir, 01777);
    std::vector<std::string> passed; // held until the end, so mkdtemp does not hand them out again
    std::string root;
    for (int tries = 0; tries < 64 && root.empty(); tries++) {
        char tmpl[] = "/tmp/ozktest.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            break;
        }
        key_t key = ftok(tmpl, 'L');
        std::string kf = key_file(key);
        int fd = key == (key_t)-1 || segment_exists(key)
                     ? -1
                     : open(kf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            passed.push_back(tmpl);
            continue;
        }
        // Who holds the key, for a reservation that a killed test leaves behind.
        std::string who = std::to_string(getpid()) + " " + tmpl + " " + program + "\n";
        (void)!write(fd, who.data(), who.size());
        close(fd);
        // A segment made between the look and the reservation belongs to the other holder.
        if (segment_exists(key)) {
            unlink(kf.c_str());
            passed.push_back(tmpl);
            continue;
        }
        root = tmpl;
        *reserved = kf;
    }
    for (auto &p : passed)
        rmdir(p.c_str());
    if (root.empty()) { // every key taken: still run, without the guarantee
        char tmpl[] = "/tmp/ozktest.XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
    }
    return root;
}

// Removes the segment of the root's key: the reserved key is this test's alone (the segment goes
// once its last user detaches); without a reservation only a segment nobody is attached to.
void drop_segment(const std::string &root, bool reserved) {
    key_t key = ftok(root.c_str(), 'L');
    int id = key == (key_t)-1 ? -1 : shmget(key, 0, 0);
    struct shmid_ds ds;
    if (id >= 0 && (reserved || (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0)))
        shmctl(id, IPC_RMID, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    // Listing the tests needs no root; a death test's child that GoogleTest runs anew works in its
    // parent's root.
    bool inherit = false;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0 ||
            (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0 && getenv("OZK_ROOT")))
            inherit = true;
    }
    std::string root, reserved;
    if (!inherit) {
        std::string program;
        for (int i = 0; i < argc; i++)
            program += std::string(i ? " " : "") + argv[i];
        root = make_root(program, &reserved);
        if (root.empty())
            return 2;
        setenv("OZK_ROOT", root.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    pid_t me = getpid();
    int rc = RUN_ALL_TESTS();
    // Forked children that return into main must not remove the parent's root.
    if (!root.empty() && getpid() == me && !getenv("OZK_KEEP_ROOT")) {
        drop_segment(root, !reserved.empty());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        if (!reserved.empty())
            unlink(reserved.c_str());
    }
    return rc;
}
