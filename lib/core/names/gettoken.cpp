// Reading one token of a path: end, slash, colon or a name component with its kind bits.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

namespace {

struct ReservedWord {
    const char *name;
    int len;
    uint32_t bit;
};

// Sorted by name for the binary search.
const ReservedWord StringTokenTable[] = {
    {"AUX", 3, TOKEN_TYPE_AUX},           {"COMM", 4, TOKEN_TYPE_COMM_WORD},
    {"CON", 3, TOKEN_TYPE_CON},           {"DEV", 3, TOKEN_TYPE_DEV},
    {"MAILSLOT", 8, TOKEN_TYPE_MAILSLOT}, {"NUL", 3, TOKEN_TYPE_NUL},
    {"PIPE", 4, TOKEN_TYPE_PIPE},         {"PRINT", 5, TOKEN_TYPE_PRINT},
    {"PRN", 3, TOKEN_TYPE_PRN},           {"QUEUES", 6, TOKEN_TYPE_QUEUES},
    {"SEM", 3, TOKEN_TYPE_SEM},           {"SHAREMEM", 8, TOKEN_TYPE_SHAREMEM},
};
constexpr int NWORDS = sizeof StringTokenTable / sizeof StringTokenTable[0];

constexpr int MAXCOMP = 255;

inline char up(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Characters that end a component and make it invalid.
inline bool is_bad_stop(char c) {
    unsigned char u = (unsigned char)c;
    return (u >= 0x01 && u <= 0x1F) || c == '"' || c == '<' || c == '>' || c == '|';
}

// Compares the component (len characters) with a word, case ignored, like strcmp.
int word_cmp(const char *comp, int len, const ReservedWord &w) {
    int n = len < w.len ? len : w.len;
    for (int i = 0; i < n; i++) {
        int d = (unsigned char)up(comp[i]) - (unsigned char)w.name[i];
        if (d)
            return d;
    }
    return len - w.len;
}

uint32_t reserved_bit(const char *comp, int len) {
    int lo = 0, hi = NWORDS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = word_cmp(comp, len, StringTokenTable[mid]);
        if (c == 0)
            return StringTokenTable[mid].bit;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

} // namespace

extern "C" int GetToken(const char *pos, const char **next, uint32_t *type, unsigned flags) {
    if (flags > 1)
        return 87;
    char c = *pos;
    if (c == '\0') {
        *type = TOKEN_TYPE_EOS;
        *next = pos;
        return 0;
    }
    if (names::is_slash(c)) {
        *type = TOKEN_TYPE_SLASH;
        *next = pos + 1;
        return 0;
    }
    if (c == ':') {
        *type = TOKEN_TYPE_COLON;
        *next = pos + 1;
        return 0;
    }

    // The component runs to the next slash, colon, or a character that may not appear.
    const char *end = pos;
    bool wild = false;
    while (*end && !names::is_slash(*end) && *end != ':' && !is_bad_stop(*end)) {
        if (*end == '*' || *end == '?')
            wild = true;
        end++;
    }
    if (is_bad_stop(*end))
        return 123;
    long len = end - pos;

    int err = 0;
    if (len > MAXCOMP)
        err = 206;

    // Trailing dots and blanks do not count for the empty check and the reserved words.
    long trimmed = len;
    while (trimmed > 0 && (pos[trimmed - 1] == '.' || pos[trimmed - 1] == ' '))
        trimmed--;
    bool dot = len == 1 && pos[0] == '.';
    bool dotdot = len == 2 && pos[0] == '.' && pos[1] == '.';
    if (trimmed == 0 && !dot && !dotdot && !err)
        err = 123;

    if ((flags & 1) && !dot && !dotdot && !err) {
        const char *d = (const char *)memchr(pos, '.', (size_t)len);
        long before = d ? d - pos : len;
        long after = d ? end - d : 0;
        if (before < 1 || before > 8 || after > 4)
            err = 123;
    }

    uint32_t t = TOKEN_TYPE_COMPONENT;
    if (len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        t |= TOKEN_TYPE_LETTER;
    if (dot)
        t |= TOKEN_TYPE_DOT;
    if (dotdot)
        t |= TOKEN_TYPE_DOTDOT;
    if (wild)
        t |= TOKEN_TYPE_WILDCARD;
    if (len == 1 && c == '*')
        t |= TOKEN_TYPE_WILDONE;
    if (!wild && len <= 15)
        t |= TOKEN_TYPE_COMPUTERNAME;

    if (err) {
        // Still usable as a computer name.
        if (!(t & TOKEN_TYPE_COMPUTERNAME))
            return err;
        *type = TOKEN_TYPE_COMPUTERNAME;
        *next = end;
        return 0;
    }

    const char *r = end;
    while (*r && !names::is_slash(*r))
        r++;
    if (!*r)
        t |= TOKEN_TYPE_LASTCOMP;
    if (trimmed == 4 && up(pos[0]) == 'C' && up(pos[1]) == 'O' && up(pos[2]) == 'M' &&
        pos[3] >= '1' && pos[3] <= '9')
        t |= TOKEN_TYPE_COMM;
    t |= reserved_bit(pos, (int)trimmed);
    *type = t;
    *next = end;
    return 0;
}
