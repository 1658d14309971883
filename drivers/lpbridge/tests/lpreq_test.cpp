// Print requests through the driver against the real scheduler: a job created held with the
// hidden hold, released once spooled, paused and continued with the holds in the request file's
// group, changed, restarted under a new number, cancelled and purged. The scheduler's refusals
// and the cancel retry under the real id run against a scripted scheduler thread.
#include "lpjobs.h"

using namespace lpjobs;

namespace {

class Req : public SchedTest {};

std::vector<std::string> files_of(const REQUEST *r) {
    std::vector<std::string> v;
    for (char **f = r->file_list; f && *f; f++)
        v.push_back(*f);
    return v;
}

std::string text(const char *s) {
    return s ? s : "(null)";
}

TEST_F(Req, StartQueuesAHeldRequestWithTheJobsFields) {
    add_printer("lp1");
    struct Row {
        long options;
        long status; // 0x0800: held with its queue
        const char *option_text;
        const char *group;
    } rows[] = {
        {0x00, 0, "(null)", "DOS---h"},
        {0x01, 0, "nobanner ", "DOS---h"},
        {0x02, 0x0800, "nofilebreak ", "DOS-a-h"},
        {0x04, 0, "stty=-opost ", "DOS---h"},
        {0x07, 0x0800, "nobanner stty=-opost nofilebreak ", "DOS-a-h"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.options);
        Job job("lp1", "quarterly report", "tuser", r.options, "postscript");
        job.add_file("/tmp/banner.ps");
        job.rec.w[JI_COPIES].num = 3;
        job.rec.w[JI_PRIORITY].num = 7;
        job.rec.w[JI_STATUS].num = r.status;
        char path[PATH_MAX] = "";
        long n = start(job, 1, path);
        ASSERT_GT(n, 0);
        EXPECT_EQ(path, reqfile(n, 1));
        REQUEST *q = getrequest((std::to_string(n) + "-0").c_str());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->copies, 3);
        EXPECT_EQ(text(q->destination), "lp1");
        EXPECT_EQ(files_of(q), (std::vector<std::string>{"/tmp/banner.ps", reqfile(n, 1)}));
        EXPECT_EQ(q->actions & ACT_HANDLING, ACT_HOLD);
        EXPECT_EQ(text(q->options), r.option_text);
        EXPECT_EQ(q->priority, 7);
        EXPECT_EQ(text(q->title), "quarterly report");
        EXPECT_EQ(text(q->input_type), "postscript");
        EXPECT_EQ(text(q->user), "tuser");
        EXPECT_EQ(q->alert, nullptr);
        EXPECT_EQ(q->form, nullptr);
        freerequest(q);
        EXPECT_EQ(group_of(n), r.group);
        Seen s = inquire(admin_, id("lp1", n));
        EXPECT_EQ(s.status, MOK);
        EXPECT_NE(s.state & RS_HELD, 0);
    }
}

TEST_F(Req, StartRefusalsLeaveNoFilesBehind) {
    add_printer("lp1");
    auto tmp_entries = [] {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(mapped(lptest::tmpdir())))
            n += e.path().filename().string()[0] != '.';
        return n;
    };
    std::string long_title(LP_MSGMAX, 't');
    struct Row {
        const char *what;
        const char *dest;
        const char *title;
        int psi_errno;
    } rows[] = {
        {"unknown destination", "nosuch", "t", 20008},
        {"id over 29 characters", "abcdefghijklmnopqrstuvwxy", "t", 20000},
        {"title too long for a message", "lp1", long_title.c_str(), 20000},
        {"no destination", nullptr, "t", 20005},
    };
    int before = tmp_entries();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Job job(r.dest, r.title);
        PSI_errno = 0;
        EXPECT_EQ(lp_start_request(job.ptr(), 0, nullptr), -1);
        EXPECT_EQ(PSI_errno, r.psi_errno);
        EXPECT_EQ(tmp_entries(), before);
    }
    // Mode 0 needs no buffer; mode 1 without one fails once the request is queued, and the
    // job still learns its number so that the request can be cancelled.
    Job plain("lp1");
    EXPECT_GT(start(plain, 0, nullptr), 0);
    Job nobuf("lp1");
    PSI_errno = 0;
    EXPECT_EQ(lp_start_request(nobuf.ptr(), 1, nullptr), -1);
    EXPECT_EQ(PSI_errno, 20005);
    ASSERT_GT(nobuf.number(), 0);
    EXPECT_EQ(inquire(admin_, id("lp1", nobuf.number())).status, MOK);
    EXPECT_EQ(lp_cancel_request("lp1", nobuf.number()), 0);
}

