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

// One information level: its data descriptor and the native record's size.
struct Level {
    unsigned level;
    const char *desc;
    unsigned size;
};

// The packed (wire) size of one record of a descriptor.
inline unsigned packed_size(const char *d) {
    unsigned n = 0;
    while (*d) {
        char c = *d++;
        unsigned cnt = 0;
        while (*d >= '0' && *d <= '9')
            cnt = cnt * 10 + (unsigned)(*d++ - '0');
        cnt = cnt ? cnt : 1;
        if (c == 'B')
            n += cnt;
        else if (c == 'W')
            n += 2 * cnt;
        else if (c == 'D')
            n += 4 * cnt;
        else if (c == 'C' || (c >= 'a' && c <= 'z') || c == 'O')
            n += 4;
        else if (c == 'L' || c == 'N' || c == 'P' || c == 'T')
            n += 2;
    }
    return n;
}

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
        *needed = (uint16_t)(*needed + (l.size - packed_size(l.desc)));
    if (buflen != 0 && buflen < l.size)
        return kBufTooSmall;
    if (rc == 0 && needed && buflen < *needed)
        return kMoreData;
    return rc;
}

} // namespace netapi
