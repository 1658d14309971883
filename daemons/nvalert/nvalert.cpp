// ozk.nvalert: registers with the alerter for ADMIN, ERRORLOG, USER and PRINTING on its own
// mailslot, maps each alert to an NMVT generic alert record and appends it to the log under the
// root; the start-up values of the service frame.
#include "nvalert.h"

#include "core/alerts.h"
#include "core/debug.h"
#include "core/lmsvc.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/ini.h"
#include "core/wksta.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Turns alerts arriving on a mailslot into log records, as a daemon run by the service frame
// through the nvalert_daemon table. At set-up the workstation facts are read, a queue and its task
// are made, and the mailslot is opened, polled and registered for the alert classes. From then on
// the poller puts the ready descriptor on the queue, nva_task reads one message, and
// nvalert_handle maps it and appends the record. The queue, the slot, the facts and the last
// request block are statics shared by these steps.
TaskQueue *nvaq = nullptr;
int slot = -1;
NvaWksta wksta;
unsigned char request[NVALERT_REQUESTSIZE];

// stop() has its own list of these classes in reverse order, so a class added here must be added
// there too.
const char *const classes[] = {"ADMIN", "ERRORLOG", "USER", "PRINTING"};

std::string log_path() {
    return std::string(getozkpath()) + "/" + NVALERT_LOG;
}

// Opens the log for appending, made owner lanman and mode 0640; never through a link.
int log_open(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return -1;
    struct stat st;
    // A FIFO, a device or any other non-regular file is refused. errno is set after close, which
    // may change it, because nvalert_append returns it to its caller.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Size 0 means the file is new, so a log already in use keeps its owner and mode. fchmod is
    // needed since the umask can take bits away from the mode given to open.
    if (st.st_size == 0) {
        if (struct passwd *pw = getpwnam("lanman"); pw != nullptr && geteuid() == 0)
            if (fchown(fd, pw->pw_uid, pw->pw_gid) != 0)
                OZK_TRACE("nvalert: log owner not set: %d\n", errno);
        fchmod(fd, 0640);
    }
    return fd;
}

void fill_request(uint16_t reclen, uint32_t offset) {
    memset(request, 0, sizeof request);
    uint16_t len = NVALERT_REQUESTSIZE, zero = 0;
    uint32_t zero32 = 0;
    memcpy(request + 0, &len, 2);
    request[2] = 1;
    request[3] = 0;
    memcpy(request + 4, &zero, 2);
    memcpy(request + 8, &zero32, 4);
    request[12] = 0xC0;
    request[13] = 0;
    memcpy(request + 14, "NVALERT", 7);
    memcpy(request + 22, &reclen, 2);
    memcpy(request + 24, &offset, 4);
}

// The workstation facts: level 0 asked for its size first, then into a buffer of that size.
unsigned wksta_read() {
    uint16_t need = 0;
    unsigned rc = NetWkstaGetInfo(nullptr, 0, nullptr, 0, &need);
    if (rc != 0 && rc != 2123 && rc != 234)
        return rc;
    // At least the size of the structure, so that the fixed fields read below lie inside the
    // buffer whatever need says.
    std::vector<char> buf(need > sizeof(wksta_info_0) ? need : sizeof(wksta_info_0));
    if ((rc = NetWkstaGetInfo(nullptr, 0, buf.data(), (unsigned)buf.size(), &need)) != 0)
        return rc;
    const wksta_info_0 *w = (const wksta_info_0 *)buf.data();
    wksta.computer = w->wki0_computername != nullptr ? w->wki0_computername : "";
    wksta.root = w->wki0_root != nullptr ? w->wki0_root : "";
    // Each number is kept as two EBCDIC digits, 0xF0 being the digit 0: version 2.1 becomes F0 F2
    // F0 F1, which nva_record copies unchanged. The % 100 keeps the tens digit in range.
    unsigned major = w->wki0_ver_major % 100, minor = w->wki0_ver_minor % 100;
    wksta.ver[0] = (unsigned char)(0xF0 + major / 10);
    wksta.ver[1] = (unsigned char)(0xF0 + major % 10);
    wksta.ver[2] = (unsigned char)(0xF0 + minor / 10);
    wksta.ver[3] = (unsigned char)(0xF0 + minor % 10);
    return 0;
}

