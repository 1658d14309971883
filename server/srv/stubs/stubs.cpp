// Placeholders of the units ozk.srv calls before they are built, each group under a line naming
// the unit that replaces it. Each group is a file of its own, so a test can put a double in place
// of one group and still link the others.
#include "srvsmb/namespace.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"

