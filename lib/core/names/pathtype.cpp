// Classifying a path into its path type word, by a small recursive-descent parse over GetToken.
#include "core/names.h"
#include "namespriv.h"

namespace {

// A production that does not match at its start answers ABSENT; errors are status numbers.
constexpr int ABSENT = -1;

constexpr uint32_t DEVICE_BITS = TOKEN_TYPE_LASTCOMP | TOKEN_TYPE_COMM | TOKEN_TYPE_AUX |
                                 TOKEN_TYPE_PRN | TOKEN_TYPE_CON | TOKEN_TYPE_NUL;

uint32_t device_class(uint32_t tok) {
    if (tok & (TOKEN_TYPE_PRN | TOKEN_TYPE_LASTCOMP))
        return ITYPE_LPT;
    if (tok & (TOKEN_TYPE_AUX | TOKEN_TYPE_COMM))
        return ITYPE_COM;
    if (tok & TOKEN_TYPE_CON)
        return ITYPE_CON;
    if (tok & TOKEN_TYPE_NUL)
        return ITYPE_NUL;
    return 0;
}

struct Parser {
    const char *pos;
    unsigned flags;
    uint32_t type = 0;

    // Looks at the next token without taking it.
    int peek(uint32_t *tok, const char **after) { return GetToken(pos, after, tok, flags); }

    bool is_component(uint32_t tok) { return (tok & TOKEN_TYPE_COMPONENT) != 0; }

    // Takes the next token when it has one of the bits in want.
    int take_if(uint32_t want, bool *taken, uint32_t *tokp = nullptr) {
        uint32_t tok;
        const char *after;
        int rc = peek(&tok, &after);
        if (rc)
            return rc;
        *taken = (tok & want) != 0;
        if (*taken)
            pos = after;
        if (tokp)
            *tokp = tok;
        return 0;
    }

    int at_end(bool *end) {
        uint32_t tok;
        const char *after;
        int rc = peek(&tok, &after);
        *end = tok == TOKEN_TYPE_EOS;
        return rc;
    }

    // Relative path: component { slash component }.
    int relpath() {
        bool taken;
        uint32_t tok;
        int rc = take_if(TOKEN_TYPE_COMPONENT, &taken, &tok);
        if (rc)
            return rc;
        if (!taken)
            return ABSENT;
        type |= ITYPE_PATH;
        if (tok & TOKEN_TYPE_WILDCARD)
            type |= ITYPE_WILD;
        for (;;) {
            if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
                return rc;
            if (!taken)
                return 0;
            if ((rc = take_if(TOKEN_TYPE_COMPONENT, &taken, &tok)))
                return rc;
            if (!taken)
                return 123;
            if (tok & TOKEN_TYPE_WILDCARD)
                type |= ITYPE_WILD;
        }
    }

    // System path: nothing more, or a slash and a relative path.
    int syspath() {
        bool end, taken;
        int rc = at_end(&end);
        if (rc)
            return rc;
        if (end) {
            type |= ITYPE_SYSALONE;
            return 0;
        }
        if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
            return rc;
        if (!taken)
            return 123;
        rc = relpath();
        return rc == ABSENT ? 123 : rc;
    }

    // After \DEV: nothing more, or a slash and one device name.
    int devpath() {
        type |= ITYPE_DEVICE;
        bool end, taken;
        int rc = at_end(&end);
        if (rc)
            return rc;
        if (end) {
            type |= ITYPE_DEVONLY;
            return 0;
        }
        if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
            return rc;
        if (!taken)
            return 123;
        uint32_t tok;
        if ((rc = take_if(TOKEN_TYPE_COMPONENT, &taken, &tok)))
            return rc;
        if (!taken)
            return 123;
        if (tok & DEVICE_BITS)
            type |= device_class(tok);
        return 0;
    }

    // A name after one slash: a system word, DEV, or a relative path.
    int oneslash() {
        uint32_t tok;
        const char *after;
        int rc = peek(&tok, &after);
        if (rc)
            return rc;
        if (!is_component(tok))
            return ABSENT;
        uint32_t sys = 0;
        if (tok & TOKEN_TYPE_MAILSLOT)
            sys = ITYPE_MAILSLOT;
        else if (tok & TOKEN_TYPE_SEM)
            sys = ITYPE_SEM;
        else if (tok & TOKEN_TYPE_SHAREMEM)
            sys = ITYPE_SHAREMEM;
        else if (tok & TOKEN_TYPE_PIPE)
            sys = ITYPE_PIPE;
        else if (tok & TOKEN_TYPE_COMM_WORD)
            sys = ITYPE_COMM;
        else if (tok & TOKEN_TYPE_PRINT)
            sys = ITYPE_PRINT;
        else if (tok & TOKEN_TYPE_QUEUES)
            sys = ITYPE_QUEUES;
        if (sys) {
            pos = after;
            type |= sys;
            rc = syspath();
            if (rc == 0)
                type |= ITYPE_ABSOLUTE;
            return rc;
        }
        if (tok & TOKEN_TYPE_DEV) {
            pos = after;
            return devpath();
        }
        rc = relpath();
        if (rc == 0)
            type |= ITYPE_ABSOLUTE;
        return rc;
    }

