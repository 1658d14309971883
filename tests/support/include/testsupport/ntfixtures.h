// Fixtures of NT security records for tests.
#pragma once

#include "core/alloc.h"
#include "core/ntacl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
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

// The text form of a SID ("S-1-5-..."), "-" for none, "?" when it cannot be converted.
inline std::string sid_text(PSID sid) {
    if (!sid)
        return "-";
    MBSCHAR_STRING t{};
    if (RtlConvertSidToMbsCharString(sid, &t) != 0)
        return "?";
    std::string s(t.Buffer, t.Length);
    lmfree(t.Buffer);
    return s;
}

// "type/flags/mask/sid;..." of an ACL's ACEs.
inline std::string acl_text(PACL acl) {
    std::string s;
    for (uint32_t i = 0; acl && i < acl->AceCount; i++) {
        void *p = nullptr;
        if (RtlGetAce(acl, i, &p) != 0)
            return s + "?";
        auto *ace = static_cast<KNOWN_ACE *>(p);
        char head[48];
        snprintf(head, sizeof head, "%s%u/%x/%x/", i ? ";" : "", ace->Header.AceType,
                 ace->Header.AceFlags, (unsigned)ace->Mask);
        s += head + sid_text(&ace->SidStart);
    }
    return s;
}

} // namespace ozktest
