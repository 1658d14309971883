// Print driver records: the words the builders fill (those the print-system interface frees),
// freeing by the interface without leaks, every allocation failure, and the status words from the
// scheduler's state bits and the request file's DOS attribute group.
#include "lptest.h"

#include "core/alloc.h"
#include "core/fsi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <grp.h>

// Allocation failures on demand: the n-th lmcalloc or lmstrdup from now fails.
static int fail_alloc;
static bool fail_now() {
    return fail_alloc > 0 && --fail_alloc == 0;
}
extern "C" void *lmcalloc(size_t n, size_t size) {
    using Fn = void *(*)(size_t, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmcalloc"));
    return fail_now() ? nullptr : real(n, size);
}
extern "C" char *lmstrdup(const char *text) {
    using Fn = char *(*)(const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmstrdup"));
    return fail_now() ? nullptr : real(text);
}

namespace {

char *s(const char *t) {
    return const_cast<char *>(t);
}

std::vector<std::string> texts(char **list) {
    std::vector<std::string> v;
    for (char **p = list; p && *p; p++)
        v.push_back(*p);
    return v;
}

struct Fixture : ::testing::Test {
    void SetUp() override { lptest::start_psi(); }

    char *files[13] = {s("/tmp/data"), s("f1"), s("f2"), s("f3"), s("f4"), s("f5"), s("f6"),
                       s("f7"),        s("f8"), s("f9"), s("fa"), s("fb"), nullptr};
    REQUEST req() {
        REQUEST r = {};
        r.copies = 3;
        r.destination = s("lp1");
        r.file_list = files;
        r.alert = s("/bin/true");
        r.options = s("nobanner stty=-opost");
        r.priority = 20;
        r.pages = s("1-3");
        r.title = s("report");
        r.input_type = s("simple");
        r.user = s("tuser");
        return r;
    }
    char *types[3] = {s("simple"), s("postscript"), nullptr};
    PRINTER prn() {
        PRINTER p = {};
        p.name = s("lp1");
        p.banner = BAN_ALWAYS;
        p.content_types = types;
        p.device = s("/dev/null");
        p.fault_rec = s("continue");
        p.interface = s("/usr/lib/lp/model/standard");
        p.printer_type = s("dumb");
        p.stty = s("9600");
        p.description = s("first floor");
        p.fault_alert = {s("mail root"), 2, 15};
        return p;
    }
    char *members[3] = {s("lp1"), s("lp2"), nullptr};
};

using LpRecords = Fixture;

TEST_F(LpRecords, JobInfoFromARequestFile) {
    REQUEST r = req();
    PSI_jobinfo *j = nullptr;
    ASSERT_EQ(create_job_info(&r, 77, &j), 0);
    EXPECT_EQ(j->w[0].num, 77);
    EXPECT_STREQ(j->w[1].text, "tuser");
    EXPECT_EQ(j->w[2].num, 3);
    EXPECT_STREQ(j->w[3].text, "lp1");
    // The files after the data file, at most 10.
    EXPECT_EQ(texts(j->w[4].list), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5", "f6",
                                                             "f7", "f8", "f9", "fa"}));
    EXPECT_STREQ(j->w[5].text, "/bin/true");
    EXPECT_EQ(j->w[6].num, 20);
    EXPECT_STREQ(j->w[7].text, "1-3");
    EXPECT_STREQ(j->w[8].text, "report");
    EXPECT_STREQ(j->w[9].text, "simple");
    EXPECT_EQ(j->w[12].text, nullptr);
    EXPECT_EQ(j->w[14].num, 0x05);
    PSI_FreeJobInfo(j);

    // Only the data file: an empty list, never a null one; no list at all likewise.
    char *only[] = {s("/tmp/data"), nullptr};
    r.file_list = only;
    ASSERT_EQ(create_job_info(&r, 1, &j), 0);
    ASSERT_NE(j->w[4].list, nullptr);
    EXPECT_EQ(j->w[4].list[0], nullptr);
    PSI_FreeJobInfo(j);
    r.file_list = nullptr;
    r.user = r.title = r.alert = nullptr;
    ASSERT_EQ(create_job_info(&r, 1, &j), 0);
    ASSERT_NE(j->w[4].list, nullptr);
    EXPECT_EQ(j->w[1].text, nullptr);
    PSI_FreeJobInfo(j);
}

TEST_F(LpRecords, OptionBits) {
    struct Row {
        const char *options;
        int bits;
    } rows[] = {
        {nullptr, 0},          {"", 0},
        {"nobanner", 0x01},    {"nofilebreak", 0x02},
        {"stty=-opost", 0x04}, {"nobanner stty=-opost nofilebreak ", 0x07},
        {"xnobannerx", 0x01},  {"NOBANNER NoFileBreak", 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(lp_options_bits(r.options), r.bits) << (r.options ? r.options : "(null)");
}

TEST_F(LpRecords, PrinterAndClassInformationChainsAreFreedByTheInterface) {
    PRINTER p = prn();
    PSI_printerinfo *a = nullptr, *b = nullptr;
    ASSERT_EQ(copy_printer_info(&p, &a), 0);
    EXPECT_STREQ(a->w[0].text, "lp1");
    EXPECT_EQ(a->w[1].num, BAN_ALWAYS);
    EXPECT_EQ(texts(a->w[2].list), (std::vector<std::string>{"simple", "postscript"}));
    EXPECT_STREQ(a->w[3].text, "/dev/null");
    EXPECT_STREQ(a->w[4].text, "/usr/lib/lp/model/standard");
    EXPECT_STREQ(a->w[5].text, "dumb");
    EXPECT_STREQ(a->w[6].text, "9600");
    EXPECT_STREQ(a->w[7].text, "first floor");
    EXPECT_STREQ(a->w[8].text, "continue");
    EXPECT_STREQ(a->w[9].text, "mail root");
    EXPECT_EQ(a->w[10].num, 2);
    EXPECT_EQ(a->w[11].num, 15);
    EXPECT_EQ(a->w[12].link, nullptr);
    PRINTER bare = {};
    bare.name = s("lp2");
    ASSERT_EQ(copy_printer_info(&bare, &b), 0);
    EXPECT_EQ(b->w[3].text, nullptr);
    ASSERT_NE(b->w[2].list, nullptr);
    a->w[12].link = b;
    PSI_FreePrinterInfo(a);

    CLASS c = {s("cls"), members};
    PSI_classinfo *ci = nullptr, *ci2 = nullptr;
    ASSERT_EQ(copy_class_info(&c, &ci), 0);
    EXPECT_STREQ(ci->w[0].text, "cls");
    EXPECT_EQ(texts(ci->w[1].list), (std::vector<std::string>{"lp1", "lp2"}));
    ASSERT_EQ(copy_class_info(&c, &ci2), 0);
    ci->w[2].link = ci2;
    PSI_FreeClassInfo(ci);
}

// The chains the query operations build: every owned string and every link is freed.
TEST_F(LpRecords, StatusChainsAreFreedByTheInterface) {
    PSI_jobstatus *js = nullptr;
    PSI_classstatus *cs = nullptr;
    PSI_printerstatus *ps = nullptr;
    for (int i = 0; i < 3; i++) {
        PSI_jobstatus *j = lp_new_jobstatus();
        ASSERT_NE(j, nullptr);
        j->w[JS_REQNO].num = i;
        ASSERT_EQ(lp_setstr(&j->w[JS_PRINTER], "lp1"), 0);
        j->w[JS_NEXT].link = js;
        js = j;
        PSI_classstatus *c = lp_new_classstatus();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(lp_setstr(&c->w[CLS_NAME], "cls"), 0);
        ASSERT_EQ(lp_setstr(&c->w[CLS_REASON], "closed"), 0);
        c->w[CLS_NEXT].link = cs;
        cs = c;
        PSI_printerstatus *p = lp_new_printerstatus();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(lp_setstr(&p->w[PRS_NAME], "lp1"), 0);
        ASSERT_EQ(set_psi_printer_status(p, 0x0b, "off", "full", "lp1-9", 1, 2), 0);
        p->w[PRS_NEXT].link = ps;
        ps = p;
    }
    PSI_FreeJobStatus(js);
    PSI_FreeClassStatus(cs);
    PSI_FreePrinterStatus(ps);
    char **copy = lp_duplist(members);
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"lp1", "lp2"}));
    lp_freelist(copy);
}

