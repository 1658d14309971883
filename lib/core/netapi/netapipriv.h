// Shared pieces of the Net API client calls.
#pragma once

#include "core/netapi.h"

namespace netapi {

constexpr unsigned kNotSupported = 50;
constexpr unsigned kBadParameter = 87;
constexpr unsigned kMoreData = 234;
constexpr unsigned kBadLevel = 124;
constexpr unsigned kBufTooSmall = 2123;
constexpr unsigned kBadComputer = 2351;

// One information level: its data descriptor, the native record's size and the bytes that the
// native record adds to the packed one.
struct Level {
    unsigned level;
    const char *desc;
    unsigned size;
    unsigned packed;
};

// The level's entry of a table, or null.
template <size_t N> const Level *find_level(const Level (&t)[N], unsigned level) {
    for (const Level &l : t)
        if (l.level == level)
            return &l;
    return nullptr;
}

// The result of an information call: bytes needed raised by the native record's extra bytes,
// 2123 for a buffer below one record, 234 when the server's count is more than the buffer.
inline unsigned info_result(unsigned rc, const Level &l, unsigned buflen, uint16_t *needed) {
    if (rc != 0 && rc != kMoreData && rc != kBufTooSmall)
        return rc;
    if (needed)
        *needed = (uint16_t)(*needed + (l.size - l.packed));
    if (buflen != 0 && buflen < l.size)
        return kBufTooSmall;
    if (rc == 0 && needed && buflen < *needed)
        return kMoreData;
    return rc;
}

} // namespace netapi
