// Client-info entries of the shared segment, and DOS/UNIX path-separator conversion.
#include "svc/clientinfo.h"

#include "core/shmem.h"

#include <ctype.h>
#include <string.h>
#include <unistd.h>

namespace {

// The Clientinfo lock, held exclusively for the scope.
struct CiLock {
    // Null when the segment is not attached; constructor and destructor then do nothing.
    ShmemLock *lock;
    CiLock() : lock(Scnts ? Shmem_hdrlock(SC_CLIENTINFO_LOCK) : nullptr) {
        if (lock)
            Shmem_lock(lock, SHLOCK_EXCL);
    }
    ~CiLock() {
        if (lock)
            Shmem_unlock(lock);
    }
    // A copy would release the same lock a second time.
    CiLock(const CiLock &) = delete;
    CiLock &operator=(const CiLock &) = delete;
};

// Gives 0 without the segment, so the loops below never touch a null table.
uint32_t entries() {
    return Scnts && Clientinfo ? shm_get32(Scnts + SC_NUMCISTRUCTS) : 0;
}

// The owning process; 0 marks a free entry.
uint32_t owner(const unsigned char *e) {
    return shm_get32(e + CI_PID);
}

// The stored name equals the first n characters of the wanted one.
bool same_name(const unsigned char *e, const char *name, size_t n) {
    // The stored length is bounded by the field, so a name without a NUL is not read past its end.
    // Case matters.
    const char *stored = reinterpret_cast<const char *>(e + CI_NAME);
    return strnlen(stored, CI_NAMEROOM) == n && memcmp(stored, name, n) == 0;
}

// Clears owner, name and use count and leaves the other bytes alone. Callers hold the Clientinfo
// lock.
void free_entry(unsigned char *e) {
    shm_put32(e + CI_PID, 0);
    memset(e + CI_NAME, 0, CI_NAMEROOM);
    e[CI_USECOUNT] = 0;
}

} // namespace

// Returns this process's entry for the name, claiming a free one if needed. It returns null if
// another process owns the name or the table is full. One lock covers search and claim, so two
// processes cannot take the same slot.
extern "C" unsigned char *Clientinfo_get(const char *name) {
    if (!name)
        return nullptr;
    size_t n = strnlen(name, CI_NAMEMAX);
    uint32_t me = (uint32_t)getpid();
    CiLock hold;
    uint32_t count = entries();
    unsigned char *first_free = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        unsigned char *e = Clientinfo + (size_t)i * CLIENTINFO_SIZE;
        uint32_t pid = owner(e);
        if (pid == 0) {
            // The search goes on after a free slot is found, because the name may still stand in a
            // later one.
            if (!first_free)
                first_free = e;
            continue;
        }
        if (!same_name(e, name, n))
            continue;
        if (pid != me)
            return nullptr;
        // Stops at 255; wrapping to 0 would make an entry in use look unused.
        if (e[CI_USECOUNT] < 0xFF)
            e[CI_USECOUNT]++;
        return e;
    }
    if (!first_free)
        return nullptr;
    memset(first_free + CI_NAME, 0, CI_NAMEROOM);
    memcpy(first_free + CI_NAME, name, n);
    first_free[CI_USECOUNT] = 1;
    // The owner marks the slot as taken and is written after name and count are in place.
    shm_put32(first_free + CI_PID, me);
    return first_free;
}

// Frees the entry if its use count is already 0. The count is not lowered here, so an entry still
// in use stays.
extern "C" void Clientinfo_release(unsigned char *entry) {
    if (!entry)
        return;
    CiLock hold;
    if (entry[CI_USECOUNT] == 0)
        free_entry(entry);
}

// Frees whatever the process owned, regardless of use counts. PID 0 is turned away because it
// stands for free entries.
extern "C" void Clientinfo_clearpid(uint32_t pid) {
    if (pid == 0)
        return;
    CiLock hold;
    uint32_t count = entries();
    for (uint32_t i = 0; i < count; i++) {
        unsigned char *e = Clientinfo + (size_t)i * CLIENTINFO_SIZE;
        if (owner(e) == pid)
            free_entry(e);
    }
}

// Changes the text in place, byte by byte. The casts matter because the ctype functions are
// undefined for negative char values.
extern "C" void slashtounix(char *text, int keep_case) {
    if (!text)
        return;
    for (char *p = text; *p; p++) {
        if (*p == '\\')
            *p = '/';
        else if (!keep_case && isupper((unsigned char)*p))
            *p = (char)tolower((unsigned char)*p);
    }
}

extern "C" void slashtodos(char *text, int keep_case) {
    if (!text)
        return;
    for (char *p = text; *p; p++) {
        if (*p == '/')
            *p = '\\';
        else if (!keep_case && islower((unsigned char)*p))
            *p = (char)toupper((unsigned char)*p);
    }
}

// Fills the record in order of importance: locked files, other files, disk shares, then printers.
// When the entries run out, the later kinds are dropped. Returns the number filled.
extern "C" int Clientinfo_fillentries(unsigned char *record, const CiUse *uses, int n) {
    unsigned char *first = record + CI_ENTRIES;
    memset(first, 0, CI_NENTRIES * CI_ENTRYSIZE);
    int used = 0;
    // File entries carry their share name too and are added first, so a disk share with a listed
    // file does not appear again.
    auto listed = [&](const char *share) {
        for (int k = 0; k < used; k++)
            if (strncmp(reinterpret_cast<const char *>(first + k * CI_ENTRYSIZE), share, 12) == 0)
                return true;
        return false;
    };
    auto add = [&](const CiUse &u) {
        unsigned char *e = first + used++ * CI_ENTRYSIZE;
        // The area was zeroed and at most 12 of 13 bytes are written, so both names end in a NUL.
        strncpy(reinterpret_cast<char *>(e), u.share ? u.share : "", 12);
        if (u.file) {
            const char *slash = strrchr(u.file, '/');
            // Keeps the last path component: "/a/b/report.txt" becomes "report.txt".
            strncpy(reinterpret_cast<char *>(e + 13), slash ? slash + 1 : u.file, 12);
            e[26] = uint8_t(u.mode);
            e[27] = uint8_t(u.mode >> 8);
        }
        e[28] = uint8_t(u.kind | (u.locked ? CI_LOCKED : 0) | (u.paused ? CI_PAUSED : 0));
    };
    for (int pass = 0; pass < 4; pass++)
        for (int i = 0; i < n && used < CI_NENTRIES; i++) {
            const CiUse &u = uses[i];
            bool take = pass == 0   ? u.kind == CI_KIND_FILE && u.locked
                        : pass == 1 ? u.kind == CI_KIND_FILE && !u.locked
                        : pass == 2 ? u.kind == CI_KIND_DISK && u.share && !listed(u.share)
                                    : u.kind == CI_KIND_PRINT;
            if (take)
                add(u);
        }
    return used;
}
