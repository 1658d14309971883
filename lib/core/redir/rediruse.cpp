// Redirections: the drive, deviceless and printer tables, the use calls, the current drive and
// directories, path joining and dropping every connection.
#include "redirpriv.h"

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/netbios.h"
#include "core/util.h"
#include "core/wksta.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

using namespace redir;

extern "C" unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *ddesc,
                                 const char *adesc, unsigned dsize, unsigned asize,
                                 const char *server, ...);

namespace redir {

useent *diskuse;
useent *spooluse;
useent *curdrive;

uxhandle *handles;
uid_t UserId;
gid_t GroupId;

void need_fsi() {
    static bool done;
    if (!done) {
        FSI_init();
        done = true;
    }
}

useent *drive_entry(char letter) {
    int c = toupper((unsigned char)letter);
    if (c < 'A' || c > 'Z' || !diskuse)
        return nullptr;
    return &diskuse[c - 'A'];
}

} // namespace redir

namespace {

char *dupstr(const char *s) {
    size_t n = strlen(s) + 1;
    char *d = (char *)lmmalloc(n);
    if (d)
        memcpy(d, s, n);
    return d;
}

void empty_entry(useent *e) {
    lmfree(e->remote);
    lmfree(e->curdir);
    explicit_bzero(e->password, sizeof e->password);
    e->remote = nullptr;
    e->curdir = nullptr;
    e->conn = nullptr;
    e->tid = 0;
    e->nsearch = 0;
}

// "LPTn:" with one digit: n, else -1.
int printer_number(const char *s) {
    if (!s || strncmpi(s, "LPT", 3) != 0 || !isdigit((unsigned char)s[3]) || s[4] != ':' || s[5])
        return -1;
    return s[3] - '0';
}

int open_handles(const useent *e, bool current_only) {
    int n = 0;
    if (!handles)
        return 0;
    for (int i = 0; i < NHANDLES; i++)
        if (handles[i].use == e && (!current_only || (e->conn && handles[i].conn == e->conn &&
                                                      handles[i].refno == e->conn->refno)))
            n++;
    return n;
}

// One use information record of an entry; the remote name is the table's own string.
void filluse(char *rec, useent *e, int level) {
    char local[9] = {};
    bool printer = e >= spooluse && e < spooluse + NSPOOLUSE;
    if (printer)
        snprintf(local, sizeof local, "LPT%d:", (int)(e - spooluse) % 10 + 1);
    else if (e - diskuse < 26)
        snprintf(local, sizeof local, "%c:", (char)('A' + (e - diskuse)));
    if (level == 0) {
        use_info_0 *u = (use_info_0 *)rec;
        memcpy(u->ui0_local, local, sizeof local);
        u->ui0_remote = e->remote;
        return;
    }
    use_info_1 *u = (use_info_1 *)rec;
    memcpy(u->ui1_local, local, sizeof local);
    u->ui1_remote = e->remote;
    u->ui1_password = e->password;
    uxconn *c = nullptr;
    newsrv(e->remote, &c, nullptr);
    u->ui1_status = (e->conn && e->conn->fd >= 0) ? 0 : 2;
    u->ui1_asg_type = printer ? 1 : 0;
    u->ui1_refcount = (uint16_t)open_handles(e, false);
    u->ui1_usecount = 1;
}

bool remote_server(const char *server) {
    if (!server || !*server)
        return false;
    const char *own = getozkname();
    char name[17];
    snprintf(name, sizeof name, "%s", own ? own : "");
    size_t n = strlen(name);
    while (n && name[n - 1] == ' ')
        name[--n] = 0;
    return strlen(server) < 2 || strcmpi(server + 2, name) != 0;
}

} // namespace

extern "C" {

int initredir(void) {
    if (!diskuse) {
        UserId = getuid();
        GroupId = getgid();
        diskuse = (useent *)lmcalloc(NDISKUSE, sizeof(useent));
        if (!diskuse)
            return 8;
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd) || !(diskuse[2].curdir = dupstr(cwd))) {
            lmfree(diskuse);
            diskuse = nullptr;
            return 8;
        }
        for (char *p = diskuse[2].curdir; *p; p++)
            *p = *p == '/' ? '\\' : (char)toupper((unsigned char)*p);
        curdrive = &diskuse[2];
    }
    if (!spooluse && !(spooluse = (useent *)lmcalloc(NSPOOLUSE, sizeof(useent))))
        return 8;
    if (!handles && !(handles = (uxhandle *)lmcalloc(NHANDLES, sizeof(uxhandle))))
        return 8;
    return 0;
}

