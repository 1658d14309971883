// The eventlog managers: each turns its wire strings into the engine's multibyte text (W forms
// within their Length, A forms as exactly Length bytes) and calls the event-log engine. A
// backup log is opened only as a regular file that is none of the live logs and that the caller
// may read, and its registration ends with its last handle.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/fsi.h"
#include "elfsvc.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/paths.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/unixperm.h"

namespace {

using namespace eventlog;

constexpr NTSTATUS kInvalidParameter = 0xC000000D;
constexpr NTSTATUS kNoMemory = 0xC0000017;
constexpr NTSTATUS kAccessDenied = 0xC0000022;
constexpr NTSTATUS kInvalidBuffer = 0xC000002D;
constexpr uint32_t kModuleBytes = 32; // an open's module name: its first 16 characters
constexpr ACCESS_MASK kFileReadData = 0x1;

// The text of a counted UTF-16 string, at most limit bytes of it and up to a NUL inside it. An
// odd length, or a length without text, is refused.
NTSTATUS text_of(const RPC_UNICODE_STRING *s, uint32_t limit, std::string *out) {
    // Cleared first, so a null or zero-length string succeeds with empty text; callers that need a
    // name must check for that themselves.
    out->clear();
    if (!s || s->Length == 0)
        return 0;
    if ((s->Length & 1) || !s->Buffer || s->Length > s->MaximumLength)
        return kInvalidParameter;
    // Length counts bytes and the loop counts 16-bit units. With a limit of 32, a Length of 40
    // gives 16 units and a Length of 22 gives 11.
    uint32_t units = (s->Length < limit ? s->Length : limit) / 2;
    for (uint32_t i = 0; i < units; i++)
        if (s->Buffer[i] == 0) {
            units = i;
            break;
        }
    if (units == 0)
        return 0;
    // Sized by the converter for exactly these units, since one UTF-16 unit may need several
    // bytes. The extra byte keeps the vector from being empty.
    std::vector<char> buf(NtFixedUnicodeBufferToMbsBufferLength(s->Buffer, 2 * units) + 1);
    uint32_t got = 0;
    NTSTATUS st = NtFixedUnicodeBufferToMbsBuffer(s->Buffer, 2 * units, buf.data(),
                                                  (uint32_t)buf.size(), &got, 0);
    if (st)
        return st;
    // The converter's count is held to the buffer's size, and the text is then cut at the first
    // NUL, so a terminator it may have counted does not become part of the string.
    out->assign(buf.data(), got < buf.size() ? got : buf.size());
    out->resize(strnlen(out->c_str(), out->size()));
    return 0;
}

NTSTATUS text_of(const RPC_UNICODE_STRING *s, std::string *out) {
    // Length is an even 16-bit number here, at most 0xFFFE, so this limit never cuts anything.
    return text_of(s, 0xFFFF, out);
}

// An A form's text: exactly Length bytes, terminated in the copy.
std::string text_of(const RPC_STRING *s) {
    if (!s || !s->Buffer || s->Length == 0)
        return std::string();
    // Copies by Length before looking for a NUL, because the wire text need not have one. A Length
    // of 12 over "Application" and its terminator gives the 11 letters.
    std::string t(s->Buffer, s->Length);
    t.resize(strnlen(t.c_str(), t.size()));
    return t;
}

// A counted multibyte string over text (which must outlive it).
MBSCHAR_STRING counted(const std::string &text) {
    // Length leaves out the terminator and MaximumLength includes it: "System" gives 6 and 7. Only
    // the pointer is stored, so callers keep the text in a local variable until the engine call
    // returns.
    MBSCHAR_STRING s;
    s.Length = (uint16_t)text.size();
    s.MaximumLength = (uint16_t)(text.size() + 1);
    s.Buffer = const_cast<char *>(text.c_str());
    return s;
}

// Compares device and inode instead of names, so a hard link or another spelling of a live log's
// path is recognised too. A null path, or one that cannot be examined, matches nothing.
bool same_file(const struct stat &a, const char *path) {
    struct stat b;
    return path && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A backup log must be a regular file reached without a final symbolic link, none of the three
// live logs, and readable by the caller under the server's file checks (ACL and UNIX).
NTSTATUS check_backup_file(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the FIFO is then
    // refused as not being a regular file. O_NOFOLLOW makes the open fail if the last component is
    // a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0xC0000034 : kAccessDenied;
    struct stat st;
    // The type and identity come from the descriptor just opened, not from a second lookup of the
    // name.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!ok)
        return kAccessDenied;
    for (const char *module : {"System", "Security", "Application"})
        if (same_file(st, GetLogFileName(module)))
            return kAccessDenied;
    FSI_pathid *pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!pid)
        return kNoMemory;
    NTSTATUS status = 0;
    SmbRequest *req = srv_curreq();
    // The name mode comes from the current SMB request; a call without one uses 0.
    if (FSI_getpathid(path.c_str(), path.c_str() + path.size(), req ? name_mode(req) : 0, pid) !=
        0) {
        status = kAccessDenied;
    } else {
        ACCESS_MASK granted = 0;
        NTSTATUS st2 = 0;
        uint8_t audit[2] = {};
        SUBJECT_CONTEXT *subject = AdtCurrentSubject();
        // Remembers whether the request already carried an error, so that the clean-up below
        // removes only one set by these checks and an earlier error survives.
        bool had_error = req && error_set(req);
        // Both the access check and the audit step must succeed; a failure of either denies the
        // file.
        if (!accesscheckaudit(path.c_str(), pid, subject, kFileReadData, FALSE, &SepFileMapping,
                              nullptr, &granted, &st2, audit) ||
            !audit_fileaccess(pid, subject, UNIX_READ, audit))
            status = kAccessDenied;
        // The denial is this call's status, not an error of the SMB request that carries it.
        if (req && !had_error && error_set(req))
            seterror(0, 0, 0);
    }
    lmfree(pid);
    return status;
}

// Opens the backup log file named by the DOS path dos under a new module name.
NTSTATUS open_backup(const std::string &dos, uint32_t major, uint32_t minor, ELF_LOG_HANDLE **h) {
    *h = nullptr;
    if (dos.empty())
        return kInvalidParameter;
    char module[64];
    // The number is used up even if the path is refused below. The first name is $BACKUP000000,
    // and even a ten-digit number fits the buffer.
    snprintf(module, sizeof module, "$BACKUP%06u", elfmgr::BackupModuleNumber++);
    std::string path;
    if (!elfmgr::backup_path(dos.c_str(), &path))
        return kInvalidParameter;
    if (NTSTATUS st = check_backup_file(path))
        return st;
    // The engine's log record goes on using the path after this function returns, so it gets a
    // heap copy and not the local string.
    char *kept = lmstrdup(path.c_str());
    if (!kept)
        return kNoMemory;
    NTSTATUS st = SetUpDataStruct(kept, 0, 0, module, 0, 2);
    // The sign test takes statuses with the top bit set as failures: 0xC0000022 is negative, while
    // 0 and informational values such as 0x40000000 go on to the open.
    if ((int32_t)st < 0) {
        // A log that could not be read is dropped again (and its path with it).
        if (ElfUnregisterLogFile(module) != 0 && !FindLogFileFromName(module))
            lmfree(kept);
        return st;
    }
    st = AdtOpenEL(nullptr, module, nullptr, major, minor, h, 1);
    // The flag marks the handle as one on a backup log. If the open fails there is no handle whose
    // close could end the registration, so it is ended here.
    if (st == 0)
        (*h)->Flags |= ELF_LOG_HANDLE_BACKUP_LOG;
    else
        ElfUnregisterLogFile(module);
    return st;
}

// The module name of a read-only (backup) log the handle refers to, else empty.
std::string backup_module(ELF_LOG_HANDLE *h) {
    // The signature is checked before the atom is used, so a null handle or one with another
    // signature yields an empty name, as does a log that is not read-only.
    if (!h || h->Signature != ELF_LOG_HANDLE_SIGNATURE)
        return std::string();
    ELF_ATOM_RECORD *a = GetAtomStruc(h->Atom);
    if (!a || !a->LogFile || !a->LogFile->ReadOnly || !a->LogFile->LogModuleName)
        return std::string();
    // Returned as a copy, because close_handle needs the name after the handle has been closed.
    return a->LogFile->LogModuleName;
}

// Closes the handle; a backup log it was the last user of is unregistered.
NTSTATUS close_handle(ELF_LOG_HANDLE **h, bool deregister) {
    // The name must be fetched before the close, since it is reached through the handle.
    std::string backup = backup_module(*h);
    NTSTATUS st = deregister ? AdtDeregisterEventSource(h) : AdtCloseEL(h);
    // The engine sets the handle to null when it has closed it. If the handle is still set, the
    // log stays registered.
    if (!backup.empty() && !*h)
        ElfUnregisterLogFile(backup.c_str());
    return st;
}

NTSTATUS open_log(const std::string &module, uint32_t major, uint32_t minor, ELF_LOG_HANDLE **h,
                  bool source) {
    *h = nullptr;
    // The last argument tells the engine what kind of handle to make: 2 for an event source, 1 for
    // an opened log, as open_backup also passes.
    return AdtOpenEL(nullptr, module.c_str(), nullptr, major, minor, h, source ? 2 : 1);
}

// Builds the array of string pointers the engine expects and writes the event. Three layers depend
// on each other: list points into strings, and strings point into the text of texts, so all of
// them must stay unchanged until the engine returns.
NTSTATUS report(ELF_LOG_HANDLE *h, uint32_t time, uint16_t type, uint16_t category,
                uint32_t event_id, const std::vector<std::string> &texts, uint32_t data_size,
                const std::string &computer, RPC_SID *sid, unsigned char *data, uint16_t flags) {
    std::vector<MBSCHAR_STRING> strings;
    std::vector<const MBSCHAR_STRING *> list;
    strings.reserve(texts.size());
    for (const std::string &t : texts)
        strings.push_back(counted(t));
    // The addresses are taken in a second pass, once strings has its final size, because growth
    // could move its elements.
    for (const MBSCHAR_STRING &s : strings)
        list.push_back(&s);
    return AdtReportEvent(h, time, type, category, event_id, (uint16_t)texts.size(), data_size,
                          computer.c_str(), sid, list.empty() ? nullptr : list.data(), data, flags);
}

} // namespace

