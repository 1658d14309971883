// DOS attribute bytes to and from the file-system interface's attribute record.
#include <errno.h>
#include <string.h>

#include "srvsmb/dosattr.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr uint32_t kGetMask = 0x474;
constexpr uint32_t kSetMask = 0x470;

struct BitPair {
    uint16_t dos;
    uint16_t fsi;
};
const BitPair kBits[] = {
    {DOSATTR_SYSTEM, FSI_AT_SYSTEM},
    {DOSATTR_HIDDEN, FSI_AT_HIDDEN},
    {DOSATTR_ARCHIVE, FSI_AT_ARCHIVE},
    {DOSATTR_RDONLY, FSI_AT_RDONLY},
};

} // namespace

int getdosattr(FSI_pathid *name, uint16_t *attr) {
    FSI_attrblk blk;
    memset(&blk, 0, sizeof blk);
    if (FSI_getattr(name, kGetMask, &blk) != 0) {
        seterror(0xC0000001, 2, 1);
        return -1;
    }
    uint16_t a = 0;
    for (const BitPair &b : kBits)
        if (blk.attr & b.fsi)
            a |= b.dos;
    if ((name->xs.st.st_mode & 0xF000) == 0x4000)
        a |= DOSATTR_DIR;
    *attr = a;
    return 0;
}

int setdosattr(FSI_pathid *name, uint16_t attr) {
    FSI_attrblk blk;
    memset(&blk, 0, sizeof blk);
    blk.mask = kSetMask;
    for (const BitPair &b : kBits)
        if (attr & b.dos)
            blk.attr |= b.fsi;
    if (FSI_setattr(name, &blk) == 0)
        return 0;
    switch (errno) {
    case EPERM:
    case EACCES:
    case EROFS:
        seterror(0xC0000022, 1, 5);
        break;
    case ENOENT:
        seterror(0xC0000034, 1, 2);
        break;
    case ENOTDIR:
        seterror(0xC0000103, 1, 3);
        break;
    default:
        seterror(0xC0000001, 2, 1);
        break;
    }
    return -1;
}
