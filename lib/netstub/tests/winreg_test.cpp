// The remote registry client against a fake winreg server on the loopback: the predefined-key
// checks, the sizes offered and reported for string data, the enumerations' bounds, the
// multiple-value query in both reply forms with its offsets checked, and the RPC status of an
// unreachable server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "netloop.h"
#include "netstub/netstub.h"
#include "netstub/winreg.h"
#include "rpc/exception.h"

namespace {

using namespace winreg;

// ---- The fake server ---------------------------------------------------------------------------

int Root, Sub;
uint32_t OfferedSize, QueryStatus, Version;
std::string LastName;
uint32_t OfferedClassMax, OfferedNameMax;
std::vector<uint8_t> MultiReply; // the wire data of a multiple-value reply
std::vector<REG_VALUE_ENTRY> MultiEntries;
uint32_t MultiTotal;

std::u16string U(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}
std::string narrow(const MBSCHAR_STRING *s) {
    std::string out;
    for (uint32_t i = 0; s && s->Buffer && i + 1 < s->Length; i += 2)
        if (s->Buffer[i])
            out.push_back(s->Buffer[i]);
    return out;
}
void put_name(MBSCHAR_STRING *s, const std::string &text) {
    std::u16string w = U(text);
    uint32_t bytes = (uint32_t)(2 * w.size() + 2);
    if (bytes > s->MaximumLength) {
        s->Length = 0;
        return;
    }
    memcpy(s->Buffer, w.c_str(), bytes);
    s->Length = (uint16_t)bytes;
}

uint32_t m_open(uint16_t *, uint32_t, void **key) {
    *key = &Root;
    return 0;
}
uint32_t m_close(void **key) {
    *key = nullptr;
    return 0;
}
uint32_t m_flush(void *) {
    return 0;
}
uint32_t m_open_key(void *, MBSCHAR_STRING *sub, uint32_t, uint32_t, void **key) {
    LastName = narrow(sub);
    *key = &Sub;
    return 0;
}
uint32_t m_delete_value(void *, MBSCHAR_STRING *name) {
    LastName = narrow(name);
    return 0;
}

// A REG_SZ of "hello" stored with its NUL: 12 bytes of UTF-16.
uint32_t m_query_value(void *, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data, uint32_t *size,
                       uint32_t *length) {
    LastName = narrow(name);
    OfferedSize = size ? *size : 0;
    std::u16string v = u"hello";
    uint32_t bytes = 12;
    if (type)
        *type = 1;
    if (!data || !size || *size < bytes) {
        if (size)
            *size = bytes;
        return QueryStatus ? QueryStatus : 234;
    }
    memcpy(data, v.c_str(), bytes);
    *size = bytes;
    if (length)
        *length = bytes;
    return 0;
}

// Value 0 is "abcd" (REG_SZ "xy"); value 1 a binary of 3 bytes.
uint32_t m_enum_value(void *, uint32_t index, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                      uint32_t *size, uint32_t *length) {
    OfferedNameMax = name->MaximumLength;
    OfferedSize = size ? *size : 0;
    if (index > 1)
        return 259;
    put_name(name, index == 0 ? "abcd" : "bin");
    std::u16string xy = u"xy";
    const uint8_t bin[3] = {1, 2, 3};
    uint32_t bytes = index == 0 ? 6 : 3;
    if (type)
        *type = index == 0 ? 1 : 3;
    if (data && size && *size >= bytes) {
        memcpy(data, index == 0 ? (const void *)xy.c_str() : bin, bytes);
        if (length)
            *length = bytes;
    } else if (data) {
        *size = bytes;
        return 234;
    }
    if (size)
        *size = bytes;
    return 0;
}

uint32_t m_query_info(void *, MBSCHAR_STRING *cls, uint32_t *subkeys, uint32_t *max_subkey,
                      uint32_t *max_class, uint32_t *values, uint32_t *max_value_name,
                      uint32_t *max_value_data, uint32_t *sd_size, FILETIME *last) {
    OfferedClassMax = cls->MaximumLength;
    if (cls->Buffer)
        put_name(cls, "Klasse");
    *subkeys = 3;
    *max_subkey = 20; // 10 characters
    *max_class = 12;
    *values = 4;
    *max_value_name = 8;
    *max_value_data = 99;
    *sd_size = 120;
    *last = {1, 2};
    return 0;
}

uint32_t m_enum_key(void *, uint32_t index, MBSCHAR_STRING *name, MBSCHAR_STRING *cls, FILETIME *) {
    OfferedNameMax = name->MaximumLength;
    OfferedClassMax = cls ? cls->MaximumLength : 0;
    if (index)
        return 259;
    put_name(name, "Software");
    if (cls && cls->Buffer)
        put_name(cls, "LongClassName");
    return 0;
}

uint32_t m_get_version(void *, uint32_t *version) {
    *version = Version;
    return 0;
}

uint32_t m_query_multiple(void *, REG_VALUE_ENTRY *entries, uint32_t count, uint8_t *buffer,
                          uint32_t *total) {
    uint32_t offered = *total;
    for (uint32_t i = 0; i < count && i < MultiEntries.size(); i++) {
        entries[i].data_length = MultiEntries[i].data_length;
        entries[i].data_offset = MultiEntries[i].data_offset;
        entries[i].type = MultiEntries[i].type;
    }
    *total = MultiTotal;
    if (MultiTotal > offered)
        return 234;
    memcpy(buffer, MultiReply.data(), MultiReply.size() < offered ? MultiReply.size() : offered);
    return 0;
}

ndrstub::Server &server() {
    using ndrstub::manager;
    static ndrstub::Server s(winreg::stubs(), winreg::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(OperationCount);
        m[OpenLocalMachine_op] = manager<m_open>;
        m[OpenUsers_op] = manager<m_open>;
        m[OpenPerformanceData_op] = manager<m_open>;
        m[BaseRegCloseKey_op] = manager<m_close>;
        m[BaseRegFlushKey_op] = manager<m_flush>;
        m[BaseRegOpenKey_op] = manager<m_open_key>;
        m[BaseRegDeleteValue_op] = manager<m_delete_value>;
        m[BaseRegQueryValue_op] = manager<m_query_value>;
        m[BaseRegEnumValue_op] = manager<m_enum_value>;
        m[BaseRegQueryInfoKey_op] = manager<m_query_info>;
        m[BaseRegEnumKey_op] = manager<m_enum_key>;
        m[BaseRegGetVersion_op] = manager<m_get_version>;
        m[BaseRegQueryMultipleValues_op] = manager<m_query_multiple>;
        return m;
    }());
    return s;
}

