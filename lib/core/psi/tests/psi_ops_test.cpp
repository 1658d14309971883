// Print-system interface: which driver files load, the one spooler entry, lookups by type, the
// GetAll lists and their frees, the interface's own error codes, pass-through of every other
// operation and the aborts.
#include "core/psi.h"

#include "testsupport/support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

// Checks the print-system interface against copies of a driver library that records the calls it
// gets. start() writes the ini file, places the copies, calls PSI_init and finds the loaded copy's
// record through dlsym; the tests then compare the interface's results with that record. The
// pointer from dlsym is cast without a check, so this struct must match the driver's own field for
// field. The tests share drv, loaded_path and fail_calloc, and the death test needs a process in
// which PSI_init has not yet succeeded.
struct PsiDrvState {
    int slot;
    intptr_t args[4];
    int fail;
    int inits;
};

// Allocation failures on demand: the n-th call from now fails (this definition is found before
// libozk's).
static int fail_calloc;
extern "C" void *lmcalloc(size_t n, size_t size) {
    using Fn = void *(*)(size_t, size_t);
    // RTLD_NEXT starts the search after this object, so the lookup finds the library's function
    // and not this wrapper again.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmcalloc"));
    // The counter disarms itself: set to 2, the first call lowers it to 1 and allocates, the
    // second reaches 0 and returns null, and later calls allocate normally.
    if (fail_calloc > 0 && --fail_calloc == 0)
        return nullptr;
    return real(n, size);
}

namespace {

std::string dir() {
    return ozktest::root_path("addon/psaddon");
}

// Has to run before PSI_init, which takes the driver directory from psaddonpath. The result of
// mkdir is ignored, so an existing debug directory does no harm.
void write_ini() {
    std::filesystem::create_directories(dir());
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[ozkserver]\ndebug = yes\n[psi]\npsaddonpath = " + dir() + "\n");
}

// Separate files load as separate libraries, each with its own psidrv_state. That is how the tests
// can tell which copy was taken.
std::string copy(const std::string &name) {
    std::string dst = dir() + "/" + name;
    std::filesystem::copy_file(PSIDRV_PATH, dst, std::filesystem::copy_options::overwrite_existing);
    chmod(dst.c_str(), 0755);
    return dst;
}

void *handle(const std::string &path) {
    // RTLD_NOLOAD returns a handle just for a library that is already in the process, so null
    // means "not loaded". A hit raises the reference count, and the dlclose below takes that
    // reference back.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h;
}

// Null when the copy is not loaded. The symbol is looked up in that copy's handle, since another
// copy would define the same name.
PsiDrvState *state_of(const std::string &path) {
    void *h = handle(path);
    return h ? static_cast<PsiDrvState *>(dlsym(h, "psidrv_state")) : nullptr;
}

using ozktest::trace_text;

// The driver that PSI_init loaded: the first of a.so and b.so in directory order.
PsiDrvState *drv;
// Set together with drv; the first test works out the path of the other candidate from it.
std::string loaded_path;

void start() {
    // The ini file and the copies must be in place before PSI_init scans the directory. x.so.1 and
    // noext are there to be passed over.
    write_ini();
    copy("a.so");
    copy("b.so");
    copy("x.so.1");
    copy("noext");
    PSI_init(nullptr);
    std::string first;
    // readdir returns names in no sorted order, so a.so cannot be assumed to come first. The
    // directory has not changed since PSI_init, and a second scan shows which candidate it met
    // first.
    if (DIR *d = opendir(dir().c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (first.empty() && (n == "a.so" || n == "b.so"))
                first = n;
        }
        closedir(d);
    }
    loaded_path = dir() + "/" + first;
    drv = state_of(loaded_path);
}

} // namespace

