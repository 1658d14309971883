// The share administration the spooler shares and unshares printers through, an object of its
// own: a test that defines the two pointers keeps the share administration out of its link.
#include "srvspool/spool.h"
#include "srvshare/srvshare.h"

int (*SpoolerSrvShareAdd)(SmbRequest *, void *, int, uint32_t *, int) = srvshare_add;
int (*SpoolerSrvShareRemove)(const char *, int) = srvshare_remove;
