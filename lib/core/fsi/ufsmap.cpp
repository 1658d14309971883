// Case-insensitive path mapping of the built-in table: client names onto existing UNIX names,
// component by component, with generated 8.3 and long names reversed by regenerating them.
#include "fsipriv.h"

#include "core/name83.h"
#include "core/util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

char PathWorkBuf[FSI_PATHSIZE];
char TempName[256];
char ScratchPath[FSI_PATHSIZE];
uint64_t Divider;
int divider_width = -1; // the UniqueSuffixLength Divider was computed for
constexpr size_t kMaxPath = 1024;
constexpr int kScanBuf = 32768;

int suffix_len() {
    return fsi_conf(SC_UNIQUESUFFIXLENGTH);
}

bool mapping_mode() {
    return !fsi_shm() || fsi_conf(SC_MIXEDCASESUPPORT) != 0 || fsi_conf(SC_NAMESPACEMAPPING) != 0;
}

bool any_upper(const char *s) {
    for (; *s; s++)
        if (isupper((unsigned char)*s))
            return true;
    return false;
}

bool type_is_unix(const char *t) {
    return strcmp(t, "ufs") == 0 || strcmp(t, "s5") == 0;
}

// Lower-case mode: no directory is read; the client's names are taken in lower case.
int lower_claim(FSI_pathid *p, char *mapstart) {
    size_t off = mapstart ? size_t(mapstart - p->fullpath) : 0;
    if (off > strlen(p->fullpath))
        off = 0;
    const char *part = p->fullpath + off;
    if (!any_upper(part)) {
        if (p->xs.valid)
            return 0;
        const char *rest = part[0] == '/' ? part + 1 : part;
        return strchr(rest, '/') ? -1 : 1;
    }
    memcpy(ScratchPath, p->fullpath, sizeof ScratchPath);
    for (char *c = ScratchPath + off; *c; c++)
        *c = char(tolower((unsigned char)*c));
    if (svr5_stat(ScratchPath, &p->xs.st) == 0) {
        strcpy(p->fullpath + off, ScratchPath + off);
        return type_is_unix(p->xs.st.st_fstype) ? 0 : 2;
    }
    if (errno != ENOENT)
        return -1;
    char *slash = strrchr(ScratchPath, '/');
    if (!slash)
        return -1;
    char keep = slash == ScratchPath ? slash[1] : slash[0];
    char *cut = slash == ScratchPath ? slash + 1 : slash;
    *cut = '\0';
    int r = svr5_stat(ScratchPath, &p->xs.st);
    *cut = keep;
    if (r != 0)
        return -1;
    if (!S_ISDIR(p->xs.st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    strcpy(p->fullpath + off, ScratchPath + off);
    return type_is_unix(p->xs.st.st_fstype) ? 1 : 3;
}

// Appends "/" (not after the root) and name to the path id's full path.
int append_name(FSI_pathid *p, const char *name) {
    bool root = strcmp(p->fullpath, "/") == 0;
    size_t cur = strlen(p->fullpath), n = strlen(name);
    if (cur + (root ? 0 : 1) + n > kMaxPath) {
        errno = ENAMETOOLONG;
        fsi_setfsierr(FSIE_BUFSMALL);
        return -1;
    }
    if (!root)
        p->fullpath[cur++] = '/';
    memcpy(p->fullpath + cur, name, n + 1);
    return 0;
}

} // namespace

extern "C" {

int ufs_claim(FSI_pathid *p, char *mapstart, int mapmode) {
    if (mapping_mode()) {
        if (p->xs.valid)
            return 0;
        return FsiMapPath(p, mapmode);
    }
    return lower_claim(p, mapstart);
}

int s5_claim(FSI_pathid *p, char *mapstart, int mapmode) {
    const char *slash = strrchr(p->fullpath, '/');
    if (!slash || strlen(slash + 1) > 14) {
        errno = 0;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    return ufs_claim(p, mapstart, mapmode);
}

int FsiMapPath(FSI_pathid *p, int mapmode) {
    size_t len = strlen(p->fullpath);
    memcpy(PathWorkBuf, p->fullpath, len + 1);
    p->fullpath[0] = '\0';
    char *w = PathWorkBuf;
    char *rest;
    struct svr5_stat st;
    for (;;) {
        char *slash = strrchr(w, '/');
        if (!slash) {
            errno = ENOENT;
            return -1;
        }
        if (slash == w) {
            rest = w + 1;
            strcpy(p->fullpath, "/");
            if (svr5_stat("/", &st) != 0)
                return -1;
            break;
        }
        *slash = '\0';
        if (svr5_stat(w, &st) == 0) {
            rest = slash + 1;
            strcpy(p->fullpath, w);
            break;
        }
    }
    p->xs.st = st;
    FSI_shortpath(p);
    bool mixed = fsi_conf(SC_MIXEDCASESUPPORT) != 0;
    int nsm = fsi_conf(SC_NAMESPACEMAPPING);
    const char *sep = fsi_mapsep();
    char *end = PathWorkBuf + len;
    for (char *c = rest; c < end;) {
        size_t clen = strlen(c);
        bool last = c + clen >= end;
        p->xs.valid = 1;
        if (fsi_fillpathid(p, nullptr) != 0)
            return -1;
        size_t cur = strlen(p->fullpath);
        if (append_name(p, c) != 0)
            return -1;
        if (svr5_stat(p->fullpath, &st) == 0) {
            p->xs.st = st;
            if (!last)
                c[clen] = '/';
            c += clen + 1;
            continue;
        }
        p->fullpath[cur] = '\0';
        bool search = mixed;
        if (!mixed) {
            search = ((nsm & 1) && strchr(c, '~') && clen <= 12) ||
                     ((nsm & 2) && *sep && strstri(c, sep));
        }
        int found = 1;
        char *name = nullptr;
        if (search) {
            found = FindUnixFileName(p, mapmode, c, &name);
            if (found < 0)
                return -1;
        }
        if (found == 0) {
            if (append_name(p, name) != 0)
                return -1;
            FSI_shortpath(p);
            if (!last)
                c[clen] = '/';
            if (svr5_stat(p->fullpath, &p->xs.st) != 0)
                return -1;
            c += clen + 1;
            continue;
        }
        FSI_shortpath(p);
        for (char *q = c; q < end; q++)
            if (*q == '\0')
                *q = '/';
        if (append_name(p, c) != 0)
            return -1;
        FSI_shortpath(p);
        p->xs.valid = 0;
        if (last)
            return 1;
        errno = ENOENT;
        return -1;
    }
    p->xs.valid = 1;
    return 0;
}

int FindUnixFileName(FSI_pathid *dir, int mapmode, const char *name, char **result) {
    (void)mapmode;
    int usl = suffix_len();
    // Kept between scans, but made again when the setting changed: a divider of the old width
    // would make every generated name of the new width unreachable.
    if (divider_width != usl) {
        Divider = 1;
        for (int i = 0; i < usl; i++)
            Divider *= 36;
        divider_width = usl;
    }
    bool shm = fsi_shm();
    int nsm = fsi_conf(SC_NAMESPACEMAPPING);
    bool mixed = fsi_conf(SC_MIXEDCASESUPPORT) != 0;
    const char *sep = fsi_mapsep();
    size_t seplen = strlen(sep);
    size_t nlen = strlen(name);
    uint64_t nshort = 0, nlong = 0;
    bool shortc = false, longc = false;
    if ((!shm || (nsm & 1)) && nlen <= 12) {
        const char *t = strchr(name, '~');
        shortc = t && strlen(t) > size_t(usl) && RtlCanTranslateSuffixToNum(t + 1, usl, &nshort);
    }
    if ((!shm || (nsm & 2)) && seplen > 0) {
        const char *s = strstri(name, sep);
        longc = s && strlen(s) >= seplen + size_t(usl) &&
                RtlCanTranslateSuffixToNum(s + seplen, usl, &nlong);
    }
    if (!mixed && !shortc && !longc)
        return 1;
    FSI_fid *fid = nullptr;
    if (FSI_open(dir, nullptr, O_RDONLY, 0, 0, &fid) != 0)
        return -1;
    static char buf[kScanBuf];
    char gen[256];
    auto matches = [&](const char *d, uint64_t ino) {
        bool inode_ok = usl == 0;
        if (shortc && (inode_ok || ino % Divider == nshort)) {
            memset(gen, 0, 13);
            RtlGenerate8dot3Name(d, ino, 0, usl, gen);
            if (strcmpi(gen, name) == 0)
                return true;
        }
        if (longc && (inode_ok || ino % Divider == nlong)) {
            memset(gen, 0, sizeof gen);
            RtlGenerateNtName(d, ino, 0, sep, usl, gen);
            if (mixed) {
                if (strcmpi(gen, name) == 0)
                    return true;
            } else if (strcmp(strlower(gen), name) == 0) {
                return true;
            }
        }
        return mixed && strlen(d) == nlen && strcmpi(d, name) == 0;
    };
    uint32_t off = 0;
    int found = 1;
    for (int endflag = 0; found == 1 && !endflag;) {
        int used = 0;
        if (FSI_getdents(fid, buf, sizeof buf, &off, 0, &used, &endflag) != 0) {
            found = -1;
            break;
        }
        for (int pos = 0; pos + SVR5_DIRENT_HDR < used && found == 1;) {
            auto *e = reinterpret_cast<svr5_dirent *>(buf + pos);
            if (e->d_reclen == 0 || pos + e->d_reclen > used)
                break;
            pos += e->d_reclen;
            // "." and ".." have generated names too; matching them would lead out of the
            // directory (and, from a share's root, out of the share).
            const char *d = e->d_name;
            if (d[0] == '.' && (d[1] == '\0' || (d[1] == '.' && d[2] == '\0')))
                continue;
            if (matches(d, e->d_ino)) {
                snprintf(TempName, sizeof TempName, "%s", d);
                found = 0;
            }
        }
    }
    int e = errno;
    FSI_close(fid);
    errno = e;
    if (found == 0)
        *result = TempName;
    return found;
}

} // extern "C"
