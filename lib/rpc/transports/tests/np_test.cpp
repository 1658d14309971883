// Named-pipe transport: addresses (creation with the server-name check, the string form, resolve),
// tower floors both ways with malformed floors, and the pipe I/O over a fake pipe API: busy
// retries of open, the status of every pipe answer, endpoint instances and their count, accept,
// the client's user, and a writer that waits for room in a full pipe while other tasks run.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "core/nmpipe.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace {

// Tests the named-pipe transport through its operation table. The address and tower tests call
// operations that need no pipe and compare their strings and bytes with tables of expected
// results. The NpPipe tests put kFake in place of the pipe API: a test fills the answer lists in
// the global F, calls an operation, then reads back from F which calls were made and with what
// arguments. Later tests copy an API table and replace a single function in it. The installed API
// is shared by the whole process, so each test that installs one has to be followed by a reset to
// null.
RpcTransportOps &np = rpc::np::ops;

// A null address becomes the text "(null)", so a missing result fails the comparison instead of
// building a std::string from a null pointer.
std::string text(void *addr) {
    return addr ? static_cast<const char *>(addr) : "(null)";
}

struct CreateCase {
    const char *netaddr;
    const char *endpoint;
    RPC_STATUS status;
    // The expected address string, null in the rows where creation must fail.
    const char *addr;
};

// A null or empty server name means the local machine, so the address is the endpoint alone, and
// with both parts null it is an empty string rather than a null pointer. A given server name needs
// exactly two leading backslashes, some text after them and no further backslash; a wildcard
// character or a name of 26 letters is refused as well.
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
        // Starting from the non-null value 1 tells a failed create that clears the pointer from
        // one that leaves it untouched.
        void *a = reinterpret_cast<void *>(1);
        EXPECT_EQ(np.createaddr(c.netaddr, c.endpoint, &a), c.status)
            << (c.netaddr ? c.netaddr : "(null)");
        if (c.status != 0) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        EXPECT_EQ(text(a), c.addr);
        // The copy has to be a separate allocation, because both strings are freed below.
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

// Each backslash is doubled and the endpoint is put in brackets, while a server part stands before
// them without any. For example the 7 characters of \PIPE\x gain two backslashes and two brackets,
// which makes 11, so xaddrsize has to answer 12 with the terminator. An address without an
// endpoint gets no brackets at all.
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
        // The filler 'Z' makes a missing terminator show up as a wrong string.
        std::vector<char> out(size, 'Z');
        np.getaddr(c.addr, out.data(), out.size());
        EXPECT_STREQ(out.data(), c.form);
        char small[4] = "xyz"; // too small: empty, never past the buffer
        np.getaddr(c.addr, small, sizeof small);
        // Only the empty form fits into four bytes with its terminator, so that row alone skips
        // this check.
        if (strlen(c.form) >= sizeof small) {
            EXPECT_STREQ(small, "");
        }
    }
}

// The endpoint is replaced or, when the new one is null, dropped; whatever stood before it is
// kept. The old endpoint plays no part in the result.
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
        // resolve is given a heap string, not the literal from the table, and after the call only
        // its result is used and freed.
        void *a = lmstrdup(c.addr);
        void *r = np.resolve(a, c.endpoint);
        EXPECT_EQ(text(r), c.result);
        np.freeaddr(r);
    }
}

// Copies the floors into a vector and frees the transport's buffer at once, so callers have
// nothing to release. Both floors are present even for a local address.
std::vector<unsigned char> floors_of(const char *addr) {
    uint32_t count = 0, len = 0;
    unsigned char *f = np.construct(addr, &count, &len);
    EXPECT_EQ(count, 2u);
    std::vector<unsigned char> v(f, f + len);
    lmfree(f);
    return v;
}

TEST(NpTower, ConstructAndExplode) {
    // Each floor is a two-byte little-endian length of the left side, the protocol id, a two-byte
    // length of the right side and the text with its terminator. Here \PIPE\x takes 7 + 1 = 8
    // bytes and \\srv takes 5 + 1 = 6, so the floors are 13 and 11 bytes long.
    const std::vector<unsigned char> full = {1,   0,   0x0F, 8,    0,   '\\', 'P', 'I',
                                             'P', 'E', '\\', 'x',  0,   1,    0,   0x11,
                                             6,   0,   '\\', '\\', 's', 'r',  'v', 0};
    EXPECT_EQ(floors_of("\\\\srv\\PIPE\\x"), full);
    // Without a server name the host floor is still written, with a right side of two zero bytes;
    // explode turns it back into an empty string, not a null one.
    const std::vector<unsigned char> local = {1,    0,   0x0F, 8, 0, '\\', 'P', 'I', 'P', 'E',
                                              '\\', 'x', 0,    1, 0, 0x11, 2,   0,   0,   0};
    EXPECT_EQ(floors_of("\\PIPE\\x"), local);
    char *net = nullptr, *ep = nullptr;
    ASSERT_EQ(np.explode(nullptr, full.data(), (uint32_t)full.size(), 2, &net, &ep), 0);
    EXPECT_STREQ(net, "\\\\srv");
    EXPECT_STREQ(ep, "\\PIPE\\x");
    lmfree(net);
    lmfree(ep);
    // A caller that wants only the server name may pass null for the endpoint.
    ASSERT_EQ(np.explode(nullptr, local.data(), (uint32_t)local.size(), 2, &net, nullptr), 0);
    EXPECT_STREQ(net, "");
    lmfree(net);
    // Host floor with the alternative protocol id 0x01.
    std::vector<unsigned char> alt = full;
    // The pipe floor fills bytes 0 to 12 and the host floor's left length bytes 13 and 14, which
    // puts the host protocol id at byte 15.
    alt[15] = 0x01;
    ASSERT_EQ(np.explode(nullptr, alt.data(), (uint32_t)alt.size(), 2, &net, nullptr), 0);
    EXPECT_STREQ(net, "\\\\srv");
    lmfree(net);
}

