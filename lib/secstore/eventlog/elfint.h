// Internals of the event-log engine shared by its units: little-endian words, the ring geometry,
// ring reads that wrap at the maximum size.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "core/alerts.h"
#include "core/netbios.h"
#include "core/ntbytes.h"
#include "secstore/eventlog.h"

// Fault point of every change to a store file (test builds count and may _exit there).
void blob_fault_point(void);

namespace elf {

using ozkbytes::ld16;
using ozkbytes::ld32;
using ozkbytes::st16;
using ozkbytes::st32;

constexpr uint32_t kBase = ELF_LOGFILE_HEADER_SIZE; // first byte of the ring
constexpr uint32_t kMaxOffset = 0xFFFEFFFFu;        // highest offset write_record takes
constexpr uint32_t kMaxLogSize = 0xFFFF0000u;
constexpr uint32_t kMinLogSize = 0x10000u;
constexpr uint32_t kCopyPiece = 4096;

constexpr NTSTATUS kCorrupt = 0xC000018Eu;
constexpr NTSTATUS kFull = 0xC0000188u;
constexpr NTSTATUS kIoFailed = 0xC0000001u;
constexpr NTSTATUS kLockFailed = 0xC0000054u;
constexpr NTSTATUS kNoMemory = 0xC0000017u;
constexpr NTSTATUS kInvalidParameter = 0xC000000Du;
constexpr NTSTATUS kEndOfFile = 0xC0000011u;
constexpr NTSTATUS kBufferTooSmall = 0xC0000023u;
constexpr NTSTATUS kInvalidHandle = 0xC0000008u;
constexpr NTSTATUS kAccessDenied = 0xC0000022u;
constexpr NTSTATUS kLogChanged = 0xC0000197u;
constexpr NTSTATUS kNameExists = 0x40000000u;
constexpr NTSTATUS kNameInvalid = 0xC0000033u;
constexpr NTSTATUS kPathNotFound = 0xC000003Au;

// Index of a standard log (0 System, 1 Security, 2 Application) by module name, -1 for others.
int std_log_index(const char *module);
// The logs directory under the installation root.
std::string logs_dir(void);

// Offset after a record of length len that starts at off, wrapped past the maximum size.
inline uint32_t ring_advance(uint32_t off, uint32_t len, uint32_t max) {
    uint64_t next = uint64_t(off) + len;
    if (next >= max)
        next = kBase + (next - max);
    return uint32_t(next);
}

// A header whose offsets and size can be used for ring arithmetic.
bool header_sane(const EVENT_LOG_FILE_HEADER &h);
// Bytes of ring in use between start and end (the end-of-file record not counted).
inline uint32_t ring_used(const EVENT_LOG_FILE_HEADER &h) {
    if (h.StartOffset <= h.EndOffset)
        return h.EndOffset - h.StartOffset;
    return (h.MaxSize - h.StartOffset) + (h.EndOffset - kBase);
}

// Reads len bytes of the ring at off, continuing at 48 past max. Unchecked; 0 or kIoFailed.
NTSTATUS ring_read(int fd, void *buf, uint32_t len, uint32_t off, uint32_t max);
// Writes len bytes of the ring at off, continuing at 48 past max.
NTSTATUS ring_write(int fd, const void *buf, uint32_t len, uint32_t off, uint32_t max);
// Places an end-of-file record after a record that ended at end (the layout rules of the ring);
// returns the offset it was placed at (the new end offset).
NTSTATUS write_eof(int fd, uint32_t end, uint32_t max, uint32_t begin, uint32_t current,
                   uint32_t oldest, uint32_t *placed);
// A valid end-of-file record at off.
bool eof_at(int fd, uint32_t off, uint32_t max);
// Copies [from, from + len) of src into dst at to, in 4096-byte pieces.
NTSTATUS copy_range(int src, uint32_t from, uint32_t len, int dst, uint32_t to, uint8_t *piece);
// The head of what starts at off: a filler word, an end-of-file record, or a record whose
// length and signature are sound (else kCorrupt). *len receives the first word.
NTSTATUS read_head(int fd, uint32_t off, uint32_t max, uint8_t head[56], uint32_t *len);
// End of the last non-filler word below max, not below start.
uint32_t segment_end(int fd, uint32_t start, uint32_t max);
// The file routines under names of this library: another library's global helper of the same
// C name must not take the calls.
NTSTATUS elf_get_record(int fd, void *buffer, uint32_t length, uint32_t offset);
NTSTATUS elf_get_block(int fd, void *buffer, uint32_t length, uint32_t offset);
NTSTATUS elf_write_record(int fd, const void *buffer, uint32_t length, uint32_t offset);
// Whole positioned transfers; false on a failure or a short transfer.
bool pread_all(int fd, void *buf, size_t len, uint64_t off);
bool pwrite_all(int fd, const void *buf, size_t len, uint64_t off);

// The alert hook: ServerAlertRaise when linked.
void raise_alert(unsigned msgno, const char *s1, const char *s2);
// This server's name: getozkname when linked, else lanman.ini listenname, else the node name.
const char *server_name(void);

} // namespace elf
