// The svcctl server: the records behind its handles and the security and configuration steps
// that its managers share with remote administration.
#pragma once

#include <stdint.h>

#include <string>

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

} // namespace scsec

extern "C" {
// The check on a temporary handle record: a service of that name (service nonzero) or the
// service database of that name. Names longer than 71 characters are refused with 123.
int ScAccessCheckByName(const char *name, uint32_t access, int service);
}
