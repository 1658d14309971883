// A file-system plug-in for the tests: a non-UNIX entry "testfs" that claims the paths below the
// directory named by FSIPLUG_PREFIX, reports attribute bit 0x0200 for names holding "nodelete"
// and keeps no side files. With FSIPLUG_MODE=many it hands over "ufs" and ten more
// entries, with FSIPLUG_MODE=nonunix eleven entries none of which is a real UNIX one.
#include "core/fsi.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

FSI_funcptrs table;
FSI_funcptrs realtable;
FSI_libent one[2];
FSI_libent many[12];
char names[10][8];

int plug_claim(FSI_pathid *p, char *, int) {
    const char *prefix = getenv("FSIPLUG_PREFIX");
    if (!prefix)
        return -1;
    size_t n = strlen(prefix);
    if (strncmp(p->fullpath, prefix, n) != 0 || (p->fullpath[n] != '/' && p->fullpath[n]))
        return -1;
    struct stat s;
    if (svr5_stat(p->fullpath, &p->xs.st) == 0)
        return 0;
    return stat(prefix, &s) == 0 ? 1 : -1;
}

int plug_getattr(FSI_pathid *p, uint32_t mask, FSI_attrblk *blk) {
    int r = UFS_funcptrs.getattr(p, mask, blk);
    if (r == 0 && strstr(p->fullpath, "nodelete"))
        blk->attr |= 0x0200;
    return r;
}

int never_claim(FSI_pathid *, char *, int) {
    return -1;
}

} // namespace

extern "C" int FSI_libinit(FSI_libent **entries) {
    const char *mode = getenv("FSIPLUG_MODE");
    if (mode && strcmp(mode, "fail") == 0)
        return -1;
    if (mode && (strcmp(mode, "many") == 0 || strcmp(mode, "nonunix") == 0)) {
        bool real = strcmp(mode, "many") == 0;
        realtable = UFS_funcptrs;
        many[0] = {real ? "ufs" : "ex", &realtable, real ? 0x05u : 0u, 0x81, 0x474, 1, {}};
        table = UFS_funcptrs;
        table.claim = never_claim;
        for (int i = 0; i < 10; i++) {
            names[i][0] = 'e';
            names[i][1] = char('0' + i);
            many[i + 1] = {names[i], &table, 0, 0x81, 0x474, 0, {}};
        }
        many[11] = {};
        *entries = many;
        return 0;
    }
    table = UFS_funcptrs;
    table.claim = plug_claim;
    table.getattr = plug_getattr;
    one[0] = {"testfs", &table, 0x00, 0x81, 0x474, 0, {}};
    one[1] = {};
    *entries = one;
    return 0;
}
