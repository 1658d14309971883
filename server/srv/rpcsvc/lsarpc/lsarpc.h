// The lsarpc server: the stub frame over the interface's description with one manager per
// operation number.
#pragma once

#include "rpcifs/lsarpc.h"
#include "rpcsvc/lsamgr.h"

// The server side of lsarpc (its dispatch table in opnum order), made on first use.
ndrstub::Server &lsarpc_server();
