// The samr server: the stub frame over the interface's description with one manager per
// operation number.
#pragma once

#include "rpcifs/samr.h"
#include "rpcsvc/samrmgr.h"

// The server side of samr (its dispatch table in opnum order), made on first use.
ndrstub::Server &samr_server();
