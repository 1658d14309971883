// Wildcard match of a whole text: * any run, ? one character, [...] one character of a class,
// other characters equal without ASCII case. Iterative with one backtrack point (the last star),
// so patterns from clients cost at most text x pattern steps.
//
// The rules of the recursive matcher it stands for are kept: text bytes count by their low 7 bits
// (a byte that has only the high bit is 0x80, never the end); a star that is the last pattern
// character matches any rest, but any other star never lets its rest start at the end of the text,
// so a run of two or more stars at the end of the pattern needs at least one more character.
#include "core/util.h"

namespace {

inline int text_char(const char *s) {
    unsigned char b = static_cast<unsigned char>(*s);
    int c = b & 0x7F;
    return (c == 0 && b != 0) ? 0x80 : c;
}

inline int fold(int c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Matches character c against the class whose text follows the opening bracket at p. Sets *next
// to the pattern after the closing bracket; an empty or unclosed class matches nothing.
bool class_match(const char *p, int c, const char **next) {
    bool neg = false;
    if (*p == '!') {
        neg = true;
        p++;
    }
    if (*p == ']') {
        *next = p + 1;
        return false;
    }
    bool matched = false, examined = false;
    int prev = -1;
    for (;;) {
        unsigned char e = static_cast<unsigned char>(*p);
        if (e == 0) {
            *next = p;
            return false;
        }
        if (e == ']')
            break;
        if (e == '-' && prev < 0) {
            // A leading dash: nothing in a plain class, a non-matching element in a negated one.
            if (neg)
                examined = true;
            p++;
            continue;
        }
        if (e == '-' && p[1] != ']' && p[1] != '\0') {
            int lo = prev;
            int hi = static_cast<unsigned char>(p[1]) & 0x7F;
            // A range whose low end is above c still matches its high end as an element.
            if (lo <= c ? c <= hi : c == hi)
                matched = true;
            examined = true;
            prev = hi;
            p += 2;
            continue;
        }
        int ec = e & 0x7F;
        examined = true;
        if (ec == c)
            matched = true;
        prev = ec;
        p++;
    }
    *next = p + 1;
    return neg ? (examined && !matched) : matched;
}

} // namespace

extern "C" int ematch(const char *text, const char *pattern) {
    if (!text || !pattern)
        return 0;
    const char *s = text, *p = pattern;
    const char *star_p = nullptr; // pattern after the last star run
    const char *star_s = nullptr; // where that run's rest was last tried
    for (;;) {
        if (*p == '*') {
            const char *q = p;
            while (*q == '*')
                q++;
            if (*q == '\0')
                return (q - p == 1 || *s != '\0') ? 1 : 0;
            if (*s == '\0')
                return 0;
            star_p = p = q;
            star_s = s;
            continue;
        }
        if (*p == '\0') {
            if (*s == '\0')
                return 1;
        } else if (*s != '\0') {
            int c = text_char(s);
            const char *next = p + 1;
            bool ok;
            if (*p == '?')
                ok = true;
            else if (*p == '[')
                ok = class_match(p + 1, c, &next);
            else
                ok = fold(*p & 0x7F) == fold(c);
            if (ok) {
                s++;
                p = next;
                continue;
            }
        }
        // Mismatch: let the last star take one more character.
        if (!star_p || *++star_s == '\0')
            return 0;
        s = star_s;
        p = star_p;
    }
}
