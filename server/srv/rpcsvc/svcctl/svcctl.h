// The svcctl server: the records behind its handles and the security and configuration steps
// that its managers share with remote administration.
#pragma once

#include <stdint.h>

#include <string>

#include "core/rpcopnames.h"

struct ServiceRecord;

// The record behind every service-database and service handle.
struct ScHandle {
    uint32_t magic;   // kScDatabaseMagic or kScServiceMagic
    uint32_t granted; // what the open-time check granted
    char name[81];    // "ServicesActive" or the service's key name (at most 80 characters)
};
constexpr uint32_t kScDatabaseMagic = 0x6E4F6373;
constexpr uint32_t kScServiceMagic = 0x76724573;

namespace scsec {

// The access check with audit on the handle's object; on success the granted access is stored
// in the handle. 0 granted, 5 denied (or the descriptor's read refused), 8 memory, 31 otherwise
// (a record of neither kind included).
uint32_t ScAccessCheck(ScHandle *handle, uint32_t desired);

// The automatic-start list (srvservices) after a change of one service's start type: whole
// entries, split at "," and blanks, compared without case. Appending keeps an existing entry;
// removing keeps the other entries in lower case. A list that would not change is returned as
// it is.
std::string start_list_add(const std::string &list, const std::string &name);
std::string start_list_remove(const std::string &list, const std::string &name);
// The list after a service's deletion: entries split at ",", leading blanks skipped, the ones
// that differ from the name kept in their order and case.
std::string start_list_delete(const std::string &list, const std::string &name);

// Applies a requested start type (2 automatic, 3 on demand) to the record and the list: the
// running server's srvservices and lanman.ini change with it. EVENTLOG and SERVER are left
// alone. Always 0.
uint32_t ScSetStartType(ServiceRecord *record, uint32_t requested);
// The deletion's list update, in the running server only: 0, or 8 when memory runs out.
uint32_t ScDeleteFromStartList(const char *name);

// The password a client sent for a service account, decrypted under the call's session key and
// converted from UTF-16 to the server code set. 0 with *clear null when there is none (an empty
// text included); 31 without a session key or on a bad block; 8 when memory runs out. The text
// is released with ScFreePassword, which wipes it.
uint32_t ScDecryptPassword(const unsigned char *password, uint32_t size, char **clear);
void ScFreePassword(char *clear);

// The name of the secret that holds a service's password: "_sc_" and the service's name, lower
// case.
std::string ScSecretName(const char *service);

// What a service-account change reads and writes outside: the account value in the registry,
// the account lookup and the secret. Each gives 0 or a Win32 status.
struct ScAccountOps {
    uint32_t (*read_account)(const char *service, char *out, uint32_t size);
    uint32_t (*write_account)(const char *service, const char *account);
    uint32_t (*account_exists)(const char *full);
    uint32_t (*create_secret)(const char *secret, const char *password);
    uint32_t (*update_secret)(const char *secret, const char *password);
    uint32_t (*delete_secret)(const char *secret);
    const char *(*domain)();
};
// The registry under the server's local machine key and the accounts library, in-process.
extern const ScAccountOps ScLocalAccountOps;

// Changes an own-process service's account to "DOMAIN\user" ("." for the server's domain;
// "LocalSystem" as user for the server's own identity) with a password or none. A failure after
// the account value was written puts the previous one back. 0, 1057 for account and secret
// failures, or the registry's status.
uint32_t ScSetServiceAccount(const char *service, const char *account, const char *password,
                             const ScAccountOps &ops = ScLocalAccountOps);

} // namespace scsec

extern "C" {
// The check on a temporary handle record: a service of that name (service nonzero) or the
// service database of that name. Names longer than 71 characters are refused with 123.
int ScAccessCheckByName(const char *name, uint32_t access, int service);
}

#include "rpcifs/svcctl.h"

