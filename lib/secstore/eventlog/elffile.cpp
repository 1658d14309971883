// The event-log files: open, checked and unchecked reads, writes, the file lock, the header and
// end-of-file record, and the salvage of a damaged log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "elfint.h"

using namespace elf;

namespace elf {
// Completes or removes an unwrap work file of the log (elfconf.cpp).
void fixlog_recover(ELF_LOG_FILE *log);
// The engine's table of the three log descriptors (elfconf.cpp).
ELF_LOG_FILE *table_log_by_fd(int fd);
} // namespace elf

namespace {

// Runs of ElfSalvageLogFile in this process, read through ElfSalvageCount. A call refused for a
// closed or read-only log counts too, because the increment comes before that test.
uint32_t salvage_runs;

// Opens with close-on-exec set, so the descriptor does not pass to a program started by exec. If
// the process (EMFILE) or the system (ENFILE) has no descriptor left, it tries once more after
// Fdfuncs_use; errno then belongs to the second attempt, and open_logfile tests that value for
// EEXIST.
int open_retry(const char *path, int flags, mode_t mode) {
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        Fdfuncs_use(1);
        fd = open(path, flags | O_CLOEXEC, mode);
    }
    return fd;
}

// Judges by the first two words whether a block can be a header, a record, filler or an
// end-of-file record. A first word of 100 must be followed by the signature, 40 passes on its own,
// and a value below 40 must be the filler word. b needs at least 8 readable bytes.
bool check_block(const uint8_t *b) {
    uint32_t size = ld32(b);
    if (size > 47)
        return ld32(b + 4) == ELF_SIGNATURE;
    if (size < 40)
        return size == ELF_FILLER;
    return size == 40 || ld32(b + 4) == ELF_EOF_MARKER1;
}

} // namespace