TEST(NpTower, MalformedFloorsAreRefused) {
    const std::vector<unsigned char> full = floors_of("\\\\srv\\PIPE\\x");
    // Both outputs start as non-null so the checks below can see that a refusal clears them and
    // leaves the caller nothing to free.
    char *net = reinterpret_cast<char *>(1), *ep = reinterpret_cast<char *>(1);
    // The count has to be exactly two: more floors are refused just as fewer are, although the
    // data itself is well formed.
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
    // The pipe floor is sound here, its 3 bytes being 'a', 'b' and the terminator; the fault is
    // the host floor, whose single byte 'c' leaves no room for one.
    const std::vector<unsigned char> bare_host = {1, 0, 0x0F, 3,    0, 'a', 'b',
                                                  0, 1, 0,    0x11, 1, 0,   'c'};
    for (const auto *bare : {&bare_pipe, &bare_host}) {
        EXPECT_EQ(np.explode(nullptr, bare->data(), (uint32_t)bare->size(), 2, &net, &ep),
                  RPC_S_INTERNAL_ERROR);
        EXPECT_EQ(net, nullptr);
        EXPECT_EQ(ep, nullptr);
    }
    // The pipe text ends at its zero, but the host floor is found by the stated length: 5 bytes of
    // lengths and id plus 3 of text put it at offset 8, past the stray 'z'.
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

// ---- Pipe I/O over a fake pipe API ----------------------------------------------------------

struct Answer {
    // The pipe API's own error number, 0 for success; the tables below show which RPC status the
    // transport makes of it.
    uint16_t rc;
    // Bytes moved. For a write, rc 0 together with count 0 is how a full pipe answers.
    uint16_t count;
};

// The arguments of one call that makes a pipe instance. They are recorded before the fake decides
// on failure, so refused calls are listed too.
struct Made {
    std::string name;
    uint16_t openmode, pipemode, outsize, insize;
    uint32_t timeout;
};

// The fake records every call and answers from its lists; a list's last answer repeats.
struct Fake {
    std::vector<uint16_t> open_rc{0};
    // By default no client has connected yet: listen takes 233 as success, while
    // receive_connection takes it as having nobody to hand out.
    std::vector<uint16_t> connect_rc{233};
    std::vector<Answer> write_rc{{0, 1}};
    std::vector<Answer> read_rc{{0, 1}};
    Answer transact_rc{0, 1};
    // Single values rather than lists: each answers every call of its function until a test
    // changes it.
    uint16_t make_rc = 0, sethand_rc = 0, info_rc = 0;
    std::string user = "TUSER";
    bool writable_ok = true;

    // The counts of opens, writes, reads and connects are also the positions in the answer lists,
    // so resetting a list without its count starts it part way through. Pauses and waits are only
    // counted.
    int opens = 0, pauses = 0, writes = 0, reads = 0, waits = 0, connects = 0;
    std::string opened;
    uint16_t openflag = 0, openmode = 0;
    std::vector<std::pair<uint16_t, uint16_t>> sethand;
    std::vector<Made> made;
    std::vector<uint16_t> closed, disconnected;
    // Opening a pipe gives this number as it is, 40 at first, while making an instance adds one
    // beforehand, so the first instance is 41 and the two kinds can be told apart.
    uint16_t next_handle = 40;
    uint16_t read_len = 0, transact_len = 0, info_level = 0, info_size = 0;
};

// Global because the fake's lambdas capture nothing and so have no other place to keep answers and
// records. Tests that run several cases assign a new Fake between them.
Fake F;

// Gives the answer at position n and counts the call. With {231, 231, 0} the calls get 231, 231, 0
// and from then on 0 again. The list must not be empty, since size() - 1 would wrap around.
template <class T> T next(const std::vector<T> &v, int &n) {
    T t = v[(size_t)n < v.size() ? (size_t)n : v.size() - 1];
    n++;
    return t;
}

// The initialisers go by position, so they must stay in the member order of PipeApi. Several
// neighbours have the same signature, and the compiler would not notice a swap of those.
const rpc::np::PipeApi kFake = {
    [](const char *name, uint16_t *h, uint16_t *, uint32_t, uint16_t, uint16_t flag, uint16_t mode,
       uint32_t) -> uint16_t {
        F.opened = name;
        F.openflag = flag;
        F.openmode = mode;
        *h = F.next_handle;
        // The handle has been stored even if this answer is a failure, so the transport has to set
        // its descriptor to -1 by itself.
        return next(F.open_rc, F.opens);
    },
    [](uint16_t h) -> uint16_t {
        F.closed.push_back(h);
        return 0;
    },
    [](const char *name, uint16_t *h, uint16_t om, uint16_t pm, uint16_t out, uint16_t in,
       uint32_t to) -> uint16_t {
        // The two sizes arrive with the outgoing one first, the same order as in Made.
        F.made.push_back({name, om, pm, out, in, to});
        if (F.make_rc)
            return F.make_rc;
        *h = ++F.next_handle;
        return 0;
    },
    [](uint16_t) -> uint16_t { return next(F.connect_rc, F.connects); },
    [](uint16_t h) -> uint16_t {
        F.disconnected.push_back(h);
        return 0;
    },
    [](uint16_t, void *, uint16_t len, uint16_t *count) -> uint16_t {
        F.read_len = len;
        Answer a = next(F.read_rc, F.reads);
        *count = a.count;
        return a.rc;
    },
    [](uint16_t, const void *, uint16_t, uint16_t *count) -> uint16_t {
        Answer a = next(F.write_rc, F.writes);
        *count = a.count;
        return a.rc;
    },
    [](uint16_t, const void *, uint16_t, void *, uint16_t rlen, uint16_t *count) -> uint16_t {
        F.transact_len = rlen;
        *count = F.transact_rc.count;
        return F.transact_rc.rc;
    },
    [](uint16_t h, uint16_t state) -> uint16_t {
        F.sethand.push_back({h, state});
        return F.sethand_rc;
    },
    [](uint16_t, uint16_t level, void *buf, uint16_t size, uint16_t *) -> uint16_t {
        F.info_level = level;
        F.info_size = size;
        if (F.info_rc)
            return F.info_rc;
        // The name is placed right behind the structure and the structure points to it, so the
        // result is valid only as long as the caller's buffer. The structure is built apart and
        // copied in, which asks no alignment of that buffer.
        handle_info_2 r;
        char *name = static_cast<char *>(buf) + sizeof r;
        memcpy(name, F.user.c_str(), F.user.size() + 1);
        r.hdli2_username = name;
        memcpy(buf, &r, sizeof r);
        return 0;
    },
    [](uint16_t) -> unsigned char * { return nullptr; },
    [] { F.pauses++; },
    [](uint16_t) {
        F.waits++;
        return F.writable_ok;
    },
};

class NpPipe : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh Fake also sets the counts and recorded calls back, so no test depends on the one
        // before it.
        F = Fake{};
        rpc::np::set_pipe_api(&kFake);
    }
    // Null puts the built-in API back. This matters for tests that install a PipeApi local to
    // their body, because that object is gone by the time TearDown runs.
    void TearDown() override { rpc::np::set_pipe_api(nullptr); }
};

