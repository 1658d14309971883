// Helpers shared by the unit tests.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace ozktest {

// The private installation root of this test process (OZK_ROOT), made fresh by main().
const std::string &root();

// A path under the root; the text is appended after one "/".
std::string root_path(const std::string &rel);

// Makes a fresh, empty directory under the root and returns its path.
std::string fresh_dir(const std::string &name);

// Reads and writes whole files; read_file returns "" when the file cannot be read.
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &data, mode_t mode = 0644);
bool file_exists(const std::string &path);

// Removes a directory tree (or a file); missing paths are no error.
void remove_tree(const std::string &path);

// Runs fn in a forked child and waits for it; the child exits with fn's result. Returns the raw
// wait status, or -1 when fork fails.
int run_in_child(const std::function<int()> &fn);

// Starts fn in a forked child without waiting; returns the child's pid (or -1).
pid_t start_child(const std::function<int()> &fn);

// Waits for a child started with start_child; returns its exit code, 128+signal when killed, or -1.
int wait_child(pid_t pid);

// Exit code of a wait status as wait_child reports it.
int exit_code(int wait_status);

// Waits up to ms milliseconds for one of events on fd (POLLIN, POLLRDHUP, ...); true when it
// came. Tests wait on the descriptor instead of sleeping, as a loaded machine delays loopback.
bool wait_event(int fd, short events, int ms = 10000);

// Polls done every millisecond for up to ms milliseconds; true once it held. For state another
// process changes without telling a descriptor (shared memory, the registry, a trace file).
bool wait_until(const std::function<bool()> &done, int ms = 60000);

// True when this process runs as root; true when the UNIX user or group exists.
bool is_root();
bool have_user(const char *name);
bool have_group(const char *name);

// Text of every debug trace file under the root's debug directory.
std::string trace_text();

} // namespace ozktest

// Skips the current test with a message when a condition about the machine does not hold.
#define OZK_REQUIRE_ROOT()                                                                         \
    do {                                                                                           \
        if (!ozktest::is_root())                                                                   \
            GTEST_SKIP() << "needs root";                                                          \
    } while (0)
#define OZK_REQUIRE_USER(u)                                                                        \
    do {                                                                                           \
        if (!ozktest::have_user(u))                                                                \
            GTEST_SKIP() << "needs the UNIX user " << (u);                                         \
    } while (0)