int pathfix(useent *e, const char *path, char *out, char sep) {
    char joined[2 * PATHFIX_SIZE + 2];
    size_t n = 0;
    bool absolute = is_slash(path[0]);
    if (!absolute && e && e->curdir) {
        n = strlen(e->curdir);
        if (n >= sizeof joined)
            return 3;
        memcpy(joined, e->curdir, n);
        if (n && !is_slash(joined[n - 1]))
            joined[n++] = sep;
    }
    size_t pl = strlen(path);
    if (n + pl >= sizeof joined)
        return 3;
    memcpy(joined + n, path, pl + 1);
    n += pl;
    // Components; "." dropped, ".." takes the one before it (never above the start).
    const char *comp[PATHFIX_SIZE];
    size_t clen[PATHFIX_SIZE];
    int nc = 0;
    bool lead = is_slash(joined[0]);
    for (size_t i = 0; i < n;) {
        while (i < n && is_slash(joined[i]))
            i++;
        size_t s = i;
        while (i < n && !is_slash(joined[i]))
            i++;
        size_t l = i - s;
        if (l == 0 || (l == 1 && joined[s] == '.'))
            continue;
        if (l == 2 && joined[s] == '.' && joined[s + 1] == '.') {
            if (nc)
                nc--;
            continue;
        }
        comp[nc] = joined + s;
        clen[nc++] = l;
    }
    size_t w = 0;
    if (lead || nc == 0)
        out[w++] = sep;
    for (int k = 0; k < nc; k++) {
        if (k && w + 1 >= PATHFIX_SIZE)
            return 3;
        if (k)
            out[w++] = sep;
        if (w + clen[k] >= PATHFIX_SIZE)
            return 3;
        for (size_t j = 0; j < clen[k]; j++) {
            unsigned char ch = (unsigned char)comp[k][j];
            out[w++] = (char)(sep == '\\' ? toupper(ch) : tolower(ch));
        }
    }
    if (!lead && nc == 0)
        w = 0;
    out[w] = 0;
    return 0;
}

int tdisc(uxconn *c, uint16_t tid) {
    int rc = _initbuf(SMBtdis, 0);
    if (rc)
        return rc;
    put16(Bigbuf + 24, tid);
    Req q;
    q.words(0);
    sndrcv(c, q.finish(), 0, nullptr);
    if (c->usecount == 0 && c->fd >= 0)
        ux_nbclose(c);
    return 0;
}

int NetUseAdd(const char *, int level, char *buf, unsigned length) {
    int rc = initredir();
    if (rc)
        return rc;
    if (!buf || length < sizeof(use_info_1))
        return 2123;
    if (level != 1)
        return 124;
    use_info_1 *u = (use_info_1 *)buf;
    const char *local = u->ui1_local;
    const char *remote = u->ui1_remote;
    const char *pw = u->ui1_password ? u->ui1_password : "";
    useent *e = nullptr;
    const char *service;
    switch (u->ui1_asg_type) {
    case USE_DISK:
    case USE_IPC:
    case USE_WILDCARD:
        service = u->ui1_asg_type == USE_DISK ? "A:" : u->ui1_asg_type == USE_IPC ? "IPC" : "?????";
        if (!local[0]) {
            for (int i = 26; i < NDISKUSE && !e; i++)
                if (!diskuse[i].conn)
                    e = &diskuse[i];
            for (int i = 26; i < NDISKUSE && !e; i++) {
                char name[PATHFIX_SIZE];
                snprintf(name, sizeof name, "%s", diskuse[i].remote ? diskuse[i].remote : "");
                if (NetUseDel(nullptr, name, 0) == 0)
                    e = &diskuse[i];
            }
            if (!e)
                return 2;
        } else if (local[1] == ':' && local[2] == 0) {
            e = drive_entry(local[0]);
            if (!e)
                return 87;
            if (is_local(e))
                return 2405;
        } else
            return 67;
        break;
    case USE_SPOOL: {
        service = "LPT1:";
        int n = printer_number(local);
        if (n < 0 || strncmp(local, "LPT", 3) != 0)
            return 67;
        if (n < 1 || n > NSPOOLUSE)
            return 87;
        e = &spooluse[n - 1];
        break;
    }
    default:
        return 66;
    }
    if (e->conn)
        return 2252;
    if (strlen(pw) > sizeof e->password - 1)
        return 2203; // a use password is kept whole or refused
    if (!remote || !is_slash(remote[0]) || !is_slash(remote[1]))
        return 53;
    uxconn *c = nullptr;
    rc = newsrv(remote, &c, *pw ? pw : nullptr);
    if (rc)
        return rc;
    lmfree(e->remote);
    if (!(e->remote = dupstr(remote)))
        return 8;
    strupper(e->remote);
    for (char *p = e->remote; *p; p++)
        if (*p == '/')
            *p = '\\';
    char tpw[LOGON_PWLEN + 1] = {};
    if (*pw)
        snprintf(tpw, 10, "%s", pw);
    else {
        char user[LOGON_USERLEN], dom[LOGON_DOMLEN];
        if (process_logon(user, (unsigned char *)tpw, dom) == 1)
            explicit_bzero(tpw, sizeof tpw);
    }
    rc = tcon(c, e->remote, service, tpw, 0, &e->tid);
    explicit_bzero(tpw, sizeof tpw);
    if (rc) {
        empty_entry(e);
        return rc;
    }
    e->conn = c;
    snprintf(e->password, sizeof e->password, "%s", pw);
    c->usecount++;
    lmfree(e->curdir);
    if (!(e->curdir = dupstr("\\"))) {
        char name[9] = {};
        if (e >= spooluse && e < spooluse + NSPOOLUSE)
            NetUseDel(nullptr, local, 2);
        else {
            snprintf(name, sizeof name, "%s", local);
            NetUseDel(nullptr, name[0] ? name : e->remote, 2);
        }
        return 8;
    }
    return 0;
}