struct OpenCase {
    std::vector<uint16_t> answers;
    uint16_t sethand_rc;
    RPC_STATUS status;
    int opens, pauses;
};

// Only 231, a busy pipe, is tried again. The answers 231, 231, 0 take three opens with a pause
// after each of the first two; a pipe that stays busy takes 20 opens but 19 pauses, as none
// follows the last attempt. Other errors end the call at the first open.
const OpenCase kOpens[] = {
    {{0}, 0, RPC_S_OK, 1, 0},
    {{231, 231, 0}, 0, RPC_S_OK, 3, 2},
    {{0}, 5, RPC_S_SERVER_UNAVAILABLE, 1, 0}, // message read mode refused: closed
    {{3}, 0, RPC_S_SERVER_UNAVAILABLE, 1, 0},
    {{53}, 0, RPC_S_SERVER_UNAVAILABLE, 1, 0},
    {{121}, 0, RPC_S_SERVER_TOO_BUSY, 1, 0},
    {{2}, 0, RPC_S_ACCESS_DENIED, 1, 0},
    {{231}, 0, RPC_S_ACCESS_DENIED, 20, 19}, // busy throughout: a second apart, 20 attempts
};

TEST_F(NpPipe, OpenRetriesABusyPipeAndMapsFailures) {
    for (const OpenCase &c : kOpens) {
        F = Fake{};
        F.open_rc = c.answers;
        F.sethand_rc = c.sethand_rc;
        // Neither 40 nor -1, so both the success and the failure check prove that open wrote the
        // descriptor.
        intptr_t fd = 7;
        char name[] = "\\\\TESTSRV\\pipe\\ozkrpc";
        EXPECT_EQ(np.open(&fd, name), c.status) << c.answers[0];
        EXPECT_EQ(F.opens, c.opens);
        EXPECT_EQ(F.pauses, c.pauses);
        EXPECT_EQ(F.opened, name);
        EXPECT_EQ(F.openflag, 1);
        EXPECT_EQ(F.openmode, 0xC2);
        if (c.status == RPC_S_OK) {
            EXPECT_EQ(fd, 40);
            ASSERT_EQ(F.sethand.size(), 1u);
            // A freshly opened handle is switched to message read mode by this one call, which is
            // part of opening: if it is refused, open fails.
            EXPECT_EQ(F.sethand[0], std::make_pair(uint16_t(40), uint16_t(0x0100)));
            EXPECT_TRUE(F.closed.empty());
        } else {
            EXPECT_EQ(fd, -1);
            // The only failing row whose last open answer is 0. The handle was really obtained
            // there, so it would leak if the transport did not close it.
            if (c.answers.back() == 0) { // opened, then refused message mode
                EXPECT_EQ(F.closed, std::vector<uint16_t>{40});
            }
        }
    }
}

