// The privilege hook of the LSA client.
#include "netstub/lsa.h"

extern "C" void FixUpPrivilege(LUID *) {}
