// Replicator checksums: the entry arithmetic, the counted files and the directory and tree sums.
#include "replsum.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/util.h"

namespace {

// A byte as a signed 8-bit value, widened to 32 bits.
inline uint32_t sbyte(char b) {
    // Going through int8_t gives the same sum whether plain char is signed or not on the host:
    // 0xE9 becomes 0xFFFFFFE9.
    return uint32_t(int32_t(int8_t(b)));
}

int redir_first(void *, const char *dir, FindEntry *entry, void **search) {
    std::string pattern = std::string(dir) + "\\*.*";
    FindHandle *h = nullptr;
    int rc = FindFileFirst(pattern.c_str(), entry, &h);
    *search = h;
    return rc;
}

int redir_next(void *search, FindEntry *entry) {
    return FindFileNext((FindHandle *)search, entry);
}

void redir_close(void *search) {
    FindFileClose((FindHandle *)search);
}

struct Walk {
    const ReplLister *lister;
    long z, zs;
    bool too_deep = false;
};

// Sum of one directory at depth (1 for the top); subdirectories' trees are added when tree.
int walk(Walk &w, const std::string &dir, int depth, bool tree, uint32_t *sum, uint32_t *count) {
    // The top is depth 1, so directories at depth 33 are not listed. The walk still ends with 0;
    // the flag makes repl_checksum give the count -1.
    if (depth >= REPL_MAXDEPTH) {
        w.too_deep = true;
        return 0;
    }
    FindEntry e = {};
    void *search = nullptr;
    int rc = w.lister->first(w.lister->ctx, dir.c_str(), &e, &search);
    // Subdirectories are kept by copy and entered after the search is closed: the entry's name
    // dies with the next call, and the recursion never holds more than one search open.
    std::vector<std::string> subdirs;
    while (rc == 0) {
        const char *name = e.name ? e.name : "";
        bool is_dir = (e.attributes & 0x10) != 0;
        if (is_dir && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) {
            // neither counted nor entered
        } else if (is_dir || repl_file_counted(name)) {
            *sum ^= repl_entry_sum(e.attributes, e.size, e.time, name, w.z, w.zs);
            ++*count;
            if (is_dir && tree)
                subdirs.emplace_back(name);
        }
        rc = w.lister->next(search, &e);
    }
    if (search)
        w.lister->close(search);
    // 18 is the normal end, also for a directory without entries; any other status ends the whole
    // walk.
    if (rc != 18)
        return rc;
    for (const std::string &sub : subdirs) {
        if ((rc = walk(w, dir + w.lister->sep + sub, depth + 1, true, sum, count)))
            return rc;
    }
    return 0;
}

} // namespace

const ReplLister repl_redir_lister = {nullptr, redir_first, redir_next, redir_close, '\\'};

uint32_t repl_rotl(uint32_t x, unsigned n) {
    // A count of 0 is handled apart because a shift by 32 bits is undefined.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

uint32_t repl_rotr(uint32_t x, unsigned n) {
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

uint32_t repl_entry_sum(uint32_t attributes, uint32_t size, uint32_t mtime, const char *name,
                        long z, long zs) {
    // Local wall-clock time as the listing's zone shows it; an odd second counts as the next.
    time_t t = time_t(int64_t(mtime) - z + zs);
    uint16_t d = 0, tw = 0;
    u_time_d(t, &d, &tw);
    uint32_t c = repl_rotl((uint32_t(d) << 16) + tw, (uint32_t(d) + tw) % 31);
    c ^= repl_rotr(size, 23);
    uint32_t attr = ((attributes & 0xFFFF) << 16) + 4;
    c ^= repl_rotl(attr, 13);

    char up[512];
    size_t len = strlen(name);
    if (len >= sizeof up)
        len = sizeof up - 1;
    memcpy(up, name, len);
    up[len] = 0;
    strupper(up);

    // Each character is weighted by its distance from the end, modulo 8. "ABC" gives 3*65 + 2*66 +
    // 1*67 = 394, so h is 394 % 13 + 394 % 17 = 4 + 3 = 7.
    uint32_t s = 0;
    for (size_t i = 0; i < len; i++)
        s += sbyte(up[i]) * uint32_t((len - i) % 8);
    uint32_t s16 = s & 0xFFFF;
    unsigned h = s16 % 13 + s16 % 17;

    // An empty name has no group, so the attribute word stands in for it in the final step.
    uint32_t last = attr;
    size_t groups = len / 4;
    for (size_t g = 0; g < groups; g++) {
        const char *b = up + 4 * g;
        uint32_t v = ((sbyte(b[0]) * 256 + sbyte(b[1])) * 256 + sbyte(b[2])) * 256 + sbyte(b[3]);
        c ^= repl_rotl(v, h);
        last = v;
    }
    uint32_t w = last;
    // One to three characters left over form the final word, "ABC" giving 0x414243. When the
    // length is a multiple of 4, the last group is mixed in a second time, rotated the other way.
    if (len % 4) {
        w = 0;
        for (size_t i = 4 * groups; i < len; i++)
            w = w * 256 + sbyte(up[i]);
    }
    return c ^ repl_rotr(w, h);
}

int repl_file_counted(const char *name) {
    // The .RP$ mark counts anywhere in the name, in all upper or all lower case; repl.ini is
    // matched in any case.
    return !(strstr(name, ".RP$") || strstr(name, ".rp$") || strcmpi(name, "repl.ini") == 0);
}

int repl_checksum(const ReplLister *lister, const char *dir, int extent, long z, long zs,
                  uint32_t *sum, int16_t *count) {
    Walk w;
    w.lister = lister ? lister : &repl_redir_lister;
    w.z = z;
    w.zs = zs;
    uint32_t s = 0, n = 0;
    int rc = walk(w, dir, 1, extent == REPL_EXTENT_TREE, &s, &n);
    // On a lister error the caller's sum and count stay untouched.
    if (rc)
        return rc;
    *sum = s;
    *count = w.too_deep ? int16_t(-1) : int16_t(uint16_t(n));
    return 0;
}