struct SendCase {
    std::vector<Answer> answers;
    bool writable;
    RPC_STATUS status;
    int writes, waits;
};

// An answer of 0 with count 0 makes send wait for room and write the same data again, as often as
// needed; it fails if the wait itself fails. Of the errors only 109 counts as a broken connection,
// also when it comes after a wait.
const SendCase kSends[] = {
    {{{0, 100}}, true, RPC_S_OK, 1, 0},
    {{{0, 0}, {0, 0}, {0, 100}}, true, RPC_S_OK, 3, 2}, // full: waits, then goes
    {{{0, 0}}, false, RPC_T_SEND_FAILED, 1, 1},
    {{{109, 0}}, true, RPC_T_CONN_BROKEN, 1, 0},
    {{{0, 0}, {109, 0}}, true, RPC_T_CONN_BROKEN, 2, 1},
    {{{233, 0}}, true, RPC_T_SEND_FAILED, 1, 0},
    {{{5, 0}}, true, RPC_T_SEND_FAILED, 1, 0},
};

TEST_F(NpPipe, SendWaitsForRoomAfterAnEmptyWrite) {
    char data[100] = {};
    for (const SendCase &c : kSends) {
        F = Fake{};
        F.write_rc = c.answers;
        F.writable_ok = c.writable;
        EXPECT_EQ(np.send(12, data, sizeof data), c.status) << c.answers.back().rc;
        EXPECT_EQ(F.writes, c.writes);
        EXPECT_EQ(F.waits, c.waits);
    }
    // The API's length is 16 bits wide: 0x10000 would be cut to 0, so send has to refuse it
    // instead of writing nothing.
    EXPECT_EQ(np.send(12, data, 0x10000), RPC_T_SEND_FAILED) << "longer than one pipe write";
}

struct ReceiveCase {
    Answer answer;
    RPC_STATUS status;
    uint32_t length;
};

// An empty read is judged by its error number: 232 is a success of length 0, but 0 with no bytes
// is a failure. With 234 the bytes that did arrive count as a good read. A failing read sets the
// length to 0.
const ReceiveCase kReceives[] = {
    {{0, 24}, RPC_S_OK, 24},
    {{234, 16}, RPC_S_OK, 16}, // part of a longer message: the rest on the next read
    {{232, 0}, RPC_S_OK, 0},   // nothing there yet on a non-blocking instance
    {{0, 0}, RPC_T_RECEIVE_FAILED, 0},
    {{109, 0}, RPC_T_CONN_BROKEN, 0},
    {{233, 0}, RPC_T_RECEIVE_FAILED, 0},
    {{230, 0}, RPC_T_RECEIVE_FAILED, 0},
};

TEST_F(NpPipe, ReceiveOneRead) {
    char buf[64];
    for (const ReceiveCase &c : kReceives) {
        F = Fake{};
        F.read_rc = {c.answer};
        // Both ways: the room in the buffer going in, the bytes received coming out.
        uint32_t len = sizeof buf;
        EXPECT_EQ(np.receive(12, buf, &len), c.status) << c.answer.rc;
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(F.reads, 1);
        EXPECT_EQ(F.read_len, sizeof buf);
    }
    // 0x20000 bytes do not fit the 16-bit length, and a plain cast would ask for 0 bytes; the
    // request must be capped at 65535.
    std::vector<char> big(0x20000);
    uint32_t len = (uint32_t)big.size();
    // F is not reset here. Its read count is already 1, and next then falls back to the last
    // answer, which is this one.
    F.read_rc = {{0, 10}};
    EXPECT_EQ(np.receive(12, big.data(), &len), RPC_S_OK);
    EXPECT_EQ(F.read_len, 0xFFFF) << "one read of at most 16 bits";
}