struct WinregClient : ::testing::Test {
    void SetUp() override {
        netstub_test_binding("winreg", "ncacn_ip_tcp:127.0.0.1[1]");
        QueryStatus = 0;
        Version = 5;
    }
    void TearDown() override { netstub_test_binding("winreg", nullptr); }
};

HKEY connect() {
    HKEY key = nullptr;
    EXPECT_EQ(C_RegConnectRegistry("\\\\TESTSRV", NETSTUB_HKEY(HKEY_LOCAL_MACHINE_VALUE), &key),
              0u);
    return key;
}

// ---- Keys --------------------------------------------------------------------------------------

TEST_F(WinregClient, ConnectAndThePredefinedKeyChecks) {
    netloop::Use use(server());
    netloop::in_task([] {
        HKEY key = nullptr;
        ASSERT_EQ(C_RegConnectRegistry("\\\\TESTSRV", NETSTUB_HKEY(HKEY_USERS_VALUE), &key), 0u);
        EXPECT_EQ(netloop::calls(OpenUsers_op), 1);
        HKEY copy = key;
        EXPECT_EQ(C_RegCloseKey(key), 0u);
        EXPECT_EQ(key, copy);

        netloop::Calls.clear();
        EXPECT_EQ(C_RegConnectRegistry("\\\\TESTSRV", NETSTUB_HKEY(0x80000001), &key), 6u);
        HKEY text = NETSTUB_HKEY(HKEY_PERFORMANCE_TEXT_VALUE);
        EXPECT_EQ(C_RegFlushKey(text), 0u);
        HKEY out = nullptr;
        EXPECT_EQ(C_RegOpenKeyEx(text, "x", 0, 1, &out), 6u);
        EXPECT_EQ(C_RegCreateKeyEx(text, "x", 0, nullptr, 0, 1, nullptr, &out, nullptr), 6u);
        // Handle-bound calls that take the value on get the stub's answer for a bad handle.
        EXPECT_EQ(C_RegDeleteValue(text, "v"), 6u);
        EXPECT_EQ(C_RegSetValueEx(NETSTUB_HKEY(HKEY_PERFORMANCE_DATA_VALUE), "v", 0, 3,
                                  reinterpret_cast<const uint8_t *>("x"), 1),
                  6u);
        EXPECT_EQ(netloop::total_calls(), 0);

        HKEY root = connect();
        EXPECT_EQ(C_RegOpenKeyEx(root, nullptr, 0, 1, nullptr), 87u);
        ASSERT_EQ(C_RegOpenKeyEx(root, nullptr, 0, 1, &out), 0u);
        EXPECT_EQ(LastName, "");
        EXPECT_EQ(C_RegDeleteValue(root, "Gone"), 0u);
        EXPECT_EQ(LastName, "Gone");
        EXPECT_EQ(C_RegFlushKey(root), 0u);
        EXPECT_EQ(netloop::calls(BaseRegFlushKey_op), 1);
        // Attributes without a descriptor, a reserved word, no sub-key: nothing sent.
        int before = netloop::total_calls();
        T_SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, 0};
        EXPECT_EQ(C_RegCreateKeyEx(root, "New", 0, nullptr, 0, 1, &sa, &out, nullptr), 87u);
        EXPECT_EQ(C_RegCreateKeyEx(root, "New", 1, nullptr, 0, 1, nullptr, &out, nullptr), 87u);
        EXPECT_EQ(C_RegCreateKeyEx(root, nullptr, 0, nullptr, 0, 1, nullptr, &out, nullptr), 1010u);
        EXPECT_EQ(netloop::total_calls(), before);
        C_RegCloseKey(out);
        C_RegCloseKey(root);
    });
}