TEST_F(LpRecords, EveryAllocationFailureFreesThePartialRecord) {
    REQUEST r = req();
    PRINTER p = prn();
    CLASS c = {s("cls"), members};
    PSI_printerstatus *ps = nullptr;
    struct Row {
        const char *what;
        std::function<int()> build;
        std::function<void()> release;
    } rows[] = {
        {"job info",
         [&] {
             PSI_jobinfo *j = reinterpret_cast<PSI_jobinfo *>(1);
             int rc = create_job_info(&r, 5, &j);
             EXPECT_TRUE(rc == 0 || j == nullptr);
             if (rc == 0)
                 PSI_FreeJobInfo(j);
             return rc;
         },
         [] {}},
        {"printer info",
         [&] {
             PSI_printerinfo *i = reinterpret_cast<PSI_printerinfo *>(1);
             int rc = copy_printer_info(&p, &i);
             EXPECT_TRUE(rc == 0 || i == nullptr);
             if (rc == 0)
                 PSI_FreePrinterInfo(i);
             return rc;
         },
         [] {}},
        {"class info",
         [&] {
             PSI_classinfo *i = reinterpret_cast<PSI_classinfo *>(1);
             int rc = copy_class_info(&c, &i);
             EXPECT_TRUE(rc == 0 || i == nullptr);
             if (rc == 0)
                 PSI_FreeClassInfo(i);
             return rc;
         },
         [] {}},
        {"printer status",
         [&] {
             ps = lp_new_printerstatus();
             if (!ps)
                 return -1;
             return set_psi_printer_status(ps, 0x03, "off", "full", "lp1-3", 1, 2);
         },
         [&] {
             PSI_FreePrinterStatus(ps);
             ps = nullptr;
         }},
    };
    for (const Row &row : rows) {
        int failures = 0;
        for (int k = 1;; k++) {
            fail_alloc = k;
            PSI_errno = 0;
            errno = 77;
            int rc = row.build();
            bool failed = fail_alloc == 0;
            fail_alloc = 0;
            row.release();
            if (!failed) {
                EXPECT_EQ(rc, 0) << row.what;
                break;
            }
            failures++;
            EXPECT_EQ(rc, -1) << row.what << " allocation " << k;
            EXPECT_EQ(PSI_errno, LPE_NOMEM) << row.what << " allocation " << k;
            EXPECT_EQ(errno, 0) << row.what << " allocation " << k;
        }
        EXPECT_GT(failures, 1) << row.what;
    }
}

