// Print driver entry: the entry array and operation table PSI_libinit hands over without
// contacting the scheduler, the prologue of the operations (connect, initialise, reconnect after
// close, 20002 when the scheduler is down), the null-name checks, and the driver loaded from the
// psaddon directory by the print-system interface.
#include "lptest.h"

#include <gtest/gtest.h>

namespace {

using lptest::FakeSched;

// Answers every message with a status-0 reply of its type where the test needs one.
bool answer_all(int fd, int type, char *) {
    // Only the two inquiry types get a reply, each with MNODEST and empty or zero fields. Any
    // other type sends nothing and returns false, so a test that needs another exchange has to
    // bring its own handler.
    switch (type) {
    case S_INQUIRE_CLASS:
        return FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MNODEST, "", 0, "", 0L);
    case S_INQUIRE_PRINTER_STATUS:
        return FakeSched::reply(fd, R_INQUIRE_PRINTER_STATUS, (int)MNODEST, "", "", "", "", "", 0,
                                "", 0L, 0L);
    default:
        return false;
    }
}

// The fake scheduler is listening throughout, so that a connection made by PSI_libinit would show
// up in its accepted count instead of failing unnoticed.
TEST(LpEntry, LibinitHandsTheTablesWithoutContact) {
    lptest::write_ini();
    FakeSched f;
    ASSERT_TRUE(f.start(answer_all));
    PSI_libent *e = nullptr;
    EXPECT_EQ(PSI_libinit(&e), 0);
    ASSERT_EQ(e, UNIX_LP_libents);
    EXPECT_EQ(e[0].type, 0);
    EXPECT_STREQ(e[0].name, "PSI Driver for UNIX LP Version 2.0");
    EXPECT_EQ(e[0].table, &LP_funcptrs);
    for (uint32_t w : e[0].unused)
        EXPECT_EQ(w, 0u);
    // The driver fills one entry, and the entry after it has a null table. Code that walks the
    // array can rely on that null rather than on a count.
    EXPECT_EQ(e[1].table, nullptr);
    // A null result pointer is refused with -1 and must not be written through.
    EXPECT_EQ(PSI_libinit(nullptr), -1);

    EXPECT_EQ(LP_funcptrs.version, 1);
    // The 39 slots in order, then two zero words.
    void *slots[39];
    // Ties the count of 39 to the layout: the span from GetDestID to zero must be exactly 39
    // pointers, or 312 bytes where a pointer takes 8. Adding or removing a slot breaks the build
    // here, before the memcpy could copy the wrong range.
    static_assert(sizeof slots == offsetof(PSI_funcptrs, zero) - offsetof(PSI_funcptrs, GetDestID));
    // The slots have different function types, so they are copied as raw pointers and can then be
    // compared by index.
    memcpy(slots, &LP_funcptrs.GetDestID, sizeof slots);
    void *want[39] = {
        (void *)lp_claim_destination,
        (void *)lp_start_request,
        (void *)lp_write_spool_file,
        (void *)lp_update_request_and_submit,
        (void *)lp_submit_request,
        (void *)lp_get_job_info,
        (void *)lp_set_job_info,
        (void *)lp_get_job_size_and_time,
        (void *)lp_get_all_class_status,
        (void *)lp_get_class_status,
        (void *)lp_get_members_of_class,
        (void *)lp_remove_member_from_class,
        (void *)lp_delete_class,
        (void *)lp_get_class_info,
        (void *)lp_get_all_class_info,
        (void *)lp_get_printers_spooled_requests,
        (void *)lp_get_all_spooled_requests,
        (void *)lp_request_exists,
        (void *)lp_get_destination_of_jobid,
        (void *)lp_get_all_printer_status,
        (void *)lp_get_printer_info,
        (void *)lp_get_all_printer_info,
        (void *)lp_set_printer_info,
        (void *)lp_get_printer_status,
        (void *)lp_disable_printer,
        (void *)lp_enable_printer,
        (void *)lp_set_dest_to_reject,
        (void *)lp_set_dest_to_accept,
        (void *)lp_add_printer,
        (void *)lp_add_class,
        (void *)lp_get_spooler_status,
        (void *)lp_close_spooler,
        (void *)lp_tickle_job,
        (void *)lp_cancel_request,
        (void *)lp_pause_request,
        (void *)lp_continue_request,
        (void *)lp_purge_destination,
        (void *)lp_delete_printer,
        (void *)lp_class_status_changed,
    };
    // Messages number the slots from 1, as the tables in the later tests do: index 2 is reported
    // as slot 3, WriteSpoolFile.
    for (int i = 0; i < 39; i++)
        EXPECT_EQ(slots[i], want[i]) << "slot " << i + 1;
    EXPECT_EQ(LP_funcptrs.zero[0], nullptr);
    EXPECT_EQ(LP_funcptrs.zero[1], nullptr);

    // Slot 3 does nothing, also before initialisation.
    EXPECT_EQ(LP_funcptrs.WriteSpoolFile(nullptr, "data", 4), 0);
    // Gives the fake scheduler 50 ms to notice a connection. Without the wait, a count of 0 could
    // just mean that it was read too early.
    usleep(50000);
    EXPECT_EQ(f.accepted.load(), 0);
    EXPECT_EQ(LPfds, 0);
    EXPECT_EQ(LP_Initialized, 0);
}

