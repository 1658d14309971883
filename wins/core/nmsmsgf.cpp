// Name-service packets: a client's request parsed into a handler call, the responses built in
// the request's own buffer, the WACK, and the query and release the challenge manager sends with
// the answers it gets. Every field is read only after checking it lies inside the length given.
#include "wins/nms.h"

#include <string.h>

#include "wins/msgbuf.h"

// Every received message, datagram or TCP frame, has a datagram's room for its answer.
static_assert(NMS_PACKET_MAX <= MSGBUF_PACKET_AREA, "answers are built in the request's buffer");

namespace {

// Packet fields are big-endian: the bytes 01 2C give 300.
uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
// The casts come before the shifts, because shifting a promoted int by 24 could run into its sign
// bit.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Header counts QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT.
void put_counts(uint8_t *b, uint32_t qd, uint32_t an, uint32_t ns, uint32_t ar) {
    put16(b + 4, qd);
    put16(b + 6, an);
    put16(b + 8, ns);
    put16(b + 10, ar);
}

uint32_t bad_name() {
    EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMS_EVT_BAD_NAME, __FILE__, __LINE__, nullptr);
    return WINS_EXC_BAD_PACKET;
}

// Offset of the RDATA of the additional record that starts at `at`, or 0 when its fixed part
// (up to RDLENGTH) does not lie inside length. The record repeats the question name (first
// byte below 64) or points at it.
uint32_t rdata_offset(const uint8_t *d, uint32_t length, uint32_t at, uint32_t encoded_length) {
    // A pointer takes 2 bytes and the fixed part 10: a record at 50 has its RDATA at 62. With a
    // repeated name of 34 bytes it is at 94. An offset equal to length is accepted, so callers
    // must still check the RDATA itself.
    if (at >= length)
        return 0;
    uint32_t rdata = d[at] < 64 ? at + encoded_length + 10 : at + 12;
    return rdata <= length ? rdata : 0;
}

// The largest encoded name the decoder accepts: the name label, a stored name of at most 239
// bytes whose scope part stands for the scope labels, the final zero byte.
constexpr uint32_t kMaxEncoded = 1 + 32 + (NMSDB_NAME_MAX - 17) + 1;
// With 239-byte names kMaxEncoded is 1 + 32 + 222 + 1 = 256. A scope label takes the same room in
// both forms, since its length byte stands where the stored name has the dot.
static_assert(NMS_HEADER + kMaxEncoded + 10 + 6 * NMS_MAX_ADDRESSES <= NMS_PACKET_MAX,
              "a query response with 25 members fits the packet area");

} // namespace

// The pointer must be the start of a message in a msgbuf, as the device header is located from it.
// The address comes out in host order; local may be null.
void NmsDatagramSource(const void *datagram, WinsAddress *source, int *local) {
    const uint8_t *h = msgbuf_device_header(const_cast<void *>(datagram));
    *source = WinsAddress{4, get32(h + 4), 0};
    if (local)
        *local = h[1] == 1;
}

// Turns the wire form into 16 name bytes, then a dot and the text for each scope label, then a
// zero byte counted in the length. A name without scope gives 17, the scope "abc" gives 21. The
// position and the length are written on success only. The limit of 239 is tested after the
// copying, so stored needs more room than that: up to 272 bytes.
uint32_t DecodeNetbiosName(const uint8_t **pos, const uint8_t *end, uint8_t *stored,
                           uint32_t *name_length) {
    const uint8_t *p = *pos;
    // A NetBIOS name is 16 bytes, 32 letters; a pointer or any other count is malformed.
    if (p >= end || *p != 32 || end - (p + 1) < 32)
        return bad_name();
    p++;
    // Two letters carry one byte, high half first: "CA" gives 2 * 16 + 0 = 0x20, a space.
    for (int i = 0; i < 16; i++, p += 2)
        stored[i] = uint8_t((p[0] - 0x41) * 16 + (p[1] - 0x41));
    uint32_t out = 16;
    int budget = 256;
    for (;;) {
        if (p >= end)
            return bad_name();
        uint8_t label = *p++;
        if (label == 0) {
            if (--budget < 0)
                return bad_name();
            stored[out++] = 0;
            break;
        }
        // A label with either top bit set is a pointer or a reserved form, not a length. Refusing
        // it means no jumps are followed and a label has at most 63 bytes.
        if ((label & 0xC0) || out >= 240)
            return bad_name();
        // The budget pays for length bytes and text alike. It keeps their sum at 255 or less,
        // which bounds what is copied into stored.
        budget -= 1;
        if (budget <= 0)
            return bad_name();
        budget -= label;
        if (budget <= 0 || end - p < label)
            return bad_name();
        stored[out++] = '.';
        memcpy(stored + out, p, label);
        out += label;
        p += label;
    }
    // The database's name column holds 239 bytes.
    if (out > NMSDB_NAME_MAX)
        return bad_name();
    *name_length = out;
    *pos = p;
    return 0;
}

