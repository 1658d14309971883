// The client stubs against rpctestsrv -X: one interface description's server stubs with
// scripted managers on loopback TCP, reached through netstub_test_binding. What a stub returns
// and fills from a scripted reply, and the raises before the send, after it and while the reply
// is unmarshalled, with the out variables the stub leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "core/alloc.h"
#include "fakesrv.h"
#include "netstub/elfstub.h"
#include "netstub/netstub.h"
#include "netstub/regstub.h"
#include "netstub/scstub.h"
#include "netstub/srvsstub.h"
#include "netstub/wksstub.h"
#include "rpc/exception.h"
#include "rpctest.h"
#include "tasks/task.h"

namespace {

char Server[] = "\\\\fake";
uint16_t WideServer[] = {'\\', '\\', 'f', 0};

TEST(FakeServer, SrvsvcStatusesOutValuesAndRaises) {
    FakeServer srv("srvsvc",
                   "20 u32 2 7\n"     // NetrShareCheck: the device type
                   "16 status 2310\n" // NetrShareGetInfo: no such share
                   "18 raise 5\n"     // NetrShareDel: the manager raises
                   "17 status 0\n"    // NetrShareSetInfo: never reached
                   // NetrServerGetInfo level 101: the arm's pointer, then the record cut short
                   "21 reply 6500000000000200650000\n");
    ASSERT_TRUE(srv.ready);

    uint32_t type = 0;
    char dev[] = "LPT1:";
    EXPECT_EQ(CNetrShareCheck(Server, dev, &type), 0u);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(srv.call(), "call 20");

    // A server status is returned as it is, never raised; the arm stays null.
    char share[] = "NOSUCH";
    srvsvc::SHARE_INFO info{};
    RPC_STATUS raised =
        rpc_guarded([&] { EXPECT_EQ(CNetrShareGetInfo(Server, share, 2, &info), 2310u); });
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(info.ShareInfo2, nullptr);
    EXPECT_EQ(srv.call(), "call 16");

    // Raised after the send: the manager's raise comes back as the call's raise.
    raised = rpc_guarded([&] { CNetrShareDel(Server, share, 0); });
    EXPECT_EQ(raised, 5);
    EXPECT_EQ(srv.call(), "call 18");

    // Raised before the send: a null [ref] parameter; nothing reaches the server (the next line
    // it prints is the following call's).
    raised = rpc_guarded([&] { CNetrShareSetInfo(Server, nullptr, 2, &info, nullptr); });
    EXPECT_EQ(raised, 1780);
    EXPECT_EQ(CNetrShareCheck(Server, dev, &type), 0u);
    EXPECT_EQ(srv.call(), "call 20");

    // Raised while the reply is unmarshalled (the record is cut short: 1734), and the out arm
    // is left null with nothing allocated (the leak checker would see a partial block).
    srvsvc::SERVER_INFO sinfo{};
    raised = rpc_guarded([&] { CNetrServerGetInfo(Server, 101, &sinfo); });
    EXPECT_EQ(raised, 1734);
    EXPECT_EQ(sinfo.ServerInfo101, nullptr);
    EXPECT_EQ(srv.call(), "call 21");
    // Without an outer frame the raise is the result.
    EXPECT_EQ(CNetrShareDel(Server, share, 0), 5u);
}

TEST(FakeServer, EventlogHandleLife) {
    FakeServer srv("eventlog", "7 handle 5\n"   // ElfrOpenELW: a new log handle
                               "4 u32 1 42\n"   // ElfrNumberOfRecords over it
                               "5 raise 1745\n" // ElfrOldestRecord: a fault
                               "2 nohandle 0\n" // ElfrCloseEL: comes back nil
    );
    ASSERT_TRUE(srv.ready);
    uint16_t text[] = {'S', 'y', 's', 't', 'e', 'm'};
    UNICODE_STRING module{12, 12, text};
    UNICODE_STRING empty{0, 0, nullptr};
    void *log = nullptr;
    ASSERT_EQ(CElfrOpenELW(WideServer, &module, &empty, 1, 1, &log), 0u);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(srv.call(), "call 7");
    uint32_t n = 0;
    EXPECT_EQ(CElfrNumberOfRecords(log, &n), 0u);
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(srv.call(), "call 4");
    // A fault ends that call only: the handle still names the log on the same association.
    uint32_t oldest = 0;
    EXPECT_EQ(rpc_guarded([&] { CElfrOldestRecord(log, &oldest); }), 1745);
    EXPECT_EQ(srv.call(), "call 5");
    ASSERT_EQ(CElfrNumberOfRecords(log, &n), 0u);
    EXPECT_EQ(srv.call(), "call 4");
    EXPECT_EQ(CElfrCloseEL(&log), 0u);
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(srv.call(), "call 2");
}

TEST(FakeServer, WinregSvcctlWkssvcBindings) {
    // winreg by its UTF-16 name, then through the key handle.
    {
        FakeServer srv("winreg", "2 handle 2\n26 u32 1 5\n5 nohandle 0\n");
        ASSERT_TRUE(srv.ready);
        void *key = nullptr;
        ASSERT_EQ(COpenLocalMachine(WideServer, 0x02000000, &key), 0u);
        ASSERT_NE(key, nullptr);
        uint32_t version = 0;
        EXPECT_EQ(CBaseRegGetVersion(key, &version), 0u);
        EXPECT_EQ(version, 5u);
        EXPECT_EQ(CBaseRegCloseKey(&key), 0u);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(srv.call(), "call 2");
        EXPECT_EQ(srv.call(), "call 26");
        EXPECT_EQ(srv.call(), "call 5");
    }
    // svcctl: the A open by name and the status report through the status binding.
    {
        FakeServer srv("svcctl", "27 handle 3\n7 status 0\n");
        ASSERT_TRUE(srv.ready);
        void *manager = nullptr;
        EXPECT_EQ(CROpenSCManagerA(Server, nullptr, 1, &manager), 0u);
        EXPECT_NE(manager, nullptr);
        EXPECT_EQ(srv.call(), "call 27");
        svcctl::SERVICE_STATUS status{0x10, 4, 1, 0, 0, 0, 0};
        EXPECT_EQ(CRSetServiceStatus(9, &status), 0u);
        EXPECT_EQ(srv.call(), "call 7");
        EXPECT_NE(StatusBindHandle, nullptr);
        // The client context holds its own binding; the server forgets the handle at the end.
        RpcSsDestroyClientContext(&manager);
    }
    // wkssvc: both security variants reach the server.
    {
        FakeServer srv("wkssvc", "0 status 0\n10 status 2250\n");
        ASSERT_TRUE(srv.ready);
        wkssvc::WKSTA_INFO info{};
        EXPECT_EQ(CNetrWkstaGetInfo(Server, 100, &info), 0u);
        EXPECT_EQ(info.WkstaInfo100, nullptr);
        char use[] = "X:";
        EXPECT_EQ(CNetrUseDel(Server, use, 0), 2250u);
        EXPECT_EQ(srv.call(), "call 0");
        EXPECT_EQ(srv.call(), "call 10");
    }
}

// ---- A big-endian peer ------------------------------------------------------------------------

// One connection: the bind_ack in little-endian, then the response in big-endian data
// representation (label 00 00 00 00, its header fields big-endian too) with the given stub
// bytes. The run time itself always sends little-endian, so the peer is scripted here.
struct BigEndianPeer {
    int listener = -1;
    std::string binding;
    std::thread thread;
    static std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }
    static std::string be32(uint32_t v) { return be16((uint16_t)(v >> 16)) + be16((uint16_t)v); }
    static std::string le16(uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; }
    static std::string le32(uint32_t v) { return le16((uint16_t)v) + le16((uint16_t)(v >> 16)); }
    static std::string header(uint8_t type, size_t body, uint32_t call_id, bool big) {
        if (!big)
            return std::string{5, 0, (char)type, 3, 0x10, 0, 0, 0} + le16((uint16_t)(16 + body)) +
                   le16(0) + le32(call_id);
        return std::string{5, 0, (char)type, 3, 0, 0, 0, 0} + be16((uint16_t)(16 + body)) +
               be16(0) + be32(call_id);
    }
    static bool read_pdu(int fd, uint32_t *call_id) {
        unsigned char h[16];
        size_t got = 0;
        while (got < 16) {
            ssize_t n = recv(fd, h + got, 16 - got, 0);
            if (n <= 0)
                return false;
            got += (size_t)n;
        }
        *call_id = h[12] | h[13] << 8 | h[14] << 16 | (uint32_t)h[15] << 24;
        size_t left = (size_t)(h[8] | h[9] << 8) - 16;
        char buf[4096];
        while (left) {
            ssize_t n = recv(fd, buf, std::min(left, sizeof buf), 0);
            if (n <= 0)
                return false;
            left -= (size_t)n;
        }
        return true;
    }
    explicit BigEndianPeer(const std::string &stub) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
        binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(ntohs(sa.sin_port)) + "]";
        thread = std::thread([this, stub] {
            int fd = accept(listener, nullptr, nullptr);
            // NDR 8a885d04-1ceb-11c9-9fe8-08002b104860 version 2.
            const std::string ndr = std::string("\x04\x5d\x88\x8a\xeb\x1c\xc9\x11\x9f\xe8\x08\x00"
                                                "\x2b\x10\x48\x60",
                                                16) +
                                    le32(2);
            std::string ack_body = le16(4280) + le16(4280) + le32(0x1234) + le16(0) +
                                   std::string(2, 0) + std::string{1, 0, 0, 0} + le16(0) + le16(0) +
                                   ndr;
            std::string resp_body =
                be32((uint32_t)stub.size()) + be16(0) + std::string(2, 0) + stub;
            uint32_t call_id = 0;
            if (read_pdu(fd, &call_id)) {
                std::string ack = header(12, ack_body.size(), call_id, false) + ack_body;
                send(fd, ack.data(), ack.size(), 0);
                if (read_pdu(fd, &call_id)) {
                    std::string r = header(2, resp_body.size(), call_id, true) + resp_body;
                    send(fd, r.data(), r.size(), 0);
                }
            }
            // Waits for the client to close.
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
            close(fd);
        });
    }
    ~BigEndianPeer() {
        thread.join();
        close(listener);
    }
};

