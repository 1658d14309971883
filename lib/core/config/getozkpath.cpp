// The installation root: every path under it is formed from this one routine, which gives the
// platform layer's root.
#include "core/ini.h"
#include "svr5/root.h"

extern "C" const char *getozkpath(void) {
    return svr5_root();
}
