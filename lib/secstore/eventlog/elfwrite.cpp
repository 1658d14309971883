// The requests that change a log or copy it: write one record into the ring (overwriting the
// oldest records the retention lets go), clear, and back up into a new file.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/names.h"
#include "core/util.h"
#include "elfint.h"

using namespace elf;

namespace {

void log_full_alert(ELF_LOG_FILE *log) {
    int idx = std_log_index(log->LogModuleName);
    if (idx < 0)
        return;
    uint32_t now = uint32_t(time(nullptr));
    if (ElfLastAlertTime[idx] == 0 || now - ElfLastAlertTime[idx] >= 3600) {
        ElfLastAlertTime[idx] = now;
        raise_alert(5507, log->LogModuleName, nullptr);
    }
}

} // namespace

extern "C" {

void PerformWriteRequest(ELF_REQUEST *request) {
    ELF_LOG_FILE *log = request->LogFile;
    ELF_WRITE_PKT *pkt = (ELF_WRITE_PKT *)request->Pkt;
    uint8_t *rec = (uint8_t *)pkt->Buffer;
    uint32_t size = pkt->Datasize;
    bool force = request->Flags & ELF_FORCE_OVERWRITE;
    if (log->ReadOnly) {
        request->Status = kAccessDenied;
        return;
    }
    if (size < ELF_RECORD_FIXED_SIZE + 4 || (size & 3) || ld32(rec) != size ||
        ld32(rec + size - 4) != size) {
        request->Status = kInvalidParameter;
        return;
    }
    NTSTATUS st = ElfLockLog(log);
    if (st) {
        request->Status = st;
        return;
    }
    EVENT_LOG_FILE_HEADER h;
    st = ImportRegistryChanges(log, 0);
    if (st == 0)
        st = ElfReadHeader(log, &h);
    if (st) {
        request->Status = st == kIoFailed ? kIoFailed : kCorrupt;
        ElfUnlockLog(log);
        return;
    }
    const uint32_t max = h.MaxSize;
    // A record that can never fit would release every record and still not fit.
    if (uint64_t(size) + ELF_EOF_RECORD_SIZE > max - kBase) {
        request->Status = kInvalidParameter;
        ElfUnlockLog(log);
        return;
    }
    st32(rec + ELR_RECORDNUMBER, h.CurrentRecordNumber);

    uint32_t start = h.StartOffset, end = h.EndOffset;
    const uint32_t old_start = start, old_end = end;
    uint64_t free_space;
    if (start < end)
        free_space = uint64_t(max - kBase) - (end - start);
    else if (start > end)
        free_space = start - end;
    else
        free_space = max - kBase;

    uint32_t now = uint32_t(time(nullptr));
    uint32_t cutoff = now < h.Retention ? 0 : now - h.Retention;

    const uint32_t tail = max - end;
    bool filled = false;
    if (tail < ELF_RECORD_FIXED_SIZE) {
        filled = true;
        end = kBase;
        // The area up to the start is free; the records from the start on are the oldest.
        free_space = start >= kBase && start <= old_end ? start - kBase : 0;
    }

    // Release the oldest records in memory first; nothing on disk changes when the log is full.
    std::vector<uint32_t> released;
    uint32_t oldest = h.OldestRecordNumber;
    bool full = false, emptied = false;
    uint8_t head[56];
    uint32_t hlen = 0;
    st = read_head(log->Fd, start, max, head, &hlen);
    for (uint32_t steps = 0; st == 0 && free_space < uint64_t(size) + ELF_EOF_RECORD_SIZE;
         steps++) {
        uint32_t len = hlen;
        if (steps > max / 40 || len == ELF_FILLER) {
            st = kCorrupt;
            break;
        }
        if (len == ELF_EOF_RECORD_SIZE) {
            // Every record is released; in a filled tail the end-of-file record stands where
            // the filler will go.
            if (filled && start == old_end) {
                free_space += max - start;
                start = kBase;
                emptied = true;
                continue;
            }
            st = kCorrupt;
            break;
        }
        if (ld32(head + ELR_TIMEWRITTEN) >= cutoff && !force) {
            full = true;
            break;
        }
        released.push_back(start);
        uint64_t next = uint64_t(start) + len;
        start = next >= max ? uint32_t(kBase + (next - max)) : uint32_t(next);
        free_space += len;
        st = read_head(log->Fd, start, max, head, &hlen);
        if (st == 0 && hlen == ELF_FILLER) {
            free_space += max - start;
            start = kBase;
            st = read_head(log->Fd, start, max, head, &hlen);
        }
        if (st == 0 && hlen != ELF_EOF_RECORD_SIZE)
            oldest = ld32(head + ELR_RECORDNUMBER);
    }
    if (st) {
        request->Status = st;
        if (st == kCorrupt)
            ElfSalvageLogFile(log);
        ElfUnlockLog(log);
        return;
    }

    bool was_full_flag_clear = false;
    if (full) {
        was_full_flag_clear = !(h.Flags & ELF_LOGFILE_LOGFULL_WRITTEN);
        h.Flags |= ELF_LOGFILE_LOGFULL_WRITTEN;
        log_full_alert(log);
        request->Status = kFull;
        ElfWriteHeader(log, &h);
        ElfUnlockLog(log);
        if (was_full_flag_clear && std_log_index(log->LogModuleName) != 1) {
            const char *name = log->LogModuleName;
            WriteSystemLog("EVENTLOG", 0x80001770u, EVENTLOG_ERROR_TYPE, 0, 1, &name, nullptr, 0,
                           ELF_FORCE_OVERWRITE);
        }
        return;
    }

    // An empty ring's oldest record is the one written now.
    if (start == end)
        oldest = h.CurrentRecordNumber;
    uint32_t current = h.CurrentRecordNumber + 1;

    // The released records leave the ring before anything overwrites them.
    if (start != old_start || emptied) {
        EVENT_LOG_FILE_HEADER mid = h;
        if (emptied) {
            mid.StartOffset = old_end;
            mid.OldestRecordNumber = h.CurrentRecordNumber;
        } else {
            mid.StartOffset = start;
            mid.OldestRecordNumber = oldest;
        }
        mid.EndOffset = old_end;
        st = ElfWriteHeader(log, &mid);
    }

    // Place the record: end-of-file record first (in free space), then the record, then the
    // filler over the old end-of-file record, then the header.
    uint32_t new_end = 0, eof_at_off = 0;
    bool wraps = filled || uint64_t(size) + ELF_EOF_RECORD_SIZE > tail;
    if (st == 0) {
        uint32_t rec_at = filled ? kBase : end;
        new_end = ring_advance(rec_at, size, max);
        st = write_eof(log->Fd, new_end, max, start, current, oldest, &eof_at_off);
        if (st == 0) {
            if (filled || uint64_t(rec_at) + size <= max)
                st = elf_write_record(log->Fd, rec, size, rec_at);
            else
                st = ring_write(log->Fd, rec, size, rec_at, max);
        }
        if (st == 0 && filled) {
            std::vector<uint8_t> fill(tail);
            for (uint32_t i = 0; i + 4 <= tail; i += 4)
                st32(fill.data() + i, ELF_FILLER);
            st = elf_write_record(log->Fd, fill.data(), tail, old_end);
        }
    }
    if (st) {
        // Nothing that was complete is lost: the header still names the old ring.
        request->Status = st;
        ElfUnlockLog(log);
        return;
    }
    if (wraps) {
        h.Flags |= ELF_LOGFILE_HEADER_WRAP;
        log->Flags |= ELF_LOGFILE_HEADER_WRAP;
    }
    h.StartOffset = start;
    h.EndOffset = eof_at_off;
    h.CurrentRecordNumber = current;
    h.OldestRecordNumber = oldest;
    if (!force)
        h.Flags &= ~ELF_LOGFILE_LOGFULL_WRITTEN;
    st = ElfWriteHeader(log, &h);
    request->Status = st;
    for (uint32_t off : released)
        FixContextHandlesForRecord(off, start);
    ElfUnlockLog(log);
}

void PerformClearRequest(ELF_REQUEST *request) {
    ELF_LOG_FILE *log = request->LogFile;
    ELF_CLEAR_PKT *pkt = (ELF_CLEAR_PKT *)request->Pkt;
    if (pkt && pkt->BackupFileName && pkt->BackupFileName->Length) {
        ELF_BACKUP_PKT bpkt = {pkt->BackupFileName};
        ELF_REQUEST breq = {0, 0, log, 0, ELF_COMMAND_BACKUP, &bpkt};
        PerformBackupRequest(&breq);
        if (breq.Status != 0) {
            request->Status = breq.Status;
            return;
        }
    }
    if (log->ReadOnly) {
        request->Status = kAccessDenied;
        return;
    }
    NTSTATUS st = ElfLockLog(log);
    if (st) {
        request->Status = st;
        return;
    }
    st = ImportRegistryChanges(log, 1);
    if (st == 0 && ftruncate(log->Fd, kBase + ELF_EOF_RECORD_SIZE) != 0)
        st = kIoFailed;
    if (st == 0)
        log->Flags &= ~ELF_LOGFILE_HEADER_WRAP;
    int idx = std_log_index(log->LogModuleName);
    if (idx >= 0)
        ElfLastAlertTime[idx] = 0;
    ElfUnlockLog(log);
    request->Status = st;
}

void PerformBackupRequest(ELF_REQUEST *request) {
    ELF_LOG_FILE *log = request->LogFile;
    ELF_BACKUP_PKT *pkt = (ELF_BACKUP_PKT *)request->Pkt;
    Fdfuncs_use(3);
    NTSTATUS st = ElfLockLog(log);
    if (st) {
        request->Status = st;
        return;
    }
    EVENT_LOG_FILE_HEADER h;
    st = ElfReadHeader(log, &h);
    if (st) {
        request->Status = st;
        ElfUnlockLog(log);
        return;
    }

    // The name: what follows the first ':', checked, with slashes and in lower case.
    std::string name;
    if (pkt && pkt->BackupFileName && pkt->BackupFileName->Buffer)
        name.assign(pkt->BackupFileName->Buffer,
                    strnlen(pkt->BackupFileName->Buffer, pkt->BackupFileName->Length));
    size_t colon = name.find(':');
    if (colon != std::string::npos)
        name.erase(0, colon + 1);
    std::vector<char> fix(name.begin(), name.end());
    fix.push_back(0);
    st = 0;
    if (name.empty())
        st = kNameInvalid;
    else
        st = FixupInputNtPathname(fix.data(), 0, 1);
    if (st & 0x80000000u) {
        request->Status = st;
        ElfUnlockLog(log);
        return;
    }
    name = fix.data();
    for (char &c : name) {
        if (c == '\\')
            c = '/';
        c = char(tolower((unsigned char)c));
    }
    // A "." or ".." component would lead somewhere else than the name says.
    bool bad = name.empty();
    for (size_t i = 0; !bad && i <= name.size();) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        std::string comp = name.substr(i, j - i);
        if (comp == "." || comp == "..")
            bad = true;
        i = j + 1;
    }
    if (bad) {
        request->Status = kNameInvalid;
        ElfUnlockLog(log);
        return;
    }

    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0) {
        request->Status = errno == EEXIST   ? kNameExists
                          : errno == ENOENT ? kPathNotFound
                                            : kNameInvalid;
        ElfUnlockLog(log);
        return;
    }
    fchmod(fd, 0664);
    struct passwd *pw = lmgetpwnam("lanman");
    uid_t uid = pw ? pw->pw_uid : uid_t(-1);
    endpwent();
    struct group *gr = getgrnam("DOS----");
    if (pw && gr)
        if (fchown(fd, uid, gr->gr_gid) != 0)
            OZK_TRACE("backup: chown of %s failed\n", name.c_str());

    uint8_t *piece = (uint8_t *)lmmalloc(kCopyPiece);
    EVENT_LOG_FILE_HEADER bh = {ELF_LOGFILE_HEADER_SIZE,
                                ELF_SIGNATURE,
                                1,
                                1,
                                kBase,
                                kBase,
                                h.CurrentRecordNumber,
                                h.OldestRecordNumber,
                                0,
                                0,
                                log->Retention,
                                ELF_LOGFILE_HEADER_SIZE};
    uint8_t hb[48];
    ElfPackHeader(&bh, hb);
    st = piece ? elf_write_record(fd, hb, sizeof hb, 0) : kNoMemory;
    uint32_t copied = 0;
    if (st == 0) {
        if (h.StartOffset > h.EndOffset) {
            uint32_t seg = segment_end(log->Fd, h.StartOffset, h.MaxSize);
            st = copy_range(log->Fd, h.StartOffset, seg - h.StartOffset, fd, kBase, piece);
            copied = seg - h.StartOffset;
            if (st == 0)
                st = copy_range(log->Fd, kBase, h.EndOffset - kBase, fd, kBase + copied, piece);
            copied += h.EndOffset - kBase;
        } else {
            copied = h.EndOffset - h.StartOffset;
            st = copy_range(log->Fd, h.StartOffset, copied, fd, kBase, piece);
        }
    }
    if (st == 0) {
        uint8_t eof[40];
        ElfBuildEofRecord(eof, kBase, kBase + copied, h.CurrentRecordNumber, h.OldestRecordNumber);
        st = elf_write_record(fd, eof, sizeof eof, kBase + copied);
    }
    if (st == 0) {
        bh.EndOffset = kBase + copied;
        bh.MaxSize = bh.EndOffset + ELF_EOF_RECORD_SIZE;
        ElfPackHeader(&bh, hb);
        st = elf_write_record(fd, hb, sizeof hb, 0);
    }
    lmfree(piece);
    close(fd);
    if (st)
        unlink(name.c_str()); // a partial copy is no backup
    request->Status = st;
    ElfUnlockLog(log);
}

} // extern "C"
