// shmdump: prints the state of the server's shared-memory segment (limits and counters, the
// per-operation counts, clients, lock statistics, the server processes and their tasks, the
// open-file table with its locks and free list, audit and replication state), saves the segment
// to a memory image file, or reads such a file instead of the live segment. It never writes the
// segment. Every index and count read from the segment or an image is checked against its table
// before use, and every list walk stops after as many steps as the table has records.
#include "core/debug.h"
#include "core/filedata.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/version.h"
#include "toolscommon/opnames.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Stands in messages when the program was started with an empty or missing argv[0].
const char *prog = "shmdump";

// What the command line asked for.
struct Opts {
    bool all = false, clients = false, called = false, never = false, files = false, locks = false,
         counters = false, repl = false, tasks = false, freelist = false;
    bool maxclients = false, version = false, repeat = false;
    const char *out = nullptr, *in = nullptr;
    // Filters: an empty list lets everything through, see pid_passes and ino_passes. They choose
    // no section, so -p alone still shows the default task list.
    std::vector<unsigned long> pids, inodes;
};
Opts opt;

// Reads the 32-bit number at a byte offset into the header. Scnts points at the live segment or at
// a loaded image, so the sections work on both without knowing which. In a live segment two reads
// of one offset may differ.
uint32_t W(uint32_t off) {
    return shm_get32(Scnts + off);
}

uint32_t count_of(uint32_t off) {
    return W(off);
}

bool pid_passes(unsigned long pid) {
    return opt.pids.empty() || std::find(opt.pids.begin(), opt.pids.end(), pid) != opt.pids.end();
}