// Request and reply travel in one call of the pipe API. 234 means the reply is longer than the
// buffer, and it is still a success with 4096 bytes delivered, so the caller has to fetch the
// remainder separately.
TEST_F(NpPipe, SendReceiveIsOneTransaction) {
    const std::pair<Answer, RPC_STATUS> cases[] = {
        {{0, 60}, RPC_S_OK},
        {{234, 4096}, RPC_S_OK},
        {{109, 0}, RPC_T_CONN_BROKEN},
        {{1, 0}, RPC_T_RECEIVE_FAILED},
    };
    char req[10] = {}, reply[4096];
    for (const auto &[answer, status] : cases) {
        F.transact_rc = answer;
        uint32_t len = sizeof reply;
        EXPECT_EQ(np.sendreceive(12, req, sizeof req, reply, &len), status) << answer.rc;
        EXPECT_EQ(len, status == RPC_S_OK ? answer.count : 0u);
        EXPECT_EQ(F.transact_len, sizeof reply);
    }
}

TEST_F(NpPipe, EndpointInstancesAndTheirCount) {
    // The low byte of the pipe mode is max_calls + 1 cut to 8 bits, under a fixed 0x85. So 9 gives
    // 0x0A and 254 gives 0xFF, while 255 + 1 = 256 wraps to 0x00 and 1234 + 1 = 0x4D3 leaves 0xD3.
    const std::pair<uint32_t, uint16_t> counts[] = {
        {1, 0x8502}, {9, 0x850A}, {254, 0x85FF}, {255, 0x8500}, {1234, 0x85D3}};
    for (const auto &[max_calls, mode] : counts) {
        F = Fake{};
        char name[] = "\\pipe\\ozkrpc";
        intptr_t fd = -1;
        ASSERT_EQ(np.setup_endpoint("ncacn_np", name, nullptr, max_calls, &fd), RPC_S_OK);
        EXPECT_EQ(fd, 41);
        ASSERT_EQ(F.made.size(), 1u);
        const Made &m = F.made[0];
        EXPECT_EQ(m.name, name);
        EXPECT_EQ(m.openmode, 2);
        EXPECT_EQ(m.pipemode, mode) << max_calls;
        EXPECT_EQ(m.outsize, 4096);
        EXPECT_EQ(m.insize, 4096);
        EXPECT_EQ(m.timeout, 0xFFFFFFFFu);
    }
    // Only error 3 blames the endpoint name; the others become the general failure to create. In
    // both cases the descriptor is set to -1.
    const std::pair<uint16_t, RPC_STATUS> errors[] = {{3, RPC_S_INVALID_ENDPOINT_FORMAT},
                                                      {87, RPC_S_CANT_CREATE_ENDPOINT},
                                                      {2114, RPC_S_CANT_CREATE_ENDPOINT}};
    for (const auto &[rc, status] : errors) {
        F.make_rc = rc;
        intptr_t fd = 5;
        char name[] = "\\pipe\\ozkrpc";
        EXPECT_EQ(np.setup_endpoint("ncacn_np", name, nullptr, 1, &fd), status) << rc;
        EXPECT_EQ(fd, -1);
    }
}

// Goes through the public server call rather than the operation table, because the duplicate is
// found above the pipe API: the second use must be refused before another instance is made.
TEST_F(NpPipe, OnePipeNameIsOneEndpoint) {
    ASSERT_EQ(RpcServerUseProtseqEp("ncacn_np", 2, "\\pipe\\twice", nullptr), RPC_S_OK);
    EXPECT_EQ(RpcServerUseProtseqEp("ncacn_np", 2, "\\pipe\\twice", nullptr),
              RPC_S_DUPLICATE_ENDPOINT);
    ASSERT_EQ(F.made.size(), 1u) << "the second use makes no instance";
    EXPECT_EQ(F.made[0].name, "\\pipe\\twice");
    EXPECT_EQ(F.made[0].pipemode, 0x8503);
}

// The address goes in and out through the same pointer: on success the given name is replaced by a
// generated one, which the caller then owns.
TEST_F(NpPipe, UnknownEndpointIsAUuidName) {
    void *addr = nullptr;
    ASSERT_EQ(np.createaddr(nullptr, "\\pipe\\old", &addr), RPC_S_OK);
    intptr_t fd = -1;
    ASSERT_EQ(np.setup_unknown("ncacn_np", &addr, nullptr, 3, &fd), RPC_S_OK);
    std::string name = text(addr);
    ASSERT_EQ(name.size(), 6u + 36u);
    EXPECT_EQ(name.substr(0, 6), "\\pipe\\");
    for (size_t i = 6; i < name.size(); i++) {
        char ch = name[i];
        if (i == 6 + 8 || i == 6 + 13 || i == 6 + 18 || i == 6 + 23)
            EXPECT_EQ(ch, '-') << name;
        else
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << name;
    }
    ASSERT_EQ(F.made.size(), 1u);
    EXPECT_EQ(F.made[0].name, name);
    EXPECT_EQ(F.made[0].pipemode, 0x8504);
    // The address may be replaced only once the instance exists, so after a failure the caller
    // still holds a valid string to free.
    F.make_rc = 3; // any failure: 1720, the address as it was
    EXPECT_EQ(np.setup_unknown("ncacn_np", &addr, nullptr, 3, &fd), RPC_S_CANT_CREATE_ENDPOINT);
    EXPECT_EQ(text(addr), name);
    np.freeaddr(addr);
}