// ---- Values ------------------------------------------------------------------------------------

TEST_F(WinregClient, QueryValueSizesAndConversion) {
    netloop::Use use(server());
    netloop::in_task([] {
        HKEY root = connect();
        // A size query: the wire size, and 0 although the server says 234.
        uint32_t type = 0, size = 0;
        EXPECT_EQ(C_RegQueryValueEx(root, "Greeting", 0, &type, nullptr, &size), 0u);
        EXPECT_EQ(OfferedSize, 0u);
        EXPECT_EQ(size, 12u);
        EXPECT_EQ(type, 1u);
        // A 10-byte buffer is offered 20 bytes and gets the 6 bytes of the text.
        char data[10];
        memset(data, 0x55, sizeof data);
        size = sizeof data;
        ASSERT_EQ(C_RegQueryValueEx(root, "Greeting", 0, &type, (uint8_t *)data, &size), 0u);
        EXPECT_EQ(OfferedSize, 20u);
        EXPECT_EQ(size, 6u);
        EXPECT_STREQ(data, "hello");
        EXPECT_EQ(data[6], 0x55);
        // Too small even for the local text.
        size = 3;
        EXPECT_EQ(C_RegQueryValueEx(root, "Greeting", 0, &type, (uint8_t *)data, &size), 234u);
        EXPECT_EQ(C_RegQueryValueEx(root, "Greeting", 1, &type, nullptr, &size), 87u);
        EXPECT_EQ(C_RegQueryValueEx(root, "Greeting", 0, &type, (uint8_t *)data, nullptr), 87u);
        C_RegCloseKey(root);
    });
}

