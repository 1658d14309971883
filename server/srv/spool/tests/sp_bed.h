// The spooler over a scratch root: a registry with one environment, the share "print$", the
// message libraries, the real share database and print model over the print driver double, the
// spooler started once, and the access check answered by the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "prdriver_double.h"

#include "core/messages.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "srvprint/print.h"
#include "srvspool/spool.h"
#include "svc/srvreg.h"
#include "testsupport/support.h"

namespace spbed {

// Printers the double's print system holds outside any class (the null devices once made).
inline std::vector<std::string> loose_printers;

// The match is exact and case-sensitive. The overrides below use it to decide whether they answer
// for a name themselves or pass the call to the double.
inline bool loose(const char *n) {
    for (auto &p : loose_printers)
        if (p == n)
            return true;
    return false;
}
// A name already on the list is not added twice, and the call still reports success.
inline int add_printer(void *name, void *, void *) {
    if (!loose(static_cast<const char *>(name)))
        loose_printers.emplace_back(static_cast<const char *>(name));
    return 0;
}
// Joins the double's status chain and one cell per loose printer into a single list linked through
// slot 7. When the double fails, the walk is skipped and the loose cells start the list.
inline int all_printer_status(PSI_printerstatus **chain) {
    PSI_printerstatus *head = nullptr;
    int rc = d_allprinterstatus(&head);
    // tail points at the link to fill next, so an empty chain needs no special case. With two
    // cells from the double, it ends at the second cell's link and the first loose cell goes
    // there.
    PSI_printerstatus **tail = &head;
    while (rc == 0 && *tail)
        tail = reinterpret_cast<PSI_printerstatus **>(&(*tail)->w[7].link);
    for (auto &p : loose_printers) {
        *tail = pstatus(p);
        tail = reinterpret_cast<PSI_printerstatus **>(&(*tail)->w[7].link);
    }
    // With no printer from either source the answer is -1 and the caller's pointer is left
    // untouched.
    if (!head)
        return -1;
    *chain = head;
    return 0;
}
inline int printer_status(const char *n, PSI_printerstatus **cell) {
    if (loose(n)) {
        *cell = pstatus(n);
        return 0;
    }
    return d_printerstatus(n, cell);
}
inline int printer_info(const char *n, PSI_printerinfo **cell) {
    if (loose(n)) {
        // Only slots 0 and 2 are filled; the rest stay zero from lmcalloc.
        auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
        r->w[0].text = dup(n);
        r->w[2].list = duplist({"simple"});
        *cell = r;
        return 0;
    }
    return d_printerinfo(n, cell);
}
inline int disable_printer(const char *, const char *, int) {
    return 0;
}
inline int enable_printer(const char *) {
    return 0;
}
// A class made or changed by the model: its members as given.
inline int add_class(void *cls) {
    auto *ci = static_cast<PSI_classinfo *>(cls);
    std::vector<std::string> members;
    // The member list ends at a null pointer, and a null list gives a class with no members.
    for (char **m = ci->w[1].list; m && *m; m++)
        members.emplace_back(*m);
    // The assignment replaces the members of an existing class; it does not merge them.
    fake.classes[ci->w[0].text] = members;
    fake.stamp++;
    return 0;
}
inline int dest_id(const char *d) {
    return loose(d) ? 0 : d_getdestid(d);
}

// Creates every level of a key path under HKLM in turn: "A\B\C" makes "A", then "A\B", then
// "A\B\C". A failed ASSERT returns from this function only, so the caller runs on.
inline void make_key(const std::string &full) {
    std::string path;
    for (const char *p = full.c_str();; p++) {
        if (*p == '\\' || *p == 0) {
            REGISTRY_HANDLE *k = nullptr;
            uint32_t disp = 0;
            ASSERT_EQ(T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, "", 0, REG_KEY_ALL_ACCESS,
                                       nullptr, &k, &disp),
                      0u)
                << path;
            T_RegCloseKey(k);
        }
        // The end is tested after the key is created, so the last component gets its key as well.
        if (*p == 0)
            break;
        path += *p;
    }
}

// What the access check was asked, and whether it grants administer (0x4 or 0x1).
struct Access {
    // -1 means that no check has been asked since the last reset.
    int kind = -1;
    uint32_t desired = 0;
    std::string path;
    bool administer = true;
    bool audit = false;
    int calls = 0;
};
inline Access access;

// Grants what was asked, or for MAXIMUM_ALLOWED what the default printer and server
// descriptors give: everything to an administrator, use or enumerate and read control else.
inline int check_access(int kind, uint32_t desired, const char *, const char *path, void *,
                        void *audit, uint32_t *granted) {
    access.calls++;
    access.kind = kind;
    access.desired = desired;
    access.path = path ? path : "";
    if (audit)
        static_cast<uint8_t *>(audit)[0] = access.audit ? 1 : 0;
    // Without administer, a request holding 0x1 or 0x4 is refused: 0x8 passes, 0xC does not.
    int ok = access.administer || !(desired & 0x5);
    if (granted) {
        // Kind 0 takes the server masks, any other kind the printer masks. A plain MAXIMUM_ALLOWED
        // on a printer without administer yields 0x20008; specific bits sent along with it are
        // kept.
        uint32_t all = kind == 0 ? 0xF0003 : 0xF000C, some = kind == 0 ? 0x20002 : 0x20008;
        *granted = !ok ? 0
                   : desired & 0x02000000u
                       ? (desired & ~0x02000000u) | (access.administer ? all : some)
                       : desired;
    }
    return ok;
}

