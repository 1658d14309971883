// The words of the shared-memory header Scnts: the one list of every offset any program uses,
// with its size, its type and its meaning. Nothing else in the tree writes an offset into the
// header; add new words here, in offset order. A compile-time check refuses entries that
// overlap, leave the header or do not fit their type.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Types of the entries: TIME seconds since 1970; U32 a counter or value; FLAGS bits; PARAM a
// 32-bit registry parameter that the registry parameter loader writes; COUNTS an array of
// 32-bit counters; TEXT a NUL-padded text; BYTES a record of its own layout; LOCK a ShmemLock;
// RWLOCK a reader/writer lock slot.
// X(name, offset, bytes, type)
#define OZK_SCNTS_ENTRIES(X)                                                                       \
    X(SC_CTIME, 0, 4, TIME)     /* creation time; set and not in the future: segment complete */   \
    X(SC_STATSTIME, 4, 4, TIME) /* statistics start: creation, then the last clear */              \
    X(SC_CLOCK, 8, 4, TIME) /* current time: the creation time, then kept by ozk.ctrl's timer */   \
    X(SC_LOCALTIME, 12, 4, TIME)       /* ozk.ctrl's clock as local time (lmtime) */               \
    X(SC_NUMCISTRUCTS, 16, 4, U32)     /* Clientinfo records */                                    \
    X(SC_NUMCLIENTNAMES, 20, 4, U32)   /* Clientname records: MaxVCs + 1 */                        \
    X(SC_NUMUSTRUCTS, 24, 4, U32)      /* open-file table records */                               \
    X(SC_NUMHASHTABLES, 28, 4, U32)    /* open-file table buckets */                               \
    X(SC_NUMPROCSLOTS, 32, 4, U32)     /* Procstat records (server process slots) */               \
    X(SC_NUMCLIENTSESSION, 36, 4, U32) /* Clientsession records */                                 \
    X(SC_NUMSERVERSESSION, 40, 4, U32) /* Serversession records */                                 \
    X(SC_LOCKNAPMS, 44, 4, U32)        /* one lock nap, milliseconds */                            \
    X(SC_LOCKLOOPS, 48, 4, U32)        /* naps before a lock wait is examined */                   \
    X(SC_MAXVCSPERPROC, 52, 4, U32)    /* MaxVCsPerProc */                                         \
    X(SC_MINVCSPERPROC, 56, 4, U32)    /* MinVCsPerProc */                                         \
    X(SC_MAXVCS, 60, 4, U32)           /* MaxVCs after adjustment */                               \
    X(SC_MAXCLIENTS, 64, 4, U32)       /* MaxClients */                                            \
    X(SC_VCSPERPROC, 68, 4, U32)       /* virtual circuits one server process takes */             \
    X(SC_ACLMODCOUNT, 72, 4, U32)      /* ACL modification count (control-pipe code 3) */          \
    X(SC_USRMODCOUNT, 76, 4, U32)      /* user modification count (code 7) */                      \
    X(SC_GRPMODCOUNT, 80, 4, U32)      /* group modification count (code 8) */                     \
    X(SC_SMBS, 84, 4, U32)             /* SMBs received */                                         \
    X(SC_TOTALVCS, 88, 4, U32)         /* virtual circuits open */                                 \
    X(SC_CLIENTS, 92, 4, U32)          /* distinct clients connected */                            \
    X(SC_DISKCONNS, 96, 4, U32)        /* tree connections to disk shares */                       \
    X(SC_PRINTCONNS, 100, 4, U32)      /* tree connections to print shares */                      \
    X(SC_OPENFILES, 104, 4, U32)       /* files open */                                            \
    X(SC_LOCKS, 108, 4, U32)           /* byte-range locks held */                                 \
    X(SC_JOBSPAUSED, 112, 4, U32)      /* print jobs paused */                                     \
    X(SC_FILEOPENS, 116, 4, U32)       /* files opened */                                          \
    X(SC_DEVOPENS, 120, 4, U32)        /* devices opened */                                        \
    X(SC_JOBSQUEUED, 124, 4, U32)      /* print jobs queued */                                     \
    X(SC_SESSIONS, 128, 4, U32)        /* sessions accepted */                                     \
    X(SC_AUTODISCONNECTS, 132, 4, U32) /* sessions disconnected for being idle */                  \
    X(SC_SESSERRORS, 136, 4, U32)      /* sessions ended by error */                               \
    X(SC_PWVIOLATIONS, 140, 4, U32)    /* password violations */                                   \
    X(SC_PERMERRORS, 144, 4, U32)      /* access denials */                                        \
    X(SC_SYSERRORS, 148, 4, U32)       /* server errors counted by LMerror and SrvErrorLogWrite */ \
    X(SC_BYTESSENT, 152, 4, U32)       /* bytes sent (low 32 bits) */                              \
    X(SC_BYTESRECV, 156, 4, U32)       /* bytes received (low 32 bits) */                          \
    X(SC_SERVERTYPE, 160, 4, FLAGS)    /* server type bits */                                      \
    X(SC_EVENTLOGSTATE, 164, 4, U32)   /* event-log service state: 3 running, 0 stopped */         \
    X(SC_SVCCHANGE, 168, 4, U32)       /* service-table change count */                            \
    X(SC_PRINTCHANGE, 172, 4, U32)     /* printer-information change count */                      \
    X(SC_OPLOCKTOLEVEL2, 176, 4, U32)  /* oplocks broken to level II */                            \
    X(SC_OPLOCKTONONE, 180, 4, U32)    /* oplocks broken to none */                                \
    X(SC_NORESOURCE, 184, 36, COUNTS)  /* resource-shortage counters, kinds 0-8 */                 \
    X(SC_MPXCLOSECOUNT, 220, 4, U32)   /* descriptors closed to save resources */                  \
    X(SC_MPXOPENCOUNT, 224, 4, U32)    /* reopens of such descriptors */                           \
    X(SC_DIRREUSES, 228, 4, U32)       /* stale search ids met (directory re-uses) */              \
    X(SC_PRINTLOGMASK, 232, 4, FLAGS)  /* event types print events are logged for */               \
    X(SC_NETPOPUP, 236, 4, U32)        /* the print provider's NetPopup: print alerts are sent */  \
    X(SC_LOGGEDON, 240, 4, U32)        /* users logged on: real logons, not anonymous entries */   \
    /* server flags: 0x01 paused, 0x02 netlogon paused, 0x04 browser running (ozk.ctrl does   */   \
    /* not announce), 0x08 alerter running (alerts enabled), 0x10 replicator running          */   \
    X(SC_FLAGS, 244, 1, FLAGS)                                                                     \
    X(SC_SMBCOUNTS, 248, 1020, COUNTS) /* SMBs per command code 0-254 (0xFF has no counter) */     \
    X(SC_RAPCOUNTS, 1268, 852, COUNTS) /* remote-administration requests per API number 0-212 */   \
    X(SC_TUNNELTRANS, 2120, 4, U32)    /* transactions of the UNIX-client tunnel (\UCMDS) */       \
    X(SC_PIPETRANS, 2124, 4, U32)      /* named-pipe transactions */                               \
    X(SC_MAILSLOTTRANS, 2128, 4, U32)  /* mailslot transactions */                                 \
    X(SC_NONRAPTRANS, 2132, 4, U32)    /* transactions that are not remote administration */       \
    X(SC_NTTRANSCOUNTS, 2136, 28, COUNTS)  /* NT transacts per function code 0-6 */                \
    X(SC_MCPCOUNTS, 2164, 148, COUNTS)     /* ozk.ctrl: requests per control-message type 0-36 */  \
    X(SC_BROWSERCOUNTS, 2312, 48, COUNTS)  /* browser RPC requests per operation 0-11 */           \
    X(SC_EVENTLOGCOUNTS, 2360, 76, COUNTS) /* event-log RPC requests per operation 0-18 */         \
    X(SC_LSACOUNTS, 2436, 184, COUNTS)     /* LSA RPC requests per operation 0-45 */               \
    X(SC_NETLOGONCOUNTS, 2620, 80, COUNTS) /* netlogon RPC requests per operation 0-19 */          \
    X(SC_SAMCOUNTS, 2700, 216, COUNTS)     /* SAM RPC requests per operation 0-53 */               \
    X(SC_SRVSVCCOUNTS, 2916, 164, COUNTS)  /* srvsvc RPC requests per operation 0-40 */            \
    X(SC_SVCCTLCOUNTS, 3080, 136, COUNTS)  /* svcctl RPC requests per operation 0-33 */            \
    X(SC_WKSSVCCOUNTS, 3216, 64, COUNTS)   /* wkssvc RPC requests per operation 0-15 */            \
    X(SC_WINREGCOUNTS, 3280, 120, COUNTS)  /* winreg RPC requests per operation 0-29 */            \
    X(SC_SPOOLSSCOUNTS, 3400, 296, COUNTS) /* spoolss RPC requests per operation 0-73 */           \
    X(SC_SMBTRACE, 3696, 256, BYTES)       /* one trace switch per SMB command code */             \
    X(SC_CLIENTINFO_LOCK, 3952, 32, LOCK)  /* guards the Clientinfo records */                     \
    X(SC_USTRUCT_LOCK, 3984, 32, LOCK)     /* guards the open-file record pool */                  \
    X(SC_SERVERSESSION_LOCK, 4016, 32, LOCK)       /* guards the Serversession records */          \
    X(SC_CLIENTSESSION_LOCK, 4048, 32, LOCK)       /* guards the Clientsession table */            \
    X(SC_RWLOCK_ACCOUNTS, 4080, 64, RWLOCK)        /* reader/writer lock slot 0 (not used) */      \
    X(SC_RWLOCK_ACL, 4144, 64, RWLOCK)             /* slot 1: ACL store */                         \
    X(SC_RWLOCK_SHARE, 4208, 64, RWLOCK)           /* slot 2: share database */                    \
    X(SC_RWLOCK_REGISTRY, 4272, 64, RWLOCK)        /* slot 3: registry */                          \
    X(SC_RWLOCK_SPARE, 4336, 64, RWLOCK)           /* slot 4 (not used) */                         \
    X(SC_BLOBCHANGE, 4400, 24, COUNTS)             /* change counters of blob types 0-5 */         \
    X(SC_SYSLOG_MAXSIZE, 4424, 4, PARAM)           /* System event log: MaxSize, bytes */          \
    X(SC_SYSLOG_RETENTION, 4428, 4, PARAM)         /* System event log: Retention, seconds */      \
    X(SC_SECLOG_MAXSIZE, 4432, 4, PARAM)           /* Security event log: MaxSize */               \
    X(SC_SECLOG_RETENTION, 4436, 4, PARAM)         /* Security event log: Retention */             \
    X(SC_APPLOG_MAXSIZE, 4440, 4, PARAM)           /* Application event log: MaxSize */            \
    X(SC_APPLOG_RETENTION, 4444, 4, PARAM)         /* Application event log: Retention */          \
    X(SC_MAJORVERSION, 4448, 4, PARAM)             /* LanmanServer MajorVersion */                 \
    X(SC_MINORVERSION, 4452, 4, PARAM)             /* LanmanServer MinorVersion */                 \
    X(SC_AUTODISCONNECT, 4456, 4, PARAM)           /* idle minutes before a session is dropped */  \
    X(SC_SRVANNOUNCE, 4460, 4, PARAM)              /* announcement interval, seconds */            \
    X(SC_RESTRICTANONYMOUS, 4464, 4, PARAM)        /* Lsa RestrictAnonymous */                     \
    X(SC_LMCOMPATIBILITYLEVEL, 4468, 4, PARAM)     /* Lsa LMCompatibilityLevel */                  \
    X(SC_REPLICATE, 4472, 4, PARAM)                /* replicator role */                           \
    X(SC_COUNTNOTONNETWORKCACHE, 4476, 4, PARAM)   /* Alerter CountNotOnNetworkCache */            \
    X(SC_NOTONNETWORKCACHETIMEOUT, 4480, 4, PARAM) /* Alerter NotOnNetworkCacheTimeout */          \
    X(SC_MAXZEROFILLKB, 4484, 4, PARAM)            /* MaxZeroFillInKB */                           \
    X(SC_INCLUDEMESSAGEHEADER, 4488, 4, PARAM)     /* Alerter IncludeMessageHeader */              \
    X(SC_MASTERUPDATE, 4492, 4, PARAM)             /* Browser MasterUpdate */                      \
    X(SC_BACKUPUPDATE, 4496, 4, PARAM)             /* Browser BackupUpdate */                      \
    X(SC_BACKUPRECOVERY, 4500, 4, PARAM)           /* Browser BackupRecovery */                    \
    X(SC_MORELOG, 4504, 4, PARAM)                  /* Browser MoreLog */                           \
    X(SC_PULSE, 4508, 4, PARAM)                    /* Netlogon Pulse */                            \
    X(SC_RANDOMIZE, 4512, 4, PARAM)                /* Netlogon Randomize */                        \
    X(SC_RELOGONDELAY, 4516, 4, PARAM)             /* Netlogon RelogonDelay */                     \
    X(SC_LOGONQUERY, 4520, 4, PARAM)               /* Netlogon LogonQuery */                       \
    X(SC_QUERYDELAY, 4524, 4, PARAM)               /* Netlogon QueryDelay */                       \
    X(SC_FORCEFILEACL, 4528, 4, PARAM)             /* new files get a descriptor of their own */   \
    X(SC_FORCEDIRECTORYACL, 4532, 4, PARAM)    /* new directories get a descriptor of their own */ \
    X(SC_REFUSEPASSWORDCHANGE, 4536, 4, PARAM) /* Netlogon RefusePasswordChange */                 \
    X(SC_DISABLEPASSWORDCHANGE, 4540, 4, PARAM) /* Netlogon DisablePasswordChange */               \
    X(SC_SSIPASSWDAGE, 4544, 4, PARAM)          /* Netlogon SsiPasswdAge */                        \
    X(SC_HIDDEN, 4548, 4, PARAM)                /* the server is left out of browse lists */       \
    X(SC_MAXIMUMPASSWORDAGE, 4552, 4, PARAM)    /* Netlogon MaximumPasswordAge */                  \
    X(SC_MINSMBWORKERTASKS, 4556, 4, PARAM)     /* SMB worker tasks per server process */          \
    X(SC_ERRORALERT, 4560, 4, PARAM)            /* error-alert threshold (signed; -1 never) */     \
    X(SC_SYNCACLFILEONWRITE, 4564, 4, PARAM)    /* fsync the ACL store on each write */            \
    X(SC_MAXIPCREADCOUNT, 4568, 4, PARAM)       /* attempts of spiperead between waits */          \
    X(SC_GROUPUPDATETIME, 4572, 4, PARAM)       /* group refresh interval of a token, seconds */   \
    X(SC_KEEPSPARESERVER, 4576, 4, PARAM)       /* keep an idle server process ready */            \
    X(SC_SPARESERVERTIME, 4580, 4, PARAM)       /* seconds an idle spare process is kept */        \
    X(SC_FORCEUNIQUEUNIXUSERACCOUNT, 4584, 4, PARAM)     /* ForceUniqueUnixUserAccount */          \
    X(SC_CREATEUNIXUSER, 4588, 4, PARAM)                 /* CreateUnixUser */                      \
    X(SC_USEOPLOCKS, 4592, 4, PARAM)                     /* oplocks granted */                     \
    X(SC_SENDBYEMESSAGE, 4596, 4, PARAM)                 /* SendByeMessage */                      \
    X(SC_CREATEHOMEDIR, 4600, 4, PARAM)                  /* CreateHomeDir */                       \
    X(SC_SYNCUNIXHOMEDIRECTORY, 4604, 4, PARAM)          /* SyncUnixHomeDirectory */               \
    X(SC_MINUNIXUID, 4608, 4, PARAM)                     /* MinUnixUid */                          \
    X(SC_MAXUNIXUID, 4612, 4, PARAM)                     /* MaxUnixUid */                          \
    X(SC_KEEPADMINISTRATIVESHARES, 4616, 4, PARAM)       /* KeepAdministrativeShares */            \
    X(SC_SHAREREADCOUNT, 4620, 4, PARAM)                 /* ShareReadCount */                      \
    X(SC_MAKEUNIXDIRECTORIESONSHARE, 4624, 4, PARAM)     /* MakeUnixDirectoriesOnShare */          \
    X(SC_STOPONCORE, 4628, 4, PARAM)                     /* StopOnCore */                          \
    X(SC_MAXSERVICEWAITTIME, 4632, 4, PARAM)             /* MaxServiceWaitTime */                  \
    X(SC_TESTBITS, 4636, 4, PARAM)                       /* TestBits */                            \
    X(SC_MAXDIRECTORYBUFFERSIZE, 4640, 4, PARAM)         /* MaxDirectoryBufferSize */              \
    X(SC_MIXEDCASESUPPORT, 4644, 4, PARAM)               /* case-preserving file names */          \
    X(SC_UNIQUESUFFIXLENGTH, 4648, 4, PARAM)             /* UniqueSuffixLength */                  \
    X(SC_NAMESPACEMAPPING, 4652, 4, PARAM)               /* NameSpaceMapping */                    \
    X(SC_TRUNCATEDEXTENSIONS, 4656, 4, PARAM)            /* TruncatedExtensions */                 \
    X(SC_UNIXCLOSECOUNT, 4660, 4, PARAM)                 /* UnixCloseCount */                      \
    X(SC_USEUNIXLOCKS, 4664, 4, PARAM)                   /* UseUnixLocks */                        \
    X(SC_USENFSLOCKS, 4668, 4, PARAM)                    /* UseNfsLocks */                         \
    X(SC_NFSMOUNTASROOTUSER, 4672, 4, PARAM)             /* NfsMountAsRootUser */                  \
    X(SC_UNIXDIRECTORYCHECK, 4676, 4, PARAM)             /* UnixDirectoryCheck */                  \
    X(SC_UNIXGROUPS, 4680, 4, PARAM)                     /* UnixGroups */                          \
    X(SC_LMANNOUNCE, 4684, 4, PARAM)                     /* LmAnnounce */                          \
    X(SC_MAXMAILSLOTREADTIME, 4688, 4, PARAM)            /* MaxMailslotReadTime */                 \
    X(SC_MAXMESSAGESIZE, 4692, 4, PARAM)                 /* MaxMessageSize */                      \
    X(SC_MAXPRINTQUEUENAMELENGTH, 4696, 4, PARAM)        /* MaxPrintQueueNameLength */             \
    X(SC_MAXRAWSIZE, 4700, 4, PARAM)                     /* MaxRawSize */                          \
    X(SC_SIZEGCBUFFERPOOLINKB, 4704, 4, PARAM)           /* SizeGCBufferPoolInKB */                \
    X(SC_DISABLEUPLEVELPRINTING, 4708, 4, PARAM)         /* DisableUplevelPrinting */              \
    X(SC_BIGENDIANLUIDCOMPATIBILITYMODE, 4712, 4, PARAM) /* BigEndianLuidCompatibilityMode */      \
    X(SC_ACCESSALERT, 4716, 4, PARAM)                    /* AccessAlert */                         \
    X(SC_LOGONALERT, 4720, 4, PARAM)                     /* LogonAlert */                          \
    X(SC_ENABLESECURITYSIGNATURE, 4724, 4, PARAM)        /* EnableSecuritySignature */             \
    X(SC_REQUIRESECURITYSIGNATURE, 4728, 4, PARAM)       /* RequireSecuritySignature */            \
    X(SC_MAXMPXCT, 4732, 4, PARAM)                       /* MaxMpxCt */                            \
    X(SC_ENABLESOFTCOMPAT, 4736, 4, PARAM)               /* EnableSoftCompat */                    \
    X(SC_MAXEASIZE, 4740, 4, PARAM)                      /* MaxEASize */                           \
    X(SC_MAXFILESIZEINKB, 4744, 4, PARAM)                /* MaxFilesizeInKB */                     \
    X(SC_OPLOCKTIMEOUT, 4748, 4, PARAM)                  /* OplockTimeout */                       \
    X(SC_UNIXDIRECTORYPERMS, 4752, 4, PARAM)             /* UnixDirectoryPerms */                  \
    X(SC_CHECKPRINTQUEUESINMINUTES, 4756, 4, PARAM)      /* CheckPrintQueuesInMinutes */           \
    X(SC_UNIXFILEPERMS, 4760, 4, PARAM)                  /* UnixFilePerms */                       \
    X(SC_COREOK, 4764, 4, PARAM)                         /* CoreOK */                              \
    X(SC_TIMEX, 4768, 4, U32)                            /* [ozkserver] timex (loader) */          \
    X(SC_MEMORYMAPFILES, 4772, 4, PARAM)                 /* MemoryMapFiles */                      \
    X(SC_FORCEFILEFLUSH, 4776, 4, PARAM)                 /* ForceFileFlush */                      \
    X(SC_UNIXQUOTAS, 4780, 4, PARAM)                     /* UnixQuotas */                          \
    X(SC_REPORTNTFS, 4784, 4, PARAM)                     /* ReportNTFS */                          \
    X(SC_USEEAS, 4788, 4, PARAM)                         /* UseEAs */                              \
    X(SC_READAHEADCOUNT, 4792, 4, PARAM)                 /* ReadAheadCount */                      \
    X(SC_WRITEBEHIND, 4796, 4, PARAM)                    /* WriteBehind */                         \
    X(SC_IGNOREUNIXPERMISSIONS, 4800, 4, PARAM)          /* IgnoreUnixPermissions */               \
    X(SC_ACLCACHESIZE, 4804, 4, PARAM)    /* per-connection access cache entries (0 off) */        \
    X(SC_COUNTRY, 4808, 4, U32)           /* [ozkserver] country (loader) */                       \
    X(SC_ADMINUID, 4812, 4, U32)          /* uid of NetAdminUserName, -1 unknown (loader) */       \
    X(SC_ADMINGID, 4816, 4, U32)          /* gid of NetAdminGroupName, -1 unknown (loader) */      \
    X(SC_SRVCOMMENT, 4828, 49, TEXT)      /* server comment (loader) */                            \
    X(SC_COMPUTERNAME, 4877, 16, TEXT)    /* the server's computer name (loader) */                \
    X(SC_DOMAINNAME, 4893, 16, TEXT)      /* [workstation] domain (loader) */                      \
    X(SC_MAPPINGSEPARATOR, 4909, 8, TEXT) /* MappingSeparator, at most 7 characters */             \
    X(SC_EAFILEPREFIX, 4917, 8, TEXT)     /* EAFilePrefix, at most 7 characters */                 \
    X(SC_AUDITPOLICY, 4928, 32, BYTES)    /* the audit policy control */                           \
    X(SC_ELFRUNNING, 4960, 4, U32)        /* 3 while the event log runs */                         \
    X(SC_DOMAINROLE, 4964, 4, U32)        /* 1 primary, 2 backup, 3 member server */               \
    X(SC_SERVERROLE, 4968, 4, FLAGS)      /* 0x08 primary, 0x10 backup controller (ozk.dmn) */     \
    X(SC_REPLCONTROL, 4984, 48, BYTES) /* netlogon replication control: three 16-byte records */   \
    X(SC_SSIFLAGS, 5032, 4, FLAGS)     /* netlogon SSI flags */                                    \
    X(SC_PRODUCTTYPE, 5036, 4, U32)    /* 1 Winnt, 2 LanmanNT, 3 ServerNT */                       \
    X(SC_SERVERENUMS, 5040, 4, U32)    /* NetServerEnum2 calls for every server */                 \
    X(SC_FILTERENUMS, 5044, 4, U32)    /* NetServerEnum2 calls filtered by server type */          \
    X(SC_DOMAINENUMS, 5048, 4, U32)    /* NetServerEnum2 calls for the domains */                  \
    X(SC_PRIMARYNAME, 5052, 16, TEXT)  /* the domain's primary controller (NlSetPrimaryName) */    \
    X(SC_NAMETABLE, 5132, 300, BYTES)  /* the server's NetBIOS names: 15 entries of 20 bytes */    \
    X(SC_USTRUCT_HEAD, 5432, 4, U32)   /* free list of the open-file records: head */              \
    X(SC_USTRUCT_TAIL, 5436, 4, U32)   /* free list of the open-file records: tail */              \
    X(SC_BROWSERSTATS, 5440, 92, BYTES) /* browser statistics record; word 0 its start (UNIX) */