TEST(PsiInit, OneDriverOfTheDirectoryIsLoaded) {
    start();
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->inits, 1);
    std::string other = loaded_path == dir() + "/a.so" ? dir() + "/b.so" : dir() + "/a.so";
    EXPECT_EQ(handle(other), nullptr);
    EXPECT_EQ(handle(dir() + "/x.so.1"), nullptr);
    EXPECT_EQ(handle(dir() + "/noext"), nullptr);
    PSI_init(nullptr); // once only
    EXPECT_EQ(drv->inits, 1);
}

TEST(PsiInit, OnlyTheFirstEntryIsTakenAndLookupsGoByType) {
    start();
    // The address 0x1 is a marker: it tells a cell that was left alone from one that was set to
    // null.
    PSI_libent *cell = reinterpret_cast<PSI_libent *>(0x1);
    // The driver does list an entry of type 1, but it is the second one, so the lookup fails with
    // 3 and leaves the cell untouched.
    EXPECT_EQ(PSI_GetSpoolerStatus(1, &cell), 3);
    EXPECT_EQ(cell, reinterpret_cast<PSI_libent *>(0x1));
    EXPECT_EQ(PSI_GetSpoolerStatus(0, &cell), 0);
    ASSERT_NE(cell, reinterpret_cast<PSI_libent *>(0x1));
    EXPECT_EQ(cell->type, 0);
    PSI_libent *any = nullptr;
    // Type 4 yields the same entry as type 0, although the entry's own type is 0.
    EXPECT_EQ(PSI_GetSpoolerStatus(4, &any), 0);
    EXPECT_EQ(any, cell);
    const char *name = nullptr;
    EXPECT_EQ(PSI_GetDestName(cell, &name), 0);
    EXPECT_STREQ(name, "PSI test driver");
    // A zeroed entry has type 0 like the loaded one and is still refused, so a matching type alone
    // is not enough.
    PSI_libent fake{};
    EXPECT_EQ(PSI_GetDestName(&fake, &name), -1);
}

TEST(PsiCalls, DestinationsAndTheInterfaceErrors) {
    start();
    PSI_libent *cell = reinterpret_cast<PSI_libent *>(0x1);
    // Unlike the failed status lookup in the test above, a failed destination lookup replaces the
    // marker with null.
    EXPECT_EQ(PSI_GetDestID("nobody", &cell), 1);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(PSI_GetDestID("served", &cell), 0);
    ASSERT_NE(cell, nullptr);
    PSI_libent *c2 = nullptr;
    // No spooler of type 7 is loaded, so these three calls fail in the interface itself and report
    // through PSI_errno.
    EXPECT_EQ(PSI_AddPrinter(7, nullptr, nullptr, nullptr, &c2), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOSPOOLER);
    EXPECT_EQ(PSI_AddClass(7, nullptr, &c2), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOSPOOLER);
    EXPECT_EQ(PSI_CloseSpooler(7), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOSPOOLER);
    // The first &c2 is an argument for the driver, the last one the cell that receives the spooler
    // entry.
    EXPECT_EQ(PSI_AddPrinter(0, &c2, nullptr, nullptr, &c2), 0);
    EXPECT_EQ(c2, cell);
    EXPECT_EQ(PSI_CloseSpooler(0), 0);
    EXPECT_EQ(PSI_ClassExists("cls"), 0);
    // The driver answers 1 for a class other than "cls"; the interface turns that into -1.
    EXPECT_EQ(PSI_ClassExists("none"), -1);
    time_t seen = 0;
    EXPECT_EQ(PSI_ClassStatusChanged(&seen), 1);
    EXPECT_EQ(drv->args[0], reinterpret_cast<intptr_t>(&seen));
}