// The reverse of DecodeNetbiosName. The stored length includes the final zero byte, hence the
// minimum of 17. The caller's position moves on success only, though bytes may already have been
// written when it fails.
uint32_t EncodeNetbiosName(const uint8_t *stored, uint32_t name_length, uint8_t **pos,
                           size_t room) {
    // The first 16 bytes are the name whatever they hold ('.' included); the scope follows.
    if (name_length < 17 || name_length >= 256)
        return WINS_EXC_BAD_HANDLE;
    uint8_t *p = *pos, *end = p + room;
    if (end - p < 33)
        return WINS_EXC_BAD_HANDLE;
    *p++ = 32;
    for (int i = 0; i < 16; i++) {
        *p++ = uint8_t(0x41 + (stored[i] >> 4));
        *p++ = uint8_t(0x41 + (stored[i] & 0xF));
    }
    uint32_t at = 16, last = name_length - 1; // the NUL
    while (at < last) {
        // Skips the dot in front of a label: the scope ".ab.c" becomes 2, "ab", 1, "c" and the
        // closing 0.
        if (stored[at] == '.')
            at++;
        uint32_t start = at;
        while (at < last && stored[at] != '.')
            at++;
        uint32_t n = at - start;
        // A length of 64 or more would set the top bits that mark a pointer. The extra byte of
        // room is for the length itself.
        if (n >= 64 || end - p < ptrdiff_t(n + 1))
            return WINS_EXC_BAD_HANDLE;
        *p++ = uint8_t(n);
        memcpy(p, stored + start, n);
        p += n;
    }
    if (p >= end)
        return WINS_EXC_BAD_HANDLE;
    *p++ = 0;
    *pos = p;
    return 0;
}

// The top bit of the flag word is the group bit and the next two are the node type, so a first
// byte of 0x60 means no group and node type 3. The outputs are not set when the packet is
// rejected.
uint32_t ParseRequestAddresses(uint32_t opcode, const uint8_t *d, uint32_t length, uint32_t at,
                               uint32_t encoded_length, int *group, NmsAddressList *list,
                               uint32_t *node_type) {
    uint32_t rdata = rdata_offset(d, length, at, encoded_length);
    if (rdata == 0)
        return WINS_EXC_BAD_PACKET;
    // RDLENGTH is the last field of the fixed part, which rdata_offset has found to lie inside the
    // packet.
    uint32_t rdlength = get16(d + rdata - 2);
    // Six bytes hold the flag word and one address. As rdata is at most length, the subtraction
    // cannot wrap.
    if (rdlength < 6 || rdlength > length - rdata)
        return WINS_EXC_BAD_PACKET;
    *group = d[rdata] >> 7;
    *node_type = (d[rdata] >> 5) & 3;
    uint32_t n = 1;
    if (opcode == NMS_OP_MULTIHOMED) {
        // One flag word, then the addresses packed behind it.
        n = (rdlength - 2) / 4;
        // An RDLENGTH of 14 gives (14 - 2) / 4 = 3 addresses. More than the list can hold are cut
        // off with a warning and the request goes on.
        if (n > NMS_MAX_ADDRESSES) {
            EvtLog(n - 1, EVT_TYPE_WARNING, NMS_EVT_TOO_MANY_ADDRESSES, __FILE__, __LINE__,
                   nullptr);
            n = NMS_MAX_ADDRESSES;
        }
    }
    list->count = n;
    for (uint32_t i = 0; i < n; i++)
        list->addresses[i] = WinsAddress{4, get32(d + rdata + 2 + 4 * i), 0};
    return 0;
}

