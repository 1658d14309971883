// Printers and classes of the print driver: status, configuration, creation and deletion,
// accept/reject/enable/disable and the class status stamp. The reply mappings run against a
// scripted scheduler thread; the round trips run against the real lpsched when it is built.
#include "lpbridge.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/psi.h"
#include "svr5/lp.h"
#include "testsupport/support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The test's code set accepts the high-bit byte 0xE9 and no other (found before libqvulang's).
extern "C" int CheckCodeSetChar(int c) {
    // The mask matters because a char passed as an int may arrive sign-extended: byte 0xE9 can
    // come in as -23, and only its low eight bits compare equal to 0xE9.
    return (c & 0xFF) == 0xE9;
}

namespace {

using Strings = std::vector<std::string>;

// One message the scheduler received, decoded by the kinds of its type.
struct Msg {
    // Stays 0 until decode has read the header; a message whose decoding failed may be partly
    // filled and is not used.
    int type = 0;
    Strings s;             // the S arguments in order
    // H values are stored sign-extended from 16 bits, L values are assembled from two 16-bit
    // halves.
    std::vector<long> num; // the H and L arguments in order
};

// Walks the buffer with one position, letting the kind string of the message type say what comes
// next, and checks the remaining length before each read. False means a short buffer, an unknown
// type or a bad string length; FakeSched::run then drops the connection. Bytes left over after the
// last kind are ignored.
bool decode(const char *buf, int len, Msg &m) {
    auto u16 = [&](int at) {
        // Reads two bytes, low byte first. The unsigned char casts keep a byte of 0x80 or more
        // from being sign-extended and spoiling the high half.
        return unsigned((unsigned char)buf[at] | (unsigned char)buf[at + 1] << 8);
    };
    // The type sits at offset 2, so nothing may be read until a whole header is known to be there.
    if (len < LP_MSGHDR)
        return false;
    m.type = int(u16(2));
    const char *kinds = lp_msgkinds(m.type);
    if (!kinds)
        return false;
    int pos = LP_MSGHDR;
    for (const char *k = kinds; *k; k++) {
        if (*k == 'S') {
            if (pos + 2 > len)
                return false;
            unsigned n = u16(pos);
            // The length counts a closing byte, so 0 cannot occur in a well-formed string. For
            // "lp1" the length is 4: three characters are kept and the position moves on by 2 + 4
            // = 6.
            if (n == 0 || pos + 2 + int(n) > len)
                return false;
            m.s.emplace_back(buf + pos + 2, n - 1);
            pos += 2 + int(n);
        } else if (*k == 'H') {
            if (pos + 2 > len)
                return false;
            // The cast to short restores the sign, so 0xFFFF is logged as -1. DisableWhenCodes
            // relies on the exact number that was sent.
            m.num.push_back(short(u16(pos)));
            pos += 2;
        } else {
            if (pos + 4 > len)
                return false;
            // The low half comes first. For example, halves 0x0001 and 0x0002 give 0x00020001,
            // which is 131073.
            m.num.push_back(long(u16(pos) | (unsigned long)u16(pos + 2) << 16));
            pos += 4;
        }
    }
    return true;
}

// Packs one message and copies it out by its length, since the packed form may contain zero bytes
// that would cut a C string short. A failed pack records a test failure and gives an empty string,
// so the calling helper can still return.
template <typename... Args> std::string record(int type, Args... args) {
    char buf[LP_MSGMAX];
    int n = putmessage(buf, short(type), args...);
    EXPECT_GT(n, 0) << "type " << type;
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The defaults describe a printer with no reasons, no current request and zero times, so a test
// spells out just the fields it is about. The two empty strings after the name are fields that
// stay blank in these tests.
std::string printer_reply(int status, const char *name, int state, const char *dis = "",
                          const char *rej = "", const char *reqid = "", long distime = 0,
                          long rejtime = 0) {
    return record(R_INQUIRE_PRINTER_STATUS, status, name, "", "", dis, rej, state, reqid, distime,
                  rejtime);
}

std::string class_reply(int status, const char *name, int state, const char *rej = "",
                        long rejtime = 0) {
    return record(R_INQUIRE_CLASS, status, name, state, rej, rejtime);
}

// A scheduler thread answering from a script: the handler of a message type gives the reply
// records; the driver's probe (inquire class "null") is answered "no such class". Every message
// is logged.
class FakeSched {
public:
    using Handler = std::function<Strings(const Msg &)>;

    // The listening end is opened before the thread starts, so a driver call made right after
    // construction finds something to connect to. The thread is started in the body, when all
    // members, including the mutex and the maps declared after it, have been constructed.
    FakeSched() {
        lfd_ = mlisten(LP_FIFO);
        EXPECT_GE(lfd_, 0) << strerror(errno);
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the closes: once the thread has ended, nothing else uses conns_ or
    // lfd_. The wait is short because run looks at stop_ after each poll of at most 20 ms.
    ~FakeSched() {
        stop_ = true;
        thread_.join();
        for (int fd : conns_)
            close(fd);
        if (lfd_ >= 0)
            close(lfd_);
    }
    // A later handler for the same type replaces the earlier one, which lets a table-driven test
    // change the answer between cases. The lock is needed because the scheduler thread looks
    // handlers up at the same time.
    void on(int type, Handler h) {
        std::lock_guard<std::mutex> g(mu_);
        handlers_[type] = std::move(h);
    }
    // A reply with the status alone (and the empty request id of a disable).
    void answer(int type, int status) {
        // The code pairs each request with the reply numbered one higher. The disable reply needs
        // an extra string in its record, so it is told apart here.
        int reply = type + 1;
        // Type and status are captured by value, because the handler runs on the scheduler thread
        // long after this call has returned.
        on(type, [reply, status](const Msg &) {
            return Strings{reply == R_DISABLE_DEST ? record(reply, status, "")
                                                   : record(reply, status)};
        });
    }
    // The messages of a type received so far (probes excluded).
    std::vector<Msg> got(int type) {
        // Returns copies taken under the lock, so a test can examine them while the thread goes on
        // logging. Messages are in order of arrival, which makes back() the latest one.
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Msg> out;
        for (const Msg &m : log_)
            if (m.type == type)
                out.push_back(m);
        return out;
    }
    // Counts messages of every type except the probes, so 0 means that the driver asked the
    // scheduler nothing on behalf of the test.
    size_t count() {
        std::lock_guard<std::mutex> g(mu_);
        return log_.size();
    }

private:
    // The serving loop. The poll set is rebuilt on each pass from the listening descriptor, at
    // index 0, and the open connections. The 20 ms timeout bounds how long a stop request can go
    // unnoticed.
    void run() {
        while (!stop_) {
            std::vector<pollfd> p{{lfd_, POLLIN, 0}};
            for (int fd : conns_)
                p.push_back({fd, POLLIN, 0});
            // Covers both a timeout and an interrupted poll; either way the loop goes back to test
            // stop_.
            if (poll(p.data(), p.size(), 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                int fd = maccept(lfd_);
                if (fd >= 0)
                    conns_.push_back(fd);
            }
            // Walks the set as it was polled, so a connection accepted just above is first looked
            // at on the next pass.
            for (size_t i = 1; i < p.size(); i++) {
                // Any event counts, not just POLLIN: a hang-up has to reach mread too, so that its
                // failure leads to the close below.
                if (!p[i].revents)
                    continue;
                int fd = p[i].fd;
                char buf[LP_MSGMAX];
                int n = mread(fd, buf, sizeof buf);
                Msg m;
                if (n <= 0 || !decode(buf, n, m)) {
                    // End of file, a read error and an undecodable message all end the connection.
                    // Leaving the loop after the erase loses nothing, because poll reports
                    // descriptors that are still readable again on the next pass.
                    close(fd);
                    conns_.erase(std::find(conns_.begin(), conns_.end(), fd));
                    break;
                }
                // Each record is written as a message of its own, so a chain of three printers
                // goes out as three writes in the order the handler listed them.
                for (const std::string &r : reply(m))
                    mwrite(fd, r.data());
            }
        }
    }
    // Answers the probe first and returns before logging, which keeps got and count free of it.
    // Other messages are logged before the handler is looked up, so even one that no test expected
    // shows up in count.
    Strings reply(const Msg &m) {
        // Two names are taken as probes. The emptiness test guards the reads of the first string.
        bool probe = m.type == S_INQUIRE_CLASS && !m.s.empty() &&
                     (m.s[0] == "null" || m.s[0] == "nuldevice");
        if (probe)
            return {class_reply(MNODEST, "", 0)};
        // The handler is copied under the lock and called after the lock is released, so test code
        // that replaces handlers or reads the log is not held up by a running handler.
        Handler h;
        {
            std::lock_guard<std::mutex> g(mu_);
            log_.push_back(m);
            auto it = handlers_.find(m.type);
            if (it != handlers_.end())
                h = it->second;
        }
        if (h)
            return h(m);
        // An unscripted type fails the test from this thread and sends nothing back. A test
        // therefore has to script each type that its operations cause, including follow-up ones
        // such as the class unload after a printer delete.
        ADD_FAILURE() << "unexpected message type " << m.type;
        return {};
    }

    // Negative when listening failed; the destructor then skips the close.
    int lfd_ = -1;
    // Used by the scheduler thread alone while it runs, and by the destructor after the join, so
    // it needs no lock.
    std::vector<int> conns_;
    // Atomic because the destructor sets it while the thread is reading it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards handlers_ and log_, which the test and the scheduler thread share.
    std::mutex mu_;
    std::map<int, Handler> handlers_;
    std::vector<Msg> log_;
};

// The real scheduler on the test's root, in the foreground; null path when it is not built.
class RealSched {
public:
    // Starts the scheduler as a child and then tries to connect until it answers, up to 500 tries
    // 10 ms apart, or about five seconds. Returns false when that time runs out, or at once when
    // no scheduler path was compiled in.
    bool start() {
#ifdef LPSCHED_PATH
        pid_ = fork();
        if (pid_ == 0) {
            execl(LPSCHED_PATH, "lpsched", "-f", (char *)nullptr);
            // Reached only when the exec failed. _exit ends the child without running the exit
            // handlers and buffered output copied from the test process.
            _exit(127);
        }
        for (int i = 0; i < 500; i++) {
            if (mopen() == 0) {
                // The trial connection is closed again so that the driver opens its own when a
                // test first needs one.
                mclose();
                return true;
            }
            usleep(10000);
        }
#endif
        return false;
    }
    ~RealSched() {
        // The test for a positive id is essential: pid_ starts at -1 and is -1 after a failed
        // fork, and kill with -1 would signal every process the user may signal. Waiting for the
        // child keeps it from lingering as a zombie and from running on into the next test.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Every test: lanman.ini with an empty psaddon directory and the driver given to the
// print-system interface (whose frees the driver's records need).
class LpDest : public ::testing::Test {
protected:
    // The ini file has to be in place before PSI_init is called, since it holds the setting the
    // tests rely on.
    void SetUp() override {
        std::string addon = ozktest::fresh_dir("psaddon");
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[psi]\npsaddonpath = " + addon + "\n");
        // The list of init functions ends with a null entry. It is static, so the array stays
        // valid after SetUp returns.
        static PSI_libinit_t inits[] = {PSI_libinit, nullptr};
        PSI_init(inits);
    }
    void TearDown() override { lp_close_spooler(); }

    // Clears the error words as the print-system interface does before each operation.
    static void clear() {
        PSI_errno = 0;
        errno = 0;
    }
};

class LpDestFake : public LpDest {
protected:
    // The base part runs first, then the scripted scheduler starts, so it is listening before the
    // test body makes its first call.
    void SetUp() override {
        LpDest::SetUp();
        sched_ = std::make_unique<FakeSched>();
    }
    // Reverse order of SetUp: the driver closes its side while the scheduler thread still runs,
    // and only then is the thread stopped and joined.
    void TearDown() override {
        LpDest::TearDown();
        sched_.reset();
    }
    std::unique_ptr<FakeSched> sched_;
};

class LpDestReal : public LpDest {
protected:
    void SetUp() override {
        LpDest::SetUp();
        // A skip in SetUp leaves out the test body, but TearDown and the destructors still run, so
        // a child that started without answering is ended as well.
        if (!sched_.start())
            GTEST_SKIP() << "lpsched is not built or does not answer";
    }
    // Held by value, so it is destroyed with the fixture, after TearDown has closed the driver's
    // connection.
    RealSched sched_;
};

// Builds a null-terminated list in the driver's allocator: one slot more than the names, zeroed by
// the calloc, serves as the end mark. Array and strings belong to the caller, or to the record
// they are put into.
char **list_of(std::initializer_list<const char *> names) {
    auto **l = static_cast<char **>(lmcalloc(names.size() + 1, sizeof(char *)));
    size_t i = 0;
    for (const char *n : names)
        l[i++] = lmstrdup(n);
    return l;
}

// A null list and an empty list both give an empty vector, so a comparison through this helper
// cannot tell them apart. The list itself stays with the caller.
Strings strings_of(char **list) {
    Strings out;
    for (char **p = list; p && *p; p++)
        out.push_back(*p);
    return out;
}

// Makes a null pointer comparable and printable. Null equals null but differs from an empty
// string, which the checks for dropped reasons depend on.
std::string text(const char *p) {
    return p ? std::string(p) : std::string("<null>");
}

// A printer record with every field set, the name given.
PSI_printerinfo *full_printer(const char *name) {
    // The zeroed allocation leaves the link word null, so the record is a chain of one. The
    // strings and the list are allocated one by one because PSI_FreePrinterInfo releases them
    // together with the record.
    auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
    r->w[PI_NAME].text = lmstrdup(name);
    r->w[PI_BANNER].num = BAN_ALWAYS;
    r->w[PI_TYPES].list = list_of({"simple", "postscript"});
    r->w[PI_DEVICE].text = lmstrdup("/dev/null");
    r->w[PI_INTERFACE].text = lmstrdup("/usr/lib/lp/model/standard");
    r->w[PI_PRTYPE].text = lmstrdup("hplaser");
    r->w[PI_STTY].text = lmstrdup("-opost");
    r->w[PI_DESCRIPTION].text = lmstrdup("second floor");
    r->w[PI_FAULT].text = lmstrdup("continue");
    r->w[PI_ALERTCMD].text = lmstrdup("mail root");
    r->w[PI_ALERTCOUNT].num = 3;
    r->w[PI_ALERTINTERVAL].num = 15;
    return r;
}

PSI_classinfo *class_rec(const char *name, std::initializer_list<const char *> members) {
    auto *r = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    r->w[CI_NAME].text = lmstrdup(name);
    r->w[CI_MEMBERS].list = list_of(members);
    return r;
}

void expect_same_printer(const PSI_printerinfo *want, const PSI_printerinfo *got) {
    // This assertion returns from the helper alone; the calling test is marked failed but carries
    // on.
    ASSERT_NE(got, nullptr);
    for (int w : {PI_NAME, PI_DEVICE, PI_INTERFACE, PI_PRTYPE, PI_STTY, PI_DESCRIPTION, PI_FAULT,
                  PI_ALERTCMD})
        EXPECT_EQ(text(want->w[w].text), text(got->w[w].text)) << "word " << w;
    for (int w : {PI_BANNER, PI_ALERTCOUNT, PI_ALERTINTERVAL})
        EXPECT_EQ(want->w[w].num, got->w[w].num) << "word " << w;
    // The chain link is left out of the comparison on purpose of use: a record read as part of a
    // chain can be compared with one built alone.
    EXPECT_EQ(strings_of(want->w[PI_TYPES].list), strings_of(got->w[PI_TYPES].list));
}

Strings class_members(const char *name) {
    CLASS *c = getclass(name);
    if (!c)
        return {"<none>"};
    Strings m = strings_of(c->members);
    freeclass(c);
    return m;
}

std::string cstatus_path() {
    char buf[PATH_MAX];
    // The result is turned into a std::string here, before the local buffer it may point into goes
    // out of scope.
    return lp_path(LP_CSTATUS, buf, sizeof buf);
}

// --- name rule ---------------------------------------------------------------------------------

TEST_F(LpDestFake, NewNamesFollowTheNameRule) {
    // Both load requests are answered with success, so any failure in the loop comes from the name
    // rule and not from the scheduler.
    sched_->answer(S_LOAD_PRINTER, MOK);
    sched_->answer(S_LOAD_CLASS, MOK);
    struct Case {
        const char *name;
        int err; // 0: accepted
    } cases[] = {
        {"abcdefghijklmn", 0},      // 14 bytes
        {"abcdefghijklmno", 20023}, // 15 bytes
        {"lp_2", 0},                // "_" and digits
        {"0123", 0},                //
        {"caf\xE9", 0},             // high-bit byte the code set accepts
        {"caf\x80", 20022},         // high-bit byte the code set refuses
        {"a/b", 20022},             //
        {"..", 20022},              //
        {"a b", 20022},             //
        {"a-b", 20022},             //
        {"\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", 20023},
    };
    // Each name goes through a printer add and a class add, which must agree. The length limit is
    // 14 bytes: fifteen bytes give 20023 even when each of them is acceptable, as in the last
    // case, while a refused character gives 20022.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PSI_printerinfo *p = full_printer(c.name);
        clear();
        int rc = lp_add_printer(const_cast<char *>(c.name), p, nullptr);
        EXPECT_EQ(rc, c.err ? -1 : 0);
        EXPECT_EQ(PSI_errno, c.err);
        PSI_FreePrinterInfo(p);

        // The member lp1 is not configured in this test, yet the accepted names succeed: adding a
        // class does not depend on its members existing. It also succeeds with the name of the
        // printer added just before.
        PSI_classinfo *k = class_rec(c.name, {"lp1"});
        clear();
        rc = lp_add_class(k);
        EXPECT_EQ(rc, c.err ? -1 : 0);
        EXPECT_EQ(PSI_errno, c.err);
        PSI_FreeClassInfo(k);

        // A refused name reaches neither the LP files nor the scheduler.
        PRINTER *cfg = c.err ? nullptr : getprinter(c.name);
        EXPECT_EQ(cfg != nullptr, c.err == 0);
        freeprinter(cfg);
        bool loaded = false;
        // The first string of a load request is the printer's name. The log covers all earlier
        // cases too, so it is searched for this name and not merely counted.
        for (const Msg &m : sched_->got(S_LOAD_PRINTER))
            loaded |= m.s[0] == c.name;
        EXPECT_EQ(loaded, c.err == 0);
    }
    // The rule gives no error for an empty name. The operations that look up a destination deal
    // with that case themselves, as the unknown-destination test shows.
    EXPECT_EQ(illegal_name(""), 0);
}

TEST_F(LpDestFake, NullArgumentsGive20005) {
    PSI_printerinfo *p = full_printer("lp1");
    // The class add takes its name from the record, so the missing argument has to be a null name
    // inside an otherwise filled record.
    PSI_classinfo *k = class_rec(nullptr, {"lp1"});
    PSI_printerstatus *ps;
    PSI_classstatus *cs;
    PSI_printerinfo *pi;
    const std::vector<std::pair<const char *, std::function<int()>>> ops = {
        {"class status", [&] { return lp_get_class_status(nullptr, &cs); }},
        {"delete class", [&] { return lp_delete_class(nullptr); }},
        {"printer info", [&] { return lp_get_printer_info(nullptr, &pi); }},
        {"printer status", [&] { return lp_get_printer_status(nullptr, &ps); }},
        {"disable", [&] { return lp_disable_printer(nullptr, "r", 0); }},
        {"enable", [&] { return lp_enable_printer(nullptr); }},
        {"reject", [&] { return lp_set_dest_to_reject(nullptr, "r"); }},
        {"accept", [&] { return lp_set_dest_to_accept(nullptr); }},
        {"add printer", [&] { return lp_add_printer(nullptr, p, nullptr); }},
        {"add class", [&] { return lp_add_class(k); }},
        {"delete printer", [&] { return lp_delete_printer(nullptr); }},
    };
    for (const auto &[what, op] : ops) {
        clear();
        EXPECT_EQ(op(), -1) << what;
        EXPECT_EQ(PSI_errno, 20005) << what;
    }
    // The refusals come before any request is sent; apart from a probe, the scheduler has seen
    // nothing.
    EXPECT_EQ(sched_->count(), 0u);
    PSI_FreePrinterInfo(p);
    PSI_FreeClassInfo(k);
}

// --- status from the scheduler -----------------------------------------------------------------

TEST_F(LpDestFake, PrinterStatusChainsKeepTheSchedulersOrderAndFields) {
    // An empty name asks for all printers. MOKMORE marks a record that others follow and MOK the
    // last one, so the driver has to gather three replies into one chain. A request by name gets a
    // single MOK record.
    sched_->on(S_INQUIRE_PRINTER_STATUS, [](const Msg &m) -> Strings {
        if (m.s[0].empty())
            return {printer_reply(MOKMORE, "lp1", PS_BUSY, "", "", "lp1-42"),
                    printer_reply(MOKMORE, "lp2", PS_REJECTED | PS_DISABLED, "jammed", "no paper",
                                  "", 1000, 2000),
                    printer_reply(MOK, "lp3", PS_BUSY | PS_FAULTED | PS_WAITING, "", "", "")};
        return {printer_reply(MOK, m.s[0].c_str(), PS_DISABLED, "", "old", "", 77, 88)};
    });
    clear();
    PSI_printerstatus *all = nullptr;
    ASSERT_EQ(lp_get_all_printer_status(&all), 0);
    // Expected values per printer. The request id "lp1-42" becomes the number 42, and an empty id
    // becomes 0. The scheduler's state is translated into the record's own bits: rejected and
    // disabled together give 0x03, busy alone gives 0x08. Empty reasons come back as null, not as
    // empty strings.
    struct Want {
        const char *name;
        long cur, bits;
        const char *dis, *rej;
        long distime, rejtime;
    } want[] = {
        {"lp1", 42, 0x08, nullptr, nullptr, 0, 0},
        {"lp2", 0, 0x03, "jammed", "no paper", 1000, 2000},
        {"lp3", 0, 0x08 | 0x04 | 0x10, nullptr, nullptr, 0, 0},
    };
    PSI_printerstatus *r = all;
    for (const Want &w : want) {
        // Stops the test before a chain that is too short would be dereferenced.
        ASSERT_NE(r, nullptr) << w.name;
        EXPECT_EQ(text(r->w[PRS_NAME].text), w.name);
        EXPECT_EQ(r->w[PRS_CURREQ].num, w.cur) << w.name;
        EXPECT_EQ(r->w[PRS_STATUS].num, w.bits) << w.name;
        EXPECT_EQ(text(r->w[PRS_DISREASON].text), text(w.dis)) << w.name;
        EXPECT_EQ(text(r->w[PRS_REJREASON].text), text(w.rej)) << w.name;
        EXPECT_EQ(r->w[PRS_DISTIME].num, w.distime) << w.name;
        EXPECT_EQ(r->w[PRS_REJTIME].num, w.rejtime) << w.name;
        r = static_cast<PSI_printerstatus *>(r->w[PRS_NEXT].link);
    }
    // The link of the third record must be null, so nothing was added after the MOK reply.
    EXPECT_EQ(r, nullptr);
    PSI_FreePrinterStatus(all);

    // One printer: the reject reason is not kept when the printer is not rejecting.
    PSI_printerstatus *one = nullptr;
    // The scripted reply has state disabled, reason "old" and times 77 and 88. The reason is
    // dropped because the rejected bit is not set, while both times come through unchanged.
    ASSERT_EQ(lp_get_printer_status("lp9", &one), 0);
    EXPECT_EQ(text(one->w[PRS_NAME].text), "lp9");
    EXPECT_EQ(one->w[PRS_STATUS].num, 0x02);
    EXPECT_EQ(one->w[PRS_REJREASON].text, nullptr);
    EXPECT_EQ(one->w[PRS_DISTIME].num, 77);
    EXPECT_EQ(one->w[PRS_REJTIME].num, 88);
    PSI_FreePrinterStatus(one);
}

TEST_F(LpDestFake, ClassStatusOfAllCarriesNoReasonOrTime) {
    // The reason "closed" and the time 500 are sent in both kinds of answer, so their absence from
    // the full listing is the driver's doing and not a gap in the script.
    sched_->on(S_INQUIRE_CLASS, [](const Msg &m) -> Strings {
        if (m.s[0].empty())
            return {class_reply(MOKMORE, "c1", CS_REJECTED, "closed", 500),
                    class_reply(MOK, "c2", 0)};
        return {class_reply(MOK, m.s[0].c_str(), CS_REJECTED, "closed", 500)};
    });
    clear();
    PSI_classstatus *all = nullptr;
    ASSERT_EQ(lp_get_all_class_status(&all), 0);
    ASSERT_NE(all, nullptr);
    auto *second = static_cast<PSI_classstatus *>(all->w[CLS_NEXT].link);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->w[CLS_NEXT].link, nullptr);
    EXPECT_EQ(text(all->w[CLS_NAME].text), "c1");
    EXPECT_EQ(all->w[CLS_STATUS].num, 0x01);
    EXPECT_EQ(all->w[CLS_REASON].text, nullptr);
    EXPECT_EQ(all->w[CLS_TIME].num, 0);
    EXPECT_EQ(text(second->w[CLS_NAME].text), "c2");
    EXPECT_EQ(second->w[CLS_STATUS].num, 0);
    PSI_FreeClassStatus(all);

    PSI_classstatus *one = nullptr;
    // Asked for by name, the same class does carry its reason and time.
    ASSERT_EQ(lp_get_class_status("c1", &one), 0);
    EXPECT_EQ(one->w[CLS_STATUS].num, 0x01);
    EXPECT_EQ(text(one->w[CLS_REASON].text), "closed");
    EXPECT_EQ(one->w[CLS_TIME].num, 500);
    PSI_FreeClassStatus(one);
}

// "No such destination" from the scheduler: unknown anywhere, or configured in the LP files
// but not known to the scheduler.
TEST_F(LpDestFake, UnknownDestinationsAreToldFromConfiguredOnes) {
    sched_->on(S_INQUIRE_PRINTER_STATUS,
               [](const Msg &) { return Strings{printer_reply(MNODEST, "", 0)}; });
    sched_->on(S_INQUIRE_CLASS, [](const Msg &) { return Strings{class_reply(MNODEST, "", 0)}; });
    PSI_printerstatus *ps = nullptr;
    PSI_classstatus *cs = nullptr;

    clear();
    EXPECT_EQ(lp_get_all_printer_status(&ps), -1);
    EXPECT_EQ(PSI_errno, 20014);
    clear();
    EXPECT_EQ(lp_get_all_class_status(&cs), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    EXPECT_EQ(lp_get_printer_status("lp1", &ps), -1);
    EXPECT_EQ(PSI_errno, 20014);
    clear();
    EXPECT_EQ(lp_get_class_status("c1", &cs), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    // A claim reports an unknown destination as 1, not -1. It leaves the printer's code, 20014,
    // because the printer inquiry is the last one it makes.
    EXPECT_EQ(lp_claim_destination("lp1"), 1);
    EXPECT_EQ(PSI_errno, 20014);

    // From here on the scheduler gives the same answer, but the names exist in the LP files. That
    // alone moves the codes from 20014 to 20012 for the printer and from 20015 to 20013 for the
    // class.
    PRINTER cfg = {};
    cfg.name = const_cast<char *>("lp1");
    ASSERT_EQ(putprinter("lp1", &cfg), 0);
    char *members[] = {const_cast<char *>("lp1"), nullptr};
    CLASS cls = {const_cast<char *>("c1"), members};
    ASSERT_EQ(putclass("c1", &cls), 0);
    clear();
    EXPECT_EQ(lp_get_printer_status("lp1", &ps), -1);
    EXPECT_EQ(PSI_errno, 20012);
    clear();
    EXPECT_EQ(lp_get_class_status("c1", &cs), -1);
    EXPECT_EQ(PSI_errno, 20013);
    // Both started as null, and the failed calls stored nothing in them.
    EXPECT_EQ(ps, nullptr);
    EXPECT_EQ(cs, nullptr);

    // An empty name is never sent: it would ask for every destination.
    size_t before = sched_->count();
    clear();
    EXPECT_EQ(lp_get_printer_status("", &ps), -1);
    EXPECT_EQ(PSI_errno, 20014);
    EXPECT_EQ(lp_claim_destination(""), 1);
    EXPECT_EQ(sched_->count(), before);
}

// The handlers know one class and one printer, so the number of inquiries of each type shows the
// order in which the claim asked.
TEST_F(LpDestFake, ClaimAsksForAClassThenAPrinter) {
    sched_->on(S_INQUIRE_CLASS, [](const Msg &m) {
        return Strings{m.s[0] == "c1" ? class_reply(MOK, "c1", 0) : class_reply(MNODEST, "", 0)};
    });
    sched_->on(S_INQUIRE_PRINTER_STATUS, [](const Msg &m) {
        return Strings{m.s[0] == "lp1" ? printer_reply(MOK, "lp1", 0)
                                       : printer_reply(MNODEST, "", 0)};
    });
    clear();
    EXPECT_EQ(lp_claim_destination("c1"), 0);
    // The class was found, so no printer inquiry followed.
    EXPECT_EQ(sched_->got(S_INQUIRE_PRINTER_STATUS).size(), 0u);
    EXPECT_EQ(lp_claim_destination("lp1"), 0);
    // Two class inquiries after two claims: for lp1 the class question was asked first as well,
    // and only its refusal led to the printer question.
    EXPECT_EQ(sched_->got(S_INQUIRE_CLASS).size(), 2u);
    EXPECT_EQ(lp_claim_destination("nobody"), 1);
}

// --- unload, load, accept, reject, enable, disable ---------------------------------------------

TEST_F(LpDestFake, UnloadRepliesMapToErrorsAndBusyKeepsTheFiles) {
    // Each row gives the kind of destination, the unload status, the expected return and error
    // code, and whether the LP files must survive. They go away only with MOK; with each other
    // status listed here the configuration stays as it was.
    struct Case {
        bool printer;
        int status, rc, err;
        bool files_kept;
    } cases[] = {
        {true, MOK, 0, 0, false},         {true, MBUSY, -1, 20017, true},
        {true, MNODEST, -1, 20014, true}, {true, MERRDEST, -1, 20014, true},
        {true, MNOMEM, -1, 20000, true},  {false, MOK, 0, 0, false},
        {false, MBUSY, -1, 20016, true},  {false, MNODEST, -1, 20015, true},
        {false, MNOMEM, -1, 20000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.printer ? "printer" : "class") << " status " << c.status);
        // The files are written anew for each row, directly and without the driver, because a
        // successful row has deleted them. A zeroed record is enough for a printer to exist.
        PRINTER cfg = {};
        ASSERT_EQ(putprinter("lp1", &cfg), 0);
        char *members[] = {const_cast<char *>("lp1"), nullptr};
        CLASS cls = {const_cast<char *>("c1"), members};
        ASSERT_EQ(putclass("c1", &cls), 0);
        // A deleted printer leaves c1, its only member, so c1 is unloaded too.
        sched_->answer(S_UNLOAD_PRINTER, c.status);
        // For the printer rows the class unload succeeds regardless, so the status under test can
        // come from the printer unload alone.
        sched_->answer(S_UNLOAD_CLASS, c.printer ? MOK : c.status);
        clear();
        int rc = c.printer ? lp_delete_printer("lp1") : lp_delete_class("c1");
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(PSI_errno, c.err);
        bool kept = class_members("c1") == Strings{"lp1"};
        // The class read above decides the class rows; for printer rows the answer is replaced by
        // whether the printer's own configuration is still there.
        if (c.printer) {
            PRINTER *p = getprinter("lp1");
            kept = p != nullptr;
            freeprinter(p);
        }
        EXPECT_EQ(kept, c.files_kept);
        // Removes whatever a refused delete left behind, so that the next row starts from the same
        // state.
        delprinter("lp1");
        delclass("c1");
    }
}

TEST_F(LpDestFake, NoRoomToLoadGives20012And20013) {
    sched_->answer(S_LOAD_PRINTER, MNOSPACE);
    sched_->answer(S_LOAD_CLASS, MNOSPACE);
    PSI_printerinfo *p = full_printer("lp1");
    PSI_classinfo *k = class_rec("c1", {"lp1"});
    clear();
    EXPECT_EQ(lp_add_printer(const_cast<char *>("lp1"), p, nullptr), -1);
    EXPECT_EQ(PSI_errno, 20012);
    clear();
    EXPECT_EQ(lp_add_class(k), -1);
    EXPECT_EQ(PSI_errno, 20013);
    clear();
    // Changing an unconfigured printer gives 20014, so the 20012 expected here relies on the
    // failed add above having left lp1 in the LP files.
    EXPECT_EQ(lp_set_printer_info(p), -1);
    EXPECT_EQ(PSI_errno, 20012);
    PSI_FreePrinterInfo(p);
    PSI_FreeClassInfo(k);
}

TEST_F(LpDestFake, DestinationChangeRepliesMapToErrors) {
    enum Op { Accept, Reject, Enable, Disable };
    // MERRDEST counts as success for all four operations. An unknown destination is 20008 for
    // accept and reject, which take printers and classes alike, and 20014 for enable and disable,
    // which take printers. MNOENABLE has a code of its own, 20025, for enable alone; elsewhere it
    // falls back to the general 20000.
    struct Case {
        Op op;
        int status, rc, err;
    } cases[] = {
        {Accept, MOK, 0, 0},
        {Accept, MERRDEST, 0, 0},
        {Accept, MNODEST, -1, 20008},
        {Accept, MNOENABLE, -1, 20000},
        {Reject, MOK, 0, 0},
        {Reject, MERRDEST, 0, 0},
        {Reject, MNODEST, -1, 20008},
        {Enable, MOK, 0, 0},
        {Enable, MERRDEST, 0, 0},
        {Enable, MNODEST, -1, 20014},
        {Enable, MNOENABLE, -1, 20025},
        {Enable, MBUSY, -1, 20000},
        {Disable, MOK, 0, 0},
        {Disable, MERRDEST, 0, 0},
        {Disable, MNODEST, -1, 20014},
        {Disable, MNOENABLE, -1, 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " status " << c.status);
        // All four requests get the same status, so an operation that sent the wrong request type
        // would not be noticed by this table; it checks the mapping of replies.
        sched_->answer(S_ACCEPT_DEST, c.status);
        sched_->answer(S_REJECT_DEST, c.status);
        sched_->answer(S_ENABLE_DEST, c.status);
        sched_->answer(S_DISABLE_DEST, c.status);
        clear();
        int rc = c.op == Accept   ? lp_set_dest_to_accept("lp1")
                 : c.op == Reject ? lp_set_dest_to_reject("lp1", "why")
                 : c.op == Enable ? lp_enable_printer("lp1")
                                  : lp_disable_printer("lp1", "why", 1);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(PSI_errno, c.err);
    }
}

TEST_F(LpDestFake, DisableWhenCodes) {
    sched_->answer(S_DISABLE_DEST, MOK);
    // Pairs of the argument and the code sent: 0 and 1 pass through, every other value here
    // becomes 2. The value 65537 is 0x10001, whose low 16 bits are 1; cutting it to 16 bits before
    // choosing the code would wrongly send 1.
    const std::pair<int, long> codes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 2}, {65537, 2}};
    for (const auto &[when, sent] : codes) {
        clear();
        EXPECT_EQ(lp_disable_printer("lp1", "toner", when), 0) << when;
        std::vector<Msg> m = sched_->got(S_DISABLE_DEST);
        ASSERT_FALSE(m.empty());
        // The log still holds the messages of the earlier pairs, so the last one is the message of
        // this call.
        EXPECT_EQ(m.back().s, (Strings{"lp1", "toner"})) << when;
        EXPECT_EQ(m.back().num, std::vector<long>{sent}) << when;
    }
}

// --- configuration -----------------------------------------------------------------------------

TEST_F(LpDestFake, SetPrinterInfoRewritesALocalPrinter) {
    sched_->answer(S_LOAD_PRINTER, MOK);
    PSI_printerinfo *p = full_printer("lp1");
    char *users[] = {const_cast<char *>("alice"), const_cast<char *>("bob"), nullptr};
    clear();
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp1"), p, users), 0);
    // This list comes from the LP library and is released with freelist, unlike the driver's own
    // lists, which go to lp_freelist.
    char **allowed = get_allowed_users("lp1");
    EXPECT_EQ(strings_of(allowed), (Strings{"alice", "bob"}));
    freelist(allowed);

    // New values everywhere; without a device the fault alert command becomes "none".
    PSI_printerinfo *q = full_printer("lp1");
    q->w[PI_BANNER].num = BAN_OFF;
    // Each old value is released before its word is overwritten, since the record owns them. The
    // words set to null stand for values that are absent.
    lp_freelist(q->w[PI_TYPES].list);
    q->w[PI_TYPES].list = list_of({"pcl"});
    lmfree(q->w[PI_DEVICE].text);
    q->w[PI_DEVICE].text = nullptr;
    lmfree(q->w[PI_INTERFACE].text);
    q->w[PI_INTERFACE].text = nullptr;
    lmfree(q->w[PI_DESCRIPTION].text);
    q->w[PI_DESCRIPTION].text = nullptr;
    lmfree(q->w[PI_FAULT].text);
    q->w[PI_FAULT].text = lmstrdup("wait");
    clear();
    ASSERT_EQ(lp_set_printer_info(q), 0);
    PSI_printerinfo *got = nullptr;
    ASSERT_EQ(lp_get_printer_info("lp1", &got), 0);
    // From here q serves as the expected result and is adjusted to what the driver stores for a
    // printer without a device. The record read back was obtained above, so these edits cannot
    // influence it.
    lmfree(q->w[PI_ALERTCMD].text);
    q->w[PI_ALERTCMD].text = lmstrdup("none");
    q->w[PI_ALERTCOUNT].num = p->w[PI_ALERTCOUNT].num; // kept without a device
    q->w[PI_ALERTINTERVAL].num = p->w[PI_ALERTINTERVAL].num;
    expect_same_printer(q, got);
    // One load for the add and one for the change: the scheduler is told each time the
    // configuration is rewritten.
    EXPECT_EQ(sched_->got(S_LOAD_PRINTER).size(), 2u);
    PSI_FreePrinterInfo(got);
    PSI_FreePrinterInfo(p);
    PSI_FreePrinterInfo(q);

    clear();
    PSI_printerinfo *none = full_printer("lp9");
    EXPECT_EQ(lp_set_printer_info(none), -1);
    EXPECT_EQ(PSI_errno, 20014);
    PSI_FreePrinterInfo(none);
}

// The configuration is written under a 512-block file size limit: a larger one fails without
// killing the process, leaves the old configuration, and the limit and trace state come back.
TEST_F(LpDestFake, OversizedConfigurationFailsAndKeepsTheOldOne) {
    sched_->answer(S_LOAD_PRINTER, MOK);
    PSI_printerinfo *p = full_printer("lp1");
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp1"), p, nullptr), 0);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Remembered together with the file size limit, because the write changes both for its
    // duration and has to put both back even when it fails.
    int trace = Debug_getstate();

    lmfree(p->w[PI_DESCRIPTION].text);
    // The limit is 512 blocks of 512 bytes, or 262144 bytes. This description alone is 307200
    // bytes, so the write has to fail part of the way through.
    p->w[PI_DESCRIPTION].text = lmstrdup(std::string(300 * 1024, 'x').c_str());
    clear();
    EXPECT_EQ(lp_set_printer_info(p), -1);
    EXPECT_EQ(PSI_errno, 20000);
    // Still just the load from the add: after a failed write the scheduler is not told to load
    // anything.
    EXPECT_EQ(sched_->got(S_LOAD_PRINTER).size(), 1u);
    PRINTER *cfg = getprinter("lp1");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(text(cfg->description), "second floor");
    freeprinter(cfg);

    struct rlimit after;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(Debug_getstate(), trace);

    // A description that fits is written.
    lmfree(p->w[PI_DESCRIPTION].text);
    // 102400 bytes fit well below the limit. Succeeding here also shows that the earlier failure
    // left nothing behind that blocks a later write.
    p->w[PI_DESCRIPTION].text = lmstrdup(std::string(100 * 1024, 'y').c_str());
    EXPECT_EQ(lp_set_printer_info(p), 0);
    PSI_FreePrinterInfo(p);
}

TEST_F(LpDestFake, RemotePrinterKeepsItsDeviceInterfaceAlertAndFault) {
    sched_->answer(S_LOAD_PRINTER, MOK);
    // Written directly to the LP files. Each value that has to survive differs from the one in
    // full_printer, so a field wrongly taken from the record would show.
    PRINTER cfg = {};
    cfg.remote = const_cast<char *>("faraway");
    cfg.device = const_cast<char *>("/dev/lp0");
    cfg.interface = const_cast<char *>("/opt/if");
    cfg.fault_rec = const_cast<char *>("beginning");
    cfg.fault_alert.command = const_cast<char *>("write root");
    cfg.fault_alert.count = 2;
    cfg.fault_alert.interval = 5;
    ASSERT_EQ(putprinter("rp", &cfg), 0);

    PSI_printerinfo *q = full_printer("rp");
    clear();
    ASSERT_EQ(lp_set_printer_info(q), 0);
    PRINTER *after = getprinter("rp");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(text(after->device), "/dev/lp0");
    EXPECT_EQ(text(after->interface), "/opt/if");
    EXPECT_EQ(text(after->fault_rec), "beginning");
    EXPECT_EQ(text(after->fault_alert.command), "write root");
    EXPECT_EQ(after->fault_alert.count, 2);
    EXPECT_EQ(after->fault_alert.interval, 5);
    EXPECT_EQ(text(after->remote), "faraway");
    // The description and the printer type are not among the kept fields and do come from the
    // record.
    EXPECT_EQ(text(after->description), "second floor");
    EXPECT_EQ(text(after->printer_type), "hplaser");
    freeprinter(after);

    // Adding over a remote printer does not take the record's device, interface or command.
    clear();
    // Unlike a change, an add does not carry over the old configuration: the device, interface and
    // alert command are null afterwards, neither the old values nor those of the record.
    ASSERT_EQ(lp_add_printer(const_cast<char *>("rp"), q, nullptr), 0);
    after = getprinter("rp");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->device, nullptr);
    EXPECT_EQ(after->interface, nullptr);
    EXPECT_EQ(after->fault_alert.command, nullptr);
    EXPECT_EQ(text(after->description), "second floor");
    freeprinter(after);
    PSI_FreePrinterInfo(q);
}

// Nothing is configured here. Printer reads give 20014 and class operations 20015, and the final
// count shows that the answers come from the LP files without asking the scheduler.
TEST_F(LpDestFake, ConfigurationReadErrors) {
    PSI_printerinfo *pi = nullptr;
    PSI_classinfo *ci = nullptr;
    char **members = nullptr;
    clear();
    EXPECT_EQ(lp_get_all_printer_info(&pi), -1);
    EXPECT_EQ(PSI_errno, 20014);
    clear();
    EXPECT_EQ(lp_get_all_class_info(&ci), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    EXPECT_EQ(lp_get_printer_info("lp1", &pi), -1);
    EXPECT_EQ(PSI_errno, 20014);
    clear();
    EXPECT_EQ(lp_get_class_info("c1", &ci), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    EXPECT_EQ(lp_get_members_of_class("c1", &members), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    EXPECT_EQ(lp_remove_member_from_class("c1", "lp1"), -1);
    EXPECT_EQ(PSI_errno, 20015);
    EXPECT_EQ(sched_->count(), 0u);
}

// --- class status stamp ------------------------------------------------------------------------

TEST_F(LpDestFake, ClassStatusStamp) {
    time_t stamp = 0;
    // Without a file the answer is "changed" and the caller's stamp is left alone.
    EXPECT_EQ(lp_class_status_changed(&stamp), 1) << "no status file";
    EXPECT_EQ(stamp, 0);

    ASSERT_EQ(lp_makedir("/var/spool/lp/system"), 0);
    ASSERT_TRUE(ozktest::write_file(cstatus_path(), ""));
    // Fixed times make the comparison independent of the clock. The stamp is still 0, so the first
    // look finds the file newer, returns 1 and stores 1000000; the second look finds them equal
    // and returns 0.
    struct utimbuf t = {1000000, 1000000};
    ASSERT_EQ(utime(cstatus_path().c_str(), &t), 0);
    EXPECT_EQ(lp_class_status_changed(&stamp), 1);
    EXPECT_EQ(stamp, 1000000);
    EXPECT_EQ(lp_class_status_changed(&stamp), 0);
    EXPECT_EQ(stamp, 1000000);

    t = {1000060, 1000060};
    ASSERT_EQ(utime(cstatus_path().c_str(), &t), 0);
    EXPECT_EQ(lp_class_status_changed(&stamp), 1);
    EXPECT_EQ(stamp, 1000060);
    // A stamp later than the file's time, 2000000 against 1000060, means not changed, and it is
    // not pulled back to the file's time.
    time_t newer = 2000000;
    EXPECT_EQ(lp_class_status_changed(&newer), 0);
    EXPECT_EQ(newer, 2000000);

    // With the file gone the answer is 1 again, and the stamp keeps its last value.
    unlink(cstatus_path().c_str());
    EXPECT_EQ(lp_class_status_changed(&stamp), 1) << "file gone";
    EXPECT_EQ(stamp, 1000060);
}

TEST_F(LpDest, ClassStatusStampWithoutSchedulerIsChanged) {
    ASSERT_EQ(lp_makedir("/var/spool/lp/system"), 0);
    ASSERT_TRUE(ozktest::write_file(cstatus_path(), ""));
    // The stamp lies 1000 seconds ahead of the file just written, which with a running scheduler
    // would mean not changed. The 1 expected here therefore comes from the missing scheduler.
    time_t stamp = time(nullptr) + 1000;
    EXPECT_EQ(lp_class_status_changed(&stamp), 1);
}

// --- against the real scheduler ----------------------------------------------------------------

TEST_F(LpDestReal, PrintersAndClassesReadBack) {
    PSI_printerinfo *p1 = full_printer("lp1");
    PSI_printerinfo *p2 = full_printer("lp2");
    lmfree(p2->w[PI_DESCRIPTION].text);
    p2->w[PI_DESCRIPTION].text = lmstrdup("basement");
    char *users[] = {const_cast<char *>("all"), nullptr};
    clear();
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp1"), p1, users), 0) << PSI_errno;
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp2"), p2, nullptr), 0) << PSI_errno;

    PSI_printerinfo *got = nullptr;
    ASSERT_EQ(lp_get_printer_info("lp1", &got), 0);
    expect_same_printer(p1, got);
    PSI_FreePrinterInfo(got);
    PSI_printerinfo *all = nullptr;
    ASSERT_EQ(lp_get_all_printer_info(&all), 0);
    ASSERT_NE(all, nullptr);
    // The chain starts with lp1 and links to lp2; the comparison relies on this order.
    expect_same_printer(p1, all);
    expect_same_printer(p2, static_cast<PSI_printerinfo *>(all->w[PI_NEXT].link));
    PSI_FreePrinterInfo(all);

    PSI_classinfo *k = class_rec("c1", {"lp1", "lp2"});
    ASSERT_EQ(lp_add_class(k), 0) << PSI_errno;
    PSI_FreeClassInfo(k);
    PSI_classinfo *ci = nullptr;
    ASSERT_EQ(lp_get_class_info("c1", &ci), 0);
    EXPECT_EQ(text(ci->w[CI_NAME].text), "c1");
    EXPECT_EQ(strings_of(ci->w[CI_MEMBERS].list), (Strings{"lp1", "lp2"}));
    PSI_FreeClassInfo(ci);
    char **members = nullptr;
    ASSERT_EQ(lp_get_members_of_class("c1", &members), 0);
    EXPECT_EQ(strings_of(members), (Strings{"lp1", "lp2"}));
    lp_freelist(members);

    // Status of all and of one, known to the scheduler now.
    PSI_printerstatus *ps = nullptr;
    ASSERT_EQ(lp_get_all_printer_status(&ps), 0) << PSI_errno;
    Strings names;
    for (auto *r = ps; r; r = static_cast<PSI_printerstatus *>(r->w[PRS_NEXT].link))
        names.push_back(text(r->w[PRS_NAME].text));
    EXPECT_EQ(names, (Strings{"lp1", "lp2"}));
    PSI_FreePrinterStatus(ps);
    PSI_classstatus *cs = nullptr;
    ASSERT_EQ(lp_get_all_class_status(&cs), 0) << PSI_errno;
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(text(cs->w[CLS_NAME].text), "c1");
    EXPECT_EQ(cs->w[CLS_NEXT].link, nullptr);
    PSI_FreeClassStatus(cs);
    EXPECT_EQ(lp_claim_destination("c1"), 0);
    EXPECT_EQ(lp_claim_destination("lp2"), 0);
    clear();
    EXPECT_EQ(lp_claim_destination("lp3"), 1);
    EXPECT_EQ(PSI_errno, 20014);

    // Written to the LP files but never loaded: known to the files, not to the scheduler.
    PRINTER cfg = {};
    // The real scheduler was never told of lp7 and c7, so it answers that they do not exist, and
    // the driver tells them from unknown names by finding them in the files. These are the codes
    // that the scripted test expects as well.
    ASSERT_EQ(putprinter("lp7", &cfg), 0);
    char *m7[] = {const_cast<char *>("lp1"), nullptr};
    CLASS cls = {const_cast<char *>("c7"), m7};
    ASSERT_EQ(putclass("c7", &cls), 0);
    clear();
    EXPECT_EQ(lp_get_printer_status("lp7", &ps), -1);
    EXPECT_EQ(PSI_errno, 20012);
    clear();
    EXPECT_EQ(lp_get_class_status("c7", &cs), -1);
    EXPECT_EQ(PSI_errno, 20013);
    // Kept until now because both records served as the expected values above.
    PSI_FreePrinterInfo(p1);
    PSI_FreePrinterInfo(p2);
}

TEST_F(LpDestReal, MembersAndPrintersLeaveTheirClasses) {
    for (const char *n : {"lp1", "lp2", "lp3"}) {
        PSI_printerinfo *p = full_printer(n);
        ASSERT_EQ(lp_add_printer(const_cast<char *>(n), p, nullptr), 0) << n << " " << PSI_errno;
        PSI_FreePrinterInfo(p);
    }
    // The classes cover three outcomes: c1 survives the loss of lp1, c2 has lp1 as its only
    // member, and c3 is emptied by the member removal.
    PSI_classinfo *classes[] = {class_rec("c1", {"lp1", "lp2"}), class_rec("c2", {"lp1"}),
                                class_rec("c3", {"lp3"})};
    for (PSI_classinfo *k : classes) {
        EXPECT_EQ(lp_add_class(k), 0) << k->w[CI_NAME].text << " " << PSI_errno;
        PSI_FreeClassInfo(k);
    }

    // Removing the last member removes the class.
    clear();
    ASSERT_EQ(lp_remove_member_from_class("c3", "lp3"), 0) << PSI_errno;
    EXPECT_EQ(class_members("c3"), Strings{"<none>"});
    PSI_classstatus *cs = nullptr;
    // The class is gone from the scheduler and from the files; had its files stayed, the code
    // would be 20013.
    EXPECT_EQ(lp_get_class_status("c3", &cs), -1);
    EXPECT_EQ(PSI_errno, 20015);
    clear();
    EXPECT_EQ(lp_remove_member_from_class("c1", "lp3"), -1) << "not a member";
    EXPECT_EQ(class_members("c1"), (Strings{"lp1", "lp2"}));

    // Deleting a printer drops it from every class and clears the default destination.
    ASSERT_EQ(putdefault("lp1"), 0);
    clear();
    ASSERT_EQ(lp_delete_printer("lp1"), 0) << PSI_errno;
    // c1 keeps lp2, while c2 is left without members and disappears, as c3 did.
    EXPECT_EQ(class_members("c1"), Strings{"lp2"});
    EXPECT_EQ(class_members("c2"), Strings{"<none>"});
    errno = 0;
    char *def = getdefault();
    EXPECT_EQ(def, nullptr);
    free(def);
    PSI_printerinfo *pi = nullptr;
    clear();
    EXPECT_EQ(lp_get_printer_info("lp1", &pi), -1);
    EXPECT_EQ(PSI_errno, 20014);
    clear();
    EXPECT_EQ(lp_claim_destination("lp1"), 1);
    // The scheduler no longer knows c2 either, so it was unloaded and not merely removed from the
    // files.
    EXPECT_EQ(lp_claim_destination("c2"), 1);

    // Deleting the default class clears the default too.
    ASSERT_EQ(putdefault("c1"), 0);
    clear();
    ASSERT_EQ(lp_delete_class("c1"), 0) << PSI_errno;
    def = getdefault();
    EXPECT_EQ(def, nullptr);
    free(def);
    EXPECT_EQ(class_members("c1"), Strings{"<none>"});
}

TEST_F(LpDestReal, AcceptRejectEnableDisable) {
    PSI_printerinfo *p = full_printer("lp1");
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp1"), p, nullptr), 0) << PSI_errno;
    PSI_FreePrinterInfo(p);
    PSI_classinfo *k = class_rec("c1", {"lp1"});
    ASSERT_EQ(lp_add_class(k), 0) << PSI_errno;
    PSI_FreeClassInfo(k);

    // Reads the status bits and, when asked, the reasons, copying them before the record is
    // released. Without a record it returns -1, whose low two bits are both set, so the checks for
    // 0 fail too.
    auto printer_bits = [](const char *name, std::string *rej = nullptr,
                           std::string *dis = nullptr) {
        PSI_printerstatus *s = nullptr;
        EXPECT_EQ(lp_get_printer_status(name, &s), 0) << PSI_errno;
        if (!s)
            return -1L;
        long bits = s->w[PRS_STATUS].num;
        if (rej)
            *rej = text(s->w[PRS_REJREASON].text);
        if (dis)
            *dis = text(s->w[PRS_DISREASON].text);
        PSI_FreePrinterStatus(s);
        return bits;
    };
    ASSERT_EQ(lp_set_dest_to_accept("lp1"), 0) << PSI_errno;
    ASSERT_EQ(lp_enable_printer("lp1"), 0) << PSI_errno;
    // The mask 0x03 keeps the rejected bit, 0x01, and the disabled bit, 0x02. The other bits may
    // change while the scheduler works and are not the subject here.
    EXPECT_EQ(printer_bits("lp1") & 0x03, 0);

    std::string rej, dis;
    ASSERT_EQ(lp_set_dest_to_reject("lp1", "no paper"), 0) << PSI_errno;
    // Repeating a change that is already in force has to succeed.
    EXPECT_EQ(lp_set_dest_to_reject("lp1", "no paper"), 0) << "already rejecting";
    ASSERT_EQ(lp_disable_printer("lp1", "jammed", 1), 0) << PSI_errno;
    EXPECT_EQ(lp_disable_printer("lp1", "jammed", 1), 0) << "already disabled";
    EXPECT_EQ(printer_bits("lp1", &rej, &dis) & 0x03, 0x03);
    EXPECT_EQ(rej, "no paper");
    EXPECT_EQ(dis, "jammed");
    ASSERT_EQ(lp_set_dest_to_accept("lp1"), 0);
    ASSERT_EQ(lp_enable_printer("lp1"), 0);
    EXPECT_EQ(lp_enable_printer("lp1"), 0) << "already enabled";
    EXPECT_EQ(printer_bits("lp1") & 0x03, 0);

    // Classes take accept and reject too, and the class status file changes with them.
    ASSERT_EQ(lp_set_dest_to_accept("c1"), 0) << PSI_errno;
    time_t stamp = 0;
    EXPECT_EQ(lp_class_status_changed(&stamp), 1);
    EXPECT_NE(stamp, 0);
    // The file and the stamp are both moved back 100 seconds. Otherwise the reject below could
    // fall into the same second as the first reading, and times compared in whole seconds would
    // show no change.
    struct utimbuf old = {stamp - 100, stamp - 100};
    ASSERT_EQ(utime(cstatus_path().c_str(), &old), 0);
    stamp -= 100;
    ASSERT_EQ(lp_set_dest_to_reject("c1", "closed"), 0) << PSI_errno;
    EXPECT_EQ(lp_class_status_changed(&stamp), 1);
    PSI_classstatus *cs = nullptr;
    ASSERT_EQ(lp_get_class_status("c1", &cs), 0);
    EXPECT_EQ(cs->w[CLS_STATUS].num, 0x01);
    EXPECT_EQ(text(cs->w[CLS_REASON].text), "closed");
    PSI_FreeClassStatus(cs);
    ASSERT_EQ(lp_set_dest_to_accept("c1"), 0);
    // The pointer can be reused because the earlier record was released just above.
    ASSERT_EQ(lp_get_class_status("c1", &cs), 0);
    EXPECT_EQ(cs->w[CLS_STATUS].num, 0);
    PSI_FreeClassStatus(cs);

    const std::vector<std::pair<const char *, std::function<int()>>> unknown = {
        {"accept", [] { return lp_set_dest_to_accept("nobody"); }},
        {"reject", [] { return lp_set_dest_to_reject("nobody", "x"); }},
    };
    for (const auto &[what, op] : unknown) {
        clear();
        EXPECT_EQ(op(), -1) << what;
        EXPECT_EQ(PSI_errno, 20008) << what;
    }
    clear();
    EXPECT_EQ(lp_enable_printer("nobody"), -1);
    EXPECT_EQ(PSI_errno, 20014);
}

// A request printing through a class keeps the printer and the class busy: neither can be
// deleted and their files stay; the printer reports the request being printed.
TEST_F(LpDestReal, BusyPrinterAndClassStay) {
    // The interface program loops until this file exists, which lets the test decide how long the
    // printer stays busy.
    std::string release = ozktest::root_path("release");
    std::string prog = ozktest::root_path("slowif");
    ASSERT_TRUE(ozktest::write_file(
        prog, "#!/bin/sh\nwhile [ ! -e " + release + " ]; do sleep 0.05; done\n", 0755));
    PSI_printerinfo *p = full_printer("lp1");
    lmfree(p->w[PI_INTERFACE].text);
    // The printer runs the waiting script in place of the standard interface.
    p->w[PI_INTERFACE].text = lmstrdup(prog.c_str());
    ASSERT_EQ(lp_add_printer(const_cast<char *>("lp1"), p, nullptr), 0) << PSI_errno;
    PSI_FreePrinterInfo(p);
    PSI_classinfo *k = class_rec("c1", {"lp1"});
    ASSERT_EQ(lp_add_class(k), 0) << PSI_errno;
    PSI_FreeClassInfo(k);
    for (const char *d : {"lp1", "c1"})
        ASSERT_EQ(lp_set_dest_to_accept(d), 0) << d;
    ASSERT_EQ(lp_enable_printer("lp1"), 0);

    // One request for the class, as the request operations queue it.
    long n = allocfiles(2);
    ASSERT_GT(n, 0) << PSI_errno;
    char tmp[PATH_MAX], mapped[PATH_MAX];
    ASSERT_NE(lp_tmpdir(tmp, sizeof tmp), nullptr);
    // The request records this unmapped path, while the file is created through lp_path at the
    // place where it lies under the test's root.
    std::string data = std::string(tmp) + "/" + std::to_string(n) + "-1";
    ASSERT_EQ(lp_makedir(tmp), 0);
    ASSERT_TRUE(ozktest::write_file(lp_path(data.c_str(), mapped, sizeof mapped), "hello\n"));
    char *files[] = {data.data(), nullptr};
    // The record merely borrows its strings and the file list, which have to live until putrequest
    // has written them out.
    REQUEST req = {};
    req.copies = 1;
    req.destination = const_cast<char *>("c1");
    req.file_list = files;
    req.input_type = const_cast<char *>("simple");
    req.user = const_cast<char *>("tuser");
    std::string file = std::to_string(n) + "-0";
    // The request and its data must both be on disk before the message below is sent, since the
    // message carries nothing but the name of the request file.
    ASSERT_EQ(putrequest(file.c_str(), &req), 0) << strerror(errno);
    char *id = nullptr;
    long chk = 0;
    // The first function packs the request into Mbuf, the second unpacks the reply from it. The
    // exchange returning 0 says only that a reply arrived; the scheduler's verdict is in Status,
    // checked next.
    ASSERT_EQ(lp_exchange([&] { return putmessage(Mbuf, S_PRINT_REQUEST, file.c_str()); },
                          R_PRINT_REQUEST,
                          [&] { return getmessage(Mbuf, R_PRINT_REQUEST, &Status, &id, &chk); }),
              0);
    ASSERT_EQ(Status, MOK);

    long bits = 0, current = 0;
    // Printing starts some time after the request is accepted, so the status is polled until the
    // busy bit 0x08 appears, up to 500 times 10 ms apart.
    for (int i = 0; i < 500 && !(bits & 0x08); i++) {
        PSI_printerstatus *s = nullptr;
        ASSERT_EQ(lp_get_printer_status("lp1", &s), 0) << PSI_errno;
        bits = s->w[PRS_STATUS].num;
        current = s->w[PRS_CURREQ].num;
        PSI_FreePrinterStatus(s);
        usleep(10000);
    }
    EXPECT_EQ(bits & 0x08, 0x08);
    // The current request is reported by its number alone, the part of the id after the dash,
    // which is the number allocated above.
    EXPECT_EQ(current, n);

    clear();
    EXPECT_EQ(lp_delete_printer("lp1"), -1);
    EXPECT_EQ(PSI_errno, 20017);
    clear();
    EXPECT_EQ(lp_delete_class("c1"), -1);
    EXPECT_EQ(PSI_errno, 20016);
    // Both deletes were refused, so the printer's configuration and the class with its member must
    // still be in the LP files.
    PRINTER *cfg = getprinter("lp1");
    EXPECT_NE(cfg, nullptr);
    freeprinter(cfg);
    EXPECT_EQ(class_members("c1"), Strings{"lp1"});
    EXPECT_EQ(lp_claim_destination("c1"), 0);
    // Creating the file ends the script's loop, so the interface program does not go on running
    // after the test.
    ozktest::write_file(release, "");
}

} // namespace
