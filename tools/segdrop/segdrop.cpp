// segdrop: removes the server's shared-memory segment after the server has stopped. A segment
// that processes still have attached, or that another installation made under a colliding key,
// is left alone: removing it would make every tool believe a running server had stopped.
#include "core/debug.h"
#include "core/shmem.h"
#include "svc/extinit.h"

#include <errno.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/shm.h>

int main() {
    extinit();
    Debug_chgstate(0);
    int id = shmget(key_t(Shmem_key()), 0, 0);
    if (id < 0) {
        if (errno == ENOENT)
            printf("Shared memory does not exist.\n");
        else
            printf("shmget failed (errno %d)\n", errno);
        return 1;
    }
    // A caller that may not look at the segment goes on to the removal, which refuses it too.
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == 0) {
        if (ds.shm_nattch != 0) {
            printf("Shared memory is in use by %d processes; stop the server first.\n",
                   int(ds.shm_nattch));
            return 1;
        }
        if (Shmem_stamped(id) == 0) {
            printf("Shared memory belongs to another installation; not removed.\n");
            return 1;
        }
    }
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        if (errno == EPERM)
            printf("Only root can removed shared memory.\n");
        else
            printf("shmctl failed (errno %d)\n", errno);
        return 1;
    }
    printf("Shared memory removed.\n");
    return 0;
}
