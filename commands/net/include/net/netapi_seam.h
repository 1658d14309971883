// The one road from net to the Net API: every call net makes to the LAN Manager client calls
// and to libnetstub goes through this table, which start-up fills with the real calls. Tests put
// a scripted fake in its place; the handlers of later subcommands add their calls here.
#pragma once

#include <stdint.h>
#include <time.h>

extern "C" {

struct NetApiSeam {
    int (*OZKLogonContinue)(void);
    uint32_t (*NetApiBufferFree)(void *buffer);
    unsigned (*NetWkstaGetInfo)(const char *server, unsigned level, char *buf, unsigned buflen,
                                uint16_t *needed);
    unsigned (*NetUserModalsGet)(const char *server, unsigned level, char *buf, unsigned buflen,
                                 uint16_t *needed);
    unsigned (*NetGetDCName)(const char *server, const char *domain, char *buf, unsigned buflen);
    unsigned (*NetServerEnum2)(const char *server, unsigned level, char *buf, unsigned buflen,
                               uint16_t *read, uint16_t *total, uint32_t type, const char *domain);
    unsigned (*NetServerGetInfo)(const char *server, unsigned level, char *buf, unsigned buflen,
                                 uint16_t *needed);
    unsigned (*NetShareGetInfo)(const char *server, const char *share, unsigned level, char *buf,
                                unsigned buflen, uint16_t *needed);
    int (*uxkillconns)(int force);
    // Names are copied without their NUL; the sizes are byte counts in and out.
    uint32_t (*NetLookupAccountName)(const char *server, const char *account, void *sid,
                                     uint32_t *sidsize, char *domain, uint32_t *domainsize,
                                     uint32_t *use);
    int (*I_NetPathType)(const char *server, const char *path, uint32_t *type, unsigned flags);
    // The NT-style access lists of files, directories and shares as level 2 access records
    // (netstub/access.h); a record read is freed with lmfree.
    uint32_t (*NetAccessGetInfoAny)(char *resource, uint32_t level, uint16_t parts, void **info);
    uint32_t (*NetAccessSetInfoAny)(char *resource, uint32_t level, uint16_t parts,
                                    const void *info);
    // A computer's transports and the servers or domains its browser knows (net browser): the
    // RPC client library's calls, lists in a buffer of the library (NetApiBufferFree).
    uint32_t (*NetWkstaTransportEnum)(const char *server, uint32_t level, uint8_t **buffer,
                                      uint32_t preferred, uint32_t *read, uint32_t *total,
                                      uint32_t *resume);
    uint32_t (*I_BrowserServerEnum)(const char *server, const char *transport, const char *client,
                                    uint32_t level, uint8_t **buffer, uint32_t preferred,
                                    uint32_t *read, uint32_t *total, uint32_t type,
                                    const char *domain, uint32_t *resume);
    // Services and print destinations (start, stop, pause, continue).
    unsigned (*NetServiceInstall)(const char *server, const char *service, const char *args,
                                  char *status, unsigned length);
    unsigned (*NetServiceControl)(const char *server, const char *service, unsigned opcode,
                                  unsigned arg, char *status, unsigned length);
    unsigned (*NetServiceEnum)(const char *server, unsigned level, char *buf, unsigned buflen,
                               uint16_t *read, uint16_t *total);
    unsigned (*NetConfigGetAll)(const char *component, char *buf, unsigned buflen,
                                uint16_t *returned, uint16_t *available);
    unsigned (*NetSessionEnum)(const char *server, unsigned level, char *buf, unsigned buflen,
                               uint16_t *read, uint16_t *total);
    unsigned (*DosPrintDestControl)(const char *server, const char *name, unsigned control);
    unsigned (*DosPrintDestEnum)(const char *server, unsigned level, char *buf, unsigned buflen,
                                 uint16_t *read, uint16_t *total);
    // Time of day and the local clock.
    unsigned (*NetRemoteTOD)(const char *server, char *buf, unsigned buflen);
    int (*clock_settime)(clockid_t clock, const struct timespec *ts);
    // Sessions: the NT-style enumerations of the RPC client library act on active_server (this
    // server while it is empty) and answer a list in a buffer of the library
    // (NetApiBufferFree); the others on the server named.
    uint32_t (*NetSessionEnum32)(const char *client, const char *user, uint32_t level, void **buf,
                                 uint32_t prefmax, uint32_t *read, uint32_t *total,
                                 uint32_t *resume);
    uint32_t (*NetConnectionEnum32)(const char *qualifier, uint32_t level, void **buf,
                                    uint32_t prefmax, uint32_t *read, uint32_t *total,
                                    uint32_t *resume);
    unsigned (*NetSessionGetInfo)(const char *server, const char *client, unsigned level, char *buf,
                                  unsigned buflen, uint16_t *needed);
    unsigned (*NetSessionDel)(const char *server, const char *client, unsigned reserved);
    char *(*nb_connect_name)(void);
    // Views, devices, files and connections. The NT-style share and file enumerations answer a
    // list in a buffer of the library (NetApiBufferFree); the connection calls act on this
    // workstation's use table (server null).
    unsigned (*NetServerEnum)(const char *server, unsigned level, char *buf, unsigned buflen,
                              uint16_t *read, uint16_t *total);
    uint32_t (*NetShareEnum32)(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                               uint32_t *read, uint32_t *total, uint32_t *resume);
    uint32_t (*NetFileEnum32)(const char *server, const char *base, const char *user,
                              uint32_t level, void **buf, uint32_t prefmax, uint32_t *read,
                              uint32_t *total, uint32_t *resume);
    unsigned (*NetFileGetInfo2)(const char *server, uint32_t id, unsigned level, char *buf,
                                unsigned buflen, uint16_t *needed);
    unsigned (*NetFileClose2)(const char *server, uint32_t id);
    unsigned (*NetShareCheck)(const char *server, const char *device, uint16_t *type);
    unsigned (*DosPrintDestGetInfo)(const char *server, const char *name, unsigned level, char *buf,
                                    unsigned buflen, uint16_t *needed);
    int (*NetUseAdd)(const char *server, int level, char *buf, unsigned length);
    int (*NetUseDel)(const char *server, const char *name, int force);
    int (*NetUseEnum)(const char *server, int level, char *buf, unsigned length, uint16_t *read,
                      uint16_t *total);
    // Logon, logoff and messages.
    unsigned (*NetWkstaSetUID2)(const char *reserved, const char *domain, const char *user,
                                const char *password, const char *parms, unsigned force,
                                unsigned level, char *buf, unsigned buflen, uint16_t *needed);
    unsigned (*NetMessageBufferSend)(const char *server, const char *recipient, const char *text,
                                     unsigned length);
    unsigned (*NetGroupGetUsers)(const char *server, const char *group, unsigned level, char *buf,
                                 unsigned buflen, uint16_t *read, uint16_t *total);
    unsigned (*NetUserPasswordSet)(const char *server, const char *user, const char *oldpw,
                                   const char *newpw);
    int (*I_NetNameValidate)(const char *server, const char *name, unsigned type, unsigned flags);
    int (*logon_set)(const char *text);
    // A domain controller of the domain from the accounts library: 0 with its name, nonzero
    // when none is found.
    int (*getdc)(const char *domain, char *name, int flags, int *available);
    // Accounts: the NT-style user, policy, lookup, group and local-group calls of the RPC client
    // library. Lists and records come in one buffer of the library (NetApiBufferFree).
    uint32_t (*NetUserEnum32)(const char *server, uint32_t level, uint32_t filter, void **buffer,
                              uint32_t prefmax, uint32_t *read, uint32_t *total, uint32_t *resume);
    uint32_t (*NetUserGetInfo32)(const char *server, const char *name, uint32_t level,
                                 void **buffer);
    uint32_t (*NetUserAdd32)(const char *server, uint32_t level, const void *buffer,
                             uint32_t *parm_err);
    uint32_t (*NetUserSetInfo32)(const char *server, const char *name, uint32_t level,
                                 const void *buffer, uint32_t *parm_err);
    uint32_t (*NetUserDel32)(const char *server, const char *name);
    uint32_t (*NetUserGetGroups32)(const char *server, const char *name, uint32_t level,
                                   void **buffer, uint32_t prefmax, uint32_t *read,
                                   uint32_t *total);
    uint32_t (*NetUserGetLocalGroups)(const char *server, const char *name, uint32_t level,
                                      uint32_t flags, void **buffer, uint32_t prefmax,
                                      uint32_t *read, uint32_t *total);
    uint32_t (*NetUserModalsGet32)(const char *server, uint32_t level, void **buffer);
    uint32_t (*NetUserModalsSet32)(const char *server, uint32_t level, const void *buffer,
                                   uint32_t *parm_err);
    uint32_t (*AddUserToDefaultAlias)(const char *name);
    // Names are copied without their NUL, as NetLookupAccountName does.
    uint32_t (*NetLookupAccountSid)(const char *server, void *sid, char *name, uint32_t *namesize,
                                    char *domain, uint32_t *domainsize, uint32_t *use);
    // The account domain's SID from the server's LSA policy (open, query the account-domain
    // class, close): an NT status, the SID in a block freed with NetApiBufferFree.
    uint32_t (*LsaAccountDomainSid)(const char *server, void **sid);
    // The LAN Manager policy, password-age and replication calls.
    unsigned (*NetUserModalsSet)(const char *server, unsigned level, const char *buf,
                                 unsigned buflen, int parmnum);
    unsigned (*NetAccountsReplicate)(const char *server, uint32_t value);
    unsigned (*NetUserGetInfo)(const char *server, const char *user, unsigned level, char *buf,
                               unsigned buflen, uint16_t *needed);
    int (*logoninfo)(char *user, uint32_t *uid, char *password, char *logonsrv, char *logondomain,
                     char *wkstaname, int flags);
    int (*ChangeLoggedonPassword)(const char *user, const char *password);
    // Global groups.
    uint32_t (*NetGroupEnum32)(const char *server, uint32_t level, void **buffer, uint32_t prefmax,
                               uint32_t *read, uint32_t *total);
    uint32_t (*NetGroupGetInfo32)(const char *server, const char *name, uint32_t level,
                                  void **buffer);
    uint32_t (*NetGroupAdd32)(const char *server, uint32_t level, const void *buffer,
                              uint32_t *parm_err);
    uint32_t (*NetGroupSetInfo32)(const char *server, const char *name, uint32_t level,
                                  const void *buffer, uint32_t *parm_err);
    uint32_t (*NetGroupDel32)(const char *server, const char *name);
    uint32_t (*NetGroupGetUsers32)(const char *server, const char *name, uint32_t level,
                                   void **buffer, uint32_t prefmax, uint32_t *read,
                                   uint32_t *total);
    uint32_t (*NetGroupAddUser32)(const char *server, const char *group, const char *user);
    uint32_t (*NetGroupDelUser32)(const char *server, const char *group, const char *user);
    // Local groups.
    uint32_t (*NetLocalGroupEnum)(const char *server, uint32_t level, void **buffer,
                                  uint32_t prefmax, uint32_t *read, uint32_t *total);
    uint32_t (*NetLocalGroupGetInfo)(const char *server, const char *name, uint32_t level,
                                     void **buffer);
    uint32_t (*NetLocalGroupAdd)(const char *server, uint32_t level, const void *buffer,
                                 uint32_t *parm_err);
    uint32_t (*NetLocalGroupSetInfo)(const char *server, const char *name, uint32_t level,
                                     const void *buffer, uint32_t *parm_err);
    uint32_t (*NetLocalGroupDel)(const char *server, const char *name);
    uint32_t (*NetLocalGroupGetMembers)(const char *server, const char *name, uint32_t level,
                                        void **buffer, uint32_t prefmax, uint32_t *read,
                                        uint32_t *total);
    uint32_t (*NetLocalGroupAddMember)(const char *server, const char *name, void *sid);
    uint32_t (*NetLocalGroupDelMember)(const char *server, const char *name, void *sid);
    // Trusts and machine accounts.
    uint32_t (*NetTrustEnumTrustedDomains)(const char *server, uint32_t level, void **buffer,
                                           uint32_t prefmax, uint32_t *read, uint32_t *total);
    uint32_t (*NetTrustEnumPermittedToTrustDomains)(const char *server, uint32_t level,
                                                    void **buffer, uint32_t prefmax, uint32_t *read,
                                                    uint32_t *total);
    uint32_t (*NetTrustAddTrustedDomain)(const char *server, const char *domain,
                                         const char *password);
    uint32_t (*NetTrustAddPermittedToTrustDomain)(const char *server, const char *domain,
                                                  const char *password);
    uint32_t (*NetTrustDelTrustedDomain)(const char *server, const char *domain);
    uint32_t (*NetTrustDelPermittedToTrustDomain)(const char *server, const char *domain);
    uint32_t (*NetDomainComputerAdd)(const char *server, const char *name, uint32_t type);
    uint32_t (*NetDomainComputerDel)(const char *server, const char *name);
    // LAN Manager access records (level 1: access_info_1 and its access_list entries), the
    // redirections they may be typed through, and commands run by another server.
    unsigned (*NetAccessEnum)(const char *server, const char *base, unsigned recursive,
                              unsigned level, char *buf, unsigned buflen, uint16_t *read,
                              uint16_t *total);
    unsigned (*NetAccessGetInfo)(const char *server, const char *resource, unsigned level,
                                 char *buf, unsigned buflen, uint16_t *needed);
    unsigned (*NetAccessSetInfo)(const char *server, const char *resource, unsigned level,
                                 const char *buf, unsigned buflen, int parmnum);
    unsigned (*NetAccessAdd)(const char *server, unsigned level, const char *buf,
                             unsigned buflen);
    unsigned (*NetAccessDel)(const char *server, const char *resource);
    int (*NetUseGetInfo)(const char *server, const char *name, int level, char *buf,
                         unsigned length, uint16_t *avail);
    unsigned (*NetServerAdminCommand)(const char *server, const char *command, uint16_t *result,
                                      char *buf, unsigned buflen, uint16_t *returned,
                                      uint16_t *available);
    // Statistics and server settings.
    unsigned (*NetStatisticsGet2)(const char *server, const char *service, uint32_t reserved,
                                  unsigned level, uint32_t options, char *buf, unsigned buflen,
                                  uint16_t *available);
    unsigned (*NetServerSetInfo)(const char *server, unsigned level, const char *buf,
                                 unsigned buflen, int parmnum);
    // Shares and print queues (net share; the share list and NetShareCheck are net view's
    // above). Shmem_attach reaches this machine's segment for the spooler word of Scnts.
    unsigned (*NetShareAdd)(const char *server, unsigned level, const char *buf, unsigned buflen);
    unsigned (*NetShareSetInfo)(const char *server, const char *share, unsigned level,
                                const char *buf, unsigned buflen, int parmnum);
    unsigned (*NetShareDel)(const char *server, const char *share, unsigned reserved);
    unsigned (*DosPrintQEnum)(const char *server, unsigned level, char *buf, unsigned buflen,
                              uint16_t *read, uint16_t *total);
    unsigned (*DosPrintQGetInfo)(const char *server, const char *queue, unsigned level, char *buf,
                                 unsigned buflen, uint16_t *needed);
    unsigned (*DosPrintQAdd)(const char *server, unsigned level, char *buf, unsigned buflen);
    int (*Shmem_attach)(void);
    // Print queues and jobs (net print).
    unsigned (*DosPrintQSetInfo)(const char *server, const char *queue, unsigned level, char *buf,
                                 unsigned buflen, unsigned parmnum);
    unsigned (*DosPrintQDel)(const char *server, const char *queue);
    unsigned (*DosPrintQPause)(const char *server, const char *queue);
    unsigned (*DosPrintQContinue)(const char *server, const char *queue);
    unsigned (*DosPrintQPurge)(const char *server, const char *queue);
    unsigned (*DosPrintJobEnum)(const char *server, const char *queue, unsigned level, char *buf,
                                unsigned buflen, uint16_t *read, uint16_t *total);
    unsigned (*DosPrintJobGetInfo)(const char *server, unsigned jobid, unsigned level, char *buf,
                                   unsigned buflen, uint16_t *needed);
    unsigned (*DosPrintJobSetInfo)(const char *server, unsigned jobid, unsigned level, char *buf,
                                   unsigned buflen, unsigned parmnum);
    unsigned (*DosPrintJobDel)(const char *server, unsigned jobid);
    unsigned (*DosPrintJobPause)(const char *server, unsigned jobid);
    unsigned (*DosPrintJobContinue)(const char *server, unsigned jobid);
};

// The table in use; net_api_real() gives the one filled with the real calls.
extern NetApiSeam *net_api;
const NetApiSeam *net_api_real(void);

// A test hook that sees every numbered message net prints: its number, insertions and the
// descriptor it goes to (1 or 2).
typedef void (*NetMsgHook)(unsigned msg, const char *const *ins, unsigned count, int fd);
extern NetMsgHook net_msg_hook;

// How DosSleep waits a number of seconds (tests count instead of waiting).
extern void (*net_sleep)(unsigned seconds);

} // extern "C"
