// Case-insensitive string routines, folded by the C library for the current locale.
#include "core/util.h"

#include "core/alloc.h"

#include <ctype.h>
#include <string.h>

namespace {
inline int lower(char c) {
    return tolower(static_cast<unsigned char>(c));
}
inline int ubyte(char c) {
    return static_cast<unsigned char>(c);
}
} // namespace

extern "C" {

int strcmpi(const char *a, const char *b) {
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (; *a; a++, b++) {
        int fa = lower(*a), fb = lower(*b);
        if (fa != fb)
            return int(static_cast<unsigned char>(fa)) - int(static_cast<unsigned char>(fb));
    }
    return -ubyte(*b);
}

int strncmpi(const char *a, const char *b, int n) {
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (int i = 0; i < n; i++) {
        if (!a[i])
            return -ubyte(b[i]);
        int fa = lower(a[i]), fb = lower(b[i]);
        if (fa != fb)
            return int(static_cast<unsigned char>(fa)) - int(static_cast<unsigned char>(fb));
    }
    return 0;
}

char *strstri(const char *text, const char *pattern) {
    if (!text || !pattern)
        return nullptr;
    char *t = lmstrdup(text);
    char *p = lmstrdup(pattern);
    char *found = nullptr;
    if (t && p) {
        char *hit = strstr(strlower(t), strlower(p));
        if (hit)
            found = const_cast<char *>(text) + (hit - t);
    }
    lmfree(t);
    lmfree(p);
    return found;
}

char *strupper(char *text) {
    if (text) {
        for (char *p = text; *p; p++)
            *p = char(toupper(ubyte(*p)));
    }
    return text;
}

char *strlower(char *text) {
    if (text) {
        for (char *p = text; *p; p++)
            *p = char(lower(*p));
    }
    return text;
}

int contains_upper(const char *text) {
    if (text) {
        for (; *text; text++) {
            if (isupper(ubyte(*text)))
                return 1;
        }
    }
    return 0;
}

int contains_lower(const char *text) {
    if (text) {
        for (; *text; text++) {
            if (islower(ubyte(*text)))
                return 1;
        }
    }
    return 0;
}

} // extern "C"
