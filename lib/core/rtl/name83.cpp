// Generated 8.3 and NT names with a base-36 suffix, and the legality tests of client names.
#include "core/name83.h"

#include "core/alloc.h"
#include "core/shmem.h"
#include "codeset/qvulang.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

extern "C" {
const char RtlIllegalDOSChars[] = " \"*+,/:;<=>?[\\]|";
const char RtlIllegalNTChars[] = "\"*/:<>?\\|";
}

namespace {

constexpr int kMaxWidth = 7;
constexpr int kNtMax = 255;
constexpr size_t kScratch = 2050;

bool dos_illegal(int c) {
    return c != 0 && strchr(RtlIllegalDOSChars, c) != nullptr;
}
bool nt_illegal(int c) {
    return c != 0 && strchr(RtlIllegalNTChars, c) != nullptr;
}

// Next DOS character of name from *pos (its index in *at), or 0 at the end.
int next_dos(const char *name, size_t *pos, bool skipdots, bool allowhigh, size_t *at) {
    for (;;) {
        auto c = (unsigned char)name[*pos];
        if (c == 0)
            return 0;
        size_t here = (*pos)++;
        if (c <= ' ' || (c >= 127 && !allowhigh) || (c == '.' && skipdots))
            continue;
        if (at)
            *at = here;
        if (dos_illegal(c))
            c = '_';
        return toupper(c);
    }
}

int next_nt(const char *name, size_t *pos, bool skipdots, bool allowhigh, size_t *at) {
    for (;;) {
        auto c = (unsigned char)name[*pos];
        if (c == 0)
            return 0;
        size_t here = (*pos)++;
        if (c < ' ' || (c >= 127 && !allowhigh) || (c == '.' && skipdots))
            continue;
        if (at)
            *at = here;
        return nt_illegal(c) ? '_' : c;
    }
}

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes width base-36 digits of number (modulo 36^width) at out.
void put_suffix(char *out, uint64_t number, int width) {
    for (int i = width - 1; i >= 0; i--) {
        out[i] = kDigits[number % 36];
        number /= 36;
    }
}

bool truncated_extensions() {
    if (!shared_memory_attached || !Scnts)
        return true;
    return shm_get32(Scnts + SC_TRUNCATEDEXTENSIONS) != 0;
}

// Scratch of the legality tests: a copy of the name and a work buffer, kept once allocated.
bool scratch(char **copy, char **work) {
    static char *c, *w;
    if (!c)
        c = static_cast<char *>(lmmalloc(kScratch));
    if (!w)
        w = static_cast<char *>(lmmalloc(kScratch));
    *copy = c;
    *work = w;
    return c && w;
}

// The name converted to the client code set in the scratch copy, or null when it cannot be.
char *client_copy(const char *name, char **work) {
    char *copy;
    if (!scratch(&copy, work))
        return nullptr;
    size_t n = strlen(name);
    // The conversion may double a name in the Japanese build.
    if (2 * n + 1 > kScratch)
        return nullptr;
    memcpy(copy, name, n + 1);
    ServerToClientCodeSetConv(copy, *work);
    return copy;
}

bool dots_only_name(const char *s) {
    return strcmp(s, ".") == 0 || strcmp(s, "..") == 0;
}

} // namespace

