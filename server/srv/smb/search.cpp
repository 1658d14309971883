// Core directory searches. A new search opens a session search on the directory and stores the
// 8.3 pattern in the resume key; a resume finds the search by the key's id and positions it by
// the key's resume index. Whatever cannot be listed or resumed answers with no entries and no
// error; only format errors, a non-disk share and a directory that cannot be opened fail.
#include <ctype.h>
#include <string.h>
#include <time.h>

#include "codeset/qvulang.h"
#include "core/fsi.h"
#include "core/name83.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/paths.h"
#include "srvsmb/search.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"

extern "C" const char *tree_sharename(const TreeConnect *tp);

namespace {

constexpr uint32_t kTypeMask = 0170000, kDirType = 0040000;
constexpr uint32_t kListDirectory = 1;
// Reply words, ByteCount, buffer format and data length in front of the entries.
constexpr uint32_t kReplyHead = 2 + 2 + 3;

// Taken by every new search for byte 0 of its key.
uint8_t search_counter;

bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kDirType;
}

void clear_error() {
    seterror(0, 0, 0);
}

void close_action(void *s) {
    dirsearch_close(static_cast<DirSearch *>(s));
}

uint32_t size32(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A name in DOS form for the 13-byte name field: upper case, in the client's code set,
// NUL-terminated and padded.
void put_name(SmbRequest *req, unsigned char *dst, const char *name) {
    char buf[2 * 16 + 1];
    size_t n = strnlen(name, 12);
    for (size_t i = 0; i < n; i++)
        buf[i] = upper(name[i]);
    buf[n] = 0;
    stocconv(req, buf);
    memset(dst, 0, 13);
    memcpy(dst, buf, strnlen(buf, 12));
}

// The matching pattern of a key: blanks dropped, a dot before a non-blank extension, lower case.
void key_pattern(const unsigned char *key, char out[FCB_PATSIZE]) {
    int k = 0;
    for (int i = 0; i < 8; i++)
        if (key[SEARCH_KEY_PATTERN + i] != ' ')
            out[k++] = char(tolower(key[SEARCH_KEY_PATTERN + i]));
    bool ext = false;
    for (int i = 8; i < 11; i++)
        ext |= key[SEARCH_KEY_PATTERN + i] != ' ';
    if (ext) {
        out[k++] = '.';
        for (int i = 8; i < 11; i++)
            if (key[SEARCH_KEY_PATTERN + i] != ' ')
                out[k++] = char(tolower(key[SEARCH_KEY_PATTERN + i]));
    }
    out[k] = 0;
}

bool is_dots(const char *n) {
    return strcmp(n, ".") == 0 || strcmp(n, "..") == 0;
}

// The upper-case 8.3 form of a name, at most 12 characters.
void upper83(const char *name, char out[FCB_PATSIZE]) {
    size_t n = strnlen(name, FCB_PATSIZE - 1);
    for (size_t i = 0; i < n; i++)
        out[i] = upper(name[i]);
    out[n] = 0;
}

// 1 when the client, sending shown back, reaches the entry itself: upper-casing a listed name
// can make it name a case-variant sibling instead. A name that exists exactly is what the client
// gets; otherwise the name mapping decides, which costs a scan of the directory and is done only
// when mapped is set (a name without an exact match is taken to reach the entry it came from).
bool reaches(SmbRequest *req, const char *dir, const char *shown, const FSI_pathid &entry,
             bool mapped) {
    char name[FCB_PATSIZE];
    memcpy(name, shown, strnlen(shown, FCB_PATSIZE - 1) + 1);
    name[FCB_PATSIZE - 1] = 0;
    tounixpath(req, name);
    if (!name[0] || strchr(name, '/') || is_dots(name))
        return false;
    const char *slash = strrchr(entry.fullpath, '/');
    if (slash && strcmp(slash + 1, name) == 0)
        return true;
    char path[FSI_PATHSIZE];
    int off = snprintf(path, sizeof path, "%s/", dir);
    if (off <= 0 || size_t(off) + strlen(name) >= sizeof path)
        return false;
    memcpy(path + off, name, strlen(name) + 1);
    FSI_pathid chk;
    int rc = FSI_getpathid(path, FSI_nullstr, 0, &chk);
    if (rc != 0 || !chk.xs.valid) {
        if (!mapped)
            return true;
        rc = FSI_getpathid(path, path + off, 1, &chk);
        if (rc != 0 || !chk.xs.valid)
            return false;
    }
    return chk.xs.st.st_dev == entry.xs.st.st_dev && chk.xs.st.st_ino == entry.xs.st.st_ino;
}

// The name an entry is listed under: its upper-case 8.3 name, or the generated 8.3 name of the
// entry when the first names another file; false when neither reaches the entry.
bool listed_name(SmbRequest *req, const DirSearch *ds, const char *name, const FSI_pathid &entry,
                 char out[FCB_PATSIZE]) {
    upper83(name, out);
    if (is_dots(name) || !ds->dirpath || reaches(req, ds->dirpath, out, entry, false))
        return true;
    const char *slash = strrchr(entry.fullpath, '/');
    char gen[16] = {};
    int width = int(srv_param(SC_UNIQUESUFFIXLENGTH, 3));
    if (!slash || RtlGenerate8dot3Name(slash + 1, entry.xs.st.st_ino, 0, width, gen) != 0)
        return false;
    upper83(gen, out);
    return out[0] && reaches(req, ds->dirpath, out, entry, true);
}

// The reply: word 0 the count, ByteCount, buffer format 1, data length, the entries (already
// written after the head).
void put_reply(SmbRequest *req, int n) {
    req->rwordcount = 1;
    req->rwords[0] = uint16_t(n);
    smb_putwords();
    unsigned char *bc = req->wp;
    uint16_t len = uint16_t(SEARCH_ENTRYSIZE * n);
    smb_put16(bc, uint16_t(len + 3));
    bc[2] = 1;
    smb_put16(bc + 3, len);
    req->wp = bc + 5 + len;
}

void empty_reply(SmbRequest *req) {
    put_reply(req, 0);
}

// The state of one SEARCH, FIND or FIND_UNIQUE request.
struct Search {
    SmbRequest *req = nullptr;
    SearchTable *table = nullptr;
    DirSearch *ds = nullptr;
    unsigned char key[SEARCH_KEYSIZE] = {};
    char pattern[FCB_PATSIZE] = "";
    bool fresh = false;
    bool volume = false;
    bool wild = true;
    bool root = false;
    int maxcount = 0;
    uint16_t attrs = 0;
    FSI_pathid dir;
};

// Step 1 of a new search: the directory, the access checks, the search and the key. False when
// the reply is an empty one (with the error a failing open left).
bool start(Search &s, const char *client) {
    SmbRequest *req = s.req;
    const char *root = tree_root(req->tree);
    char path[SRV_PATHSIZE], full[SRV_PATHSIZE];
    size_t cn = strnlen(client, sizeof path - 1);
    memcpy(path, client, cn);
    path[cn] = 0;
    ntwildtodos(path);
    if (buildpath(req, path, full, root) != 0)
        return false;
    size_t r = strlen(root);
    while (r > 1 && root[r - 1] == '/')
        r--;
    char *rel = full + (strlen(full) >= r ? r : strlen(full));
    char *slash = strrchr(rel, '/');
    char pat[16] = "";
    if (slash) {
        size_t pn = strnlen(slash + 1, 12);
        memcpy(pat, slash + 1, pn);
        pat[pn] = 0;
        if (slash == rel)
            slash[1] = 0; // the share root keeps its separator for the resolution below
        else
            *slash = 0;
    }
    size_t fl = strlen(full);
    if (fl > 1 && full[fl - 1] == '/')
        full[--fl] = 0;
    s.volume = s.attrs == DOSATTR_VOLUME;
    s.wild = strpbrk(pat, "*?") != nullptr;
    int rc = FSI_getpathid(full, full + (fl >= r ? r : fl), 1, &s.dir);
    if (rc != 0 || !is_dir(s.dir)) {
        seterror(0xC000003A, 1, 3);
        return false;
    }
    s.root = strlen(s.dir.fullpath) <= r;
    SUBJECT_CONTEXT *subj = subject_of(req);
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!s.volume) {
        if (!subj || !treeaccess(req, kListDirectory) ||
            !accesscheck(s.dir.fullpath, &s.dir, subj, kListDirectory, TRUE, &SepFileMapping,
                         nullptr, &granted, &st, audit)) {
            clear_error();
            return false;
        }
    }
    FSI_chdir(&s.dir);
    s.ds = dirsearch_open(s.table, &s.dir, 1);
    if (!s.ds)
        return false;
    s.ds->attrs = uint8_t(s.attrs);
    s.ds->dots = s.root ? 0 : 1;
    s.key[SEARCH_KEY_COUNTER] = search_counter++;
    s.key[SEARCH_KEY_SID] = uint8_t(dirsearch_sid(s.ds));
    smb_put16(s.key + SEARCH_KEY_DIRINO, uint16_t(s.dir.xs.st.st_ino));
    dirsearch_setresume(s.ds, s.maxcount);
    if (!s.volume)
        auditobject(subj, &s.dir, audit, kListDirectory, granted, 1);
    char fp[FCB_PATSIZE];
    if (fcbpattern(pat, fp) != 0)
        return false; // the search is closed with the empty reply
    for (int i = 0; i < 8; i++)
        s.key[SEARCH_KEY_PATTERN + i] = uint8_t(upper(fp[i]));
    for (int i = 0; i < 3; i++)
        s.key[SEARCH_KEY_PATTERN + 8 + i] = uint8_t(upper(fp[9 + i]));
    if (!s.volume && !s.wild && s.maxcount > 1)
        s.maxcount = 1;
    return true;
}