namespace elfmgr {

uint32_t BackupModuleNumber;

// Turns a DOS path into the server's form: the part up to the first colon is dropped, backslashes
// become slashes and A to Z become lower case, so C:\Logs\App.evt gives /logs/app.evt. A path
// without a colon, or not absolute after it, is refused, and *path is written only on success.
bool backup_path(const char *dos, std::string *path) {
    const char *colon = strchr(dos, ':');
    if (!colon)
        return false;
    std::string p;
    for (const char *c = colon + 1; *c; c++)
        p += *c == '\\' ? '/' : (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
    if (p.empty() || p[0] != '/')
        return false;
    // No "." or ".." component: the name stays where the client spelled it.
    for (size_t at = 0; at < p.size();) {
        size_t end = p.find('/', at + 1);
        // at stands on a slash and end on the next one. For /logs/app.evt the parts are "logs" (at
        // 0, end 5) and "app.evt" (at 5, no further slash). Whole components are compared, so a
        // name like a..b passes.
        std::string part = p.substr(at + 1, (end == std::string::npos ? p.size() : end) - at - 1);
        if (part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            break;
        at = end;
    }
    *path = p;
    return true;
}

// Closes a handle that the client left open, in the same way as ElfrCloseEL, so a backup log's
// registration ends here as well. Only the local copy of the pointer becomes null, and nobody
// receives the status.
void HandleRundown(void *user) {
    ELF_LOG_HANDLE *h = static_cast<ELF_LOG_HANDLE *>(user);
    close_handle(&h, false);
}

uint32_t ElfrClearELFW(ELF_LOG_HANDLE *h, RPC_UNICODE_STRING *backup) {
    // A null pointer clears the log without a backup. A string that is present but empty is passed
    // on as an empty name, and the engine decides about it.
    if (!backup)
        return AdtClearELF(h, nullptr);
    std::string name;
    if (NTSTATUS st = text_of(backup, &name))
        return st;
    MBSCHAR_STRING s = counted(name);
    return AdtClearELF(h, &s);
}

uint32_t ElfrBackupELFW(ELF_LOG_HANDLE *h, RPC_UNICODE_STRING *backup) {
    std::string name;
    if (NTSTATUS st = text_of(backup, &name))
        return st;
    MBSCHAR_STRING s = counted(name);
    return AdtBackupELF(h, &s);
}

uint32_t ElfrCloseEL(ELF_LOG_HANDLE **h) {
    // The caller's handle is null afterwards even if the close failed, so the status is the only
    // sign of a failure.
    NTSTATUS st = close_handle(h, false);
    *h = nullptr;
    return st;
}

uint32_t ElfrDeregisterEventSource(ELF_LOG_HANDLE **h) {
    return close_handle(h, true);
}

uint32_t ElfrNumberOfRecords(ELF_LOG_HANDLE *h, uint32_t *count) {
    return AdtNumberOfRecords(h, count);
}

uint32_t ElfrOldestRecord(ELF_LOG_HANDLE *h, uint32_t *number) {
    return AdtOldestRecord(h, number);
}

uint32_t ElfrChangeNotify(ELF_LOG_HANDLE *, RPC_CLIENT_ID, uint32_t) {
    return 0;
}

uint32_t ElfrOpenELW(uint16_t *, RPC_UNICODE_STRING *module, RPC_UNICODE_STRING *, uint32_t major,
                     uint32_t minor, ELF_LOG_HANDLE **h) {
    *h = nullptr;
    std::string name;
    // Only the first 16 characters of the module name count: "Application" has 11 and passes
    // whole, while a 17-letter name loses its last letter. The handle was set to null above, so a
    // failed conversion does not hand back an old value.
    if (NTSTATUS st = text_of(module, kModuleBytes, &name))
        return st;
    return open_log(name, major, minor, h, false);
}

uint32_t ElfrRegisterEventSourceW(uint16_t *, RPC_UNICODE_STRING *module, RPC_UNICODE_STRING *,
                                  uint32_t major, uint32_t minor, ELF_LOG_HANDLE **h) {
    *h = nullptr;
    std::string name;
    // Unlike ElfrOpenELW, this uses the whole source name.
    if (NTSTATUS st = text_of(module, &name))
        return st;
    return open_log(name, major, minor, h, true);
}

uint32_t ElfrOpenBELW(uint16_t *, RPC_UNICODE_STRING *name, uint32_t major, uint32_t minor,
                      ELF_LOG_HANDLE **h) {
    *h = nullptr;
    std::string dos;
    // An empty name converts without an error and is then refused by open_backup.
    if (NTSTATUS st = text_of(name, &dos))
        return st;
    return open_backup(dos, major, minor, h);
}

uint32_t ElfrReadELW(ELF_LOG_HANDLE *h, uint32_t flags, uint32_t record, uint32_t size,
                     unsigned char *buffer, uint32_t *read, uint32_t *needed) {
    if (!buffer || !read || !needed)
        return kInvalidBuffer;
    // The first argument tells the two read calls apart: 1 here, 2 in ElfrReadELA.
    return read_event_log(1, h, flags, record, size, buffer, read, needed);
}

uint32_t ElfrReportEventW(ELF_LOG_HANDLE *h, uint32_t time, uint16_t type, uint16_t category,
                          uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                          RPC_UNICODE_STRING *computer, RPC_SID *sid, RPC_UNICODE_STRING **strings,
                          unsigned char *data, uint16_t flags, uint32_t *, uint32_t *) {
    // A null array is accepted only with a count of 0.
    if (nstrings && !strings)
        return kInvalidParameter;
    std::string host;
    if (NTSTATUS st = text_of(computer, &host))
        return st;
    std::vector<std::string> texts(nstrings);
    // All strings are converted before anything is reported, so one bad string means that no event
    // is written. A null entry becomes an empty text and keeps its place, so the later strings
    // keep their numbers.
    for (uint16_t i = 0; i < nstrings; i++)
        if (NTSTATUS st = text_of(strings[i], &texts[i]))
            return st;
    return report(h, time, type, category, event_id, texts, data_size, host, sid, data, flags);
}

uint32_t ElfrClearELFA(ELF_LOG_HANDLE *h, RPC_STRING *backup) {
    if (!backup)
        return AdtClearELF(h, nullptr);
    // The A conversion has no failure status: a null buffer or a zero Length simply gives an empty
    // name.
    std::string name = text_of(backup);
    MBSCHAR_STRING s = counted(name);
    return AdtClearELF(h, &s);
}

uint32_t ElfrBackupELFA(ELF_LOG_HANDLE *h, RPC_STRING *backup) {
    std::string name = text_of(backup);
    MBSCHAR_STRING s = counted(name);
    return AdtBackupELF(h, &s);
}

uint32_t ElfrOpenELA(char *, RPC_STRING *module, RPC_STRING *, uint32_t major, uint32_t minor,
                     ELF_LOG_HANDLE **h) {
    return open_log(text_of(module), major, minor, h, false);
}

uint32_t ElfrRegisterEventSourceA(char *, RPC_STRING *module, RPC_STRING *, uint32_t major,
                                  uint32_t minor, ELF_LOG_HANDLE **h) {
    return open_log(text_of(module), major, minor, h, true);
}

uint32_t ElfrOpenBELA(char *, RPC_STRING *name, uint32_t major, uint32_t minor,
                      ELF_LOG_HANDLE **h) {
    // From here the A form takes the same path as ElfrOpenBELW, with the same file checks and
    // registration.
    return open_backup(text_of(name), major, minor, h);
}

uint32_t ElfrReadELA(ELF_LOG_HANDLE *h, uint32_t flags, uint32_t record, uint32_t size,
                     unsigned char *buffer, uint32_t *read, uint32_t *needed) {
    if (!buffer || !read || !needed)
        return kInvalidBuffer;
    return read_event_log(2, h, flags, record, size, buffer, read, needed);
}

uint32_t ElfrReportEventA(ELF_LOG_HANDLE *h, uint32_t time, uint16_t type, uint16_t category,
                          uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                          RPC_STRING *computer, RPC_SID *sid, RPC_STRING **strings,
                          unsigned char *data, uint16_t flags, uint32_t *, uint32_t *) {
    if (nstrings && !strings)
        return kInvalidParameter;
    std::vector<std::string> texts(nstrings);
    // As in the W form, a null entry stays in the list as an empty text, so the count passed on
    // equals nstrings.
    for (uint16_t i = 0; i < nstrings; i++)
        texts[i] = text_of(strings[i]);
    return report(h, time, type, category, event_id, texts, data_size, text_of(computer), sid, data,
                  flags);
}

} // namespace elfmgr
