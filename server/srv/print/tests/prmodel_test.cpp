// The print model over a print driver double: destination status and control, the lookup rules,
// queue parameters, printer lists and datatypes, job status, job information, the retention of
// deleted jobs, pending queue deletion and the driver failures that must not delete shares.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/shmem.h"
#include "secstore/share.h"
#include "srvsmb/entry.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Control messages the model sends (a deleted queue's share) are counted, not sent.
int mcp_sent;
extern "C" int mcpsend(int, const McpPiece *, const uint32_t *) {
    mcp_sent++;
    return 0;
}

namespace {

// Bit 0x01 means rejecting and 0x02 disabled, as d_reject and d_disable set them. The default 0 is
// a printer that is enabled and accepting.
struct FakePrinter {
    long bits = 0;
    std::string disreason, rejreason;
};
// The tests fill this by position, as in {41, "Q1", "tuser/PC7,#pages=3", "", "", 0, 500}, so a
// field added or moved here shifts the values in those lists.
struct FakeRequest {
    long reqno;
    std::string dest, user, title, alert;
    long status = 0;
    long submit = 0;
};

// The print system the double stands for, and the calls it got.
struct Fake {
    // A sorted map, so the status chain built from it comes out in name order, whatever order a
    // test adds the printers in.
    std::map<std::string, FakePrinter> printers;
    std::map<std::string, std::vector<std::string>> classes;
    // The order of this vector is the scheduler's queue order: the request chains follow it and
    // d_setjobinfo rearranges it.
    std::vector<FakeRequest> requests;
    // An operation that was not called has no entry, so an empty map means that no counted call
    // was made.
    std::map<std::string, int> calls;
    std::vector<long> setmodes; // the mode of every SetJobInfo
    long next_reqno = 50;       // the number a resubmitted request gets
    int destid_fail = 0;        // PSI_errno of a failing GetDestID, 0 for none
    // PSI_errno of a failing EnablePrinter, 0 for none.
    int enable_fail = 0;
    // Starts at 1 so that a caller whose remembered stamp is 0 sees a change at its first
    // question. A test that edits the classes by hand must raise it itself.
    time_t stamp = 1;
} fake;

// The copy comes from the lm allocator because records are released with it: d_allspooled gives
// one of these strings to lmfree.
char *dup(const std::string &s) {
    return lmstrdup(s.c_str());
}
// The extra zeroed slot is the null that ends the list. An empty vector gives a list holding just
// that null, not a null pointer.
char **duplist(const std::vector<std::string> &v) {
    char **l = static_cast<char **>(lmcalloc(v.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < v.size(); i++)
        l[i] = dup(v[i]);
    return l;
}
void count(const char *op) {
    fake.calls[op]++;
}

// The words must sit where the model reads them: name in 0, state bits in 2, disable reason in 3,
// reject reason in 4. Zeroed memory leaves the link in word 7 null, which ends a chain.
PSI_printerstatus *pstatus(const std::string &name, const FakePrinter &p) {
    auto *r = static_cast<PSI_printerstatus *>(lmcalloc(1, sizeof(PSI_printerstatus)));
    r->w[0].text = dup(name);
    r->w[2].num = p.bits;
    // No reason is passed as a null pointer, not as an empty string, so the model's handling of a
    // missing text is exercised too.
    r->w[3].text = p.disreason.empty() ? nullptr : dup(p.disreason);
    r->w[4].text = p.rejreason.empty() ? nullptr : dup(p.rejreason);
    return r;
}
// Word 2 is the destination, left empty here. Only d_allspooled fills it, since a caller asking
// for one destination already knows the name.
PSI_jobstatus *jstatus(const FakeRequest &q) {
    auto *r = static_cast<PSI_jobstatus *>(lmcalloc(1, sizeof(PSI_jobstatus)));
    r->w[0].num = q.reqno;
    r->w[1].num = q.status;
    r->w[2].text = dup("");
    r->w[3].num = q.submit;
    return r;
}
// The driver takes a request by its number in the pointer argument.
FakeRequest *request(const char *id) {
    // The pointer's value is the number itself, 41 for request 41, and must not be dereferenced.
    // The result points into the vector, so it is good only until a request is added or erased.
    for (auto &q : fake.requests)
        if (q.reqno == long(reinterpret_cast<intptr_t>(id)))
            return &q;
    return nullptr;
}

// There are three answers: 0 for a known name, 1 for a name that surely does not exist, and -1
// when the driver cannot tell. The model may drop a queue or a share on 1 but not on -1.
int d_getdestid(const char *dest) {
    count("GetDestID");
    // Tested before the lookup, so while a failure is set even an existing printer or class gets
    // -1.
    if (fake.destid_fail) {
        PSI_errno = fake.destid_fail;
        return -1;
    }
    return fake.printers.count(dest) || fake.classes.count(dest) ? 0 : 1;
}
int d_getjobinfo(const char *id, PSI_jobinfo **cell) {
    count("GetJobInfo");
    FakeRequest *q = request(id);
    if (!q) {
        // The same number that the request chains give when they are empty. The tests of deleted
        // jobs depend on this call failing once the request is gone.
        PSI_errno = 20010;
        return -1;
    }
    auto *r = static_cast<PSI_jobinfo *>(lmcalloc(1, sizeof(PSI_jobinfo)));
    r->w[0].num = q->reqno;
    r->w[1].text = dup(q->user);
    r->w[2].num = 1;
    r->w[3].text = dup(q->dest);
    // A request without files has an empty list here, not a null one.
    r->w[4].list = duplist({});
    r->w[5].text = q->alert.empty() ? nullptr : dup(q->alert);
    r->w[8].text = q->title.empty() ? nullptr : dup(q->title);
    r->w[11].num = q->submit;
    r->w[13].num = q->status;
    *cell = r;
    return 0;
}
// Builds a linked chain in map order. The tail always points at the link to fill next, so no case
// is needed for the first record.
int d_getallclassstatus(PSI_classstatus **chain) {
    count("GetAllClassStatus");
    PSI_classstatus *head = nullptr, **tail = &head;
    for (auto &c : fake.classes) {
        auto *r = static_cast<PSI_classstatus *>(lmcalloc(1, sizeof(PSI_classstatus)));
        r->w[0].text = dup(c.first);
        *tail = r;
        tail = reinterpret_cast<PSI_classstatus **>(&r->w[4].link);
    }
    // No classes at all is reported as a failure with an error number, and the caller's pointer
    // stays unset, so the model must tell this from a real breakdown.
    if (!head) {
        PSI_errno = 20015;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_getclassstatus(const char *cls, PSI_classstatus **cell) {
    count("GetClassStatus");
    if (!fake.classes.count(cls)) {
        PSI_errno = 20015;
        return -1;
    }
    auto *r = static_cast<PSI_classstatus *>(lmcalloc(1, sizeof(PSI_classstatus)));
    r->w[0].text = dup(cls);
    *cell = r;
    return 0;
}
int d_getmembers(const char *cls, char ***members) {
    count("GetMembersOfClass");
    // This check has to come before the subscript below, which would otherwise add an empty class
    // under the name asked for.
    if (!fake.classes.count(cls)) {
        PSI_errno = 20015;
        return -1;
    }
    *members = duplist(fake.classes[cls]);
    return 0;
}
int d_deleteclass(const char *cls) {
    count("DeleteClass");
    fake.classes.erase(cls);
    // Moves the stamp as the scheduler would, so the next ClassStatusChanged tells the model to
    // read its classes again.
    fake.stamp++;
    return 0;
}
int d_getclassinfo(const char *cls, PSI_classinfo **cell) {
    count("GetClassInfo");
    if (!fake.classes.count(cls)) {
        PSI_errno = 20015;
        return -1;
    }
    auto *r = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    r->w[0].text = dup(cls);
    r->w[1].list = duplist(fake.classes[cls]);
    *cell = r;
    return 0;
}
int d_spooled(const char *dest, PSI_jobstatus **cell) {
    count("GetPrintersSpooledRequests");
    PSI_jobstatus *head = nullptr, **tail = &head;
    for (auto &q : fake.requests)
        if (q.dest == dest) {
            *tail = jstatus(q);
            tail = reinterpret_cast<PSI_jobstatus **>(&(*tail)->w[4].link);
        }
    // A destination without requests answers -1, yet PrintJobSync must return 0 for it and drop
    // the jobs it had listed.
    if (!head) {
        PSI_errno = 20010;
        return -1;
    }
    *cell = head;
    return 0;
}
int d_allspooled(PSI_jobstatus **chain) {
    count("GetAllSpooledRequests");
    PSI_jobstatus *head = nullptr, **tail = &head;
    for (auto &q : fake.requests) {
        *tail = jstatus(q);
        // The empty string from jstatus is released before the destination takes its place, or
        // each record would leak it.
        lmfree((*tail)->w[2].text);
        (*tail)->w[2].text = dup(q.dest);
        tail = reinterpret_cast<PSI_jobstatus **>(&(*tail)->w[4].link);
    }
    if (!head) {
        PSI_errno = 20010;
        return -1;
    }
    *chain = head;
    return 0;
}
// Answers 0 for a request that exists and -1 otherwise, without touching PSI_errno.
int d_exists(const char *id) {
    count("RequestExists");
    return request(id) ? 0 : -1;
}
int d_destofjob(const char *id, char **dest) {
    count("GetDestinationOfJobID");
    FakeRequest *q = request(id);
    if (!q)
        return -1;
    *dest = dup(q->dest);
    return 0;
}
int d_allprinterstatus(PSI_printerstatus **chain) {
    count("GetAllPrinterStatus");
    PSI_printerstatus *head = nullptr, **tail = &head;
    for (auto &p : fake.printers) {
        *tail = pstatus(p.first, p.second);
        // Printer records link through word 7, while the class and job records link through word
        // 4.
        tail = reinterpret_cast<PSI_printerstatus **>(&(*tail)->w[7].link);
    }
    if (!head) {
        PSI_errno = 20014;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_printerinfo(const char *name, PSI_printerinfo **cell) {
    count("GetPrinterInfo");
    if (!fake.printers.count(name)) {
        PSI_errno = 20014;
        return -1;
    }
    auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
    r->w[0].text = dup(name);
    r->w[2].list = duplist({"simple"});
    *cell = r;
    return 0;
}
int d_printerstatus(const char *name, PSI_printerstatus **cell) {
    count("GetPrinterStatus");
    if (!fake.printers.count(name)) {
        PSI_errno = 20014;
        return -1;
    }
    *cell = pstatus(name, fake.printers[name]);
    return 0;
}
// Sets the disabled bit alone. A full pause also needs SetDestToReject, which is why the tests
// look for both bits, 0x03.
int d_disable(const char *name, const char *reason, int) {
    count("DisablePrinter");
    fake.printers[name].bits |= 0x02;
    fake.printers[name].disreason = reason ? reason : "";
    return 0;
}
int d_enable(const char *name) {
    count("EnablePrinter");
    // The failure returns before the bit is cleared, so the printer stays disabled and a later
    // continue still has work to do.
    if (fake.enable_fail) {
        PSI_errno = fake.enable_fail;
        return -1;
    }
    fake.printers[name].bits &= ~0x02L;
    return 0;
}
int d_reject(const char *name, const char *reason) {
    count("SetDestToReject");
    // The destination may be a class, which has no state here: the call still succeeds, and the
    // check keeps the subscript from inventing a printer with the class's name.
    if (fake.printers.count(name)) {
        fake.printers[name].bits |= 0x01;
        fake.printers[name].rejreason = reason ? reason : "";
    }
    return 0;
}
int d_accept(const char *name) {
    count("SetDestToAccept");
    if (fake.printers.count(name))
        fake.printers[name].bits &= ~0x01L;
    return 0;
}
int d_addprinter(void *name, void *, void *) {
    count("AddPrinter");
    // The subscript alone creates the entry, enabled and accepting. A printer that is already
    // there keeps its bits and reasons.
    fake.printers[static_cast<const char *>(name)];
    return 0;
}
// Not counted, so a test that expects an empty call map is not disturbed by it.
int d_spoolerstatus(void) {
    return 0;
}
int d_close(void) {
    return 0;
}
// Unlike the calls that go through request, this one gets the number as a plain long. An unknown
// number is an error, which separates a second cancel from the first.
int d_cancel(const char *, long reqno) {
    count("CancelRequest");
    for (size_t i = 0; i < fake.requests.size(); i++)
        if (fake.requests[i].reqno == reqno) {
            fake.requests.erase(fake.requests.begin() + long(i));
            return 0;
        }
    PSI_errno = 20019;
    return -1;
}
// A scheduler that answers in its queue order: print next moves the request to the front,
// a resubmission gives it a new number at the end.
int d_setjobinfo(void *rec, long mode) {
    count("SetJobInfo");
    // Noted before the search, so a call for a request that no longer exists is recorded as well.
    fake.setmodes.push_back(mode);
    auto *ji = static_cast<PSI_jobinfo *>(rec);
    for (size_t i = 0; i < fake.requests.size(); i++) {
        if (fake.requests[i].reqno != ji->w[0].num)
            continue;
        // Copied before the erase, which shifts the later elements and would leave a reference to
        // the wrong request.
        FakeRequest q = fake.requests[i];
        fake.requests.erase(fake.requests.begin() + long(i));
        if (mode == 1) {
            fake.requests.insert(fake.requests.begin(), q);
        } else if (mode == 2) {
            // The new number goes into the stored copy and back into the caller's record, which is
            // how the model learns it: with next_reqno at 50, request 9 returns as 50.
            ji->w[0].num = q.reqno = fake.next_reqno++;
            fake.requests.push_back(q);
        } else {
            // In another mode the request goes back to index i, so the order and the number stay
            // as they were.
            fake.requests.insert(fake.requests.begin() + long(i), q);
        }
        return 0;
    }
    PSI_errno = 20010;
    return -1;
}
// The caller's cell is its memory of the last stamp. An equal stamp answers 0; a different one is
// stored and answers 1, so one change is reported once to each cell.
int d_changed(time_t *cell) {
    count("ClassStatusChanged");
    if (*cell == fake.stamp)
        return 0;
    *cell = fake.stamp;
    return 1;
}

// Built in a lambda so that the functions can be set by name. Entries not assigned stay null, so a
// model call that needs a further one requires a double here first.
PSI_funcptrs table = [] {
    PSI_funcptrs t = {};
    t.version = 1;
    t.GetDestID = d_getdestid;
    t.GetJobInfo = d_getjobinfo;
    t.GetAllClassStatus = d_getallclassstatus;
    t.GetClassStatus = d_getclassstatus;
    t.GetMembersOfClass = d_getmembers;
    t.DeleteClass = d_deleteclass;
    t.GetClassInfo = d_getclassinfo;
    t.GetPrintersSpooledRequests = d_spooled;
    t.GetAllSpooledRequests = d_allspooled;
    t.RequestExists = d_exists;
    t.GetDestinationOfJobID = d_destofjob;
    t.GetAllPrinterStatus = d_allprinterstatus;
    t.GetPrinterInfo = d_printerinfo;
    t.GetPrinterStatus = d_printerstatus;
    t.DisablePrinter = d_disable;
    t.EnablePrinter = d_enable;
    t.SetDestToReject = d_reject;
    t.SetDestToAccept = d_accept;
    t.AddPrinter = d_addprinter;
    t.GetSpoolerStatus = d_spoolerstatus;
    t.CloseSpooler = d_close;
    t.CancelRequest = d_cancel;
    t.SetJobInfo = d_setjobinfo;
    t.ClassStatusChanged = d_changed;
    return t;
}();
// The second entry has no name and no table and marks the end, since fake_init hands over a
// pointer without a count.
PSI_libent entries[2] = {{0, "Print driver double", &table, {}}, {0, nullptr, nullptr, {}}};
int fake_init(PSI_libent **out) {
    *out = entries;
    return 0;
}

// The model's clock, moved by plain assignment. SetUp does not put it back, so a test that depends
// on time sets its own value first.
time_t now_value = 100000;
time_t fixed_now() {
    return now_value;
}

class PrintModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(ozktest::root_path("addon/psaddon"));
        // Points the add-on path at a fresh directory in the scratch root, so the run does not
        // depend on print add-ons installed on the machine.
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[psi]\npsaddonpath = " + ozktest::root_path("addon/psaddon") + "\n");
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        // The share file is opened once for the whole suite and needs the directory made just
        // above. Shares therefore outlive a test unless it deletes them.
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
        static PSI_libinit_t inits[] = {fake_init, nullptr};
        PSI_init(inits);
        // Has to be set before a test runs: the retention and resync tests count exact seconds.
        print_now = fixed_now;
    }
    void SetUp() override {
        fake = Fake{};
        // The model keeps its lists between tests, so they are cleared along with the double.
        // Otherwise it would hold printers and jobs that the new fake has never heard of.
        PrintModelReset();
        // The 179 and 180 second checks in the deletion tests rest on this value.
        print_setretention(180);
    }
    void TearDown() override { PrintModelReset(); }
};

TEST_F(PrintModel, DestinationStatusFromPrinterStatus) {
    struct {
        long bits;
        const char *reject;
        uint32_t want;
    } cases[] = {
        {0x03, PRINT_REASON, 0x41}, {0x03, "someone else", 0x58}, {0x01, nullptr, 0x18},
        {0x04, nullptr, 0x88},      {0x00, nullptr, 0x04},        {0x08, nullptr, 0x00},
    };
    // The first two rows have the same bits and differ in the reject reason alone: the server's
    // own reason gives 0x41, another gives 0x58. The reason is thus what tells the server's pause
    // from someone else's.
    for (auto &c : cases) {
        PrintDest d = {};
        PSI_printerstatus st = {};
        st.w[2].num = c.bits;
        st.w[4].text = const_cast<char *>(c.reject);
        EXPECT_EQ(PrintDestSetStatus(&d, &st), c.want) << c.bits;
        EXPECT_EQ(d.status, c.want);
    }
}

TEST_F(PrintModel, DestinationLookupRules) {
    fake.printers["laserjet4x"];
    fake.printers["lower"];
    ASSERT_EQ(PrintDestListInit(), 0);
    // Eight characters compare on their first eight; others whole, lower-cased, then any case.
    PrintDest *d = PrintDestLookup("laserjet", nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "laserjet4x");
    // Seven characters are compared whole, so this prefix of laserjet4x does not match although
    // the eight-character one does.
    EXPECT_EQ(PrintDestLookup("laserje", nullptr), nullptr);
    ASSERT_NE(PrintDestLookup("LOWER", nullptr), nullptr);
    EXPECT_STREQ(PrintDestLookup("LoWeR", nullptr)->name, "lower");
    EXPECT_EQ(PrintDestLookup("lowerx", nullptr), nullptr);
}

TEST_F(PrintModel, QueueLookupComparesTwelveCharacters) {
    fake.printers["P1"];
    fake.classes["accountsdept1x"] = {"P1"};
    ASSERT_EQ(PrintQueueListInit(), 0);
    // The name has exactly twelve characters and matches the first twelve of accountsdept1x in any
    // case. The eleven-character name below finds nothing.
    PrintQueue *q = PrintQueueLookup("ACCOUNTSDEPT", nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->name, "accountsdept1x");
    EXPECT_EQ(PrintQueueLookup("accountsdep", nullptr), nullptr);
    ASSERT_NE(q->printers, nullptr);
    EXPECT_STREQ(q->printers[0], "P1");
}

TEST_F(PrintModel, DestinationControl) {
    fake.printers["P1"];
    ASSERT_EQ(PrintDestListInit(), 0);
    PrintDest *d = PrintDestLookup("P1", nullptr);
    ASSERT_NE(d, nullptr);
    // Continue on an active destination calls nothing.
    fake.calls.clear();
    // For a destination, operation 1 pauses and 2 continues. This one is active already, so the
    // driver must not be asked at all.
    EXPECT_EQ(PrintDestControl(d, 2), 0);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(PrintDestControl(d, 1), 0);
    EXPECT_EQ(fake.printers["P1"].bits & 0x03, 0x03);
    // Found again so that the status is the one read back from the driver after the pause.
    d = PrintDestFind("P1", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status & 0xFF, 0x41u);
    // Two driver errors must stay distinct for the caller: 20025 becomes -3 and 20024 becomes -2.
    // The destination stays paused through both, so the continue that follows still has to enable
    // it.
    fake.enable_fail = 20025;
    EXPECT_EQ(PrintDestControl(d, 2), -3);
    fake.enable_fail = 20024;
    EXPECT_EQ(PrintDestControl(d, 2), -2);
    fake.enable_fail = 0;
    EXPECT_EQ(PrintDestControl(d, 2), 0);
    EXPECT_EQ(fake.printers["P1"].bits & 0x03, 0);
    EXPECT_EQ(PrintDestControl(d, 4), -1);
}

TEST_F(PrintModel, DefaultDestinationsLeaveOzknonePaused) {
    // ozknone exists beforehand and is active, so the test shows that an existing one is paused
    // too, while ozknul is created and left accepting.
    fake.printers["ozknone"];
    ASSERT_EQ(PrintDestCreateDefaults(), 0);
    EXPECT_TRUE(fake.printers.count("ozknul"));
    EXPECT_EQ(fake.printers["ozknone"].bits & 0x03, 0x03);
    EXPECT_EQ(fake.printers["ozknone"].rejreason, PRINT_REASON);
    EXPECT_EQ(fake.printers["ozknul"].bits & 0x03, 0);
}

TEST_F(PrintModel, ParseOptions) {
    struct {
        const char *params;
        uint16_t copies;
        uint32_t bits, mask;
    } cases[] = {
        {"COPIES=2x EJECT=no BANNER=maybe", 7, PRQ_EJECT_NO | PRQ_BANNER, 0x0B},
        {"nothing to see", 1, PRQ_EJECT_AUTO | PRQ_BANNER, 0x0F},
        {"COPIES=3 TYPES=simple EJECT=YES BANNER=NO", 3, PRQ_EJECT_YES, 0},
        {"copies=0 types=a,b eject=auto banner=yes", 1, PRQ_EJECT_AUTO | PRQ_BANNER, 0x01},
        {nullptr, 1, PRQ_EJECT_AUTO | PRQ_BANNER, 0x0F},
    };
    // In the mask a set bit marks a parameter that was missing or not accepted. "COPIES=2x
    // EJECT=no BANNER=maybe" gives 0x0B: 0x04, the bit of EJECT, is clear because only that value
    // was good.
    for (auto &c : cases) {
        // Starts at 7 to show what becomes of a bad count: "2x" leaves the 7 in place, while a
        // zero or missing count gives 1.
        uint16_t copies = 7;
        uint32_t bits = 0, mask = 0;
        char **types = nullptr;
        ASSERT_EQ(PrintParseOptions(c.params, &copies, &bits, &types, &mask, nullptr), 0);
        EXPECT_EQ(copies, c.copies) << (c.params ? c.params : "null");
        EXPECT_EQ(bits, c.bits) << (c.params ? c.params : "null");
        EXPECT_EQ(mask, c.mask) << (c.params ? c.params : "null");
        // The list is allocated even when no TYPES was given, and the caller frees it.
        ASSERT_NE(types, nullptr);
        PrintStrvFree(types);
    }
    // The copy parsed is bounded: a long string is cut, never overrun.
    std::string longp(4000, 'x');
    longp += " COPIES=4";
    uint16_t copies = 9;
    uint32_t mask = 0;
    // COPIES=4 lies behind 4000 other characters and is cut off, so the mask reports all four
    // parameters as missing. Null is accepted for outputs that are not wanted.
    EXPECT_EQ(PrintParseOptions(longp.c_str(), &copies, nullptr, nullptr, &mask, nullptr), 0);
    EXPECT_EQ(mask, 0x0Fu);
}

TEST_F(PrintModel, PrinterListAndDatatypes) {
    char *a[] = {const_cast<char *>("A"), const_cast<char *>("ozknul"), const_cast<char *>("C"),
                 nullptr};
    char *s = nullptr;
    ASSERT_EQ(PrintQueuePrinterList(&s, a), 0);
    // ozknul is written as NUL and moved behind the real printers: A, ozknul, C becomes "A C NUL".
    EXPECT_STREQ(s, "A C NUL");
    lmfree(s);
    char *b[] = {const_cast<char *>("A"), const_cast<char *>("B"), nullptr};
    ASSERT_EQ(PrintQueuePrinterList(&s, b), 0);
    EXPECT_STREQ(s, "A B");
    lmfree(s);

    PrintQueue q = {};
    char *types[] = {const_cast<char *>("postscript"), const_cast<char *>("simple"), nullptr};
    q.datatypes = types;
    // The raw type is accepted although the queue's list does not name it; so is the empty type
    // below.
    EXPECT_EQ(PrintQueueCheckDatatype(&q, "PM_Q_RAW"), 0);
    EXPECT_EQ(PrintQueueCheckDatatype(&q, "simple"), 0);
    // Nine letters of postscript are enough for a match, but the seven of the next check are not.
    EXPECT_EQ(PrintQueueCheckDatatype(&q, "postscrip"), 0);
    EXPECT_EQ(PrintQueueCheckDatatype(&q, "postscr"), -1);
    EXPECT_EQ(PrintQueueCheckDatatype(&q, "pcl"), -1);
    EXPECT_EQ(PrintQueueCheckDatatype(&q, ""), 0);
    EXPECT_EQ(PrintQueueCheckDatatype(nullptr, "simple"), -1);
}

TEST_F(PrintModel, PriorityMapping) {
    // The two scales run in opposite directions: 0 on one side is 99 on the other, and 39 is 1.
    // The ends are checked both ways.
    EXPECT_EQ(PrintPriorityToLm(0), 99);
    EXPECT_EQ(PrintPriorityToLm(39), 1);
    EXPECT_EQ(PrintPriorityFromLm(99), 0);
    EXPECT_EQ(PrintPriorityFromLm(1), 39);
}

TEST_F(PrintModel, JobStatusFromRequestState) {
    fake.printers["P1"].bits = 0x08;
    ASSERT_EQ(PrintDestListInit(), 0);
    struct {
        uint32_t s;
        const char *printer;
        uint32_t want;
    } cases[] = {
        {0x0002 | 0x0001, nullptr, 1},
        {0x0001, nullptr, 2},
        {0x0008, nullptr, 3},
        {0x1000, nullptr, 3},
        {0x1020, nullptr, 0},
        {0x0040, nullptr, 0x8000},
        {0x0010, nullptr, 0x07},
        {0x0200 | 0x0008, nullptr, 0x13},
        {0x0008, "P1", 3},
    };
    // Several bits may be set and some outrank others: 0x0001 alone gives 2 but with 0x0002 gives
    // 1, and 0x1000 gives 3 but with 0x0020 gives 0.
    for (auto &c : cases) {
        PrintJob j = {};
        // A value that no row expects, so a status that is merged into the old one instead of
        // replacing it would show.
        j.status = 0x55;
        EXPECT_EQ(PrintJobSetStatus(&j, c.s, c.printer, 0), 1) << c.s;
        EXPECT_EQ(j.status, c.want) << c.s;
    }
}

TEST_F(PrintModel, SafeWordsOfTheJobDoneCommand) {
    struct {
        const char *in, *out;
    } cases[] = {{"A;id>/tmp/x", "A_id__tmp_x"},
                 {"`id`", "_id_"},
                 {"PC-01.lan", "PC-01.lan"},
                 {"a b|c&d$(e)", "a_b_c_d$_e_"}};
    for (auto &c : cases) {
        // PrintSafeWord works in place and cannot take a literal. Each replaced character becomes
        // one underscore, so the text keeps its length.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        PrintSafeWord(buf);
        EXPECT_STREQ(buf, c.out);
    }
    char *n = nullptr;
    // The name is the second word of the command. The caller frees it, and a command without a
    // second word, or a null one, gives -1.
    ASSERT_EQ(PrintNotifyName("/x/jobdonmsg PC1 Q1 u 10 20", &n), 0);
    EXPECT_STREQ(n, "PC1");
    lmfree(n);
    EXPECT_EQ(PrintNotifyName("/x/jobdonmsg", nullptr), -1);
    EXPECT_EQ(PrintNotifyName(nullptr, nullptr), -1);
}

TEST_F(PrintModel, JobInformationFromTheUserField) {
    fake.printers["P1"];
    fake.classes["Q1"] = {"P1"};
    fake.requests.push_back({41, "Q1", "tuser/PC7,#pages=3", "", "", 0, 500});
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
    PrintJob *j = PrintJobFind(41, nullptr, nullptr);
    ASSERT_NE(j, nullptr);
    PrintJobInfo r;
    ASSERT_EQ(PrintJobGetInfo(j, &r, 1), 0);
    EXPECT_STREQ(r.user, "tuser");
    EXPECT_STREQ(j->client, "PC7");
    EXPECT_EQ(j->pages, 3);
    // The request has no title, so the comment is made from its number, with two blanks before it.
    EXPECT_STREQ(r.comment, "Unix job number  41");
    EXPECT_EQ(r.jobid, 41);
    EXPECT_EQ(r.position, 1);
    PrintJobInfoFree(&r);
    // A user field with "#pages=" but an absurdly long number stays bounded.
    fake.requests[0].user = "u/PC," + std::string("#pages=") + std::string(50, '9');
    // The submit time changes with the user field, and the sync that follows must make the model
    // give up its cached "tuser" and report "u".
    fake.requests[0].submit = 501;
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 0, 0), 0);
    // j is used across the sync: the record of a request that is still there is kept, not made
    // anew. Level 3 adds the queue and the processor.
    ASSERT_EQ(PrintJobGetInfo(j, &r, 3), 0);
    EXPECT_STREQ(r.user, "u");
    EXPECT_STREQ(r.queue, "Q1");
    EXPECT_STREQ(r.processor, "LMPRINT");
    PrintJobInfoFree(&r);
}

TEST_F(PrintModel, DeletedJobRetention) {
    fake.printers["P1"];
    fake.classes["Q1"] = {"P1"};
    fake.requests.push_back({7, "Q1", "u/PC", "", "", 0, 10});
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
    PrintJob *j = PrintJobFind(7, nullptr, nullptr);
    ASSERT_NE(j, nullptr);
    // Set before the deletion because the retention runs from that moment: the job is still listed
    // after 179 seconds and gone after 180.
    now_value = 1000;
    ASSERT_EQ(PrintJobControl(j, 0, 0), 0);
    j = PrintJobFind(7, nullptr, nullptr);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->status, 0x8000u);
    now_value = 1000 + 179;
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 0, 0), 0);
    EXPECT_NE(PrintJobFind(7, nullptr, nullptr), nullptr);
    now_value = 1000 + 180;
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 0, 0), 0);
    EXPECT_EQ(PrintJobFind(7, nullptr, nullptr), nullptr);
}

