// Byte offsets of the words of the shared-memory header (Scnts). One list holds every offset any
// module uses, with its width; a compile-time check refuses entries that overlap or leave the
// header. Add new words here, in offset order.
#pragma once

#include <stddef.h>
#include <stdint.h>

// X(name, offset, bytes)
#define OZK_SCNTS_ENTRIES(X)                                                                       \
    X(SC_CTIME, 0, 4) /* creation time; non-zero once the segment is complete */                   \
    X(SC_CTIME2, 4, 4)                                                                             \
    X(SC_CTIME3, 8, 4)          /* validity mark of a kept header pointer; then ozk.ctrl's clock */ \
    X(SC_LOCALTIME, 12, 4)      /* ozk.ctrl's clock as local time (lmtime) */                      \
    X(SC_NUMCISTRUCTS, 16, 4)   /* Clientinfo records */                                           \
    X(SC_NUMCLIENTNAMES, 20, 4) /* Clientname records: MaxVCs + 1 */                               \
    X(SC_NUMUSTRUCTS, 24, 4)    /* open-file table records */                                      \
    X(SC_NUMHASHTABLES, 28, 4)  /* open-file table buckets */                                      \
    X(SC_NUMPROCSLOTS, 32, 4)   /* Procstat records */                                             \
    X(SC_NUMCLIENTSESSION, 36, 4)                                                                  \
    X(SC_NUMSERVERSESSION, 40, 4)                                                                  \
    X(SC_LOCKNAPMS, 44, 4) /* one lock nap, milliseconds */                                        \
    X(SC_LOCKLOOPS, 48, 4) /* naps before a lock wait is examined */                               \
    X(SC_MAXVCSPERPROC, 52, 4)                                                                     \
    X(SC_MINVCSPERPROC, 56, 4)                                                                     \
    X(SC_MAXVCS, 60, 4)                                                                            \
    X(SC_MAXCLIENTS, 64, 4)                                                                        \
    X(SC_VCSPERPROC, 68, 4)                                                                        \
    X(SC_ACLMODCOUNT, 72, 4)    /* control-pipe code 3 */                                          \
    X(SC_USRMODCOUNT, 76, 4)    /* code 7 */                                                       \
    X(SC_GRPMODCOUNT, 80, 4)    /* code 8 */                                                       \
    X(SC_STARTTIME, 112, 4)     /* ozk.ctrl's start */                                             \
    X(SC_SYSERRORS, 148, 4)     /* server errors counted by LMerror and SrvErrorLogWrite */        \
    X(SC_SERVERTYPE, 160, 4)    /* server type bits */                                             \
    X(SC_SVCCHANGE, 168, 4)     /* service-table change count */                                   \
    X(SC_PRINTCHANGE, 172, 4)   /* printer-information change count */                             \
    X(SC_NORESOURCE, 184, 36)   /* resource-shortage counters, kinds 0-8 */                        \
    X(SC_MPXCLOSECOUNT, 220, 4) /* descriptors closed to save resources */                         \
    X(SC_MPXOPENCOUNT, 224, 4)  /* reopens */                                                      \
    X(SC_PRINTLOGMASK, 232, 4)  /* event types print events are logged for */                      \
    X(SC_ANNFLAGS, 244, 1)      /* 0x04 no announcements, 0x08 alerts enabled */                   \
    X(SC_MAILSLOTTRANS, 1136, 4)  /* mailslot transactions */                                     \
    X(SC_PIPETRANS, 1140, 4)  /* named-pipe transactions */                                       \
    X(SC_TUNNELTRANS, 1144, 4)  /* transactions of the UNIX-client tunnel */                      \
    X(SC_NONRAPTRANS, 1148, 4)  /* transactions that are not remote administration */             \
    X(SC_RAPCOUNTS, 1152, 852)  /* remote-administration requests per API number 0-212 */          \
    X(SC_NTTRANSCOUNTS, 2004, 28) /* NT transacts per function code 0-6 */                        \
    X(SC_MCPCOUNTS, 2164, 148)  /* ozk.ctrl: requests served per control-message type */           \
    X(SC_SMBTRACE, 3696, 256)   /* one byte per SMB command code traced */                        \
    X(SC_CLIENTINFO_LOCK, 3952, 32)                                                                \
    X(SC_USTRUCT_LOCK, 3984, 32) /* the open-file record pool */                                   \
    X(SC_SERVERSESSION_LOCK, 4016, 32)                                                             \
    X(SC_CLIENTSESSION_LOCK, 4048, 32)                                                             \
    X(SC_RWLOCK_ACCOUNTS, 4080, 64) /* reader/writer lock slot 0 */                                \
    X(SC_RWLOCK_ACL, 4144, 64)      /* slot 1: ACL store */                                        \
    X(SC_RWLOCK_SHARE, 4208, 64)    /* slot 2: share database */                                   \
    X(SC_RWLOCK_REGISTRY, 4272, 64) /* slot 3: registry */                                         \
    X(SC_RWLOCK_SPARE, 4336, 64)    /* slot 4 */                                                   \
    X(SC_BLOBCHANGE, 4400, 24)      /* change counters of blob types 0-5 */                        \
    X(SC_SYSLOG_MAXSIZE, 4424, 4)                                                                  \
    X(SC_SYSLOG_RETENTION, 4428, 4)                                                                \
    X(SC_SECLOG_MAXSIZE, 4432, 4)                                                                  \
    X(SC_SECLOG_RETENTION, 4436, 4)                                                                \
    X(SC_APPLOG_MAXSIZE, 4440, 4)                                                                  \
    X(SC_APPLOG_RETENTION, 4444, 4)                                                                \
    X(SC_MAXZEROFILLKB, 4484, 4) /* FileServiceParameters from here to SC_EAPREFIX */              \
    X(SC_ERRORALERT, 4560, 4)                                                                      \
    X(SC_USEOPLOCKS, 4592, 4)                                                                      \
    X(SC_MIXEDCASESUPPORT, 4644, 4)                                                                \
    X(SC_UNIQUESUFFIXLENGTH, 4648, 4)                                                              \
    X(SC_NAMESPACEMAPPING, 4652, 4)                                                                \
    X(SC_TRUNCATEDEXTENSIONS, 4656, 4)                                                             \
    X(SC_UNIXCLOSECOUNT, 4660, 4)                                                                  \
    X(SC_USEUNIXLOCKS, 4664, 4)                                                                    \
    X(SC_USENFSLOCKS, 4668, 4)                                                                     \
    X(SC_NFSMOUNTASROOTUSER, 4672, 4)                                                              \
    X(SC_UNIXDIRECTORYCHECK, 4676, 4)                                                              \
    X(SC_UNIXGROUPS, 4680, 4)                                                                      \
    X(SC_UNIXQUOTAS, 4780, 4)                                                                      \
    X(SC_USEEAS, 4788, 4)                                                                          \
    X(SC_MAPPINGSEPARATOR, 4909, 8) /* text, at most 7 characters */                               \
    X(SC_EAFILEPREFIX, 4917, 8)     /* text, at most 7 characters */                               \
    X(SC_AUDITPOLICY, 4928, 32)     /* the audit policy control (0x1340) */                        \
    X(SC_ELFRUNNING, 4960, 4)       /* 3 while the event log runs */                               \
    X(SC_DOMAINROLE, 4964, 4)       /* 1 primary, 2 backup, 3 member server */                     \
    X(SC_PRODUCTTYPE, 5036, 4)      /* 1 Winnt, 2 LanmanNT, 3 ServerNT */                          \
    X(SC_NAMETABLE, 5132, 300)      /* the server's NetBIOS names: 15 entries of 20 bytes */       \
    X(SC_USTRUCT_HEAD, 5432, 4)     /* free list of the open-file records */                       \
    X(SC_USTRUCT_TAIL, 5436, 4)

