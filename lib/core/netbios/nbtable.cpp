// The transport table of the switch: the three built-in rows, then the add-on transports
// network0.so to network9.so from the directory of the key netaddonpath, loaded once per process.
#include "core/netbios.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

nbswitch nbs[NB_MAXTRANSPORTS];
int nbswitchsize;

// The built-in template: only the init slots are filled.
nbswitch builtin_rows[3];
void (*const builtin_init[3])(nbswitch *) = {nbxtiinit, oemnbinit, nbtcpinit};

bool addon_name(const char *name) {
    return strlen(name) == 11 && strncmp(name, "network", 7) == 0 &&
           isdigit((unsigned char)name[7]) && strcmp(name + 8, ".so") == 0;
}

void load_addons() {
    // lmkwpath fills a PATH_MAX buffer.
    char *dir = (char *)lmmalloc(PATH_MAX);
    char *path = (char *)lmmalloc(PATH_MAX + 16);
    DIR *d = nullptr;
    if (dir && path) {
        lmkwpath(INI_NETADDONPATH, dir);
        if (*dir)
            d = opendir(dir);
    }
    if (d) {
        while (struct dirent *e = readdir(d)) {
            if (!addon_name(e->d_name))
                continue;
            snprintf(path, PATH_MAX + 16, "%s/%s", dir, e->d_name);
            OZK_TRACE("Dynamic lib: %s\n", path);
            if (access(path, R_OK | X_OK) != 0) {
                OZK_TRACE("\tRead or execute denied\n");
                continue;
            }
            void *h = dlopen(path, RTLD_NOW);
            if (!h) {
                OZK_TRACE("dlopen failed: %s\n", dlerror());
                continue;
            }
            void *sym = dlsym(h, "init");
            if (!sym) {
                OZK_TRACE("\tfunction init() not found\n");
                OZK_TRACE("\tDynamic library not linked in!\n");
                dlclose(h);
                continue;
            }
            int row = e->d_name[7] - '0';
            OZK_TRACE("%s: library linked as network number %d\n", e->d_name, row);
            memset(&nbs[row], 0, sizeof nbs[row]);
            nbs[row].init = (void (*)(struct nbswitch *))sym;
            nbs[row].init(&nbs[row]);
        }
        closedir(d);
    }
    lmfree(dir);
    lmfree(path);
}

} // namespace

extern "C" {

struct nbswitch *getnbswitch(int *count) {
    if (!nbs[0].init) {
        for (int i = 0; i < 3; i++) {
            builtin_rows[i].init = builtin_init[i];
            nbs[i] = builtin_rows[i];
            nbs[i].init(&nbs[i]);
        }
        load_addons();
    }
    nbswitchsize = 0;
    while (nbswitchsize < NB_MAXTRANSPORTS && nbs[nbswitchsize].init)
        nbswitchsize++;
    if (count)
        *count = nbswitchsize;
    return nbs;
}

} // extern "C"
