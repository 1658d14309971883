// The datagram channel over a stream pipe standing in for the device: responses go to the name
// handling with the initiator dialogue, repeats of a request in service are dropped until it is
// answered, replies and datagrams to an address carry the device header, and the datagram thread
// hands on each packet with its true length and ends when the device fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include "commtest.h"
#include "svr5/stropts.h"
#include "wins/winscnf.h"

using namespace commtest;

namespace {

using Bytes = std::vector<uint8_t>;

class Datagrams : public ::testing::Test {
protected:
    void SetUp() override {
        ExcProcessInit();
        ExcThreadInit();
        comm_create_pools();
        ASSERT_EQ(str_pipe(pipe), 0);
        CommDevice = pipe[0];
        if (!CommDatagramInitiator.Object) {
            Dialogue *d = assoc_alloc_dialogue();
            d->Type = COMM_TYPE_DATAGRAM;
            d->Role = COMM_ROLE_INITIATOR;
            CommDatagramInitiator = assoc_handle_of(d);
        }
        from.Family = 2;
        from.Port = htons(1234);
        from.IpAddress = 0x0A000005;
        clear_handed();
        clear_events();
    }
    void TearDown() override {
        CommDevice = -1;
        close(pipe[0]);
        if (pipe[1] >= 0)
            close(pipe[1]);
    }
    // Hands packet to the dispatch as the datagram thread would.
    void arrive(const Bytes &packet) {
        uint8_t *m = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, MSGBUF_PACKET_AREA);
        memcpy(m, packet.data(), packet.size());
        comm_dispatch(m, uint32_t(packet.size()), COMM_TYPE_DATAGRAM, &from, nullptr);
    }
    // The next record on the device's far end; empty when none is waiting.
    Bytes sent() {
        pollfd p = {pipe[1], POLLIN, 0};
        if (str_poll(&p, 1, 0) <= 0)
            return {};
        Bytes b(2048);
        strbuf data = {int(b.size()), 0, reinterpret_cast<char *>(b.data())};
        int flags = 0;
        EXPECT_GE(getmsg(pipe[1], nullptr, &data, &flags), 0);
        b.resize(size_t(data.len > 0 ? data.len : 0));
        return b;
    }
    int pipe[2] = {-1, -1};
    PeerAddress from{};
};

TEST_F(Datagrams, ResponsesGoToTheNameHandlingWithTheInitiatorDialogue) {
    Bytes response = {0x00, 0x07, 0x85, 0x00, 0, 0, 0, 1, 0, 0, 0, 0};
    arrive(response);
    from.IpAddress = 0x0B000001; // whatever its sender
    arrive(response);
    std::vector<Handed> h = handed();
    ASSERT_EQ(h.size(), 2u);
    for (const Handed &x : h) {
        EXPECT_EQ(x.dialogue.Object, CommDatagramInitiator.Object);
        EXPECT_EQ(x.dialogue.Id, CommDatagramInitiator.Id);
        EXPECT_EQ(x.length, 12u);
    }
}

TEST_F(Datagrams, ARepeatIsDroppedUntilTheRequestIsAnswered) {
    Bytes request = {0x12, 0x34, 0x29, 0x10, 0, 1, 0, 0, 0, 0, 0, 1};
    arrive(request);
    arrive(request); // a retry with the same transaction id, address and port
    ASSERT_EQ(handed().size(), 1u);
    PeerAddress other = from;
    other.Port = htons(1235);
    std::swap(other, from);
    arrive(request); // the same id from another port is its own request
    std::swap(other, from);
    ASSERT_EQ(handed().size(), 2u);
    DialogueHandle d = handed()[0].dialogue;

    Bytes reply(MSGBUF_DEVICE_HEADER + 20, 0xEE);
    EXPECT_EQ(comm_send_reply(&d, reply.data() + MSGBUF_DEVICE_HEADER, 20), 0u);
    Bytes r = sent();
    ASSERT_EQ(r.size(), 32u);
    uint16_t family;
    memcpy(&family, r.data(), 2);
    EXPECT_EQ(family, 2u);
    EXPECT_EQ(r[2], 0x04);
    EXPECT_EQ(r[3], 0xD2); // 1234
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), Bytes({10, 0, 0, 5}));
    uint32_t length;
    memcpy(&length, r.data() + 8, 4);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(r[12], 0xEE);
    // The dialogue is used up; the same request is served again.
    EXPECT_FALSE(comm_lock_handle(&d));
    arrive(request);
    EXPECT_EQ(handed().size(), 3u);
    DialogueHandle again = handed()[2].dialogue;
    EXPECT_EQ(comm_end_dialogue(&again), 0u);
    EXPECT_TRUE(sent().empty()) << "ending a datagram dialogue sends nothing";
    arrive(request);
    EXPECT_EQ(handed().size(), 4u);
    DialogueHandle last = handed()[3].dialogue;
    comm_end_dialogue(&last);
    DialogueHandle second = handed()[1].dialogue;
    comm_end_dialogue(&second);
}

