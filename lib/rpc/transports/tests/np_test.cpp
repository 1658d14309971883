// Named-pipe transport addresses: creation with the server-name check, the string form, resolve,
// tower floors both ways with malformed floors, and the pipe I/O slots that are not in yet.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"

namespace {

RpcTransportOps &np = rpc::np::ops;

std::string text(void *addr) {
    return addr ? static_cast<const char *>(addr) : "(null)";
}

struct CreateCase {
    const char *netaddr;
    const char *endpoint;
    RPC_STATUS status;
    const char *addr;
};

const CreateCase kCreate[] = {
    {"\\\\srv", "\\PIPE\\x", 0, "\\\\srv\\PIPE\\x"},
    {"", "\\PIPE\\x", 0, "\\PIPE\\x"},
    {nullptr, nullptr, 0, ""},
    {"\\\\TESTSRV", nullptr, 0, "\\\\TESTSRV"},
    {"srv", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
    {"\\\\", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
    {"\\\\srv\\share", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
    {"\\\\bad*name", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
    {"\\\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
    {"\\srv", "\\PIPE\\x", RPC_S_INVALID_NET_ADDR, nullptr},
};

TEST(NpAddress, CreateChecksTheServerName) {
    for (const CreateCase &c : kCreate) {
        void *a = reinterpret_cast<void *>(1);
        EXPECT_EQ(np.createaddr(c.netaddr, c.endpoint, &a), c.status)
            << (c.netaddr ? c.netaddr : "(null)");
        if (c.status != 0) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        EXPECT_EQ(text(a), c.addr);
        void *d = np.dupaddr(a);
        EXPECT_EQ(text(d), c.addr);
        EXPECT_EQ(np.cmpaddr(a, d), 0);
        np.freeaddr(d);
        np.freeaddr(a);
    }
}

struct FormCase {
    const char *addr;
    const char *form;
};

const FormCase kForms[] = {
    {"\\\\srv\\PIPE\\x", "\\\\\\\\srv[\\\\PIPE\\\\x]"},
    {"\\PIPE\\x", "[\\\\PIPE\\\\x]"},
    {"\\\\srv", "\\\\\\\\srv"},
    {"", ""},
    {"\\pipe\\lsarpc", "[\\\\pipe\\\\lsarpc]"},
};

TEST(NpAddress, StringForm) {
    for (const FormCase &c : kForms) {
        uint32_t size = np.xaddrsize(c.addr);
        EXPECT_EQ(size, strlen(c.form) + 1) << c.addr;
        std::vector<char> out(size, 'Z');
        np.getaddr(c.addr, out.data(), out.size());
        EXPECT_STREQ(out.data(), c.form);
        char small[4] = "xyz"; // too small: empty, never past the buffer
        np.getaddr(c.addr, small, sizeof small);
        if (strlen(c.form) >= sizeof small) {
            EXPECT_STREQ(small, "");
        }
    }
}

TEST(NpAddress, ResolveKeepsTheServerPart) {
    const struct {
        const char *addr, *endpoint, *result;
    } cases[] = {
        {"\\\\srv\\PIPE\\old", "\\PIPE\\new", "\\\\srv\\PIPE\\new"},
        {"\\PIPE\\old", "\\PIPE\\new", "\\PIPE\\new"},
        {"\\\\srv", "\\PIPE\\new", "\\\\srv\\PIPE\\new"},
        {"\\\\srv\\PIPE\\old", nullptr, "\\\\srv"},
    };
    for (auto &c : cases) {
        void *a = lmstrdup(c.addr);
        void *r = np.resolve(a, c.endpoint);
        EXPECT_EQ(text(r), c.result);
        np.freeaddr(r);
    }
}

std::vector<unsigned char> floors_of(const char *addr) {
    uint32_t count = 0, len = 0;
    unsigned char *f = np.construct(addr, &count, &len);
    EXPECT_EQ(count, 2u);
    std::vector<unsigned char> v(f, f + len);
    lmfree(f);
    return v;
}

TEST(NpTower, ConstructAndExplode) {
    const std::vector<unsigned char> full = {1,   0,   0x0F, 8,    0,   '\\', 'P', 'I',
                                             'P', 'E', '\\', 'x',  0,   1,    0,   0x11,
                                             6,   0,   '\\', '\\', 's', 'r',  'v', 0};
    EXPECT_EQ(floors_of("\\\\srv\\PIPE\\x"), full);
    const std::vector<unsigned char> local = {1,    0,   0x0F, 8, 0, '\\', 'P', 'I', 'P', 'E',
                                              '\\', 'x', 0,    1, 0, 0x11, 2,   0,   0,   0};
    EXPECT_EQ(floors_of("\\PIPE\\x"), local);
    char *net = nullptr, *ep = nullptr;
    ASSERT_EQ(np.explode(nullptr, full.data(), (uint32_t)full.size(), 2, &net, &ep), 0);
    EXPECT_STREQ(net, "\\\\srv");
    EXPECT_STREQ(ep, "\\PIPE\\x");
    lmfree(net);
    lmfree(ep);
    ASSERT_EQ(np.explode(nullptr, local.data(), (uint32_t)local.size(), 2, &net, nullptr), 0);
    EXPECT_STREQ(net, "");
    lmfree(net);
    // Host floor with the alternative protocol id 0x01.
    std::vector<unsigned char> alt = full;
    alt[15] = 0x01;
    ASSERT_EQ(np.explode(nullptr, alt.data(), (uint32_t)alt.size(), 2, &net, nullptr), 0);
    EXPECT_STREQ(net, "\\\\srv");
    lmfree(net);
}

TEST(NpTower, MalformedFloorsAreRefused) {
    const std::vector<unsigned char> full = floors_of("\\\\srv\\PIPE\\x");
    char *net = reinterpret_cast<char *>(1), *ep = reinterpret_cast<char *>(1);
    for (uint32_t count : {0u, 1u, 3u}) {
        EXPECT_EQ(np.explode(nullptr, full.data(), (uint32_t)full.size(), count, &net, &ep),
                  RPC_S_INTERNAL_ERROR);
        EXPECT_EQ(net, nullptr);
        EXPECT_EQ(ep, nullptr);
    }
    // Every cut short of the whole data leaves a floor whose lengths reach past it.
    for (size_t cut = 0; cut < full.size(); cut++) {
        EXPECT_EQ(np.explode(nullptr, full.data(), (uint32_t)cut, 2, &net, &ep),
                  RPC_S_INTERNAL_ERROR)
            << cut;
    }
    // A pipe or host text without its terminator inside the floor is refused; one with it
    // and bytes after it is read up to the terminator.
    const std::vector<unsigned char> bare_pipe = {1, 0, 0x0F, 2, 0, 'a', 'b',
                                                  1, 0, 0x11, 2, 0, 'c', 0};
    const std::vector<unsigned char> bare_host = {1, 0, 0x0F, 3,    0, 'a', 'b',
                                                  0, 1, 0,    0x11, 1, 0,   'c'};
    for (const auto *bare : {&bare_pipe, &bare_host}) {
        EXPECT_EQ(np.explode(nullptr, bare->data(), (uint32_t)bare->size(), 2, &net, &ep),
                  RPC_S_INTERNAL_ERROR);
        EXPECT_EQ(net, nullptr);
        EXPECT_EQ(ep, nullptr);
    }
    const std::vector<unsigned char> early = {1, 0, 0x0F, 3, 0, 'a', 0, 'z',
                                              1, 0, 0x11, 2, 0, 'c', 0};
    ASSERT_EQ(np.explode(nullptr, early.data(), (uint32_t)early.size(), 2, &net, &ep), 0);
    EXPECT_STREQ(ep, "a");
    EXPECT_STREQ(net, "c");
    lmfree(net);
    lmfree(ep);
    // A left-hand side of length 0 has no protocol id.
    const std::vector<unsigned char> nolhs = {0, 0, 2, 0, 'a', 0, 1, 0, 0x11, 1, 0, 'c'};
    EXPECT_EQ(np.explode(nullptr, nolhs.data(), (uint32_t)nolhs.size(), 2, &net, &ep),
              RPC_S_INTERNAL_ERROR);
}

TEST(NpTransport, PipeIoSlotsAnswerNotSupported) {
    intptr_t fd = 5;
    uint32_t len = 10;
    char buf[10];
    EXPECT_EQ(np.open(&fd, nullptr), RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(np.send(3, "x", 1), RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(np.receive(3, buf, &len), RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(np.setup_endpoint("ncacn_np", nullptr, nullptr, 1, &fd), RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(np.close(3), RPC_S_PROTSEQ_NOT_SUPPORTED);
}

} // namespace
