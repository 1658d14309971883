// DOS 8.3 patterns, 8.3 and long-name matching, 8.3 rename targets and NT wildcards.
#include <ctype.h>
#include <string.h>

#include "core/alloc.h"
#include "srvsmb/wildcard.h"

namespace {

int lower(char c) {
    return tolower(static_cast<unsigned char>(c));
}

bool is_wild(char c) {
    return c == '?' || c == '*';
}

// A non-empty name ending in '.' that is neither "." nor "..".
bool trailing_dot(const char *name) {
    size_t n = strlen(name);
    return n > 0 && name[n - 1] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool has_any(const char *name, const char *set) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        if (*p < 0x20 || strchr(set, *p))
            return true;
    return false;
}

const char kFcbBad[] = " \"*+,/:;<=>?[\\]|";
const char kLongBad[] = "\"*/:<>?\\|";

// The walk of a long-name match over name and pattern, both of known length. M(i, j) is the
// match of name from i with pattern from j; a '*' before more pattern matches when the rest
// matches at i or a later position that still holds a name character (S). Rows are computed from
// the end of the name backwards, so the work is bounded by the product of the lengths.
int walk(const char *name, size_t n, const char *pat, size_t m, unsigned char *mem) {
    // mem: 4 rows of m + 1 bytes: M and S of row i + 1, M and S of row i; then a wildcard tail
    // flag per pattern position.
    unsigned char *mnext = mem, *snext = mem + (m + 1), *mcur = mem + 2 * (m + 1),
                  *scur = mem + 3 * (m + 1), *wildtail = mem + 4 * (m + 1);
    wildtail[m] = 1;
    for (size_t j = m; j-- > 0;)
        wildtail[j] = is_wild(pat[j]) && wildtail[j + 1];
    for (size_t i = n + 1; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            unsigned char r, s = 0;
            if (j == m) {
                r = i == n;
            } else if (pat[j] == '*') {
                s = i < n && (mcur[j + 1] || snext[j]);
                r = j + 1 == m || s;
            } else if (i == n) {
                r = wildtail[j];
            } else if (pat[j] == '?') {
                r = name[i] == '.' ? mcur[j + 1] : mnext[j + 1];
            } else {
                r = lower(pat[j]) == lower(name[i]) && mnext[j + 1];
            }
            mcur[j] = r;
            scur[j] = s;
        }
        unsigned char *t = mnext;
        mnext = mcur;
        mcur = t;
        t = snext;
        snext = scur;
        scur = t;
    }
    return mnext[0];
}

} // namespace

int fcbpattern(const char *name, char out[FCB_PATSIZE]) {
    if (!name)
        name = "";
    memset(out, ' ', FCB_PATSIZE - 1);
    out[FCB_PATSIZE - 1] = 0;
    out[8] = '.';
    if (name[0] == '.') {
        if (strcmp(name, ".") == 0) {
            out[0] = '.';
            return 0;
        }
        if (strcmp(name, "..") == 0) {
            out[0] = out[1] = '.';
            return 0;
        }
        return -1;
    }
    if (strcmp(name, "*") == 0) {
        memset(out, '?', 8);
        memset(out + 9, '?', 3);
        return 0;
    }
    int i = 0;
    bool dot = false;
    const char *p = name;
    while (*p) {
        if (*p == '.') {
            if (dot)
                return -1;
            dot = true;
            i = 9;
            p++;
            continue;
        }
        if (dot ? i > 11 : i > 7)
            return -1;
        if (*p == '*') {
            int end = dot ? 12 : 8;
            while (i < end)
                out[i++] = '?';
            while (*p && *p != '.')
                p++;
            continue;
        }
        out[i++] = *p++;
    }
    for (int k = 0; k < 12; k++)
        out[k] = char(lower(out[k]));
    return 0;
}

int fcbmatch(const char *name, const char *pattern) {
    if (!name || trailing_dot(name) || has_any(name, kFcbBad))
        return 0;
    char e[FCB_PATSIZE], p[FCB_PATSIZE];
    if (fcbpattern(name, e) != 0 || fcbpattern(pattern, p) != 0)
        return 0;
    for (int i = 0; i < 12; i++)
        if (p[i] != '?' && lower(e[i]) != lower(p[i]))
            return 0;
    return 1;
}

int dosmatch(const char *name, const char *pattern) {
    if (!name || trailing_dot(name) || has_any(name, kLongBad))
        return 0;
    if (!pattern)
        pattern = "";
    size_t m = strlen(pattern);
    size_t n = strlen(name);
    // The pattern copy and the walk's rows in one allocation.
    unsigned char *mem = static_cast<unsigned char *>(lmmalloc(m + 1 + 5 * (m + 1)));
    if (!mem)
        return 0;
    char *pat = reinterpret_cast<char *>(mem);
    memcpy(pat, pattern, m + 1);
    if (strcmp(pat, "..") != 0) {
        size_t k = m;
        while (k > 0 && pat[k - 1] == '.')
            k--;
        if (k < m)
            pat[k++] = '.';
        pat[k] = 0;
        m = k;
    }
    size_t wild = 0, dots = 0;
    for (size_t k = 0; k < m; k++) {
        wild += is_wild(pat[k]);
        dots += pat[k] == '.';
    }
    int result = -1;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        if (wild > 0 && wild + dots == m && dots <= 1)
            result = 1;
        else if (wild + dots == m && dots == 2)
            result = 0;
    }
    if (result < 0) {
        if (dots == 1 && !strchr(name, '.')) {
            size_t last = m;
            while (last > 0 && is_wild(pat[last - 1]))
                last--;
            if (last > 0 && pat[last - 1] == '.')
                pat[m = last - 1] = 0;
        }
        result = walk(name, n, pat, m, mem + (strlen(pattern) + 1));
    }
    lmfree(mem);
    return result;
}

char *fcbrename(const char *name, const char *src, const char *dst) {
    static char result[FCB_PATSIZE];
    char e[FCB_PATSIZE], s[FCB_PATSIZE], t[FCB_PATSIZE];
    if (fcbpattern(name, e) != 0 || fcbpattern(src, s) != 0 || fcbpattern(dst, t) != 0)
        return nullptr;
    for (int i = 0; i < 12; i++)
        if (s[i] != '?' && s[i] != e[i])
            return nullptr;
    for (int i = 0; i < 12; i++)
        if (t[i] != '?' && t[i] != s[i])
            e[i] = t[i];
    int k = 0;
    for (int i = 0; i < 12; i++)
        if (e[i] != ' ')
            result[k++] = e[i];
    if (k > 0 && result[k - 1] == '.')
        k--;
    result[k] = 0;
    return result;
}

void ntwildtodos(char *pattern) {
    if (!pattern)
        return;
    for (char *p = pattern; *p; p++) {
        if (*p == '"')
            *p = '.';
        else if (*p == '<')
            *p = '*';
        else if (*p == '>')
            *p = '?';
    }
}
