#include "oldacct/oldacct.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/ipc.h"
#include "core/util.h"

namespace oldacct {

namespace {

constexpr off_t kLockByte = 2147483647;

int open_retry(const std::string &path, int flags, mode_t mode = 0) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        Fdfuncs_use(1); // the core library's reserve of descriptors
        fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    }
    return fd;
}

bool read_all(int fd, void *buf, size_t n, off_t off) {
    return pread(fd, buf, n, off) == (ssize_t)n;
}

int set_lock(File &f, short type, int cmd) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kLockByte;
    l.l_len = 1;
    while (fcntl(f.fd, cmd, &l) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

bool user_empty(const File &f, uint32_t i) {
    return f.users[i * kHashEntry + kUhName] == 0;
}
bool user_match(const File &f, uint32_t i, const std::string &name) {
    return text(f.users.data() + i * kHashEntry, kUhName, kUhNameSize) == name;
}
bool group_empty(const File &f, uint32_t i) {
    return f.groups[i * kGroupEntry] == 0;
}
bool group_match(const File &f, uint32_t i, const std::string &name) {
    return text(f.groups.data() + i * kGroupEntry, 0, 21) == name;
}
bool access_empty(const File &f, uint32_t i) {
    return f.access[i * kHashEntry + kAhKey] == 0;
}
bool access_match(const File &f, uint32_t i, const std::string &path) {
    const uint8_t *e = f.access.data() + i * kHashEntry;
    if (get16(e, kAhLength) != path.size() || text(e, kAhKey, kAhKeySize) != access_key(path))
        return false;
    uint8_t slot[kSlotSize];
    if (read_slot(f, get16(e, kAhRecord), slot) != 0)
        return false;
    return strcasecmp(text(slot, kAccPath, kAccPathSize).c_str(), path.c_str()) == 0;
}

// The first-hash slot, then from the second-hash slot on, once round the table.
int probe(const File &f, uint32_t slots, const std::string &key, const std::string &name,
          bool (*empty)(const File &, uint32_t),
          bool (*match)(const File &, uint32_t, const std::string &)) {
    if (slots == 0 || key.empty())
        return -1;
    uint32_t first = hash1(key, slots);
    if (match(f, first, name))
        return (int)first;
    if (empty(f, first))
        return -1;
    uint32_t second = hash2(key, slots), i = second;
    do {
        if (match(f, i, name))
            return (int)i;
        if (empty(f, i))
            return -1;
        i = (i + 1) % slots;
    } while (i != second);
    return -1;
}

void password_key(const std::string &user, uint8_t key[7]) {
    uint16_t h = (uint16_t)hashname(user.c_str());
    uint8_t k[8];
    for (int i = 0; i < 4; i++)
        put16(k, 2 * i, h);
    memcpy(key, k, 7);
}

} // namespace

uint16_t get16(const uint8_t *p, uint32_t off) {
    return (uint16_t)(p[off] | p[off + 1] << 8);
}
uint32_t get32(const uint8_t *p, uint32_t off) {
    return (uint32_t)p[off] | (uint32_t)p[off + 1] << 8 | (uint32_t)p[off + 2] << 16 |
           (uint32_t)p[off + 3] << 24;
}
void put16(uint8_t *p, uint32_t off, uint16_t v) {
    p[off] = (uint8_t)v;
    p[off + 1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[off + i] = (uint8_t)(v >> (8 * i));
}
std::string text(const uint8_t *p, uint32_t off, uint32_t size) {
    const char *s = (const char *)p + off;
    return std::string(s, strnlen(s, size));
}
void set_text(uint8_t *p, uint32_t off, uint32_t size, const std::string &s) {
    memset(p + off, 0, size);
    memcpy(p + off, s.data(), s.size() < size ? s.size() : size - 1);
}

std::string accounts_path() {
    return std::string(getozkpath()) + "/datafiles/accounts.ozk";
}
std::string changelog_path() {
    return std::string(getozkpath()) + "/datafiles/uaschg.ozk";
}

off_t File::record_base() const {
    return (off_t)kUserTable + (off_t)kHashEntry * (user_slots() + access_slots());
}

uint32_t File::whole_slots() const {
    off_t base = record_base();
    return size > base ? (uint32_t)((size - base) / kSlotSize) : 0;
}

int open_file(const std::string &path, bool read_only, File &f) {
    close_file(f);
    f.writable = false;
    if (!read_only) {
        f.fd = open_retry(path, O_RDWR);
        f.writable = f.fd >= 0;
    }
    if (f.fd < 0)
        f.fd = open_retry(path, O_RDONLY);
    if (f.fd < 0)
        return kNoFile;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !read_all(f.fd, f.header, kHeaderSize, 0)) {
        close_file(f);
        return kBadFile;
    }
    f.size = st.st_size;
    uint32_t version = get32(f.header, kHdrVersion);
    if (version != kVersion) {
        OZK_TRACE("Invalid version.  Wanted %d got %ld\n", (int)kVersion, (long)version);
        close_file(f);
        return kBadFile;
    }
    // The counts and the tables must fit what the file holds.
    if (get16(f.header, kHdrUsers) > f.user_slots() ||
        get16(f.header, kHdrAccesses) > f.access_slots() || f.record_base() > f.size) {
        close_file(f);
        return kBadFile;
    }
    f.groups.assign(kGroupEntry * kGroupCount, 0);
    f.users.assign((size_t)kHashEntry * f.user_slots(), 0);
    f.access.assign((size_t)kHashEntry * f.access_slots(), 0);
    if (!read_all(f.fd, f.groups.data(), f.groups.size(), kGroupTable) ||
        !read_all(f.fd, f.users.data(), f.users.size(), kUserTable) ||
        !read_all(f.fd, f.access.data(), f.access.size(), kUserTable + (off_t)f.users.size())) {
        close_file(f);
        return kBadFile;
    }
    return kOpened;
}

