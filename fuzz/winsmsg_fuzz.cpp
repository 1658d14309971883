// ozk.wins's received messages through its real parsers: a name request as read from UDP 137
// (in a buffer of the datagram size) or from TCP 42 (in a buffer of exactly its length), taken
// apart as the dispatcher does and answered where the formatter builds the response in place;
// an answer to a challenge; and the replication messages a partner sends (version maps,
// send-entries requests and responses record by record, version-update requests).
//
// Input: byte 0 the kind (low two bits: 0 a name request over UDP, 1 over TCP, 2 a challenge
// answer, 3 a replication message; bit 2: the replication message in the short form); the rest
// is the message as received.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/rplmsgf.h"
#include "wins/winsrpl.h"
#include "wins/ux.h"

// The replication layer's and the configuration unit's routines the name units call.
void cnf_reset_push_baseline(CnfBlock *) {}
uint32_t cnf_write_next_version(int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
uint32_t rpl_find_or_add_owner(const NmsDbAddress *, int *, uint32_t *, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    return WINS_EXC_FAILURE;
}
// The transport and the configuration, which the parsers never reach.
DialogueHandle CommDatagramInitiator;
uint32_t CnfInitTimePause;
uint32_t comm_send_reply(const DialogueHandle *, void *, uint32_t) {
    return 0;
}
uint32_t comm_send_to_address(const DialogueHandle *, const WinsAddress *, void *, uint32_t) {
    return 0;
}
uint32_t comm_end_dialogue(const DialogueHandle *) {
    return 0;
}

namespace {

// The dispatcher's steps before it calls a handler: the question name, its type and class, the
// additional record of the opcodes that carry one. Then each response kind built in the buffer.
void name_request(uint8_t *d, uint32_t len, uint32_t room) {
    if (len < NMS_HEADER)
        return;
    uint32_t opcode = (d[2] >> 3) & 0xF;
    uint8_t stored[NMS_STORED_NAME_MAX];
    uint32_t nlen = 0;
    const uint8_t *p = d + NMS_HEADER;
    if (DecodeNetbiosName(&p, d + len, stored, &nlen) != 0)
        return;
    uint32_t L = uint32_t(p - d) - NMS_HEADER;
    if (len - (NMS_HEADER + L) < 4)
        return;
    uint32_t at = NMS_HEADER + L + 4;
    int group = 0;
    uint32_t node = 0;
    NmsAddressList list{};
    if (opcode == NMS_OP_REGISTRATION || opcode == NMS_OP_REFRESH || opcode == NMS_OP_REFRESH2 ||
        opcode == NMS_OP_MULTIHOMED || opcode == NMS_OP_RELEASE) {
        if (ParseRequestAddresses(opcode, d, len, at, L, &group, &list, &node) != 0)
            return;
    }
    uint8_t wack[NMS_PACKET_MAX];
    uint32_t wlen = 0;
    FormatWack(wack, &wlen, d, L, 2000);
    NmsDbMember members[2] = {};
    members[0].address.ip = 0x0A000001;
    members[1].address.ip = 0x0A000002;
    std::vector<uint8_t> copy(d, d + room);
    for (uint32_t kind : {0u, 5u, 8u, 9u, 6u}) {
        memcpy(copy.data(), d, room);
        ResponseDescriptor r{};
        r.rcode = kind == 0 ? 0 : 6;
        r.buffer = copy.data();
        r.request_length = len;
        r.members = members;
        r.member_count = group ? 2 : 1;
        r.encoded_length = L;
        r.node_type = node;
        r.ttl = 600;
        FormatNameResponse(kind, &r);
    }
}

void challenge_answer(const uint8_t *d, uint32_t len) {
    uint32_t opcode = 0, xid = 0, nlen = 0, rcode = 0;
    uint8_t stored[NMS_STORED_NAME_MAX];
    NmsAddressList list{};
    ParseChallengeResponse(d, len, &opcode, &xid, stored, &nlen, &list, &rcode);
}

// As the push and pull replicators take a partner's message apart, opcode by opcode.
void replication(int short_form, const uint8_t *m, uint32_t len) {
    if (len < 4)
        return;
    switch (ParseReplicationOpcode(m)) {
    case RPL_OP_MAP_RESPONSE:
    case RPL_OP_UPDATE_NOTIFY:
    case RPL_OP_UPDATE_PROPAGATE: {
        static RplMapEntry entries[RPL_MAP_MAX];
        uint32_t count = 0;
        WinsAddress initiator{};
        ParseVersionMap(short_form, m + 4, m + len, &count, &initiator, entries);
        break;
    }
    case RPL_OP_SEND_ENTRIES: {
        WinsAddress owner{};
        uint64_t max_version = 0, min_version = 0;
        ParseSendEntriesRequest(short_form, m + 4, len - 4, &owner, &max_version, &min_version);
        break;
    }
    case RPL_OP_SEND_ENTRIES_RESPONSE: {
        const uint8_t *p = m + 4;
        static RplRecord rec;
        uint32_t count = 0;
        for (uint32_t i = 0; i <= RPL_RESPONSE_MAX; i++)
            if (ParseSendEntriesRecord(short_form, &p, m + len, &count, &rec, i == 0) != 0)
                break;
        break;
    }
    case RPL_OP_VERSION_UPDATE: {
        // The push replicator bounds the name by its buffer and the message first.
        uint32_t n = len >= 8 ? uint32_t(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7] : 0;
        if (len < 8 || n == 0 || n >= RPL_NAME_BUFFER || n > len - 8)
            break;
        uint8_t name[RPL_NAME_BUFFER];
        uint32_t name_length = 0;
        ParseVersionUpdateRequest(m + 4, name, &name_length);
        break;
    }
    default:
        break;
    }
}

void dispatch(uint8_t kind, const uint8_t *data, uint32_t len);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready;
    if (!ready) {
        ExcProcessInit();
        ExcThreadInit();
        ready = true;
    }
    if (size < 1 || size > 1 + 65535)
        return 0;
    uint8_t kind = data[0];
    uint32_t len = uint32_t(size - 1);
    // The parsers raise on a malformed message; their callers catch it, as here.
    ExcEnter {
        dispatch(kind, data + 1, len);
    }
    ExcLeave {}
    return 0;
}

namespace {

void dispatch(uint8_t kind, const uint8_t *data, uint32_t len) {
    switch (kind & 3) {
    case 0: {
        // A datagram: what fits the receive buffer, which is the packet size.
        if (len > NMS_PACKET_MAX)
            len = NMS_PACKET_MAX;
        std::vector<uint8_t> buf(NMS_PACKET_MAX);
        memcpy(buf.data(), data, len);
        name_request(buf.data(), len, NMS_PACKET_MAX);
        break;
    }
    case 1: {
        // A TCP message: a buffer of exactly its length.
        std::vector<uint8_t> buf(data, data + len);
        name_request(buf.data(), len, len);
        break;
    }
    case 2: {
        std::vector<uint8_t> buf(data, data + len);
        challenge_answer(buf.data(), len);
        break;
    }
    default: {
        std::vector<uint8_t> buf(data, data + len);
        replication((kind & 4) != 0, buf.data(), len);
        break;
    }
    }
}

} // namespace