// Step 2: the search of a client's key, positioned after the entry the key names.
bool resume(Search &s, const unsigned char *key) {
    memcpy(s.key, key, SEARCH_KEYSIZE);
    int stale = 0;
    s.ds = dirsearch_find(s.table, s.key[SEARCH_KEY_SID], &stale);
    if (!s.ds) {
        clear_error();
        return false;
    }
    uint16_t index = smb_get16(s.key + SEARCH_KEY_INDEX);
    if (index == 0)
        return false;
    dirsearch_seek(s.ds, index);
    dirsearch_setresume(s.ds, s.maxcount);
    const char *root = tree_root(s.req->tree);
    size_t r = strlen(root);
    while (r > 1 && root[r - 1] == '/')
        r--;
    s.root = s.ds->dirpath && strlen(s.ds->dirpath) <= r;
    return true;
}

// Step 5: matching entries written from out on; the number written.
int collect(Search &s, unsigned char *out) {
    SmbRequest *req = s.req;
    char name[DIRSEARCH_NAMESIZE], alias[16];
    FSI_pathid ep;
    int n = 0;
    while (n < s.maxcount) {
        int index = dirsearch_next(s.ds, name, &ep, fcbmatch, s.pattern, alias);
        if (!name[0])
            break;
        uint16_t a = 0;
        bool dir = is_dir(ep);
        bool take = !(s.root && is_dots(name)) && getdosattr(&ep, &a) == 0;
        if (take) {
            dir = dir || (a & DOSATTR_DIR);
            uint16_t need = uint16_t(a & ~(DOSATTR_RDONLY | DOSATTR_DIR));
            take = (!dir || (s.attrs & DOSATTR_DIR)) && (need & ~(s.attrs | DOSATTR_ARCHIVE)) == 0;
        }
        char shown[FCB_PATSIZE];
        take = take && listed_name(req, s.ds, alias[0] ? alias : name, ep, shown);
        if (!take) {
            clear_error();
            dirsearch_unget(s.ds);
            continue;
        }
        unsigned char *e = out + SEARCH_ENTRYSIZE * n;
        memcpy(e, s.key, SEARCH_KEYSIZE);
        smb_put16(e + SEARCH_KEY_INDEX, uint16_t(index));
        e[SEARCH_ENT_ATTR] = uint8_t(a);
        uint16_t date = 0, tw = 0;
        u_time_d(time_t(ep.xs.st.st_mtime_), &date, &tw);
        smb_put16(e + SEARCH_ENT_TIME, tw);
        smb_put16(e + SEARCH_ENT_DATE, date);
        smb_put32(e + SEARCH_ENT_SIZE, dir ? 0 : size32(ep.xs.st.st_size));
        put_name(req, e + SEARCH_ENT_NAME, shown);
        n++;
    }
    if (n > 0 && n < s.maxcount)
        smb_put16(out + SEARCH_ENTRYSIZE * (n - 1) + SEARCH_KEY_INDEX, 0);
    return n;
}

