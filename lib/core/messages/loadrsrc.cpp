// LoadResource: one resource of a PE file, found by walking the resource directory of its
// .rsrc section (and an rsrc1 continuation). Every header, table, directory entry and data
// address is checked against the file before it is used.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/alloc.h"
#include "core/messages.h"
#include "msgint.h"

namespace {

constexpr uint32_t ERR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t ERR_FILE_CORRUPT = 1392;

constexpr int MAX_LEVELS = 5;
constexpr size_t PE_HEADER = 248; // "PE", COFF header, 224-byte optional header
constexpr size_t SECTION = 40;

struct Section {
    uint32_t vsize, va, rawsize, rawptr;
};

struct Walk {
    int fd;
    uint64_t filesize;
    const unsigned char *rsrc;
    size_t len;
    const Section *sections;
    unsigned nsections;
    uint32_t type, name, language;
    std::set<uint64_t> failed; // (offset, level) of subdirectories that held no match
    void *data;
    uint32_t size;
};

bool entry_matches(const Walk &w, int level, uint32_t nameid) {
    uint32_t id = nameid;
    if (level <= 2 && (nameid & 0x80000000u))
        id = 0;
    switch (level) {
    case 1:
        return id == w.type;
    case 2:
        return w.type == RT_MESSAGETABLE || w.name == 0 || id == w.name;
    case 3:
        return w.language == 0 || id == w.language;
    default:
        return true;
    }
}

// Reads the data of the leaf at off (a data entry: address, size, code page, reserved).
bool read_leaf(Walk &w, uint32_t off) {
    if ((uint64_t)off + 16 > w.len)
        return false;
    uint32_t rva = msg_get32(w.rsrc + off), size = msg_get32(w.rsrc + off + 4);
    for (unsigned i = 0; i < w.nsections; ++i) {
        const Section &s = w.sections[i];
        uint32_t span = s.vsize > s.rawsize ? s.vsize : s.rawsize;
        if (rva < s.va || (uint64_t)rva - s.va >= span)
            continue;
        uint64_t fileoff = (uint64_t)s.rawptr + ((uint64_t)rva - s.va);
        if (fileoff + size > w.filesize)
            return false;
        void *buf = lmmalloc(size ? size : 1);
        if (!buf)
            return false;
        if (!msg_pread(w.fd, buf, size, fileoff)) {
            lmfree(buf);
            return false;
        }
        w.data = buf;
        w.size = size;
        return true;
    }
    return false;
}

// One directory at off on the given level (the top level is 1); entries are tried in order
// and the first leaf reached wins.
bool walk_dir(Walk &w, uint32_t off, int level) {
    if ((uint64_t)off + 16 > w.len)
        return false;
    uint32_t count = msg_get16(w.rsrc + off + 12) + msg_get16(w.rsrc + off + 14);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t e = (uint64_t)off + 16 + 8 * (uint64_t)i;
        if (e + 8 > w.len)
            return false;
        uint32_t nameid = msg_get32(w.rsrc + e), target = msg_get32(w.rsrc + e + 4);
        if (!entry_matches(w, level, nameid))
            continue;
        if (!(target & 0x80000000u)) {
            if (read_leaf(w, target))
                return true;
            continue;
        }
        if (level >= MAX_LEVELS)
            continue;
        uint32_t sub = target & 0x7FFFFFFFu;
        // A subdirectory that failed once fails again: skipping it keeps shared or looping
        // directories from being walked over and over.
        uint64_t key = (uint64_t)sub << 8 | (uint64_t)(level + 1);
        if (w.failed.count(key))
            continue;
        if (walk_dir(w, sub, level + 1))
            return true;
        w.failed.insert(key);
    }
    return false;
}

bool named(const unsigned char *raw, const char *name) {
    char field[8] = {};
    strncpy(field, name, sizeof field);
    return memcmp(raw, field, sizeof field) == 0;
}

