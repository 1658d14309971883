// Whether a server name names this server or another one.
#include "core/names.h"
#include "core/util.h"
#include "namespriv.h"

#include <string.h>

namespace names {

bool make_unc(const char *server, char *unc, size_t size) {
    const char *name = server ? server : "";
    if (is_slash(name[0]) && is_slash(name[1]))
        name += 2;
    size_t n = bounded_len(name, size);
    if (n + 3 > size)
        return false;
    unc[0] = unc[1] = '\\';
    memcpy(unc + 2, name, n + 1);
    return true;
}

bool other_server(const char *server, char *unc, size_t uncsize, bool *bad) {
    *bad = false;
    if (!server || !*server)
        return false;
    const char *name = server[0] == '\\' && server[1] == '\\' ? server + 2 : server;
    const char *own = getozkname();
    if (own && strcmpi(name, own) == 0)
        return false;
    if (!make_unc(server, unc, uncsize)) {
        *bad = true;
        return false;
    }
    return true;
}

} // namespace names

extern "C" int NetIIsRemote(const char *server) {
    if (!server || !*server)
        return 0;
    if (!names::is_slash(server[0]) || !names::is_slash(server[1]))
        return 2351;
    const char *name = server + 2;
    size_t n = names::bounded_len(name, 15);
    if (n < 1 || n > 15)
        return 2351;
    const char *own = getozkname();
    if (!own)
        return -1;
    return WI_NetNameCompare(nullptr, name, own, NAMETYPE_COMPUTER, 0) == 0 ? 0 : -1;
}