void nva_task() {
    task_set_name("NVALERT");
    static unsigned char buf[NVALERT_MSGSIZE];
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(nvaq, &fd, &events);
        if (fd < 0)
            continue;
        if (events & (POLLERR | POLLHUP | POLLNVAL))
            nva_event(1, "NVALERT", 9006, "");
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot((int)fd, (char *)buf, &n, &next, &prio, 0) != 0 || n == 0)
            continue;
        nvalert_handle(buf, n);
    }
}

// The server service must answer before the forwarder starts.
int server_check() {
    char buf[28];
    uint16_t need = 0;
    if (unsigned rc = NetServiceGetInfo(nullptr, "SERVER", 1, buf, sizeof buf, &need); rc != 0) {
        OZK_TRACE("nvalert: server service not queried: %u\n", rc);
        nva_event(1, "NVALERT", 6299, "");
    }
    return 0;
}

// The order matters: nva_task uses nvaq at once, so the queue comes before the task, and the slot
// must exist and be polled before nvalert_register asks for alerts on it. Calling nvalert_msg3037
// here fills its cache before the first alert.
int setup() {
    if (unsigned rc = wksta_read(); rc != 0) {
        std::string code = std::to_string(rc);
        nva_event(1, "NVALERT", 6299, code.c_str(), "");
    }
    nvalert_msg3037();
    nvaq = queue_alloc("NVALERTQ");
    if (nvaq == nullptr || task_create(nva_task, nullptr, 0, 0) == nullptr)
        nva_event(1, "NVALERT", SVCD_EV_QUEUE, "");
    if (DosMakeMailslot(NVALERT_MAILSLOT, NVALERT_MSGSIZE, NVALERT_SLOTSIZE, &slot) != 0)
        nva_event(1, "NVALERT", SVCD_EV_MAILSLOT, NVALERT_MAILSLOT, "");
    fpoll_add(slot, queue_put, nvaq, slot, POLLIN);
    nvalert_register();
    return 0;
}

// Polling ends before the slot is deleted, so the poller is not left with a dead descriptor. slot
// goes back to -1 so that a second call does not delete it again.
void stop() {
    if (slot >= 0) {
        fpoll_delete(slot);
        DosDeleteMailslot(slot);
        slot = -1;
    }
    for (const char *cls : {"PRINTING", "USER", "ERRORLOG", "ADMIN"})
        NetAlertStop(cls, NVALERT_MAILSLOT);
}

// The end of the poll loop is a failure of the forwarder.
void poll_end() {
    nva_event(1, "NVALERT", 6299, "");
}

const SvcdSignal signals[] = {
    {SIGTERM, SVCD_SIG_STOP, 0}, {SIGHUP, SVCD_SIG_STOP, 0},
    {SIGABRT, SVCD_SIG_STOP, 0}, {SIGILL, SVCD_SIG_STOP, 0},
    {SIGTRAP, SVCD_SIG_STOP, 0}, {SIGFPE, SVCD_SIG_STOP, 0},
    {SIGBUS, SVCD_SIG_STOP, 0},  {SIGSEGV, SVCD_SIG_STOP, 0},
    {SIGSYS, SVCD_SIG_STOP, 0},  {0, 0, 0},
};

} // namespace

const SvcDaemon nvalert_daemon = {
    "OZK.NVALERT",
    "NVALERT",
    "ozk.nvalert",
    1,
    1,
    SVCD_GUARD_LOCKFILE,
    ".LCK.nva",
    6299,
    1,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    server_check,
    setup,
    nullptr,
    stop,
    poll_end,
    signals,
};

