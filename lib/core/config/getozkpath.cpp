// The installation root: every path under it is formed from this one routine.
#include "core/ini.h"

#include <stdlib.h>

extern "C" const char *getozkpath(void) {
    const char *root = getenv("OZK_ROOT");
    return root && *root ? root : "/var/opt/lanman";
}
