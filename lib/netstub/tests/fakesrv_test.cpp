// The client stubs against rpctestsrv -X: one interface description's server stubs with
// scripted managers on loopback TCP, reached through netstub_test_binding. What a stub returns
// and fills from a scripted reply, and the raises before the send, after it and while the reply
// is unmarshalled, with the out variables the stub leaves.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.h"
#include "fakesrv.h"
#include "netstub/elfstub.h"
#include "netstub/netstub.h"
#include "netstub/regstub.h"
#include "netstub/scstub.h"
#include "netstub/srvsstub.h"
#include "netstub/wksstub.h"
#include "rpc/exception.h"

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

} // namespace
