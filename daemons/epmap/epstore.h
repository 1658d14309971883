// ozk.ep's endpoint store: the registered (object, tower, annotation) entries in insertion order,
// keyed by the parsed tower, and the insert, delete, lookup and map operations the manager
// routines of the endpoint-mapper interface serve.
#pragma once

#include <stdint.h>

#include "rpc/ept.h"

#define EP_S_CANT_INSERT 0x16c9a0d0u
#define EP_S_NOT_REGISTERED 0x16c9a0d6u
#define EP_S_CANT_PERFORM_OP 0x16c9a0cdu

// Lookup handle positions: 0 start at the first entry, n resume at the n-th, -1 the end was
// reached by a full reply.
#define EP_HANDLE_END (-1)

// The key of an entry: interface UUID (wire order), major, minor; transfer syntax UUID, major,
// minor; the RPC protocol id (floor 3); the transport's protocol id (floor 4); two zero bytes.
// Fields of floors missing or too short stay zero; a protocol floor whose left-hand side is not
// one byte long gives 0xFF.
struct EpParsedTower {
    unsigned char bytes[44];
};
static_assert(sizeof(EpParsedTower) == 44);

void ep_parse_tower(const unsigned char *octets, uint32_t length, EpParsedTower *out);

// The store is process-wide; these clear it and count its entries (for the tests).
void ep_store_clear(void);
uint32_t ep_store_count(void);

// Each entry of the array: an equal key and object found is left alone, or with replace set
// takes the new annotation and tower (moving to the end when the new tower is longer); else a
// new entry is appended. 0 once an entry was stored, EP_S_CANT_INSERT otherwise.
uint32_t ep_store_insert(uint32_t count, const ept_entry_t *entries, uint32_t replace);
// Removes the first entry with the key and object of each; 0 once one was removed.
uint32_t ep_store_delete(uint32_t count, const ept_entry_t *entries);

// Lookup by inquiry type and version option from the handle's position; at most max entries
// are copied to out (their towers allocated with lmmalloc). *handle is updated as a position.
uint32_t ep_store_lookup(uint32_t inquiry, const UUID *object, const RpcSyntaxId *ifid,
                         uint32_t vers_option, intptr_t *handle, uint32_t max, uint32_t *num,
                         ept_entry_t *out);
// Map: entries whose key equals the map tower's and whose object is the given one (or any for a
// nil or missing object); copies of their towers go to towers.
uint32_t ep_store_map(const UUID *object, const twr_t *map_tower, intptr_t *handle, uint32_t max,
                      uint32_t *num, twr_t **towers);
