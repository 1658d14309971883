// Replaced by the spoolss stubs in a program that serves the spooler: no interface record, so the
// registration table leaves the spoolss row out.
#include "rpc/rpcint.h"

RpcInterfaceRecord *spoolss_server_record(void) {
    return nullptr;
}