// The server side of svcctl (its dispatch table in opnum order), made on first use.
ndrstub::Server &svcctl_server();
// The interface table's handle variable, pointed at the server's record, and the operation
// names for the trace.
RpcInterfaceRecord **svcctl_if_handle();
inline constexpr const auto &SvcctlNames = rpcopnames::svcctl;

namespace scmgr {

using namespace svcctl;

// Handle records alive now (made by the opens, freed by close and the rundown).
int live_handles();
// The status mapping of a service record.
void ScFillServiceStatus(const ServiceRecord *record, SERVICE_STATUS *status);
uint32_t ScCurrentState(uint32_t status_word);
uint32_t ScControlsAccepted(uint32_t status_word);

uint32_t RCloseServiceHandle(void **handle);
uint32_t RControlService(ScHandle *h, uint32_t control, SERVICE_STATUS *status);
uint32_t RDeleteService(ScHandle *h);
uint32_t RLockServiceDatabase(ScHandle *h, void **lock);
uint32_t RQueryServiceObjectSecurity(ScHandle *h, uint32_t info, unsigned char *buffer,
                                     uint32_t size, uint32_t *needed);
uint32_t RSetServiceObjectSecurity(ScHandle *h, uint32_t info, unsigned char *sd, uint32_t size);
uint32_t RQueryServiceStatus(ScHandle *h, SERVICE_STATUS *status);
uint32_t RSetServiceStatus(uint32_t status_handle, SERVICE_STATUS *status);
uint32_t RUnlockServiceDatabase(void **lock);
uint32_t RNotifyBootConfigStatus(char *server, uint32_t acceptable);
uint32_t RI_ScSetServiceBitsW(uint32_t, uint32_t, uint32_t, uint32_t, char *);
uint32_t RI_ScSetServiceBitsA(uint32_t, uint32_t, uint32_t, uint32_t, char *);
uint32_t RChangeServiceConfig(ScHandle *h, uint32_t type, uint32_t start, uint32_t error,
                              char *binary, char *group, uint32_t *tag, unsigned char *deps,
                              uint32_t deps_size, char *start_name, unsigned char *password,
                              uint32_t password_size, char *display);
uint32_t RCreateService(ScHandle *h, char *name, char *display, uint32_t access, uint32_t type,
                        uint32_t start, uint32_t error, char *binary, char *group, uint32_t *tag,
                        unsigned char *deps, uint32_t deps_size, char *start_name,
                        unsigned char *password, uint32_t password_size, void **service);
uint32_t REnumDependentServices(ScHandle *h, uint32_t state, unsigned char *buffer, uint32_t size,
                                uint32_t *needed, uint32_t *returned);
uint32_t ScEnumServicesStatus(ScHandle *h, uint32_t type, uint32_t state, unsigned char *buffer,
                              uint32_t size, uint32_t *needed, uint32_t *returned, uint32_t *resume,
                              int unicode);
uint32_t ROpenSCManager(char *server, char *database, uint32_t access, void **handle);
uint32_t ROpenService(ScHandle *h, char *name, uint32_t access, void **service);
uint32_t ScQueryServiceConfig(ScHandle *h, QUERY_SERVICE_CONFIG *config, uint32_t size,
                              uint32_t *needed);
uint32_t ScQueryServiceLockStatus(ScHandle *h, QUERY_SERVICE_LOCK_STATUS *status, uint32_t size,
                                  uint32_t *needed, int unicode);
uint32_t RStartService(ScHandle *h, uint32_t argc, char **argv);
uint32_t ScGetServiceDisplayName(ScHandle *h, char *name, char *out, uint32_t *length, int unicode);
uint32_t ScGetServiceKeyName(ScHandle *h, char *display, char *out, uint32_t *length, int unicode);
// The rundowns: the handle record is freed; the lock token is cleared.
void ScHandleRundown(void *user);
void ScLockRundown(void *user);

} // namespace scmgr
