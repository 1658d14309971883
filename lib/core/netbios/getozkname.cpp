// The server's own NetBIOS names: its name from the listen name or the node name, the extra
// names of reserved2 or reserved1, and the table of registered names in the shared-memory
// header that ozk.ctrl, ozk.browser and ozk.wins share.
#include "core/netbios.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ozkname.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/utsname.h>

namespace {

char ozkname[17];
bool ozkname_filled;
char uncname[19];
bool uncname_filled;
int Listenerr;

void upper(char *s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = (char)(*s - 'a' + 'A');
}

void copy_cut(char *dst, const char *src, size_t max) {
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = 0;
}

unsigned char *entry_at(int i) {
    return Scnts + SC_NAMETABLE + i * NB_NAMEENTRY_SIZE;
}

} // namespace

extern "C" {

char *getozkname(void) {
    if (ozkname_filled)
        return ozkname;
    struct utsname u;
    const char *node = uname(&u) == 0 ? u.nodename : "unixozk";
    ozkname_compute(node, ozkname, &Listenerr);
    ozkname_filled = true;
    return ozkname;
}

char *getuncozkname(void) {
    if (!uncname_filled) {
        snprintf(uncname, sizeof uncname, "\\\\%s", getozkname());
        uncname_filled = true;
    }
    return uncname;
}

int listenerr(void) {
    getozkname();
    return Listenerr;
}

int getextraozknamecnt(void) {
    return Ini_int_value(INI_RESERVED1);
}

void free_name_list(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        lmfree(*p);
    lmfree(list);
}

char **getextraozknames(int *count) {
    *count = 0;
    const char *list = Ini_str_value(INI_RESERVED2);
    int n = 0;
    if (list && *list) {
        for (const char *p = list;; p++) {
            if (*p == ',' || *p == 0)
                n++;
            if (!*p)
                break;
        }
    } else {
        n = getextraozknamecnt();
        if (n < 0)
            n = 0;
    }
    if (n == 0)
        return nullptr;
    char **out = (char **)lmcalloc(n + 1, sizeof(char *));
    if (!out)
        return nullptr;
    int got = 0;
    if (list && *list) {
        const char *p = list;
        while (got < n) {
            const char *e = strchr(p, ',');
            size_t len = e ? (size_t)(e - p) : strlen(p);
            if (len) {
                char *item = (char *)lmmalloc(len + 1);
                if (!item) {
                    free_name_list(out);
                    return nullptr;
                }
                memcpy(item, p, len);
                item[len] = 0;
                upper(item);
                out[got++] = item;
            }
            if (!e)
                break;
            p = e + 1;
        }
    } else {
        char base[14];
        copy_cut(base, getozkname(), 13);
        for (int i = 1; i <= n; i++) {
            char *item = (char *)lmmalloc(32);
            if (!item) {
                free_name_list(out);
                return nullptr;
            }
            snprintf(item, 32, "%s~%d", base, i);
            out[got++] = item;
        }
    }
    if (got == 0) {
        free_name_list(out);
        return nullptr;
    }
    *count = got;
    return out;
}

void PostName(int request, const char *name, int suffix, int type) {
    if (!shared_memory_attached || !Scnts || !name || strlen(name) > 16)
        return;
    char n[NB_NAMELEN];
    memset(n, ' ', sizeof n);
    memcpy(n, name, strlen(name));
    n[15] = (char)suffix;
    if ((unsigned char)suffix == 0x1B) {
        n[15] = n[0];
        n[0] = 0x1B;
    }
    for (char &c : n)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    int firstfree = -1;
    for (int i = 0; i < NB_NAMETABLE_ENTRIES; i++) {
        unsigned char *e = entry_at(i);
        char first = __atomic_load_n((char *)e + 1, __ATOMIC_ACQUIRE);
        if (first == 0) {
            if (firstfree < 0)
                firstfree = i;
            continue;
        }
        if ((e[0] & 3) != type || first != n[0] || memcmp(e + 2, n + 1, NB_NAMELEN - 1) != 0)
            continue;
        if (request == 1)
            return;
        if (request == 2) {
            __atomic_store_n((char *)e + 1, (char)0, __ATOMIC_RELEASE);
            return;
        }
    }
    if (request == 2 || firstfree < 0)
        return;
    // Writers of other processes add at the same time: an entry is taken by setting its first
    // name byte from 0, so no two adds fill one entry.
    for (int i = firstfree; i < NB_NAMETABLE_ENTRIES; i++) {
        unsigned char *e = entry_at(i);
        char expected = 0;
        if (!__atomic_compare_exchange_n((char *)e + 1, &expected, n[0], false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            continue;
        memcpy(e + 2, n + 1, NB_NAMELEN - 1);
        e[1 + NB_NAMELEN] = 0;
        e[0] = (unsigned char)((e[0] & ~3) | (type & 3));
        __atomic_thread_fence(__ATOMIC_RELEASE);
        return;
    }
}

} // extern "C"