// What add_queue needs for one queue. Tests fill it by position, as in {"Q1", {"P1"}}, so name and
// printers must stay the first two members.
struct Queue {
    std::string name;
    std::vector<std::string> printers;
    bool share = true; // print share settings
    bool unshared = false;
    const char *driver = "";
    const char *location = "";
    uint8_t priority = 0;
    uint16_t start = 0, until = 1439;
    uint16_t extra_perm = 0;
};

// Makes a class in the double and, unless share is false, a matching print share. Calling it again
// for the same name replaces both.
inline void add_queue(const Queue &q) {
    fake.classes[q.name] = q.printers;
    fake.stamp++;
    // The old record goes first, so a queue added with share false is left without one.
    Share_delete_sharename(q.name.c_str());
    if (!q.share)
        return;
    SHAREENTRY e{};
    snprintf(e.sharename, sizeof e.sharename, "%s", q.name.c_str());
    e.type = 1;
    // The default is 0x06; an unshared queue gets 0x0106, and extra_perm can only add bits.
    e.perm = uint16_t(0x02 | 0x04 | (q.unshared ? 0x0100 : 0) | q.extra_perm);
    e.maxusers = 0xFFFF;
    snprintf(e.physname, sizeof e.physname, "%s", q.name.c_str());
    snprintf(e.driver_name, sizeof e.driver_name, "%s", q.driver);
    snprintf(e.driver_data, sizeof e.driver_data, "%s", q.location);
    snprintf(e.queue_remark, sizeof e.queue_remark, "comment of %s", q.name.c_str());
    e.priority = q.priority;
    e.starttime = q.start;
    e.stoptime = q.until;
    ASSERT_EQ(Share_write_new(&e, 0), 1);
}

// The fixture the spooler tests derive from. Registry, shares and spooler are started once per
// suite and keep their contents between tests; the double, the print model and the access check
// are reset for each test.
class Bed : public ::testing::Test {
protected:
    // The order matters: directories and lanman.ini come first, then registry and share database,
    // then the driver table, and SpoolerInitialize last, over the finished setup.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        std::string dlls = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dlls);
        for (const char *name : {"lsasrv.dll", "samsrv.dll", "qvumsg.dll", "localspl.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dlls + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        std::filesystem::create_directories(ozktest::root_path("addon/psaddon"));
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        std::filesystem::create_directories(ozktest::root_path("shares/print"));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\nlang = C.UTF-8\ndll_dir = " + dlls +
                                "\n[psi]\npsaddonpath = " + ozktest::root_path("addon/psaddon") +
                                "\n");
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE_ON_FAIL), 1);
        table.AddPrinter = add_printer;
        table.GetAllPrinterStatus = all_printer_status;
        table.GetPrinterStatus = printer_status;
        table.GetPrinterInfo = printer_info;
        table.GetDestID = dest_id;
        table.DisablePrinter = disable_printer;
        table.AddClass = add_class;
        table.EnablePrinter = enable_printer;
        // The list ends at a null pointer and is static, so it outlives this function.
        static PSI_libinit_t inits[] = {fake_init, nullptr};
        PSI_init(inits);
        const std::string env =
            "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86";
        make_key(env);
        ASSERT_EQ(QvuRegSetString(srvreg_hklm(), env.c_str(), "Directory", "W32X86"), 0u);
        Share_delete_sharename("print$");
        SHAREENTRY e{};
        strcpy(e.sharename, "print$");
        e.maxusers = 0xFFFF;
        snprintf(e.physname, sizeof e.physname, "%s", ozktest::root_path("shares/print").c_str());
        ASSERT_EQ(Share_write_new(&e, 0), 1);
        ASSERT_EQ(SpoolerInitialize(), 1);
        // Fixed host names, so that the grammar cases do not depend on the machine.
        SpoolerGetGlobals()->host_names = {"spoolhost", "10.9.8.7", "127.0.0.1"};
    }
    void SetUp() override {
        // The shares must go before fake is reset, because fake.classes is the only record of
        // their names.
        for (auto &c : fake.classes)
            Share_delete_sharename(c.first.c_str());
        fake = Fake{};
        loose_printers.clear();
        PrintModelReset();
        access = Access{};
        SpoolerAccessCheck = check_access;
    }
    void TearDown() override {
        for (auto &c : fake.classes)
            Share_delete_sharename(c.first.c_str());
        PrintModelReset();
        // check_access must not stay installed after the test that set up its answers.
        SpoolerAccessCheck = PrintAccessCheckGranted;
    }
    static const std::string &server() { return SpoolerGetGlobals()->server_name; }
};

} // namespace spbed
