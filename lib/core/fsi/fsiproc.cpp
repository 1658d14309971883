// File-system interface: the process-wide calls (sync, free descriptors and inodes, ids).
#include "fsicalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Serves the calls that act on the whole process: flushing, freeing descriptors or inodes, and
// switching effective ids. The two freeing calls walk the circular FidList, which ends where it
// meets its own head, and leave records with a pin count alone. FSI_needfds counts what is already
// free before it closes a file, while FSI_needinodes goes straight to the table's mpxclose.
constexpr int kLowFds = 60;

} // namespace

extern "C" {

int FSI_sync(void) {
    FSI_ENTER();
    sync();
    for (int i = 0; i < FSI_entry; i++) {
        FSI_libent *e = FSI_table[i];
        if (!(e->flags & (FSI_REALUNIX | FSI_ALIAS)) && e->table->sync)
            e->table->sync();
    }
    return 0;
}

int FSI_needfds(int count) {
    int found = 0;
    bool locks = fsi_conf(SC_USEUNIXLOCKS) != 0;
    for (int d = 0; d < kLowFds && found < count; d++) {
        // Closing any descriptor of a file drops the process's classic POSIX locks on it, so a
        // pinned file's descriptor is not used for the probe.
        if (locks) {
            bool pinned = false;
            for (FSI_fid *f = FidList.next; f && f != &FidList; f = f->next)
                pinned = pinned || (f->pincnt && f->fd == d);
            if (pinned)
                continue;
        }
        int nd = fcntl(d, F_DUPFD_CLOEXEC, 0);
        if (nd < 0) {
            if (errno == EBADF) {
                found++;
                continue;
            }
            break; // EMFILE or ENFILE
        }
        // With 0-2 and 4 open and a count of 2, the probes from 0 return 3, then 5.
        close(nd);
        // Count the free descriptors above this open one.
        for (int last = d; found < count;) {
            int x = fcntl(d, F_DUPFD_CLOEXEC, last + 1);
            if (x < 0)
                break;
            close(x);
            if (x >= kLowFds)
                break;
            found++;
            last = x;
        }
        break;
    }
    if (found >= count)
        return 0;
    if (!FidList.next)
        return -1;
    return close_a_file(0, count - found);
}

int FSI_needinodes(int index, FSI_funcptrs *table) {
    static const int closecnt[] = {5, 25, 50, 100};
    int n = index >= 0 && index <= 3 ? closecnt[index] : 100;
    int closed = 0;
    for (FSI_fid *f = FidList.next, *next; f && f != &FidList && closed < n; f = next) {
        // Read before mpxclose and notify_closed get the record, so the walk does not rely on its
        // links afterwards.
        next = f->next;
        if (f->table != table || f->pincnt || f->fd < 0 || !f->table->mpxclose)
            continue;
        if (f->table->mpxclose(f) == 0) {
            notify_closed(f);
            closed++;
        }
    }
    if (closed < n) {
        log_nores(1);
        errno = ENFILE;
        return -1;
    }
    return 0;
}

int FSI_seteuid(uid_t uid) {
    return seteuid(uid);
}
int FSI_setegid(gid_t gid) {
    return setegid(gid);
}

} // extern "C"