// A job deleted while it waits (its printer disabled) stays listed for the retention time and
// its information is still filled from what the model knew: the print system no longer has the
// request, so asking it again can only fail, and a job listing must not fail with it. Both with
// and without information cached before the deletion, and for a request cancelled elsewhere.
TEST_F(PrintModel, DeletedJobKeepsItsInformationWhileListed) {
    for (int cached : {0, 1}) {
        SCOPED_TRACE(cached ? "information cached" : "no information cached");
        PrintModelReset();
        fake = Fake{};
        // The printer is disabled so that the jobs are waiting ones when the deletion comes.
        fake.printers["P1"].bits = 0x02;
        fake.classes["Q1"] = {"P1"};
        fake.requests.push_back({7, "Q1", "alice/PC", "report", "", 0, 10});
        fake.requests.push_back({8, "Q1", "bob/PC", "", "", 0, 11});
        // The last argument decides whether the job information is read now, so the two passes
        // delete the job with and without a cached copy.
        ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, cached), 0);
        PrintJob *j = PrintJobFind(7, nullptr, nullptr);
        ASSERT_NE(j, nullptr);
        now_value = 1000;
        ASSERT_EQ(PrintJobControl(j, 0, 0), 0);
        // The double has really lost request 7, so from here on the driver answers with an error
        // whenever it is asked about it.
        ASSERT_EQ(fake.requests.size(), 1u);
        for (time_t at : {time_t(1000), time_t(1000 + 179)}) {
            now_value = at;
            ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
            PrintJobSort();
            int listed = 0;
            // Number 0 means any job, so this walks the jobs of the queue, each one found from the
            // one before.
            for (PrintJob *k = PrintJobFind(0, "Q1", nullptr); k; k = PrintJobFind(0, "Q1", k)) {
                PrintJobInfo r;
                ASSERT_EQ(PrintJobGetInfo(k, &r, 1), 0) << "job " << k->reqno << " at " << at;
                if (k->reqno == 7) {
                    EXPECT_EQ(r.status, 0x8000);
                    EXPECT_STREQ(r.user, "alice");
                    EXPECT_STREQ(r.comment, "report");
                }
                PrintJobInfoFree(&r);
                listed++;
            }
            // Both the live job and the deleted one must be seen, at the first and at the last
            // second of the retention.
            EXPECT_EQ(listed, 2) << "at " << at;
        }
        now_value = 1000 + 180;
        ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
        EXPECT_EQ(PrintJobFind(7, nullptr, nullptr), nullptr);
    }
    // Cancelled behind the model's back before anything was read of it: the refresh marks it
    // deleted and it is listed with what the model knows, its submit time as the time stamp.
    PrintModelReset();
    // Only the requests are replaced: the printer and the class are those of the last pass of the
    // loop.
    fake.requests = {{7, "Q1", "alice/PC", "report", "", 0, 10}};
    now_value = 100;
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
    fake.requests.clear();
    PrintJob *j = PrintJobRefresh(7);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->status, 0x8000u);
    ASSERT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
    ASSERT_EQ(j, PrintJobFind(7, nullptr, nullptr));
    PrintJobInfo r;
    ASSERT_EQ(PrintJobGetInfo(j, &r, 1), 0);
    EXPECT_EQ(r.status, 0x8000);
    // The title "report" was never read before the request vanished, so the comment falls back to
    // the number.
    EXPECT_STREQ(r.comment, "Unix job number  7");
    PrintJobInfoFree(&r);
    // The submit time 10, not the clock's 100.
    EXPECT_EQ(j->stamp, 10);
}

