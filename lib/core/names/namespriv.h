// Shared pieces of the name and path units, and the calls they take from other units of the
// library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/name83.h"
#include "core/netbios.h"
#include "core/ntstatus.h"

extern "C" {
unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *ddesc, const char *adesc,
                      unsigned dsize, unsigned asize, const char *server, ...);
}

namespace names {

// The status a server gives for a call it does not know.
constexpr int NERR_InvalidAPI = 2142;

// RAP numbers of the remote forms.
constexpr unsigned API_PathType = 136;
constexpr unsigned API_PathCanonicalize = 137;
constexpr unsigned API_PathCompare = 138;
constexpr unsigned API_NameValidate = 139;
constexpr unsigned API_NameCanonicalize = 140;
constexpr unsigned API_NameCompare = 141;

inline bool is_slash(char c) {
    return c == '\\' || c == '/';
}

// Length of text, counting at most max + 1 characters (enough to tell "longer than max").
inline size_t bounded_len(const char *text, size_t max) {
    size_t n = 0;
    while (n <= max && text[n])
        n++;
    return n;
}

// "\\" and the server's name (its own two leading slashes, of either kind, dropped); false
// when that does not fit in size bytes.
bool make_unc(const char *server, char *unc, size_t size);

// True when server names another server than this one (a leading "\\" skipped, case ignored);
// unc then holds "\\" and the name for the remote call. False for this server, and false with
// *bad set when the name cannot be sent.
bool other_server(const char *server, char *unc, size_t uncsize, bool *bad);

// The remote call.
template <typename... A> int remote(unsigned api, const char *pdesc, const char *unc, A... args) {
    return (int)NetRemoteApi(api, pdesc, nullptr, nullptr, 0, 0, unc, args...);
}

// The rules of one name type.
struct NameRule {
    uint16_t minlen;
    uint16_t maxshort;
    uint16_t maxlong;
    const char *forbidden; // null: any character; control characters are in every set
    bool dots_ok;          // may consist of dots and blanks only
    bool upper;            // canonical form in upper case
    uint16_t canonlen;
    bool exact; // compared with regard to case
};

// Rule of type 1..12, else null.
const NameRule *name_rule(unsigned type);

} // namespace names