TEST_F(Req, UpdateAndSubmitRefreshesTheSizeAndReleases) {
    add_printer("lp1");
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    write_data(n, std::string(1234, 'x'));
    EXPECT_EQ(inquire(admin_, id("lp1", n)).size, 0);
    time_t before = time(nullptr);
    PSI_errno = 0;
    ASSERT_EQ(lp_update_request_and_submit(job.ptr()), 0) << PSI_errno;
    Seen s = inquire(admin_, id("lp1", n));
    EXPECT_EQ(s.size, 1234);
    EXPECT_EQ(s.state & RS_HELD, 0);
    EXPECT_EQ(group_of(n), "DOS----");
    EXPECT_GE(job.rec.w[JI_SUBMIT].num, before - 5);
    EXPECT_LE(job.rec.w[JI_SUBMIT].num, time(nullptr));
    EXPECT_EQ(job.rec.w[JI_SUBMIT].num, s.when);
    EXPECT_EQ(job.status() & (0x0001 | 0x0002 | 0x0800), 0);
    REQUEST *q = getrequest((std::to_string(n) + "-0").c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->actions & ACT_HANDLING, ACT_RESUME);
    freerequest(q);
}

TEST_F(Req, ReleasedRequestIsPrinted) {
    add_printer("lp1", true);
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    write_data(n, "hello printer\n");
    ASSERT_EQ(lp_submit_request("lp1", n), 0) << PSI_errno;
    std::string out = mapped("/var/spool/lp/out/lp1");
    std::string got;
    for (int i = 0; i < 500 && got.empty(); i++) {
        if (std::filesystem::is_directory(out))
            // The scheduler writes each copy as NAME.new and renames it when complete.
            for (auto &e : std::filesystem::directory_iterator(out))
                if (e.path().extension() != ".new")
                    got += ozktest::read_file(e.path());
        if (got.empty())
            usleep(10000);
    }
    EXPECT_EQ(got, "hello printer\n");
}

TEST_F(Req, HoldsOfPauseContinueAndTheQueueLiveInTheGroup) {
    add_printer("lp1");
    struct Step {
        const char *what;
        int op; // 0 submit, 1 pause, 2 continue
        long withqueue;
        const char *group;
        bool held;
    } steps[] = {
        {"queue held at start", -1, 0, "DOS-a-h", true},
        {"submit keeps the queue hold", 0, 0, "DOS-a--", true},
        {"pause by the owner", 1, 0, "DOS-as-", true},
        {"queue released, still paused", 2, 1, "DOS--s-", true},
        {"queue held again", 1, 1, "DOS-as-", true},
        {"owner continues, queue still holds", 2, 0, "DOS-a--", true},
        {"queue released", 2, 1, "DOS----", false},
        {"pause again", 1, 0, "DOS--s-", true},
        {"continue", 2, 0, "DOS----", false},
    };
    Job job("lp1");
    job.rec.w[JI_STATUS].num = 0x0800;
    long n = start(job);
    ASSERT_GT(n, 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        PSI_errno = 0;
        int r = 0;
        void *flag = reinterpret_cast<void *>(s.withqueue);
        if (s.op == 0)
            r = lp_submit_request("lp1", n);
        else if (s.op == 1)
            r = lp_pause_request(flag, n);
        else if (s.op == 2)
            r = lp_continue_request(flag, n);
        ASSERT_EQ(r, 0) << PSI_errno;
        EXPECT_EQ(group_of(n), s.group);
        EXPECT_EQ((inquire(admin_, id("lp1", n)).state & RS_HELD) != 0, s.held);
    }
    // A request the driver has no file for.
    PSI_errno = 0;
    EXPECT_EQ(lp_pause_request(nullptr, 4000), -1);
    EXPECT_EQ(PSI_errno, 20010);
}