// Moving a job: position 1 asks the print system to print it next, a position at or past the
// end moves a job that is not last under the new number the print system gives it (one record
// with it); a job already last, or a position in between, keeps its place and its number.
TEST_F(PrintModel, JobPositionChanges) {
    fake.printers["P1"].bits = 0x02;
    fake.classes["Q1"] = {"P1"};
    for (long n : {7, 8, 9})
        fake.requests.push_back({n, "Q1", "u/PC", "", "", 0, 10});
    auto order = [] {
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(PrintJobSync("Q1", PRJK_QUEUE, 1, 0), 0);
        PrintJobSort();
        std::vector<long> v;
        for (PrintJob *k = PrintJobFind(0, "Q1", nullptr); k; k = PrintJobFind(0, "Q1", k))
            v.push_back(k->reqno);
        return v;
    };
    ASSERT_EQ(order(), (std::vector<long>{7, 8, 9}));
    struct Case {
        long job;
        uint16_t position;
        long mode;
        std::vector<long> after;
    } cases[] = {
        {9, 1, 1, {9, 7, 8}},      // to the front: printed next, same number
        {9, 6400, 2, {7, 8, 50}},  // to the end: the new number, one record
        {50, 6400, 0, {7, 8, 50}}, // already last
        {7, 2, 0, {7, 8, 50}},     // neither first nor last: ignored
        {7, 1, 0, {7, 8, 50}},     // already first
    };
    // The rows run in sequence, each from the order the last one left: 9 goes to the front, then
    // to the end as 50, and the other three rows leave 7, 8, 50 alone.
    for (const Case &c : cases) {
        SCOPED_TRACE("job " + std::to_string(c.job) + " to " + std::to_string(c.position));
        fake.setmodes.clear();
        PrintJob *j = PrintJobFind(int32_t(c.job), nullptr, nullptr);
        ASSERT_NE(j, nullptr);
        PrintJobInfo r{};
        r.position = c.position;
        ASSERT_EQ(PrintJobSetInfo(j, &r, 1), 0);
        // One driver call is expected for each change, even where the position is ignored: that
        // call then carries mode 0.
        EXPECT_EQ(fake.setmodes, std::vector<long>{c.mode});
        EXPECT_EQ(order(), c.after);
    }
}

