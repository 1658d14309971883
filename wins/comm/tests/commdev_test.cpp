// The datagram device through a running nbprovd in a network namespace of the test's own:
// comm_init_device attaches the device and takes nbprovd's own address, a client's name query
// reaches the name handling through the datagram thread with its sender, and the reply leaves
// from UDP 137 to that sender. Needs root.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../../lib/core/netbios/tests/nbbed.h"
#include "commtest.h"
#include "svr5/stropts.h"
#include "wins/winscnf.h"

using namespace commtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Waits for the name handling to have been given n messages.
bool handed_at_least(size_t n) {
    // Polls about once a millisecond for up to 10000 rounds, some ten seconds, so a datagram that
    // got lost fails the test instead of hanging it.
    for (int i = 0; i < 10000; i++) {
        if (handed().size() >= n)
            return true;
        usleep(1000);
    }
    return false;
}

TEST(DeviceThroughNbprovd, AttachReceiveAndReply) {
    if (!ozktest::is_root())
        GTEST_SKIP() << "needs root";
    std::string why;
    ASSERT_TRUE(nbbed::start_bed(&why)) << why;
    ExcProcessInit();
    ExcThreadInit();
    comm_create_pools();
    // A dialogue left by an earlier test is kept. Responses are handed on with this one, so it is
    // in place before the datagram thread runs.
    if (!CommDatagramInitiator.Object) {
        Dialogue *d = assoc_alloc_dialogue();
        d->Type = COMM_TYPE_DATAGRAM;
        d->Role = COMM_ROLE_INITIATOR;
        CommDatagramInitiator = assoc_handle_of(d);
    }
    clear_handed();
    clear_events();

    WinsAddress local{};
    uint32_t code = 0;
    // comm_init_device reports failure by raising, so the code is caught here and a failure shows
    // below together with nbprovd's log.
    ExcEnter {
        comm_init_device(&local);
    }
    ExcLeave {
        code = ExcGetCode();
    }
    ASSERT_EQ(code, 0u) << nbbed::log_text();
    EXPECT_EQ(local.Length, 4u);
    EXPECT_EQ(local.IpAddress, 0x7F000001u);
    EXPECT_EQ(local.Type, 0u);
    ASSERT_GE(CommDevice, 0);
    EXPECT_NE(nbbed::log_text().find("WINS channel attached"), std::string::npos);

    if (!WinsMainTermEvt)
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
    // Cleared so that the wait at the end is for this thread's termination and not for an earlier
    // signal.
    UxResetEvent(WinsMainTermEvt);
    WinsCnf.ServerState = WINS_SERVER_STEADY;
    {
        // The thread's slot is filled before it starts, since its ending clears the slot.
        UxLockHolder hold(&WinsThreadTableLock);
        WinsThreads.Slots[1] = WinsThreadSlot{1, 0, 0, 1};
    }
    {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
    uint32_t id = 0;
    MscCreateThread(comm_datagram_thread, nullptr, &id);

    int cl = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me = {};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(cl, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
    socklen_t ml = sizeof(me);
    // The bind left the port to the kernel; reading it back gives the port that the dialogue's
    // peer is compared with.
    getsockname(cl, reinterpret_cast<sockaddr *>(&me), &ml);
    // A unicast query of WINSTEST<20>.
    Bytes q = {0x24, 0x68, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 32};
    const char name[] = "WINSTEST       ";
    for (int i = 0; i < 16; i++) {
        // Each name byte becomes two letters, one per nibble: W is 0x57 and gives F and H, and the
        // final 0x20 gives C and A.
        uint8_t c = i < 15 ? uint8_t(name[i]) : 0x20;
        q.push_back(uint8_t('A' + (c >> 4)));
        q.push_back(uint8_t('A' + (c & 15)));
    }
    q.insert(q.end(), {0, 0, 0x20, 0, 1});
    sockaddr_in ns = me;
    ns.sin_port = htons(137);
    ASSERT_EQ(sendto(cl, q.data(), q.size(), 0, reinterpret_cast<sockaddr *>(&ns), sizeof(ns)),
              ssize_t(q.size()));
    ASSERT_TRUE(handed_at_least(1));
    Handed h = handed()[0];
    EXPECT_EQ(h.length, q.size());
    EXPECT_EQ(Bytes(h.bytes.begin(), h.bytes.begin() + q.size()), q);
    // The peer is read under the dialogue's lock. The handle still locks because no reply has used
    // the dialogue up yet.
    ASSERT_TRUE(comm_lock_handle(&h.dialogue));
    auto *d = static_cast<Dialogue *>(h.dialogue.Object);
    EXPECT_EQ(d->Peer.Family, 2u);
    // Both ports are in network order and compare as they are, while the address is held in host
    // order.
    EXPECT_EQ(d->Peer.Port, me.sin_port);
    EXPECT_EQ(d->Peer.IpAddress, 0x7F000001u);
    comm_unlock_handle(&h.dialogue);

    Bytes reply(MSGBUF_DEVICE_HEADER + 12, 0);
    Bytes answer = {0x24, 0x68, 0x85, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(reply.data() + MSGBUF_DEVICE_HEADER, answer.data(), answer.size());
    EXPECT_EQ(comm_send_reply(&h.dialogue, reply.data() + MSGBUF_DEVICE_HEADER, 12), 0u);
    pollfd p = {cl, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t got[64];
    sockaddr_in from = {};
    socklen_t fl = sizeof(from);
    ssize_t n = recvfrom(cl, got, sizeof(got), 0, reinterpret_cast<sockaddr *>(&from), &fl);
    EXPECT_EQ(Bytes(got, got + (n > 0 ? n : 0)), answer);
    EXPECT_EQ(ntohs(from.sin_port), 137);
    close(cl);

    // Termination closes the device: the thread ends without an event.
    WinsCnf.ServerState = WINS_SERVER_TERMINATING;
    comm_terminate();
    MscWaitForever(WinsMainTermEvt);
    EXPECT_FALSE(has_event(0xC0011059));
    close(CommDevice);
    CommDevice = -1;
    nbbed::stop_nbprovd();
}

} // namespace