TEST_F(Req, SetInfoRewritesSettingsAndPrintsNext) {
    add_printer("lp1");
    Job job("lp1", "first title", "tuser", 0x01, "simple");
    long n = start(job);
    ASSERT_GT(n, 0);
    job.set(JI_TITLE, "second title");
    job.set(JI_USER, nullptr); // unset: the request keeps its user
    job.set(JI_ALERT, "mail tuser");
    job.set(JI_TYPE, nullptr); // null clears the content type
    job.rec.w[JI_COPIES].num = 2;
    job.rec.w[JI_PRIORITY].num = 3;
    job.rec.w[JI_OPTIONS].num = 0x02;
    for (long mode : {0L, 1L}) {
        SCOPED_TRACE(mode);
        PSI_errno = 0;
        ASSERT_EQ(lp_set_job_info(job.ptr(), mode), 0) << PSI_errno;
        REQUEST *q = getrequest((std::to_string(n) + "-0").c_str());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(text(q->title), "second title");
        EXPECT_EQ(text(q->user), "tuser");
        EXPECT_EQ(text(q->alert), "mail tuser");
        EXPECT_EQ(q->input_type, nullptr);
        EXPECT_EQ(q->copies, 2);
        EXPECT_EQ(q->priority, 3);
        EXPECT_EQ(text(q->options), "nofilebreak ");
        EXPECT_EQ(q->actions & ACT_HANDLING, mode == 1 ? ACT_IMMEDIATE : ACT_HOLD);
        freerequest(q);
        // Settings changes keep the server's holds.
        EXPECT_EQ(group_of(n), "DOS---h");
        EXPECT_EQ(job.status() & 0x0001, 0x0001);
    }
    PSI_errno = 0;
    EXPECT_EQ(lp_set_job_info(job.ptr(), 7), -1);
    EXPECT_EQ(PSI_errno, 20000);
}

// The reject state and reason of a printer or class as the scheduler reports it.
std::pair<bool, std::string> rejecting(Admin &a, const char *dest, bool is_class) {
    auto r = a.call(is_class ? S_INQUIRE_CLASS : S_INQUIRE_PRINTER_STATUS, dest);
    if (r.empty())
        return {false, "(no answer)"};
    short st = 0, state = 0;
    char *name, *form, *wheel, *dis, *rej = nullptr, *rid;
    long dt, rt;
    int got = is_class
                  ? getmessage(r.back().raw.data(), R_INQUIRE_CLASS, &st, &name, &state, &rej, &rt)
                  : getmessage(r.back().raw.data(), R_INQUIRE_PRINTER_STATUS, &st, &name, &form,
                               &wheel, &dis, &rej, &state, &rid, &dt, &rt);
    if (got < 0 || !rej)
        return {false, "(bad answer)"};
    return {(state & 0x01) != 0, rej};
}

