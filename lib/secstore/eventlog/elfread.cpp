// Reads of a log: sequential forwards or backwards from where the handle stopped, or from a
// record number; records as stored (UTF-16) or converted to the server code set; and the rules
// that find the next or previous record in the ring.
#include <unistd.h>

#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "elfint.h"

using namespace elf;

namespace {

// Salvages a writable log and returns kCorrupt whatever the salvage achieved, as the position
// being read may no longer be valid. The caller must hold the log's lock.
NTSTATUS corrupt(ELF_LOG_FILE *log) {
    if (!log->ReadOnly)
        ElfSalvageLogFile(log);
    return kCorrupt;
}

// Bounded UTF-16 text in a record: bytes up to and without the NUL, false without a NUL.
bool utf16_text(const uint8_t *rec, uint32_t from, uint32_t limit, uint32_t *bytes) {
    // Looks at whole 16-bit units counted from from, so the zero high byte of a plain letter is
    // not taken for the end. For the bytes 41 00 42 00 00 00 the result is 4.
    for (uint32_t p = from; p + 2 <= limit; p += 2)
        if (rec[p] == 0 && rec[p + 1] == 0) {
            *bytes = p - from;
            return true;
        }
    return false;
}

// Converts bytes of UTF-16 at rec + from into out (room bytes), NUL-terminated.
NTSTATUS to_mbs(const uint8_t *rec, uint32_t from, uint32_t bytes, uint8_t *out, uint32_t room,
                uint32_t *written) {
    // The text may start at an odd address within the record, so it is copied to aligned storage
    // first. The extra element keeps the vector from being empty when bytes is 0.
    std::vector<uint16_t> text(bytes / 2 + 1);
    memcpy(text.data(), rec + from, bytes);
    uint32_t n = 0;
    // Must come before the conversion: room - 1, which holds back a byte for the NUL, would wrap
    // to a huge size if room were 0.
    if (room == 0)
        return kBufferTooSmall;
    NTSTATUS st =
        bytes ? NtFixedUnicodeBufferToMbsBuffer(text.data(), bytes, (char *)out, room - 1, &n, 0)
              : 0;
    if (st)
        return st == 0x80000005u ? kBufferTooSmall : st;
    out[n] = 0;
    *written = n + 1;
    return 0;
}

} // namespace