// Step 7: the volume label entry.
void volume_entry(Search &s, unsigned char *e) {
    memcpy(e, s.key, SEARCH_KEYSIZE);
    e[SEARCH_ENT_ATTR] = DOSATTR_VOLUME;
    uint16_t date = 0, tw = 0;
    u_time_d(time(nullptr), &date, &tw);
    smb_put16(e + SEARCH_ENT_TIME, tw);
    smb_put16(e + SEARCH_ENT_DATE, date);
    smb_put32(e + SEARCH_ENT_SIZE, 0);
    struct svr5_statvfs vfs;
    memset(&vfs, 0, sizeof vfs);
    const char *share = tree_sharename(s.req->tree);
    const char *label = GetVolumeName(&s.dir, share ? share : "", &vfs, 1);
    put_name(s.req, e + SEARCH_ENT_NAME, label ? label : "");
}

} // namespace

int search_capacity(const SmbRequest *req) {
    if (!req->reply || !req->wp || req->wp < req->reply)
        return 0;
    uint32_t used = uint32_t(req->wp - req->reply) + kReplyHead;
    if (used >= req->replysize)
        return 0;
    uint32_t n = (req->replysize - used) / SEARCH_ENTRYSIZE;
    // The low byte of a resume index counts the entries of one reply.
    return n > 255 ? 255 : int(n);
}