// The connection (LPfds) and the initialisation (LP_Initialized) are separate states. Closing the
// spooler drops the first and keeps the second, so the next prologue has to connect again but must
// not initialise again.
TEST(LpEntry, PrologueConnectsOnceAndReconnectsAfterClose) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start(answer_all));
    EXPECT_EQ(lp_prologue(), 0);
    EXPECT_EQ(LP_Initialized, 1);
    EXPECT_GT(LPfds, 0);
    EXPECT_STREQ(Lptmpdir, lptest::tmpdir().c_str());
    EXPECT_EQ(Lpfilesize, strlen(Lptmpdir) + 18);
    EXPECT_STREQ(lp_reqpath(8191, 1), (lptest::tmpdir() + "/8191-1").c_str());
    // With both states already set, a repeated prologue succeeds without a new connection, so the
    // count below stays at 1.
    EXPECT_EQ(lp_prologue(), 0);
    EXPECT_EQ(f.accepted.load(), 1);
    // There is one probe per connection: 1 after the first prologue, 2 after the reconnection.
    // Probes are not counted as received messages, which is why received is still 0 at the end.
    EXPECT_EQ(f.probes.load(), 1);

    EXPECT_EQ(LP_funcptrs.CloseSpooler(), 0);
    EXPECT_EQ(LPfds, 0);
    EXPECT_EQ(LP_Initialized, 1);
    // The path is taken while the connection is closed. lp_reqpath returns the shared Lpfile
    // buffer, so if the next prologue allocated or cleared it again, the pointer or the text
    // checked below would change.
    const char *path = lp_reqpath(12, 0);
    EXPECT_EQ(lp_prologue(), 0);
    EXPECT_GT(LPfds, 0);
    // A path built before the reconnection is still there.
    EXPECT_EQ(Lpfile, path);
    EXPECT_STREQ(path, (lptest::tmpdir() + "/12-0").c_str());
    EXPECT_EQ(f.accepted.load(), 2);
    EXPECT_EQ(f.probes.load(), 2);
    EXPECT_EQ(f.received.load(), 0);
}

// GetSpoolerStatus opens the connection itself but leaves LP_Initialized at 0. The prologue then
// has to do the missing half on the open connection, so accepted stays at 1.
TEST(LpEntry, PrologueAfterTheSpoolerProbeOnlyInitialises) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start(answer_all));
    EXPECT_EQ(LP_funcptrs.GetSpoolerStatus(), 4);
    EXPECT_GT(LPfds, 0);
    EXPECT_EQ(LP_Initialized, 0);
    EXPECT_EQ(lp_prologue(), 0);
    EXPECT_EQ(LP_Initialized, 1);
    EXPECT_EQ(f.accepted.load(), 1);
}