namespace elf {

// Loops because pread may return fewer bytes than asked: after 1000 of 4096 bytes the next call
// asks for 3096 at off + 1000. End of file counts as a failure, and buf then holds the part read
// so far. A length of 0 succeeds without touching the file.
bool pread_all(int fd, void *buf, size_t len, uint64_t off) {
    uint8_t *p = (uint8_t *)buf;
    while (len) {
        ssize_t n = pread(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

// A failure part-way leaves the bytes already written in the file; nothing is undone. The order in
// which callers write therefore decides what a broken-off change looks like.
bool pwrite_all(int fd, const void *buf, size_t len, uint64_t off) {
    const uint8_t *p = (const uint8_t *)buf;
    while (len) {
        ssize_t n = pwrite(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

// Guards the unsigned ring arithmetic, where subtracting 48 or an offset from MaxSize would wrap
// on values outside these limits. Both offsets must lie in [48, MaxSize) on a 4-byte boundary.
// StartOffset may be above EndOffset: that is a log that has wrapped.
bool header_sane(const EVENT_LOG_FILE_HEADER &h) {
    if (h.Signature != ELF_SIGNATURE || h.HeaderSize != ELF_LOGFILE_HEADER_SIZE)
        return false;
    // The smallest ring accepted has room for the fixed part of one record and an end-of-file
    // record.
    if (h.MaxSize < kBase + ELF_RECORD_FIXED_SIZE + ELF_EOF_RECORD_SIZE ||
        h.MaxSize > kMaxLogSize || (h.MaxSize & 3))
        return false;
    if (h.StartOffset < kBase || h.StartOffset >= h.MaxSize || (h.StartOffset & 3))
        return false;
    if (h.EndOffset < kBase || h.EndOffset >= h.MaxSize || (h.EndOffset & 3))
        return false;
    return true;
}

// Splits the read where the ring wraps. With max 65536, 100 bytes at 65500 become 36 bytes at
// 65500 and 64 at 48.
NTSTATUS ring_read(int fd, void *buf, uint32_t len, uint32_t off, uint32_t max) {
    // The offset tests come first: once they pass, max is above kBase and max - kBase cannot go
    // below zero. The length limit keeps the second part from running into the first.
    if (off < kBase || off >= max || len > max - kBase)
        return kIoFailed;
    uint32_t first = len <= max - off ? len : max - off;
    NTSTATUS st = elf_get_block(fd, buf, first, off);
    if (st == 0 && first < len)
        st = elf_get_block(fd, (uint8_t *)buf + first, len - first, kBase);
    return st;
}

// Same split and limits as ring_read. If the second write fails, the part at 48 has already been
// changed.
NTSTATUS ring_write(int fd, const void *buf, uint32_t len, uint32_t off, uint32_t max) {
    if (off < kBase || off >= max || len > max - kBase)
        return kIoFailed;
    uint32_t first = len <= max - off ? len : max - off;
    // The part at 48 goes first: until the first part lands, the record is not reachable.
    if (first < len) {
        NTSTATUS st = elf_write_record(fd, (const uint8_t *)buf + first, len - first, kBase);
        if (st)
            return st;
    }
    return elf_write_record(fd, buf, first, off);
}

// The record stores its own offset as its end value. *placed is set on success alone, so a
// caller's preset value survives a failure. end must be below max: a record that ends exactly at
// max is followed by an end-of-file record at 48, and the caller does that conversion.
NTSTATUS write_eof(int fd, uint32_t end, uint32_t max, uint32_t begin, uint32_t current,
                   uint32_t oldest, uint32_t *placed) {
    // A record whose end leaves fewer than 40 bytes gets its end-of-file record split at the
    // maximum size; exactly 40 fit whole (the area at 48 may still hold the oldest record).
    uint32_t at = end;
    uint8_t eof[40];
    ElfBuildEofRecord(eof, begin, at, current, oldest);
    NTSTATUS st = ring_write(fd, eof, sizeof eof, at, max);
    if (st == 0 && placed)
        *placed = at;
    return st;
}

// Compares both length words and the four markers, but not the offsets and record numbers stored
// between them. The record may lie across the wrap. A read failure counts as no record.
bool eof_at(int fd, uint32_t off, uint32_t max) {
    uint8_t b[40];
    if (ring_read(fd, b, sizeof b, off, max))
        return false;
    return ld32(b) == ELF_EOF_RECORD_SIZE && ld32(b + 4) == ELF_EOF_MARKER1 &&
           ld32(b + 8) == ELF_EOF_MARKER2 && ld32(b + 12) == ELF_EOF_MARKER3 &&
           ld32(b + 16) == ELF_EOF_MARKER4 && ld32(b + 36) == ELF_EOF_RECORD_SIZE;
}

// piece is the caller's work buffer of at least kCopyPiece bytes. The offsets are plain file
// offsets that do not wrap, so a range crossing the maximum size needs two calls. 10000 bytes go
// as 4096, 4096 and 1808.
NTSTATUS copy_range(int src, uint32_t from, uint32_t len, int dst, uint32_t to, uint8_t *piece) {
    while (len) {
        uint32_t n = len < kCopyPiece ? len : kCopyPiece;
        NTSTATUS st = elf_get_block(src, piece, n, from);
        if (st)
            return st;
        st = elf_write_record(dst, piece, n, to);
        if (st)
            return st;
        from += n;
        to += n;
        len -= n;
    }
    return 0;
}

// Reads in two steps because an end-of-file record is 40 bytes long and may be the last thing in
// the file, where a read of 56 bytes would fail. For filler or an end-of-file record, head[40] to
// head[55] stay unset.
NTSTATUS read_head(int fd, uint32_t off, uint32_t max, uint8_t head[56], uint32_t *len) {
    NTSTATUS st = ring_read(fd, head, 40, off, max);
    if (st)
        return st;
    *len = ld32(head);
    if (*len == ELF_FILLER || *len == ELF_EOF_RECORD_SIZE)
        return 0;
    // Callers step through the ring by this length, so it must be a multiple of 4, cover the fixed
    // part and fit the ring before they get to use it.
    if ((*len & 3) || *len < ELF_RECORD_FIXED_SIZE || *len > max - kBase ||
        ld32(head + 4) != ELF_SIGNATURE)
        return kCorrupt;
    return ring_read(fd, head + 40, 16, ring_advance(off, 40, max), max);
}

// Steps down from max word by word while it finds filler. If the last 12 bytes below 65536 are
// filler, the result is 65524. A read failure ends the walk as well, with the offset reached so
// far.
uint32_t segment_end(int fd, uint32_t start, uint32_t max) {
    uint32_t end = max;
    uint8_t w[4];
    while (end >= start + 4 && end - 4 >= kBase) {
        if (elf_get_block(fd, w, 4, end - 4) || ld32(w) != ELF_FILLER)
            break;
        end -= 4;
    }
    return end;
}

} // namespace elf

extern "C" {

// Stores the fields as little-endian words in file order. ElfUnpackHeader lists the same fields in
// the same order, and the two tables must change together, or a header would be read back into the
// wrong fields.
void ElfPackHeader(const EVENT_LOG_FILE_HEADER *h, uint8_t out[48]) {
    const uint32_t w[12] = {
        h->HeaderSize,  h->Signature, h->MajorVersion,        h->MinorVersion,
        h->StartOffset, h->EndOffset, h->CurrentRecordNumber, h->OldestRecordNumber,
        h->MaxSize,     h->Flags,     h->Retention,           h->EndHeaderSize};
    for (int i = 0; i < 12; i++)
        st32(out + 4 * i, w[i]);
}

// Copies the words without judging them. ElfReadHeader applies header_sane before it uses the
// offsets, and the salvage makes its own tests.
void ElfUnpackHeader(const uint8_t in[48], EVENT_LOG_FILE_HEADER *h) {
    uint32_t *w[12] = {
        &h->HeaderSize,  &h->Signature, &h->MajorVersion,        &h->MinorVersion,
        &h->StartOffset, &h->EndOffset, &h->CurrentRecordNumber, &h->OldestRecordNumber,
        &h->MaxSize,     &h->Flags,     &h->Retention,           &h->EndHeaderSize};
    for (int i = 0; i < 12; i++)
        *w[i] = ld32(in + 4 * i);
}

// begin is the offset of the oldest record, end that of this record itself, and current the number
// the next record will get. An empty log has 48, 48, 1 and 1. The length stands in the first and
// the last word, as in a record, so ValidFilePos can compare the two.
void ElfBuildEofRecord(uint8_t out[40], uint32_t begin, uint32_t end, uint32_t current,
                       uint32_t oldest) {
    const uint32_t w[10] = {ELF_EOF_RECORD_SIZE,
                            ELF_EOF_MARKER1,
                            ELF_EOF_MARKER2,
                            ELF_EOF_MARKER3,
                            ELF_EOF_MARKER4,
                            begin,
                            end,
                            current,
                            oldest,
                            ELF_EOF_RECORD_SIZE};
    for (int i = 0; i < 10; i++)
        st32(out + 4 * i, w[i]);
}

// Creates the file if it is missing and reports in *created whether this call made it. O_EXCL
// makes test and creation one step, so of two processes arriving together one sees 1. The
// descriptor returned comes from the second open.
int open_logfile(const char *path, int flags, int *created) {
    *created = 0;
    // The umask is left alone (other threads may create files): the mode is set explicitly.
    int fd = open_retry(path, (flags & ~O_CREAT) | O_CREAT | O_EXCL, 0664);
    if (fd >= 0) {
        fchmod(fd, 0664);
        close(fd);
        *created = 1;
    } else if (errno != EEXIST) {
        return -1;
    }
    // Without O_CREAT, a file removed between the two opens makes this one fail instead of leaving
    // an empty file behind.
    return open_retry(path, flags & ~(O_CREAT | O_EXCL), 0664);
}

NTSTATUS get_block(int fd, void *buffer, uint32_t length, uint32_t offset) {
    return elf::elf_get_block(fd, buffer, length, offset);
}

NTSTATUS get_record(int fd, void *buffer, uint32_t length, uint32_t offset) {
    return elf::elf_get_record(fd, buffer, length, offset);
}

NTSTATUS write_record(int fd, const void *buffer, uint32_t length, uint32_t offset) {
    return elf::elf_write_record(fd, buffer, length, offset);
}

} // extern "C"

namespace elf {

// Does not look at the contents, so no salvage can start from here. ElfSalvageLogFile reads
// through it for that reason: a checked read there could start another salvage.
NTSTATUS elf_get_block(int fd, void *buffer, uint32_t length, uint32_t offset) {
    return pread_all(fd, buffer, length, offset) ? 0 : kIoFailed;
}

// Checks the contents from a length of 48 up. A bad block leads to a salvage of the log that owns
// fd, which may rewrite the file; the buffer still holds the old bytes, so the caller must read
// again. The salvage takes no lock, so the caller must hold it.
NTSTATUS elf_get_record(int fd, void *buffer, uint32_t length, uint32_t offset) {
    if (!pread_all(fd, buffer, length, offset))
        return kIoFailed;
    if (length >= 48 && !check_block((const uint8_t *)buffer)) {
        OZK_TRACE("get_record: bad block at %u\n", offset);
        FixCorruption(fd);
        return kCorrupt;
    }
    return 0;
}

NTSTATUS elf_write_record(int fd, const void *buffer, uint32_t length, uint32_t offset) {
    // The sum is formed in 64 bits, so a large offset plus length cannot wrap to a small value.
    // The last byte may fall on kMaxOffset, which matches the largest log size, 0xFFFF0000.
    if (offset > kMaxOffset || uint64_t(offset) + length > uint64_t(kMaxOffset) + 1)
        return kIoFailed;
    blob_fault_point();
    return pwrite_all(fd, buffer, length, offset) ? 0 : kIoFailed;
}

} // namespace elf

extern "C" {

// Waits until the write lock on the whole file is granted; l_len 0 reaches to the end, however far
// the file grows. The lock belongs to the open file description, so threads sharing log->Fd do not
// exclude each other with it. ElfLockLog takes the mutex for them.
NTSTATUS acquire_file_lock(int fd) {
    // Zeroed because the F_OFD commands require l_pid to be 0.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &fl) == 0)
            return 0;
        // A signal that interrupts the wait is no failure; the loop asks for the lock again.
        if (errno != EINTR)
            return kLockFailed;
    }
}

NTSTATUS release_file_lock(int fd) {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : kLockFailed;
}

// Finds the log by its descriptor and salvages it. A descriptor outside the table, such as one of
// a log still being opened, gets kCorrupt with nothing changed; ElfReadHeader handles that case
// itself.
NTSTATUS FixCorruption(int fd) {
    ELF_LOG_FILE *log = table_log_by_fd(fd);
    if (!log)
        return kCorrupt;
    return ElfSalvageLogFile(log);
}

uint32_t ElfSalvageCount(void) {
    return salvage_runs;
}

// Takes the wrap bit from h, not from log->Flags. ElfReadHeader accepts a header if a valid
// end-of-file record stands at its EndOffset, so that record must also be in place before the lock
// is released.
NTSTATUS ElfWriteHeader(ELF_LOG_FILE *log, const EVENT_LOG_FILE_HEADER *h) {
    uint8_t b[48];
    ElfPackHeader(h, b);
    ExportHdrOrEOFInPlace(b);
    return elf_write_record(log->Fd, b, sizeof b, 0);
}

// Reads and checks the header; the caller holds the log's lock. For a writable log, kCorrupt means
// that a salvage has already been tried, so a second call can succeed. A failed read gives
// kIoFailed and starts no salvage.
NTSTATUS ElfReadHeader(ELF_LOG_FILE *log, EVENT_LOG_FILE_HEADER *h) {
    uint8_t b[48];
    NTSTATUS st = elf_get_record(log->Fd, b, sizeof b, 0);
    // For a log in the table, elf_get_record has already run the salvage through FixCorruption.
    // The table test keeps the same damage from being salvaged twice.
    if (st == kCorrupt && !log->ReadOnly && !table_log_by_fd(log->Fd))
        ElfSalvageLogFile(log); // not yet in the table while it is being opened
    if (st)
        return st;
    ElfUnpackHeader(b, h);
    // header_sane must come first, because eof_at does ring arithmetic with these values.
    if (header_sane(*h) && eof_at(log->Fd, h->EndOffset, h->MaxSize))
        return 0;
    OZK_TRACE("ElfReadHeader: %s damaged (start %u end %u max %u)\n", log->LogModuleName,
              h->StartOffset, h->EndOffset, h->MaxSize);
    if (!log->ReadOnly)
        ElfSalvageLogFile(log);
    return kCorrupt;
}

// Rebuilds the log from what can still be read: copies the file aside, settles the maximum size,
// finds a first record, follows the records with consecutive numbers, and writes an end-of-file
// record and a header around that chain. Records stay at their offsets. The caller holds the lock,
// and any offset it read earlier is out of date afterwards.
NTSTATUS ElfSalvageLogFile(ELF_LOG_FILE *log) {
    salvage_runs++;
    int fd = log->Fd;
    if (fd < 0 || log->ReadOnly)
        return kCorrupt;
    struct stat sb;
    if (fstat(fd, &sb) != 0)
        return kIoFailed;
    uint64_t fsize = uint64_t(sb.st_size);

    // The damaged file is kept for whoever investigates it.
    char aside[1100];
    snprintf(aside, sizeof aside, "%s.damaged-%ld", log->LogFileName, (long)time(nullptr));
    uint8_t *piece = (uint8_t *)lmmalloc(kCopyPiece);
    if (!piece)
        return kNoMemory;
    // O_EXCL and O_NOFOLLOW keep an existing file or link of that name from being written to. If
    // the copy cannot be made or breaks off, the salvage goes on without it.
    int out = open(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (out >= 0) {
        for (uint64_t off = 0; off < fsize && off < kMaxLogSize; off += kCopyPiece) {
            size_t n = size_t(fsize - off < kCopyPiece ? fsize - off : kCopyPiece);
            if (!pread_all(fd, piece, n, off) || !pwrite_all(out, piece, n, off))
                break;
        }
        close(out);
    }

    uint8_t hb[48] = {};
    // The result is not tested: bytes that cannot be read stay zero, and a MaxSize of 0 fails the
    // test below.
    pread_all(fd, hb, sizeof hb, 0);
    EVENT_LOG_FILE_HEADER h;
    ElfUnpackHeader(hb, &h);
    uint32_t max = h.MaxSize;
    // StartOffset is tested separately further down, and EndOffset is not used at all: the end is
    // found by walking the records.
    bool header_usable =
        h.Signature == ELF_SIGNATURE && max >= kMinLogSize && max <= kMaxLogSize && !(max & 3);
    if (!header_usable) {
        // The ring size is estimated from the file length, rounded down to 4, raised to the
        // configured size and kMinLogSize and capped at kMaxLogSize. A file of 70001 bytes with
        // 65536 configured gives 70000.
        uint64_t m = fsize & ~uint64_t(3);
        if (m < log->ConfigMaxFileSize)
            m = log->ConfigMaxFileSize;
        if (m < kMinLogSize)
            m = kMinLogSize;
        if (m > kMaxLogSize)
            m = kMaxLogSize;
        max = uint32_t(m);
    }
    uint64_t limit = fsize < max ? fsize : max; // bytes that can hold ring data

    struct Rec {
        uint32_t off, len, number;
    };
    std::vector<Rec> chain;
    // Accepts a record if its signature is right and its first and last words hold the same
    // length. The signature alone would not do, as the same four bytes can occur inside event
    // data.
    auto record_at = [&](uint32_t off, Rec *r) -> bool {
        if (off < kBase || off + 4 > limit || (off & 3))
            return false;
        uint8_t head[ELF_RECORD_FIXED_SIZE];
        if (ring_read(fd, head, sizeof head, off, max))
            return false;
        uint32_t len = ld32(head);
        if ((len & 3) || len < ELF_RECORD_FIXED_SIZE || len > max - kBase ||
            ld32(head + 4) != ELF_SIGNATURE)
            return false;
        uint8_t tail[4];
        uint64_t last = uint64_t(off) + len - 4;
        // Place of the trailing length word. With max 65536, a record of 100 bytes at 65500 has it
        // at 65596, which wraps to 48 + 60 = 108.
        uint32_t at = last >= max ? uint32_t(kBase + (last - max)) : uint32_t(last);
        if (at + 4 > limit || elf_get_block(fd, tail, 4, at) || ld32(tail) != len)
            return false;
        r->off = off;
        r->len = len;
        r->number = ld32(head + ELR_RECORDNUMBER);
        return true;
    };

    uint32_t start = 0;
    Rec r;
    // The header's start offset is preferred, since in a wrapped log the oldest record is not the
    // first in the file. The scan returns the first valid record by offset, or 0 if there is none;
    // 0 leaves the chain empty and the log is reset.
    if (header_usable && h.StartOffset >= kBase && h.StartOffset < max &&
        record_at(h.StartOffset, &r))
        start = h.StartOffset;
    else
        start = FindStartOfNextRecord(fd, kBase, kBase, max, kBase, max);

    bool wrapped = false;
    uint32_t off = start, end = start;
    if (start) {
        // The step limit ends the walk even if damaged lengths would lead it round in circles.
        for (uint32_t steps = 0; steps <= max / 40; steps++) {
            uint8_t w[4];
            if (off + 4 > limit || elf_get_block(fd, w, 4, off))
                break;
            if (ld32(w) == ELF_FILLER) {
                // Filler covers the unused end of the ring and can be met once. A second time, or
                // at 48 itself, it would send the walk back to 48 again.
                if (wrapped || off == kBase)
                    break;
                wrapped = true;
                off = kBase;
                continue;
            }
            if (!record_at(off, &r))
                break;
            // Numbers rise by one from record to record. If 57 follows 12, the second record is
            // not part of this run and the chain ends at 12.
            if (!chain.empty() && r.number != chain.back().number + 1)
                break;
            // Once past the maximum size, records must end before the oldest one begins.
            uint64_t stop = uint64_t(off) + r.len;
            if (stop > max && wrapped)
                break;
            // The end as a ring offset: 65500 + 100 = 65600 gives 48 + 64 = 112, and an end
            // exactly at 65536 gives 48.
            uint64_t ring_stop = stop >= max ? kBase + (stop - max) : stop;
            if ((wrapped || stop > max) && ring_stop > start)
                break;
            chain.push_back(r);
            if (stop >= max)
                wrapped = true;
            off = uint32_t(ring_stop);
            end = off;
            if (wrapped && off == start)
                break;
        }
    }

    NTSTATUS st;
    if (chain.empty()) {
        // Nothing worth keeping: a fresh, empty log with the configured limits.
        OZK_TRACE("ElfSalvageLogFile: %s reset\n", log->LogModuleName);
        h = {ELF_LOGFILE_HEADER_SIZE,
             ELF_SIGNATURE,
             1,
             1,
             kBase,
             kBase,
             1,
             1,
             log->ConfigMaxFileSize ? log->ConfigMaxFileSize : kMinLogSize,
             0,
             log->Retention,
             ELF_LOGFILE_HEADER_SIZE};
        uint8_t eof[40];
        ElfBuildEofRecord(eof, kBase, kBase, 1, 1);
        // The end-of-file record goes before the header, so a stop between the two writes does not
        // leave a new header without its end-of-file record.
        st = elf_write_record(fd, eof, sizeof eof, kBase);
        if (st == 0)
            st = ElfWriteHeader(log, &h);
        // Cuts the file to 88 bytes, header plus end-of-file record, so that old ring data is
        // gone.
        if (st == 0 && ftruncate(fd, kBase + ELF_EOF_RECORD_SIZE) != 0)
            st = kIoFailed;
        log->Flags &= ~ELF_LOGFILE_HEADER_WRAP;
        lmfree(piece);
        return st;
    }

    // Room for the end-of-file record: drop the oldest records while it does not fit.
    size_t first = 0;
    // Bytes between the end of the newest record and the oldest one kept. With max 65536, start 48
    // and end 65500, 36 of 65488 bytes are free, too few for the 40-byte record; dropping an
    // oldest record of 100 bytes makes it 136. Equal offsets mean a full ring and give 0.
    auto free_bytes = [&]() -> uint64_t {
        uint32_t s = chain[first].off;
        if (s < end)
            return uint64_t(max - kBase) - (end - s);
        return s - end;
    };
    while (first + 1 < chain.size() && free_bytes() < ELF_EOF_RECORD_SIZE)
        first++;
    start = chain[first].off;
    uint32_t current = chain.back().number + 1, oldest = chain[first].number;
    uint32_t placed = end;
    st = write_eof(fd, end, max, start, current, oldest, &placed);
    h = {ELF_LOGFILE_HEADER_SIZE,
         ELF_SIGNATURE,
         1,
         1,
         start,
         placed,
         current,
         oldest,
         max,
         start > placed ? ELF_LOGFILE_HEADER_WRAP : 0u,
         log->Retention,
         ELF_LOGFILE_HEADER_SIZE};
    if (st == 0)
        st = ElfWriteHeader(log, &h);
    // The bit in memory must follow the new header, because ElfpCloseLogFile later writes it from
    // log->Flags back to the file.
    if (h.Flags & ELF_LOGFILE_HEADER_WRAP)
        log->Flags |= ELF_LOGFILE_HEADER_WRAP;
    else
        log->Flags &= ~ELF_LOGFILE_HEADER_WRAP;
    if (max > log->ConfigMaxFileSize)
        log->ConfigMaxFileSize = max;
    OZK_TRACE("ElfSalvageLogFile: %s kept %u records (%u-%u)\n", log->LogModuleName,
              unsigned(chain.size() - first), oldest, current - 1);
    lmfree(piece);
    return st;
}

// Takes the mutex against other threads, then the file lock against other processes, then calls
// fixlog_recover with both held. A read-only log takes the mutex alone. On failure the mutex is
// already released, so the caller must not call ElfUnlockLog.
NTSTATUS ElfLockLog(ELF_LOG_FILE *log) {
    pthread_mutex_lock(&log->Mutex);
    if (log->Fd >= 0 && log->OpenerPid != getpid()) {
        // A forked child shares the parent's open file description and with it the lock.
        close(log->Fd);
        log->Fd = -1;
        int created = 0;
        // Closing the child's descriptor leaves the parent's description and its lock in place. A
        // new open gives the child a description of its own, which has to wait for the lock like
        // any other.
        log->Fd = log->ReadOnly ? open(log->LogFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                : open_logfile(log->LogFileName, O_RDWR, &created);
        log->OpenerPid = getpid();
    }
    if (log->Fd < 0) {
        pthread_mutex_unlock(&log->Mutex);
        return kIoFailed;
    }
    if (!log->ReadOnly && acquire_file_lock(log->Fd) != 0) {
        pthread_mutex_unlock(&log->Mutex);
        return kLockFailed;
    }
    if (!log->ReadOnly)
        fixlog_recover(log);
    return 0;
}

// The file lock goes first, while the mutex still keeps other threads away from the shared
// descriptor.
void ElfUnlockLog(ELF_LOG_FILE *log) {
    if (log->Fd >= 0 && !log->ReadOnly)
        release_file_lock(log->Fd);
    pthread_mutex_unlock(&log->Mutex);
}

// Does nothing for a log that is already open. Fd and OpenerPid are set before ElfLockLog, which
// fails without a descriptor and reopens the file if the process id differs. A new file becomes an
// empty log whose first record will be number 1; an existing one has its header checked and, if
// writable and damaged, is salvaged.
NTSTATUS ElfOpenLogFile(ELF_LOG_FILE *log) {
    if (log->Fd >= 0)
        return 0;
    int created = 0;
    int fd = log->ReadOnly ? open(log->LogFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                           : open_logfile(log->LogFileName, O_RDWR, &created);
    if (fd < 0)
        return log->ReadOnly ? 0xC0000034u : kIoFailed;
    log->Fd = fd;
    log->OpenerPid = getpid();
    NTSTATUS st;
    if (created) {
        EVENT_LOG_FILE_HEADER h = {ELF_LOGFILE_HEADER_SIZE,
                                   ELF_SIGNATURE,
                                   1,
                                   1,
                                   kBase,
                                   kBase,
                                   1,
                                   1,
                                   log->ConfigMaxFileSize,
                                   0,
                                   log->Retention,
                                   ELF_LOGFILE_HEADER_SIZE};
        if ((st = ElfLockLog(log)) != 0)
            return st;
        uint8_t eof[40];
        ElfBuildEofRecord(eof, kBase, kBase, 1, 1);
        st = ElfWriteHeader(log, &h);
        if (st == 0)
            st = elf_write_record(fd, eof, sizeof eof, kBase);
        ElfUnlockLog(log);
        return st;
    }
    if ((st = ElfLockLog(log)) != 0)
        return st;
    EVENT_LOG_FILE_HEADER h;
    st = ElfReadHeader(log, &h);
    if (st == kCorrupt && !log->ReadOnly)
        st = ElfReadHeader(log, &h); // salvaged: the kept records are the log now
    if (st == 0) {
        // The ring size in the file wins over a smaller configured one. A larger configured size
        // stays in memory, and the header is not changed here.
        if (h.MaxSize > log->ConfigMaxFileSize)
            log->ConfigMaxFileSize = h.MaxSize;
        if (h.Flags & ELF_LOGFILE_HEADER_WRAP)
            log->Flags |= ELF_LOGFILE_HEADER_WRAP;
    }
    ElfUnlockLog(log);
    if (st != 0 && log->ReadOnly) {
        close(log->Fd);
        log->Fd = -1;
    }
    return st;
}

// Flag 0x2 skips the header update, and flag 0x1 closes the descriptor whatever the reference
// count is.
NTSTATUS ElfpCloseLogFile(ELF_LOG_FILE *log, uint32_t flags) {
    if (!(flags & 0x2) && log->Fd >= 0 && !log->ReadOnly) {
        NTSTATUS st = ElfLockLog(log);
        if (st)
            return st;
        EVENT_LOG_FILE_HEADER h;
        st = ElfReadHeader(log, &h);
        if (st == 0) {
            // Only the wrap bit comes from memory; the other fields go back as they were just
            // read.
            h.Flags = (h.Flags & ~ELF_LOGFILE_HEADER_WRAP) | (log->Flags & ELF_LOGFILE_HEADER_WRAP);
            st = ElfWriteHeader(log, &h);
        }
        ElfUnlockLog(log);
        if (st)
            return st;
    }
    // count is the value before the decrement, so 1 means that this was the last reference.
    int32_t count = log->RefCount--;
    if ((count == 1 || (flags & 0x1)) && log->Fd >= 0) {
        close(log->Fd);
        log->Fd = -1;
    }
    return 0;
}

// The layout is little-endian on disk and in memory: nothing to convert.
void ExportHdrOrEOFInPlace(void *) {}
void ExportElfInPlace(void *) {}
void NtImpExpRecordInPlace(void *) {}

// Answers 0 for a descriptor in the engine's table of logs and 1 for any other.
int AdtFdsCloseOK(int fd) {
    return table_log_by_fd(fd) ? 0 : 1;
}

} // extern "C"
