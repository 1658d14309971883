// Forms over the spooler bed: the built-in table, FORM_INFO_1 packing, the order of stored
// forms, and the checks of add, set, delete and get.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

// The print events the workers write, as "id type name".
std::vector<std::string> events;

// The test binary supplies this function itself, so the code under test logs into the events
// vector. Only the first variadic argument is read, and it is read as a C string: a call that
// passed a number there would be undefined behaviour. A line is cut at 127 characters.
extern "C" void WriteSystemPrintLog(uint16_t type, uint32_t event_id, ...) {
    va_list ap;
    va_start(ap, event_id);
    const char *name = va_arg(ap, const char *);
    va_end(ap);
    char line[128];
    snprintf(line, sizeof line, "0x%x %u %s", event_id, type, name ? name : "(none)");
    events.emplace_back(line);
}

namespace {

// Reads four bytes, low byte first, with no bounds check, so the caller must know that at + 3 is
// inside b. The top byte is widened before its shift because a value of 0x80 or more would
// overflow a signed int.
uint32_t u32(const std::vector<unsigned char> &b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
// The offset kept in the field counts from the start of its own entry, not from the buffer. Offset
// 0 gives an empty string. Only the low byte of each two-byte character is kept, so this suits
// plain ASCII names only.
std::string str(const std::vector<unsigned char> &b, size_t entry, size_t field) {
    uint32_t off = u32(b, entry + field);
    std::string s;
    for (size_t at = entry + off; off && at + 1 < b.size() && (b[at] || b[at + 1]); at += 2)
        s += char(b[at]);
    return s;
}

struct SpForm : spbed::Bed {
    FakeRequest fr;
    SpoolerContextHandle *ctx = nullptr;
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        T_RegDeleteKey(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str());
        // The counter belongs to the process and outlives a test, so without this reset the orders
        // 1 and 2 expected below would depend on which tests had run before.
        SpoolerGetGlobals()->form_order = 0; // a fresh process
        SpoolerDefaults d = {nullptr, nullptr, 0, 0x8};
        ASSERT_EQ(SpoolerOpenPrinter("Q1", &d, nullptr, 0, &ctx), 1);
    }
    void TearDown() override {
        // The handle is closed while the bed still stands, and the key goes next, so that forms
        // added here are not listed by a later test.
        RpcClosePrinter(&ctx);
        T_RegDeleteKey(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str());
        spbed::Bed::TearDown();
    }
    SpoolerHandle *h() { return ctx->handle; }
    // Makes the usual pair of calls: an empty buffer must fail with 122 and report the size, then
    // a buffer of exactly that size must succeed. The 0xEE fill keeps bytes that the call leaves
    // unwritten from passing as zeros.
    std::vector<unsigned char> enumerate(uint32_t *returned) {
        uint32_t needed = 0;
        EXPECT_EQ(SpoolerEnumForms(h(), 1, nullptr, 0, &needed, returned), 0);
        EXPECT_EQ(GetLastError(), 122u);
        std::vector<unsigned char> b(needed, 0xEE);
        EXPECT_EQ(SpoolerEnumForms(h(), 1, b.data(), needed, &needed, returned), 1);
        return b;
    }
    // Takes the order from byte 24 of the stored value. 0xFFFFFFFF stands for a missing key or a
    // missing value, which is how the delete is checked.
    uint32_t stored_order(const char *name) {
        REGISTRY_HANDLE *k = nullptr;
        if (T_RegOpenKeyEx(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str(), 0, 0x20019, &k) !=
            0)
            return 0xFFFFFFFF;
        unsigned char v[32] = {};
        uint32_t type = 0, size = 32;
        uint32_t rc = T_RegQueryValueEx(k, name, nullptr, &type, v, &size);
        T_RegCloseKey(k);
        return rc ? 0xFFFFFFFF : u32(std::vector<unsigned char>(v, v + 32), 24);
    }
};

// The printable area covers the whole sheet, so a case that changes only w or hgt breaks only the
// size. The structure keeps the name pointer, and the string must outlive it.
SpoolerFormInfo1 form(const char *name, int32_t w = 100000, int32_t hgt = 200000) {
    return SpoolerFormInfo1{0, name, w, hgt, 0, 0, w, hgt};
}

TEST_F(SpForm, BuiltInTableInOrder) {
    uint32_t returned = 0;
    std::vector<unsigned char> b = enumerate(&returned);
    ASSERT_EQ(returned, 41u);
    uint64_t total = 0;
    for (uint32_t i = 0; i < 41; i++) {
        const char *name = SpoolerFormName(200 + i);
        ASSERT_NE(name, nullptr) << 200 + i;
        // Entries are a fixed 32 bytes in a row and the names lie outside them, so entry i starts
        // at 32 * i.
        size_t e = 32 * i;
        EXPECT_EQ(u32(b, e), 1u) << name; // built-in
        EXPECT_EQ(str(b, e, 4), name);
        EXPECT_EQ(u32(b, e + 8), u32(b, e + 24)) << name;  // right = width
        EXPECT_EQ(u32(b, e + 12), u32(b, e + 28)) << name; // bottom = height
        EXPECT_EQ(u32(b, e + 16), 0u);
        // A name takes two bytes a character plus its terminator: four letters make 32 + 10 = 42
        // bytes. The sum must equal the buffer size, which leaves no room for padding.
        total += 32 + 2 * (strlen(name) + 1);
    }
    EXPECT_EQ(b.size(), total);
    // Rows of the table: the first, a landscape one and the last.
    EXPECT_EQ(u32(b, 8), 215900u);
    // FORM_INFO_1 measures in thousandths of a millimetre: 215900 by 279400 is 8.5 by 11 inches.
    EXPECT_EQ(u32(b, 12), 279400u);
    EXPECT_EQ(u32(b, 32 * 3 + 8), 431800u);
    EXPECT_EQ(u32(b, 32 * 40 + 12), 330200u);
}

TEST_F(SpForm, BuiltInNamesAreFixed) {
    const char *a4 = SpoolerFormName(209);
    SpoolerFormInfo1 f = form(a4);
    EXPECT_EQ(SpoolerAddForm(h(), 1, &f), 0);
    EXPECT_EQ(GetLastError(), 80u);
    SpoolerFormInfo1 other = form("Mine");
    // With the key in place, the 87 and the 2 below come from the built-in name and not from an
    // absent key.
    ASSERT_EQ(SpoolerAddForm(h(), 1, &other), 1); // makes the Forms key
    EXPECT_EQ(SpoolerSetForm(h(), a4, 1, &f), 0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(SpoolerDeleteForm(h(), a4), 0);
    EXPECT_EQ(GetLastError(), 2u);
    std::vector<unsigned char> b(512);
    uint32_t needed = 0;
    ASSERT_EQ(SpoolerGetForm(h(), a4, 1, b.data(), 512, &needed), 1);
    EXPECT_EQ(needed, 32 + 2 * (strlen(a4) + 1));
    EXPECT_EQ(u32(b, 0), 1u);
    EXPECT_EQ(u32(b, 8), 210000u);
    EXPECT_EQ(str(b, 0, 4), a4);
    // Names are placed from the end of the buffer whatever its size: a two-letter name in 512
    // bytes would sit at offset 506, far from its entry.
    EXPECT_EQ(u32(b, 4), 512 - 2 * (strlen(a4) + 1)); // the name at the end of the buffer
}

TEST_F(SpForm, Validation) {
    std::string n31(31, 'n'), n32(32, 'n');
    // A want of 0 means the form is added. Right must exceed left and bottom must exceed top, so
    // 50 to 50 and 90 to 80 both fail, while a left edge of -20 passes.
    struct Case {
        SpoolerFormInfo1 f;
        uint32_t want;
    } cases[] = {
        {form(n31.c_str()), 0},
        {form(n32.c_str()), 1902},
        {form(nullptr), 1902},
        {form("w0", 0), 1903},
        {form("neg", -5), 1903},
        {form("h0", 10, 0), 1903},
        {{0, "l=r", 100, 100, 50, 0, 50, 100}, 1903},
        {{0, "t>b", 100, 100, 0, 90, 100, 80}, 1903},
        {{0, "negleft", 100, 100, -20, 0, 100, 100}, 0},
    };
    for (const Case &c : cases) {
        SetLastError(0);
        int ok = SpoolerAddForm(h(), 1, &c.f);
        EXPECT_EQ(ok ? 0u : GetLastError(), c.want) << (c.f.name ? c.f.name : "(null)");
    }
    SpoolerFormInfo1 f = form(n31.c_str());
    EXPECT_EQ(SpoolerAddForm(h(), 1, &f), 0);
    EXPECT_EQ(GetLastError(), 80u); // stored already
    // This name is stored already, yet the answer is 124 and not 80: the level is checked before
    // the name.
    EXPECT_EQ(SpoolerAddForm(h(), 2, &f), 0);
    EXPECT_EQ(GetLastError(), 124u);
    // The handle was opened before this switch, so the 5 comes from a check made at the time of
    // the call.
    spbed::access.administer = false;
    SpoolerFormInfo1 g = form("denied");
    EXPECT_EQ(SpoolerAddForm(h(), 1, &g), 0);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(SpoolerDeleteForm(h(), n31.c_str()), 0);
    EXPECT_EQ(GetLastError(), 5u);
    // A server handle is refused.
    SpoolerContextHandle *srv = nullptr;
    SpoolerDefaults d = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(SpoolerOpenPrinter(server().c_str(), &d, nullptr, 0, &srv), 1);
    uint32_t needed = 0, returned = 0;
    // Administer is still off here, and the answer is 6 rather than 5, so the kind of handle is
    // settled before access.
    EXPECT_EQ(RpcEnumForms(srv, 1, nullptr, 0, &needed, &returned), 6u);
    SpoolerPrinterContainer c1 = {1, &g};
    EXPECT_EQ(RpcAddForm(srv, &c1), 6u);
    EXPECT_EQ(RpcClosePrinter(&srv), 0u);
}

TEST_F(SpForm, OrderOfStoredForms) {
    SpoolerFormInfo1 a = form("A"), b = form("B");
    ASSERT_EQ(SpoolerAddForm(h(), 1, &a), 1);
    ASSERT_EQ(SpoolerAddForm(h(), 1, &b), 1);
    EXPECT_EQ(stored_order("A"), 1u);
    EXPECT_EQ(stored_order("B"), 2u);
    // A value another process stored with order 7, listed before "B": the list is by order
    // and the next add gets 8.
    REGISTRY_HANDLE *k = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str(), 0,
                             REG_KEY_ALL_ACCESS, &k),
              0u);
    unsigned char v[32] = {};
    v[0] = 10, v[4] = 10, v[16] = 10, v[20] = 10, v[24] = 7;
    ASSERT_EQ(T_RegSetValueEx(k, "Seven", 0, REG_BINARY, v, 32), 0u);
    // Order 0 sorts ahead of "A". The sizes are zero too, which an add would refuse with 1903, but
    // the listing takes stored values as they are.
    unsigned char zero[32] = {};
    ASSERT_EQ(T_RegSetValueEx(k, "Zero", 0, REG_BINARY, zero, 32), 0u);
    T_RegCloseKey(k);
    uint32_t returned = 0;
    std::vector<unsigned char> list = enumerate(&returned);
    // The 41 built-in forms come first, then the four stored ones: orders 0, 1, 2 and 7.
    ASSERT_EQ(returned, 45u);
    std::vector<std::string> tail;
    for (uint32_t i = 41; i < 45; i++)
        tail.push_back(str(list, 32 * i, 4));
    EXPECT_EQ(tail, (std::vector<std::string>{"Zero", "A", "B", "Seven"}));
    EXPECT_EQ(u32(list, 32 * 41), 0u); // stored forms carry the client's flags
    SpoolerFormInfo1 c = form("C");
    ASSERT_EQ(SpoolerAddForm(h(), 1, &c), 1);
    EXPECT_EQ(stored_order("C"), 8u);