// A big-endian reply is converted before it is read: NetrShareCheck's type and status come
// back in local order.
TEST(FakeServer, BigEndianReplyIsConverted) {
    uint32_t type = 0;
    {
        BigEndianPeer peer(BigEndianPeer::be32(0x01020304) + BigEndianPeer::be32(2310));
        ASSERT_EQ(netstub_test_binding("srvsvc", peer.binding.c_str()), 0u);
        char dev[] = "LPT1:";
        EXPECT_EQ(CNetrShareCheck(Server, dev, &type), 2310u);
        EXPECT_EQ(type, 0x01020304u);
        ASSERT_EQ(netstub_test_binding("srvsvc", nullptr), 0u);
    }
}

// Two tasks calling by name at once, each naming its own server: every call composes its own
// string binding, which a test route sends to that server's fake. Each task's key handle
// answers with its own server's version, and each fake sees exactly the calls of its task.
// What each task's bind composes: the string binding's syntax doubles every backslash.
constexpr const char *kRouteA = "ncacn_np:\\\\\\\\a[\\\\pipe\\\\winreg]";
constexpr const char *kRouteB = "ncacn_np:\\\\\\\\b[\\\\pipe\\\\winreg]";

struct TwoTasks {
    static inline uint32_t Versions[2][20];
    static inline uint32_t Status[2];
    template <int I> static void body() {
        uint16_t name[] = {'\\', '\\', uint16_t('a' + I), 0};
        for (int round = 0; round < 20; round++) {
            void *key = nullptr;
            uint32_t version = 0;
            uint32_t st = COpenLocalMachine(name, 0x02000000, &key);
            // The other task runs between the bind and the call on the handle.
            task_swtch();
            if (st == 0)
                st = CBaseRegGetVersion(key, &version);
            if (key)
                CBaseRegCloseKey(&key);
            Versions[I][round] = version;
            Status[I] |= st;
        }
    }
};

TEST(FakeServer, TwoTasksBindingToDifferentServers) {
    FakeServer a("winreg", "2 handle 2\n26 u32 1 5\n5 nohandle 0\n");
    FakeServer b("winreg", "2 handle 2\n26 u32 1 6\n5 nohandle 0\n");
    ASSERT_TRUE(a.ready && b.ready);
    netstub_test_binding("winreg", nullptr);
    netstub_test_route(kRouteA, a.binding.c_str());
    netstub_test_route(kRouteB, b.binding.c_str());
    rpctest::spawn(TwoTasks::body<0>);
    rpctest::spawn(TwoTasks::body<1>);
    rpctest::run_tasks();
    netstub_test_route(kRouteA, nullptr);
    netstub_test_route(kRouteB, nullptr);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(TwoTasks::Status[i], 0u) << "task " << i;
        for (uint32_t v : TwoTasks::Versions[i])
            EXPECT_EQ(v, 5u + i) << "task " << i;
        FakeServer &s = i == 0 ? a : b;
        for (int round = 0; round < 20; round++) {
            EXPECT_EQ(s.call(), "call 2");
            EXPECT_EQ(s.call(), "call 26");
            EXPECT_EQ(s.call(), "call 5");
        }
    }
}

} // namespace
