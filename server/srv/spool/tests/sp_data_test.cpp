// Printer data over the spooler bed: the computed and stored server values and the shared
// print-log mask, a printer's values kept as sent with their ChangeID rule, and the
// enumeration's size query, names and indexes.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

namespace {

// Widens each character with a zero byte, which is enough for ASCII, and ends with a two-byte
// terminator. "600dpi" becomes 14 bytes.
std::vector<unsigned char> utf16(const std::string &s) {
    std::vector<unsigned char> out;
    for (char c : s) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Opens a server handle and a handle on queue Q1 for each test, with no stored values left for Q1.
struct SpData : spbed::Bed {
    FakeRequest fr;
    SpoolerContextHandle *srv = nullptr, *q1 = nullptr;
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        spbed::make_key(SpoolerGetGlobals()->providers_key);
        REGISTRY_HANDLE *p = SpoolerGetGlobals()->printers_key;
        REGISTRY_HANDLE *k = nullptr;
        // The registry lasts for the whole suite, so values an earlier test stored for Q1 are
        // removed here. The subkey goes first, and k is closed before its own key is deleted.
        // Before the first test there may be no key, which is fine.
        if (T_RegOpenKeyEx(p, "Q1", 0, REG_KEY_ALL_ACCESS, &k) == 0) {
            T_RegDeleteKey(k, "PrinterDriverData");
            T_RegCloseKey(k);
            T_RegDeleteKey(p, "Q1");
        }
        SpoolerDefaults d = {nullptr, nullptr, 0, 0x8};
        ASSERT_EQ(SpoolerOpenPrinter(server().c_str(), &d, nullptr, 0, &srv), 1);
        // Q1 is opened with administer (0x4) besides 0x8, since the tests set and delete its
        // values.
        d.access = 0x4 | 0x8;
        ASSERT_EQ(SpoolerOpenPrinter("Q1", &d, nullptr, 0, &q1), 1);
    }
    void TearDown() override {
        // The handles are closed while the print model and the test's access check are still in
        // place; the base TearDown resets both.
        RpcClosePrinter(&srv);
        RpcClosePrinter(&q1);
        spbed::Bed::TearDown();
    }
    // 0xFFFFFFFF stands for a queue whose ChangeID cannot be loaded.
    uint32_t change_id() {
        uint32_t v = 0;
        return SpoolerLoadChangeId("Q1", &v) ? v : 0xFFFFFFFF;
    }
};

// Checks the sizes at their edge: "Windows NT x86" is 14 characters plus a terminator, so 30 bytes
// fit and 29 fail with 234 while needed still says 30.
TEST_F(SpData, ComputedServerAnswers) {
    unsigned char b[64];
    uint32_t type = 0, needed = 0;
    ASSERT_EQ(SpoolerGetPrinterData(srv->handle, "Architecture", &type, b, 30, &needed), 1);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(needed, 30u);
    std::vector<unsigned char> want = utf16("Windows NT x86");
    EXPECT_EQ(std::vector<unsigned char>(b, b + 30), want);
    EXPECT_EQ(SpoolerGetPrinterData(srv->handle, "Architecture", &type, b, 29, &needed), 0);
    EXPECT_EQ(GetLastError(), 234u);
    EXPECT_EQ(needed, 30u);
    for (const char *n : {"PortThreadPriorityDefault", "SchedulerThreadPriorityDefault"}) {
        // The filler shows that the zeros checked below were written by the call.
        memset(b, 0xEE, sizeof b);
        ASSERT_EQ(SpoolerGetPrinterData(srv->handle, n, &type, b, 4, &needed), 1) << n;
        EXPECT_EQ(type, 4u);
        EXPECT_EQ(needed, 4u);
        // The OR is zero only if all four bytes are.
        EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
        EXPECT_EQ(SpoolerGetPrinterData(srv->handle, n, &type, b, 3, &needed), 0);
        EXPECT_EQ(GetLastError(), 234u);
    }
    // The buffer is large enough here, so the refusal can only come from the name.
    EXPECT_EQ(SpoolerGetPrinterData(srv->handle, "NoSuchValue", &type, b, 64, &needed), 0);
    EXPECT_EQ(GetLastError(), 87u);
}

// "EventLog" set on a server handle is stored and mirrored into the shared print-log mask, so
// the print event writer lets types 1, 2 and 4 through; a value shorter than a word is stored
// but leaves the mask as it was.
TEST_F(SpData, EventLogSetsTheSharedMask) {
    // A zeroed local block serves as the shared segment while Scnts points at it. Only EXPECT is
    // used until Scnts is restored, because a failed ASSERT would return and leave the pointer on
    // a destroyed vector.
    std::vector<unsigned char> segment(8192, 0);
    unsigned char *saved = Scnts;
    Scnts = segment.data();
    // The mask starts at 1, so the 7 expected below must come from the call.
    shm_put32(Scnts + SC_PRINTLOGMASK, 0x1);
    const unsigned char seven[4] = {7, 0, 0, 0}, three[3] = {3, 0, 0};
    EXPECT_EQ(SpoolerSetPrinterData(srv->handle, "EventLog", REG_DWORD, seven, 4), 1);
    EXPECT_EQ(shm_get32(Scnts + SC_PRINTLOGMASK), 7u);
    EXPECT_EQ(SpoolerGetGlobals()->event_log, 7u);
    EXPECT_EQ(SpoolerSetPrinterData(srv->handle, "EventLog", REG_BINARY, three, 3), 1);
    EXPECT_EQ(shm_get32(Scnts + SC_PRINTLOGMASK), 7u);
    EXPECT_EQ(SpoolerSetPrinterData(srv->handle, "EventLog", REG_BINARY, nullptr, 0), 1);
    EXPECT_EQ(shm_get32(Scnts + SC_PRINTLOGMASK), 7u);
    Scnts = saved;
    // The last value stored above was empty, so 7 is set again before it is read back.
    ASSERT_EQ(SpoolerSetPrinterData(srv->handle, "EventLog", REG_DWORD, seven, 4), 1);
    unsigned char b[8];
    uint32_t type = 0, needed = 0;
    ASSERT_EQ(SpoolerGetPrinterData(srv->handle, "EventLog", &type, b, 8, &needed), 1);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(SpoolerSetPrinterData(srv->handle, "Architecture", REG_SZ, b, 2), 0);
    EXPECT_EQ(GetLastError(), 87u); // computed, not stored
    spbed::access.administer = false;
    EXPECT_EQ(SpoolerSetPrinterData(srv->handle, "EventLog", REG_DWORD, seven, 4), 0);
    EXPECT_EQ(GetLastError(), 5u);
}

// Stores a text, an empty value and a three-byte value and reads them back with type and size
// unchanged. Each successful set raises the ChangeID by one; deletes and refused calls leave it
// alone.
TEST_F(SpData, PrinterValuesAndChangeId) {
    uint32_t before = change_id();
    std::vector<unsigned char> text = utf16("600dpi");
    const unsigned char three[3] = {1, 2, 3};
    struct Value {
        const char *name;
        uint32_t type;
        const unsigned char *data;
        uint32_t size;
    } values[] = {{"Resolution", REG_SZ, text.data(), uint32_t(text.size())},
                  {"Empty", REG_BINARY, nullptr, 0},
                  {"Three", REG_BINARY, three, 3}};
    uint32_t n = 0;
    for (const Value &v : values) {
        ASSERT_EQ(SpoolerSetPrinterData(q1->handle, v.name, v.type, v.data, v.size), 1) << v.name;
        // A queue without a ChangeID counts as 0, so the three sets give 1, 2 and 3.
        EXPECT_EQ(change_id(), (before == 0xFFFFFFFF ? 0 : before) + ++n) << v.name;
    }
    for (const Value &v : values) {
        std::vector<unsigned char> b(64, 0xEE);
        uint32_t type = 0, needed = 0;
        ASSERT_EQ(SpoolerGetPrinterData(q1->handle, v.name, &type, b.data(), 64, &needed), 1)
            << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        ASSERT_EQ(needed, v.size) << v.name;
        // The empty value has a null data pointer, so the buffer is compared with itself over zero
        // bytes instead of handing memcmp a null.
        EXPECT_EQ(memcmp(b.data(), v.data ? v.data : b.data(), v.size), 0) << v.name;
    }
    uint32_t type = 0, needed = 0;
    unsigned char small[4];
    EXPECT_EQ(SpoolerGetPrinterData(q1->handle, "Resolution", &type, small, 4, &needed), 0);
    EXPECT_EQ(GetLastError(), 234u);
    // The failed read still reports the full 14 bytes, so the caller can retry with a larger
    // buffer.
    EXPECT_EQ(needed, text.size());
    uint32_t id = change_id();
    ASSERT_EQ(SpoolerDeletePrinterData(q1->handle, "Three"), 1);
    EXPECT_EQ(change_id(), id);
    // A deleted value answers 2, not the 87 that an unknown server value gets.
    EXPECT_EQ(SpoolerGetPrinterData(q1->handle, "Three", &type, small, 4, &needed), 0);
    EXPECT_EQ(GetLastError(), 2u);
    // Setting and deleting take administer on the printer; reading does not.
    q1->handle->granted = 0x8;
    EXPECT_EQ(SpoolerSetPrinterData(q1->handle, "X", REG_DWORD, three, 3), 0);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(SpoolerDeletePrinterData(q1->handle, "Empty"), 0);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(SpoolerGetPrinterData(q1->handle, "Empty", &type, small, 4, &needed), 1);
    EXPECT_EQ(change_id(), id);
}

// Covers the size query made with two zero-length buffers, then listing by index and the errors at
// the end of the list.
TEST_F(SpData, Enumeration) {
    uint32_t name_size = 0, data_size = 0, type = 0;
    char name[64];
    unsigned char data[64];
    // A printer with no stored values fails even the size query, with 2.
    EXPECT_EQ(
        SpoolerEnumPrinterData(q1->handle, 0, name, 0, &name_size, &type, data, 0, &data_size), 0);
    EXPECT_EQ(GetLastError(), 2u);
    // The longest name and the longest data belong to different values, so the size query must
    // find each maximum separately: 22 bytes from "Resolution", 12 from "A".
    const unsigned char twelve[12] = {1}, six[6] = {2};
    ASSERT_EQ(SpoolerSetPrinterData(q1->handle, "Resolution", REG_BINARY, six, 6), 1);
    ASSERT_EQ(SpoolerSetPrinterData(q1->handle, "A", REG_BINARY, twelve, 12), 1);
    ASSERT_EQ(
        SpoolerEnumPrinterData(q1->handle, 0, name, 0, &name_size, &type, data, 0, &data_size), 1);
    EXPECT_EQ(name_size, 22u); // "Resolution" in UTF-16 with its terminator
    EXPECT_EQ(data_size, 12u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_EQ(SpoolerEnumPrinterData(q1->handle, i, name, sizeof name, &name_size, &type, data,
                                         sizeof data, &data_size),
                  1);
        std::string n;
        // Takes the low byte of each character and stops before the terminator. For "A", name_size
        // is 4 and only k = 0 is read.
        for (uint32_t k = 0; k + 2 < name_size; k += 2)
            n += name[k];
        EXPECT_EQ(name[name_size - 2] | name[name_size - 1], 0);
        names.push_back(n);
        EXPECT_EQ(data_size, n == "A" ? 12u : 6u) << n;
    }
    // The test does not depend on the order of enumeration, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Resolution"}));
    // With two values stored, index 2 is the first one past the end and gives 259.
    EXPECT_EQ(SpoolerEnumPrinterData(q1->handle, 2, name, sizeof name, &name_size, &type, data,
                                     sizeof data, &data_size),
              0);
    EXPECT_EQ(GetLastError(), 259u);
    EXPECT_EQ(SpoolerEnumPrinterData(q1->handle, 99, name, sizeof name, &name_size, &type, data,
                                     sizeof data, &data_size),
              0);
    // Server handles have no printer data to list or delete.
    EXPECT_EQ(RpcEnumPrinterData(srv, 0, name, sizeof name, &name_size, &type, data, sizeof data,
                                 &data_size),
              6u);
    // Q1 does have a value named "A"; the refusal comes from the kind of handle.
    EXPECT_EQ(RpcDeletePrinterData(srv, "A"), 6u);
}

} // namespace
