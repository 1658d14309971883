// The performance data provider: the query kinds of value names (the prefix rule), the data
// block with the "Server" object and its counters from the segment, the header's system name,
// the buffer sizes that are refused, the text queries of the Perflib keys with their language
// checked, and enumeration on the pseudo-handles.
#include "acltest.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/scnts.h"
#include "secstore/registry.h"
#include "srvsmb/srvmain.h"
#include "winreg/winregsvc.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using perfdata::Kind;
constexpr uint32_t L3 = REG_LOCK | REG_UNLOCK;

struct Wide {
    std::vector<uint16_t> units;
    MBSCHAR_STRING s{};
    explicit Wide(const std::string &text, size_t room = 64) {
        for (char c : text)
            units.push_back(uint8_t(c));
        units.push_back(0);
        uint16_t length = uint16_t(units.size() * 2);
        if (units.size() < room)
            units.resize(room, 0);
        s = {length, uint16_t(units.size() * 2), reinterpret_cast<char *>(units.data())};
    }
};

uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(PerfKinds, PrefixRule) {
    struct Case {
        const char *name;
        Kind kind;
    } cases[] = {
        {nullptr, Kind::Global},
        {"", Kind::Global},
        {"G", Kind::Global},
        {"global", Kind::Global},
        {"GLOBALX", Kind::Global},
        {" 500", Kind::Global},
        {"500 502", Kind::List},
        {"238", Kind::List},
        {"Costly", Kind::Costly},
        {"FOREIGN x", Kind::Foreign},
        {"Counter 009", Kind::Counter},
        {"Explain 009", Kind::Explain},
        {"help 009", Kind::Explain},
        {"addcounter", Kind::AddCounter},
        {"ADDEXPLAIN", Kind::AddCounter},
        {"Globalxxxxxxxxxx", Kind::Global},
    };
    for (const Case &c : cases)
        EXPECT_EQ(perfdata::query_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}

class Perf : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(RegInit(0), 0u);
        strcpy(reinterpret_cast<char *>(Scnts + SC_COMPUTERNAME), "TESTSRV");
        acltest::set_word(SC_BYTESSENT, 1000);
        acltest::set_word(SC_BYTESRECV, 234);
        acltest::set_word(SC_SMBS, 77);
        acltest::set_word(SC_TOTALVCS, 3);
        acltest::set_word(SC_CLIENTS, 2);
        acltest::set_word(SC_RPCCOUNTS + 4 * SC_RPC_WINREG, 5);
        acltest::set_word(SC_RPCCOUNTS + 4 * (SC_RPC_WINREG + 29), 6);
        acltest::set_word(SC_RPCCOUNTS + 4 * (SC_RPC_SPOOLSS + 73), 9);
        acltest::set_word(SC_RPCCOUNTS + 4 * (SC_RPC_SPOOLSS + 74), 1000); // past spoolss
    }
    void TearDown() override { acltest::drop_segment(); }
    uint32_t query(const char *name, std::vector<uint8_t> *out, uint32_t size = 4096,
                   uint32_t *type = nullptr) {
        out->assign(size, 0xEE);
        Wide w(name ? name : "");
        uint32_t t = 0, length = 0;
        uint32_t status = perfdata::query(reinterpret_cast<void *>(perfdata::kData),
                                          name ? &w.s : nullptr, &t, out->data(), &size, &length);
        if (status == 0) {
            EXPECT_EQ(length, size);
            out->resize(size);
        }
        if (type)
            *type = t;
        return status;
    }
};

