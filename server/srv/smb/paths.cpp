// Client paths into UNIX paths below a share root and back, and the name mode and case rule of a
// request.
#include <string.h>

#include "core/fsi.h"
#include "svc/clientinfo.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"

namespace {

constexpr uint32_t kNameTooLong = 0xC0000106;
constexpr uint32_t kPathSyntax = 0xC000003B;

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Rewrites the component list of part in place: "." goes, ".." takes the component before it
// with it, one trailing dot of any other component goes. Components are joined with '/'.
// false when a ".." has nothing left to remove.
bool normalise(char *part) {
    char *out = part; // end of the kept components; each kept one begins with '/'
    const char *p = part;
    while (*p) {
        while (is_sep(*p))
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && !is_sep(*p))
            p++;
        size_t n = size_t(p - start);
        if (n == 1 && start[0] == '.')
            continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            if (out == part)
                return false;
            while (out > part && *--out != '/') {
            }
            continue;
        }
        bool dots_only = strspn(start, ".") >= n;
        if (!dots_only && start[n - 1] == '.')
            n--;
        *out++ = '/';
        memmove(out, start, n); // out never passes start: the output only shrinks
        out += n;
    }
    // A part made only of separators keeps one: a path is never left empty.
    if (out == part && *part)
        *out++ = '/';
    *out = 0;
    return true;
}

} // namespace

int case_preserving(const SmbRequest *req) {
    if (!req || !req->session || !req->session->dialect)
        return 0;
    if (!(req->session->dialect->protoflags & 0x01))
        return 0;
    return srv_param(SC_MIXEDCASESUPPORT, 1) != 0;
}

int name_mode(const SmbRequest *req) {
    return req && (req->flags2 & 0x0001) ? 2 : 1;
}

void tounixpath(const SmbRequest *req, char *path) {
    slashtounix(path, case_preserving(req));
}

void todospath(const SmbRequest *req, char *path) {
    slashtodos(path, case_preserving(req));
}

uint32_t buildpath(SmbRequest *req, const char *client, char *dst, const char *root) {
    if (!client)
        client = "";
    size_t r = root ? strnlen(root, SRV_PATHSIZE) : 0;
    if (r >= SRV_PATHSIZE) {
        seterror(kNameTooLong, 1, 206);
        return kNameTooLong;
    }
    if (r > 0)
        memcpy(dst, root, r);
    if (r > 0 && dst[r - 1] == '/')
        r--;
    dst[r] = 0;
    size_t len = r;
    if (!is_sep(client[0]))
        dst[len++] = '/';
    size_t c = strnlen(client, SRV_PATHSIZE);
    if (len + c >= SRV_PATHSIZE) {
        dst[r] = 0;
        seterror(kNameTooLong, 1, 206);
        return kNameTooLong;
    }
    memcpy(dst + len, client, c);
    dst[len + c] = 0;
    char *part = dst + r;
    if (!normalise(part)) {
        dst[r] = 0;
        seterror(kPathSyntax, 2, 4);
        return kPathSyntax;
    }
    size_t n = strlen(dst);
    while (n > 1 && dst[n - 1] == '/')
        dst[--n] = 0;
    tounixpath(req, part);
    return 0;
}

const char *sharerelpath_root(const char *root, const char *path) {
    size_t r = root ? strlen(root) : 0;
    size_t n = strlen(path);
    if (n <= r)
        return FSI_nullstr;
    if (r == 1 && root[0] == '/')
        return path + 1;
    return path + r + 1;
}

const char *sharerelpath(const SmbRequest *req, const char *path) {
    bool tree = req && req->tree && req->tree != static_cast<TreeConnect *>(MAP_NONE);
    return sharerelpath_root(tree ? tree_root(req->tree) : nullptr, path);
}

// The parent directory of a full path; false for a path directly below "/".
bool parent_of(const char *full, char *out, size_t size) {
    const char *slash = strrchr(full, '/');
    if (!slash || slash == full)
        return false;
    size_t n = size_t(slash - full);
    if (n >= size)
        return false;
    memcpy(out, full, n);
    out[n] = 0;
    return true;
}