TEST_F(Datagrams, SendToAddressGoesToPort137AndNeverToTheBroadcastAddress) {
    Bytes m(MSGBUF_DEVICE_HEADER + 10, 1);
    WinsAddress all{4, 0xFFFFFFFFu, 0};
    EXPECT_EQ(
        comm_send_to_address(&CommDatagramInitiator, &all, m.data() + MSGBUF_DEVICE_HEADER, 10),
        WINS_EXC_FAILURE);
    EXPECT_TRUE(sent().empty());
    WinsAddress one{4, 0xC0A80102, 0};
    EXPECT_EQ(
        comm_send_to_address(&CommDatagramInitiator, &one, m.data() + MSGBUF_DEVICE_HEADER, 10),
        0u);
    Bytes r = sent();
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 137);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), Bytes({192, 168, 1, 2}));
    // Nothing above the packet area goes to the device.
    Bytes big(MSGBUF_DEVICE_HEADER + 577, 1);
    comm_send_to_address(&CommDatagramInitiator, &one, big.data() + MSGBUF_DEVICE_HEADER, 577);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Datagrams, ARequestsSenderIsSentToAtItsPortAndTheDialogueStays) {
    Bytes request = {0x12, 0x35, 0x29, 0x10, 0, 1, 0, 0, 0, 0, 0, 1};
    arrive(request); // from 10.0.0.5:1234
    ASSERT_EQ(handed().size(), 1u);
    DialogueHandle d = handed()[0].dialogue;
    Bytes m(MSGBUF_DEVICE_HEADER + 10, 1);
    // The WACK: to the request's sender, at the port it sent from.
    WinsAddress sender{4, 0x0A000005, 0};
    EXPECT_EQ(comm_send_to_address(&d, &sender, m.data() + MSGBUF_DEVICE_HEADER, 10), 0u);
    Bytes r = sent();
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[2], 0x04);
    EXPECT_EQ(r[3], 0xD2);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), Bytes({10, 0, 0, 5}));
    // Another address on the same dialogue gets port 137.
    WinsAddress other{4, 0x0A000006, 0};
    EXPECT_EQ(comm_send_to_address(&d, &other, m.data() + MSGBUF_DEVICE_HEADER, 10), 0u);
    r = sent();
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 137);
    // The dialogue is still the request's: the reply goes out on it.
    EXPECT_TRUE(comm_lock_handle(&d));
    comm_unlock_handle(&d);
    EXPECT_EQ(comm_send_reply(&d, m.data() + MSGBUF_DEVICE_HEADER, 10), 0u);
    r = sent();
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[3], 0xD2);
}

// Writes one device record: header for the sender, then packet.
void device_record(int fd, const Bytes &packet) {
    Bytes r(MSGBUF_DEVICE_HEADER, 0);
    r[0] = 2;
    r[2] = 0x00;
    r[3] = 0x89;
    r[4] = 127;
    r[7] = 1;
    r.insert(r.end(), packet.begin(), packet.end());
    strbuf data = {0, int(r.size()), reinterpret_cast<char *>(r.data())};
    ASSERT_EQ(putmsg(fd, nullptr, &data, 0), 0);
}

TEST_F(Datagrams, TheThreadHandsOnPacketsWithTheirLengthAndEndsWhenTheDeviceFails) {
    if (!WinsMainTermEvt)
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
    UxResetEvent(WinsMainTermEvt);
    WinsCnf.ServerState = WINS_SERVER_STEADY;
    Bytes small(20, 0);
    small[0] = 0x55;
    small[2] = 0x80; // a response: no dialogue needed
    device_record(pipe[1], small);
    Bytes big(600, 0x33);
    big[2] = 0x80;
    device_record(pipe[1], big);
    device_record(pipe[1], small);
    {
        UxLockHolder hold(&WinsThreadTableLock);
        WinsThreads.Slots[1] = WinsThreadSlot{1, 0, 0, 1};
    }
    {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
    uint32_t id = 0;
    MscCreateThread(comm_datagram_thread, nullptr, &id);
    while (handed().size() < 3)
        sched_yield();
    close(pipe[1]);
    pipe[1] = -1;
    MscWaitForever(WinsMainTermEvt);
    std::vector<Handed> h = handed();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].length, 20u);
    EXPECT_EQ(h[0].bytes[0], 0x55);
    EXPECT_EQ(h[1].length, 576u) << "a longer record is cut to the packet area";
    EXPECT_EQ(h[2].length, 20u) << "and its remainder is no datagram of its own";
    EXPECT_TRUE(has_event(0xC0011059));
    UxLockHolder hold(&WinsThreadTableLock);
    EXPECT_EQ(WinsThreads.Slots[1].InUse, 0u);
}

} // namespace

// No provider runs under the test's root: no configured network has a device to attach.
TEST(DeviceStartUp, NoDeviceRaisesAtStartUp) {
    ExcProcessInit();
    ExcThreadInit();
    WinsAddress local{};
    uint32_t code = 0;
    ExcEnter {
        comm_init_device(&local);
    }
    ExcLeave {
        code = ExcGetCode();
    }
    EXPECT_EQ(code, WINS_EXC_NO_DEVICE);
    EXPECT_EQ(local.IpAddress, 0u);
    EXPECT_EQ(CommDevice, -1);
}