// The request's transaction id, encoded name, type and class stay where they are and serve as the
// head of the answer record, so only the header flags, the counts and what follows are rewritten.
// The buffer must still hold the request, with request_length its received size.
uint32_t FormatNameResponse(uint32_t kind, ResponseDescriptor *r) {
    uint8_t *b = r->buffer;
    uint32_t L = r->encoded_length, qend = NMS_HEADER + L + 4;
    if (!b || qend > r->request_length)
        return WINS_EXC_FAILURE;
    switch (kind) {
    case NMS_OP_REGISTRATION:
    case NMS_OP_REFRESH:
    case NMS_OP_REFRESH2:
    case NMS_OP_RELEASE: {
        // RDLENGTH, NB_FLAGS, NB_ADDRESS (and the TTL before them for a release) come from the
        // request's additional record, when it lies inside the request.
        uint32_t rdata = rdata_offset(b, r->request_length, qend, L);
        // Eight bytes are RDLENGTH, flags and address; a release takes the 4 bytes of TTL before
        // them too.
        uint32_t take = kind == NMS_OP_RELEASE ? 12 : 8;
        // An offset of 0, meaning no usable record, also fails the first comparison.
        if (rdata < take - 6 || rdata + 6 > r->request_length)
            return WINS_EXC_FAILURE;
        // Copied out first, because the answer is written over the very record these bytes come
        // from.
        uint8_t copy[12];
        memcpy(copy, b + rdata + 6 - take, take);
        if (kind == NMS_OP_RELEASE) {
            b[2] = 0xB4;
            b[3] = uint8_t(r->rcode & 0xF);
        } else {
            b[2] = 0xAD;
            b[3] = uint8_t(0x80 | (r->rcode & 0xF));
        }
        put_counts(b, 0, 1, 0, 0);
        uint8_t *p = b + qend;
        // A release returns the TTL it was sent with, inside the copied bytes; the others get the
        // server's own.
        if (kind != NMS_OP_RELEASE) {
            put32(p, r->ttl);
            p += 4;
        }
        memcpy(p, copy, take);
        // The answer carries the first entry alone: a multihomed request's RDLENGTH of 6n would
        // claim bytes past its end.
        put16(p + take - 8, 6);
        // Header 12, type and class 4, TTL 4, RDLENGTH 2 and one entry of 6 make the 28 beyond the
        // name.
        r->length = L + 28;
        return 0;
    }
    case NMS_OP_QUERY: {
        // A negative answer carries no addresses, whatever the descriptor holds: its answer count
        // and RDLENGTH are 0 and its record type is NULL instead of NB.
        uint32_t n = r->rcode == 0 ? r->member_count : 0;
        if (n > NMS_MAX_ADDRESSES)
            n = NMS_MAX_ADDRESSES;
        if (qend + 10 + 6 * n > NMS_PACKET_MAX)
            return WINS_EXC_FAILURE;
        b[2] = 0x85;
        b[3] = uint8_t(0x80 | (r->rcode & 0xF));
        put_counts(b, 0, r->rcode == 0, 0, 0);
        uint8_t *p = b + NMS_HEADER + L;
        put16(p, r->rcode == 0 ? 0x0020 : 0x000A);
        put16(p + 2, 1);
        put32(p + 4, 0);
        put16(p + 8, 6 * n);
        p += 10;
        bool group = r->entry_type == NMSDB_NORMAL_GROUP || r->entry_type == NMSDB_SPECIAL_GROUP;
        for (uint32_t i = 0; i < n; i++, p += 6) {
            // Members of a group carry the group bit alone; other entries carry the node type in
            // the two bits below it.
            p[0] = group ? 0x80 : uint8_t((r->node_type & 3) << 5);
            p[1] = 0;
            put32(p + 2, r->members[i].address.ip);
        }
        // A 34-byte name with three members gives 34 + 22 + 18 = 74 bytes.
        r->length = L + 22 + 6 * n;
        return 0;
    }
    default:
        return WINS_EXC_FAILURE;
    }
}

