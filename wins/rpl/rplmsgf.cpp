// The replication messages two WINS partners exchange on an association: the owner-version map
// request and map (answer and both notifications), the send-entries request and response, and
// the version-update request and response. Every field is big-endian and packed field by field;
// the parsers read only inside the message they are given and report a message that does not
// hold what it announces as a communication failure.
#include "wins/rplmsgf.h"

#include <string.h>

#include "wins/winsevt.h"

namespace {

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint8_t *put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return p + 4;
}

// High word first, then low word.
uint8_t *put64(uint8_t *p, uint64_t v) {
    return put32(put32(p, uint32_t(v >> 32)), uint32_t(v));
}

uint64_t get64(const uint8_t *p) {
    return uint64_t(get32(p)) << 32 | get32(p + 4);
}

// Padding after a name: to the next multiple of 4 strictly behind it (offsets from the message
// start, which is 4-aligned).
size_t name_padding(size_t offset) {
    return 4 - offset % 4;
}

// A reader over the received bytes; each take fails once it would pass the end.
struct Reader {
    const uint8_t *at;
    const uint8_t *end;
    bool ok = true;
    bool has(size_t n) {
        ok = ok && size_t(end - at) >= n;
        return ok;
    }
    uint32_t word() {
        if (!has(4))
            return 0;
        uint32_t v = get32(at);
        at += 4;
        return v;
    }
    uint64_t version() {
        uint64_t high = word();
        return high << 32 | word();
    }
    uint8_t byte() {
        if (!has(1))
            return 0;
        return *at++;
    }
    void skip(size_t n) {
        if (has(n))
            at += n;
    }
};

void malformed(int line) {
    EvtLog(WINS_EXC_COMM_FAIL, EVT_TYPE_ERROR, RPL_EVT_UNEXPECTED, __FILE_NAME__, line, nullptr);
}

} // namespace

uint32_t ParseReplicationOpcode(const uint8_t *message) {
    return get32(message);
}

uint32_t FormatVersionMapRequest(uint8_t *buffer) {
    put32(buffer, RPL_OP_MAP_REQUEST);
    return 4;
}

uint32_t FormatVersionMap(int short_form, uint32_t opcode, uint8_t *buffer, uint32_t size,
                          const RplMapEntry *entries, uint32_t count,
                          const WinsAddress *initiator) {
    uint32_t entry = short_form ? RPL_MAP_ENTRY_SHORT : RPL_MAP_ENTRY_LONG;
    uint32_t room = size > 12 ? (size - 12) / entry : 0;
    uint32_t n = count < RPL_MAP_MAX ? count : RPL_MAP_MAX;
    if (n > room)
        n = room;
    uint8_t *p = put32(buffer, opcode);
    p = put32(p, n);
    for (uint32_t i = 0; i < n; i++) {
        p = put32(p, entries[i].Address.IpAddress);
        p = put64(p, entries[i].Highest);
        if (!short_form) {
            p = put64(p, entries[i].StartVersion);
            p = put32(p, entries[i].StartTime);
        }
    }
    p = put32(p, initiator ? initiator->IpAddress : 0);
    return uint32_t(p - buffer);
}

uint32_t ParseVersionMap(int short_form, const uint8_t *position, const uint8_t *end,
                         uint32_t *count, WinsAddress *initiator, RplMapEntry *entries) {
    Reader r{position, end};
    uint32_t n = r.word();
    uint32_t entry = short_form ? RPL_MAP_ENTRY_SHORT : RPL_MAP_ENTRY_LONG;
    // Every announced entry lies inside the message, though only the first 100 are read.
    if (!r.ok || n > size_t(end - r.at) / entry) {
        malformed(__LINE__);
        return WINS_EXC_COMM_FAIL;
    }
    uint32_t read = n < RPL_MAP_MAX ? n : RPL_MAP_MAX;
    for (uint32_t i = 0; i < read; i++) {
        RplMapEntry &e = entries[i];
        e.Address = WinsAddress{4, r.word(), 0};
        e.Highest = r.version();
        if (short_form) {
            e.StartVersion = 1;
            e.StartTime = 1;
        } else {
            e.StartVersion = r.version();
            e.StartTime = r.word();
        }
    }
    r.skip(size_t(n - read) * entry);
    if (initiator) {
        // The short form's trailer is written but not read.
        *initiator = WinsAddress{4, 0, 0};
        if (!short_form) {
            initiator->IpAddress = r.word();
            if (!r.ok) {
                malformed(__LINE__);
                return WINS_EXC_COMM_FAIL;
            }
        }
    }
    *count = n;
    return 0;
}

uint32_t FormatSendEntriesRequest(int short_form, uint8_t *buffer, const WinsAddress *owner,
                                  uint64_t max_version, uint64_t min_version, uint32_t type) {
    uint8_t *p = put32(buffer, RPL_OP_SEND_ENTRIES);
    p = put32(p, owner->IpAddress);
    p = put64(p, max_version);
    p = put64(p, min_version);
    if (!short_form)
        p = put32(p, type);
    return uint32_t(p - buffer);
}

