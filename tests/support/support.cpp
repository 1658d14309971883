// Test helpers: files under the private root and forked children.
#include "testsupport/support.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozktest {

const std::string &root() {
    static std::string r = [] {
        const char *e = getenv("OZK_ROOT");
        return std::string(e ? e : "");
    }();
    return r;
}

std::string root_path(const std::string &rel) {
    return root() + "/" + rel;
}

std::string fresh_dir(const std::string &name) {
    std::string p = root_path(name);
    remove_tree(p);
    std::filesystem::create_directories(p);
    return p;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string &path, const std::string &data, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    fchmod(fd, mode);
    return close(fd) == 0;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

int run_in_child(const std::function<int()> &fn) {
    pid_t pid = start_child(fn);
    if (pid < 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return st;
}

pid_t start_child(const std::function<int()> &fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        fflush(nullptr);
        _exit(rc & 0xFF);
    }
    return pid;
}

int exit_code(int st) {
    if (st < 0)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

int wait_child(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exit_code(st);
}

bool wait_event(int fd, short events, int ms) {
    struct pollfd p = {fd, events, 0};
    int r;
    while ((r = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r > 0 && p.revents != 0;
}

bool wait_until(const std::function<bool()> &done, int ms) {
    for (int i = 0; i < ms; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

bool is_root() {
    return geteuid() == 0;
}
bool have_user(const char *name) {
    return getpwnam(name) != nullptr;
}
bool have_group(const char *name) {
    return getgrnam(name) != nullptr;
}

std::string trace_text() {
    std::string all;
    std::string dir = root_path("debug");
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                all += read_file(dir + "/" + e->d_name);
        closedir(d);
    }
    return all;
}

} // namespace ozktest
