// The control pipe as a process: who may connect, which codes each peer gets answered, the
// modification counters, and a debug change reaching every server process.
#include "e2e_common.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/stuple.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

// {root, lanman in ozkadmin} x codes 0-10 and 0xFF: a passed pipe end, one NUL byte, or closed
// without an answer (codes 4, 5 and 6 only for root; unknown codes for nobody); 3, 7 and 8 raise
// their counters by exactly one. A user outside ozkadmin cannot connect at all.
TEST(CtrlControlPipe, PeerTable) {
    E2E_REQUIRE();
    e2e::in_bed(Config(), [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        enum Want { PIPE, NUL, NOTHING };
        struct Peer {
            const char *who;
            uid_t uid;
            gid_t gid;
        };
        const Peer peers[] = {{"root", 0, 0}, {"lanman", ozkbed::kLanmanUid, ozkbed::kOzkadminGid}};
        const uint32_t counter[11] = {0, 0, 0, 72, 0, 0, 0, 76, 80, 0, 0};
        for (const Peer &peer : peers) {
            for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF}) {
                SCOPED_TRACE(std::string(peer.who) + " code " + std::to_string(code));
                Want want = code == 0 || code == 10 || code == 0xFF     ? NOTHING
                            : code == 3 || code == 7 || code == 8       ? NUL
                            : (code >= 4 && code <= 6 && peer.uid != 0) ? NOTHING
                                                                        : PIPE;
                uint32_t off = code <= 10 ? counter[code] : 0;
                uint32_t before = off ? bed.scnts(off) : 0;
                ozkbed::PipeAnswer a = bed.ctrlpipe((unsigned char)code, peer.uid, peer.gid, 1500);
                ASSERT_TRUE(a.connected);
                if (want == PIPE) {
                    EXPECT_GE(a.fd, 0);
                } else if (want == NUL) {
                    EXPECT_EQ(a.fd, -1);
                    EXPECT_EQ(a.data, std::string(1, '\0'));
                    EXPECT_TRUE(
                        ozkbed::wait_for([&] { return bed.scnts(off) == before + 1; }, 2000))
                        << bed.scnts(off) - before;
                } else {
                    EXPECT_EQ(a.fd, -1);
                    EXPECT_EQ(a.data, "");
                }
                if (a.fd >= 0)
                    close(a.fd);
                if (off) {
                    EXPECT_LE(bed.scnts(off), before + 1);
                }
            }
        }
        ozkbed::PipeAnswer other = bed.ctrlpipe(3, ozkbed::kOtherUid, ozkbed::kOtherGid);
        EXPECT_FALSE(other.connected);
        // The daemon is still serving.
        EXPECT_EQ(bed.ctrlpipe(7).data, std::string(1, '\0'));
    });
}

// Open server processes among fakesrv's logs (those that have not seen their pipe close).
std::vector<int> live_slots(Bed &bed) {
    std::vector<int> out;
    for (int slot : bed.fakesrv_slots()) {
        auto log = bed.fakesrv_log(slot);
        bool closed = false;
        for (auto &l : log)
            closed = closed || l == "pipe-closed";
        if (!closed)
            out.push_back(slot);
    }
    return out;
}

// A change of debug through code 4 reaches every server process as _mcp_TUNABLES, the key and
// the end; other keys stay in ozk.ctrl.
TEST(CtrlControlPipe, DebugChangeReachesEveryServerProcess) {
    E2E_REQUIRE();
    e2e::in_bed(Config(), [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        std::vector<ozkbed::Client> clients;
        for (int i = 0; i < 6; i++) {
            clients.emplace_back("TUNE" + std::to_string(i));
            ASSERT_EQ(clients.back().answer, 0x82);
        }
        ASSERT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().size() == 2; }, 5000));
        ASSERT_TRUE(ozkbed::wait_for([&] { return live_slots(bed).size() == 2; }, 5000));

        ozkbed::PipeAnswer a = bed.ctrlpipe(4);
        ASSERT_GE(a.fd, 0);
        ASSERT_EQ(Ini_kadd(INI_NETMSGWAIT, "9"), 0);
        ASSERT_EQ(ozkstuple(a.fd, INI_NETMSGWAIT), 0);
        ASSERT_EQ(Ini_kadd(INI_DEBUG, "no"), 0);
        ASSERT_EQ(ozkstuple(a.fd, INI_DEBUG), 0);
        for (int slot : live_slots(bed)) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            EXPECT_TRUE(ozkbed::wait_for(
                [&] {
                    bool tunables = false;
                    for (auto &l : bed.fakesrv_log(slot)) {
                        if (l.compare(0, 4, "msg ") == 0 && e2e::field(l, "type") == "22")
                            tunables = true;
                        else if (tunables && l == "tunable 0x2408 no")
                            return true;
                    }
                    return false;
                },
                5000));
            for (auto &l : bed.fakesrv_log(slot))
                EXPECT_EQ(l.find("tunable 0x4408"), std::string::npos) << l;
        }
        close(a.fd);
    });
}

// A stopped server process holds no one up: with its pipe filling from debug toggles, new
// clients are still handed to the other process and answered there.
TEST(CtrlControlPipe, StoppedServerProcessHoldsNoOneUp) {
    E2E_REQUIRE();
    Config cfg;
    cfg.set_env("FAKESRV_NEGOTIATE", "1");
    e2e::in_bed(cfg, [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        std::vector<ozkbed::Client> clients;
        for (int i = 0; i < 5; i++) {
            clients.emplace_back("FULL" + std::to_string(i));
            ASSERT_EQ(clients.back().answer, 0x82);
        }
        ASSERT_TRUE(ozkbed::wait_for(
            [&] { return bed.server_pids().size() == 2 && bed.scnts(SC_TOTALVCS) == 5; }, 5000));
        // The busy one is the process that serves all five.
        pid_t busy = e2e::process_with_clients(bed, 5);
        ASSERT_GT(busy, 0);
        ASSERT_EQ(kill(busy, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{busy};

        // The channel does not block this side: when ozk.ctrl stops reading it, that shows.
        ozkbed::PipeAnswer a = bed.ctrlpipe(4);
        ASSERT_GE(a.fd, 0);
        ASSERT_EQ(fcntl(a.fd, F_SETFL, O_NONBLOCK), 0);
        for (int i = 0; i < 3000; i++) {
            ASSERT_EQ(Ini_kadd(INI_DEBUG, i % 2 ? "yes" : "no"), 0);
            bool sent = ozkbed::wait_for([&] { return ozkstuple(a.fd, INI_DEBUG) == 0; }, 3000);
            EXPECT_TRUE(sent) << "ozk.ctrl stopped reading its tuples at toggle " << i;
            if (!sent)
                break;
        }
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE("new client " + std::to_string(i));
            struct timespec t0, t1;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            ozkbed::Client c("AFTER" + std::to_string(i));
            ASSERT_EQ(c.answer, 0x82);
            const unsigned char ids[8] = {};
            std::string req = ozkbed::negotiate_request(0, ids);
            ASSERT_EQ(send(c.fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
            std::string resp = ozkbed::read_message(c.fd, 5000);
            clock_gettime(CLOCK_MONOTONIC, &t1);
            EXPECT_GE(resp.size(), 4u + 35u) << "no negotiate answer";
            EXPECT_LT(t1.tv_sec - t0.tv_sec, 3);
            clients.push_back(std::move(c));
        }
        close(a.fd);
    });
}

} // namespace
