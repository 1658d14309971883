// The winreg description against impacket's rrp encodings: impacket's value enumeration request,
// served by our server frame on a key handle it issued, reaches a recording manager with the
// values impacket sent; impacket's reply, read by our client frame, gives the name, type and
// data impacket wrote (UTF-16, unconverted); our server's reply and our client's request read
// back to the same values.
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/winreg.h"
#include "vectors.h"

using namespace winreg;
using namespace ifsloop;
using ifsvec::Bytes;
using ifsvec::Canned;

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
    m[BaseRegEnumValue_op] = ndrstub::manager<m_enum_value>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t OpenMachine(void **key) {
    uint16_t *name = nullptr;
    uint32_t access = 0x2000000;
    void *args[] = {&name, &access, &key, nullptr};
    return ndrstub::call(stubs(), OpenLocalMachine_op, args);
}

uint32_t EnumValue(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                   uint32_t *size, uint32_t *length) {
    void *args[] = {&key, &index, &name, &type, &data, &size, &length, nullptr};
    return ndrstub::call(stubs(), BaseRegEnumValue_op, args);
}

Bytes serve(uint32_t opnum, const Bytes &request, const std::string &what) {
    Served s = serve_raw(server(), opnum, request);
    EXPECT_EQ(s.status, 0u) << what;
    return s.reply;
}

Bytes on_our_handle(const Bytes &ours, const Bytes &request) {
    Bytes r = request;
    if (r.size() >= 20 && ours.size() >= 20)
        memcpy(r.data(), ours.data(), 20);
    return r;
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
            serve(BaseRegEnumValue_op, on_our_handle(ours_request, vec("BaseRegEnumValue.req")),
                  "impacket request");
        request_ok("impacket request");
        Canned = vec("BaseRegEnumValue.rep");
        call("impacket reply");
        Canned = reply;
        call("our reply to impacket's request");
        Canned.clear();
    });
}

} // namespace
