// Fixed record kinds 1 to 36: their packed little-endian wire form and their in-memory form (16-bit
// fields at even offsets, 32-bit fields at offsets divisible by four). OZKintel_pack and
// OZKintel_unpack move the fields of one record between the two forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the wire form of the in-memory record; the caller provides the full wire size. A kind
// outside 1 to 36 writes nothing.
void OZKintel_pack(const void *mem, int kind, void *wire);

// Writes the in-memory form of the wire record. A kind outside 1 to 36, the packed-only kinds 32
// to 35 and the variable kind 30 (use OZKintel_unpack_n) write nothing.
void OZKintel_unpack(const void *wire, int kind, void *mem);

// The bounded form: wire_bytes bytes arrived, room bytes of record. 0, or -1 with nothing
// written when either is too small for the record (or the kind writes nothing).
int OZKintel_unpack_n(const void *wire, size_t wire_bytes, int kind, void *mem, size_t room);

// ---- In-memory forms of the kinds the system uses -----------------------------------------

// Kind 2: head of a raised alert (38 bytes).
typedef struct AlertHead {
    uint32_t timestamp;
    char eventname[17];
    char servicename[17];
} AlertHead;

// Kind 8: host announcement body (73 bytes).
typedef struct HostAnnounceBody {
    uint32_t type;
    uint8_t major;
    uint8_t minor;
    uint16_t periodicity;
    char text[65];
} HostAnnounceBody;

// Kind 6: host announcement with its opcode (77 bytes in memory, 75 on the wire).
typedef struct HostAnnounce {
    uint16_t opcode;
    uint16_t pad;
    HostAnnounceBody body;
} HostAnnounce;

// Kind 9: the words of an SMB Transaction request (40 bytes in memory, 37 on the wire).
typedef struct SmbTransWords {
    uint8_t wordcount;
    uint8_t pad0;
    uint16_t tpscnt;
    uint16_t tdscnt;
    uint16_t mprcnt;
    uint16_t mdrcnt;
    uint8_t msrcnt;
    uint8_t rsvd1;
    uint16_t flags;
    uint16_t pad1;
    uint32_t timeout;
    uint16_t rsvd2;
    uint16_t pscnt;
    uint16_t psoff;
    uint16_t dscnt;
    uint16_t dsoff;
    uint8_t suwcnt;
    uint8_t rsvd3;
    uint16_t setup[3];
    uint16_t bcc;
} SmbTransWords;

// Kind 30: printer driver data; driver bytes follow from offset 40 up to length.
typedef struct DriverDataHead {
    uint32_t length;
    uint32_t version;
    char devname[32];
} DriverDataHead;

// Kind 31: replicator message (46 bytes in memory, 44 on the wire).
typedef struct ReplMessage {
    uint32_t opcode; // 16 bits on the wire
    char names[32];
    uint16_t words[5];
} ReplMessage;

// Kind 33: replicator message with a path (1060 bytes in memory, 1058 on the wire).
typedef struct ReplPathMessage {
    uint16_t opcode;
    uint16_t pad;
    char names[32];
    char path[1024];
} ReplPathMessage;

// Kind 36: browser announcement (89 bytes of fields in a record of 92; 81 on the wire). The
// typedef has its own name: BrowseAnnounce is also the call that sends one.
typedef struct BrowseAnnounce {
    uint8_t opcode;
    uint8_t pad0[3];
    uint8_t updatecount;
    uint8_t pad1[3];
    uint32_t periodicity;
    char servername[16];
    uint8_t osmajor;
    uint8_t osminor;
    uint8_t pad2[2];
    uint32_t type;
    uint32_t browserversion;
    char comment[49];
    uint8_t pad3[3];
} BrowseAnnounceRecord;

#ifdef __cplusplus
}

static_assert(sizeof(AlertHead) == 40 && offsetof(AlertHead, servicename) == 21);
static_assert(offsetof(HostAnnounceBody, periodicity) == 6 &&
              offsetof(HostAnnounceBody, text) == 8);
static_assert(offsetof(HostAnnounce, body) == 4);
static_assert(sizeof(SmbTransWords) == 40 && offsetof(SmbTransWords, tpscnt) == 2 &&
              offsetof(SmbTransWords, msrcnt) == 10 && offsetof(SmbTransWords, flags) == 12 &&
              offsetof(SmbTransWords, timeout) == 16 && offsetof(SmbTransWords, pscnt) == 22 &&
              offsetof(SmbTransWords, dsoff) == 28 && offsetof(SmbTransWords, suwcnt) == 30 &&
              offsetof(SmbTransWords, setup) == 32 && offsetof(SmbTransWords, bcc) == 38);
static_assert(sizeof(DriverDataHead) == 40);
static_assert(offsetof(ReplMessage, names) == 4 && offsetof(ReplMessage, words) == 36 &&
              sizeof(ReplMessage) == 48);
static_assert(offsetof(ReplPathMessage, path) == 36 && sizeof(ReplPathMessage) == 1060);
static_assert(sizeof(BrowseAnnounceRecord) == 92 &&
              offsetof(BrowseAnnounceRecord, updatecount) == 4 &&
              offsetof(BrowseAnnounceRecord, periodicity) == 8 &&
              offsetof(BrowseAnnounceRecord, servername) == 12 &&
              offsetof(BrowseAnnounceRecord, osmajor) == 28 &&
              offsetof(BrowseAnnounceRecord, type) == 32 &&
              offsetof(BrowseAnnounceRecord, browserversion) == 36 &&
              offsetof(BrowseAnnounceRecord, comment) == 40);
#endif
