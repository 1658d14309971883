// The winreg description against impacket's rrp encodings: impacket's value enumeration and
// multiple-value requests, served by our server frame on a key handle it issued, reach
// recording managers with the values impacket sent; impacket's replies, read by our client
// frame, give the names, types and data impacket wrote (UTF-16, unconverted); our server's
// replies and our client's requests read back to the same values.
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/winreg.h"
#include "vectors.h"

using namespace winreg;
using namespace ifsloop;
using ifsvec::Bytes;
using ifsvec::Canned;
using ifsvec::on_our_handle;
using ifsvec::served;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("winreg", name);
}

int Root;

struct Seen {
    int calls = 0;
    void *key = nullptr;
    uint32_t index = 0, name_max = 0, size = 0;
    bool type = false, data = false, length = false;
} Saw;

void rundown(void *) {}

uint32_t m_open(uint16_t *, uint32_t, void **key) {
    *key = &Root;
    return 0;
}

// "Version", a REG_SZ of "5.0" with its NUL (8 bytes of UTF-16), as gen_vectors.py gives it.
const char16_t kName[] = u"Version";
const char16_t kData[] = u"5.0";

uint32_t m_close(void **key) {
    *key = nullptr;
    return 0;
}

uint32_t m_enum_value(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type,
                      uint8_t *data, uint32_t *size, uint32_t *length) {
    Saw.calls++;
    Saw.key = key;
    Saw.index = index;
    Saw.name_max = name->MaximumLength;
    Saw.size = size ? *size : 0;
    Saw.type = type != nullptr;
    Saw.data = data != nullptr;
    Saw.length = length != nullptr;
    if (name->MaximumLength < sizeof kName || !data || !size || *size < sizeof kData)
        return 234;
    memcpy(name->Buffer, kName, sizeof kName);
    name->Length = sizeof kName;
    *type = 1;
    memcpy(data, kData, sizeof kData);
    *size = sizeof kData;
    if (length)
        *length = sizeof kData;
    return 0;
}

// The two values of the multiple query: names as received, the buffer offered, the answer.
std::vector<std::string> AskedNames;
uint32_t AskedTotal;
const char16_t kMulti[] = u"WinNT\0"
                          u"5.0";

