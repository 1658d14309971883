// What the units of the FSI calls share (fsi_ops.cpp, fsipath.cpp, fsifile.cpp, fsiproc.cpp):
// the start of every call, the ring of open files, the used slots of FSI_table and the retry as
// a file's owner.
#pragma once

#include "fsipriv.h"

#include <errno.h>

#include <initializer_list>

#define FSI_ENTER()                                                                                \
    do {                                                                                           \
        errno = 0;                                                                                 \
        FSI_errno = 0;                                                                             \
    } while (0)

extern int FSI_entry; // next free slot of FSI_table
extern FSI_pathid _FSI_rootid;

// Ends the process when FSI_init has not run.
void need_init();
bool exists(const FSI_pathid *p);

// Ring operations of FidList.
void ring_unlink(FSI_fid *f);
void ring_append(FSI_fid *f);
void notify_closed(FSI_fid *f);
void log_nores(int kind);
// Frees count low descriptors of open files: mode 0 first moves them above the low range, then
// idle files are closed (with mode 2 those of state 1 first). 0, or -1 with ENFILE.
int close_a_file(int mode, int count);

// Repeats op once as the given owner when the first failure's errno is in the list.
template <typename Op> int retry_as_owner(uid_t owner, std::initializer_list<int> codes, Op op) {
    int r = op();
    if (r == 0 || owner == 0)
        return r;
    bool match = false;
    for (int c : codes)
        match = match || c == errno;
    if (!match)
        return r;
    FsiOwner own;
    own.begin(owner);
    errno = 0;
    r = op();
    int e = errno;
    own.end();
    errno = e;
    return r;
}
