// The LP client calls behind the printer-share listing.
#include "sharelp.h"

#include "svr5/lp.h"

bool lp_connect() {
    return mopen() == 0;
}

void lp_disconnect() {
    mclose();
}

bool lp_is_class(const char *name) {
    if (!name || !lp_goodname(name))
        return false;
    CLASS *c = getclass(name);
    if (!c)
        return false;
    freeclass(c);
    return true;
}
