// TRANSACTION2 find first and find next: parses the request, checks access, drives the session's
// directory search entry by entry, filters the entries and writes them in the requested level.
#include "srvtrans/t2find.h"

#include <ctype.h>
#include <string.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/paths.h"
#include "srvsmb/wildcard.h"
#include "srvtrans/t2info.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kAttrMask = 0x474;
// Search attributes that decide whether an entry is listed (hidden, system, volume, archive).
constexpr uint16_t kFilterBits = 0x2E;
// Entries one reply hands out at most: resume indexes address their slots with one byte.
constexpr int kMaxEntries = 255;

void put16(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
void put64(unsigned char *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16;
}

bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & 0xF000) == 0x4000;
}

bool is_dots(const char *n) {
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Fixed size of an entry of a level, without the resume key and the EA part.
uint32_t fixed_size(int level) {
    switch (level) {
    case T2F_STANDARD:
    case T2F_EASIZE:
    case T2F_EALIST:
        return 23;
    case T2F_DIRECTORY:
        return 66;
    case T2F_FULLDIRECTORY:
        return 70;
    case T2F_NAMES:
        return 14;
    case T2F_BOTHDIRECTORY:
        return 94;
    }
    return 0;
}

// Offset of the name in an entry of the NT levels.
uint32_t name_at(int level) {
    switch (level) {
    case T2F_DIRECTORY:
        return 64;
    case T2F_FULLDIRECTORY:
        return 68;
    case T2F_NAMES:
        return 12;
    default:
        return 94;
    }
}

bool nt_level(int level) {
    return level >= T2F_DIRECTORY;
}

// DOS attributes from an attribute block read with kAttrMask.
uint16_t dos_attributes(const FSI_pathid &p, const FSI_attrblk *blk) {
    uint16_t a = is_dir(p) ? 0x10 : 0;
    if (blk) {
        if (blk->attr & FSI_AT_RDONLY)
            a |= 0x01;
        if (blk->attr & FSI_AT_HIDDEN)
            a |= 0x02;
        if (blk->attr & FSI_AT_SYSTEM)
            a |= 0x04;
        if (blk->attr & FSI_AT_ARCHIVE)
            a |= 0x20;
    }
    return a;
}

// The big buffers of one request (task stacks are small).
struct Work {
    FSI_pathid dir;
    FSI_pathid entry;
    char path[SRV_PATHSIZE];
    char name[DIRSEARCH_NAMESIZE];
    char pattern[SRV_PATHSIZE];
    char out[2 * DIRSEARCH_NAMESIZE + 2]; // the name in the client's form
    char alias[16];
};

struct Find {
    SmbRequest *req;
    TransRequest *tr;
    Work *w;
    bool first;
    uint16_t attrs, count, flags, level;
    uint32_t key;
    uint16_t sid;
    bool unicode, longnames;
    DirSearch *s;
    bool closing; // a close after the response is registered
    unsigned char *data;
    uint32_t room;
    uint32_t used;    // end of the last complete entry
    uint32_t lastoff; // start of the last entry
    int32_t lastkey;  // offset of the last entry's resume key, -1 for none
    uint16_t entries;
    bool eos;
    FSI_gealist *gea;
};

void close_action(void *arg) {
    dirsearch_close(static_cast<DirSearch *>(arg));
}

void close_after(Find &f) {
    if (!f.s || f.closing)
        return;
    f.closing = true;
    Defer.add(f.req, close_action, f.s, 1);
}

// The client's name bytes (to the end of the parameters when no terminator comes) in server
// form into out; 0 or the conversion status.
uint32_t client_name(Find &f, const unsigned char *p, uint32_t len, char *out, size_t size) {
    out[0] = 0;
    if (f.unicode) {
        uint32_t n = 0;
        while (n + 1 < len && (p[n] || p[n + 1]))
            n += 2;
        if (n == 0)
            return 0;
        uint16_t *in = static_cast<uint16_t *>(lmmalloc(n));
        if (!in)
            return 0xC0000205;
        memcpy(in, p, n);
        uint32_t got = 0;
        NTSTATUS st = NtFixedUnicodeBufferToMbsBuffer(in, n, out, uint32_t(size - 1), &got, 0);
        lmfree(in);
        if (st != 0)
            return st;
        out[got < size ? got : size - 1] = 0;
        return 0;
    }
    size_t n = 0;
    while (n < len && p[n])
        n++;
    // The conversion may double the text.
    if (2 * n + 1 > size)
        return 0xC0000106;
    memcpy(out, p, n);
    out[n] = 0;
    if (ClientToServerCodeSetConv(out, f.req->name2) != 0)
        return 0xC0000162;
    return 0;
}

// The entry's name in the client's form into w->out: bytes without the terminator.
uint32_t client_form(Find &f, const char *name) {
    Work *w = f.w;
    if (f.unicode) {
        uint32_t bytes = 0;
        uint16_t buf[DIRSEARCH_NAMESIZE + 1];
        NtMbsBufferToUnicodeBuffer(name, buf, sizeof buf - 2, &bytes, 0);
        if (bytes > sizeof buf - 2)
            bytes = sizeof buf - 2;
        memcpy(w->out, buf, bytes);
        return bytes;
    }
    size_t n = strnlen(name, DIRSEARCH_NAMESIZE - 1);
    memcpy(w->out, name, n);
    w->out[n] = 0;
    ServerToClientCodeSetConv(w->out, f.req->name2);
    if (f.level == T2F_STANDARD && !f.longnames)
        for (char *c = w->out; *c; c++)
            *c = char(toupper(static_cast<unsigned char>(*c)));
    return uint32_t(strlen(w->out));
}

// The 8.3 alias in UTF-16 at p (24 bytes); its length byte at p - 2.
void put_alias(Find &f, unsigned char *p, const char *alias) {
    size_t n = strnlen(alias, 12);
    for (size_t i = 0; i < n; i++)
        put16(p + 2 * i, uint8_t(alias[i]));
    p[-2] = uint8_t(f.unicode ? 2 * n : n);
}

// Find first: the name, the directory and its search.
bool open_search(Find &f) {
    SmbRequest *req = f.req;
    Work *w = f.w;
    uint32_t st = client_name(f, f.tr->params + 12, f.tr->paramlen - 12u, w->name, sizeof w->name);
    if (st != 0) {
        seterror(st, 2, 1);
        return false;
    }
    size_t n = strlen(w->name);
    int dotlimit = -1;
    if (n && w->name[n - 1] == '<') {
        dotlimit = 0;
        for (size_t i = n - 1; i > 0 && w->name[i - 1] != '\\' && w->name[i - 1] != '/'; i--)
            if (w->name[i - 1] == '.')
                dotlimit++;
    }
    ntwildtodos(w->name);
    if (!w->name[0]) {
        seterror(0xC0000039, 2, 7);
        return false;
    }
    const char *root = tree_root(req->tree);
    if (!root || buildpath(req, w->name, w->path, root) != 0)
        return false;
    size_t rl = strlen(root);
    while (rl > 1 && root[rl - 1] == '/')
        rl--;
    char *slash = strrchr(w->path, '/');
    // The directory must lie at or below the share root: a name that reduces to the root itself
    // has no pattern inside the share.
    if (!slash || size_t(slash - w->path) < rl || strlen(w->path) <= rl) {
        seterror(0xC000003A, 1, 3);
        return false;
    }
    snprintf(w->pattern, sizeof w->pattern, "%s", slash + 1);
    if (slash == w->path)
        slash[1] = 0;
    else
        *slash = 0;
    bool rootsearch = strlen(w->path) == rl;
    const char *mapstart = w->path + rl;
    // The directory is not made the process's current one: paths below a current directory
    // are opened relative to it, and a directory removed and made again under that name would
    // leave later requests in the removed one.
    if (FSI_getpathid(w->path, mapstart, name_mode(req), &w->dir) != 0 || !w->dir.xs.valid ||
        !is_dir(w->dir)) {
        seterror(0xC000003A, 1, 3);
        return false;
    }
    if (!treeaccess(req, 0x01)) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    SmbSession *ses = req->session;
    SUBJECT_CONTEXT *subj =
        ses && ses->curuser && ses->curuser->ctx.Token ? &ses->curuser->ctx : nullptr;
    ACCESS_MASK desired = 0x01, pre = 0, granted = 0;
    if (f.flags & T2F_BACKUP)
        SepCheckBackupRestorePrivilege(&desired, &pre, 0x4000, subj, 1);
    NTSTATUS ast = 0;
    uint8_t audit[2] = {0, 0};
    if (desired && !accesscheckaudit(w->dir.fullpath, &w->dir, subj, desired, TRUE, &SepFileMapping,
                                     &pre, &granted, &ast, audit)) {
        seterror(ast ? uint32_t(ast) : 0xC0000022, 1, 5);
        return false;
    }
    SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
    f.s = t ? dirsearch_open(t, &w->dir, f.longnames ? 2 : 1) : nullptr;
    if (!f.s) {
        seterror(0, 0, 0);
        seterror(0xC000003A, 1, 3);
        return false;
    }
    DirSearch *s = f.s;
    s->attrs = uint8_t(f.attrs);
    s->dots = 1;
    s->dotlimit = int16_t(dotlimit);
    s->t2flags = rootsearch ? 0x01 : 0;
    if (f.level == T2F_STANDARD && !f.longnames) {
        for (char *c = w->pattern; *c; c++)
            *c = char(tolower(static_cast<unsigned char>(*c)));
        char pat83[FCB_PATSIZE];
        if (fcbpattern(w->pattern, pat83) != 0) {
            seterror(0xC0000033, 1, 123);
            return false;
        }
    }
    s->sparestr = lmstrdup(w->pattern);
    if (!s->sparestr) {
        seterror(0xC0000001, 2, 1);
        return false;
    }
    if (!strpbrk(w->pattern, "*?"))
        s->t2flags |= 0x02;
    return true;
}

// Find next: the search and its place.
bool resume_search(Find &f) {
    SmbSession *ses = f.req->session;
    SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
    int stale = 0;
    f.s = t ? dirsearch_find(t, f.sid, &stale) : nullptr;
    if (!f.s) {
        seterror(0, 0, 0);
        seterror(0xC0000008, 1, 6);
        return false;
    }
    DirSearch *s = f.s;
    f.attrs = s->attrs;
    if (f.flags & T2F_CONTINUE) {
        dirsearch_seek(s, s->lastpos);
        return true;
    }
    int index;
    if (Ini_int_value(INI_PROTOCOL) != 0) {
        index = int(f.key);
    } else {
        uint32_t st =
            client_name(f, f.tr->params + 12, f.tr->paramlen - 12u, f.w->name, sizeof f.w->name);
        index = dirsearch_findkey(s, f.key, st == 0 && f.w->name[0] ? f.w->name : nullptr);
    }
    dirsearch_seek(s, index);
    return true;
}

// Writes the reply parameters.
void put_params(Find &f) {
    unsigned char *p = f.req->tr_param;
    if (f.first) {
        put16(p, f.s ? uint32_t(dirsearch_sid(f.s)) : 0);
        p += 2;
    }
    put16(p, f.entries);
    put16(p + 2, f.eos ? 1 : 0);
    put16(p + 4, 0);
    put16(p + 6, f.entries ? f.lastoff : 0);
    f.req->tr_paramlen = f.first ? 10 : 8;
}

enum Step { WROTE, SKIP, STOP, FAIL };

// One entry at the end of the data.
Step write_entry(Find &f, int index, const char *alias) {
    Work *w = f.w;
    FSI_pathid &p = w->entry;
    DirSearch *s = f.s;
    const char *name = w->name;
    if ((s->t2flags & 0x01) && is_dots(name))
        return SKIP;
    if (s->dotlimit >= 0) {
        int dots = 0;
        for (const char *c = name; *c; c++)
            dots += *c == '.';
        if (dots > s->dotlimit)
            return SKIP;
    }
    FSI_attrblk blk;
    memset(&blk, 0, sizeof blk);
    bool haveblk = FSI_getattr(&p, kAttrMask, &blk) == 0;
    if (!haveblk && (f.level == T2F_DIRECTORY || f.level == T2F_FULLDIRECTORY ||
                     f.level == T2F_BOTHDIRECTORY)) {
        seterror(0xC0000001, 2, 4);
        return FAIL;
    }
    uint16_t attr = dos_attributes(p, haveblk ? &blk : nullptr);
    if ((attr & 0x10) && !(f.attrs & 0x10))
        return SKIP;
    if (attr & kFilterBits & ~(f.attrs | 0x20))
        return SKIP;

    uint32_t nlen = client_form(f, name);
    uint32_t term = f.unicode ? 2 : 1;
    uint32_t full = nlen + term;
    bool old = !nt_level(f.level);
    if (old && nlen > 255)
        return SKIP; // no length byte can say it
    uint32_t prefix = old && (f.flags & T2F_RESUMEKEYS) ? 4 : 0;

    // EA part of the old levels, EA size of the NT ones.
    FSI_fealist *list = nullptr;
    uint32_t easize = 0, eapart = 0;
    bool readeas = f.level == T2F_EASIZE || f.level == T2F_FULLDIRECTORY ||
                   f.level == T2F_BOTHDIRECTORY || (f.level == T2F_EALIST && f.gea);
    if (readeas) {
        if (ea_read(&p, f.level == T2F_EALIST ? f.gea : nullptr, &list) != 0) {
            seterror(0xC0000001, 2, 1);
            return FAIL;
        }
        easize = ea_wiresize(list);
    }
    if (f.level == T2F_EASIZE)
        eapart = 4;
    else if (f.level == T2F_EALIST)
        eapart = list ? easize : 4;
    uint32_t left = f.room - f.used;
    uint32_t size = prefix + fixed_size(f.level) + eapart + full;
    bool ealost = false;
    if (f.level == T2F_EALIST && size > left) {
        // Without its list the entry may still fit.
        if (f.entries)
            return STOP;
        ealost = true;
        eapart = 4;
        size = prefix + fixed_size(f.level) + eapart + full;
    }
    if (size > left) {
        if (f.entries == 0) {
            seterror(0x80000005, 1, 111);
            return FAIL;
        }
        return STOP;
    }

    unsigned char *e = f.data + f.used;
    memset(e, 0, size);
    uint64_t ino = p.xs.st.st_ino;
    uint64_t fsize = is_dir(p) ? 0 : uint64_t(p.xs.st.st_size);
    if (old) {
        unsigned char *q = e;
        if (prefix) {
            uint32_t key = Ini_int_value(INI_PROTOCOL) != 0 ? uint32_t(index) : uint32_t(ino);
            put32(q, key);
            f.lastkey = int32_t(f.used);
            q += 4;
        }
        t2_putdosblock(q, &p, haveblk ? &blk : nullptr);
        q += T2I_DOSBLOCKSIZE;
        if (f.level == T2F_EASIZE) {
            put32(q, easize);
            q += 4;
        } else if (f.level == T2F_EALIST) {
            if (ealost || !list || ea_put(list, q, eapart) == 0)
                put32(q, 4);
            q += eapart;
        }
        *q++ = uint8_t(nlen);
        memcpy(q, w->out, nlen);
    } else {
        put32(e, size);
        put32(e + 4, uint32_t(ino));
        if (f.level == T2F_NAMES) {
            put32(e + 8, nlen);
        } else {
            unsigned char basic[T2I_BASICSIZE];
            unsigned char *cur = basic;
            if (put_basicinfo(f.req, &p, &cur, sizeof basic, &blk, nullptr) != 0) {
                seterror(0xC0000001, 2, 4);
                return FAIL;
            }
            memcpy(e + 8, basic, 32);
            put64(e + 40, fsize);
            put64(e + 48, t2_allocsize(fsize));
            memcpy(e + 56, basic + 32, 4);
            put32(e + 60, nlen);
            if (f.level != T2F_DIRECTORY)
                put32(e + 64, easize <= 4 ? 0 : easize);
            if (f.level == T2F_BOTHDIRECTORY && alias && alias[0])
                put_alias(f, e + 70, alias);
        }
        memcpy(e + name_at(f.level), w->out, nlen);
    }
    if (ealost)
        seterror(0xC0000023, 1, 275);
    f.lastoff = f.used;
    f.used += size;
    f.entries++;
    s->lastpos = uint16_t(index);
    lmfree(s->lastname);
    s->lastname = lmstrdup(name);
    return WROTE;
}

// Lists entries until the count, the room or the directory ends.
bool list_entries(Find &f) {
    DirSearch *s = f.s;
    Work *w = f.w;
    int want = f.count > kMaxEntries ? kMaxEntries : f.count;
    dirsearch_setresume(s, want);
    MatchFunc match = f.level == T2F_STANDARD && !f.longnames ? fcbmatch : dosmatch;
    const char *pattern = s->sparestr;
    uint32_t minsize =
        fixed_size(f.level) + (!nt_level(f.level) && (f.flags & T2F_RESUMEKEYS) ? 4 : 0);
    bool single = s->t2flags & 0x02;
    while (f.entries < want) {
        char *alias = f.level == T2F_BOTHDIRECTORY ? w->alias : nullptr;
        int index = dirsearch_next(s, w->name, &w->entry, match, pattern, alias);
        if (!w->name[0]) {
            f.eos = true;
            break;
        }
        Step r = write_entry(f, index, alias);
        if (r == FAIL)
            return false;
        // An entry not handed out gives back its resume slot; the directory's last entry took
        // none.
        if ((r == STOP || r == SKIP) && index != 0)
            dirsearch_unget(s);
        if (r == STOP)
            break;
        if (r == SKIP) {
            if (single) {
                f.eos = true;
                break;
            }
            continue;
        }
        if (single || index == 0) {
            f.eos = true;
            break;
        }
        if (f.room - f.used < minsize)
            break;
    }
    return true;
}

void finish(Find &f) {
    DirSearch *s = f.s;
    if (nt_level(f.level) && f.entries)
        put32(f.data + f.lastoff, 0);
    if (f.eos) {
        if (s)
            s->lastpos = 0;
        if (f.lastkey >= 0)
            put32(f.data + f.lastkey, 0);
        if (f.flags & T2F_CLOSEATEND)
            close_after(f);
    }
    if ((f.flags & T2F_CLOSE) && !(f.flags & T2F_CLOSEATEND))
        close_after(f);
    put_params(f);
    f.req->tr_datalen = f.used;
}

bool level_ok(uint16_t level) {
    return level == T2F_STANDARD || level == T2F_EASIZE || level == T2F_EALIST ||
           (level >= T2F_DIRECTORY && level <= T2F_BOTHDIRECTORY);
}

void run(Find &f) {
    TransRequest *tr = f.tr;
    const unsigned char *p = tr->params;
    if (!p || tr->paramlen < 12) {
        seterror(0xC0982001, 2, 1);
        return;
    }
    SmbRequest *req = f.req;
    if (!req->tree || req->tree == static_cast<TreeConnect *>(MAP_NONE) ||
        tree_sharetype(req->tree) != 0) {
        seterror(0xC00000CB, 2, 7);
        return;
    }
    f.w = static_cast<Work *>(lmcalloc(1, sizeof(Work)));
    if (!f.w) {
        seterror(0xC0000205, 2, 89);
        return;
    }
    uint32_t paramroom = req->tr_param ? tr->maxparam : 0;
    f.room = req->tr_data ? tr->maxdata : 0;
    f.data = req->tr_data;
    if (f.first) {
        f.attrs = get16(p);
        f.count = get16(p + 2);
        f.flags = get16(p + 4);
        f.level = get16(p + 6);
    } else {
        f.sid = p[0];
        f.count = get16(p + 2);
        f.level = get16(p + 4);
        f.key = get32(p + 6);
        f.flags = get16(p + 10);
        if (paramroom < 8) {
            seterror(0x80000005, 1, 111);
            return;
        }
        if (!(f.flags & T2F_CONTINUE) && f.key == 0) {
            // A client that resumes by name: go on after the name this search handed out last.
            SmbSession *ses = req->session;
            SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
            DirSearch *s = t ? dirsearch_find(t, f.sid, nullptr) : nullptr;
            seterror(0, 0, 0);
            bool same = false;
            if (s && s->lastname && s->lastpos &&
                client_name(f, p + 12, tr->paramlen - 12u, f.w->name, sizeof f.w->name) == 0)
                same = strcmp(f.w->name, s->lastname) == 0;
            if (!same) {
                f.s = s;
                f.eos = true;
                finish(f);
                return;
            }
            f.flags |= T2F_CONTINUE;
        }
    }
    if (!level_ok(f.level)) {
        seterror(0xC0000148, 1, 124);
        return;
    }
    if ((f.first && f.attrs == 0x08) || f.count == 0) {
        seterror(0xC000000D, 1, 87);
        return;
    }
    uint32_t minsize =
        fixed_size(f.level) + (!nt_level(f.level) && (f.flags & T2F_RESUMEKEYS) ? 4 : 0);
    if (paramroom < (f.first ? 10u : 8u) || f.room < minsize) {
        seterror(0x80000005, 1, 111);
        return;
    }
    if (f.level == T2F_EALIST && gea_parse(req, tr->data, tr->data ? tr->datalen : 0, &f.gea) != 0)
        return;
    if (f.first ? !open_search(f) : !resume_search(f)) {
        if (f.first)
            close_after(f);
        return;
    }
    if (!list_entries(f)) {
        close_after(f);
        return;
    }
    if (f.first && f.entries == 0) {
        seterror(0xC000000F, 1, 18);
        close_after(f);
        return;
    }
    finish(f);
}

} // namespace

extern "C" void t2_find(SmbRequest *req) {
    Find f{};
    f.req = req;
    f.tr = req->tr_req;
    f.first = f.tr && f.tr->api == 1;
    f.unicode = req->flags2 & SMB_FLAGS2_UNICODE;
    f.longnames = req->flags2 & 0x0001;
    f.lastkey = -1;
    req->tr_paramlen = 0;
    req->tr_datalen = 0;
    if (!f.tr) {
        seterror(0xC0982001, 2, 1);
        return;
    }
    run(f);
    if (f.unicode && req->reply)
        req->reply[SMBH_FLAGS2 + 1] |= SMB_FLAGS2_UNICODE >> 8;
    gea_free(f.gea);
    lmfree(f.w);
}
