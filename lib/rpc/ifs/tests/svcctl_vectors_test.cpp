// The svcctl description against impacket's scmr encodings: impacket's requests, served by our
// server frame on a handle it issued, reach recording managers with the values impacket sent;
// impacket's replies, read by our client frame, give the values impacket wrote; our server's
// replies and our client's requests read back to the same values. The display-name query (the
// returned string sized from the caller's length) and the configuration query (a byte-count
// block on the server, a plain record on the client).
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/svcctl.h"
#include "vectors.h"

using namespace svcctl;
using namespace ifsloop;
using ifsvec::Bytes;
using ifsvec::Canned;
using ifsvec::on_our_handle;
using ifsvec::served;
using ifsvec::text;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("svcctl", name);
}

void *const Handle = reinterpret_cast<void *>(0x5C5C);

struct Seen {
    int calls = 0;
    void *handle = nullptr;
    std::string name;
    uint32_t length = 0, size = 0;
} Saw;

void rundown(void *) {}

uint32_t m_open(char *, char *, uint32_t, void **handle) {
    *handle = Handle;
    return 0;
}

uint32_t m_close(void **handle) {
    *handle = nullptr;
    return 0;
}

uint32_t m_display(void *h, char *name, char *out, uint32_t *length) {
    Saw.calls++;
    Saw.handle = h;
    Saw.name = text(name);
    Saw.length = *length;
    strcpy(out, "NV alert");
    *length = 8;
    return 0;
}

// The configuration gen_vectors.py gives impacket.
const char *const Path = "/var/opt/lanman/bin/fakesvc";
const char *const Account = "LocalSystem";
const char *const Display = "NV alert";