    // After "\\": the computer name and its path, or "*" and a mailslot path.
    int unc() {
        type |= ITYPE_UNC;
        uint32_t tok;
        const char *after;
        int rc = peek(&tok, &after);
        if (rc)
            return rc;
        bool end, taken;
        if (tok & TOKEN_TYPE_COMPUTERNAME) {
            pos = after;
            flags = 0;
            if ((rc = at_end(&end)))
                return rc;
            if (end) {
                type |= ITYPE_COMPNAME;
            } else {
                if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
                    return rc;
                if (!taken)
                    return 123;
                rc = oneslash();
                if (rc)
                    return rc == ABSENT ? 123 : rc;
            }
        } else if (tok & TOKEN_TYPE_WILDONE) {
            pos = after;
            flags = 0;
            type |= ITYPE_WILD;
            if ((rc = at_end(&end)))
                return rc;
            if (end) {
                type |= ITYPE_COMPNAME;
            } else {
                if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
                    return rc;
                if (!taken)
                    return 123;
                if ((rc = take_if(TOKEN_TYPE_MAILSLOT, &taken, &tok)))
                    return rc;
                if (!taken || !is_component(tok))
                    return 123;
                type |= ITYPE_MAILSLOT;
                if ((rc = syspath()))
                    return rc;
            }
        } else {
            return 123;
        }
        type &= ~(uint32_t)(ITYPE_PATH | ITYPE_ABSOLUTE);
        return 0;
    }

    int noleadslash() {
        uint32_t tok;
        const char *after;
        int rc = peek(&tok, &after);
        if (rc)
            return rc;
        if (tok & TOKEN_TYPE_LETTER) {
            uint32_t tok2;
            const char *after2;
            if ((rc = GetToken(after, &after2, &tok2, flags)))
                return rc;
            if (tok2 == TOKEN_TYPE_COLON) {
                pos = after2;
                bool end, taken;
                if ((rc = at_end(&end)))
                    return rc;
                if (end) {
                    type |= ITYPE_DRIVE_ONLY;
                    return 0;
                }
                type |= ITYPE_DRIVE;
                if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
                    return rc;
                if (taken)
                    type |= ITYPE_PATH_ABSND;
                rc = relpath();
                return rc == ABSENT ? 0 : rc;
            }
        }
        if (is_component(tok) && (tok & DEVICE_BITS)) {
            pos = after;
            type |= ITYPE_DEVICE | device_class(tok);
            bool taken;
            return take_if(TOKEN_TYPE_COLON, &taken);
        }
        return relpath();
    }

    int path() {
        bool taken;
        int rc = take_if(TOKEN_TYPE_SLASH, &taken);
        if (rc)
            return rc;
        if (!taken)
            return noleadslash();
        if ((rc = take_if(TOKEN_TYPE_SLASH, &taken)))
            return rc;
        if (taken)
            return unc();
        rc = oneslash();
        if (rc == ABSENT) {
            type |= ITYPE_PATH_ABSND;
            return 0;
        }
        return rc;
    }
};

} // namespace

extern "C" int WI_NetPathType(const char *, const char *path, uint32_t *type, unsigned flags) {
    if (!path || !type)
        return 87;
    unsigned f = flags & 1;
    size_t max = f ? PATHTYPE_MAXLEN83 : PATHTYPE_MAXLEN;
    size_t len = names::bounded_len(path, max);
    if (len == 0 || len > max)
        return 123;
    Parser p{path, f};
    int rc = p.path();
    if (rc == ABSENT)
        return 123;
    if (rc)
        return rc;
    bool end;
    if ((rc = p.at_end(&end)))
        return rc;
    if (!end)
        return 123;
    if (p.type == 0)
        return 2357;
    *type = p.type;
    return 0;
}

extern "C" int I_NetPathType(const char *server, const char *path, uint32_t *type, unsigned flags) {
    if (flags > 1)
        return 87;
    char unc[300];
    bool bad = false;
    if (names::other_server(server, unc, sizeof unc, &bad)) {
        int rc = names::remote(names::API_PathType, "ziD", unc, path, type, (uint32_t)flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
        flags |= 1;
    } else if (bad) {
        return 2351;
    }
    return WI_NetPathType(server, path, type, flags);
}
