// The map from raised RPC and Win32 statuses to NT statuses.
#include <stdint.h>

#include "netstub/netstub.h"

namespace {

constexpr uint32_t kUnsuccessful = 0xC0000001;

// The RPC error numbers 1700-1771 that have an NT status of the 0xC002xxxx block; the gaps have
// no counterpart.
bool rpc_block(uint32_t n) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kRanges[] = {{1700, 1706}, {1709, 1723}, {1726, 1728},
                                        {1732, 1737}, {1739, 1742}, {1744, 1747},
                                        {1749, 1749}, {1751, 1762}, {1764, 1771}};
    for (const Range &r : kRanges)
        if (n >= r.first && n <= r.last)
            return true;
    return false;
}

} // namespace

extern "C" uint32_t I_RpcMapWin32Status(uint32_t status) {
    if (rpc_block(status))
        return 0xC0020001 + (status - 1700);
    if (status >= 1780 && status <= 1783)
        return 0xC0030009 + (status - 1780);
    switch (status) {
    case 5:
        return 0xC0000022;
    case 6:
        return 0xC0030005;
    case 14:
        return 0xC0000017;
    case 1130:
        return 0xC0000205;
    case 1338:
        return 0xC0000079;
    case 1775:
        return 0xC0030004;
    case 1806:
        return 0xC002004A;
    case 1898:
        return 0xC002004B;
    case 1900:
        return 0xC002004D;
    default:
        return kUnsuccessful;
    }
}