bool ino_passes(uint64_t ino) {
    return opt.inodes.empty() ||
           std::find(opt.inodes.begin(), opt.inodes.end(), ino) != opt.inodes.end();
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so ESRCH alone counts as gone. Zero and negative numbers are excluded because kill would
// take them as process groups. For an image, the answer concerns this machine now and not the
// moment of saving.
bool running(long pid) {
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

void usage() {
    fprintf(stderr,
            "%s [-aCcflnNrRtuv] [-o file] [-i file] [-p pid] [-I inode]\n"
            "\t[-w pid [-m size] [-d count]]\n",
            prog);
    static const char *const lines[] = {"   -a:       show everything\n",
                                        "   -g:       show current maxclients\n",
                                        "   -c:       show clients\n",
                                        "   -C:       show Counts of functions called\n",
                                        "   -f:       show files\n",
                                        "   -l:       show locks\n",
                                        "   -n:       show counters\n",
                                        "   -N:       show Counts of functions never called\n",
                                        "   -r:       repeat\n",
                                        "   -R:       show NlReplicationControl structure\n",
                                        "   -t:       show task info\n",
                                        "   -u:       show the ustruct free list\n",
                                        "   -v:       print out the version number\n",
                                        "   -o file:  output shared memory to 'file'\n",
                                        "   -i file:  input shared memory from 'file'\n",
                                        "   -p pid:   only show data for process 'pid'\n",
                                        "   -I inode: only show data for 'inode' file\n",
                                        "   -w pid:   watch system calls for process 'pid'\n",
                                        "   -m size:  buffer size (optional: used with -w)\n",
                                        "   -d size:  display count (optional: used with -w)\n"};
    for (const char *l : lines)
        fputs(l, stderr);
}

// Accepts decimal digits up to the end of the text and sets *v only on success. errno is cleared
// first because strtoul reports overflow through it, and a leading minus is refused because
// strtoul would turn -1 into the largest value.
bool number(const char *text, unsigned long *v) {
    char *end;
    errno = 0;
    unsigned long n = strtoul(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-')
        return false;
    *v = n;
    return true;
}

// The text ends with its own newline, so callers add none. It lies in ctime's static buffer, which
// the next call overwrites; one printf must not use two results.
const char *ctime_of(uint32_t t) {
    time_t tt = time_t(t);
    const char *s = ctime(&tt);
    return s ? s : "?\n";
}

// ---- Open-file records --------------------------------------------------------------------

int32_t nustructs() {
    // Capped to the largest signed 32-bit number, because record indexes are signed and -1 serves
    // as the end mark.
    return int32_t(std::min<uint32_t>(count_of(SC_NUMUSTRUCTS), 0x7FFFFFFF));
}

// Does no range check: i must already have been tested against nustructs().
const Ustruct *U(int32_t i) {
    return reinterpret_cast<const Ustruct *>(Ustructs + size_t(i) * USTRUCT_SIZE);
}

// The link to the next record is the first four bytes of each record.
int32_t next_of(int32_t i) {
    return int32_t(shm_get32(Ustructs + size_t(i) * USTRUCT_SIZE));
}

void bad_pair(const char *table, long index, const char *field, long value, long count) {
    printf("\tWARNING: %s[ %ld ].%s is bad\n", table, index, field);
    printf("\t         Its value is %ld. ( 0 to %ld)\n", value, count - 1);
}

// Walks a list of records linked by their next index from head, calling fn for each. An index
// of -1 ends the list; a head outside the table, a bad next index or more steps than the table
// has records are reported and end the walk. Returns the last index visited, or -1.
template <typename Fn> int32_t walk(int32_t head, const char *what, Fn fn) {
    // The table size is read once, so the whole walk uses the same limit even while a server is
    // running.
    int32_t n = nustructs(), last = -1;
    if (head == -1)
        return -1;
    if (head < 0 || head >= n) {
        printf("\tWARNING: Ustruct index out of range!\n");
        return -1;
    }
    int32_t i = head;
    for (int32_t steps = 0; i != -1; steps++) {
        // A table of 3 records allows 3 visits; being about to make a fourth means some record was
        // reached twice.
        if (steps == n) {
            printf("\tWARNING: %s list loops\n", what);
            break;
        }
        fn(i);
        last = i;
        int32_t nx = next_of(i);
        // Tested before it is used as an index. The record that holds the bad link has already
        // been shown, and it is returned as the last one.
        if (nx < -1 || nx >= n) {
            bad_pair("Ustructs", i, "next", nx, n);
            break;
        }
        i = nx;
    }
    return last;
}

// ---- Sections -----------------------------------------------------------------------------

void header() {
    printf("Shared memory initialization time: %s", ctime_of(W(SC_CTIME)));
    printf("Ozk.ctrl's current time:           %s", ctime_of(W(SC_CLOCK)));
    printf("Server statistics last cleared:    %s", ctime_of(W(SC_STATSTIME)));
    printf("Shared memory size:                %lu bytes\n",
           (unsigned long)(End_of_Shared_Memory - Scnts));
}

void lock_stats(const char *name, const unsigned char *p) {
    const ShmemLock *l = reinterpret_cast<const ShmemLock *>(p);
    // The top bit is not part of the process number and is masked off. A holder of 0 means the
    // lock is free.
    long holder = long(l->holder & 0x7FFFFFFF);
    // With a process filter, only locks held by a listed process are shown, so free locks
    // disappear from the output.
    if (!opt.pids.empty() && !pid_passes((unsigned long)holder))
        return;
    // Once the marker is wrong the other fields are not to be relied on, so only the holder is
    // printed and the statistics are left out. The 76 in the message is the code of 'L', shown as
    // 0x4c.
    if (l->marker != 'L') {
        printf("RAM Semaphore %s's safety value is wrong!\n", name);
        printf("\tSafety value is %#x, should be %#x\n", unsigned(l->marker), 76u);
        printf("\tlast pid in the lock is %ld\n", holder);
        return;
    }
    // The minimum blocked time is derived: the nap count times the nap length in the header. With
    // 5 naps and a length of 20 it prints 100 mSec.
    printf("%s RAMsem statistics:\n\thas been exclusively locked %d times\n\tblocked %d times "
           "(blocked minimum %d mSec)\n\thas %d current readers\n",
           name, int(l->lockcnt), int(l->napcnt), int(l->napcnt * W(SC_LOCKNAPMS)),
           int(l->readcnt));
    if (holder) {
        printf("\tlocked by pid %ld\n", holder);
        if (!running(holder))
            printf("\t*** Process %d not running\n", int(holder));
    } else {
        printf("\tnot currently locked\n");
    }
    // The reader count has a holder field of its own, so this process can differ from the one
    // reported above.
    if (l->rbusy) {
        long r = long(l->rholder & 0x7FFFFFFF);
        printf("RAMsem %s's 'readcnt' field is locked by pid %ld\n", name, r);
        if (!running(r))
            printf("\t*** Process %d not running\n", int(r));
    }
    printf("\n");
}

void locks() {
    lock_stats("Srvsesslock", Scnts + SC_SERVERSESSION_LOCK);
    lock_stats("Clisesslock", Scnts + SC_CLIENTSESSION_LOCK);
    lock_stats("cilock", Scnts + SC_CLIENTINFO_LOCK);
    lock_stats("ustructs", Scnts + SC_USTRUCT_LOCK);
    uint32_t nb = count_of(SC_NUMHASHTABLES);
    for (uint32_t b = 0; b < nb; b++) {
        char name[40];
        snprintf(name, sizeof name, "HashTable[ %ld ]", long(b));
        // A bucket starts with the index of its first record, which files() reads; its lock
        // follows at byte 8.
        lock_stats(name, HashTable + size_t(b) * HASHBUCKET_SIZE + 8);
    }
}

// A text field of n bytes with its NUL added.
std::string text(const unsigned char *p, size_t n) {
    // The field need not hold a terminator: a 16-byte name that fills it completely ends at n.
    size_t len = 0;
    while (len < n && p[len])
        len++;
    return std::string(reinterpret_cast<const char *>(p), len);
}

void clients() {
    // Without sessions both lists are skipped, the Activity Monitor clients included.
    if (W(SC_TOTALVCS) == 0)
        return;
    bool first = true;
    uint32_t n = count_of(SC_NUMCLIENTNAMES);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *r = Clientname + size_t(i) * CLIENTNAME_SIZE;
        uint32_t pid = shm_get32(r + 20);
        // An empty name marks a free slot in this table; the table below marks one by a process
        // number of 0.
        if (!r[0] || !pid_passes(pid))
            continue;
        // The heading waits for the first row that passes, so an empty or fully filtered table
        // prints nothing.
        if (first)
            printf("Clients:\n");
        first = false;
        printf("     %s (nwnum=%d, vcnum=%d) on %ld\n", text(r, 16).c_str(), int(r[16]), int(r[17]),
               long(pid));
    }
    first = true;
    n = count_of(SC_NUMCISTRUCTS);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *r = Clientinfo + size_t(i) * CLIENTINFO_SIZE;
        uint32_t pid = shm_get32(r + 20);
        if (!pid || !pid_passes(pid))
            continue;
        if (first)
            printf("\nActivity Monitor clients:\n");
        first = false;
        printf("     %16s on %lu: %ld utime, %ld stime, %d SMBs\n", text(r, 16).c_str(),
               (unsigned long)pid, long(int32_t(shm_get32(r + 28))),
               long(int32_t(shm_get32(r + 32))), int(shm_get32(r + 36)));
    }
}

// The groups' counters that are not 0 (called) or are 0 (never called).
void counts(bool called) {
    for (const OpGroup &g : opgroups) {
        bool any = false;
        for (int i = 0; i < g.shown; i++) {
            // Operations without a name are left out of both listings, whatever their counter
            // holds.
            const char *name = opname(g, i);
            if (!name)
                continue;
            // The counters of a group are consecutive 32-bit numbers, so operation 3 is read 12
            // bytes after the group's start.
            uint32_t c = W(g.offset + 4 * uint32_t(i));
            // For the called listing this drops zero counters, for the never-called listing the
            // others.
            if ((c != 0) != called)
                continue;
            if (!any)
                printf("%s\n", g.title);
            any = true;
            printf("    %-2.2X\t\t%-20.20s\t%lu\n", unsigned(i), name, (unsigned long)c);
        }
        if (any)
            printf("\n");
    }
}

void counters() {
    printf("\nLimits:\n");
    printf("     max clients:         %lu\n", (unsigned long)W(SC_MAXCLIENTS));
    printf("     max sessions:        %lu\n", (unsigned long)W(SC_MAXVCS));
    printf("     NumCLIENT_SESSION:   %u\n", W(SC_NUMCLIENTSESSION));
    printf("     NumSERVER_SESSION:   %u\n", W(SC_NUMSERVERSESSION));
    printf("     client info structs: %u\n", W(SC_NUMCISTRUCTS));
    printf("     client name structs: %u\n", W(SC_NUMCLIENTNAMES));
    printf("     open files + locks:  %u\n", W(SC_NUMUSTRUCTS));
    printf("     procstat structs:    %u\n", W(SC_NUMPROCSLOTS));
    printf("     hash table size:     %u\n\n", W(SC_NUMHASHTABLES));
    uint32_t slots = W(SC_NUMPROCSLOTS);
    // Slot 0 is the control process, see tasks(), so one slot fewer is left for servers. The test
    // for 0 keeps an empty table from printing 4294967295.
    printf("     max ozk.srv processes:        %u\n", slots ? slots - 1 : 0);
    printf("     max sessions per processes:   %lu\n\n", (unsigned long)W(SC_VCSPERPROC));
    printf("Current:\n");
    printf("  %-22.22s     %ld\n", "clients", long(W(SC_CLIENTS)));
    printf("  %-22.22s     %ld\n", "sessions", long(W(SC_TOTALVCS)));
    struct Row {
        const char *name;
        uint32_t off; // 0: a blank line
    };
    static const Row rows[] = {
        {"dir links", SC_DISKCONNS},
        {"printer links", SC_PRINTCONNS},
        {"open files", SC_OPENFILES},
        {"file locks", SC_LOCKS},
        {"jobs paused", SC_JOBSPAUSED},
        {"print cache count", SC_PRINTCHANGE},
        {nullptr, 0},
        {"SMBs received", SC_SMBS},
        {"file opens", SC_FILEOPENS},
        {"device opens", SC_DEVOPENS},
        {"ACL mod count", SC_ACLMODCOUNT},
        {"USR mod count", SC_USRMODCOUNT},
        {"jobs queued", SC_JOBSQUEUED},
        {"sessions started", SC_SESSIONS},
        {"sessions timed out", SC_AUTODISCONNECTS},
        {"session errors", SC_SESSERRORS},
        {"password violations", SC_PWVIOLATIONS},
        {"permission errors", SC_PERMERRORS},
        {"system errors", SC_SYSERRORS},
        {"bytes sent", SC_BYTESSENT},
        {"bytes received", SC_BYTESRECV},
        {"oplock broken to II", SC_OPLOCKTOLEVEL2},
        {"oplock broken to none", SC_OPLOCKTONONE},
        {nullptr, 0},
        {"multiplex close", SC_MPXCLOSECOUNT},
        {"multiplex re-open", SC_MPXOPENCOUNT},
        {"directory re-use", SC_DIRREUSES},
        {nullptr, 0},
    };
    // A row without a name makes a blank line; a counter of 0 is left out entirely, so a short
    // list means quiet counters.
    for (const Row &r : rows) {
        if (!r.name)
            printf("\n");
        else if (W(r.off))
            printf("  %-26.26s     %lu\n", r.name, (unsigned long)W(r.off));
    }
    printf("Resource shortages:\n");
    // shortage_names is indexed in step with these counters, so both must keep the same order and
    // length.
    for (int k = 0; k < SHORTAGE_COUNTERS; k++)
        if (uint32_t v = W(SC_NORESOURCE + 4 * uint32_t(k)))
            printf("  %-26.26s     %lu\n", shortage_names[k], (unsigned long)v);
    printf("\n");
    if (W(SC_TUNNELTRANS))
        printf("U commands:                 %u\n", W(SC_TUNNELTRANS));
    if (W(SC_PIPETRANS))
        printf("Named pipe transactions:    %u\n", W(SC_PIPETRANS));
    if (W(SC_MAILSLOTTRANS))
        printf("Mail slot transactions:     %u\n", W(SC_MAILSLOTTRANS));
    if (W(SC_NONRAPTRANS))
        printf("Non-API transactions:       %u\n", W(SC_NONRAPTRANS));
    // The called operations belong to this section, which is how -a comes to show them.
    counts(true);
}

// One 16-byte record per database: sync required (byte 0), update required (byte 1), a spare
// byte, the creation time (UNIX seconds at 4) and the local modification count (at 8).
void replication() {
    printf("NlReplicationControl:\n");
    for (int k = 0; k < REPL_DATABASES; k++) {
        const unsigned char *e = Scnts + SC_REPLCONTROL + 16 * k;
        printf("    %8s: SyncReq'd=%d, UpdateReq'd=%d", repl_db_names[k], int(e[0]), int(e[1]));
        // The count and time are shown only when an update but no full sync is required. That
        // branch needs no newline of its own because ctime_of supplies it.
        if (!e[0] && e[1])
            printf(", LocalModCnt=%d, CreationTime=%s", int(shm_get32(e + 8)),
                   ctime_of(shm_get32(e + 4)));
        else
            printf("\n");
    }
    uint32_t f = W(SC_SSIFLAGS);
    printf("    SsiFlags=0x%X (", f);
    for (int b = 0; b < SSI_FLAG_BITS; b++)
        if (f & (1u << b))
            printf(" %s", ssi_flag_names[b]);
    printf(")\n");
}

void freelist() {
    printf("\nFree list of Ustructs (files, omodes, and lock structs):\n");
    int32_t n = nustructs();
    int32_t head = int32_t(W(SC_USTRUCT_HEAD)), tail = int32_t(W(SC_USTRUCT_TAIL));
    // An empty list ends here, and the tail is not looked at.
    if (head == -1) {
        printf("No free Ustructs\n");
        return;
    }
    // Either bad end suppresses both the walk and the tail comparison below, since neither would
    // say anything useful.
    bool bad = false;
    if (head < 0 || head >= n) {
        printf("Scnts->ustructs.head for the free list is bad!\n");
        printf("\t         Its value is %d. ( 0 to %d)\n", head, n - 1);
        bad = true;
    }
    if (tail != -1 && (tail < 0 || tail >= n)) {
        printf("Scnts->ustructs.tail for the free list is bad!\n");
        printf("\t         Its value is %d. ( 0 to %d)\n", tail, n - 1);
        bad = true;
    }
    int32_t last = -1;
    if (!bad) {
        int shown = 0;
        last = walk(head, "Ustructs free", [&](int32_t i) {
            // The line breaks before the 11th, 21st and so on; the test on shown keeps the first
            // entry from starting with an empty line.
            printf(shown && shown % 10 == 0 ? "\n%-5u " : "%-5u ", unsigned(i));
            shown++;
        });
    }
    printf("\n");
    // walk() returns the last record it reached. After a walk cut short by a bad link or a loop,
    // that is the record where it stopped, so this message can follow such a warning.
    if (!bad && last != tail) {
        printf("Scnts->ustructs.tail does not point to end of list\n");
        printf("\tIts value is %d, should be %d\n", tail, last);
    }
}

const char *share_mode(uint32_t mode) {
    // Bits 4 to 6 hold the sharing mode and the low four bits the access, read by access_mode(). A
    // mode of 0x42 therefore prints DENY_NONE and READWRITE.
    switch (mode & 0x70) {
    case 0x00:
        return "\tCOMPATABILITY ";
    case 0x10:
        return "\tDENY_READWRITE ";
    case 0x20:
        return "\tDENY_WRITE ";
    case 0x30:
        return "\tDENY_READ ";
    case 0x40:
        return "\tDENY_NONE ";
    }
    return "\tUNKNOWN ";
}

const char *access_mode(uint32_t mode) {
    switch (mode & 0xF) {
    case 0:
        return "READONLY";
    case 1:
        return "WRITEONLY";
    case 2:
        return "READWRITE";
    }
    return "UNKNOWN";
}

// The lock list of a file or stream record that starts at head.
void lock_list(int32_t rec, int32_t head, const char *field) {
    int32_t n = nustructs();
    // walk() would reject a bad head as well, but its message names neither record nor field. A
    // head of -1 passes and simply means no locks.
    if (head < -1 || head >= n) {
        bad_pair("Ustruct", rec, field, head, n);
        return;
    }
    bool first = true;
    std::string what = "Ustructs[ " + std::to_string(rec) + " ]." + field;
    walk(head, what.c_str(), [&](int32_t i) {
        const Ustruct *l = U(i);
        // Skips only the printing; the walk goes on, because later locks of the list may belong to
        // a listed process.
        if (!pid_passes(l->u.lock.pid))
            return;
        if (first)
            printf("        R E C O R D    L O C K S       type        offset      endpt\n");
        first = false;
        printf("   0x%-8x  %-5u       %-5u       %-5u       %-10llu  %llu\n", l->u.lock.treekey,
               l->u.lock.pid, unsigned(l->u.lock.hndl), unsigned(l->u.lock.type),
               (unsigned long long)l->u.lock.offset, (unsigned long long)l->u.lock.end);
    });
}

void show_record(int32_t i) {
    const Ustruct *r = U(i);
    int32_t n = nustructs();
    if (r->type == LM_U_STREAM) {
        int32_t f = r->u.stream.file;
        unsigned long long fdev = 0, fino = 0;
        // The index of the stream's file comes from the segment, so it is tested before use. When
        // it is out of range, the file is shown as dev 0, ino 0 without a warning.
        if (f >= 0 && f < n) {
            fdev = U(f)->u.file.dev;
            fino = U(f)->u.file.ino;
        }
        printf("\nStream: dev %llu, ino %llu, stream %d, cnt %d, file: dev %llu, ino %llu\n",
               (unsigned long long)r->u.stream.dev, (unsigned long long)r->u.stream.ino,
               int(r->u.stream.streamno), int(r->u.stream.cnt), fdev, fino);
        int32_t om = r->u.stream.omodes;
        if (om < -1 || om >= n) {
            bad_pair("Ustruct", i, "u.stream.omodes", om, n);
        } else {
            bool first = true;
            std::string what = "Ustructs[ " + std::to_string(i) + " ].u.stream.omodes";
            walk(om, what.c_str(), [&](int32_t k) {
                const Ustruct *o = U(k);
                // The process filter applies to open modes and locks, not to the record itself, so
                // the Stream line appears even when none of its entries pass.
                if (!pid_passes(o->u.omode.pid))
                    return;
                if (first)
                    printf(
                        "   tree        pid         hndl        mode       streamndx    enumid\n");
                first = false;
                printf("   0x%-8x  %-5u       %-5u       0x%-8x  %-5u       0x%x\n",
                       o->u.omode.treekey, o->u.omode.pid, unsigned(o->u.omode.hndl),
                       o->u.omode.mode, unsigned(o->u.omode.streamndx), o->ownid);
                printf("%s%s\n", share_mode(o->u.omode.mode), access_mode(o->u.omode.mode));
            });
        }
        lock_list(i, r->u.stream.locks, "u.stream.locks");
    } else {
        // What is not a stream is a file here, because files() lets just these two types through.
        printf("\nFile: dev %llu, ino %llu %s\n", (unsigned long long)r->u.file.dev,
               (unsigned long long)r->u.file.ino,
               (r->u.file.oplock & 3) ? "Opportunistic lock" : "");
        lock_list(i, r->u.file.locks, "u.file.locks");
    }
}

void files() {
    int32_t n = nustructs();
    // The free list is walked with a function that does nothing, just to have damage reported
    // before the open files are listed.
    int32_t head = int32_t(W(SC_USTRUCT_HEAD));
    if (head == -1)
        printf("No free Ustructs\n");
    else if (head < 0 || head >= n)
        printf("Scnts->ustructs.head is out of range (%d)\n", head);
    else
        walk(head, "Ustructs free", [](int32_t) {});
    bool first = true;
    uint32_t nb = count_of(SC_NUMHASHTABLES);
    for (uint32_t b = 0; b < nb; b++) {
        int32_t h = int32_t(shm_get32(HashTable + size_t(b) * HASHBUCKET_SIZE));
        if (h == -1)
            continue;
        // A bad bucket costs only its own list; the loop goes on with the next one.
        if (h < 0 || h >= n) {
            bad_pair("HashTable", long(b), "nextstruct", h, n);
            continue;
        }
        std::string what = "HashTable[ " + std::to_string(b) + " ]";
        walk(h, what.c_str(), [&](int32_t i) {
            const Ustruct *r = U(i);
            // Lock and open-mode records come from the same table but are printed through the file
            // or stream that owns them.
            if (r->type != LM_U_FILE && r->type != LM_U_STREAM)
                return;
            if (!ino_passes(r->u.file.ino))
                return;
            if (first) {
                printf("Open files/streams");
                if (!opt.inodes.empty()) {
                    printf(" (only inodes");
                    for (unsigned long ino : opt.inodes)
                        printf(" %lu", ino);
                    printf(")");
                }
                printf(":\n");
            }
            first = false;
            show_record(i);
        });
    }
}

void tasks() {
    uint32_t n = count_of(SC_NUMPROCSLOTS);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *r = Procstat + size_t(i) * PROCSTAT_SIZE;
        uint32_t pid = shm_get32(r);
        // A process number of 0 marks a free slot. Slot numbers stay meaningful, since slot 0 is
        // the one labelled ozk.ctrl.
        if (!pid || !pid_passes(pid))
            continue;
        printf("%s %lu ", i == 0 ? "ozk.ctrl " : "ozk.srv ", (unsigned long)pid);
        if (!running(long(pid)))
            printf("(not running) ");
        // The byte holds twice the number of tasks: 14 means 7, and the largest possible result is
        // 127.
        int ntasks = r[8] / 2;
        printf("%ld cycles, %d tasks", long(int32_t(shm_get32(r + 4))), ntasks);
        int shown = ntasks;
        // At most 55 tasks are shown. With 60 the line says 5 are not displayed, while exactly 55
        // are shown in full.
        if (ntasks >= 56) {
            shown = 55;
            printf(", %d tasks not displayed", ntasks - 55);
        }
        for (int t = 0; t < shown; t++) {
            // Task entries are 8 bytes each from byte 12 of the slot: four bytes of text, then the
            // kind, lock and state bytes. The entry for t = 54 ends at byte 452.
            const unsigned char *s = r + 12 + 8 * t;
            unsigned kind = s[4], lockb = s[5], state = s[6];
            printf("\n     %s", task_kind_name(kind & 0xF));
            // The first task is listed without a scheduling state.
            if (t > 0)
                printf(" is %s", sched_state_name(state));
            // The high half of the kind byte is the wait reason, so values from 16 up mean the
            // task is waiting. For reason 1 the entry's first four bytes are printed as text.
            if (kind >= 16) {
                printf(" %s", wait_reason_name(kind));
                if (kind / 16 == 1)
                    printf(" <%s>", text(s, 4).c_str());
            }
            if (state < 16 && (state & 0xF))
                printf(", %s", syscall_name(state & 0xF));
            // Two counts share this byte, read locks in the low half and write locks in the high
            // half: 0x21 means 1 read lock and 2 write locks.
            if (lockb & 0xF)
                printf(", %d read locks", int(lockb & 0xF));
            if (lockb >> 4)
                printf(", %d write locks", int(lockb >> 4));
        }
        printf("\n");
    }
}