void close_file(File &f) {
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
}

int lock(File &f) {
    return set_lock(f, F_WRLCK, F_SETLKW);
}

int unlock(File &f) {
    return set_lock(f, F_UNLCK, F_SETLK);
}

int reread_header(File &f) {
    uint8_t h[kHeaderSize];
    if (!read_all(f.fd, h, kHeaderSize, 0) || get32(h, kHdrVersion) != kVersion)
        return -1;
    memcpy(f.header, h, kHeaderSize);
    return 0;
}

int record_change(File &f) {
    uint32_t count = get32(f.header, kHdrUserCount) + 1;
    if (count == 0)
        count = 1;
    put32(f.header, kHdrUserCount, count);
    bool primary = get16(f.header, kHdrRole) == kPrimary;
    uint16_t index = get16(f.header, kHdrLogIndex);
    if (primary) {
        index = (uint16_t)((index + 1) % kLogRecords);
        put16(f.header, kHdrLogIndex, index);
        put32(f.header, kHdrLocal + kCompCounter, count);
        put32(f.header, kHdrPrimary + kCompCounter, count);
    }
    if (pwrite(f.fd, f.header, kHeaderSize, 0) != (ssize_t)kHeaderSize)
        return -1;
    int p = getapipe(7); // the control daemon counts the change in the shared memory
    if (p >= 0)
        close(p);
    if (!primary)
        return 0;
    uint8_t rec[kLogRecord] = {};
    put32(rec, 0, count);
    rec[4] = 5; // domain-wide settings, role, comment or computer records
    rec[5] = 2;
    int fd = open_retry(changelog_path(), O_RDWR | O_CREAT, 0644);
    if (fd >= 0) {
        if (pwrite(fd, rec, kLogRecord, (off_t)index * kLogRecord) != (ssize_t)kLogRecord)
            OZK_TRACE("change record %d not written\n", (int)index);
        close(fd);
    }
    return 0;
}

uint32_t hash1(const std::string &name, uint32_t slots) {
    uint32_t sum = 0;
    for (unsigned char c : name)
        sum += c;
    return slots ? sum % slots : 0;
}

uint32_t hash2(const std::string &name, uint32_t slots) {
    uint32_t sum = 0;
    for (unsigned char c : name)
        sum += c;
    if (!name.empty())
        sum += (unsigned char)name.back();
    return slots ? sum % slots : 0;
}

int find_user(const File &f, const std::string &name) {
    int i = probe(f, f.user_slots(), name, name, user_empty, user_match);
    return i < 0 ? -1 : get16(f.users.data() + (size_t)i * kHashEntry, kUhRecord);
}

int find_group(const File &f, const std::string &name) {
    return probe(f, kGroupCount, name, name, group_empty, group_match);
}

std::string access_key(const std::string &path) {
    std::string k = path.size() > 14 ? path.substr(path.size() - 14) : path;
    for (char &c : k)
        c = (char)tolower((unsigned char)c);
    return k;
}

int find_access(const File &f, const std::string &path) {
    int i = probe(f, f.access_slots(), access_key(path), path, access_empty, access_match);
    return i < 0 ? -1 : get16(f.access.data() + (size_t)i * kHashEntry, kAhRecord);
}

int read_slot(const File &f, uint32_t n, uint8_t out[kSlotSize]) {
    if (n >= f.whole_slots())
        return -1;
    return read_all(f.fd, out, kSlotSize, f.record_base() + (off_t)n * kSlotSize) ? 0 : -1;
}

void decipher_password(const std::string &user, const uint8_t enciphered[16], uint8_t owf[16]) {
    uint8_t key[7];
    password_key(user, key);
    SystemFunction002(enciphered, key, owf);
    SystemFunction002(enciphered + 8, key, owf + 8);
}

void encipher_password(const std::string &user, const uint8_t owf[16], uint8_t enciphered[16]) {
    uint8_t key[7];
    password_key(user, key);
    SystemFunction001(owf, key, enciphered);
    SystemFunction001(owf + 8, key, enciphered + 8);
}

} // namespace oldacct
