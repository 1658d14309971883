#include "oldacct/oldacct.h"

#include <ctype.h>
#include <stdio.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

namespace oldacct {

namespace {

bool in_use_group(const File &f, uint32_t id) {
    return id < kGroupCount && f.groups[id * kGroupEntry] > 1;
}

const char *are(long n) {
    return n == 1 ? "is" : "are";
}

void tail(FILE *out, long invalid, long dup) {
    if (invalid)
        fprintf(out, ", %ld %s invalid", invalid, are(invalid));
    if (dup)
        fprintf(out, ", %ld %s duplicate", dup, are(dup));
    fprintf(out, ".\n");
}

} // namespace

bool Check::problems() const {
    return users_invalid || users_dup || access_invalid || access_dup || access_fixable ||
           unidentified || extra || users_found != users_claimed || access_found != access_claimed;
}

Check check_consistency(const File &f, bool verbose, FILE *out) {
    Check c;
    c.users_claimed = get16(f.header, kHdrUsers);
    c.access_claimed = get16(f.header, kHdrAccesses);
    auto discard = [&] {
        if (verbose)
            fprintf(out, "\tDiscarding the offending hash entry.\n");
    };
    uint8_t slot[kSlotSize];
    std::vector<uint16_t> uids;
    // 1. The user hash.
    for (uint32_t i = 0; i < f.user_slots(); i++) {
        const uint8_t *e = f.users.data() + (size_t)i * kHashEntry;
        if (e[kUhName] <= 1)
            continue;
        c.users_found++;
        std::string name = text(e, kUhName, kUhNameSize);
        uint16_t rec = get16(e, kUhRecord);
        bool ok = false;
        if (read_slot(f, rec, slot) != 0 || slot[kUserName] == 0) {
            fprintf(out, "User hash entry lists %s; no corresponding record was found.\n",
                    name.c_str());
        } else if (text(slot, kUserName, kUserNameSize) != name) {
            fprintf(out,
                    "User hash entry points to a record with a different name:\n\texpected: "
                    "%s\n\tfound: %s\n",
                    name.c_str(), text(slot, kUserName, kUserNameSize).c_str());
        } else if (probe(f, f.user_slots(), name, name, user_empty, user_match) != (int)i) {
            fprintf(out, "Unable to find hash entry given the user name:\n\t%s\n", name.c_str());
        } else {
            ok = true;
        }
        if (!ok) {
            c.users_invalid++;
            discard();
            continue;
        }
        c.valid.push_back({rec, kUserEntry});
        uids.push_back(get16(slot, kUserId));
    }
    // 2. The access hash.
    for (uint32_t i = 0; i < f.access_slots(); i++) {
        const uint8_t *e = f.access.data() + (size_t)i * kHashEntry;
        if (e[kAhKey] <= 1)
            continue;
        c.access_found++;
        std::string key = text(e, kAhKey, kAhKeySize);
        uint16_t rec = get16(e, kAhRecord);
        bool ok = false;
        std::string path;
        if (read_slot(f, rec, slot) != 0 || slot[kAccPath] == 0) {
            fprintf(out, "Access hash entry lists %s; no corresponding record was found.\n",
                    key.c_str());
        } else if (access_key(path = text(slot, kAccPath, kAccPathSize)) != key) {
            fprintf(out,
                    "Access hash entry points to a record with a different name:\n\texpected: "
                    "%s\n\tfound: %s\n",
                    key.c_str(), path.c_str());
        } else if (get16(e, kAhLength) != path.size()) {
            fprintf(out,
                    "Access hash entry %s has a different name length than in "
                    "record:\n\texpected: %d\n\tfound: %d\n",
                    key.c_str(), (int)get16(e, kAhLength), (int)path.size());
        } else if (probe(f, f.access_slots(), key, path, access_empty, access_match) != (int)i) {
            fprintf(out, "Unable to find hash entry given the access control list name:\n\t%s\n",
                    path.c_str());
        } else {
            ok = true;
        }
        if (!ok) {
            c.access_invalid++;
            discard();
            continue;
        }
        // Entries of groups not in use or of users no valid user has are dropped.
        bool fixable = false;
        uint16_t n = get16(slot, kAccCount);
        for (uint32_t k = 0; k < n && k < kAccMaxEntries; k++) {
            uint16_t id = get16(slot, kAccEntries + 4 * k);
            bool group = id & 0x8000;
            uint16_t low = id & 0x7FFF;
            bool known = group ? in_use_group(f, low)
                               : std::find(uids.begin(), uids.end(), low) != uids.end();
            if (known)
                continue;
            fixable = true;
            (group ? c.unknown_groups : c.unknown_users)++;
            if (verbose)
                fprintf(out, "Discarding non-existent %s from access control list %s.\n",
                        group ? "group" : "user", path.c_str());
        }
        if (fixable)
            c.access_fixable++;
        c.valid.push_back({rec, kAccessEntry});
    }
    // 3. One entry per record.
    std::stable_sort(c.valid.begin(), c.valid.end(),
                     [](const Entry &a, const Entry &b) { return a.record < b.record; });
    std::vector<Entry> kept;
    for (const Entry &e : c.valid) {
        if (!kept.empty() && kept.back().record == e.record) {
            (e.kind == kUserEntry ? c.users_dup : c.access_dup)++;
            if (verbose)
                fprintf(out, "Eliminating a duplicate %s hash entry.\n",
                        e.kind == kUserEntry ? "user" : "access");
            continue;
        }
        kept.push_back(e);
    }
    c.valid = kept;
    for (const Entry &e : c.valid)
        (e.kind == kUserEntry ? c.users_valid : c.access_valid)++;
    c.access_valid -= c.access_fixable;
    // 4. Records no table names.
    size_t next = 0;
    for (uint32_t n = 0; n < f.whole_slots(); n++) {
        while (next < c.valid.size() && c.valid[next].record < n)
            next++;
        bool listed = next < c.valid.size() && c.valid[next].record == n;
        if (!listed && read_slot(f, n, slot) == 0 && slot[0] != 0)
            c.unidentified++;
    }
    c.extra = f.size > f.record_base() && (f.size - f.record_base()) % kSlotSize != 0;
    // 5. The summary.
    if (!c.users_invalid && !c.users_dup && c.users_found == c.users_claimed) {
        fprintf(out, "The input file contains %d user entries.  All are valid.\n",
                (int)c.users_claimed);
    } else {
        fprintf(out, "The input file claims to contain %d user entries.\n", (int)c.users_claimed);
        if (c.users_found != c.users_claimed)
            fprintf(out, "The file actually contains %ld user entries.\n", c.users_found);
        fprintf(out, "%ld are valid and can be upgraded", c.users_valid);
        tail(out, c.users_invalid, c.users_dup);
    }
    fprintf(out, "\n");
    if (!c.access_invalid && !c.access_dup && !c.access_fixable &&
        c.access_found == c.access_claimed) {
        fprintf(out, "The input file contains %d access entries.  All are valid.\n",
                (int)c.access_claimed);
    } else {
        fprintf(out, "The input file claims to contain %d access entries.\n",
                (int)c.access_claimed);
        if (c.access_found != c.access_claimed)
            fprintf(out, "The file actually contains %ld access entries.\n", c.access_found);
        if (c.access_fixable)
            fprintf(out, "%ld are usable and can be upgraded", c.access_valid + c.access_fixable);
        else
            fprintf(out, "%ld are valid and can be upgraded", c.access_valid);
        tail(out, c.access_invalid, c.access_dup);
        if (c.access_fixable)
            fprintf(out, "Of the usable entries, %ld are valid and %ld %s corrupt but fixable.\n",
                    c.access_valid, c.access_fixable, are(c.access_fixable));
        if (c.unknown_users)
            fprintf(out, "The access entries contain %ld unknown users\n", c.unknown_users);
        if (c.unknown_groups)
            fprintf(out, "The access entries contain %ld unknown groups\n", c.unknown_groups);
    }
    if (c.unidentified)
        fprintf(out, "\n%d unidentified user or access entries were discarded.\n",
                (int)c.unidentified);
    if (c.extra)
        fprintf(out, "\nExtra information was found at end of input file.\n");
    fprintf(out, "\n");
    return c;
}

} // namespace oldacct
