// The saved logon record: one 136-byte file record per UNIX user in the home directory, written
// read-only, with the credential bytes transformed so the file never holds the password as
// typed. A record that is not exactly one well-formed record is removed when read.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "core/util.h"
#include "core/wksta.h"
#include "netstub/netapibuf.h"

namespace {

constexpr uint32_t kMagic = 0x01DF5EC6;
constexpr IniKeyId kWorkstationDomain = 0x2100;
constexpr uint32_t kAdministratorName = 8192;

// The file's layout; the record is written and read field by field at these offsets.
struct __attribute__((packed)) LogonRecord {
    uint8_t magic[4];
    char user[LOGONREC_USERLEN];
    uint8_t uid[4];
    uint8_t credential[LOGONREC_CREDLEN];
    char logonsrv[LOGONREC_SRVLEN];
    char logondomain[LOGONREC_DOMLEN];
    char wkstadomain[LOGONREC_DOMLEN];
    char computer[LOGONREC_CNAMELEN];
    char text[LOGONREC_TEXTLEN];
};
static_assert(sizeof(LogonRecord) == 136, "the saved logon record is 136 bytes");
static_assert(offsetof(LogonRecord, uid) == 28 && offsetof(LogonRecord, credential) == 32 &&
                  offsetof(LogonRecord, logonsrv) == 48 && offsetof(LogonRecord, computer) == 98 &&
                  offsetof(LogonRecord, text) == 115,
              "field offsets of the saved logon record");
constexpr size_t kRecordSize = sizeof(LogonRecord);

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A text into a field: at most size - 1 bytes, zero-padded.
void put_text(uint8_t *rec, size_t off, size_t size, const char *text) {
    memset(rec + off, 0, size);
    if (text)
        memcpy(rec + off, text, strnlen(text, size - 1));
}
bool terminated(const uint8_t *rec, size_t off, size_t size) {
    return memchr(rec + off, 0, size) != nullptr;
}
void get_text(char *out, const uint8_t *rec, size_t off, size_t size) {
    if (!out)
        return;
    size_t n = strnlen(reinterpret_cast<const char *>(rec + off), size - 1);
    memcpy(out, rec + off, n);
    out[n] = 0;
}
void set_empty(char *out) {
    if (out)
        *out = 0;
}

// The credential's bytes up to its first zero, within its 16, through the core library's
// reversible byte transformation (1 on writing, 0 on reading).
void transform(uint8_t *credential, int direction) {
    char buf[LOGONREC_CREDLEN + 1];
    memcpy(buf, credential, LOGONREC_CREDLEN);
    buf[LOGONREC_CREDLEN] = 0;
    rotatebits(buf, direction);
    memcpy(credential, buf, LOGONREC_CREDLEN);
    explicit_bzero(buf, sizeof buf);
}

// "<home>/.ozk.<euid>" in a new lmmalloc block; null without memory.
char *record_path(const char *home) {
    int n = snprintf(nullptr, 0, "%s/.ozk.%ld", home, static_cast<long>(geteuid()));
    if (n < 0)
        return nullptr;
    char *path = static_cast<char *>(lmmalloc(static_cast<size_t>(n) + 1));
    if (path)
        snprintf(path, static_cast<size_t>(n) + 1, "%s/.ozk.%ld", home,
                 static_cast<long>(geteuid()));
    return path;
}

const char *workstation_domain() {
    const char *d = Ini_str_value(kWorkstationDomain);
    return d ? d : "";
}

void empty_outs(char *credential, char *logonsrv, char *logondomain, char *text, char *computer) {
    if (credential)
        memset(credential, 0, LOGONREC_CREDLEN);
    set_empty(logonsrv);
    set_empty(logondomain);
    set_empty(text);
    set_empty(computer);
}

void upper_into(char *out, const char *name) {
    if (!out)
        return;
    size_t n = strnlen(name, LOGONREC_USERLEN - 1);
    memcpy(out, name, n);
    out[n] = 0;
    strupper(out);
}

// A record fit to take over: its size, its magic and every text terminated within its field.
bool well_formed(const uint8_t *rec) {
    return get32(rec) == kMagic && terminated(rec, offsetof(LogonRecord, user), LOGONREC_USERLEN) &&
           terminated(rec, offsetof(LogonRecord, logonsrv), LOGONREC_SRVLEN) &&
           terminated(rec, offsetof(LogonRecord, logondomain), LOGONREC_DOMLEN) &&
           terminated(rec, offsetof(LogonRecord, wkstadomain), LOGONREC_DOMLEN) &&
           terminated(rec, offsetof(LogonRecord, computer), LOGONREC_CNAMELEN) &&
           terminated(rec, offsetof(LogonRecord, text), LOGONREC_TEXTLEN);
}

} // namespace