// 4 bytes after the last entry keep the areas that follow the header 8-byte aligned.
#define SCNTS_SIZE 5536

#ifdef __cplusplus
// Each entry's offset (SC_SRVCOMMENT) and size in bytes (SC_SRVCOMMENT_SIZE).
#define OZK_SCNTS_NAME(name, off, len, type)                                                       \
    inline constexpr uint32_t name = (off);                                                        \
    inline constexpr int name##_SIZE = (len);
OZK_SCNTS_ENTRIES(OZK_SCNTS_NAME)
#undef OZK_SCNTS_NAME

namespace ozk_scnts {
enum Type { TIME, U32, FLAGS, PARAM, COUNTS, TEXT, BYTES, LOCK, RWLOCK };
struct Entry {
    uint32_t off, len;
    Type type;
};
inline constexpr Entry entries[] = {
#define OZK_SCNTS_ROW(name, off, len, type) {(off), (len), (type)},
    OZK_SCNTS_ENTRIES(OZK_SCNTS_ROW)
#undef OZK_SCNTS_ROW
};
inline constexpr size_t count = sizeof entries / sizeof entries[0];

// The size and alignment an entry's type asks for.
constexpr bool fits_type(const Entry &e) {
    switch (e.type) {
    case TIME:
    case U32:
    case PARAM:
        return e.len == 4 && e.off % 4 == 0;
    case FLAGS:
        return (e.len == 1 || e.len == 4) && e.off % e.len == 0;
    case COUNTS:
        return e.len > 0 && e.len % 4 == 0 && e.off % 4 == 0;
    case LOCK:
        return e.len == 32 && e.off % 4 == 0;
    case RWLOCK:
        return e.len == 64 && e.off % 4 == 0;
    case TEXT:
    case BYTES:
        return e.len > 0;
    }
    return false;
}
// 0 when the entries lie in offset order, none overlapping the one before and every one inside
// the header and fitting its type; else the number (from 1) of the first entry that does not.
constexpr size_t first_bad() {
    uint32_t end = 0;
    for (size_t i = 0; i < count; i++) {
        const Entry &e = entries[i];
        if (!fits_type(e) || e.off < end || e.off + e.len > SCNTS_SIZE)
            return i + 1;
        end = e.off + e.len;
    }
    return 0;
}
// Whether an entry of type t starts at off, and how many entries have type t.
constexpr bool is_type(uint32_t off, Type t) {
    for (const Entry &e : entries)
        if (e.off == off)
            return e.type == t;
    return false;
}
constexpr size_t count_type(Type t) {
    size_t n = 0;
    for (const Entry &e : entries)
        n += e.type == t;
    return n;
}
static_assert(first_bad() == 0, "Scnts entries overlap, leave the header or misfit their type");
static_assert(SC_BROWSERSTATS + SC_BROWSERSTATS_SIZE + 4 == SCNTS_SIZE && SCNTS_SIZE % 8 == 0);
static_assert(SC_RWLOCK_ACL == SC_RWLOCK_ACCOUNTS + 64 &&
              SC_RWLOCK_SPARE == SC_RWLOCK_ACCOUNTS + 256);
// Whether the entries from the one at from up to the byte before to follow each other without
// a gap.
constexpr bool contiguous(uint32_t from, uint32_t to) {
    uint32_t at = from;
    for (const Entry &e : entries)
        if (e.off >= from && e.off < to) {
            if (e.off != at)
                return false;
            at = e.off + e.len;
        }
    return at == to;
}
// The 3448 bytes of detailed counters that a statistics clear zeroes, from the per-command
// counters to the trace table.
static_assert(SC_SMBTRACE - SC_SMBCOUNTS == 3448 && contiguous(SC_SMBCOUNTS, SC_SMBTRACE));
// The loader writes the computer name, the domain and the mapping separator back to back
// after the comment.
static_assert(SC_COMPUTERNAME == SC_SRVCOMMENT + SC_SRVCOMMENT_SIZE &&
              SC_DOMAINNAME == SC_COMPUTERNAME + SC_COMPUTERNAME_SIZE &&
              SC_MAPPINGSEPARATOR == SC_DOMAINNAME + SC_DOMAINNAME_SIZE);
} // namespace ozk_scnts

