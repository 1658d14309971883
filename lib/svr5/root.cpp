// The installation root of every path under /var/opt/lanman.
#include "svr5/root.h"

#include <stdlib.h>

extern "C" const char *svr5_root(void) {
    const char *root = getenv("OZK_ROOT");
    return root && *root ? root : "/var/opt/lanman";
}