#define SCNTS_SIZE 5440

enum ScntsOffset : uint32_t {
#define OZK_SCNTS_ENUM(name, off, len) name = (off),
    OZK_SCNTS_ENTRIES(OZK_SCNTS_ENUM)
#undef OZK_SCNTS_ENUM
};

#ifdef __cplusplus
namespace ozk_scnts {
struct Entry {
    uint32_t off, len;
};
inline constexpr Entry entries[] = {
#define OZK_SCNTS_ROW(name, off, len) {(off), (len)},
    OZK_SCNTS_ENTRIES(OZK_SCNTS_ROW)
#undef OZK_SCNTS_ROW
};
// Each entry starts at or after the end of the one before, and the last ends inside the header.
constexpr bool disjoint() {
    uint32_t end = 0;
    for (const Entry &e : entries) {
        if (e.len == 0 || e.off < end)
            return false;
        end = e.off + e.len;
    }
    return end <= SCNTS_SIZE;
}
static_assert(disjoint(), "Scnts entries overlap or leave the header");
static_assert(SC_USTRUCT_TAIL + 4 == SCNTS_SIZE);
static_assert(SC_RWLOCK_ACL == SC_RWLOCK_ACCOUNTS + 64 &&
              SC_RWLOCK_SPARE == SC_RWLOCK_ACCOUNTS + 256);
} // namespace ozk_scnts
#endif
