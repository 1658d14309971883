// rpctestsrv -e: registers the server's bindings with the endpoint mapper for each interface
// and unregisters them once SIGTERM has stopped the server.
#pragma once

#include "rpc/rpcint.h"

RPC_STATUS rpctest_ep_register(RpcInterfaceRecord *const *records, unsigned count);
