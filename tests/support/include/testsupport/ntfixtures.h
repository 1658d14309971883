// Fixtures of NT security records for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace ozktest {

// A SID as bytes: revision 1, the 48-bit authority, then the sub-authorities.
inline std::vector<uint8_t> sid(uint64_t authority, std::initializer_list<uint32_t> subs) {
    std::vector<uint8_t> s(8 + 4 * subs.size());
    s[0] = 1;
    s[1] = (uint8_t)subs.size();
    for (int i = 0; i < 6; i++)
        s[2 + i] = (uint8_t)(authority >> (8 * (5 - i)));
    size_t at = 8;
    for (uint32_t v : subs) {
        memcpy(&s[at], &v, 4);
        at += 4;
    }
    return s;
}

} // namespace ozktest