TEST_F(PrintModel, ClosesForceAResyncEvery52ndOrAfter300Seconds) {
    // The first close forces; 51 more do not, the 52nd does; the clock alone forces at 300 s.
    now_value = 5000;
    EXPECT_EQ(PrintJobCloseForcesSync(), 1);
    for (int k = 1; k <= 51; k++)
        ASSERT_EQ(PrintJobCloseForcesSync(), 0) << "close " << k;
    EXPECT_EQ(PrintJobCloseForcesSync(), 1);
    // The last forced close was at 5000, so 299 seconds later the clock does not force yet and at
    // 300 it does. The close in between is only the first of the new count.
    now_value = 5000 + 299;
    EXPECT_EQ(PrintJobCloseForcesSync(), 0);
    now_value = 5000 + 300;
    EXPECT_EQ(PrintJobCloseForcesSync(), 1);
    // The count starts again after a forced close that the clock caused.
    for (int k = 1; k <= 51; k++)
        ASSERT_EQ(PrintJobCloseForcesSync(), 0) << "close " << k << " after the clock";
    EXPECT_EQ(PrintJobCloseForcesSync(), 1);

    // What forcing means: a find that resynchronises asks the driver, one that does not and finds
    // both stamps unchanged asks nothing. The share stamp lives in the shared counters.
    ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
    // The clean-up is in a destructor because a failing ASSERT leaves the test at once. The model
    // is reset while the shared memory is still attached, and the memory is destroyed last.
    struct Gone {
        ~Gone() {
            PrintModelReset();
            Shmem_detach();
            Shmem_destroy();
        }
    } gone;
    ASSERT_EQ(Shmem_attach(), 0);
    fake.printers["P1"];
    fake.classes["Q1"] = {"P1"};
    ASSERT_EQ(PrintQueueListInit(), 0);
    // This first find brings the model's stamps up to date. Only then can the next one show that
    // nothing is asked when nothing has changed.
    ASSERT_NE(PrintQueueFind("Q1", 0), nullptr);
    fake.calls.clear();
    ASSERT_NE(PrintQueueFind("Q1", 0), nullptr);
    int quiet = 0;
    std::string asked;
    for (auto &c : fake.calls)
        if (c.first != "ClassStatusChanged") {
            quiet += c.second;
            asked += c.first + " ";
        }
    // ClassStatusChanged is left out of the sum because asking for the stamp is how the model
    // learns that it may stay quiet.
    EXPECT_EQ(quiet, 0) << asked;
    fake.calls.clear();
    ASSERT_NE(PrintQueueFind("Q1", 1), nullptr);
    int forced = 0;
    for (auto &c : fake.calls)
        if (c.first != "ClassStatusChanged")
            forced += c.second;
    EXPECT_GT(forced, 0);
}