int NetUseDel(const char *server, const char *name, int force) {
    int rc = initredir();
    if (rc)
        return rc;
    if (server && *server)
        return 2351;
    if (!name || !*name)
        return 15;
    useent *e = nullptr;
    int pn;
    if (isalpha((unsigned char)name[0]) && name[1] == ':' && name[2] == 0) {
        e = drive_entry(name[0]);
        if (!e)
            return 15;
        if (is_local(e))
            return 2404;
    } else if ((pn = printer_number(name)) >= 0 && strncmp(name, "LPT", 3) == 0) {
        if (pn < 1 || pn > NSPOOLUSE)
            return 2250;
        e = &spooluse[pn - 1];
    } else if (is_slash(name[0]) && is_slash(name[1])) {
        for (int i = 26; i < NDISKUSE && !e; i++)
            if (diskuse[i].remote) {
                const char *a = diskuse[i].remote, *b = name;
                while (*a && *b &&
                       (toupper((unsigned char)*a) == toupper((unsigned char)*b) ||
                        (is_slash(*a) && is_slash(*b)))) {
                    a++;
                    b++;
                }
                if (!*a && !*b)
                    e = &diskuse[i];
            }
        if (!e)
            return 2250;
    } else
        return 2250;
    if (!e->conn || is_local(e))
        return 2250;
    if (force == 0) {
        if (e->nsearch > 0)
            return 2401;
        if (e == curdrive)
            return 2404;
    }
    if (open_handles(e, true)) {
        if (force < 2)
            return 2401;
        for (int i = 0; i < NHANDLES; i++)
            if (handles[i].use == e)
                handles[i].conn = nullptr;
    }
    uxconn *c = e->conn;
    c->usecount--;
    if (c->fd >= 0) {
        rc = tdisc(c, e->tid);
        if (rc) {
            c->usecount++;
            return rc;
        }
    }
    bool was_current = e == curdrive;
    empty_entry(e);
    if (was_current)
        curdrive = &diskuse[2];
    return 0;
}

int NetUseEnum(const char *server, int level, char *buf, unsigned length, uint16_t *read,
               uint16_t *total) {
    int rc = initredir();
    if (rc)
        return rc;
    if (level != 0 && level != 1)
        return 124;
    if (remote_server(server))
        return (int)NetRemoteApi(65, "WrLeh", level == 0 ? "B9Bz" : "B9BzzWWWW", nullptr, 0, 0,
                                 server, level, buf, length, read, total);
    size_t size = level == 0 ? sizeof(use_info_0) : sizeof(use_info_1);
    int n = 0;
    for (int i = 0; i < NDISKUSE; i++)
        n += diskuse[i].conn != nullptr;
    for (int i = 0; i < NSPOOLUSE; i++)
        n += spooluse[i].conn != nullptr;
    if (total)
        *total = (uint16_t)n;
    if (read)
        *read = 0;
    if (!buf || length == 0 || n == 0)
        return n ? 234 : 0;
    memset(buf, 0, length);
    size_t cap = length / size;
    size_t k = 0;
    for (int t = 0; t < 2; t++) {
        useent *tab = t == 0 ? diskuse : spooluse;
        int cnt = t == 0 ? NDISKUSE : NSPOOLUSE;
        for (int i = 0; i < cnt && k < cap; i++)
            if (tab[i].conn)
                filluse(buf + size * k++, &tab[i], level);
    }
    if (read)
        *read = (uint16_t)k;
    return k < (size_t)n ? 234 : 0;
}