// Having no client yet and having one already are both good outcomes for a listening instance. Any
// other answer tried here becomes out of resources, even 109, which send and receive report as a
// broken connection.
TEST_F(NpPipe, ListenAcceptsNoClientYetAndAnOpenedSpare) {
    const std::pair<uint16_t, RPC_STATUS> cases[] = {
        {233, RPC_S_OK}, {0, RPC_S_OK}, {109, RPC_S_OUT_OF_RESOURCES}, {5, RPC_S_OUT_OF_RESOURCES}};
    for (const auto &[rc, status] : cases) {
        F.connect_rc = {rc};
        EXPECT_EQ(np.listen(41, 1), status) << rc;
    }
}

// The listening instance itself becomes the connection, so descriptor 30 moves to fd and a newly
// made instance, 41, takes its place as the listener.
TEST_F(NpPipe, ReceiveConnectionHandsOutTheInstanceAndMakesAnother) {
    char name[] = "\\pipe\\ozkrpc";
    intptr_t listen_fd = 30, fd = -1;
    F.connect_rc = {0};
    ASSERT_EQ(np.receive_connection(&listen_fd, name, &fd), RPC_S_OK);
    EXPECT_EQ(fd, 30);
    EXPECT_EQ(listen_fd, 41);
    ASSERT_EQ(F.made.size(), 1u);
    EXPECT_EQ(F.made[0].name, name);
    EXPECT_EQ(F.made[0].pipemode, 0x8501);
    EXPECT_TRUE(F.closed.empty());

    // No client after all: nothing is handed out, the taken instance is closed.
    F = Fake{};
    // The new Fake answers the connect with its default 233, which here stands for the missing
    // client.
    listen_fd = 30;
    EXPECT_EQ(np.receive_connection(&listen_fd, name, &fd), RPC_S_OUT_OF_RESOURCES);
    EXPECT_EQ(listen_fd, -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(F.closed, std::vector<uint16_t>{30});
    EXPECT_TRUE(F.made.empty());

    // No new instance: the connection is let go as well.
    F = Fake{};
    F.connect_rc = {0};
    // The client is connected but no further instance can be made. The taken one is disconnected
    // and closed, and both descriptors become -1, so the caller is left without a listener and
    // must not go on using the old number.
    F.make_rc = 8;
    listen_fd = 30;
    EXPECT_EQ(np.receive_connection(&listen_fd, name, &fd), RPC_S_OUT_OF_RESOURCES);
    EXPECT_EQ(listen_fd, -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(F.disconnected, std::vector<uint16_t>{30});
    EXPECT_EQ(F.closed, std::vector<uint16_t>{30});
}

TEST_F(NpPipe, SecHookGivesTheClientsUser) {
    char *user = nullptr;
    // The name is an allocation of its own, not a pointer into the query buffer, and the caller
    // frees it.
    ASSERT_EQ(np.sec_hook(30, &user), RPC_S_OK);
    EXPECT_STREQ(user, "TUSER");
    EXPECT_EQ(F.info_level, 2);
    EXPECT_EQ(F.info_size, 260);
    lmfree(user);
    F.info_rc = 2123;
    // A client whose user cannot be found gives a status about authentication, not a transport
    // error, and the output is null.
    EXPECT_EQ(np.sec_hook(30, &user), RPC_S_BINDING_HAS_NO_AUTH);
    EXPECT_EQ(user, nullptr);
}

// Unbinding does both steps, so 32 appears in each list, while close and disconnect do only their
// own.
TEST_F(NpPipe, CloseDisconnectAndUnbind) {
    EXPECT_EQ(np.close(30), RPC_S_OK);
    EXPECT_EQ(np.disconnect(31), RPC_S_OK);
    EXPECT_EQ(np.unbind(32), RPC_S_OK);
    EXPECT_EQ(F.closed, (std::vector<uint16_t>{30, 32}));
    EXPECT_EQ(F.disconnected, (std::vector<uint16_t>{31, 32}));
    EXPECT_EQ(np.close(-1), RPC_S_OK);
    EXPECT_EQ(F.closed.size(), 2u) << "no descriptor, no call";
}

// The test compares pointers, so the key must be returned as the pipe API gave it, not as a copy.
unsigned char Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST_F(NpPipe, UserSessionKeyOfAClientPipe) {
    rpc::np::PipeApi api = kFake;
    api.sessionkey = [](uint16_t h) -> unsigned char * { return h == 40 ? Key : nullptr; };
    rpc::np::set_pipe_api(&api);
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:\\\\\\\\TESTSRV[\\\\pipe\\\\ozkrpc]", &b),
              RPC_S_OK);
    EXPECT_EQ(rpc__UserSessionKey(nullptr), nullptr);
    EXPECT_EQ(rpc__UserSessionKey(b), nullptr) << "no association yet";
    auto *g = static_cast<RpcAssocGroup *>(b->proto_object);
    ASSERT_NE(g, nullptr);
    // The association is put together by hand and no pipe is opened, which lets the test change
    // one condition at a time: the descriptor, the transport and the kind of binding.
    RpcAssociation *a = rpc__ncacn_new_assoc();
    ASSERT_NE(a, nullptr);
    a->fd = 40; // the fake's remote pipe
    a->xport = &np;
    a->group = g;
    rpc::list_append(&g->assocs, a);
    EXPECT_EQ(rpc__UserSessionKey(b), Key);
    a->fd = 41; // a local pipe: the pipe API has no key for it
    EXPECT_EQ(rpc__UserSessionKey(b), nullptr);
    a->fd = 40;
    a->xport = &rpc::tcp::ops;
    EXPECT_EQ(rpc__UserSessionKey(b), nullptr) << "not a pipe";
    a->xport = &np;
    b->kind = RPC_BINDING_SERVER;
    EXPECT_EQ(rpc__UserSessionKey(b), nullptr) << "a server call binding";
    // Set back before the cleanup, because the binding was created as a client's and has to be
    // freed as one.
    b->kind = RPC_BINDING_CLIENT;
    // Taken out of the group first, so freeing the binding does not meet it again. With the links
    // and group cleared and the descriptor at -1, releasing the association has no pipe to close.
    rpc::list_remove(a);
    a->next = a->prev = nullptr;
    a->group = nullptr;
    a->fd = -1;
    rpc__ncacn_unlink_assoc(a);
    EXPECT_EQ(RpcBindingFree(&b), RPC_S_OK);
}

// Our client over a pipe: the bind and the call each go out as one pipe transaction, and the
// answers come back in them; nothing is read on its own.
std::vector<int> Transacted; // PDU types sent through the transaction

RpcInterfaceRecord ClientIf = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

// Stores the lowest n bytes, least significant first: 0x1234 with n = 4 becomes 34 12 00 00.
void put_le(unsigned char *p, uint32_t v, int n) {
    for (int i = 0; i < n; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// Plays the server within a single transaction: it notes the PDU type in byte 2, then builds the
// matching answer in the reply buffer.
uint16_t answer_pdu(uint16_t, const void *wbuf, uint16_t wlen, void *rbuf, uint16_t rlen,
                    uint16_t *count) {
    const auto *in = static_cast<const unsigned char *>(wbuf);
    auto *out = static_cast<unsigned char *>(rbuf);
    Transacted.push_back(in[2]);
    // Version 5.0, flags 3 for a fragment that is both first and last, and 0x10 for little-endian
    // data. The type and the fragment length are filled in later, once they are known.
    unsigned char hdr[16] = {5, 0, 0, 3, 0x10, 0, 0, 0};
    memcpy(out, hdr, sizeof hdr);
    // The client matches an answer to its call by this number, so it is copied from the request.
    memcpy(out + 12, in + 12, 4); // call id
    uint16_t n;
    if (in[2] == 11) { // bind: bind_ack accepting NDR
        // The same transfer syntax as in ClientIf, in wire order: the first three UUID fields are
        // little-endian, so 8a885d04 starts with 04.
        static const unsigned char ndr[20] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9,
                                              0x11, 0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10,
                                              0x48, 0x60, 2,    0,    0,    0};
        n = 56;
        // The zeros left in place say something too: an empty secondary address at 24 and, at 32,
        // the result that accepts the syntax. The syntax itself fills bytes 36 to 55, which gives
        // the length of 56.
        memset(out + 16, 0, n - 16);
        out[2] = 12;
        put_le(out + 16, 4096, 2);
        put_le(out + 18, 4096, 2);
        put_le(out + 20, 0x1234, 4);
        out[28] = 1;
        memcpy(out + 36, ndr, sizeof ndr);
    } else { // request: the response echoes the stub data
        // A request has 16 bytes of common header and 8 of its own before the stub data, as does
        // the response, so a call with 100 bytes is 124 long both ways.
        uint16_t stub = (uint16_t)(wlen - 24);
        n = (uint16_t)(24 + stub);
        if (n > rlen)
            return 234;
        out[2] = 2;
        put_le(out + 16, stub, 4);
        memset(out + 20, 0, 4);
        memcpy(out + 24, in + 24, stub);
    }
    put_le(out + 8, n, 2);
    *count = n;
    return 0;
}

TEST_F(NpPipe, ClientCallsGoOutAsTransactions) {
    Transacted.clear();
    rpc::np::PipeApi api = kFake;
    api.transact = answer_pdu;
    rpc::np::set_pipe_api(&api);
    // Both answers break the connection, so a client that wrote or read outside the transaction
    // would fail at once and not merely spoil the counts below.
    F.read_rc = {{109, 0}}; // a separate read would break the call
    F.write_rc = {{109, 0}};
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:[\\\\pipe\\\\ozkrpc]", &b), RPC_S_OK);
    for (int round = 0; round < 2; round++) {
        RpcMessage m = {};
        m.binding = b;
        m.interface_info = &ClientIf;
        m.proc_num = 0 | RPC_PROC_VALID;
        m.buffer_length = 100;
        ASSERT_EQ(I_RpcGetBuffer(&m), RPC_S_OK);
        // Each round has its own letter, so data left over from the first cannot pass for the
        // second answer.
        memset(m.buffer, 'a' + round, 100);
        ASSERT_EQ(I_RpcSendReceive(&m), RPC_S_OK) << round;
        ASSERT_EQ(m.buffer_length, 100u);
        EXPECT_EQ(static_cast<const char *>(m.buffer)[99], 'a' + round);
        I_RpcFreeBuffer(&m);
    }
    // Type 11 is the bind and 0 a request. The second round adds only a request, which shows that
    // it reuses the bound association.
    EXPECT_EQ(Transacted, (std::vector<int>{11, 0, 0})) << "one bind, then one call each";
    EXPECT_EQ(F.reads, 0);
    EXPECT_EQ(F.writes, 0);
    EXPECT_EQ(F.opened, "\\pipe\\ozkrpc");
    EXPECT_EQ(RpcBindingFree(&b), RPC_S_OK);
    EXPECT_EQ(F.closed, std::vector<uint16_t>{40}) << "the association's pipe closed with it";
}

// A full pipe: a write over a small socket that the peer stops reading. The writer waits
// through the transport's own readiness wait, the reader task runs meanwhile, and once it reads
// the whole 64 KiB arrive in order.
int Pair[2];
// Shared with the tasks as globals, because their lambdas capture nothing.
bool Blocked;
RPC_STATUS SendStatus = -1;
std::string Received;

TEST(NpPipeFull, WriterWaitsAndOtherTasksRun) {
    // This socket type keeps message boundaries as a message pipe does, so one 4096-byte write is
    // received whole.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, Pair), 0);
    // Far less than the 16 * 4096 bytes to be sent, so the writer has to run out of room.
    int small = 8192;
    setsockopt(Pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(Pair[0], F_SETFL, O_NONBLOCK);
    fcntl(Pair[1], F_SETFL, O_NONBLOCK);
    rpc::np::PipeApi api = *rpc::np::pipe_api(); // the real readiness wait
    api.write = [](uint16_t h, const void *buf, uint16_t len, uint16_t *count) -> uint16_t {
        *count = 0;
        ssize_t n = send(h, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            // A full socket is reported the way a full pipe is, with success and count 0, and that
            // sends the transport into its readiness wait.
            Blocked = true;
            return 0;
        }
        if (n < 0)
            return 109;
        *count = (uint16_t)n;
        return 0;
    };
    rpc::np::set_pipe_api(&api);
    rpctest::spawn([] {
        std::string frag(4096, '\0');
        // The status starts as -1, so a writer that never ran cannot pass for one that succeeded.
        SendStatus = RPC_S_OK;
        for (int i = 0; i < 16 && SendStatus == RPC_S_OK; i++) {
            memset(frag.data(), 'a' + i, frag.size());
            SendStatus = np.send(Pair[0], frag.data(), (uint32_t)frag.size());
        }
    });
    rpctest::spawn([] {
        struct pollfd p = {Pair[1], POLLIN, 0};
        ASSERT_EQ(RpcPoll(&p, 1, -1), 1);
        // The reader reaches this line only once data is there. By then the writer must have met a
        // full socket, since nothing else in its loop gives up the turn.
        EXPECT_TRUE(Blocked) << "the writer filled the pipe and let this task run";
        char buf[4096];
        while (Received.size() < 16 * 4096) {
            ssize_t n = recv(Pair[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                Received.append(buf, (size_t)n);
                continue;
            }
            ASSERT_TRUE(n < 0 && errno == EAGAIN);
            ASSERT_EQ(RpcPoll(&p, 1, -1), 1);
        }
    });
    rpctest::run_tasks();
    // Reset before the checks: api is local to this test, and a failed ASSERT would leave the
    // function at once with the pointer still installed.
    rpc::np::set_pipe_api(nullptr);
    EXPECT_EQ(SendStatus, RPC_S_OK);
    ASSERT_EQ(Received.size(), 16u * 4096);
    // The last byte of each 4096-byte block carries its letter, for example 'b' at offset 8191, so
    // a lost or swapped fragment shows.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(Received[(size_t)i * 4096 + 4095], 'a' + i);
    close(Pair[0]);
    close(Pair[1]);
}

} // namespace
