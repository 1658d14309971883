// An endpoint mapper kept in memory, for rpctestsrv -E and the ept tests: the server managers of
// the ept description (insert, where a replacing one takes the place of entries that differ only
// in the endpoint; delete, lookup with its lookup handle, map by tower resuming at the lookup
// handle, lookup handle free, inq_object, management delete) over one list of entries.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "rpc/ept.h"

namespace eptmem {

#define EPT_S_NOT_REGISTERED 0x16c9a0d6u
#define EPT_S_INVALID_ENTRY 0x16c9a0d7u

struct Entry {
    UUID object;
    std::vector<unsigned char> tower;
    std::string annotation;
};

extern std::vector<Entry> Entries;
// Lookup handles run down because their client went away.
extern int LookupRundowns;
// Called after each rundown (rpctestsrv prints the counter).
extern void (*OnRundown)(void);
// The mapper's own object UUID, as ept_inq_object gives it.
extern const UUID Object;

ndrstub::Server &server();

// Floor index (0-based) of a tower's octets: its left- and right-hand sides; false when the
// tower does not hold that floor inside its length.
bool floor_of(const unsigned char *tower, uint32_t length, unsigned index,
              std::vector<unsigned char> *lhs, std::vector<unsigned char> *rhs);

// A tower for an interface over TCP: floors 0x0D interface, 0x0D NDR, 0x0B, 0x07 port, 0x09 IP.
std::vector<unsigned char> tcp_tower(const RpcSyntaxId &interface_id, uint16_t port,
                                     const unsigned char ip[4]);

// A tower for an interface over a named pipe of this host: floors 0x0D interface, 0x0D NDR,
// 0x0B, 0x0F pipe name, 0x11 an empty host name.
std::vector<unsigned char> np_tower(const RpcSyntaxId &interface_id, const char *pipe);

} // namespace eptmem
