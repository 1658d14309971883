// The replication message unit of ozk.wins: opcodes, sizes and the formatters and parsers of
// the messages two partners exchange (the push side's are declared in winsrpl.h). Names used
// elsewhere: rplmsg_get_opcode (ParseReplicationOpcode), rplmsg_format_map_response
// (FormatVersionMap with opcode 1), rplmsg_parse_send_request (ParseSendEntriesRequest),
// rplmsg_format_record (FormatSendEntriesRecord), rplmsg_parse_renew_request
// (ParseVersionUpdateRequest), rplmsg_format_renew_response (FormatVersionUpdateResponse).
#pragma once

#include <stdint.h>

#include "wins/winsrpl.h"

#define RPL_OP_MAP_REQUEST 0u
#define RPL_OP_MAP_RESPONSE 1u
#define RPL_OP_SEND_ENTRIES 2u
#define RPL_OP_SEND_ENTRIES_RESPONSE 3u
#define RPL_OP_UPDATE_NOTIFY 4u
#define RPL_OP_UPDATE_PROPAGATE 5u
#define RPL_OP_VERSION_UPDATE 6u
#define RPL_OP_VERSION_UPDATE_RESPONSE 7u
#define RPL_OP_LAST 7u

#define RPL_MAP_ENTRY_LONG 24u
#define RPL_MAP_ENTRY_SHORT 12u
#define RPL_RECORD_END 0xFFFFFFFFu
#define RPL_NO_RECORD 0xE0000001u // an end word where a further record was expected
#define RPL_RESPONSE_MAX 5000u    // records a partner sends at once

// One record of a send-entries response as parsed.
struct RplRecord {
    uint8_t name[RPL_NAME_BUFFER];
    uint32_t name_length; // 1..239
    uint32_t group;       // the group byte
    uint32_t flags;       // the record flags (the low byte in the short form)
    uint64_t version;
    NmsDbAddress address; // types 0 and 1
    uint32_t member_count;
    NmsDbPair pairs[NMSDB_MAX_MEMBERS]; // types 2 and 3: owner, member
};

// The 4-byte map request; returns 4.
uint32_t FormatVersionMapRequest(uint8_t *buffer);
// Reads a map (opcodes 1, 4, 5) from position (after the opcode) to end: *count gets the
// announced N, entries the first 100 (short form entries get start version 1 and unique id 1),
// *initiator (when asked) the trailer in the long form and 0 in the short. 0, or 0xE0000008 for
// a map whose entries or trailer do not lie inside the message.
uint32_t ParseVersionMap(int short_form, const uint8_t *position, const uint8_t *end,
                         uint32_t *count, WinsAddress *initiator, RplMapEntry *entries);
// The send-entries request for the owner's versions min..max (max 0: all from min); 24 or 28.
uint32_t FormatSendEntriesRequest(int short_form, uint8_t *buffer, const WinsAddress *owner,
                                  uint64_t max_version, uint64_t min_version, uint32_t type);
// Reads the record at *position (below end) and moves *position past it; the first call (first
// set, *position after the opcode) reads the record count R first, and with R 0 reads no record
// (name length 0). 0; RPL_NO_RECORD after event
// 0xC001104C when an end word stands where a further record was expected; 0xE0000008 for a
// record that does not lie inside the message, a name length outside 1..239 or more than 25
// members.
uint32_t ParseSendEntriesRecord(int short_form, const uint8_t **position, const uint8_t *end,
                                uint32_t *count, RplRecord *out, int first);