    // SetForm keeps the order and takes the client's flags and sizes.
    SpoolerFormInfo1 a2 = {2, "A", 300, 400, 0, 0, 300, 400};
    ASSERT_EQ(SpoolerSetForm(h(), "A", 1, &a2), 1);
    EXPECT_EQ(stored_order("A"), 1u);
    std::vector<unsigned char> g(256);
    uint32_t needed = 0;
    ASSERT_EQ(SpoolerGetForm(h(), "A", 1, g.data(), 256, &needed), 1);
    EXPECT_EQ(u32(g, 0), 2u);
    EXPECT_EQ(u32(g, 8), 300u);
    EXPECT_EQ(SpoolerSetForm(h(), "B", 1, &a2), 0); // the name must be the structure's
    EXPECT_EQ(GetLastError(), 87u);
    // The last get left needed at 32 + 2 * 2 = 36, so this buffer is one byte short.
    EXPECT_EQ(SpoolerGetForm(h(), "A", 1, g.data(), needed - 1, &needed), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(SpoolerGetForm(h(), "none", 1, g.data(), 256, &needed), 0);
    EXPECT_EQ(GetLastError(), 87u);
    // The earlier adds logged events too; they are dropped so that the exact comparison below sees
    // just one delete and one add.
    events.clear();
    ASSERT_EQ(SpoolerDeleteForm(h(), "A"), 1);
    EXPECT_EQ(stored_order("A"), 0xFFFFFFFFu);
    SpoolerFormInfo1 d = form("D");
    ASSERT_EQ(SpoolerAddForm(h(), 1, &d), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"0x40000010 4 A", "0x4000000f 4 D"}));
}

// A stored value longer than a form ends the listing there.
TEST_F(SpForm, OverlongValueEndsTheList) {
    SpoolerFormInfo1 a = form("A");
    ASSERT_EQ(SpoolerAddForm(h(), 1, &a), 1);
    REGISTRY_HANDLE *k = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str(), 0,
                             REG_KEY_ALL_ACCESS, &k),
              0u);
    unsigned char big[40] = {};
    ASSERT_EQ(T_RegSetValueEx(k, "Big", 0, REG_BINARY, big, 40), 0u);
    T_RegCloseKey(k);
    uint32_t returned = 0;
    // The helper's own checks still apply, so the shortened listing has to count as a success in
    // both of its calls.
    enumerate(&returned);
    EXPECT_GE(returned, 41u);
    EXPECT_LE(returned, 42u); // "A" only when it is enumerated before "Big"
}

} // namespace