// The buffer must have NMS_PACKET_MAX bytes. The encoder is given 4 fewer than remain after the
// header, which keeps room for type and class. The length is set on success only.
uint32_t FormatChallengeQuery(uint32_t xid, uint8_t *b, uint32_t *length, const uint8_t *stored,
                              uint32_t name_length) {
    memset(b, 0, NMS_HEADER);
    put16(b, xid);
    b[2] = 0x01;
    put_counts(b, 1, 0, 0, 0);
    uint8_t *p = b + NMS_HEADER;
    if (uint32_t e = EncodeNetbiosName(stored, name_length, &p, NMS_PACKET_MAX - NMS_HEADER - 4))
        return e;
    put16(p, 0x0020);
    put16(p + 2, 1);
    *length = uint32_t(p + 4 - b);
    return 0;
}

// Reserves 22 bytes behind the name: 4 for type and class and 18 for the additional record, which
// points back at the name instead of repeating it.
uint32_t FormatChallengeRelease(uint32_t xid, uint8_t *b, uint32_t *length, const uint8_t *stored,
                                uint32_t name_length, uint32_t, const WinsAddress *member) {
    memset(b, 0, NMS_HEADER);
    put16(b, xid);
    b[2] = 0x30;
    put_counts(b, 1, 0, 0, 1);
    uint8_t *p = b + NMS_HEADER;
    if (uint32_t e = EncodeNetbiosName(stored, name_length, &p, NMS_PACKET_MAX - NMS_HEADER - 22))
        return e;
    put16(p, 0x0020);
    put16(p + 2, 1);
    p += 4;
    put16(p, 0xC00C); // the question name at offset 12
    put16(p + 2, 0x0020);
    put16(p + 4, 1);
    put32(p + 6, 0);
    put16(p + 10, 6);
    put16(p + 12, 0);
    put32(p + 14, member->IpAddress);
    *length = uint32_t(p + 18 - b);
    return 0;
}

// The encoded length must come from a request already decoded, as the name is copied without a
// check, and the two buffers must not overlap.
uint32_t FormatWack(uint8_t *b, uint32_t *length, const uint8_t *request, uint32_t L,
                    uint32_t ttl_ms) {
    memcpy(b, request, 2);
    b[2] = 0xBC;
    b[3] = 0;
    put_counts(b, 0, 1, 0, 0);
    memcpy(b + NMS_HEADER, request + NMS_HEADER, L);
    uint8_t *p = b + NMS_HEADER + L;
    put16(p, 0x0020);
    put16(p + 2, 1);
    // Rounds up to whole seconds, so a short wait is not announced as 0: 1 ms gives 1 and 2500 ms
    // give 3.
    put32(p + 4, ((ttl_ms + 999) / 1000) & 0xFFFFFF);
    put16(p + 8, 2);
    // The record's data repeats the request's own flag word.
    p[10] = request[2];
    p[11] = request[3];
    *length = L + 24;
    return 0;
}

// The opcode is NMS_OP_NONE for a packet that is too short or no answer to a challenge. The
// transaction id and rcode are set before the name is decoded, so they hold even if the name is
// bad. The address count stays 0 until all entries have been checked.
uint32_t ParseChallengeResponse(const uint8_t *d, uint32_t length, uint32_t *opcode, uint32_t *xid,
                                uint8_t *stored, uint32_t *name_length, NmsAddressList *list,
                                uint32_t *rcode) {
    list->count = 0;
    if (length > NMS_PACKET_MAX)
        length = NMS_PACKET_MAX;
    if (length < NMS_HEADER) {
        *opcode = NMS_OP_NONE;
        return WINS_EXC_BAD_PACKET;
    }
    *opcode = (d[2] >> 3) & 0xF;
    if (*opcode != NMS_OP_QUERY && *opcode != NMS_OP_RELEASE) {
        *opcode = NMS_OP_NONE;
        return WINS_EXC_FAILURE;
    }
    *xid = get16(d);
    *rcode = d[3] & 0xF;
    const uint8_t *p = d + NMS_HEADER, *end = d + length;
    if (uint32_t e = DecodeNetbiosName(&p, end, stored, name_length))
        return e;
    // A negative query answer is a valid result: it returns 0 with no addresses, and the rcode
    // tells the caller.
    if (*opcode == NMS_OP_QUERY && *rcode != 0)
        return 0;
    if (end - p < 10)
        return WINS_EXC_BAD_PACKET;
    // Entries are 6 bytes, flags then address; a remainder is ignored, so 20 bytes count as 3
    // entries.
    uint32_t n = get16(p + 8) / 6;
    p += 10;
    if (n > NMS_MAX_ADDRESSES)
        n = NMS_MAX_ADDRESSES;
    // Tested after the cut to NMS_MAX_ADDRESSES, so only the entries actually read have to be
    // present.
    if (end - p < ptrdiff_t(6 * n))
        return WINS_EXC_BAD_PACKET;
    for (uint32_t i = 0; i < n; i++)
        list->addresses[i] = WinsAddress{4, get32(p + 6 * i + 2), 0};
    list->count = n;
    return 0;
}