TEST_F(PrintModel, SyncOfADestinationWithoutRequests) {
    fake.printers["P1"];
    fake.requests.push_back({3, "P1", "u/PC", "", "", 0, 10});
    fake.requests.push_back({4, "P1", "u/PC", "", "", 0, 11});
    ASSERT_EQ(PrintJobSync("P1", PRJK_DEST, 1, 0), 0);
    ASSERT_NE(PrintJobFind(3, nullptr, nullptr), nullptr);
    // The position counts from 1 in the order of the driver's chain.
    EXPECT_EQ(PrintJobFind(4, nullptr, nullptr)->position, 2);
    fake.requests.clear();
    ASSERT_EQ(PrintJobSync("P1", PRJK_DEST, 0, 0), 0);
    // Jobs that simply end leave the list at once. The retention applies to those marked deleted.
    EXPECT_EQ(PrintJobFind(3, nullptr, nullptr), nullptr);
    EXPECT_EQ(PrintJobFind(4, nullptr, nullptr), nullptr);
}

TEST_F(PrintModel, QueueRefreshKeepsQueuesOnDriverFailures) {
    fake.printers["P1"];
    fake.classes["Q1"] = {"P1"};
    ASSERT_EQ(PrintQueueListInit(), 0);
    ASSERT_NE(PrintQueueLookup("Q1", nullptr), nullptr);
    // The class is no longer reported, and the driver cannot tell whether it exists.
    fake.classes.clear();
    fake.stamp++;
    fake.destid_fail = 20011;
    PrintQueueRefreshAll();
    // The driver's -1 is no proof that the class is gone, so the queue stays. Once the failure is
    // cleared the answer is 1 and the queue goes.
    EXPECT_NE(PrintQueueLookup("Q1", nullptr), nullptr);
    fake.destid_fail = 0;
    // Moved again because the model has already seen the earlier stamp and would otherwise have no
    // reason to read the classes.
    fake.stamp++;
    EXPECT_EQ(PrintQueueRefreshAll(), 0);
    EXPECT_EQ(PrintQueueLookup("Q1", nullptr), nullptr);
}

