// Request queries of the print driver against the real scheduler: request lists over several
// destinations with their status words, job information copied from the request file, sizes
// refreshed or taken from the data file, ids the scheduler knows under another destination, and
// the request file tests. Malformed replies run against a scripted scheduler thread.
#include "lpjobs.h"

#include <linux/capability.h>
#include <sys/syscall.h>

using namespace lpjobs;

namespace {

class Query : public SchedTest {};

const char *as_id(long n) {
    return reinterpret_cast<const char *>(static_cast<intptr_t>(n));
}

std::vector<long> numbers(const PSI_jobstatus *c) {
    std::vector<long> v;
    for (; c; c = static_cast<const PSI_jobstatus *>(c->w[JS_NEXT].link))
        v.push_back(c->w[JS_REQNO].num);
    return v;
}

std::vector<std::string> list(char **l) {
    std::vector<std::string> v;
    for (; l && *l; l++)
        v.push_back(*l);
    return v;
}

// Leaves this process without the capabilities that let root read any file.
bool drop_file_capabilities() {
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[2] = {};
    if (syscall(SYS_capget, &h, d) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        d[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &h, d) == 0;
}

TEST_F(Query, SpooledRequestsOverSeveralDestinations) {
    add_printer("lp1");
    add_printer("lp2");
    Job a1("lp1"), a2("lp1"), b1("lp2");
    long n1 = start(a1), n2 = start(a2), n3 = start(b1);
    ASSERT_TRUE(n1 > 0 && n2 > 0 && n3 > 0);
    ASSERT_EQ(lp_pause_request(nullptr, n2), 0);
    time_t now = time(nullptr);

    PSI_jobstatus *chain = nullptr;
    PSI_errno = 0;
    ASSERT_EQ(lp_get_printers_spooled_requests("lp1", &chain), 0) << PSI_errno;
    EXPECT_EQ(numbers(chain), (std::vector<long>{n1, n2}));
    struct Want {
        long status;
    } want[] = {
        {0x0401}, // held while spooling, group is a DOS attribute group
        {0x0403}, // paused too: held by the owner
    };
    const PSI_jobstatus *c = chain;
    for (const Want &w : want) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->w[JS_STATUS].num, w.status) << c->w[JS_REQNO].num;
        EXPECT_STREQ(c->w[JS_PRINTER].text, "");
        EXPECT_LE(std::labs(c->w[JS_SUBMIT].num - now), 5);
        c = static_cast<const PSI_jobstatus *>(c->w[JS_NEXT].link);
    }
    PSI_FreeJobStatus(chain);

    chain = nullptr;
    ASSERT_EQ(lp_get_all_spooled_requests(&chain), 0);
    EXPECT_EQ(numbers(chain), (std::vector<long>{n1, n2, n3}));
    PSI_FreeJobStatus(chain);

    // No requests at all, and no destination.
    for (long n : {n1, n2})
        ASSERT_EQ(lp_cancel_request("lp1", n), 0);
    ASSERT_EQ(lp_cancel_request("lp2", n3), 0);
    struct Row {
        const char *what;
        std::function<int(PSI_jobstatus **)> call;
        int psi_errno;
    } rows[] = {
        {"all, idle", [](PSI_jobstatus **c) { return lp_get_all_spooled_requests(c); }, 20010},
        {"one, idle", [](PSI_jobstatus **c) { return lp_get_printers_spooled_requests("lp1", c); },
         20010},
        {"null", [](PSI_jobstatus **c) { return lp_get_printers_spooled_requests(nullptr, c); },
         20005},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        chain = reinterpret_cast<PSI_jobstatus *>(&chain);
        PSI_errno = 0;
        EXPECT_EQ(r.call(&chain), -1);
        EXPECT_EQ(PSI_errno, r.psi_errno);
        if (r.psi_errno != 20005) {
            EXPECT_EQ(chain, nullptr);
        }
    }
}