void nva_event(int fatal, const char *source, uint32_t event, ...) {
    va_list ap;
    va_start(ap, event);
    svcd_vevent(fatal ? SVCD_FATAL : SVCD_LOG, 2, source, event, ap);
    va_end(ap);
}

NvaWksta *nvalert_wksta(void) {
    return &wksta;
}

const std::string &nvalert_msg3037(void) {
    static std::string text;
    static bool read = false;
    if (!read) {
        // Set before the read, so a failed read is not tried again and the text stays empty.
        read = true;
        char buf[64];
        unsigned len = 0, full = 0;
        if (lmgetmessage(nullptr, 0, buf, sizeof buf, 3037, -1, &len, &full, 0) == 0) {
            text.assign(buf, len < sizeof buf ? len : sizeof buf);
            // Line ends go before the cut to 32 bytes, because nva_summarize compares the text
            // with an alert string for equality.
            while (!text.empty() &&
                   (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
                text.pop_back();
            if (text.size() > 32)
                text.resize(32);
        }
    }
    return text;
}

// A summary failure is logged as a warning but a write failure is just traced, so NVA_OK means
// mapped, not necessarily written. nva_summarize drops ERRORLOG alerts whose service is NVALERT,
// which keeps the forwarder's own events from feeding back.
NvaResult nvalert_handle(const unsigned char *rec, int len) {
    NvaSummary s;
    NvaResult r = nva_summarize(rec, len, nvalert_msg3037(), &s);
    if (r == NVA_SUMMARYFAIL)
        nva_event(0, "NVALERT", 9006, "");
    if (r != NVA_OK)
        return r;
    std::vector<unsigned char> record = nva_record(s, wksta);
    if (int err = nvalert_append(record.data(), record.size()); err != 0)
        OZK_TRACE("nvalert: record not written: %d\n", err);
    return NVA_OK;
}

int nvalert_append(const unsigned char *rec, size_t len) {
    std::string path = log_path();
    int fd = log_open(path);
    if (fd < 0)
        return errno;
    struct stat st;
    // The 2 is the length prefix. With a limit of 1048576, a log of 1048274 bytes and a 300-byte
    // record reach it exactly, so the log moves first; rename replaces an earlier ".old".
    if (fstat(fd, &st) == 0 && (size_t)st.st_size + 2 + len >= NVALERT_LOGMAX) {
        close(fd);
        std::string old = path + ".old";
        if (rename(path.c_str(), old.c_str()) != 0)
            return errno;
        if ((fd = log_open(path)) < 0)
            return errno;
        fstat(fd, &st);
    }
    // Prefix and record go out in one write, so with O_APPEND they are placed together. A length
    // of 300 is stored as 01 2C.
    std::vector<unsigned char> out;
    out.reserve(2 + len);
    out.push_back((unsigned char)(len >> 8));
    out.push_back((unsigned char)len);
    out.insert(out.end(), rec, rec + len);
    ssize_t n = write(fd, out.data(), out.size());
    int err = n == (ssize_t)out.size() ? 0 : n < 0 ? errno : EIO;
    close(fd);
    // st has the size from before the write, so the offset skips the prefix: in an empty log a
    // 200-byte record is at 2 and the next one at 204. After a failure the block still describes
    // the previous record.
    if (err == 0)
        fill_request((uint16_t)len, (uint32_t)st.st_size + 2);
    return err;
}

const unsigned char *nvalert_request(void) {
    return request;
}

void nvalert_register(void) {
    for (const char *cls : classes) {
        int rc = NetAlertStart(cls, NVALERT_MAILSLOT, NVALERT_MSGSIZE);
        if (rc == 2430) {
            NetAlertStop(cls, NVALERT_MAILSLOT);
            rc = NetAlertStart(cls, NVALERT_MAILSLOT, NVALERT_MSGSIZE);
        }
        if (rc != 0) {
            std::string code = std::to_string(rc);
            nva_event(1, "NVALERT", 9001, cls, code.c_str(), "");
        }
    }
}