// The default permission word is the one a test expects to read back from the queue's settings. An
// ASSERT in this helper ends the helper, not the calling test.
void add_share(const char *name, uint16_t perm = 0x0106) {
    SHAREENTRY e = {};
    snprintf(e.sharename, sizeof e.sharename, "%s", name);
    snprintf(e.physname, sizeof e.physname, "%s", name);
    e.type = 1;
    e.perm = perm;
    e.maxusers = 0xFFFF;
    e.stoptime = 1439;
    ASSERT_EQ(Share_write_new(&e, 0), 1);
}
bool have_share(const char *name) {
    SHAREENTRY e = {};
    return Share_read_sharename(name, &e) == 1;
}

TEST_F(PrintModel, SharesOfUnclaimedClassesGoOthersStay) {
    fake.printers["P1"];
    fake.classes["Q1"] = {"P1"};
    add_share("Q1");
    add_share("GONE");
    // The shares have to exist before this call, which both attaches Q1's share to its queue and
    // removes the stale one.
    ASSERT_EQ(PrintQueueListInit(), 0);
    PrintQueue *q = PrintQueueLookup("Q1", nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->settings, nullptr);
    EXPECT_EQ(q->settings->perm, 0x0106);
    // No spooler claims GONE: its print share is stale.
    EXPECT_FALSE(have_share("GONE"));
    // A driver that cannot answer (no memory) keeps the share.
    add_share("MAYBE");
    fake.destid_fail = 20011;
    // The call succeeds although the driver failed: a share whose class cannot be checked is kept.
    EXPECT_EQ(PrintQueueReloadShares(), 0);
    EXPECT_TRUE(have_share("MAYBE"));
    fake.destid_fail = 0;
    // The share file is common to the suite, so what a test adds and the model does not remove has
    // to be deleted here.
    Share_delete_sharename("MAYBE");
    Share_delete_sharename("Q1");
}