void audit() {
    uint32_t mode = W(SC_AUDITPOLICY);
    if (mode) {
        printf("Auditing information:\n");
        printf("\tAuditing Mode: 0x%x\n", mode);
    }
}

void sections() {
    // True when some section was chosen. Without one the task list is shown, which covers a plain
    // call as well as one with just -p, -I or -r.
    bool any = opt.locks || opt.clients || opt.called || opt.never || opt.counters || opt.repl ||
               opt.freelist || opt.files || opt.tasks || opt.all;
    if (opt.locks || opt.all)
        locks();
    if (opt.clients || opt.all)
        clients();
    // Not tied to -a, which gets the same listing through counters(). The never-called counts and
    // the free list appear only on their own options.
    if (opt.called)
        counts(true);
    if (opt.never)
        counts(false);
    if (opt.counters || opt.all)
        counters();
    if (opt.repl || opt.all)
        replication();
    if (opt.freelist)
        freelist();
    if (opt.files || opt.all)
        files();
    if (opt.tasks || opt.all || !any)
        tasks();
    if (opt.all)
        audit();
    // With -r the program sleeps after this, and output going to a pipe or file would otherwise
    // stay in the buffer.
    fflush(stdout);
}

// The image's bytes, in memory of 8-byte alignment.
std::vector<uint64_t> image;