void ParseSendEntriesRequest(int short_form, const uint8_t *position, uint32_t length,
                             WinsAddress *owner, uint64_t *max_version, uint64_t *min_version) {
    // The owner and the two versions; the long form's type word is never read.
    (void)short_form;
    if (length < 20)
        ExcRaise(WINS_EXC_COMM_FAIL);
    *owner = WinsAddress{4, get32(position), 0};
    *max_version = get64(position + 4);
    *min_version = get64(position + 12);
}

uint8_t *FormatSendEntriesRecord(int short_form, uint8_t *position, uint32_t count,
                                 const uint8_t *name, uint32_t name_length, uint32_t group,
                                 uint32_t member_count, const NmsDbAddress *address,
                                 const NmsDbPair *pairs, uint32_t flags, uint64_t version,
                                 int first) {
    uint8_t *p = position;
    if (first) {
        p = put32(p, RPL_OP_SEND_ENTRIES_RESPONSE);
        p = put32(p, count);
    }
    p = put32(p, name_length);
    memcpy(p, name, name_length);
    p += name_length;
    // Records start 4-aligned (8 bytes into the message, each a multiple of 4 long), so the
    // name's offset modulo 4 is its length's.
    size_t pad = name_padding(name_length);
    memset(p, 0, pad);
    p += pad;
    if (short_form) {
        *p++ = uint8_t(flags);
        *p++ = uint8_t(group ? 1 : 0);
        *p++ = 0;
        *p++ = 0;
    } else {
        p = put32(p, flags);
        *p++ = uint8_t(group ? 1 : 0);
        *p++ = 0;
        *p++ = 0;
        *p++ = 0;
    }
    p = put64(p, version);
    uint32_t type = flags & NMSDB_TYPE_MASK;
    if (type == NMSDB_UNIQUE || type == NMSDB_NORMAL_GROUP) {
        p = put32(p, address ? address->ip : 0);
    } else {
        uint32_t n = member_count < NMSDB_MAX_MEMBERS ? member_count : NMSDB_MAX_MEMBERS;
        *p++ = uint8_t(n);
        *p++ = 0;
        *p++ = 0;
        *p++ = 0;
        for (uint32_t i = 0; i < n; i++) {
            p = put32(p, pairs[i].owner.ip);
            p = put32(p, pairs[i].member.ip);
        }
    }
    p = put32(p, RPL_RECORD_END);
    // One more end word, which the next record overwrites; the message ends before it.
    put32(p, RPL_RECORD_END);
    return p;
}

uint32_t ParseSendEntriesRecord(int short_form, const uint8_t **position, const uint8_t *end,
                                uint32_t *count, RplRecord *out, int first) {
    Reader r{*position, end};
    if (first) {
        *count = r.word();
        if (!r.ok) {
            malformed(__LINE__);
            return WINS_EXC_COMM_FAIL;
        }
        out->name_length = 0;
        if (*count == 0) {
            *position = r.at;
            return 0; // no record follows
        }
    } else if (r.has(4) && get32(r.at) == RPL_RECORD_END) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, RPL_EVT_UNEXPECTED, __FILE_NAME__, __LINE__,
               nullptr);
        return RPL_NO_RECORD;
    }
    uint32_t length = r.word();
    if (!r.ok || length == 0 || length > NMSDB_NAME_MAX || !r.has(length)) {
        malformed(__LINE__);
        return WINS_EXC_COMM_FAIL;
    }
    memcpy(out->name, r.at, length);
    out->name_length = length;
    r.at += length;
    r.skip(name_padding(length));
    if (short_form) {
        out->flags = r.byte();
        out->group = r.byte();
        r.skip(2);
    } else {
        out->flags = r.word();
        out->group = r.byte();
        r.skip(3);
    }
    out->version = r.version();
    uint32_t type = out->flags & NMSDB_TYPE_MASK;
    out->member_count = 0;
    if (type == NMSDB_UNIQUE || type == NMSDB_NORMAL_GROUP) {
        out->address = NmsDbAddress{4, r.word(), 0};
    } else {
        uint32_t n = r.byte();
        r.skip(3);
        if (n > NMSDB_MAX_MEMBERS) {
            malformed(__LINE__);
            return WINS_EXC_COMM_FAIL;
        }
        for (uint32_t i = 0; i < n && r.ok; i++) {
            out->pairs[i].owner = NmsDbAddress{4, r.word(), 0};
            out->pairs[i].member = NmsDbAddress{4, r.word(), 0};
        }
        out->member_count = n;
    }
    // The record's end word (0xFFFFFFFF as sent; not examined).
    r.skip(4);
    if (!r.ok) {
        malformed(__LINE__);
        return WINS_EXC_COMM_FAIL;
    }
    *position = r.at;
    return 0;
}

void ParseVersionUpdateRequest(const uint8_t *position, uint8_t *name, uint32_t *name_length) {
    *name_length = get32(position);
    memcpy(name, position + 4, *name_length);
}

uint32_t FormatVersionUpdateResponse(uint8_t *buffer, uint8_t status) {
    put32(buffer, RPL_OP_VERSION_UPDATE_RESPONSE);
    buffer[4] = status;
    return 5;
}