TEST_F(Req, ResubmitMovesTheJobToANewNumber) {
    add_printer("lp1");
    CLASS c{};
    char member[] = "lp1";
    char *members[] = {member, nullptr};
    c.name = const_cast<char *>("c1");
    c.members = members;
    ASSERT_EQ(putclass("c1", &c), 0);
    ASSERT_EQ(admin_.status(S_LOAD_CLASS, "c1"), MOK);
    ASSERT_EQ(admin_.status(S_ACCEPT_DEST, "c1"), MOK);
    struct Row {
        const char *dest;
        bool is_class;
        bool paused;
        const char *group; // of the new request file: the old one's
    } rows[] = {
        {"lp1", false, true, "DOS--sh"},
        {"c1", true, true, "DOS--sh"},
        {"lp1", false, false, "DOS----"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.dest) + (r.paused ? " paused" : ""));
        Job job(r.dest, "resubmitted");
        long n = start(job);
        ASSERT_GT(n, 0);
        write_data(n, "page one\n");
        if (r.paused) {
            ASSERT_EQ(lp_pause_request(nullptr, n), 0);
        } else {
            // Released but not printed (the printer is disabled).
            ASSERT_EQ(lp_submit_request(r.dest, n), 0);
        }
        // The destination rejects meanwhile: the restart must still queue the new request and
        // leave the destination rejecting with its reason.
        ASSERT_EQ(admin_.status(S_REJECT_DEST, r.dest, "closed for lunch"), MOK);
        PSI_errno = 0;
        ASSERT_EQ(lp_set_job_info(job.ptr(), 2), 0) << PSI_errno;
        long m = job.number();
        EXPECT_NE(m, n);
        EXPECT_EQ(inquire(admin_, id(r.dest, n)).status, MNOINFO);
        Seen s = inquire(admin_, id(r.dest, m));
        EXPECT_EQ(s.status, MOK);
        EXPECT_EQ((s.state & RS_HELD) != 0, r.paused);
        EXPECT_EQ(s.size, 9);
        EXPECT_EQ(job.rec.w[JI_SIZE].num, 9);
        EXPECT_EQ(job.rec.w[JI_SUBMIT].num, s.when);
        REQUEST *q = getrequest((std::to_string(m) + "-0").c_str());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(text(q->title), "resubmitted");
        EXPECT_EQ(files_of(q), std::vector<std::string>{reqfile(m, 1)});
        EXPECT_EQ(q->actions & ACT_HANDLING, r.paused ? ACT_HOLD : 0);
        freerequest(q);
        EXPECT_EQ(ozktest::read_file(mapped(reqfile(m, 1))), "page one\n");
        EXPECT_EQ(group_of(m), r.group);
        EXPECT_EQ(rejecting(admin_, r.dest, r.is_class),
                  (std::pair<bool, std::string>{true, "closed for lunch"}));
        ASSERT_EQ(admin_.status(S_ACCEPT_DEST, r.dest), MOK);
    }
}