TEST_F(Perf, GlobalBlock) {
    std::vector<uint8_t> b;
    uint32_t type = 0;
    ASSERT_EQ(query("Global", &b, 4096, &type), 0u);
    EXPECT_EQ(type, 3u);
    const uint16_t perf[4] = {'P', 'E', 'R', 'F'};
    EXPECT_EQ(memcmp(b.data(), perf, 8), 0);
    uint32_t header = u32(b, 24);
    EXPECT_EQ(header, (88u + 16u + 3u) & ~3u) << "TESTSRV: 14 bytes and the terminator";
    EXPECT_EQ(b.size(), header + 780u);
    EXPECT_EQ(u32(b, 20), b.size());
    EXPECT_EQ(u32(b, 28), 1u);
    EXPECT_EQ(u32(b, 32), 500u);
    EXPECT_EQ(u32(b, 80), 16u);
    EXPECT_EQ(u32(b, 84), 88u);
    size_t o = header;
    EXPECT_EQ(u32(b, o), 780u);
    EXPECT_EQ(u32(b, o + 4), 704u);
    EXPECT_EQ(u32(b, o + 12), 500u);
    EXPECT_EQ(u32(b, o + 32), 16u);
    EXPECT_EQ(u32(b, o + 40), 0xFFFFFFFFu);
    // Counter 14 (winreg): name title 1018 at its definition, its value at offset 68.
    EXPECT_EQ(u32(b, o + 64 + 40 * 14 + 4), 1018u);
    EXPECT_EQ(u32(b, o + 64 + 40 * 14 + 36), 68u);
    size_t c = o + 704;
    EXPECT_EQ(u32(b, c), 76u);
    EXPECT_EQ(memcmp(b.data() + c + 4, "Server", 7), 0);
    EXPECT_EQ(u32(b, c + 12), 1234u);
    EXPECT_EQ(u32(b, c + 16), 77u);
    EXPECT_EQ(u32(b, c + 20), 1000u);
    EXPECT_EQ(u32(b, c + 24), 234u);
    EXPECT_EQ(u32(b, c + 28), 3u);
    EXPECT_EQ(u32(b, c + 32), 2u);
    EXPECT_EQ(u32(b, c + 68), 11u);
    EXPECT_EQ(u32(b, c + 72), 9u);

    std::vector<uint8_t> list;
    ASSERT_EQ(query("500", &list), 0u);
    EXPECT_EQ(list.size(), b.size());
    EXPECT_EQ(u32(list, 28), 1u);
    for (const char *header_only : {"238", "Costly", "502 238"}) {
        ASSERT_EQ(query(header_only, &list), 0u) << header_only;
        EXPECT_EQ(list.size(), header) << header_only;
        EXPECT_EQ(u32(list, 28), 0u) << header_only;
    }
    ASSERT_EQ(query("238 500", &list), 0u);
    EXPECT_EQ(u32(list, 28), 1u);
    ASSERT_EQ(query(nullptr, &list), 0u);
    EXPECT_EQ(u32(list, 28), 1u);
}

TEST_F(Perf, RefusedQueries) {
    std::vector<uint8_t> b;
    EXPECT_EQ(query("Global", &b, 121), 234u);
    EXPECT_EQ(query("Global", &b, 122), 234u) << "room for the header, not the object";
    EXPECT_EQ(query("FOREIGN x", &b), 5u);
    EXPECT_EQ(query("addcounter", &b), 5u);
    EXPECT_EQ(query("Counter", &b), 2u);
    uint32_t size = 4096;
    Wide w("Global");
    EXPECT_EQ(perfdata::query(nullptr, &w.s, nullptr, nullptr, &size, nullptr), 87u);
    std::string long_name(600, 'G');
    EXPECT_EQ(query(long_name.c_str(), &b), 87u);
}

TEST_F(Perf, LongComputerName) {
    strcpy(reinterpret_cast<char *>(Scnts + SC_COMPUTERNAME), "ABCDEFGHIJKLMNO");
    std::vector<uint8_t> b;
    ASSERT_EQ(query("Global", &b), 0u);
    EXPECT_EQ(u32(b, 24), 120u);
    EXPECT_EQ(u32(b, 80), 32u);
}