TEST_F(Query, JobInformationComesFromTheRequestFile) {
    add_printer("lp1");
    Job with_file("lp1", "annual", "tuser", 0x05, "postscript");
    with_file.add_file("/tmp/banner.ps");
    with_file.rec.w[JI_COPIES].num = 2;
    with_file.rec.w[JI_PRIORITY].num = 9;
    Job only_data("lp1", "memo", "other", 0x02, "simple");
    long n1 = start(with_file), n2 = start(only_data);
    ASSERT_TRUE(n1 > 0 && n2 > 0);
    struct Row {
        long n;
        const char *user, *title, *type;
        long copies, priority, options;
        std::vector<std::string> files; // the request's files after the first
    } rows[] = {
        {n1, "tuser", "annual", "postscript", 2, 9, 0x05, {reqfile(n1, 1)}},
        {n2, "other", "memo", "simple", 1, 20, 0x02, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        PSI_jobinfo *info = nullptr;
        PSI_errno = 0;
        ASSERT_EQ(lp_get_job_info(as_id(r.n), &info), 0) << PSI_errno;
        EXPECT_EQ(info->w[JI_REQNO].num, r.n);
        EXPECT_STREQ(info->w[JI_USER].text, r.user);
        EXPECT_EQ(info->w[JI_COPIES].num, r.copies);
        EXPECT_STREQ(info->w[JI_DEST].text, "lp1");
        ASSERT_NE(info->w[JI_FILES].list, nullptr);
        EXPECT_EQ(list(info->w[JI_FILES].list), r.files);
        EXPECT_EQ(info->w[JI_ALERT].text, nullptr);
        EXPECT_EQ(info->w[JI_PRIORITY].num, r.priority);
        EXPECT_STREQ(info->w[JI_TITLE].text, r.title);
        EXPECT_STREQ(info->w[JI_TYPE].text, r.type);
        EXPECT_EQ(info->w[JI_OPTIONS].num, r.options);
        EXPECT_EQ(info->w[JI_STATUS].num, 0x0401);
        EXPECT_EQ(info->w[JI_SIZE].num, 0);
        EXPECT_EQ(info->w[JI_SUBMIT].num, inquire(admin_, id("lp1", r.n)).when);
        EXPECT_EQ(info->w[JI_PRINTER].text, nullptr);
        PSI_FreeJobInfo(info);
    }
}

TEST_F(Query, SizesAreRefreshedOrTakenFromTheDataFile) {
    add_printer("lp1");
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    // The scheduler has no size yet: the data file's size answers.
    write_data(n, std::string(300, 'a'));
    long size = -1;
    time_t when = 0;
    PSI_errno = 0;
    ASSERT_EQ(lp_get_job_size_and_time(job.ptr(), &size, &when), 0) << PSI_errno;
    EXPECT_EQ(size, 300);
    EXPECT_EQ(when, inquire(admin_, id("lp1", n)).when);
    EXPECT_EQ(inquire(admin_, id("lp1", n)).size, 0);

    // Held for a change (someone else's change under way): both queries refresh the size.
    struct Row {
        const char *what;
        size_t bytes;
        std::function<long()> size;
    } rows[] = {
        {"job information", 500,
         [&] {
             PSI_jobinfo *info = nullptr;
             if (lp_get_job_info(as_id(n), &info) != 0)
                 return -1L;
             long s = info->w[JI_SIZE].num;
             PSI_FreeJobInfo(info);
             return s;
         }},
        {"size and time", 800,
         [&] {
             long s = -1;
             return lp_get_job_size_and_time(job.ptr(), &s, nullptr) == 0 ? s : -1L;
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(admin_.status(S_START_CHANGE_REQUEST, id("lp1", n).c_str()), MOK);
        ASSERT_NE(inquire(admin_, id("lp1", n)).state & RS_CHANGING, 0);
        write_data(n, std::string(r.bytes, 'b'));
        PSI_errno = 0;
        EXPECT_EQ(r.size(), static_cast<long>(r.bytes)) << PSI_errno;
        EXPECT_EQ(inquire(admin_, id("lp1", n)).size, static_cast<long>(r.bytes));
    }
}

TEST_F(Query, RequestUnderAnotherDestinationIsFoundUnderItsRealId) {
    add_printer("lp1");
    add_printer("lp2");
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    write_data(n, "abc");
    ASSERT_EQ(lp_tickle_job("lp1", n), 0);
    Job moved("lp2");
    moved.rec.w[JI_REQNO].num = n;
    long size = -1;
    time_t when = 0;
    PSI_errno = 0;
    ASSERT_EQ(lp_get_job_size_and_time(moved.ptr(), &size, &when), 0) << PSI_errno;
    EXPECT_EQ(size, 3);
    EXPECT_EQ(when, inquire(admin_, id("lp1", n)).when);
    unsigned short state = 0;
    char *printer = nullptr;
    EXPECT_EQ(prinqrequest(id("lp2", n).c_str(), &size, &when, &state, &printer), 0);
    EXPECT_NE(state & RS_HELD, 0);
    ASSERT_NE(printer, nullptr);
    EXPECT_STREQ(printer, "");
    // Unknown under both ids.
    PSI_errno = 0;
    EXPECT_EQ(prinqrequest(id("lp2", 4000).c_str(), &size, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(PSI_errno, 20010);
    PSI_errno = 0;
    EXPECT_EQ(prinqrequest(std::string(30, 'x').c_str(), &size, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(PSI_errno, 20000);
}

TEST_F(Query, RequestFileTests) {
    add_printer("lp1");
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    struct Row {
        long n;
        int exists;
        const char *dest;
        int psi_errno; // of the destination and information queries
    } rows[] = {
        {n, 0, "lp1", 0},           {4000, -1, nullptr, 20010}, {0, -1, nullptr, 20010},
        {8192, -1, nullptr, 20010}, {-3, -1, nullptr, 20010},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        PSI_errno = 0;
        EXPECT_EQ(lp_request_exists(as_id(r.n)), r.exists);
        EXPECT_EQ(PSI_errno, 0);
        char *dest = nullptr;
        EXPECT_EQ(lp_get_destination_of_jobid(as_id(r.n), &dest), r.dest ? 0 : -1);
        EXPECT_EQ(PSI_errno, r.psi_errno);
        if (r.dest) {
            EXPECT_STREQ(dest, r.dest);
            lmfree(dest);
            continue;
        }
        EXPECT_EQ(dest, nullptr);
        PSI_jobinfo *info = nullptr;
        PSI_errno = 0;
        EXPECT_EQ(lp_get_job_info(as_id(r.n), &info), -1);
        EXPECT_EQ(PSI_errno, 20010);
        EXPECT_EQ(info, nullptr);
    }

    // A request file the process may not read.
    ASSERT_EQ(chmod(mapped(reqfile(n)).c_str(), 0), 0);
    auto unreadable = [n] {
        PSI_jobinfo *info = nullptr;
        PSI_errno = 0;
        int r = lp_get_job_info(as_id(n), &info);
        return r == -1 && PSI_errno == 20004 && info == nullptr ? 0 : 1;
    };
    if (ozktest::is_root()) {
        int st = ozktest::run_in_child([&] { return drop_file_capabilities() ? unreadable() : 2; });
        EXPECT_EQ(ozktest::exit_code(st), 0);
    } else {
        EXPECT_EQ(unreadable(), 0);
    }
}

// The scheduler's own copies, for the real-id look-up.
class RealId : public ::testing::Test {
protected:
    void SetUp() override {
        lp_close_spooler();
        ozktest::remove_tree(ozktest::root_path("lp"));
        lptest::start_psi();
        struct utsname u;
        ASSERT_EQ(uname(&u), 0);
        dir_ = mapped(std::string(Lp_Requests) + "/" + u.nodename);
        std::filesystem::create_directories(dir_);
    }
    std::string dir_;
};

TEST_F(RealId, FirstLineOfTheSchedulersCopy) {
    std::string id29 = std::string(26, 'p') + "-55"; // 29 characters
    std::string id30 = std::string(27, 'p') + "-55";
    struct Row {
        long n;
        std::string first;
        const char *want; // null: no real id
    } rows[] = {
        {55, "lp1-55\nD lp1\n", "lp1-55"},
        {55, "moved-55", "moved-55"},
        {55, id29 + "\n", id29.c_str()},
        {55, id30 + "\n", nullptr},
        {55, "", nullptr},
        {55, "\nlp1-55\n", nullptr},
        {55, "lp1-56\n", nullptr},  // another request
        {55, "lp1-55x\n", nullptr}, // no number
        {55, "lp1\n", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.first);
        ASSERT_TRUE(ozktest::write_file(dir_ + "/" + std::to_string(r.n) + "-0", r.first));
        char *got = get_real_request_id(r.n);
        if (r.want) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.want);
        } else {
            EXPECT_EQ(got, nullptr) << got;
        }
        lmfree(got);
    }
    for (long n : {56L, 0L, -1L, 8192L})
        EXPECT_EQ(get_real_request_id(n), nullptr) << n;
}

class QueryFake : public lpjobs::FakeTest {};

TEST_F(QueryFake, BadRepliesFailTheListAndKeepTheChannelInStep) {
    std::mutex mu;
    std::string bad;
    int final_status = MOK;
    ASSERT_TRUE(fake_.start([&](int fd, int type, char *msg) {
        char *form, *dest, *id, *user, *wheel;
        if (type != S_INQUIRE_REQUEST ||
            getmessage(msg, S_INQUIRE_REQUEST, &form, &dest, &id, &user, &wheel) != type)
            return false;
        std::lock_guard<std::mutex> g(mu);
        auto one = [&](int st, const char *rid) {
            return lptest::FakeSched::reply(fd, R_INQUIRE_REQUEST, st, rid, "tuser", 10L, 1000L, 1,
                                            "", "", "");
        };
        if (strcmp(dest, "bad") == 0)
            return one(MOKMORE, "lp1-1") && one(MOKMORE, bad.c_str()) && one(MOKMORE, "lp1-3") &&
                   one(final_status, "lp1-4");
        return one(MOK, "lp1-1");
    }));
    for (const char *id : {"lp1", "lp1-", "lp1-12x", "lp1-8192", "lp1-123456789012", "-", ""}) {
        SCOPED_TRACE(id);
        {
            std::lock_guard<std::mutex> g(mu);
            bad = id;
        }
        PSI_jobstatus *chain = nullptr;
        PSI_errno = 0;
        EXPECT_EQ(lp_get_printers_spooled_requests("bad", &chain), -1);
        EXPECT_EQ(PSI_errno, 20000);
        EXPECT_EQ(chain, nullptr);
        // The replies left of the failed list were drained: the next answer is its own.
        PSI_errno = 0;
        ASSERT_EQ(lp_get_printers_spooled_requests("good", &chain), 0) << PSI_errno;
        EXPECT_EQ(numbers(chain), std::vector<long>{1});
        PSI_FreeJobStatus(chain);
    }
    // A last reply that is neither "done" nor "none".
    {
        std::lock_guard<std::mutex> g(mu);
        bad = "lp1-2";
        final_status = MNOSPACE;
    }
    PSI_jobstatus *chain = nullptr;
    PSI_errno = 0;
    EXPECT_EQ(lp_get_printers_spooled_requests("bad", &chain), -1);
    EXPECT_EQ(PSI_errno, 20000);
    EXPECT_EQ(chain, nullptr);
}

} // namespace