int NetUseGetInfo(const char *server, const char *name, int level, char *buf, unsigned length,
                  uint16_t *avail) {
    int rc = initredir();
    if (rc)
        return rc;
    unsigned size;
    if (level == 0)
        size = sizeof(use_info_0);
    else if (level == 1)
        size = sizeof(use_info_1);
    else {
        if (avail)
            *avail = 0;
        return 124;
    }
    if (avail)
        *avail = (uint16_t)size;
    if (remote_server(server)) {
        rc = (int)NetRemoteApi(68, "zWrLh", level == 0 ? "B9Bz" : "B9BzzWWWW", nullptr, 0, 0,
                               server, name, level, buf, length, avail);
        if (rc == 0 || rc == 234 || rc == 2123) {
            if (avail)
                *avail = (uint16_t)(*avail + 2);
            if (length && length < size)
                return 2123;
            if (rc == 0 && avail && length < *avail)
                return 234;
        }
        return rc;
    }
    if (length < size)
        return 2123;
    useent *e = nullptr;
    int pn;
    if (name && isalpha((unsigned char)name[0]) && name[1] == ':' && name[2] == 0)
        e = drive_entry(name[0]);
    else if ((pn = printer_number(name)) >= 1 && pn <= NSPOOLUSE)
        e = &spooluse[pn - 1];
    if (!e)
        return 53;
    if (!e->conn)
        return 2250;
    memset(buf, 0, size);
    filluse(buf, e, level);
    return 0;
}

int DosQCurDisk(uint16_t *drive, uint32_t *map) {
    if (initredir())
        return 8;
    *drive = (uint16_t)(curdrive - diskuse + 1);
    uint32_t m = 0;
    for (int i = 0; i < 26; i++)
        if (diskuse[i].curdir)
            m |= 1u << i;
    *map = m;
    return 0;
}

int DosSelectDisk(uint16_t drive) {
    if (initredir())
        return 8;
    if (drive < 1 || drive > 26 || !diskuse[drive - 1].curdir)
        return 15;
    curdrive = &diskuse[drive - 1];
    return 0;
}

int DosQCurDir(uint16_t drive, char *buf, uint16_t *length) {
    if (initredir())
        return 8;
    useent *e = drive == 0 ? curdrive : drive <= 26 ? &diskuse[drive - 1] : nullptr;
    if (!e || !e->curdir)
        return 15;
    size_t n = strlen(e->curdir);
    if (n >= *length)
        return 111;
    memcpy(buf, e->curdir, n + 1);
    *length = (uint16_t)n;
    return 0;
}

int checkpath(useent *e, const char *path) {
    if (strcmp(path, "\\") == 0)
        return 0;
    uxconn *c = nullptr;
    int rc = newsrv(e->remote, &c, nullptr);
    if (rc)
        return rc;
    if ((rc = _initbuf(SMBchkpth, 0)))
        return rc;
    put16(Bigbuf + 24, e->tid);
    Req q;
    q.words(0);
    q.byte(4);
    q.text(path);
    if (!q.ok)
        return 3;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    return rc ? rc : errmap();
}

int DosChDir(const char *path, uint32_t) {
    if (initredir())
        return 8;
    useent *e = curdrive;
    if (path && isalpha((unsigned char)path[0]) && path[1] == ':') {
        e = drive_entry(path[0]);
        path += 2;
    } else if (path && path[0] && path[1] == ':')
        return 3;
    if (!e || !e->curdir)
        return 15;
    char joined[PATHFIX_SIZE];
    char *newdir;
    if (is_local(e)) {
        need_fsi();
        if (pathfix(e, path, joined, '/'))
            return 3;
        FSI_pathid pid;
        if (FSI_getpathid(joined, joined, 2, &pid) < 0 || FSI_chdir(&pid) != 0)
            return errno == EACCES ? 65 : 3;
        for (char *p = joined; *p; p++)
            if (*p == '/')
                *p = '\\';
        newdir = dupstr(joined);
    } else {
        if (pathfix(e, path, joined, '\\'))
            return 3;
        int rc = checkpath(e, joined);
        if (rc)
            return rc;
        newdir = dupstr(joined);
    }
    if (!newdir)
        return 8;
    lmfree(e->curdir);
    e->curdir = newdir;
    return 0;
}

