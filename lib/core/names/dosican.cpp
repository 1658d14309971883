// Canonical form of the directory part of a path: backslashes, upper case, "." and ".." resolved,
// "*" expanded to "?" over the 8.3 fields.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

namespace {

inline char up(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline bool is_illegal(char c) {
    return c && strchr("\"+,:;<=>[]|", c) != nullptr;
}

} // namespace

extern "C" int DosICanonicalize(const char *src, char *base, char *out, const char *limit, int) {
    const char *s = src;
    char *o = out;
    while (names::is_slash(*s)) {
        if (o >= limit)
            return 122;
        *o++ = '\\';
        s++;
    }
    char *lead = o; // ".." never backs up over the leading slashes
    if (lead < base)
        lead = base;

    int count = 0; // characters of the current component, its dot included
    bool has_dot = false;
    bool star = false; // a "*" was expanded in this part of the component
    bool at_start = true;
    for (;;) {
        char c = *s;
        if (c == '\0') {
            if (o >= limit)
                return 122;
            *o = '\0';
            return 0;
        }
        if (is_illegal(c))
            return 2;
        if (names::is_slash(c)) {
            s++;
            if (o > lead && o[-1] == '\\')
                continue;
            if (o >= limit)
                return 122;
            *o++ = '\\';
            count = 0;
            has_dot = star = false;
            at_start = true;
            continue;
        }
        if (c == '.' && at_start) {
            if (names::is_slash(s[1]) || (s[1] == '.' && names::is_slash(s[2]))) {
                if (s[1] == '.') {
                    // Drop the previous component of the output.
                    char *p = o;
                    if (p > lead && p[-1] == '\\')
                        p--;
                    if (p <= lead)
                        return 3;
                    while (p > lead && p[-1] != '\\')
                        p--;
                    o = p;
                    s += 3;
                } else {
                    s += 2;
                }
                continue;
            }
            return 3;
        }
        at_start = false;
        if (c == '.') {
            if (has_dot)
                return 3;
            has_dot = true;
            star = false;
            if (o >= limit)
                return 122;
            *o++ = '.';
            count++;
            s++;
            continue;
        }
        if (c == '*') {
            if (star)
                return 3;
            star = true;
            if (!has_dot) {
                while (count < 8) {
                    if (o >= limit)
                        return 122;
                    *o++ = '?';
                    count++;
                }
                while (*s && *s != '.' && !names::is_slash(*s))
                    s++;
            } else {
                // The extension field: three places after the dot.
                const char *dot = (const char *)memrchr(lead, '.', (size_t)(o - lead));
                long placed = dot ? (long)(o - dot - 1) : 0;
                while (placed < 3) {
                    if (o >= limit)
                        return 122;
                    *o++ = '?';
                    placed++;
                    count++;
                }
                while (*s && !names::is_slash(*s))
                    s++;
            }
            continue;
        }
        if (o >= limit)
            return 122;
        *o++ = up(c);
        count++;
        s++;
    }
}
