// bootlist [-v] program: exit status 0 when the service that [services] names with this
// program is listed in [server] srvservices, or when no service key names the program; 255
// when that service is not listed.
#include <string.h>

#include "core/debug.h"
#include "core/ini.h"
#include "svc/extinit.h"
#include "svc/svc_listed.h"

int main(int argc, char **argv) {
    Debug_chgstate(0);
    extinit();
    int i = 1;
    if (i < argc && strcmp(argv[i], "-v") == 0) {
        Debug_chgstate(1);
        i++;
    }
    if (i >= argc)
        return 0;
    const char *service = Ini_get_keyword("services", argv[i]);
    if (!service)
        return 0;
    return svc_listed(service) == 0 ? 0 : 255;
}