TEST_F(WinregClient, EnumValueBoundsNameAndData) {
    netloop::Use use(server());
    netloop::in_task([] {
        HKEY root = connect();
        char name[8], data[8];
        uint32_t name_size = sizeof name, size = sizeof data, type = 0;
        ASSERT_EQ(C_RegEnumValue(root, 0, name, &name_size, 0, &type, (uint8_t *)data, &size), 0u);
        EXPECT_EQ(OfferedNameMax, 512u);
        EXPECT_EQ(OfferedSize, 16u);
        EXPECT_STREQ(name, "abcd");
        EXPECT_EQ(name_size, 4u);
        EXPECT_EQ(size, 3u);
        EXPECT_STREQ(data, "xy");
        // A name of exactly the caller's size leaves no room for its terminator.
        name_size = 4;
        size = sizeof data;
        EXPECT_EQ(C_RegEnumValue(root, 0, name, &name_size, 0, &type, (uint8_t *)data, &size),
                  111u);
        // Data that the server found too large for the offer.
        name_size = sizeof name;
        size = 1;
        EXPECT_EQ(C_RegEnumValue(root, 1, name, &name_size, 0, &type, (uint8_t *)data, &size),
                  111u);
        name_size = sizeof name;
        size = sizeof data;
        ASSERT_EQ(C_RegEnumValue(root, 1, name, &name_size, 0, &type, (uint8_t *)data, &size), 0u);
        EXPECT_EQ(type, 3u);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(memcmp(data, "\1\2\3", 3), 0);
        name_size = sizeof name;
        EXPECT_EQ(C_RegEnumValue(root, 2, name, &name_size, 0, &type, nullptr, nullptr), 259u);
        C_RegCloseKey(root);
    });
}

