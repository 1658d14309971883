// DOS attributes archive, system and hidden as the file's UNIX group ("DOS-" and one position
// each for archive, system and hidden), and the volume name of a file system.
#include "fsipriv.h"

#include "core/util.h"

#include <grp.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Translates attribute bits to a group id and back through a table filled once from the group
// database. Each direction calls init_grp_map first, so callers need no set-up. GetVolumeName
// stands apart and touches only the caller's buffer.
constexpr int kMapSize = 39;
gid_t Grp_map[kMapSize];
bool grp_map_done;

struct Group {
    int bits;
    const char *name;
};
constexpr Group kGroups[] = {
    {0x00, "DOS----"}, {0x02, "DOS---h"}, {0x04, "DOS--s-"}, {0x06, "DOS--sh"},
    {0x20, "DOS-a--"}, {0x22, "DOS-a-h"}, {0x24, "DOS-as-"}, {0x26, "DOS-ash"},
};

} // namespace

extern "C" {

void init_grp_map(void) {
    if (grp_map_done)
        return;
    grp_map_done = true;
    Fdfuncs_use(2);
    memset(Grp_map, 0, sizeof Grp_map);
    for (const Group &g : kGroups) {
        struct group *gr = getgrnam(g.name);
        Grp_map[g.bits] = gr ? gr->gr_gid : 0;
    }
}

gid_t atr_to_grp(int bits) {
    init_grp_map();
    // The mask keeps the index within the table: 0x31 becomes 0x20, and the largest result is
    // 0x26, or 38.
    return Grp_map[bits & 0x26];
}

int islmgrp(gid_t gid) {
    init_grp_map();
    for (const Group &g : kGroups)
        if (Grp_map[g.bits] == gid)
            return 1;
    return 0;
}

int grp_to_atr(const struct svr5_stat *st) {
    init_grp_map();
    gid_t gid = st->st_gid;
    if (islmgrp(gid)) {
        if (gid == Grp_map[0x20])
            return 0x20;
        // Id 0 also marks a group that was not found, so it is not decoded and takes the default
        // below.
        if (gid != 0) {
            for (const Group &g : kGroups)
                if (Grp_map[g.bits] == gid)
                    return g.bits;
        }
    }
    return S_ISDIR(st->st_mode) ? 0 : 0x20;
}

const char *GetVolumeName(FSI_pathid *p, const char *defname, struct svr5_statvfs *buf, int fetch) {
    if ((fetch & 0xFF) && FSI_statvfs(p, buf) != 0)
        return defname;
    // The name may fill the whole field without a terminator.
    buf->f_fstr[SVR5_FSTRSZ - 1] = '\0';
    if (buf->f_fstr[0] == '\0' || strcmp(buf->f_fstr, "/") == 0)
        return defname;
    return buf->f_fstr;
}

} // extern "C"
