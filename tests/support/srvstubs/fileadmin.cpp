// In place of the file administration unit (srvadmin): no open is known to an administrator's
// close.
#include "srvsmb/ctlmsgs.h"

int file_adminclose(TreeConnect *, uint16_t) {
    return 2140;
}
