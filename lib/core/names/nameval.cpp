// Name validation by name type: length, forbidden characters, the dots-and-blanks rule and the
// message-destination star.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

namespace {

const char StandardIllegalChars[] = "\"/\\[]:|<>+=;,?*";
const char MsgdestIllegalChars[] = "\"/\\[]:|<>+=;,?";
const char InvalidChars[] = "\"/\\:|<>?*";

using names::NameRule;

const NameRule rules[12] = {
    {1, 20, 256, StandardIllegalChars, false, true, 20, false}, // 1 user
    {0, 14, 256, nullptr, true, false, 14, true},               // 2 password
    {1, 20, 256, StandardIllegalChars, false, true, 20, false}, // 3 group
    {1, 15, 15, InvalidChars, true, true, 15, false},           // 4 computer
    {1, 16, 16, StandardIllegalChars, false, true, 16, false},  // 5 alert event
    {1, 15, 15, StandardIllegalChars, false, true, 15, false},  // 6 domain
    {1, 15, 80, StandardIllegalChars, false, true, 15, false},  // 7
    {1, 16, 16, StandardIllegalChars, false, true, 16, false},  // 8
    {1, 12, 80, StandardIllegalChars, false, true, 12, false},  // 9 share
    {1, 15, 15, StandardIllegalChars, false, false, 15, true},  // 10 messaging name
    {1, 16, 16, MsgdestIllegalChars, false, false, 16, true},   // 11 message destination
    {0, 8, 8, nullptr, true, false, 8, true},                   // 12
};

} // namespace

namespace names {

const NameRule *name_rule(unsigned type) {
    if (type < 1 || type > 12)
        return nullptr;
    return &rules[type - 1];
}

} // namespace names

extern "C" int WI_NetNameValidate(const char *, const char *name, unsigned type, unsigned flags) {
    const NameRule *r = names::name_rule(type);
    if (!r)
        return 87;
    if (!name)
        name = "";
    size_t max = (flags & LM2X_COMPATIBLE) ? r->maxlong : r->maxshort;
    size_t len = names::bounded_len(name, max);
    if (len < r->minlen || len > max)
        return 123;
    bool dots_only = true;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)name[i];
        if (r->forbidden && ((c >= 0x01 && c <= 0x1F) || strchr(r->forbidden, c)))
            return 123;
        if (c != '.' && c != ' ')
            dots_only = false;
    }
    if (dots_only && len > 0 && !r->dots_ok)
        return 123;
    if (type == NAMETYPE_MESSAGEDEST) {
        const char *star = (const char *)memchr(name, '*', len);
        if (star ? star != name + len - 1 : len >= 16)
            return 123;
    }
    return 0;
}

extern "C" int I_NetNameValidate(const char *server, const char *name, unsigned type,
                                 unsigned flags) {
    if (flags & ~LM2X_COMPATIBLE)
        return 87;
    char unc[300];
    bool bad = false;
    if (names::other_server(server, unc, sizeof unc, &bad)) {
        int rc = names::remote(names::API_NameValidate, "zWD", unc, name, (unsigned)type,
                               (uint32_t)flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
    } else if (bad) {
        return 2351;
    }
    return WI_NetNameValidate(server, name, type, flags);
}

extern "C" NTSTATUS MbsNetNameValidate(const MBSCHAR_STRING *name, unsigned type, unsigned flags) {
    constexpr NTSTATUS OBJECT_NAME_INVALID_NAME = 0xC0000062u;
    if (!name || name->Length == 0)
        return 0;
    if (!name->Buffer)
        return OBJECT_NAME_INVALID_NAME;
    // A bounded copy: the longest valid name has 256 characters, so anything past 257 stays
    // invalid when cut there.
    char copy[259];
    size_t n = name->Length < 258 ? name->Length : 258;
    memcpy(copy, name->Buffer, n);
    copy[n] = '\0';
    return WI_NetNameValidate(nullptr, copy, type, flags) ? OBJECT_NAME_INVALID_NAME : 0;
}
