// Canonical form of a name: validated, trailing dots and blanks of share names dropped, copied
// (optionally as a fixed NUL-padded field) and upper-cased for the types that want it.
#include "core/names.h"
#include "namespriv.h"

#include <ctype.h>
#include <string.h>

extern "C" int WI_NetNameCanonicalize(const char *server, const char *name, char *out,
                                      uint16_t outsize, uint16_t type, unsigned flags) {
    int rc = WI_NetNameValidate(server, name, type, 0);
    if (rc)
        return rc;
    if (!out)
        return 87;
    const names::NameRule *r = names::name_rule(type);
    size_t len = strlen(name);
    if (type == NAMETYPE_SHARE)
        while (len > 0 && (name[len - 1] == '.' || name[len - 1] == ' '))
            len--;
    size_t copy = (flags & NAME_FLAG_FIXED) ? r->canonlen : len;
    if ((size_t)outsize < copy + 1)
        return 2123;
    memmove(out, name, len);
    if (copy > len)
        memset(out + len, 0, copy - len);
    out[copy] = '\0';
    if (r->upper)
        for (size_t i = 0; i < len; i++)
            out[i] = (char)toupper((unsigned char)out[i]);
    return 0;
}

extern "C" int I_NetNameCanonicalize(const char *server, const char *name, char *out,
                                     uint16_t outsize, uint16_t type, unsigned flags) {
    if (flags > 1)
        return 87;
    char unc[300];
    bool bad = false;
    if (names::other_server(server, unc, sizeof unc, &bad)) {
        int rc = names::remote(names::API_NameCanonicalize, "zrLWD", unc, name, out,
                               (unsigned)outsize, (unsigned)type, (uint32_t)flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
    } else if (bad) {
        return 2351;
    }
    return WI_NetNameCanonicalize(server, name, out, outsize, type, flags);
}