extern "C" {

int RtlGenerate8dot3Name(const char *name, uint64_t number, int allowhigh, int width, char *out) {
    if (width < 0 || width > kMaxWidth)
        return -1;
    bool high = allowhigh != 0;
    // The extension starts after the last dot that follows a non-dot character.
    size_t pos = 0, ext = 0;
    bool have_ext = false, seen = false;
    for (int c; (c = next_dos(name, &pos, !seen, high, nullptr)) != 0;) {
        if (c == '.') {
            ext = pos;
            have_ext = true;
        } else {
            seen = true;
        }
    }
    int n = 0;
    pos = 0;
    for (size_t at; n < kMaxWidth - width;) {
        int c = next_dos(name, &pos, true, high, &at);
        if (c == 0 || (have_ext && at >= ext))
            break;
        out[n++] = char(c);
    }
    out[n++] = '~';
    put_suffix(out + n, number, width);
    n += width;
    if (have_ext) {
        int dot = n;
        out[n++] = '.';
        pos = ext;
        int taken = 0;
        while (taken < 3) {
            int c = next_dos(name, &pos, true, high, nullptr);
            if (c == 0)
                break;
            out[n++] = char(c);
            taken++;
        }
        if (taken == 0) {
            n = dot;
        } else if (taken == 3 && next_dos(name, &pos, true, high, nullptr) != 0 &&
                   !truncated_extensions()) {
            out[n - 1] = '~';
        }
    }
    out[n] = '\0';
    return 0;
}

int RtlGenerateNtName(const char *name, uint64_t number, int allowhigh, const char *separator,
                      int width, char *out) {
    if (width < 0 || width > kMaxWidth || !separator)
        return -1;
    bool high = allowhigh != 0;
    size_t seplen = strnlen(separator, kNtMax);
    if (seplen + size_t(width) > size_t(kNtMax))
        return -1;
    // The dot that starts the extension: the last one after a non-dot character, not last.
    size_t pos = 0, dot = 0;
    bool have_ext = false, seen = false;
    size_t at = 0;
    for (int c; (c = next_nt(name, &pos, !seen, high, &at)) != 0;) {
        if (c == '.') {
            dot = at;
            have_ext = true;
        } else {
            seen = true;
        }
    }
    if (have_ext && name[dot + 1] == '\0')
        have_ext = false;
    char ext[kNtMax + 1];
    size_t extlen = 0;
    size_t stop = have_ext ? dot : strlen(name);
    if (have_ext) {
        size_t room = size_t(kNtMax) - seplen - size_t(width);
        ext[extlen++] = '.';
        pos = dot + 1;
        for (int c;
             extlen < 255 && extlen < room && (c = next_nt(name, &pos, true, high, nullptr));)
            ext[extlen++] = char(c);
        while (extlen > 1 && ext[extlen - 1] == ' ')
            extlen--;
        if (extlen == 1) {
            extlen = 0; // nothing but blanks: the dot stays with the base
            stop = dot + 1;
        } else if (extlen > room) {
            extlen = room;
        }
    }
    size_t limit = size_t(kNtMax) - seplen - size_t(width) - extlen;
    size_t n = 0;
    pos = 0;
    while (n < limit) {
        int c = next_nt(name, &pos, false, high, &at);
        if (c == 0 || at >= stop)
            break;
        out[n++] = char(c);
    }
    memcpy(out + n, separator, seplen);
    n += seplen;
    put_suffix(out + n, number, width);
    n += size_t(width);
    memcpy(out + n, ext, extlen);
    n += extlen;
    out[n] = '\0';
    return 0;
}

BOOLEAN RtlIsNameLegalDOS8Dot3(const char *name, BOOLEAN *hasblanks) {
    if (hasblanks)
        *hasblanks = 0;
    if (!name)
        return 0;
    char *work;
    char *conv = client_copy(name, &work);
    if (!conv)
        return 0;
    size_t len = strlen(conv);
    if (len > 12 || len == 0)
        return 0;
    if (dots_only_name(conv))
        return 1;
    for (const char *p = name; *p; p++)
        if (dos_illegal((unsigned char)*p))
            return 0;
    const char *dot = nullptr;
    for (size_t i = 0; i < len; i++) {
        if (conv[i] != '.')
            continue;
        if (dot || i == 0 || conv[i - 1] == ' ')
            return 0;
        dot = conv + i;
    }
    size_t base = dot ? size_t(dot - conv) : len;
    if (base > 8 || (dot && len - base - 1 > 3))
        return 0;
    if (conv[len - 1] == ' ' || conv[len - 1] == '.')
        return 0;
    // The name must survive the round trip through the client code set.
    memcpy(conv, name, strlen(name) + 1);
    for (char *p = conv; *p; p++)
        *p = char(toupper((unsigned char)*p));
    ServerToClientCodeSetConv(conv, work);
    ClientToServerCodeSetConv(conv, work);
    return strcasecmp(conv, name) == 0;
}

BOOLEAN RtlIsNameLegalNtName(const char *name) {
    if (!name)
        return 0;
    char *work;
    char *conv = client_copy(name, &work);
    if (!conv)
        return 0;
    size_t len = strlen(conv);
    if (len > size_t(kNtMax) || len == 0)
        return 0;
    if (!dots_only_name(conv) && (conv[len - 1] == '.' || conv[len - 1] == ' '))
        return 0;
    for (const char *p = name; *p; p++)
        if (nt_illegal((unsigned char)*p))
            return 0;
    return 1;
}

BOOLEAN RtlIsValidMappingSeparator(const char *text) {
    if (!text)
        return 0;
    for (const char *p = text; *p; p++)
        if (*p == '.' || nt_illegal((unsigned char)*p))
            return 0;
    return 1;
}

BOOLEAN RtlCanTranslateSuffixToNum(const char *text, int count, uint64_t *number) {
    if (!text || count < 0 || strnlen(text, size_t(count)) < size_t(count))
        return 0;
    uint64_t v = 0;
    for (int i = 0; i < count; i++) {
        int c = toupper((unsigned char)text[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * 36 + uint64_t(d);
    }
    if (number)
        *number = v;
    return 1;
}

} // extern "C"