// Every operation of the table with the scheduler down: the prologue's 20002, except the slots
// that have no prologue.
TEST(LpEntry, EveryOperationFailsWith20002WhileTheSchedulerIsDown) {
    // No FakeSched is started in this test, so each attempt to connect fails.
    lptest::start_psi();
    const PSI_funcptrs &t = LP_funcptrs;
    PSI_jobinfo *ji = nullptr;
    PSI_jobstatus *js = nullptr;
    PSI_classstatus *cs = nullptr;
    PSI_classinfo *ci = nullptr;
    PSI_printerstatus *ps = nullptr;
    PSI_printerinfo *pi = nullptr;
    char **members = nullptr, *dest = nullptr;
    char buf[1024];
    long size = 0, count = 0;
    time_t when = 0;
    PSI_jobinfo job = {};
    char jname[] = "p1", juser[] = "u";
    // The structures carry real names so that a row cannot fail for a missing name instead of the
    // missing scheduler.
    job.w[JI_DEST].text = jname;
    job.w[JI_USER].text = juser;
    PSI_printerinfo prn = {};
    char pname[] = "p1";
    prn.w[PI_NAME].text = pname;
    PSI_classinfo cls = {};
    char cname[] = "c1";
    cls.w[CI_NAME].text = cname;
    // These job operations take the id as a number carried in a pointer argument. This is job id
    // 1, not the address of a text, and it must not be dereferenced.
    const char *one = reinterpret_cast<const char *>(intptr_t(1));
    struct Row {
        // Position in the table counted from 1, used only in the messages. The rows leave out 3,
        // 31, 32 and 39: WriteSpoolFile, GetSpoolerStatus, CloseSpooler and ClassStatusChanged.
        int slot;
        std::function<int()> call;
    } rows[] = {
        {1, [&] { return t.GetDestID("p1"); }},
        {2, [&] { return t.StartRequest(&job, 1, buf); }},
        {4, [&] { return t.UpdateRequestAndSubmit(&job); }},
        {5, [&] { return t.SubmitRequest("p1", 1); }},
        {6, [&] { return t.GetJobInfo(one, &ji); }},
        {7, [&] { return t.SetJobInfo(&job, 0); }},
        {8, [&] { return t.GetJobSizeAndTime(&job, &size, &when); }},
        {9, [&] { return t.GetAllClassStatus(&cs); }},
        {10, [&] { return t.GetClassStatus("c1", &cs); }},
        {11, [&] { return t.GetMembersOfClass("c1", &members); }},
        {12, [&] { return t.RemoveMemberFromClass("c1", "p1"); }},
        {13, [&] { return t.DeleteClass("c1"); }},
        {14, [&] { return t.GetClassInfo("c1", &ci); }},
        {15, [&] { return t.GetAllClassInfo(&ci); }},
        {16, [&] { return t.GetPrintersSpooledRequests("p1", &js); }},
        {17, [&] { return t.GetAllSpooledRequests(&js); }},
        {18, [&] { return t.RequestExists(one); }},
        {19, [&] { return t.GetDestinationOfJobID(one, &dest); }},
        {20, [&] { return t.GetAllPrinterStatus(&ps); }},
        {21, [&] { return t.GetPrinterInfo("p1", &pi); }},
        {22, [&] { return t.GetAllPrinterInfo(&pi); }},
        {23, [&] { return t.SetPrinterInfo(&prn); }},
        {24, [&] { return t.GetPrinterStatus("p1", &ps); }},
        {25, [&] { return t.DisablePrinter("p1", "r", 0); }},
        {26, [&] { return t.EnablePrinter("p1"); }},
        {27, [&] { return t.SetDestToReject("p1", "r"); }},
        {28, [&] { return t.SetDestToAccept("p1"); }},
        {29, [&] { return t.AddPrinter(pname, &prn, nullptr); }},
        {30, [&] { return t.AddClass(&cls); }},
        {33, [&] { return t.TickleJob("p1", 1); }},
        {34, [&] { return t.CancelRequest("p1", 1); }},
        {35, [&] { return t.PauseRequest(nullptr, 1); }},
        {36, [&] { return t.ContinueRequest(nullptr, 1); }},
        {37, [&] { return t.PurgeDestination("p1", &count); }},
        {38, [&] { return t.DeletePrinter("p1"); }},
    };
    for (const Row &r : rows) {
        // Cleared for each row, so that the code left by the previous row cannot satisfy the
        // check.
        PSI_errno = 0;
        // An arbitrary nonzero value: finding 0 afterwards proves that the operation reset errno
        // itself, even though it failed.
        errno = 77;
        EXPECT_EQ(r.call(), -1) << "slot " << r.slot;
        EXPECT_EQ(PSI_errno, LPE_NOSCHED) << "slot " << r.slot;
        EXPECT_EQ(errno, 0) << "slot " << r.slot;
        // A failed attempt must leave no descriptor behind, so the next row starts unconnected and
        // tries again.
        EXPECT_EQ(LPfds, 0) << "slot " << r.slot;
    }
    // The result pointers started as null and must still be null: a failing operation hands out
    // nothing that the caller would have to free.
    EXPECT_EQ(ji, nullptr);
    EXPECT_EQ(js, nullptr);
    EXPECT_EQ(cs, nullptr);
    EXPECT_EQ(ci, nullptr);
    EXPECT_EQ(ps, nullptr);
    EXPECT_EQ(pi, nullptr);
    EXPECT_EQ(members, nullptr);
    EXPECT_EQ(dest, nullptr);
    time_t stamp = 0;
    // Without a scheduler this slot answers 1 for a zero stamp rather than failing.
    EXPECT_EQ(t.ClassStatusChanged(&stamp), 1);
    // Closing succeeds even though nothing is open.
    EXPECT_EQ(t.CloseSpooler(), 0);
    EXPECT_EQ(t.WriteSpoolFile(nullptr, nullptr, 0), 0);
}