TEST_F(PrintModel, QueueDeletionWaitsForTheLastJob) {
    fake.printers["P1"];
    fake.classes["Q2"] = {"P1"};
    add_share("Q2");
    fake.requests.push_back({11, "Q2", "u/PC", "", "", 0, 10});
    fake.requests.push_back({12, "Q2", "u/PC", "", "", 0, 11});
    PrintQueue *q = PrintQueueFind("Q2", 1);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(PrintJobCount(q, 0, nullptr), 2);
    // Operation 0 deletes, but with two jobs left it only sets state 3 and the class stays.
    // Deleting job 11 changes nothing; deleting job 12, the last, makes the one DeleteClass call.
    ASSERT_EQ(PrintQueueControl(q, 0), 0);
    q = PrintQueueLookup("Q2", nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->status & PRS_STATE, 3u);
    EXPECT_EQ(fake.calls["DeleteClass"], 0);
    // A deleted job no longer counts as waiting, although its record could still be listed.
    // Otherwise the queue would outlive its last job by the retention time.
    ASSERT_EQ(PrintJobControl(PrintJobFind(11, nullptr, nullptr), 0, 0), 0);
    EXPECT_NE(PrintQueueLookup("Q2", nullptr), nullptr);
    ASSERT_EQ(PrintJobControl(PrintJobFind(12, nullptr, nullptr), 0, 0), 0);
    EXPECT_EQ(fake.calls["DeleteClass"], 1);
    EXPECT_EQ(PrintQueueLookup("Q2", nullptr), nullptr);
    EXPECT_FALSE(have_share("Q2"));
    // No job of any queue is left: the deleted jobs are not retained once their queue is gone.
    EXPECT_EQ(PrintJobFind(0, nullptr, nullptr), nullptr);
}