extern "C" {

// The string is not copied: s points at text, which must outlive it. Length counts bytes without
// the NUL, MaximumLength with it, so three characters give 6 and 8.
void AdtRtlInitUnicodeString(UNICODE_STRING *s, const uint16_t *text) {
    s->Buffer = (uint16_t *)text;
    if (!text) {
        s->Length = s->MaximumLength = 0;
        return;
    }
    uint32_t n = 0;
    // The limit keeps both byte counts within 16 bits: 32766 characters give 65532 and 65534.
    // Longer text is cut in Length, not in the buffer.
    while (text[n] && n < 0x7FFE)
        n++;
    s->Length = uint16_t(n * 2);
    s->MaximumLength = uint16_t(n * 2 + 2);
}

// Tells whether a record or the end-of-file record starts at offset. Saved positions are checked
// with it because the log may have changed since they were stored. An empty log, where start
// equals end, has no valid position.
int ValidFilePos(int fd, uint32_t offset, uint32_t start, uint32_t end, uint32_t max) {
    if (start == end || offset < kBase || offset >= max || (offset & 3))
        return 0;
    // In an unwrapped log the position must lie from start to end, end included. In a wrapped one
    // the gap between them is excluded: with start 5000 and end 1000, 3000 is refused while 1000
    // and 6000 go on to the next tests.
    if (end > start) {
        if (offset < start || offset > end)
            return 0;
    } else if (offset > end && offset < start) {
        return 0;
    }
    uint8_t b[8];
    if (ring_read(fd, b, 8, offset, max))
        return 0;
    uint32_t len = ld32(b);
    if (!len || (len & 3) || len > max - kBase)
        return 0;
    uint8_t t[4];
    // The last word must repeat the length. len is at least 4 here, being non-zero and a multiple
    // of 4, so len - 4 cannot wrap.
    if (ring_read(fd, t, 4, ring_advance(offset, len - 4, max), max) || ld32(t) != len)
        return 0;
    if (len == ELF_EOF_RECORD_SIZE)
        return 1;
    return len >= ELF_RECORD_FIXED_SIZE && ld32(b + 4) == ELF_SIGNATURE;
}

// Scans upwards from offset in 4-byte steps for a signature, whose record starts 4 bytes earlier,
// or for an end-of-file record, whose predecessor is found through the length word before it.
// ValidFilePos confirms each candidate. 0 means none found; it cannot be a record's offset, since
// the header lies there.
uint32_t FindStartOfNextRecord(int fd, uint32_t offset, uint32_t start, uint32_t end, uint32_t base,
                               uint32_t max) {
    if (offset < base || offset >= max || (offset & 3))
        return 0;
    std::vector<uint8_t> chunk(kCopyPiece + 20);
    for (uint32_t at = offset; at + 4 <= max;) {
        uint32_t n = max - at < kCopyPiece ? max - at : kCopyPiece;
        // The 20 extra bytes let an end-of-file record that begins at the end of one piece show
        // its length and four markers without another read.
        uint32_t want = n + 20 <= max - at ? n + 20 : max - at;
        ssize_t got = pread(fd, chunk.data(), want, at);
        if (got < 4)
            return 0;
        for (uint32_t i = 0; i < n && i + 4 <= uint32_t(got); i += 4) {
            uint32_t here = at + i, w = ld32(&chunk[i]);
            if (w == ELF_EOF_RECORD_SIZE && i + 20 <= uint32_t(got) &&
                ld32(&chunk[i + 4]) == ELF_EOF_MARKER1 && ld32(&chunk[i + 8]) == ELF_EOF_MARKER2 &&
                ld32(&chunk[i + 12]) == ELF_EOF_MARKER3 &&
                ld32(&chunk[i + 16]) == ELF_EOF_MARKER4) {
                uint8_t t[4];
                // The word before the end-of-file record is the length of the record that ends
                // there. With 200 in front of an end-of-file record at 1048, that record starts at
                // 848.
                if (here >= base + 4 && elf_get_block(fd, t, 4, here - 4) == 0) {
                    uint32_t len = ld32(t);
                    if (len >= ELF_RECORD_FIXED_SIZE && len <= here - base &&
                        ValidFilePos(fd, here - len, start, end, max))
                        return here - len;
                }
            } else if (w == ELF_SIGNATURE && here >= base + 4 &&
                       ValidFilePos(fd, here - 4, start, end, max)) {
                return here - 4;
            }
        }
        at += n;
    }
    return 0;
}

// Steps to the neighbouring record; a direction without the forwards bit means backwards, and
// length is then not used. The steps form a circle through the end-of-file record: forwards from
// it comes the oldest record, backwards from the oldest comes the end-of-file record. 0 means that
// no position could be worked out.
uint32_t NextRecordPosition(int fd, uint32_t direction, uint32_t offset, uint32_t length,
                            uint32_t start, uint32_t end, uint32_t max, uint32_t base) {
    if (offset < base || offset >= max)
        return 0;
    uint8_t w[4];
    if (direction & EVENTLOG_FORWARDS_READ) {
        if (length == ELF_EOF_RECORD_SIZE)
            return start;
        if (length > max - base)
            return 0;
        uint32_t next = ring_advance(offset, length, max);
        // Filler after a record means that the rest of the ring up to max is unused and the next
        // record stands at its base.
        if (elf_get_block(fd, w, 4, next) == 0 && ld32(w) == ELF_FILLER)
            return base;
        return next;
    }
    if (offset == start)
        return end;
    uint32_t p = offset;
    // The previous record lies at the far end of the ring, perhaps with filler behind it. That
    // filler must be skipped to reach the record's trailing length word.
    if (offset == base)
        p = segment_end(fd, start > base ? start : base, max);
    if (p < base + 4 || elf_get_block(fd, w, 4, p - 4))
        return 0;
    uint32_t len = ld32(w);
    if (len < ELF_EOF_RECORD_SIZE || (len & 3) || len > max - base)
        return 0;
    if (len <= p - base)
        return p - len;
    // The record began before the wrap. With max 65536, base 48, p 112 and a length of 100, 64
    // bytes lie at the base and 36 at the end, so it starts at 65500.
    return max - (len - (p - base));
}

// Builds a new record in dest with the texts converted. Converted text can differ in length, so
// the offsets and the total length are worked out anew while pos moves along. On an error dest may
// be partly filled, and the output values are not set.
NTSTATUS CopyUnicodeToAnsiRecord(void *dest, uint32_t dest_size, const void *record,
                                 uint32_t record_size, void **end_of_new, uint32_t *new_length) {
    const uint8_t *r = (const uint8_t *)record;
    uint8_t *d = (uint8_t *)dest;
    if (record_size < ELF_RECORD_FIXED_SIZE + 4 || ld32(r) != record_size)
        return kCorrupt;
    const uint32_t limit = record_size - 4;
    uint32_t stroff = ld32(r + ELR_STRINGOFFSET), sidlen = ld32(r + ELR_USERSIDLENGTH),
             sidoff = ld32(r + ELR_USERSIDOFFSET), datalen = ld32(r + ELR_DATALENGTH),
             dataoff = ld32(r + ELR_DATAOFFSET);
    uint16_t nstrings = ld16(r + ELR_NUMSTRINGS);
    // Each offset is compared with limit before limit - offset is formed, so the subtraction
    // cannot wrap and the sums cannot overflow.
    if (sidoff < ELF_RECORD_FIXED_SIZE || sidoff > limit || sidlen > limit - sidoff ||
        dataoff < ELF_RECORD_FIXED_SIZE || dataoff > limit || datalen > limit - dataoff ||
        stroff < ELF_RECORD_FIXED_SIZE || stroff > limit)
        return kCorrupt;
    if (dest_size < ELF_RECORD_FIXED_SIZE + 8)
        return kBufferTooSmall;
    memset(d, 0, ELF_RECORD_FIXED_SIZE);
    memcpy(d + 4, r + 4, 24);  // signature, number, times, id, type, string count
    memcpy(d + 28, r + 28, 2); // category
    st32(d + ELR_USERSIDLENGTH, sidlen);
    st32(d + ELR_DATALENGTH, datalen);

    uint32_t pos = ELF_RECORD_FIXED_SIZE, bytes = 0, n = 0;
    uint32_t from = ELF_RECORD_FIXED_SIZE;
    // Two names follow the fixed part directly, without offsets of their own, so each is found by
    // the NUL of the one before.
    for (int name = 0; name < 2; name++) {
        if (!utf16_text(r, from, limit, &bytes))
            return kCorrupt;
        NTSTATUS st = to_mbs(r, from, bytes, d + pos, dest_size - pos, &n);
        if (st)
            return st;
        pos += n;
        from += bytes + 2;
    }
    auto pad = [&]() -> bool {
        // Adds 1 to 4 zero bytes, a full 4 if pos is already aligned: 70 becomes 72, and 72
        // becomes 76.
        uint32_t k = 4 - (pos % 4);
        if (k > dest_size - pos)
            return false;
        memset(d + pos, 0, k);
        pos += k;
        return true;
    };
    if (!pad())
        return kBufferTooSmall;
    if (sidlen > dest_size - pos)
        return kBufferTooSmall;
    st32(d + ELR_USERSIDOFFSET, pos);
    memcpy(d + pos, r + sidoff, sidlen);
    pos += sidlen;
    st32(d + ELR_STRINGOFFSET, pos);
    from = stroff;
    for (uint16_t i = 0; i < nstrings; i++) {
        if (!utf16_text(r, from, limit, &bytes))
            return kCorrupt;
        NTSTATUS st = to_mbs(r, from, bytes, d + pos, dest_size - pos, &n);
        if (st)
            return st;
        pos += n;
        from += bytes + 2;
    }
    if (datalen > dest_size - pos)
        return kBufferTooSmall;
    st32(d + ELR_DATAOFFSET, pos);
    memcpy(d + pos, r + dataoff, datalen);
    pos += datalen;
    if (!pad() || dest_size - pos < 4)
        return kBufferTooSmall;
    pos += 4;
    // The length goes in last, at both ends, since it is known only after all the parts have been
    // placed.
    st32(d, pos);
    st32(d + pos - 4, pos);
    if (end_of_new)
        *end_of_new = d + pos;
    if (new_length)
        *new_length = pos;
    return 0;
}

// Turns the request into the offset of the first record to read. A seek read walks from the oldest
// record to the wanted number; a sequential read goes on from LastSeekPos if that is still valid,
// else from the oldest record forwards or the newest backwards. The caller holds the lock and
// passes the offsets of a checked header.
NTSTATUS SeekToStartingRecord(ELF_REQUEST *request, uint32_t *offset, uint32_t start, uint32_t end,
                              uint32_t max, uint32_t base) {
    ELF_READ_PKT *pkt = (ELF_READ_PKT *)request->Pkt;
    ELF_LOG_FILE *log = request->LogFile;
    int fd = log->Fd;
    if (start == end)
        return kEndOfFile;
    if (!(pkt->ReadFlags & EVENTLOG_SEQUENTIAL_READ)) {
        if (!(pkt->ReadFlags & EVENTLOG_SEEK_READ))
            return kCorrupt;
        EVENT_LOG_FILE_HEADER h;
        uint8_t hb[48];
        if (elf_get_block(fd, hb, 48, 0))
            return kIoFailed;
        ElfUnpackHeader(hb, &h);
        // CurrentRecordNumber belongs to the next record to be written, so it is out of range
        // itself. With oldest 5 and current 9, the numbers 5 to 8 can be read.
        if (pkt->RecordNumber < h.OldestRecordNumber || pkt->RecordNumber >= h.CurrentRecordNumber)
            return kInvalidParameter;
        uint32_t off = start;
        uint8_t head[56];
        for (uint32_t steps = 0; steps <= max / 40; steps++) {
            uint32_t len = 0;
            NTSTATUS st = read_head(log->Fd, off, max, head, &len);
            if (st || len == ELF_EOF_RECORD_SIZE)
                return kCorrupt; // the position is lost; the log itself stays
            if (len == ELF_FILLER) {
                off = base;
                continue;
            }
            if (ld32(head + ELR_RECORDNUMBER) == pkt->RecordNumber) {
                *offset = off;
                return 0;
            }
            off = NextRecordPosition(fd, EVENTLOG_FORWARDS_READ, off, len, start, end, max, base);
            if (!off)
                return kCorrupt;
        }
        return kCorrupt;
    }
    uint32_t pos = pkt->LastSeekPos;
    if (pkt->ReadFlags & EVENTLOG_FORWARDS_READ) {
        if (!pos || !ValidFilePos(fd, pos, start, end, max)) {
            *offset = start;
            return 0;
        }
        // After a forwards read the saved position is already the next record to return, so no
        // step is needed.
        if (pkt->Flags & ELF_LAST_READ_FORWARD) {
            *offset = pos;
            return 0;
        }
        uint8_t b[4];
        if (elf_get_block(fd, b, 4, pos))
            return kIoFailed;
        uint32_t next =
            NextRecordPosition(fd, pkt->Flags & ELF_LAST_READ_FORWARD ? EVENTLOG_FORWARDS_READ : 0,
                               pos, ld32(b), start, end, max, base);
        *offset = next ? next : start;
        return 0;
    }
    if (AllRecordsRead)
        pos = end;
    if (!pos || !ValidFilePos(fd, pos, start, end, max)) {
        // Stepping back from the end-of-file record gives the newest record.
        uint32_t newest = NextRecordPosition(fd, 0, end, 0, start, end, max, base);
        if (!newest)
            return kCorrupt;
        *offset = newest;
        return 0;
    }
    // As with two forwards reads in a row, the saved position is the next record to return.
    if (!(pkt->Flags & ELF_LAST_READ_FORWARD)) {
        *offset = pos;
        return 0;
    }
    uint32_t next = NextRecordPosition(fd, pkt->Flags, pos, 0, start, end, max, base);
    if (!next)
        return kCorrupt;
    *offset = next;
    return 0;
}

// Copies as many whole records as fit, starting where SeekToStartingRecord points, with the log
// locked throughout. With 300 bytes of room and records of 120, two are returned and the position
// stays on the third. If damage is found the call fails even when the salvage works, and the
// caller has to read again.
NTSTATUS ReadFromLog(ELF_REQUEST *request) {
    ELF_READ_PKT *pkt = (ELF_READ_PKT *)request->Pkt;
    ELF_LOG_FILE *log = request->LogFile;
    if (pkt->Buffer && pkt->BufferSize)
        memset(pkt->Buffer, 0, pkt->BufferSize);
    pkt->BytesRead = pkt->RecordsRead = 0;
    NTSTATUS st = ElfLockLog(log);
    if (st)
        return st;
    EVENT_LOG_FILE_HEADER h;
    st = ElfReadHeader(log, &h);
    if (st) {
        ElfUnlockLog(log);
        return st == kIoFailed ? kIoFailed : kCorrupt;
    }
    const uint32_t start = h.StartOffset, end = h.EndOffset, max = h.MaxSize;
    uint32_t off = 0;
    st = SeekToStartingRecord(request, &off, start, end, max, kBase);
    if (st) {
        ElfUnlockLog(log);
        return st;
    }
    const bool ansi = pkt->Flags & ELF_IREAD_ANSI;
    uint8_t *out = (uint8_t *)pkt->Buffer;
    uint32_t left = pkt->BufferSize, count = 0, total = 0, first_len = 0;
    bool at_eof = false;
    std::vector<uint8_t> temp;
    for (uint32_t steps = 0; steps <= max / 40; steps++) {
        uint8_t head[56];
        uint32_t len = 0;
        st = read_head(log->Fd, off, max, head, &len);
        if (st == 0 && len == ELF_FILLER) {
            st = kCorrupt; // positions never land on filler
        }
        if (st) {
            if (st == kCorrupt)
                corrupt(log);
            break;
        }
        if (len == ELF_EOF_RECORD_SIZE) {
            at_eof = true;
            break;
        }
        first_len = len;
        // Compares the stored length, also for a converted read, before the record body is
        // fetched. The position stays on this record, so a later call with a larger buffer can get
        // it.
        if (len > left)
            break;
        uint8_t *target = out;
        if (ansi) {
            temp.resize(len);
            target = temp.data();
        }
        st = ring_read(log->Fd, target, len, off, max);
        // read_head checked only the front of the record; a differing last word shows that its end
        // is damaged or overwritten.
        if (st == 0 && ld32(target + len - 4) != len) {
            st = kCorrupt;
            corrupt(log);
        }
        if (st)
            break;
        NtImpExpRecordInPlace(target);
        uint32_t outlen = len;
        if (ansi) {
            // Conversion works from a separate copy because the result may need more or less room
            // than the stored record. If it does not fit, the records already copied are still
            // returned.
            NTSTATUS cs = CopyUnicodeToAnsiRecord(out, left, temp.data(), len, nullptr, &outlen);
            if (cs == kBufferTooSmall)
                break;
            if (cs) {
                st = cs;
                break;
            }
        }
        count++;
        total += outlen;
        left -= outlen;
        out += outlen;
        uint32_t next =
            NextRecordPosition(log->Fd, pkt->ReadFlags, off, len, start, end, max, kBase);
        if (!next) {
            st = kCorrupt;
            break;
        }
        // A backwards step from the oldest record arrives at the end-of-file record. The flag
        // notes that the oldest one has been delivered; a later read that returns nothing clears
        // it.
        if ((pkt->ReadFlags & EVENTLOG_BACKWARDS_READ) && next == end)
            AllRecordsRead = 1;
        off = next;
    }
    // With nothing copied, the caller must be able to tell the end of the log from a buffer that
    // is too small. In the second case it learns the stored length of the waiting record, which
    // also happens when no buffer was passed.
    if (st == 0 && count == 0) {
        if (at_eof) {
            st = kEndOfFile;
        } else {
            st = kBufferTooSmall;
            pkt->MinimumBytesNeeded = first_len;
        }
    }
    pkt->LastSeekPos = off;
    pkt->LastSeekRecord += count;
    pkt->BytesRead = total;
    pkt->RecordsRead = count;
    if (total == 0)
        AllRecordsRead = 0;
    ElfUnlockLog(log);
    return st;
}

void PerformReadRequest(ELF_REQUEST *request) {
    request->Status = ReadFromLog(request);
}

// Checks the handle, packs the call into a read packet, has it carried out by ElfPerformRequest
// and saves the new position in the handle for the next sequential read.
NTSTATUS read_event_log(uint32_t form, ELF_LOG_HANDLE *handle, uint32_t read_flags,
                        uint32_t record_number, uint32_t buffer_size, void *buffer,
                        uint32_t *bytes_read, uint32_t *bytes_needed) {
    // Cleared before the checks, so a refused call reports 0 rather than leaving old values.
    if (bytes_read)
        *bytes_read = 0;
    if (bytes_needed)
        *bytes_needed = 0;
    if (!handle)
        return kInvalidHandle;
    if (handle->Flags & ELF_LOG_HANDLE_INVALID_FOR_READ)
        return kLogChanged;
    if (handle->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    ELF_ATOM_RECORD *atom = GetAtomStruc(handle->Atom);
    if (!atom || !atom->LogFile)
        return kInvalidHandle;
    ELF_READ_PKT pkt = {};
    pkt.Flags = form == 2 ? ELF_IREAD_ANSI : ELF_IREAD_UNICODE;
    if (handle->Flags & ELF_LOG_HANDLE_LAST_READ_FORWARD)
        pkt.Flags |= ELF_LAST_READ_FORWARD;
    // Without a buffer the size counts as 0, whatever the caller passed, so nothing is copied.
    pkt.BufferSize = buffer ? buffer_size : 0;
    pkt.Buffer = buffer;
    pkt.ReadFlags = read_flags;
    pkt.RecordNumber = record_number;
    pkt.LastSeekPos = handle->SeekBytePos;
    pkt.LastSeekRecord = handle->SeekRecordPos;
    // Must follow the filling of pkt.Flags: the packet carries the direction of the previous read,
    // while the handle now stores that of this one.
    if (read_flags & EVENTLOG_FORWARDS_READ)
        handle->Flags |= ELF_LOG_HANDLE_LAST_READ_FORWARD;
    else
        handle->Flags &= ~ELF_LOG_HANDLE_LAST_READ_FORWARD;
    ELF_REQUEST req = {0, 0, atom->LogFile, 0, ELF_COMMAND_READ, &pkt};
    ElfPerformRequest(&req);
    handle->SeekBytePos = pkt.LastSeekPos;
    handle->SeekRecordPos = pkt.LastSeekRecord;
    if (bytes_read)
        *bytes_read = pkt.BytesRead;
    if (bytes_needed)
        *bytes_needed = pkt.MinimumBytesNeeded;
    return req.Status;
}

} // extern "C"