TEST_F(LpRecords, PrinterStatusFromAnInquiry) {
    struct Row {
        unsigned short state;
        const char *dis, *rej, *reqid;
        long bits, current;
        const char *want_dis, *want_rej;
    } rows[] = {
        {0x00, "d", "r", "lp1-4", 0x00, 0, nullptr, nullptr},
        {0x01, "d", "full", nullptr, 0x01, 0, nullptr, "full"},
        {0x01, "d", "", nullptr, 0x01, 0, nullptr, nullptr},
        {0x02, "broken", "r", nullptr, 0x02, 0, "broken", nullptr},
        {0x02, "", "r", nullptr, 0x02, 0, nullptr, nullptr},
        {0x04, nullptr, nullptr, nullptr, 0x04, 0, nullptr, nullptr},
        {0x08, nullptr, nullptr, "lp1-12", 0x08, 12, nullptr, nullptr},
        {0x08, nullptr, nullptr, "my-class-8191", 0x08, 8191, nullptr, nullptr},
        {0x08, nullptr, nullptr, nullptr, 0x08, 0, nullptr, nullptr},
        {0x08, nullptr, nullptr, "nohyphen", 0x08, 0, nullptr, nullptr},
        {0x08, nullptr, nullptr, "lp1-12x", 0x08, 0, nullptr, nullptr},
        {0x10, nullptr, nullptr, nullptr, 0x10, 0, nullptr, nullptr},
        {0x1f, "d", "r", "p-2", 0x1f, 2, "d", "r"},
        {0xffe0, "d", "r", "p-2", 0x00, 0, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        PSI_printerstatus *ps = lp_new_printerstatus();
        ASSERT_NE(ps, nullptr);
        ASSERT_EQ(set_psi_printer_status(ps, r.state, r.dis, r.rej, r.reqid, 100, 200), 0);
        EXPECT_EQ(ps->w[2].num, r.bits) << r.state;
        EXPECT_EQ(ps->w[1].num, r.current) << r.state << " " << (r.reqid ? r.reqid : "");
        EXPECT_STREQ(ps->w[3].text, r.want_dis) << r.state;
        EXPECT_STREQ(ps->w[4].text, r.want_rej) << r.state;
        EXPECT_EQ(ps->w[5].num, 100);
        EXPECT_EQ(ps->w[6].num, 200);
        PSI_FreePrinterStatus(ps);
    }
}

TEST_F(LpRecords, RequestNumberOfAnId) {
    struct Row {
        const char *id;
        long n;
    } rows[] = {
        {"lp1-12", 12},       {"a-b-7", 7},
        {"lp1-0", 0},         {"lp1-", -1},
        {"lp1", -1},          {nullptr, -1},
        {"lp1-12x", -1},      {"lp1- 12", -1},
        {"lp1-+3", -1},       {"p-123456789", 123456789},
        {"p-1234567890", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(lp_idnumber(r.id), r.n) << (r.id ? r.id : "(null)");
}

TEST_F(LpRecords, JobStatusFromStateBitsAndTheRequestFileGroup) {
    OZK_REQUIRE_ROOT();
    for (const char *g : {"DOS----", "DOS---h", "DOS--s-", "DOS-a--", "DOS-ash"})
        if (!ozktest::have_group(g))
            GTEST_SKIP() << "needs the DOS attribute groups";
    std::string dir = lptest::mapped(lptest::tmpdir());
    Lptmpdir = lmstrdup(lptest::tmpdir().c_str());
    ASSERT_TRUE(ozktest::write_file(dir + "/5-0", "C 1\n"));
    struct Row {
        unsigned short state;
        const char *group; // null: the request file is missing
        long status;
    } rows[] = {
        {0x0001, "DOS---h", 0x0401}, {0x0001, "DOS--s-", 0x0402}, {0x0001, "DOS-a--", 0x0C00},
        {0x0001, "DOS-ash", 0x0C03}, {0x0001, "DOS----", 0x0400}, {0x0000, "DOS-ash", 0x0400},
        {0x0001, "root", 0x0002},    {0x0000, "root", 0x0000},    {0x0001, nullptr, 0x0000},
        {0x0002, "root", 0x1004},    {0x0008, "root", 0x1008},    {0x0020, "root", 0x1020},
        {0x0800, "root", 0x1100},    {0x0010, "root", 0x2010},    {0x0040, "root", 0x2040},
        {0x0100, "root", 0x2080},    {0x8000, "root", 0x0200},    {0x0009, "DOS--s-", 0x140A},
    };
    for (const Row &r : rows) {
        if (r.group) {
            ozktest::write_file(dir + "/5-0", "C 1\n");
            struct group *gr = getgrnam(r.group);
            ASSERT_NE(gr, nullptr);
            ASSERT_EQ(chown((dir + "/5-0").c_str(), 0, gr->gr_gid), 0);
        } else {
            unlink((dir + "/5-0").c_str());
        }
        long status = -1;
        EXPECT_EQ(set_psi_job_status(r.state, 5, &status), 0);
        EXPECT_EQ(status, r.status) << std::hex << r.state << " " << (r.group ? r.group : "-");
    }
    // Any other failure to examine the file fails.
    lmfree(Lptmpdir);
    Lptmpdir = lmstrdup((lptest::tmpdir() + "/5-0").c_str());
    ozktest::write_file(dir + "/5-0", "C 1\n");
    PSI_errno = 0;
    long status = -1;
    EXPECT_EQ(set_psi_job_status(1, 5, &status), -1);
    EXPECT_EQ(PSI_errno, LPE_FAIL);
}

TEST_F(LpRecords, HoldBitsFromAttributes) {
    PSI_jobinfo j = {};
    struct Row {
        long before;
        int attrs;
        long after;
    } rows[] = {
        {0x0000, 0x02, 0x0001}, {0x0000, 0x04, 0x0002}, {0x0000, 0x20, 0x0800},
        {0x0000, 0x26, 0x0803}, {0x0803, 0x00, 0x0000}, {0x1408, 0x04, 0x140A},
        {0x0801, 0x04, 0x0002},
    };
    for (const Row &r : rows) {
        j.w[JI_STATUS].num = r.before;
        set_job_status(&j, r.attrs);
        EXPECT_EQ(j.w[JI_STATUS].num, r.after) << std::hex << r.before << " " << r.attrs;
    }
}

} // namespace