TEST_F(WinregClient, QueryInfoKeyAndEnumKeyBoundTheirCopies) {
    netloop::Use use(server());
    netloop::in_task([] {
        HKEY root = connect();
        char cls[16];
        uint32_t cls_size = sizeof cls, subkeys = 0, max_subkey = 0, max_class = 0, values = 0,
                 max_name = 0, max_data = 0, sd = 0;
        FILETIME t{};
        ASSERT_EQ(C_RegQueryInfoKey(root, cls, &cls_size, 0, &subkeys, &max_subkey, &max_class,
                                    &values, &max_name, &max_data, &sd, &t),
                  0u);
        EXPECT_EQ(OfferedClassMax, 32u);
        EXPECT_STREQ(cls, "Klasse");
        EXPECT_EQ(cls_size, 6u);
        EXPECT_EQ(max_subkey, 10u);
        EXPECT_EQ(max_class, 6u);
        EXPECT_EQ(max_name, 4u);
        EXPECT_EQ(max_data, 99u);
        EXPECT_EQ(t.dwHighDateTime, 2u);
        // A class buffer of 6 bytes is offered 12, which the server's 14 bytes do not fit.
        cls_size = 6;
        EXPECT_EQ(C_RegQueryInfoKey(root, cls, &cls_size, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
                  0u);
        EXPECT_EQ(cls_size, 0u);
        EXPECT_EQ(C_RegQueryInfoKey(root, cls, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
                  87u);

        char name[16], klass[32];
        uint32_t name_size = sizeof name, klass_size = sizeof klass;
        ASSERT_EQ(C_RegEnumKeyEx(root, 0, name, &name_size, 0, klass, &klass_size, nullptr), 0u);
        EXPECT_EQ(OfferedNameMax, 32u);
        EXPECT_EQ(OfferedClassMax, 1024u);
        EXPECT_STREQ(name, "Software");
        EXPECT_EQ(name_size, 8u);
        EXPECT_STREQ(klass, "LongClassName");
        EXPECT_EQ(klass_size, 13u);
        // The class does not fit the caller's 8 bytes: 111, nothing written past them.
        memset(klass, 0x55, sizeof klass);
        name_size = sizeof name;
        klass_size = 8;
        EXPECT_EQ(C_RegEnumKeyEx(root, 0, name, &name_size, 0, klass, &klass_size, nullptr), 111u);
        EXPECT_EQ(OfferedClassMax, 1024u);
        for (char c : klass)
            EXPECT_EQ(c, 0x55);
        C_RegCloseKey(root);
    });
}

// ---- Multiple values ---------------------------------------------------------------------------

TEST_F(WinregClient, QueryMultipleValuesRepacksOrCopiesWithinTheBuffer) {
    netloop::Use use(server());
    netloop::in_task([] {
        HKEY root = connect();
        // Wire data: "ab" in UTF-16 with its NUL (6 bytes) at 0, 3 raw bytes at 8.
        MultiReply = {'a', 0, 'b', 0, 0, 0, 0, 0, 7, 8, 9};
        MultiEntries = {{nullptr, 6, 0, 1}, {nullptr, 3, 8, 3}};
        MultiTotal = 11;
        char buf[16];
        memset(buf, 0x55, sizeof buf);
        T_VALENT v[2] = {{const_cast<char *>("s"), 0, nullptr, 0},
                         {const_cast<char *>("b"), 0, nullptr, 0}};
        uint32_t size = sizeof buf;
        Version = 5;
        ASSERT_EQ(C_RegQueryMultipleValues(root, v, 2, buf, &size), 0u);
        EXPECT_EQ(v[0].ve_valuelen, 3u);
        EXPECT_STREQ(static_cast<char *>(v[0].ve_valueptr), "ab");
        EXPECT_EQ(v[1].ve_valueptr, buf + 4); // the next multiple of 4
        EXPECT_EQ(memcmp(v[1].ve_valueptr, "\7\10\11", 3), 0);
        EXPECT_EQ(size, 8u);

        // Version 4: the wire data as it came.
        Version = 4;
        size = sizeof buf;
        ASSERT_EQ(C_RegQueryMultipleValues(root, v, 2, buf, &size), 0u);
        EXPECT_EQ(size, 11u);
        EXPECT_EQ(v[1].ve_valueptr, buf + 8);
        EXPECT_EQ(v[0].ve_valuelen, 6u);

        // Version 4 with twice the caller's bytes: 234 and the size needed, nothing copied.
        MultiReply.resize(32, 0);
        MultiTotal = 32;
        MultiEntries[1].data_offset = 28;
        memset(buf, 0x55, sizeof buf);
        size = sizeof buf;
        EXPECT_EQ(C_RegQueryMultipleValues(root, v, 2, buf, &size), 234u);
        EXPECT_EQ(size, 32u);
        for (char c : buf)
            EXPECT_EQ(c, 0x55);

        // An offset past the data the server returned.
        MultiTotal = 11;
        MultiEntries[1].data_offset = 30;
        size = sizeof buf;
        EXPECT_EQ(C_RegQueryMultipleValues(root, v, 2, buf, &size), 13u);
        for (char c : buf)
            EXPECT_EQ(c, 0x55);
        C_RegCloseKey(root);
    });
}

TEST_F(WinregClient, UnreachableServer) {
    HKEY key = nullptr;
    // No frame of the caller: the status comes back as the result.
    EXPECT_EQ(C_RegConnectRegistry("\\\\TESTSRV", NETSTUB_HKEY(HKEY_LOCAL_MACHINE_VALUE), &key),
              1722u);
    // With a frame, the failure is the frame's.
    RPC_STATUS raised = rpc_guarded(
        [&] { C_RegConnectRegistry("\\\\TESTSRV", NETSTUB_HKEY(HKEY_LOCAL_MACHINE_VALUE), &key); });
    EXPECT_EQ(raised, 1722);
}

} // namespace
