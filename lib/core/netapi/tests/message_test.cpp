// NetMessageBufferSend's checks before anything is sent and its request through another server;
// the deliveries from here are tested end to end against a scripted messenger.
#include "core/netapi.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

struct Sent {
    int calls = 0;
    std::string server, params, data;
} sent;

int fake_transact(const char *server, const void *params, uint16_t plen, const void *data,
                  uint16_t dlen, void *rparams, uint16_t rpsize, uint16_t *rplen, void *, uint16_t,
                  uint16_t *rdlen) {
    sent.calls++;
    sent.server = server;
    sent.params.assign((const char *)params, plen);
    sent.data.assign(data ? (const char *)data : "", data ? dlen : 0);
    unsigned char r[4] = {0x32, 0, 0, 0}; // 50
    memcpy(rparams, r, rpsize < 4 ? rpsize : 4);
    *rplen = rpsize < 4 ? rpsize : 4;
    *rdlen = 0;
    return 0;
}

class Message : public ::testing::Test {
protected:
    void SetUp() override {
        sent = Sent{};
        rap_transact_hook = fake_transact;
    }
    void TearDown() override { rap_transact_hook = nullptr; }
};

TEST_F(Message, BadRecipientsAreRefusedBeforeAnythingIsBuilt) {
    const char *text = "hello";
    EXPECT_EQ(NetMessageBufferSend(nullptr, nullptr, text, 5), 2351u);
    EXPECT_EQ(NetMessageBufferSend(nullptr, "", text, 5), 2351u);
    // 16 characters without a final "*", 17 with one, and a long name through a server.
    EXPECT_EQ(NetMessageBufferSend(nullptr, "ABCDEFGHIJKLMNOP", text, 5), 2351u);
    EXPECT_EQ(NetMessageBufferSend(nullptr, "ABCDEFGHIJKLMNOP*", text, 5), 2351u);
    std::string huge(4000, 'x');
    EXPECT_EQ(NetMessageBufferSend("\\\\OTHER", huge.c_str(), text, 5), 2351u);
    EXPECT_EQ(sent.calls, 0);
}

TEST_F(Message, AnotherServerGetsRap35WithTheTextAsItIs) {
    const char text[] = "Hi there\0tail";
    EXPECT_EQ(NetMessageBufferSend("\\\\OTHER", "msguser", text, sizeof text - 1), 50u);
    ASSERT_EQ(sent.calls, 1);
    EXPECT_EQ(sent.server, "\\\\OTHER");
    EXPECT_EQ(sent.params, std::string("\x23\0zsT\0K\0MSGUSER\0", 16));
    EXPECT_EQ(sent.data, std::string(text, sizeof text - 1));
}

} // namespace
