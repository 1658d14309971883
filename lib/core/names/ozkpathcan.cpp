// Canonical form of a path: split into a head (computer, device or drive) and a tail, both upper
// case with backslashes, the tail's directory part made canonical, then classified again.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

namespace {

inline char up(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A bounded piece of the work (head or tail).
struct Segment {
    char text[CANON_MAXPART + 1];
    size_t len = 0;
    bool over = false;

    void add(const char *s, size_t n) {
        if (over || n > CANON_MAXPART - len) {
            over = true;
            return;
        }
        memcpy(text + len, s, n);
        len += n;
        text[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    void clear() {
        len = 0;
        text[0] = '\0';
    }
};

// The leading slashes and the computer name of a UNC path.
size_t unc_head_len(const char *p) {
    size_t i = 0;
    while (names::is_slash(p[i]))
        i++;
    while (p[i] && !names::is_slash(p[i]))
        i++;
    return i;
}

bool is_word(const char *s, size_t n, const char *word) {
    if (strlen(word) != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (up(s[i]) != word[i])
            return false;
    return true;
}

// Head and tail of a prefix, or of a path that stands on its own.
void split(const char *p, uint32_t type, Segment &head, Segment &tail) {
    if (type & ITYPE_UNC) {
        size_t h = unc_head_len(p);
        head.add(p, h);
        tail.add(p + h);
    } else if ((type & ITYPE_DRIVE) || type == ITYPE_DRIVE_ONLY) {
        head.add(p, 2);
        tail.add(p + 2);
    } else {
        tail.add(p);
    }
}

// A lone name that is no reserved device word; beside a prefix it is a relative path.
bool plain_lone_name(const char *path) {
    const char *next;
    uint32_t tok;
    if (GetToken(path, &next, &tok, 0) != 0)
        return false;
    return (tok & TOKEN_TYPE_COMPONENT) &&
           !(tok &
             (TOKEN_TYPE_COMM | TOKEN_TYPE_AUX | TOKEN_TYPE_PRN | TOKEN_TYPE_CON | TOKEN_TYPE_NUL));
}

} // namespace

extern "C" int HasDevicePrefix(const char *path) {
    return path && names::is_slash(path[0]) && up(path[1]) == 'D' && up(path[2]) == 'E' &&
           up(path[3]) == 'V' && names::is_slash(path[4]);
}

extern "C" int WI_NetPathCanonicalize(const char *server, const char *path, char *out,
                                      uint16_t outsize, const char *prefix, uint32_t *type,
                                      uint32_t known_type, unsigned flags) {
    if (!path || !out || !type)
        return 87;
    uint32_t ptype = known_type;
    int rc;
    if (ptype == 0 && (rc = WI_NetPathType(server, path, &ptype, flags)))
        return rc;
    bool have_prefix = prefix && *prefix;
    uint32_t xtype = 0;
    if (have_prefix && (rc = WI_NetPathType(server, prefix, &xtype, flags)))
        return rc;
    if (outsize == 0)
        return 2123;

    Segment head, tail;
    bool device = false, dummy = false;
    bool is_device = (ptype & ITYPE_DEVICE) && ptype != ITYPE_DRIVE_ONLY;
    if (is_device && have_prefix && !HasDevicePrefix(path) && plain_lone_name(path))
        is_device = false;
    if (ptype & ITYPE_UNC) {
        split(path, ptype, head, tail);
    } else if (is_device) {
        device = true;
        head.add("\\DEV\\");
        const char *p = HasDevicePrefix(path) ? path + 5 : path;
        size_t n = names::bounded_len(p, CANON_MAXPART + 1);
        if (n > 0 && p[n - 1] == ':')
            n--;
        if (is_word(p, n, "PRN"))
            tail.add("LPT1");
        else if (is_word(p, n, "AUX"))
            tail.add("COM1");
        else
            tail.add(p, n);
    } else if ((ptype & ITYPE_DRIVE) || ptype == ITYPE_DRIVE_ONLY) {
        split(path, ptype, head, tail);
    } else if (ptype & ITYPE_ABSOLUTE) {
        tail.add(path);
    } else if (!have_prefix) {
        dummy = true;
        head.add("X:");
        tail.add("\\");
        tail.add(path);
    } else {
        split(prefix, xtype, head, tail);
        if (tail.len == 0 || !names::is_slash(tail.text[tail.len - 1]))
            tail.add("\\");
        tail.add(path);
    }
    if (head.over || tail.over)
        return 123;

    // Head and tail in upper case with backslashes; the tail canonical after the head.
    char work[2 * CANON_MAXPART + 2];
    for (size_t i = 0; i < head.len; i++)
        work[i] = head.text[i] == '/' ? '\\' : up(head.text[i]);
    work[head.len] = '\0';
    if (tail.len) {
        for (size_t i = 0; i < tail.len; i++)
            tail.text[i] = tail.text[i] == '/' ? '\\' : up(tail.text[i]);
        char *at = work + head.len;
        if (DosICanonicalize(tail.text, at, at, at + CANON_MAXPART + 1, 0))
            return 123;
    }

    const char *result = work;
    if (device && HasDevicePrefix(work))
        result += 5;
    else if (dummy)
        result += strlen(work) >= 3 ? 3 : strlen(work);
    size_t rlen = strlen(result);
    if (rlen + 1 > outsize)
        return 2123;
    memmove(out, result, rlen + 1);
    uint32_t ntype = 0;
    if ((rc = WI_NetPathType(server, out, &ntype, flags)))
        return rc;
    *type = ntype;
    return 0;
}

extern "C" int R_I_NetPathCanonicalize(const char *server, const char *path, char *out,
                                       uint16_t outsize, const char *prefix, uint32_t *type,
                                       uint32_t known_type, unsigned flags) {
    return names::remote(names::API_PathCanonicalize, "zrLziDD", server, path, out,
                         (unsigned)outsize, prefix, type, known_type, (uint32_t)flags);
}

extern "C" int I_NetPathCanonicalize(const char *server, const char *path, char *out,
                                     uint16_t outsize, const char *prefix, uint32_t *type,
                                     unsigned flags) {
    if (flags > 1 || !type)
        return 87;
    int where = NetIIsRemote(server);
    if (where == 2351)
        return 2351;
    if (where == -1) {
        char unc[300];
        if (!names::make_unc(server, unc, sizeof unc))
            return 2351;
        int rc = R_I_NetPathCanonicalize(unc, path, out, outsize, prefix, type, *type, flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
        flags |= 1;
    }
    return WI_NetPathCanonicalize(server, path, out, outsize, prefix, type, *type, flags);
}