TEST_F(PrintModel, OperatorAndWindowPausesAreSeparate) {
    fake.printers["P1"];
    fake.classes["Q3"] = {"P1"};
    add_share("Q3");
    PrintQueue *q = PrintQueueFind("Q3", 0);
    ASSERT_NE(q, nullptr);
    // Queue operations are not numbered like those of a destination: 1 sets and 3 clears the
    // operator's pause, 2 sets and 4 clears the window's. After 1, 2, 3 only the window bit is
    // left.
    ASSERT_EQ(PrintQueueControl(q, 1), 0);
    ASSERT_EQ(PrintQueueControl(PrintQueueLookup("Q3", nullptr), 2), 0);
    ASSERT_EQ(PrintQueueControl(PrintQueueLookup("Q3", nullptr), 3), 0);
    SHAREENTRY e = {};
    ASSERT_EQ(Share_read_sharename("Q3", &e), 1);
    EXPECT_EQ(e.perm & (PRSH_PAUSED | PRSH_WINDOW), PRSH_WINDOW);
    ASSERT_EQ(PrintQueueControl(PrintQueueLookup("Q3", nullptr), 4), 0);
    ASSERT_EQ(Share_read_sharename("Q3", &e), 1);
    EXPECT_EQ(e.perm & (PRSH_PAUSED | PRSH_WINDOW), 0);
    Share_delete_sharename("Q3");
}

TEST_F(PrintModel, HaltedQueuesArePausedOrInError) {
    // What the activity record marks on a print share: a queue paused by its share (here or
    // through the share database) or in error; not an active one, one pending deletion or an
    // unknown name.
    fake.printers["P1"];
    fake.classes["QA"] = {"P1"};
    fake.classes["QP"] = {"P1"};
    add_share("QA");
    // The pause is already in the share database before the model first reads it, so it has to be
    // picked up from there.
    add_share("QP", 0x0106 | PRSH_PAUSED);
    EXPECT_EQ(PrintQueueHalted("QA"), 0);
    EXPECT_EQ(PrintQueueHalted("QP"), 1);
    EXPECT_EQ(PrintQueueHalted("NOSUCH"), 0);
    EXPECT_EQ(PrintQueueHalted(""), 0);
    EXPECT_EQ(PrintQueueHalted(nullptr), 0);
    ASSERT_EQ(PrintQueueControl(PrintQueueLookup("QA", nullptr), 1), 0);
    EXPECT_EQ(PrintQueueHalted("QA"), 1);
    ASSERT_EQ(PrintQueueControl(PrintQueueLookup("QA", nullptr), 3), 0);
    EXPECT_EQ(PrintQueueHalted("QA"), 0);
    PrintQueue *q = PrintQueueLookup("QA", nullptr);
    // State 2 is the error state, put in directly while the other status bits are kept.
    q->status = (q->status & ~uint32_t(PRS_STATE)) | 2;
    EXPECT_EQ(PrintQueueHalted("QA"), 1);
    // A queue pending deletion does not count as halted, although it is not active either.
    q->status = (q->status & ~uint32_t(PRS_STATE)) | 3;
    EXPECT_EQ(PrintQueueHalted("QA"), 0);
    Share_delete_sharename("QA");
    Share_delete_sharename("QP");
}

} // namespace
