// NetServerEnum2's server type: the list code, the local flag and the type filter it asks for.
#include "srvtrans/srvenum.h"

#include <gtest/gtest.h>

namespace {

TEST(SrvEnum, TypeDecoding) {
    constexpr uint32_t kAll = 0xFFFFFFFF;
    struct {
        uint32_t type;
        int rc, code, local;
        uint32_t filter;
    } rows[] = {
        {0xFFFFFFFF, 0, VISIBLE_SERVERS, 0, kAll},
        {0x40000000, 0, VISIBLE_SERVERS, 1, kAll},
        {0x40000000 | 0x80000000, 0, VISIBLE_DOMAINS, 1, kAll},
        {0x80000000, 0, VISIBLE_DOMAINS, 0, kAll},
        {0x00000002, 0, VISIBLE_SERVERS, 0, 0x2},
        {0x00000000, 0, VISIBLE_SERVERS, 0, 0},
        {0x7FFFFFFF & ~0x40000000u, 0, VISIBLE_SERVERS, 0, 0x3FFFFFFF},
    };
    for (auto &r : rows) {
        int code = -1, local = -1;
        uint32_t filter = 1;
        EXPECT_EQ(srvenum_decode(r.type, &code, &local, &filter), r.rc) << std::hex << r.type;
        EXPECT_EQ(code, r.code) << std::hex << r.type;
        EXPECT_EQ(local, r.local) << std::hex << r.type;
        EXPECT_EQ(filter, r.filter) << std::hex << r.type;
    }
    // Types the server does not list.
    for (uint32_t t : {0x80000001u, 0x40000002u, 0xC0000001u, 0xBFFFFFFFu}) {
        int code, local;
        uint32_t filter;
        EXPECT_EQ(srvenum_decode(t, &code, &local, &filter), 1) << std::hex << t;
    }
}

} // namespace
