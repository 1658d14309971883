// The key security descriptor's wire form: an invalid descriptor is refused, a record without a
// buffer gets one of the descriptor's length, a caller's buffer too small is refused untouched,
// and the copy is the self-relative form with its length as the out size.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "core/alloc.h"
#include "netstub/regsd.h"
#include "sectest.h"

namespace {

class RegSd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sectest::init_security(); }
    std::vector<uint8_t> owner = ozktest::sid(5, {32, 544}), group = ozktest::sid(5, {18});
    std::vector<uint8_t> dacl = sectest::acl({{0, 0, 0x20019, owner.data()}});
    sectest::AbsSD abs{owner.data(), group.data(), &dacl};
};

TEST_F(RegSd, RefusesAnInvalidDescriptor) {
    RPC_SECURITY_DESCRIPTOR rpc{};
    EXPECT_EQ(MapSDToRpcSD(nullptr, &rpc), 87u);
    uint8_t junk[20] = {9, 9, 9};
    EXPECT_EQ(MapSDToRpcSD(junk, &rpc), 87u);
    EXPECT_EQ(rpc.lpSecurityDescriptor, nullptr);
}

TEST_F(RegSd, CopiesIntoANewOrAGivenBuffer) {
    std::vector<uint8_t> want = sectest::self_relative(abs.get());
    uint32_t len = (uint32_t)want.size();

    RPC_SECURITY_DESCRIPTOR fresh{};
    ASSERT_EQ(MapSDToRpcSD(abs.get(), &fresh), 0u);
    ASSERT_NE(fresh.lpSecurityDescriptor, nullptr);
    EXPECT_EQ(fresh.cbInSecurityDescriptor, len);
    EXPECT_EQ(fresh.cbOutSecurityDescriptor, len);
    EXPECT_EQ(memcmp(fresh.lpSecurityDescriptor, want.data(), len), 0);
    lmfree(fresh.lpSecurityDescriptor);

    // A self-relative descriptor copies as it is.
    std::vector<uint8_t> room(len + 16, 0xEE);
    RPC_SECURITY_DESCRIPTOR given{room.data(), (uint32_t)room.size(), 0};
    ASSERT_EQ(MapSDToRpcSD(want.data(), &given), 0u);
    EXPECT_EQ(given.lpSecurityDescriptor, room.data());
    EXPECT_EQ(given.cbInSecurityDescriptor, len + 16);
    EXPECT_EQ(given.cbOutSecurityDescriptor, len);
    EXPECT_EQ(memcmp(room.data(), want.data(), len), 0);
}

TEST_F(RegSd, RefusesABufferTooSmall) {
    uint32_t len = (uint32_t)sectest::self_relative(abs.get()).size();
    std::vector<uint8_t> room(len - 1, 0xEE);
    RPC_SECURITY_DESCRIPTOR given{room.data(), len - 1, 7};
    EXPECT_EQ(MapSDToRpcSD(abs.get(), &given), 8u);
    EXPECT_EQ(given.cbOutSecurityDescriptor, 7u);
    EXPECT_EQ(std::vector<uint8_t>(len - 1, 0xEE), room);
}

} // namespace
