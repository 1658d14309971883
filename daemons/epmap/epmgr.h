// ozk.ep's manager routines of the endpoint-mapper interface over the endpoint store, and the
// rule that only callers on this host change the store.
#pragma once

#include "rpc/ndrstub.h"

// The server of the shared endpoint-mapper description with ozk.ep's managers.
ndrstub::Server &ep_server();

// Whether a caller at netaddr over protseq is on this host: a TCP caller from a loopback
// address or one of the host's own addresses. Named-pipe callers arrive through the file
// server from any host and count as remote.
bool ep_address_local(const char *protseq, const char *netaddr);
