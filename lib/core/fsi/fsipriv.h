// Internals shared by the units of the file-system interface.
#pragma once

#include "core/fsi.h"
#include "core/scnts.h"

#include <stdint.h>

// A FileServiceParameters word of the shared-memory header, or its default while the segment is
// not attached (the rules differ by word: see fsiconf.cpp).
int fsi_conf(uint32_t offset);
// The separator of generated long names and the side-file prefix (at most 7 characters).
const char *fsi_mapsep(void);
const char *fsi_eaprefix(void);
int fsi_shm(void);
void fsi_bump(uint32_t offset);

// The short path of a path id, recomputed when stale.
char *fsi_sp(FSI_pathid *pid);
// Path-call form of a path id's short path inside table operations.
inline const char *fsi_slotpath(FSI_pathid *pid) {
    return pid->shortpath ? pid->shortpath : pid->fullpath;
}
int fsi_fillpathid(FSI_pathid *pid, const char *type);
// The open file's descriptor, reopening it when it was closed to save resources.
int fsi_forceopen(FSI_fid *fid);
// Fills FSI_tmppathid from an open file.
FSI_pathid *fsi_fidpath(FSI_fid *fid);
void fsi_setfsierr(int value); // unless already set
int fsi_common_open(FSI_pathid *pid, FSI_xstat *st, int flags, mode_t mode, uid_t uid, gid_t gid,
                    int kind, int targ, FSI_fid **result);
int fsi_checkattr(int type, FSI_pathid *pid, int flags, FSI_pathid *target);
int fsi_stat_slot(FSI_pathid *pid, int kind, uint32_t mask, FSI_xstat *out);

// Acting as a file's owner: the effective user id is switched for one retry and always set back;
// a failed return to the saved id ends the process.
struct FsiOwner {
    uid_t saved = 0;
    bool active = false;
    void begin(uid_t uid);
    void end();
    ~FsiOwner() { end(); }
};

// Attribute block of a stat for the asked members (built-in table).
void fsi_buildattr(const struct svr5_stat *st, uint32_t mask, FSI_attrblk *blk);

// Side-file name of an object path into out (FSI_PATHSIZE bytes): 0, or -1 with FSI error 10002.
int fsi_eaname(const char *objpath, char *out);

// Join a + sep + b into out of FSI_PATHSIZE bytes; -1 with errno ENAMETOOLONG and FSI error
// 10002 when it does not fit.
int fsi_join(char *out, const char *a, const char *sep, const char *b);

[[noreturn]] void fsi_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

extern FSI_lognores_t FSI_LogNoResource;
extern FSI_logbadea_t FSI_LogBadExtendedAttributes;
extern FSI_notifympx_t FSI_notifympx;
// The flags of the FSI_renamex call in progress (FSI_RENAME_NOREPLACE) for the built-in tables.
extern int fsi_rename_flags;