// The record and its strings in the block the stub reserved (size bytes, native record first).
uint32_t m_config(void *h, QUERY_SERVICE_CONFIG *c, uint32_t size, uint32_t *needed) {
    Saw.calls++;
    Saw.handle = h;
    Saw.size = size;
    char *at = reinterpret_cast<char *>(c + 1);
    auto put = [&](const char *s) {
        char *p = at;
        strcpy(p, s);
        at += strlen(s) + 1;
        return p;
    };
    *c = {0x10, 3, 1, put(Path), put(""), 0, put("/"), put(Account), put(Display)};
    *needed = 156;
    return 0;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    static bool set =
        (set_rundowns(rundown, rundown), set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[ROpenSCManagerW_op] = ndrstub::manager<m_open>;
    m[RCloseServiceHandle_op] = ndrstub::manager<m_close>;
    m[RGetServiceDisplayNameW_op] = ndrstub::manager<m_display>;
    m[RQueryServiceConfigW_op] = ndrstub::manager<m_config>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t OpenScm(void **h) {
    const char *machine = "\\\\TESTSRV", *db = nullptr;
    uint32_t access = 0xF003F;
    void *args[] = {&machine, &db, &access, &h, nullptr};
    return ndrstub::call(client_stubs(), ROpenSCManagerW_op, args);
}
// Frees the client's context as well as the server's.
uint32_t Close(void **h) {
    void *args[] = {&h, nullptr};
    return ndrstub::call(client_stubs(), RCloseServiceHandle_op, args);
}
uint32_t DisplayName(void *h, const char *name, char *out, uint32_t *length) {
    void *args[] = {&h, &name, &out, &length, nullptr};
    return ndrstub::call(client_stubs(), RGetServiceDisplayNameW_op, args);
}
uint32_t Config(void *h, QUERY_SERVICE_CONFIG *c, uint32_t size, uint32_t *needed) {
    void *args[] = {&h, &c, &size, &needed, nullptr};
    return ndrstub::call(client_stubs(), RQueryServiceConfigW_op, args);
}

TEST(SvcctlVectors, DisplayNameBothWays) {
    in_task([] {
        ifsvec::binding(server());
        // A handle of our server: an open made by our client.
        void *h = nullptr;
        ASSERT_EQ(OpenScm(&h), 0u);
        ASSERT_NE(h, nullptr);

        // impacket's request, on our handle, reaches the manager with its values; the maximum
        // count that travels is 2 x (10 + 1).
        Canned.clear();
        char out[64] = {};
        uint32_t length = 10;
        Saw = {};
        ASSERT_EQ(DisplayName(h, "NVALERT", out, &length), 0u);
        Bytes ours_request = LastRequest;
        EXPECT_EQ(Saw.calls, 1);
        EXPECT_EQ(Saw.handle, Handle);
        EXPECT_EQ(Saw.name, "NVALERT");
        EXPECT_EQ(Saw.length, 10u);
        EXPECT_STREQ(out, "NV alert");
        EXPECT_EQ(length, 8u);
        Saw = {};
        Bytes reply = served(server(), RGetServiceDisplayNameW_op,
                             on_our_handle(ours_request, vec("RGetServiceDisplayNameW.req")),
                             "impacket request");
        EXPECT_EQ(Saw.calls, 1);
        EXPECT_EQ(Saw.handle, Handle);
        EXPECT_EQ(Saw.name, "NVALERT");
        EXPECT_EQ(Saw.length, 10u);
        ASSERT_GE(reply.size(), 4u);
        EXPECT_EQ(reply[0], 22) << "maximum count 2 x (c + 1)";
        // Our request is impacket's but for the handle.
        EXPECT_EQ(Bytes(ours_request.begin() + 20, ours_request.end()),
                  Bytes(vec("RGetServiceDisplayNameW.req").begin() + 20,
                        vec("RGetServiceDisplayNameW.req").end()));

        // impacket's reply and ours read by our client.
        const Bytes *replies[] = {&vec("RGetServiceDisplayNameW.rep"), &reply};
        for (const Bytes *r : replies) {
            Canned = *r;
            memset(out, 0, sizeof out);
            length = 10;
            EXPECT_EQ(DisplayName(h, "NVALERT", out, &length), 0u);
            Canned.clear();
            EXPECT_STREQ(out, "NV alert");
            EXPECT_EQ(length, 8u);
        }
        EXPECT_EQ(Close(&h), 0u);
        EXPECT_EQ(h, nullptr);
    });
}

TEST(SvcctlVectors, ConfigurationBothSides) {
    auto config_ok = [](const QUERY_SERVICE_CONFIG &c, uint32_t needed, const std::string &what) {
        EXPECT_EQ(c.dwServiceType, 0x10u) << what;
        EXPECT_EQ(c.dwStartType, 3u) << what;
        EXPECT_EQ(c.dwErrorControl, 1u) << what;
        EXPECT_EQ(text(c.lpBinaryPathName), Path) << what;
        EXPECT_EQ(text(c.lpLoadOrderGroup), "") << what;
        EXPECT_EQ(c.dwTagId, 0u) << what;
        EXPECT_EQ(text(c.lpDependencies), "/") << what;
        EXPECT_EQ(text(c.lpServiceStartName), Account) << what;
        EXPECT_EQ(text(c.lpDisplayName), Display) << what;
        EXPECT_EQ(needed, 156u) << what;
    };
    auto release = [](QUERY_SERVICE_CONFIG &c) {
        for (char *s : {c.lpBinaryPathName, c.lpLoadOrderGroup, c.lpDependencies,
                        c.lpServiceStartName, c.lpDisplayName})
            lmfree(s);
    };
    in_task([&] {
        ifsvec::binding(server());
        void *h = nullptr;
        ASSERT_EQ(OpenScm(&h), 0u);
        // Our client's request served by our server: the manager fills the block, the reply
        // carries the record and its strings.
        QUERY_SERVICE_CONFIG c = {};
        uint32_t needed = 0;
        Saw = {};
        ASSERT_EQ(Config(h, &c, 300, &needed), 0u);
        Bytes ours_request = LastRequest;
        EXPECT_EQ(Saw.handle, Handle);
        EXPECT_EQ(Saw.size, 300u);
        config_ok(c, needed, "our client, our server");
        release(c);
        EXPECT_EQ(Bytes(ours_request.begin() + 20, ours_request.end()),
                  Bytes(vec("RQueryServiceConfigW.req").begin() + 20,
                        vec("RQueryServiceConfigW.req").end()));
        // impacket's request on our handle.
        Saw = {};
        Bytes reply = served(server(), RQueryServiceConfigW_op,
                             on_our_handle(ours_request, vec("RQueryServiceConfigW.req")),
                             "impacket request");
        EXPECT_EQ(Saw.calls, 1);
        EXPECT_EQ(Saw.size, 300u);
        // impacket's reply read by our client.
        Canned = vec("RQueryServiceConfigW.rep");
        c = {};
        needed = 0;
        EXPECT_EQ(Config(h, &c, 300, &needed), 0u);
        Canned.clear();
        config_ok(c, needed, "impacket reply");
        release(c);
        Canned = reply;
        c = {};
        EXPECT_EQ(Config(h, &c, 300, &needed), 0u);
        Canned.clear();
        config_ok(c, needed, "our reply to impacket's request");
        release(c);
        EXPECT_EQ(Close(&h), 0u);
    });
}

} // namespace