// Reads a memory image and lays the area pointers out over it: the file must hold the header
// and every area its counts give.
int read_image(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    // The size is found by seeking, so a pipe, which cannot seek, fails here with a message.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        perror(path);
        close(fd);
        return 1;
    }
    if (uint64_t(size) > 0x7FFFFFFFull) {
        fprintf(stderr, "Can't allocate %u bytes\n", unsigned(size));
        close(fd);
        return 1;
    }
    try {
        // Rounded up to whole 8-byte words plus one spare: 13 bytes give 3 words. The spare keeps
        // the buffer from being empty even for an empty file.
        image.assign((size_t(size) + 7) / 8 + 1, 0);
    } catch (...) {
        fprintf(stderr, "Can't allocate %u bytes\n", unsigned(size));
        close(fd);
        return 1;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        perror("lseek to start of memory image file failed");
        close(fd);
        return 1;
    }
    unsigned char *buf = reinterpret_cast<unsigned char *>(image.data());
    size_t got = 0;
    // read may deliver less than asked, so it is repeated until everything is there. A file that
    // shrank meanwhile ends the loop early and fails the comparison below.
    while (got < size_t(size)) {
        ssize_t r = read(fd, buf + got, size_t(size) - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    close(fd);
    // The header must be complete before its counts are read below.
    if (got != size_t(size) || got < SCNTS_SIZE) {
        fprintf(stderr, "Can't read all %u bytes\n",
                unsigned(got < SCNTS_SIZE ? SCNTS_SIZE : size));
        return 1;
    }
    // The layout the header's counts ask for, in 64 bits so no count can wrap it.
    auto c = [&](uint32_t off) { return uint64_t(shm_get32(buf + off)); };
    uint64_t need = SCNTS_SIZE + PROCSTAT_SIZE * c(SC_NUMPROCSLOTS) + ACNTS_SIZE +
                    CLIENTINFO_SIZE * c(SC_NUMCISTRUCTS) + CLIENTNAME_SIZE * c(SC_NUMCLIENTNAMES) +
                    HASHBUCKET_SIZE * c(SC_NUMHASHTABLES) + 4 + USTRUCT_SIZE * c(SC_NUMUSTRUCTS) +
                    SERVERSESSION_SIZE * c(SC_NUMSERVERSESSION) +
                    CLIENTSESSION_SIZE * c(SC_NUMCLIENTSESSION);
    // A file longer than needed is accepted. The record count has a limit of its own because
    // record indexes are signed 32-bit numbers.
    if (need > uint64_t(size) || c(SC_NUMUSTRUCTS) > 0x7FFFFFFF) {
        fprintf(stderr, "Can't read all %u bytes\n", unsigned(std::min<uint64_t>(need, ~0u)));
        return 1;
    }
    // Done only after the size check, because the area positions follow from the counts in the
    // header. The pointers lead into image, which must not be resized or freed while sections are
    // printed.
    Shmem_initptrs(buf);
    printf("Shared memory input file:          %s\n", path);
    return 0;
}

// Saves the segment from Scnts to its end: a file of this user's only, never through a link,
// and cut to the segment's length (a longer old file would leave a wrong tail).
int write_image(const char *path) {
    printf("Shared memory output file:         %s\n", path);
    fflush(stdout);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    // The mode given to open applies only to a file it creates; one that already existed gets its
    // permissions narrowed here.
    if (fchmod(fd, 0600) != 0) {
        // A file of another owner keeps its mode; O_TRUNC has cut it all the same.
    }
    // No lock is taken while copying, so an image of a running server may mix states from slightly
    // different moments.
    size_t len = size_t(End_of_Shared_Memory - Scnts), done = 0;
    while (done < len) {
        ssize_t w = write(fd, Scnts + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    // close runs first in the condition, so the descriptor is released in either case, and an
    // error it reports counts as a failed write.
    if (close(fd) != 0 || done != len) {
        fprintf(stderr, "Can not write %u bytes\n", unsigned(len));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argv[0] && *argv[0])
        prog = argv[0];
    Debug_chgstate(0);
    int c;
    // Says whether anything is to be printed besides saving: -o alone writes the file and ends,
    // while -o with -t also shows the tasks.
    bool display = false;
    while ((c = getopt(argc, argv, "w:d:m:vuI:p:tlcCngRNf?rao:i:")) != -1) {
        unsigned long v;
        switch (c) {
        case 'a':
            opt.all = display = true;
            break;
        case 'c':
            opt.clients = display = true;
            break;
        case 'C':
            opt.called = display = true;
            break;
        case 'N':
            opt.never = display = true;
            break;
        case 'f':
            opt.files = display = true;
            break;
        case 'l':
            opt.locks = display = true;
            break;
        case 'n':
            opt.counters = display = true;
            break;
        case 'R':
            opt.repl = display = true;
            break;
        case 't':
            opt.tasks = display = true;
            break;
        case 'u':
            opt.freelist = display = true;
            break;
        case 'g':
            opt.maxclients = true;
            break;
        case 'v':
            opt.version = true;
            break;
        case 'r':
            opt.repeat = display = true;
            break;
        case 'o':
            opt.out = optarg;
            break;
        case 'i':
            opt.in = optarg;
            break;
        case 'p':
        case 'I':
            if (!number(optarg, &v)) {
                usage();
                return 1;
            }
            (c == 'p' ? opt.pids : opt.inodes).push_back(v);
            display = true;
            break;
        // These take an argument, which getopt consumes, and then have no effect.
        case 'w':
        case 'm':
        case 'd':
            break;
        default:
            usage();
            return 1;
        }
    }
    // Words left over after the options are process numbers, with the same effect as -p.
    for (int k = optind; k < argc; k++) {
        unsigned long v;
        if (!number(argv[k], &v)) {
            usage();
            return 1;
        }
        opt.pids.push_back(v);
        display = true;
    }
    // Handled before any segment or image is opened, so it works while no server is running.
    if (opt.version) {
        const char *t = OZKID + 4;
        while (*t == ' ' || *t == '\t')
            t++;
        printf("%s\n", t);
        return 0;
    }
    if (opt.in) {
        if (read_image(opt.in) != 0)
            return 1;
    } else if (Shmem_attach() != 0) {
        fprintf(stderr, "Can't attach to shared memory.\n");
        return 1;
    }
    // Prints the bare number and ends before the header and before -o is acted on.
    if (opt.maxclients) {
        printf("%d\n", int(W(SC_MAXCLIENTS)));
        return 0;
    }
    if (opt.out) {
        if (write_image(opt.out) != 0)
            return 1;
        if (!display)
            return 0;
    }
    // The operation listings come without the header, even when other sections are asked for with
    // them.
    if (!opt.called && !opt.never)
        header();
    if (!opt.pids.empty()) {
        printf("Only Server Processes:             ");
        for (unsigned long p : opt.pids)
            printf("%u ", unsigned(p));
        printf("\n");
    }
    printf("\n");
    // The priority is lowered once, before the loop; a second call per round would lower it
    // further each time.
    if (opt.repeat && nice(10) == -1) {
        // Running at the same priority does no harm.
    }
    for (;;) {
        sections();
        if (!opt.repeat)
            return 0;
        // The pointers stay as they are between rounds: a live segment shows its new contents, an
        // image the same ones again.
        sleep(2);
        // A terminal gets a form feed between rounds; a file or pipe gets the time, so that the
        // rounds can be told apart later.
        if (isatty(STDOUT_FILENO)) {
            printf("\f");
        } else {
            time_t now = time(nullptr);
            printf("%s\n", ctime(&now));
        }
    }
}