uint32_t load(int fd, uint64_t filesize, uint32_t type, uint32_t name, uint32_t language,
              void **data, uint32_t *size) {
    unsigned char dos[64];
    if (!msg_pread(fd, dos, sizeof dos, 0) || dos[0] != 0x4D || dos[1] != 0x5A ||
        msg_get16(dos + 24) < 64)
        return ERR_FILE_CORRUPT;
    uint32_t pe = msg_get16(dos + 60);
    unsigned char hdr[PE_HEADER];
    if (!msg_pread(fd, hdr, sizeof hdr, pe) || hdr[0] != 'P' || hdr[1] != 'E')
        return ERR_FILE_CORRUPT;
    unsigned nsections = msg_get16(hdr + 6);
    size_t tablelen = SECTION * nsections;
    unsigned char *table = (unsigned char *)lmmalloc(tablelen ? tablelen : 1);
    if (!table)
        return ERR_NOT_ENOUGH_MEMORY;
    if (!msg_pread(fd, table, tablelen, (uint64_t)pe + PE_HEADER)) {
        lmfree(table);
        return ERR_FILE_CORRUPT;
    }
    Section *sections = (Section *)lmmalloc(sizeof(Section) * (nsections ? nsections : 1));
    if (!sections) {
        lmfree(table);
        return ERR_NOT_ENOUGH_MEMORY;
    }
    int rsrc = -1, cont = -1;
    for (unsigned i = 0; i < nsections; ++i) {
        const unsigned char *s = table + SECTION * i;
        sections[i] = {msg_get32(s + 8), msg_get32(s + 12), msg_get32(s + 16), msg_get32(s + 20)};
        if (rsrc < 0 && named(s, ".rsrc"))
            rsrc = (int)i;
        else if (cont < 0 && named(s, "rsrc1"))
            cont = (int)i;
    }
    lmfree(table);
    if (rsrc < 0) {
        lmfree(sections);
        return ERR_MR_MID_NOT_FOUND;
    }
    uint64_t len = sections[rsrc].rawsize;
    if (cont >= 0)
        len += sections[cont].rawsize;
    if ((uint64_t)sections[rsrc].rawptr + sections[rsrc].rawsize > filesize ||
        (cont >= 0 && (uint64_t)sections[cont].rawptr + sections[cont].rawsize > filesize)) {
        lmfree(sections);
        return ERR_FILE_CORRUPT;
    }
    unsigned char *buf = (unsigned char *)lmmalloc(len ? len : 1);
    if (!buf) {
        lmfree(sections);
        return ERR_NOT_ENOUGH_MEMORY;
    }
    uint32_t first = sections[rsrc].rawsize;
    if (!msg_pread(fd, buf, first, sections[rsrc].rawptr) ||
        (cont >= 0 && !msg_pread(fd, buf + first, sections[cont].rawsize, sections[cont].rawptr))) {
        lmfree(buf);
        lmfree(sections);
        return ERR_FILE_CORRUPT;
    }
    Walk w{fd,   filesize, buf,      (size_t)len, sections, nsections,
           type, name,     language, {},          nullptr,  0};
    bool found = walk_dir(w, 0, 1);
    lmfree(buf);
    lmfree(sections);
    if (!found)
        return ERR_MR_MID_NOT_FOUND;
    *data = w.data;
    if (size)
        *size = w.size;
    return 0;
}

} // namespace

bool msg_pread(int fd, void *buf, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, (char *)buf + done, n - done, (off_t)(off + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

extern "C" {

uint32_t LoadResourceSized(const char *path, uint32_t type, uint32_t name, uint32_t language,
                           void **data, uint32_t *size) {
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!path)
        return ERR_FILE_NOT_FOUND;
    if (!data)
        return ERR_MR_MID_NOT_FOUND;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERR_FILE_NOT_FOUND;
    struct stat st;
    uint32_t r = ERR_FILE_CORRUPT;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        r = load(fd, (uint64_t)st.st_size, type, name, language, data, size);
    close(fd);
    return r;
}

uint32_t LoadResource(const char *path, uint32_t type, uint32_t name, uint32_t language,
                      void **data) {
    return LoadResourceSized(path, type, name, language, data, nullptr);
}
}