TEST_F(Req, ResubmitAcrossFileSystemsKeepsTheDataPath) {
    add_printer("lp1");
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(mapped(lptest::tmpdir()).c_str(), &a) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the test root";
    Job job("lp1");
    long n = start(job);
    ASSERT_GT(n, 0);
    std::string elsewhere = "/dev/shm/lpreq_test." + std::to_string(getpid());
    ASSERT_TRUE(ozktest::write_file(elsewhere, "far away\n"));
    REQUEST *q = getrequest((std::to_string(n) + "-0").c_str());
    ASSERT_NE(q, nullptr);
    char *data[] = {elsewhere.data(), nullptr};
    char **old = q->file_list;
    q->file_list = data;
    ASSERT_EQ(putrequest((std::to_string(n) + "-0").c_str(), q), 0);
    q->file_list = old;
    freerequest(q);
    PSI_errno = 0;
    ASSERT_EQ(lp_set_job_info(job.ptr(), 2), 0) << PSI_errno;
    long m = job.number();
    q = getrequest((std::to_string(m) + "-0").c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(files_of(q), std::vector<std::string>{elsewhere});
    freerequest(q);
    EXPECT_FALSE(ozktest::file_exists(mapped(reqfile(m, 1))));
    unlink(elsewhere.c_str());
}

TEST_F(Req, CancelPurgeAndTickle) {
    add_printer("lp1");
    add_printer("lp2");
    std::vector<long> on1;
    for (int i = 0; i < 3; i++) {
        Job job("lp1");
        on1.push_back(start(job));
    }
    Job other("lp2");
    long keep = start(other);
    ASSERT_GT(keep, 0);

    // Tickle: the scheduler recomputes the size of a changed data file.
    write_data(on1[0], std::string(77, 'z'));
    PSI_errno = 0;
    ASSERT_EQ(lp_tickle_job("lp1", on1[0]), 0) << PSI_errno;
    EXPECT_EQ(inquire(admin_, id("lp1", on1[0])).size, 77);
    PSI_errno = 0;
    EXPECT_EQ(lp_tickle_job("lp1", 4000), -1);
    EXPECT_EQ(PSI_errno, 20000);

    // Cancel under a destination that is not the request's: found under its real id.
    PSI_errno = 0;
    EXPECT_EQ(lp_cancel_request("lp2", on1[0]), 0) << PSI_errno;
    EXPECT_EQ(inquire(admin_, id("lp1", on1[0])).status, MNOINFO);
    struct Row {
        const char *dest;
        long n;
        int psi_errno;
    } refused[] = {
        {"lp1", on1[0], 20020}, // finished: the scheduler still remembers it
        {"lp1", 4000, 20019},   // never existed
        {nullptr, on1[1], 20005},
    };
    for (const Row &r : refused) {
        SCOPED_TRACE(r.n);
        PSI_errno = 0;
        EXPECT_EQ(lp_cancel_request(r.dest, r.n), -1);
        EXPECT_EQ(PSI_errno, r.psi_errno);
    }

    long count = -1;
    PSI_errno = 0;
    EXPECT_EQ(lp_purge_destination("lp1", &count), 0) << PSI_errno;
    EXPECT_EQ(count, 2);
    for (long n : on1)
        EXPECT_EQ(inquire(admin_, id("lp1", n)).status, MNOINFO);
    EXPECT_EQ(inquire(admin_, id("lp2", keep)).status, MOK);
    count = -1;
    EXPECT_EQ(lp_purge_destination("lp1", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PSI_errno, 0);
}

// A scripted scheduler for the statuses the real one gives only in races.
class ReqFake : public lpjobs::FakeTest {};

TEST_F(ReqFake, PrintRequestStatusesAreMappedAndTheFilesRemoved) {
    struct Row {
        int status;
        long check;
        int psi_errno;
    } rows[] = {
        {MNOFILTER, 0, 20003},        {MERRDEST, 0, 20007}, {MNODEST, 0, 20008},
        {MDENYDEST, PCK_TYPE, 20021}, {MDENYDEST, 2, 0},    {MNOSPACE, 0, 0},
    };
    std::atomic<int> status{0};
    std::atomic<long> check{0};
    std::atomic<int> next{10};
    ASSERT_TRUE(fake_.start([&](int fd, int type, char *) {
        if (type == S_ALLOC_FILES)
            return lptest::FakeSched::reply(fd, R_ALLOC_FILES, (int)MOK,
                                            std::to_string(next.load()).c_str());
        if (type == S_PRINT_REQUEST)
            return lptest::FakeSched::reply(fd, R_PRINT_REQUEST, status.load(), "", check.load());
        return false;
    }));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        status = r.status;
        check = r.check;
        Job job("lp1");
        PSI_errno = 0;
        EXPECT_EQ(lp_start_request(job.ptr(), 0, nullptr), -1);
        EXPECT_EQ(PSI_errno, r.psi_errno);
        EXPECT_FALSE(ozktest::file_exists(mapped(reqfile(next, 0))));
        EXPECT_FALSE(ozktest::file_exists(mapped(reqfile(next, 1))));
        next++;
    }
}

TEST_F(ReqFake, CancelRetriesOnceUnderTheRealId) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string copies = mapped(std::string(Lp_Requests) + "/" + u.nodename);
    std::filesystem::create_directories(copies);
    ASSERT_TRUE(ozktest::write_file(copies + "/12-0", "moved-12\nD moved\n"));
    std::mutex mu;
    std::vector<std::string> ids;
    std::atomic<int> second{M2LATE};
    ASSERT_TRUE(fake_.start([&](int fd, int type, char *msg) {
        char *id = nullptr;
        if (type != S_CANCEL_REQUEST || getmessage(msg, S_CANCEL_REQUEST, &id) != type)
            return false;
        std::lock_guard<std::mutex> g(mu);
        ids.push_back(id);
        int st = strcmp(id, "moved-12") == 0 ? second.load() : (int)MUNKNOWN;
        return lptest::FakeSched::reply(fd, R_CANCEL_REQUEST, st);
    }));
    struct Row {
        int second;
        int result;
        int psi_errno;
    } rows[] = {{M2LATE, -1, 20020}, {MUNKNOWN, -1, 20019}, {MOK, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.second);
        second = r.second;
        {
            std::lock_guard<std::mutex> g(mu);
            ids.clear();
        }
        PSI_errno = 0;
        EXPECT_EQ(lp_cancel_request("lp1", 12), r.result);
        EXPECT_EQ(PSI_errno, r.psi_errno);
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(ids, (std::vector<std::string>{"lp1-12", "moved-12"}));
    }
    // Without the scheduler's copy there is nothing to retry.
    PSI_errno = 0;
    EXPECT_EQ(lp_cancel_request("lp1", 13), -1);
    EXPECT_EQ(PSI_errno, 20019);
}