extern "C" {

int logon_set(const char *text) {
    struct passwd *pw = lmgetpwuid(geteuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir)
        return 1;
    char *path = record_path(pw->pw_dir);
    if (!path)
        return 1;

    char user[LOGON_USERLEN] = {}, password[LOGON_PWLEN] = {}, srv[LOGON_SRVLEN] = {},
         dom[LOGON_DOMLEN] = {}, cname[LOGON_CNAMELEN] = {};
    uint32_t uid = 0;
    logoninfo(user, &uid, password, srv, dom, cname, LOGON_GET);
    int result = 1;
    if (!user[0]) {
        result = unlink(path) == 0 || errno == ENOENT ? 0 : 1;
    } else {
        uint8_t rec[kRecordSize] = {};
        put32(rec, kMagic);
        put_text(rec, offsetof(LogonRecord, user), LOGONREC_USERLEN, user);
        put32(rec + offsetof(LogonRecord, uid), uid);
        memcpy(rec + offsetof(LogonRecord, credential), password, LOGONREC_CREDLEN);
        transform(rec + offsetof(LogonRecord, credential), 1);
        put_text(rec, offsetof(LogonRecord, logonsrv), LOGONREC_SRVLEN, srv);
        put_text(rec, offsetof(LogonRecord, logondomain), LOGONREC_DOMLEN, dom);
        put_text(rec, offsetof(LogonRecord, wkstadomain), LOGONREC_DOMLEN, workstation_domain());
        put_text(rec, offsetof(LogonRecord, computer), LOGONREC_CNAMELEN, cname);
        put_text(rec, offsetof(LogonRecord, text), LOGONREC_TEXTLEN, text);

        chmod(path, 0200); // a missing file is created below
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0200);
        if (fd >= 0) {
            bool written = write(fd, rec, kRecordSize) == static_cast<ssize_t>(kRecordSize);
            fchmod(fd, 0400);
            close(fd);
            if (written)
                result = 0;
            else
                unlink(path);
        }
        explicit_bzero(rec, sizeof rec);
    }
    explicit_bzero(password, sizeof password);
    lmfree(path);
    return result;
}

int logon_get(char *user, uint32_t *uid, char *credential, char *logonsrv, char *logondomain,
              char *text, char *computer) {
    if (const char *forced = getenv("OZKUSER")) {
        upper_into(user, forced);
        if (uid)
            *uid = 0;
        empty_outs(credential, logonsrv, logondomain, text, computer);
        return 1;
    }
    struct passwd *pw = lmgetpwuid(geteuid());
    endpwent();
    if (!pw)
        return -1;
    if (!pw->pw_dir || !*pw->pw_dir)
        return 0;
    char *path = record_path(pw->pw_dir);
    if (!path)
        return -1;

    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        lmfree(path);
        if (err != ENOENT || geteuid() != 0)
            return 0;
        // Root without a record acts as the administrator, unless it acts on another server.
        if (active_server && strlen(active_server) > 2) {
            const char *self = getozkname();
            if (!self || strcasecmp(active_server + 2, self) != 0)
                return 0;
        }
        char *admin = GetSamMessageString(kAdministratorName);
        upper_into(user, admin ? admin : "");
        lmfree(admin);
        if (uid)
            *uid = 0;
        empty_outs(credential, logonsrv, logondomain, text, computer);
        return 2;
    }

    uint8_t rec[kRecordSize + 1] = {};
    struct stat st = {};
    ssize_t got = read(fd, rec, sizeof rec);
    bool sized = fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(kRecordSize);
    close(fd);
    int result = 0;
    if (got <= 0) {
        // Nothing to read: the file stays.
    } else if (got != static_cast<ssize_t>(kRecordSize) || !sized || !well_formed(rec)) {
        unlink(path);
    } else {
        const char *wdom = reinterpret_cast<const char *>(rec + offsetof(LogonRecord, wkstadomain));
        const char *ldom = reinterpret_cast<const char *>(rec + offsetof(LogonRecord, logondomain));
        // A logon to the workstation's former domain ends when the workstation changes domain.
        if (strcmp(wdom, workstation_domain()) != 0 && strcasecmp(ldom, wdom) == 0) {
            unlink(path);
        } else {
            get_text(user, rec, offsetof(LogonRecord, user), LOGONREC_USERLEN);
            if (uid)
                *uid = get32(rec + offsetof(LogonRecord, uid));
            if (credential) {
                transform(rec + offsetof(LogonRecord, credential), 0);
                memcpy(credential, rec + offsetof(LogonRecord, credential), LOGONREC_CREDLEN);
            }
            get_text(logonsrv, rec, offsetof(LogonRecord, logonsrv), LOGONREC_SRVLEN);
            get_text(logondomain, rec, offsetof(LogonRecord, logondomain), LOGONREC_DOMLEN);
            get_text(text, rec, offsetof(LogonRecord, text), LOGONREC_TEXTLEN);
            get_text(computer, rec, offsetof(LogonRecord, computer), LOGONREC_CNAMELEN);
            result = 1;
        }
    }
    explicit_bzero(rec, sizeof rec);
    lmfree(path);
    return result;
}

int OZKLogonContinue(void) {
    SetServerLocale();
    char user[LOGONREC_USERLEN] = {}, credential[LOGONREC_CREDLEN + 1] = {},
         srv[LOGONREC_SRVLEN] = {}, dom[LOGONREC_DOMLEN] = {}, text[LOGONREC_TEXTLEN] = {},
         cname[LOGONREC_CNAMELEN] = {};
    uint32_t uid = 0;
    int r = logon_get(user, &uid, credential, srv, dom, text, cname);
    if (r == 1 || r == 2)
        logoninfo(user, &uid, credential, srv, dom, cname, LOGON_SET);
    explicit_bzero(credential, sizeof credential);
    if (r == -1 || r == 0)
        return r;
    return r == 2 ? 1 : 0;
}

} // extern "C"