TEST_F(Perf, TextQueries) {
    MBSCHAR_STRING path;
    RtlInitMbsCharString(&path, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009");
    REGISTRY_HANDLE *k = nullptr;
    ASSERT_EQ(InternalRegCreateKey(L3, nullptr, RegpLocalMachineHandle, &path, nullptr, 0,
                                   REG_KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0u);
    const uint8_t counter[] = {'5', 0, 0, 0, 'S', 0, 0, 0, 0, 0};
    const uint8_t help[] = {'5', 0, 0, 0, 'H', 0, 0, 0, 0, 0};
    ASSERT_EQ(
        T_RegSetValueInMicrosoftFormat(k, "Counter", 0, REG_MULTI_SZ, counter, sizeof counter), 0u);
    ASSERT_EQ(T_RegSetValueInMicrosoftFormat(k, "Help", 0, REG_MULTI_SZ, help, sizeof help), 0u);
    InternalRegCloseKey(&k);
    std::vector<uint8_t> b;
    uint32_t type = 0;
    ASSERT_EQ(query("Counter 009", &b, 64, &type), 0u);
    EXPECT_EQ(type, uint32_t(REG_MULTI_SZ));
    EXPECT_EQ(b, std::vector<uint8_t>(counter, counter + sizeof counter));
    ASSERT_EQ(query("Explain 009", &b, 64), 0u);
    EXPECT_EQ(b, std::vector<uint8_t>(help, help + sizeof help));
    // The language is 1 to 4 hexadecimal digits: no path of the client's below Perflib.
    for (const char *bad :
         {"Counter 009\\..", "Counter 9\\x", "Counter 00009", "Counter ", "Counter 010"})
        EXPECT_EQ(query(bad, &b, 64), 2u) << bad;
}

TEST_F(Perf, EnumerationOnThePseudoHandles) {
    void *data = reinterpret_cast<void *>(perfdata::kData);
    Wide name("", 16);
    name.s.Length = 0;
    std::vector<uint8_t> buf(4096);
    uint32_t type = 0, size = 4096, length = 0;
    EXPECT_EQ(perfdata::enum_value(data, 0, &name.s, &type, buf.data(), &size, &length), 2u);
    EXPECT_EQ(name.s.Length, 16u);
    EXPECT_EQ(name.units[0], 'C');
    EXPECT_EQ(perfdata::enum_value(data, 2, &name.s, &type, buf.data(), &size, &length), 259u);
    Wide tiny("", 2);
    tiny.s.Length = 0;
    tiny.s.MaximumLength = 4;
    EXPECT_EQ(perfdata::enum_value(data, 0, &tiny.s, &type, buf.data(), &size, &length), 234u);

    void *text = reinterpret_cast<void *>(perfdata::kText);
    size = 4096;
    ASSERT_EQ(perfdata::enum_value(text, 0, &name.s, &type, buf.data(), &size, &length), 0u);
    EXPECT_EQ(name.s.Length, 12u) << "Global without terminator";
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(perfdata::enum_value(text, 2, &name.s, &type, buf.data(), &size, &length), 259u);
    EXPECT_EQ(size, 0u);

    Wide cls("x");
    uint32_t n[7];
    winreg::FILETIME t{1, 1};
    ASSERT_EQ(
        perfdata::query_info(data, &cls.s, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &t),
        0u);
    EXPECT_EQ(cls.s.Length, 0u);
    EXPECT_EQ(n[3], 2u);
    EXPECT_EQ(n[4], 20u);
    EXPECT_EQ(n[5], 0u);
    EXPECT_EQ(t.dwLowDateTime, 0u);
    ASSERT_EQ(
        perfdata::query_info(text, &cls.s, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &t),
        0u);
    EXPECT_GT(n[5], 120u) << "the larger of the Global and Costly sizes";
    EXPECT_EQ(perfdata::enum_key(&name.s, &cls.s, &t), 259u);
    EXPECT_EQ(name.s.Length, 0u);
}

} // namespace
