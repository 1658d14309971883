// Test helpers for the request operations of the print driver: a fresh LP tree with the real
// scheduler, a channel of the test's own to set printers up and look at requests, job records,
// and the request files' groups.
#pragma once

#include "lptest.h"

#include "core/alloc.h"
#include "core/fsi.h"
#include "svr5/lp.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <deque>
#include <string>
#include <vector>

namespace lpjobs {

using lptest::mapped;

inline const char *kDosGroups[] = {"DOS----", "DOS---h", "DOS--s-", "DOS--sh",
                                   "DOS-a--", "DOS-a-h", "DOS-as-", "DOS-ash"};

inline bool have_dos_groups() {
    for (const char *g : kDosGroups)
        if (!getgrnam(g))
            return false;
    return true;
}

// True when this process can give a file each DOS attribute group (root, or a member of all).
inline bool can_use_dos_groups() {
    if (!have_dos_groups())
        return false;
    std::string probe = ozktest::root_path("grpprobe");
    if (!ozktest::write_file(probe, ""))
        return false;
    bool ok = true;
    for (const char *g : kDosGroups)
        ok = ok && chown(probe.c_str(), (uid_t)-1, getgrnam(g)->gr_gid) == 0;
    unlink(probe.c_str());
    return ok;
}

// The server holds live in the request file's group: without the groups a request stays held.
#define LPJOBS_REQUIRE_DOS_GROUPS()                                                                \
    do {                                                                                           \
        if (!lpjobs::can_use_dos_groups())                                                         \
            GTEST_SKIP() << "needs the DOS attribute groups (DOS---- ...) and the right to give "  \
                            "files those groups";                                                  \
    } while (0)

// System names of a request's files.
inline std::string reqfile(long n, int part = 0) {
    return lptest::tmpdir() + "/" + std::to_string(n) + "-" + std::to_string(part);
}

// Group name of a request file, "" when it cannot be examined.
inline std::string group_of(long n) {
    struct stat st;
    if (stat(mapped(reqfile(n)).c_str(), &st) != 0)
        return "";
    struct group *g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

// A job record as the print model hands it in; the strings belong to the test.
struct Job {
    PSI_jobinfo rec{};
    std::deque<std::string> texts; // stable addresses for the record's words
    std::vector<char *> files{nullptr};
    explicit Job(const char *dest, const char *title = "report", const char *user = "tuser",
                 long options = 0, const char *ctype = "simple") {
        set(JI_DEST, dest);
        set(JI_TITLE, title);
        set(JI_USER, user);
        set(JI_TYPE, ctype);
        rec.w[JI_COPIES].num = 1;
        rec.w[JI_PRIORITY].num = 20;
        rec.w[JI_OPTIONS].num = options;
        rec.w[JI_FILES].list = files.data();
    }
    void set(int word, const char *text) {
        if (!text) {
            rec.w[word].text = nullptr;
            return;
        }
        texts.emplace_back(text);
        rec.w[word].text = texts.back().data();
    }
    void add_file(const std::string &path) {
        texts.emplace_back(path);
        files.back() = texts.back().data();
        files.push_back(nullptr);
        rec.w[JI_FILES].list = files.data();
    }
    long number() const { return rec.w[JI_REQNO].num; }
    long status() const { return rec.w[JI_STATUS].num; }
    void *ptr() { return &rec; }
};

// One reply of the scheduler as the test's own channel received it.
struct Reply {
    int type = 0;
    int status = -1;
    std::vector<char> raw;
};

// A channel of the test's own to the scheduler, apart from the driver's.
class Admin {
public:
    ~Admin() { close_fd(); }
    bool open() {
        close_fd();
        fd_ = lptest::connect_sched();
        return fd_ >= 0;
    }
    // Sends one message and collects the replies up to the one whose status is not "more".
    template <typename... A> std::vector<Reply> call(short type, A... args) {
        std::vector<Reply> out;
        char buf[LP_MSGMAX];
        if (putmessage(buf, type, args...) < 0 || mwrite(fd_, buf) != 0)
            return out;
        for (;;) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return out;
            int n = mread(fd_, buf, sizeof buf);
            if (n < 6)
                return out;
            Reply r;
            r.type = mtype(buf);
            r.status = (unsigned char)buf[4] | (unsigned char)buf[5] << 8;
            r.raw.assign(buf, buf + n);
            out.push_back(r);
            if (r.status != MOKMORE)
                return out;
        }
    }
    template <typename... A> int status(short type, A... args) {
        auto r = call(type, args...);
        return r.empty() ? -1 : r.back().status;
    }

private:
    void close_fd() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// The scheduler's view of one request (inquiry by id).
struct Seen {
    int status = -1; // reply status
    std::string id;
    long size = 0;
    long when = 0;
    int state = 0;
};
inline Seen inquire(Admin &a, const std::string &id) {
    Seen s;
    auto r = a.call(S_INQUIRE_REQUEST, "", "", id.c_str(), "", "");
    if (r.empty())
        return s;
    std::vector<char> raw = r.back().raw;
    short st = 0, state = 0;
    char *rid, *user, *printer, *form, *wheel;
    long size = 0, when = 0;
    if (getmessage(raw.data(), R_INQUIRE_REQUEST, &st, &rid, &user, &size, &when, &state, &printer,
                   &form, &wheel) != R_INQUIRE_REQUEST)
        return s;
    s.status = st;
    s.id = rid;
    s.size = size;
    s.when = when;
    s.state = (unsigned short)state;
    return s;
}

// A fresh LP tree with the real scheduler and the driver's channel closed.
class SchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lptest::Lpsched::built())
            GTEST_SKIP() << "lpsched is not built";
        LPJOBS_REQUIRE_DOS_GROUPS();
        lp_close_spooler();
        ozktest::remove_tree(ozktest::root_path("lp"));
        lptest::start_psi();
        ASSERT_TRUE(sched_.start()) << "lpsched did not answer";
        ASSERT_TRUE(admin_.open());
    }
    void TearDown() override {
        lp_close_spooler();
        sched_.stop();
    }
    // A printer without interface program (its output goes to the out directory), loaded and
    // accepting; enabled only when asked, so that requests stay queued otherwise.
    void add_printer(const char *name, bool enable = false) {
        PRINTER p{};
        p.name = const_cast<char *>(name);
        char simple[] = "simple", postscript[] = "postscript";
        char *types[] = {simple, postscript, nullptr};
        p.content_types = types;
        ASSERT_EQ(putprinter(name, &p), 0) << strerror(errno);
        ASSERT_EQ(admin_.status(S_LOAD_PRINTER, name), MOK);
        ASSERT_EQ(admin_.status(S_ACCEPT_DEST, name), MOK);
        if (enable) {
            ASSERT_EQ(admin_.status(S_ENABLE_DEST, name), MOK);
        }
    }
    // Starts a job held on dest and returns its number (0 on failure).
    long start(Job &job, long mode = 0, char *buf = nullptr) {
        PSI_errno = 0;
        if (lp_start_request(job.ptr(), mode, buf) != 0) {
            ADD_FAILURE() << "start on " << job.rec.w[JI_DEST].text << ": " << PSI_errno;
            return 0;
        }
        return job.number();
    }
    static void write_data(long n, const std::string &data) {
        ASSERT_TRUE(ozktest::write_file(mapped(reqfile(n, 1)), data));
    }
    static std::string id(const char *dest, long n) {
        return std::string(dest) + "-" + std::to_string(n);
    }

    lptest::Lpsched sched_;
    Admin admin_;
};

// A fresh LP tree with a scheduler thread of the test's own, which each test starts with its
// script.
class FakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        lp_close_spooler();
        ozktest::remove_tree(ozktest::root_path("lp"));
        lptest::start_psi();
    }
    void TearDown() override {
        lp_close_spooler();
        fake_.stop();
    }
    lptest::FakeSched fake_;
};

} // namespace lpjobs