// A null name where one is required: 20005.
TEST(LpEntry, NullNamesGive20005) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start(answer_all));
    // Connecting and initialising first rules out 20002, so the failures below come from the
    // argument checks.
    ASSERT_EQ(lp_prologue(), 0);
    const PSI_funcptrs &t = LP_funcptrs;
    PSI_classstatus *cs = nullptr;
    PSI_jobstatus *js = nullptr;
    PSI_printerinfo *pi = nullptr;
    PSI_printerstatus *ps = nullptr;
    long count = 0;
    PSI_printerinfo prn = {};
    // Left without a name on purpose: AddClass finds its name inside the structure, while
    // AddPrinter gets it as a separate argument.
    PSI_classinfo cls = {};
    struct Row {
        int slot;
        std::function<int()> call;
    } rows[] = {
        {10, [&] { return t.GetClassStatus(nullptr, &cs); }},
        {13, [&] { return t.DeleteClass(nullptr); }},
        {16, [&] { return t.GetPrintersSpooledRequests(nullptr, &js); }},
        {21, [&] { return t.GetPrinterInfo(nullptr, &pi); }},
        {24, [&] { return t.GetPrinterStatus(nullptr, &ps); }},
        {25, [&] { return t.DisablePrinter(nullptr, "r", 0); }},
        {26, [&] { return t.EnablePrinter(nullptr); }},
        {27, [&] { return t.SetDestToReject(nullptr, "r"); }},
        {28, [&] { return t.SetDestToAccept(nullptr); }},
        {29, [&] { return t.AddPrinter(nullptr, &prn, nullptr); }},
        {30, [&] { return t.AddClass(&cls); }},
        {37, [&] { return t.PurgeDestination(nullptr, &count); }},
    };
    for (const Row &r : rows) {
        PSI_errno = 0;
        errno = 77;
        EXPECT_EQ(r.call(), -1) << "slot " << r.slot;
        EXPECT_EQ(PSI_errno, LPE_NULLARG) << "slot " << r.slot;
        EXPECT_EQ(errno, 0) << "slot " << r.slot;
    }
    // The names are rejected before any message is sent to the scheduler.
    EXPECT_EQ(f.received.load(), 0);
}

// The shared object in the psaddon directory, loaded by the print-system interface.
TEST(LpEntry, LoadsFromThePsaddonDirectory) {
    lptest::write_ini();
    std::string so = ozktest::root_path("addon/psaddon/lpbridge.so");
    // The copy must be in place before PSI_init, so that the interface finds it whenever it looks
    // in the directory. copy_file throws if the target already exists.
    std::filesystem::copy_file(LPBRIDGE_PATH, so);
    chmod(so.c_str(), 0755);
    FakeSched f;
    ASSERT_TRUE(f.start(answer_all));
    PSI_init(nullptr);
    usleep(50000);
    // Setting up the interface must not contact the scheduler either; the first status call below
    // does that.
    EXPECT_EQ(f.accepted.load(), 0);

    PSI_libent *e = nullptr;
    // Asked for any type, the interface returns 4 and stores the entry of the driver it found,
    // which the following checks depend on.
    EXPECT_EQ(PSI_GetSpoolerStatus(PSI_TYPE_ANY, &e), 4);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e, UNIX_LP_libents); // the loaded copy, not the one linked into the test
    const char *name = nullptr;
    EXPECT_EQ(PSI_GetDestName(e, &name), 0);
    EXPECT_STREQ(name, "PSI Driver for UNIX LP Version 2.0");
    // Type 0 is the type in the driver's own entry. Asking for it directly gives 0 instead of 4,
    // and the connection of the first call is reused, so accepted is 1.
    EXPECT_EQ(PSI_GetSpoolerStatus(0, &e), 0);
    EXPECT_EQ(f.accepted.load(), 1);
    EXPECT_EQ(PSI_CloseSpooler(0), 0);
    // The linked-in copy's state was never touched.
    EXPECT_EQ(LPfds, 0);
    EXPECT_EQ(LP_Initialized, 0);
}

} // namespace