int16_t DosChdir(const char *path, uint32_t reserved) {
    return (int16_t)DosChDir(path, reserved);
}

int UNCconnect(const char *name, int type, useent **out) {
    if (!name || !is_slash(name[0]) || !is_slash(name[1]))
        return 53;
    const char *p = name + 2;
    while (*p && !is_slash(*p))
        p++;
    if (!*p || p == name + 2)
        return 53;
    p++;
    while (*p && !is_slash(*p))
        p++;
    size_t sharelen = (size_t)(p - name);
    if (type != USE_DISK && type != USE_IPC)
        return 53;
    char share[PATHFIX_SIZE];
    if (sharelen >= sizeof share)
        return 3;
    memcpy(share, name, sharelen);
    share[sharelen] = 0;
    int rc = initredir();
    if (rc)
        return rc;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < NDISKUSE; i++) {
            useent *e = &diskuse[i];
            if (!e->remote)
                continue;
            const char *a = e->remote, *b = share;
            while (*a && *b &&
                   (toupper((unsigned char)*a) == toupper((unsigned char)*b) ||
                    (is_slash(*a) && is_slash(*b)))) {
                a++;
                b++;
            }
            if (*a || *b)
                continue;
            if (!e->conn || e->conn->fd < 0 || nb_status(e->conn->nwnum, e->conn->fd) != 0) {
                uxconn *c = nullptr;
                rc = newsrv(e->remote, &c, "");
                if (rc)
                    return rc;
            }
            *out = e;
            return 0;
        }
        if (pass == 1)
            break;
        use_info_1 u = {};
        u.ui1_remote = share;
        u.ui1_password = const_cast<char *>("");
        u.ui1_asg_type = (int16_t)type;
        rc = NetUseAdd(nullptr, 1, (char *)&u, sizeof u);
        if (rc)
            return rc;
    }
    return 2140;
}

int force_ok(int level) {
    if (level == 3)
        return 1;
    if (level == 2)
        return curdrive == &diskuse[2];
    if (curdrive != &diskuse[2])
        return 0;
    for (int i = 0; handles && i < NHANDLES; i++)
        if (handles[i].use)
            return 0;
    for (int i = 0; i < 26; i++)
        if (i != 2 && diskuse[i].conn && diskuse[i].nsearch > 0)
            return 0;
    if (level == 1)
        return 1;
    for (int i = 0; i < NDISKUSE; i++)
        if (i != 2 && diskuse[i].conn)
            return 0;
    for (int i = 0; i < NSPOOLUSE; i++)
        if (spooluse[i].conn)
            return 0;
    return 1;
}

int uxkillconns(int force) {
    if (force < 0 || force > 3)
        return 87;
    if (diskuse && !force_ok(force))
        return 2402;
    if (diskuse) {
        curdrive = &diskuse[2];
        for (int i = 0; handles && i < NHANDLES; i++)
            if (!handles[i].local)
                handles[i].conn = nullptr;
        for (int t = 0; t < 2; t++) {
            useent *tab = t == 0 ? diskuse : spooluse;
            int cnt = t == 0 ? NDISKUSE : NSPOOLUSE;
            for (int i = 0; tab && i < cnt; i++)
                if (tab[i].conn) {
                    uxconn *c = tab[i].conn;
                    c->usecount = 1; // the disconnect never closes: the close follows
                    if (c->fd >= 0)
                        tdisc(c, tab[i].tid);
                    empty_entry(&tab[i]);
                }
        }
    }
    while (servers) {
        uxconn *c = servers;
        servers = c->next;
        ux_nbclose(c);
        if (c->mac) {
            explicit_bzero(c->mac, sizeof *c->mac);
            lmfree(c->mac);
        }
        if (c->lock_init)
            pthread_mutex_destroy(&c->lock);
        explicit_bzero(c, sizeof *c);
        lmfree(c);
    }
    return 0;
}

} // extern "C"