// Decides who owns the message and the dialogue. Until a handler is called they belong to this
// function, which frees them on any error; from the call on they belong to the handler. Name and
// addresses are therefore parsed before the hand-over.
void DispatchNameRequest(const DialogueHandle *dialogue, uint8_t *d, uint32_t length) {
    bool handed = false;
    ExcEnter {
        uint32_t len = length < NMS_PACKET_MAX ? length : NMS_PACKET_MAX;
        if (len < NMS_HEADER)
            ExcRaise(WINS_EXC_BAD_PACKET);
        uint32_t opcode = (d[2] >> 3) & 0xF;
        uint8_t stored[NMS_STORED_NAME_MAX];
        uint32_t nlen = 0;
        const uint8_t *p = d + NMS_HEADER;
        if (uint32_t e = DecodeNetbiosName(&p, d + len, stored, &nlen))
            ExcRaise(e);
        uint32_t L = uint32_t(p - d) - NMS_HEADER;
        if (len - (NMS_HEADER + L) < 4) // QTYPE, QCLASS
            ExcRaise(WINS_EXC_BAD_PACKET);
        uint32_t at = NMS_HEADER + L + 4;
        NmsDbToStoredName(stored, nlen);
        int group = 0;
        uint32_t node = 0;
        NmsAddressList list{};
        switch (opcode) {
        case NMS_OP_QUERY:
            // Set before the call, not after it: if the handler raises, the message must not be
            // freed a second time below.
            handed = true;
            QueryName(dialogue, stored, nlen, d, len, L, 0, nullptr);
            break;
        case NMS_OP_REGISTRATION:
        case NMS_OP_REFRESH:
        case NMS_OP_REFRESH2:
        case NMS_OP_MULTIHOMED: {
            if (uint32_t e = ParseRequestAddresses(opcode, d, len, at, L, &group, &list, &node))
                ExcRaise(e);
            int refresh = opcode == NMS_OP_REFRESH || opcode == NMS_OP_REFRESH2;
            handed = true;
            // A group registration and a multihomed one share a handler; its flag marks the
            // request as multihomed only when the group bit is clear.
            if (group || opcode == NMS_OP_MULTIHOMED)
                RegisterGroupName(dialogue, stored, nlen, &list, node, d, len, L,
                                  !group && opcode == NMS_OP_MULTIHOMED, refresh, 0, 0);
            else
                RegisterUniqueName(dialogue, stored, nlen, &list.addresses[0], node, d, len, L,
                                   opcode != NMS_OP_REGISTRATION, 0, 0);
            break;
        }
        case NMS_OP_RELEASE: {
            // Parsing checks the record and supplies the group bit; the addresses it lists are not
            // used.
            if (uint32_t e = ParseRequestAddresses(opcode, d, len, at, L, &group, &list, &node))
                ExcRaise(e);
            // The release is for the address the datagram came from, whatever it names.
            WinsAddress source;
            NmsDatagramSource(d, &source, nullptr);
            handed = true;
            ReleaseName(dialogue, stored, nlen, &source, group, d, len, L, 0);
            break;
        }
        default:
            ExcRaise(WINS_EXC_BAD_PACKET);
        }
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        if (!handed) {
            // A malformed packet ends here without reaching the caller. A missing device and any
            // error out of a handler are raised again.
            comm_free_message(d);
            comm_end_dialogue(dialogue);
        }
        if (code == WINS_EXC_NO_DEVICE || handed)
            ExcRaise(code);
    }
}