uint32_t m_query_multiple(void *key, REG_VALUE_ENTRY *entries, uint32_t count, uint8_t *buffer,
                          uint32_t *total) {
    Saw.calls++;
    Saw.key = key;
    AskedNames.clear();
    for (uint32_t i = 0; i < count; i++)
        AskedNames.push_back(entries[i].name ? ifsvec::narrow(*entries[i].name) : "(null)");
    AskedTotal = *total;
    if (count != 2 || *total < sizeof kMulti)
        return 234;
    const uint32_t lengths[2] = {12, 8}, offsets[2] = {0, 12};
    for (uint32_t i = 0; i < 2; i++)
        entries[i] = {entries[i].name, lengths[i], offsets[i], 1};
    memcpy(buffer, kMulti, sizeof kMulti);
    *total = sizeof kMulti;
    return 0;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    static bool set =
        (set_handle_rundown(rundown), set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[OpenLocalMachine_op] = ndrstub::manager<m_open>;
    m[BaseRegCloseKey_op] = ndrstub::manager<m_close>;
    m[BaseRegEnumValue_op] = ndrstub::manager<m_enum_value>;
    m[BaseRegQueryMultipleValues_op] = ndrstub::manager<m_query_multiple>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t OpenMachine(void **key) {
    uint16_t *name = nullptr;
    uint32_t access = 0x2000000;
    void *args[] = {&name, &access, &key, nullptr};
    return ndrstub::call(stubs(), OpenLocalMachine_op, args);
}

// Frees the client's context as well as the server's.
uint32_t CloseKey(void **key) {
    void *args[] = {&key, nullptr};
    return ndrstub::call(stubs(), BaseRegCloseKey_op, args);
}

uint32_t EnumValue(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                   uint32_t *size, uint32_t *length) {
    void *args[] = {&key, &index, &name, &type, &data, &size, &length, nullptr};
    return ndrstub::call(stubs(), BaseRegEnumValue_op, args);
}

uint32_t QueryMultiple(void *key, REG_VALUE_ENTRY *entries, uint32_t count, uint8_t *buffer,
                       uint32_t *total) {
    void *args[] = {&key, &entries, &count, &buffer, &total, nullptr};
    return ndrstub::call(stubs(), BaseRegQueryMultipleValues_op, args);
}

TEST(WinregVectors, EnumValueBothWays) {
    in_task([] {
        ifsvec::binding(server());
        void *key = nullptr;
        ASSERT_EQ(OpenMachine(&key), 0u);
        ASSERT_NE(key, nullptr);
        auto request_ok = [](const std::string &what) {
            EXPECT_EQ(Saw.calls, 1) << what;
            EXPECT_EQ(Saw.key, &Root) << what;
            EXPECT_EQ(Saw.index, 1u) << what;
            EXPECT_EQ(Saw.name_max, 512u) << what;
            EXPECT_EQ(Saw.size, 64u) << what;
            EXPECT_TRUE(Saw.type && Saw.data && Saw.length) << what;
        };
        // Our client's call, as impacket's request asks: index 1, a name buffer of 256
        // characters, 64 bytes of data.
        auto call = [&](const std::string &what) {
            char16_t buffer[256] = {};
            MBSCHAR_STRING name = {0, 512, reinterpret_cast<char *>(buffer)};
            uint32_t type = 0, size = 64, length = 0;
            uint8_t data[64] = {};
            EXPECT_EQ(EnumValue(key, 1, &name, &type, data, &size, &length), 0u) << what;
            EXPECT_EQ(name.Length, sizeof kName) << what;
            EXPECT_EQ(memcmp(buffer, kName, sizeof kName), 0) << what;
            EXPECT_EQ(type, 1u) << what;
            EXPECT_EQ(size, sizeof kData) << what;
            EXPECT_EQ(length, sizeof kData) << what;
            EXPECT_EQ(memcmp(data, kData, sizeof kData), 0) << what << " (data unconverted)";
        };
        Saw = {};
        call("our client, our server");
        request_ok("our request");
        Bytes ours_request = LastRequest;
        Saw = {};
        Bytes reply =
            served(server(), BaseRegEnumValue_op,
                   on_our_handle(ours_request, vec("BaseRegEnumValue.req")), "impacket request");
        request_ok("impacket request");
        Canned = vec("BaseRegEnumValue.rep");
        call("impacket reply");
        Canned = reply;
        call("our reply to impacket's request");
        Canned.clear();
        EXPECT_EQ(CloseKey(&key), 0u);
    });
}

// Two values at once: the names arrive as impacket sent them (counted UTF-16 with their NUL),
// the entries come back with their lengths, offsets and types and the buffer with both data.
TEST(WinregVectors, QueryMultipleValuesBothWays) {
    in_task([] {
        ifsvec::binding(server());
        void *key = nullptr;
        ASSERT_EQ(OpenMachine(&key), 0u);
        auto request_ok = [](const std::string &what) {
            EXPECT_EQ(Saw.calls, 1) << what;
            EXPECT_EQ(Saw.key, &Root) << what;
            // The managers receive the counted names unconverted, their NUL included.
            EXPECT_EQ(AskedNames, (std::vector<std::string>{std::string("ProductType") + '\0',
                                                            std::string("CurrentVersion") + '\0'}))
                << what;
            EXPECT_EQ(AskedTotal, 128u) << what;
        };
        auto call = [&](const std::string &what) {
            MBSCHAR_STRING n0 = ifsvec::u16(std::string("ProductType") + '\0'),
                           n1 = ifsvec::u16(std::string("CurrentVersion") + '\0');
            REG_VALUE_ENTRY e[2] = {{&n0, 0, 0, 0}, {&n1, 0, 0, 0}};
            uint8_t buffer[128];
            memset(buffer, ' ', sizeof buffer);
            uint32_t total = 128;
            EXPECT_EQ(QueryMultiple(key, e, 2, buffer, &total), 0u) << what;
            EXPECT_EQ(total, sizeof kMulti) << what;
            EXPECT_EQ(memcmp(buffer, kMulti, sizeof kMulti), 0) << what;
            const uint32_t lengths[2] = {12, 8}, offsets[2] = {0, 12};
            for (int i = 0; i < 2; i++) {
                EXPECT_EQ(e[i].data_length, lengths[i]) << what << " entry " << i;
                EXPECT_EQ(e[i].data_offset, offsets[i]) << what << " entry " << i;
                EXPECT_EQ(e[i].type, 1u) << what << " entry " << i;
            }
            lmfree(n0.Buffer);
            lmfree(n1.Buffer);
        };
        Saw = {};
        call("our client, our server");
        request_ok("our request");
        Bytes ours_request = LastRequest;
        Saw = {};
        Bytes reply = served(server(), BaseRegQueryMultipleValues_op,
                             on_our_handle(ours_request, vec("BaseRegQueryMultipleValues.req")),
                             "impacket request");
        request_ok("impacket request");
        Canned = vec("BaseRegQueryMultipleValues.rep");
        call("impacket reply");
        Canned = reply;
        call("our reply to impacket's request");
        Canned.clear();
        EXPECT_EQ(CloseKey(&key), 0u);
    });
}

} // namespace