// The call counters of the ten in-process RPC interfaces: one array of 346 32-bit counters, one
// per operation, the interfaces' rows back to back. SC_RPC_<name> is the index of an
// interface's first counter in the array.
inline constexpr uint32_t SC_RPCCOUNTS = SC_BROWSERCOUNTS;
inline constexpr int SC_RPCCOUNTS_SIZE = 1384;
inline constexpr uint32_t SC_RPC_BROWSER = (SC_BROWSERCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_EVENTLOG = (SC_EVENTLOGCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_LSARPC = (SC_LSACOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_NETLOGON = (SC_NETLOGONCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_SAMR = (SC_SAMCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_SRVSVC = (SC_SRVSVCCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_SVCCTL = (SC_SVCCTLCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_WKSSVC = (SC_WKSSVCCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_WINREG = (SC_WINREGCOUNTS - SC_RPCCOUNTS) / 4;
inline constexpr uint32_t SC_RPC_SPOOLSS = (SC_SPOOLSSCOUNTS - SC_RPCCOUNTS) / 4;
static_assert(SC_RPCCOUNTS == 2312 && SC_RPCCOUNTS_SIZE == 346 * 4 &&
              ozk_scnts::contiguous(SC_RPCCOUNTS, SC_RPCCOUNTS + SC_RPCCOUNTS_SIZE) &&
              SC_SPOOLSSCOUNTS + SC_SPOOLSSCOUNTS_SIZE == SC_RPCCOUNTS + SC_RPCCOUNTS_SIZE);
static_assert(SC_BROWSERCOUNTS_SIZE == 12 * 4 && SC_EVENTLOGCOUNTS_SIZE == 19 * 4 &&
              SC_LSACOUNTS_SIZE == 46 * 4 && SC_NETLOGONCOUNTS_SIZE == 20 * 4 &&
              SC_SAMCOUNTS_SIZE == 54 * 4 && SC_SRVSVCCOUNTS_SIZE == 41 * 4 &&
              SC_SVCCTLCOUNTS_SIZE == 34 * 4 && SC_WKSSVCCOUNTS_SIZE == 16 * 4 &&
              SC_WINREGCOUNTS_SIZE == 30 * 4 && SC_SPOOLSSCOUNTS_SIZE == 74 * 4);
#endif