TEST(PsiCalls, GetAllListsAndTheirFailures) {
    start();
    PSI_classlist *cl = nullptr;
    ASSERT_EQ(PSI_GetAllClassInfo(&cl), 0);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->next, nullptr);
    // The list node's chain points to the driver's record, whose first word carries the text that
    // chain() stored.
    EXPECT_STREQ(static_cast<PSI_classinfo *>(cl->chain)->w[0].text, "first");
    PSI_FreeClassInfoList(cl);
    PSI_destlist *dl = nullptr;
    ASSERT_EQ(PSI_GetAllPrinterStatus(&dl), 0);
    PSI_FreePrinterStatusList(dl);
    ASSERT_EQ(PSI_GetAllSpooledRequests(&dl), 0);
    PSI_FreeJobStatusList(dl);
    ASSERT_EQ(PSI_GetAllClassStatus(&cl), 0);
    PSI_FreeClassStatusList(cl);
    // After the start a null list is accepted; the same call before the start aborts, as the death
    // test shows.
    PSI_FreeJobStatusList(nullptr);
    PSI_FreeJobInfo(nullptr);

    fail_calloc = 2; // the driver's record succeeds, the list node fails
    EXPECT_EQ(PSI_GetAllPrinterInfo(&dl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOMEM);
    EXPECT_EQ(errno, ENOMEM);
    // dl still held the address of the list freed above, so null here proves that a failed call
    // resets the cell.
    EXPECT_EQ(dl, nullptr);

    // From here the driver's GetAll slots answer 1 without allocating. The class calls report
    // PSIE_NOCLASSRESULT, the printer and job calls PSIE_NORESULT.
    drv->fail = 1;
    EXPECT_EQ(PSI_GetAllClassInfo(&cl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOCLASSRESULT);
    EXPECT_EQ(PSI_GetAllClassStatus(&cl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NOCLASSRESULT);
    EXPECT_EQ(PSI_GetAllPrinterInfo(&dl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NORESULT);
    EXPECT_EQ(PSI_GetAllSpooledRequests(&dl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NORESULT);
    EXPECT_EQ(PSI_GetAllPrinterStatus(&dl), -1);
    EXPECT_EQ(PSI_errno, PSIE_NORESULT);
    time_t seen = 0;
    EXPECT_EQ(PSI_ClassStatusChanged(&seen), 0);
}

TEST(PsiCalls, EveryOtherOperationReachesItsSlotUnchanged) {
    start();
    PSI_libent *e = nullptr;
    ASSERT_EQ(PSI_GetDestID("served", &e), 0);
    // b just supplies an address to pass along. The recording slots do not write through it, and
    // slot 14 returns before storing because the name "s" is not "cls".
    char b[4];
    long l;
    time_t t;
    void *v = &l;
    const char *s = "s", *s2 = "s2";
    auto p = [](const void *x) { return reinterpret_cast<intptr_t>(x); };
    // args lists what the driver should see. The entry e is missing from it because it selects the
    // spooler and is not handed on.
    struct Row {
        int slot;
        std::function<int()> call;
        std::vector<intptr_t> args;
    } rows[] = {
        {2, [&] { return PSI_StartRequest(e, v, 7, b); }, {p(v), 7, p(b)}},
        {4, [&] { return PSI_UpdateRequestAndSubmit(e, v); }, {p(v)}},
        {5, [&] { return PSI_SubmitRequest(e, s, 9); }, {p(s), 9}},
        {6,
         [&] { return PSI_GetJobInfo(e, s, reinterpret_cast<PSI_jobinfo **>(b)); },
         {p(s), p(b)}},
        {7, [&] { return PSI_SetJobInfo(e, v, -3); }, {p(v), -3}},
        {8, [&] { return PSI_GetJobSizeAndTime(e, v, &l, &t); }, {p(v), p(&l), p(&t)}},
        {10,
         [&] { return PSI_GetClassStatus(e, s, reinterpret_cast<PSI_classstatus **>(b)); },
         {p(s), p(b)}},
        {11,
         [&] { return PSI_GetMembersOfClass(e, s, reinterpret_cast<char ***>(b)); },
         {p(s), p(b)}},
        {12, [&] { return PSI_RemoveMemberFromClass(e, s, s2); }, {p(s), p(s2)}},
        {13, [&] { return PSI_DeleteClass(e, s); }, {p(s)}},
        {14,
         [&] { return PSI_GetClassInfo(e, s, reinterpret_cast<PSI_classinfo **>(b)); },
         {p(s), p(b)}},
        {16,
         [&] {
             return PSI_GetPrintersSpooledRequests(e, s, reinterpret_cast<PSI_jobstatus **>(b));
         },
         {p(s), p(b)}},
        {18, [&] { return PSI_RequestExists(e, s); }, {p(s)}},
        {19,
         [&] { return PSI_GetDestinationOfJobID(e, s, reinterpret_cast<char **>(b)); },
         {p(s), p(b)}},
        {21,
         [&] { return PSI_GetPrinterInfo(e, s, reinterpret_cast<PSI_printerinfo **>(b)); },
         {p(s), p(b)}},
        {23, [&] { return PSI_SetPrinterInfo(e, v); }, {p(v)}},
        {24,
         [&] { return PSI_GetPrinterStatus(e, s, reinterpret_cast<PSI_printerstatus **>(b)); },
         {p(s), p(b)}},
        {25, [&] { return PSI_DisablePrinter(e, s, s2, 2); }, {p(s), p(s2), 2}},
        {26, [&] { return PSI_EnablePrinter(e, s); }, {p(s)}},
        {27, [&] { return PSI_SetDestToReject(e, s, s2); }, {p(s), p(s2)}},
        {28, [&] { return PSI_SetDestToAccept(e, s); }, {p(s)}},
        {33, [&] { return PSI_TickleJob(e, s, 11); }, {p(s), 11}},
        {34, [&] { return PSI_CancelRequest(e, s, 12); }, {p(s), 12}},
        {35, [&] { return PSI_PauseRequest(e, v, 13); }, {p(v), 13}},
        {36, [&] { return PSI_ContinueRequest(e, v, 14); }, {p(v), 14}},
        {37, [&] { return PSI_PurgeDestination(e, s, &l); }, {p(s), p(&l)}},
        {38, [&] { return PSI_DeletePrinter(e, s); }, {p(s)}},
    };
    for (const Row &r : rows) {
        // The value 77 exposes a call that leaves PSI_errno alone, and the cleared slot exposes
        // one that never reaches the driver, which would otherwise pass on the previous row's
        // record.
        PSI_errno = 77;
        drv->slot = 0;
        // The driver answers class information only for "cls".
        EXPECT_EQ(r.call(), r.slot == 14 ? 1 : 100 + r.slot) << "slot " << r.slot;
        // The return value carries the slot number as well: slot 25 must come back as 125.
        EXPECT_EQ(drv->slot, r.slot);
        EXPECT_EQ(PSI_errno, 0) << "slot " << r.slot;
        for (size_t i = 0; i < r.args.size(); i++)
            EXPECT_EQ(drv->args[i], r.args[i]) << "slot " << r.slot << " argument " << i;
    }
}

TEST(PsiDeath, CallsBeforeStartAndStartFailures) {
    write_ini();
    // EXPECT_DEATH runs its statement in a child process, so this process survives the abort and
    // stays uninitialised for the next case.
    EXPECT_DEATH(PSI_FreeJobStatusList(nullptr), "");
    EXPECT_DEATH(PSI_CloseSpooler(0), "");
    EXPECT_NE(trace_text().find("\tPSI not initialized!!!\n"), std::string::npos);
    // The directory now exists but holds no file with a usable name, which is a different failure
    // from the missing directory tested last.
    copy("noext");
    EXPECT_DEATH(PSI_init(nullptr), "");
    EXPECT_NE(trace_text().find("\tPSI has no real UNIX print spoolers!!!\n"), std::string::npos);
    std::filesystem::remove_all(dir());
    EXPECT_DEATH(PSI_init(nullptr), "");
    EXPECT_NE(trace_text().find("Could not open " + dir() + " for libraries\n"), std::string::npos);
}
