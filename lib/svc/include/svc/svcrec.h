// Service records: the in-memory ServiceRecord reaches its strings by pointer; the packed form is
// one little-endian block (an 80-byte fixed part, then the strings and the data block) in which
// offsets from the block's start replace the pointers. Packed blocks travel in control messages
// and sit in ozk.ctrl's service table.
#pragma once

#include <stdint.h>

// Fixed part of the packed form.
#define SVC_TOTAL 0 // total length, a multiple of 4
#define SVC_FLAGS 4 // bit 0 packed
#define SVC_NAME 8
#define SVC_STATUS 12
#define SVC_CODE 16
#define SVC_PID 20
#define SVC_TYPE 24
#define SVC_START 28
#define SVC_WORD32 32
#define SVC_STRING36 36
#define SVC_ACCOUNT 40
#define SVC_TEXT 44
#define SVC_DISPLAY 48
#define SVC_STRING52 52
#define SVC_WORD56 56
#define SVC_STRING60 60
#define SVC_DATALEN 64
#define SVC_DATA 68
#define SVC_TAG 72
#define SVC_ZERO 76
#define SVC_FIXED 80

#define SVC_PACKED 0x1
#define SVC_MAXDATA 256
#define SVC_TYPE_DEFAULT 48

#ifdef __cplusplus
extern "C" {
#endif

// Absent strings are null or empty (the name is always packed); after svc_unpack they point to
// an empty text. The data block is absent when datalen is 0.
typedef struct ServiceRecord {
    uint32_t length; // total length of the packed block it came from, 0 otherwise
    uint32_t flags;
    const char *name;
    uint32_t status;
    uint32_t code;
    uint32_t pid;
    uint32_t type;       // 48 after svc_init; ozk.ctrl uses 32, and 16 for REPLICATOR
    uint32_t start_type; // 2 automatic, 3 on demand
    uint32_t word32;
    const char *string36;
    const char *account;
    const char *text; // the status text of a service report
    const char *display;
    const char *string52;
    uint32_t word56; // not packed
    const char *string60;
    uint32_t datalen; // at most 256
    const unsigned char *data;
    uint32_t tag;
} ServiceRecord;

// Zeroes the record, points its strings to an empty text and sets the service type to 48.
void svc_init(ServiceRecord *rec);
// A new block (lmcalloc, zeroed, released with lmfree) holding the packed record: 0, or -1 when
// memory runs out or the data block is longer than 256 bytes.
int svc_pack(const ServiceRecord *rec, unsigned char **packed);
// Fills rec with pointers into a packed block of which received bytes arrived; the block itself
// is left as it is, so unpacking it again gives the same record. -1 (rec unchanged) when the
// block is not packed or any length, offset or string leaves the block: callers drop it.
int svc_unpack(const unsigned char *block, uint32_t received, ServiceRecord *rec);

#ifdef __cplusplus
}
#endif