void smb_search(SmbRequest *req) {
    if (req->nelems < 2 || req->elems[0].format != 4 || req->elems[1].format != 5 ||
        !req->elems[0].data) {
        seterror(0xC0982001, 2, 1);
        return;
    }
    const char *root = tree_root(req->tree);
    if (tree_sharetype(req->tree) != 0 || !root || !root[0]) {
        seterror(0xC0982001, 2, 4);
        return;
    }
    SmbSession *ses = req->session;
    Search s;
    s.req = req;
    s.table = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
    s.attrs = req->words[1];
    int cap = search_capacity(req);
    s.maxcount = req->words[0] < cap ? req->words[0] : cap;
    unsigned char *out = req->wp + kReplyHead;
    uint16_t keylen = req->elems[1].length;
    bool ok;
    if (keylen == 0) {
        s.fresh = true;
        ok = start(s, req->elems[0].data);
    } else if (keylen == SEARCH_KEYSIZE) {
        ok = resume(s, reinterpret_cast<const unsigned char *>(req->elems[1].data));
    } else {
        ok = false;
    }
    int n = 0;
    bool closeit = s.ds != nullptr;
    if (ok) {
        key_pattern(s.key, s.pattern);
        if (s.fresh && s.volume) {
            if (s.maxcount > 0) {
                volume_entry(s, out);
                n = 1;
            }
        } else {
            n = collect(s, out);
            closeit = n == 0 || req->command == 0x83 || (n == 1 && !s.wild && s.fresh);
            if (!closeit && n == 1 && n < s.maxcount && s.fresh)
                dirsearch_demote(s.table, s.ds);
        }
    }
    if (closeit && s.ds)
        Defer.add(req, close_action, s.ds, 1);
    put_reply(req, n);
}

void smb_findclose(SmbRequest *req) {
    if (req->nelems < 2 || req->elems[0].format != 4 || req->elems[1].format != 5 ||
        req->elems[1].length != SEARCH_KEYSIZE) {
        seterror(0xC000000D, 2, 1);
        return;
    }
    SmbSession *ses = req->session;
    SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
    const unsigned char *key = reinterpret_cast<const unsigned char *>(req->elems[1].data);
    DirSearch *ds = dirsearch_find(t, key[SEARCH_KEY_SID], nullptr);
    if (ds)
        Defer.add(req, close_action, ds, 1);
    else
        clear_error();
    req->rwords[0] = 0;
    empty_reply(req);
}

void smb_findclose2(SmbRequest *req) {
    SmbSession *ses = req->session;
    SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
    uint16_t id = req->words[0];
    int stale = 0;
    DirSearch *ds = id <= 0xFF ? dirsearch_find(t, id, &stale) : nullptr;
    if (!ds && id > 0xFF)
        seterror(0xC0000008, 1, 3);
    if (ds)
        Defer.add(req, close_action, ds, 1);
    else if (stale)
        clear_error();
    req->rwordcount = 0;
    smb_putwords();
    req->wp += 2;
}
