// The AT schedule file (<root>/datafiles/sched.log) and its next-run rules, shared by ozk.alerter
// and the at tool: 148-byte slots, slot 0 the header "QV/U AT Record", job k at 148 x k.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AT_SLOTSIZE 148
#define AT_HEADER "QV/U AT Record"
#define AT_HEADERLEN 14
#define AT_CMDSIZE 131
#define AT_CMDMAX 128

// Job flags.
#define AT_EVERY 0x01   // recurring
#define AT_ERROR 0x02   // could not be started; parked until the at tool rewrites it
#define AT_INUSE 0x04   // the slot holds a job
#define AT_WEEKDAY 0x08 // the next run was taken from the weekday mask

#define AT_NEVER 0x7FFFFFFF // next run while no day qualifies

typedef struct AtJob {
    uint8_t flags;
    uint8_t hour;
    uint8_t minute;
    uint8_t weekdays; // bit 0 Sunday .. bit 6 Saturday
    uint32_t days;    // bit 0 day 1 .. bit 30 day 31
    uint32_t tod;     // seconds after midnight
    uint32_t next;    // UNIX time of the next run
    uint8_t bit;      // the weekday or day bit the next run uses
    char command[AT_CMDSIZE];
} AtJob;

void at_unpack(const unsigned char slot[AT_SLOTSIZE], AtJob *job);
void at_pack(const AtJob *job, unsigned char slot[AT_SLOTSIZE]);
// 1 when a slot's job may be scheduled: hour, minute and command within bounds.
int at_valid(const AtJob *job);

// The schedule file's path under the root.
const char *sched_path(void);
// Opens the file for reading and writing (create: make it with its header first, mode 0664,
// owner lanman); the descriptor, or -1.
int sched_open(int create);
// The descriptor sched_find_next and sched_after_run use (-1: none); sched_close closes it.
extern int sched_fd;
void sched_close(void);

// Takes (lock != 0) or releases the write lock on the whole schedule file (an open-file-
// description lock, waited for) that every read-modify-write of slots holds, so that the at tool
// and the alerter never overwrite each other's slots. 0, or -1 with errno.
int sched_lock(int fd, int lock);

// Sets the job's next run, weekday flag and day bit from the clock.
void sched_next_run(AtJob *job);
// The job has run (or was missed): uses up a once-per-bit job's day, clears a finished job's
// slot or computes its next run, and writes slot back under the file lock, unless the slot no
// longer holds the job as it was read (the at tool deleted or replaced it meanwhile). 0, or -1
// when the write fails.
int sched_after_run(AtJob *job, int slot);
// The job due first: 0 with its slot, a copy and the delay in seconds (at least 1); -1 when
// there is none. Jobs missed by 120 seconds or more are advanced, not run.
int sched_find_next(int *slot, AtJob *job, int *delay);

// The clock the rules read (time by default; tests fix it).
extern time_t (*sched_clock)(void);

#ifdef __cplusplus
}
#endif