// The scheduler may print a released request and remove its files before the driver reads the
// answer to the end of the change: the change succeeded, though no group can be given back.
TEST_F(ReqFake, RequestGoneAfterTheEndOfItsChangeIsNoFailure) {
    LPJOBS_REQUIRE_DOS_GROUPS();
    std::filesystem::create_directories(mapped(lptest::tmpdir()));
    REQUEST q{};
    q.destination = const_cast<char *>("lp1");
    q.actions = ACT_HOLD;
    ASSERT_EQ(putrequest("22-0", &q), 0);
    ASSERT_EQ(chown(mapped(reqfile(22)).c_str(), 0, getgrnam("DOS--s-")->gr_gid), 0);
    ASSERT_TRUE(fake_.start([&](int fd, int type, char *) {
        if (type == S_START_CHANGE_REQUEST)
            return lptest::FakeSched::reply(fd, R_START_CHANGE_REQUEST, (int)MOK, "22-0");
        if (type == S_END_CHANGE_REQUEST) {
            unlink(mapped(reqfile(22)).c_str());
            return lptest::FakeSched::reply(fd, R_END_CHANGE_REQUEST, (int)MOK, 0L);
        }
        return false;
    }));
    PSI_errno = 0;
    EXPECT_EQ(lp_continue_request(nullptr, 22), 0) << PSI_errno;
    EXPECT_EQ(PSI_errno, 0);
}

TEST_F(ReqFake, ChangeRefusedWhilePrintingLeavesTheFileAlone) {
    LPJOBS_REQUIRE_DOS_GROUPS();
    std::filesystem::create_directories(mapped(lptest::tmpdir()));
    REQUEST q{};
    q.destination = const_cast<char *>("lp1");
    q.actions = ACT_RESUME;
    q.title = const_cast<char *>("old");
    ASSERT_EQ(putrequest("21-0", &q), 0);
    ASSERT_EQ(chown(mapped(reqfile(21)).c_str(), 0, getgrnam("DOS--s-")->gr_gid), 0);
    std::string before = ozktest::read_file(mapped(reqfile(21)));
    std::atomic<int> ends{0};
    ASSERT_TRUE(fake_.start([&](int fd, int type, char *) {
        if (type == S_START_CHANGE_REQUEST)
            return lptest::FakeSched::reply(fd, R_START_CHANGE_REQUEST, (int)MBUSY, "");
        if (type == S_END_CHANGE_REQUEST)
            ends++;
        return false;
    }));
    Job job("lp1", "new");
    job.rec.w[JI_REQNO].num = 21;
    for (long mode : {0L, 1L, 2L}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(lp_set_job_info(job.ptr(), mode), -1);
    }
    EXPECT_EQ(lp_pause_request(nullptr, 21), -1);
    EXPECT_EQ(lp_continue_request(nullptr, 21), -1);
    EXPECT_EQ(ozktest::read_file(mapped(reqfile(21))), before);
    EXPECT_EQ(group_of(21), "DOS--s-");
    EXPECT_EQ(ends, 0);
}

} // namespace
