// The standard ACL set: the root descriptor and the security a fresh ACL store holds for the
// system's directories, event logs, API objects, administrative shares and pipes.
#include "stdacl.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

namespace {

// SID of alias 552 in the builtin domain. It is non-null only while GravokWriteStandardAcls runs
// standard_set, so lists that name it may be turned into descriptors only during that call.
// root_list leaves it out, which lets GravokRootSD work without it.
PSID Replicator = nullptr;

// ACE types as they go into the first field of a template. Entries keep the order in which a list
// gives them, so a DENY has to stand before the ALLOW entries it is meant to override.
constexpr uint8_t ALLOW = 0, DENY = 1, AUDIT = 2;
constexpr uint8_t CI = 0x3; // object and container inherit
// Goes in the flags field and is used here only with AUDIT entries, so that failed attempts are
// what gets audited. ALLOW and DENY entries pass 0.
constexpr uint8_t FAILED = 0x80;

// Stores the address of the SID variable, not the SID itself. A list can therefore be built while
// the variable is still null, but the variable must be filled by the time the list becomes a
// descriptor. Passing *ops yields ops again, because &(*ops) is the same pointer.
#define ACE(type, inh, flags, mask, sid)                                                           \
    ACE_TEMPLATE {                                                                                 \
        type, inh, flags, mask, &(sid)                                                             \
    }
// Works on true arrays only; a pointer parameter would give a wrong count. Lists held in vectors
// pass size() instead.
#define N(a) uint32_t(sizeof(a) / sizeof((a)[0]))

// ---- Directories ---------------------------------------------------------------------------

// The operator alias of the list: Server Operators, or Power Users on a member server.
struct DirLists {
    std::vector<ACE_TEMPLATE> plain, member;
};

// Used both for the "/" row of directory_table and for the descriptor GravokRootSD builds, so the
// two agree for a given role. The mask 0x1301BF is 0x1F01FF less the bits 0xC0040, so the
// operators and everyone get slightly less than Administrators and the creator.
std::vector<ACE_TEMPLATE> root_list(PSID *ops) {
    return {ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, CI, 0, 0x1301BF, *ops),
            ACE(ALLOW, CI, 0, 0x1F01FF, SeCreatorOwnerSid),
            ACE(ALLOW, CI, 0, 0x1301BF, SeWorldSid)};
}

// One path and its complete list. The order of the list is the order in which the entries reach
// the descriptor.
struct DirRow {
    std::string path;
    std::vector<ACE_TEMPLATE> aces;
};

// Builds the rows afresh for one role. It does not look at the file system: the caller skips rows
// whose path is absent, so paths that exist only on some systems can be listed freely.
std::vector<DirRow> directory_table(bool member) {
    // Points at the global SID variable because the templates need its address. A pointer to a
    // local copy of the SID would dangle once the rows are returned.
    PSID *ops = member ? &SeAliasPowerUsersSid : &SeAliasSystemOpsSid;
    std::string root = getozkpath();
    // The inherit field is 0 here, so the denial covers /dev and /proc themselves and is not
    // passed on to what lies below them.
    std::vector<ACE_TEMPLATE> deny_all = {ACE(DENY, 0, 0, 0x1F01FF, SeWorldSid)};
    // Shared by the import directory and by export/scripts; a change here alters both.
    std::vector<ACE_TEMPLATE> import = {
        ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, CI, 0, 0x1301BF, *ops),
        ACE(ALLOW, CI, 0, 0x1200A9, SeWorldSid), ACE(ALLOW, CI, 0, 0x1F01FF, SeCreatorOwnerSid),
        ACE(ALLOW, CI, 0, 0x1301BF, Replicator)};
    // The roles differ by more than the operator alias: a member server has four entries, any
    // other role five, since Account Operators appear only there. That is why this list is written
    // out twice instead of using *ops.
    std::vector<ACE_TEMPLATE> home =
        member ? std::vector<ACE_TEMPLATE>{ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid),
                                           ACE(ALLOW, CI, 0, 0x1301BF, SeAliasPowerUsersSid),
                                           ACE(ALLOW, CI, 0, 0x1200A9, SeWorldSid),
                                           ACE(ALLOW, CI, 0, 0x1F01FF, SeLocalSystemSid)}
               : std::vector<ACE_TEMPLATE>{ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid),
                                           ACE(ALLOW, CI, 0, 0x1301BF, SeAliasSystemOpsSid),
                                           ACE(ALLOW, CI, 0, 0x1301BF, SeAliasAccountOpsSid),
                                           ACE(ALLOW, CI, 0, 0x1200A9, SeWorldSid),
                                           ACE(ALLOW, CI, 0, 0x1F01FF, SeLocalSystemSid)};
    // Directories use CI so that new children inherit, while the three event log files use 0,
    // having no children. Where an alias appears twice in a log's list, its ALLOW masks add up: on
    // sysevent.evt Administrators hold 0x5 and 0x2, together 0x7. Everyone has 0x1 there, but 0x1
    // and 0x2 on appevent.evt, and no entry at all on secevent.evt.
    std::vector<DirRow> rows = {
        {"/", root_list(ops)},
        {"/dev", deny_all},
        {"/proc", deny_all},
        {root + "/shares",
         {ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, CI, 0, 0x1200A9, SeWorldSid)}},
        {root + "/shares/qvu/repl",
         {ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, CI, 0, 0x1F01FF, *ops),
          ACE(ALLOW, CI, 0, 0x1F01FF, SeCreatorOwnerSid), ACE(ALLOW, CI, 0, 0x1200A9, SeWorldSid)}},
        {root + "/shares/qvu/repl/import", import},
        {root + "/shares/qvu/repl/export",
         {ACE(ALLOW, CI, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, CI, 0, 0x1301BF, *ops),
          ACE(ALLOW, CI, 0, 0x1F01FF, SeCreatorOwnerSid), ACE(ALLOW, CI, 0, 0x1301BF, Replicator)}},
        {root + "/shares/qvu/repl/export/scripts", import},
        {root + "/logs",
         {ACE(ALLOW, CI, 0, 0xF001F, SeLocalSystemSid), ACE(ALLOW, CI, 0, 0x5, SeAliasAdminsSid)}},
        {root + "/logs/secevent.evt",
         {ACE(ALLOW, 0, 0, 0xF001F, SeLocalSystemSid), ACE(ALLOW, 0, 0, 0x5, SeAliasAdminsSid)}},
        {root + "/logs/sysevent.evt",
         {ACE(ALLOW, 0, 0, 0xF001F, SeLocalSystemSid), ACE(ALLOW, 0, 0, 0x5, SeAliasAdminsSid),
          ACE(ALLOW, 0, 0, 0x5, *ops), ACE(ALLOW, 0, 0, 0x1, SeWorldSid),
          ACE(ALLOW, 0, 0, 0x2, SeAliasAdminsSid)}},
        {root + "/logs/appevent.evt",
         {ACE(ALLOW, 0, 0, 0xF001F, SeLocalSystemSid), ACE(ALLOW, 0, 0, 0x5, SeAliasAdminsSid),
          ACE(ALLOW, 0, 0, 0x5, *ops), ACE(ALLOW, 0, 0, 0x1, SeWorldSid),
          ACE(ALLOW, 0, 0, 0x2, SeAliasAdminsSid), ACE(ALLOW, 0, 0, 0x2, *ops),
          ACE(ALLOW, 0, 0, 0x2, SeWorldSid)}},
    };
    // Each of the eight possible home roots gets its own copy of the same list.
    for (const char *h : {"/home/lanman", "/home2/lanman", "/home3/lanman", "/home4/lanman",
                          "/usr/lanman", "/usr2/lanman", "/usr3/lanman", "/usr4/lanman"})
        rows.push_back({h, home});
    return rows;
}

// Serves more than directories: share_step passes share ACL paths and ipc_step passes pipe paths.
// Owner and group are Administrators in every case. Stop signals are held across the call so that
// one cannot interrupt the update.
NTSTATUS set_directory(const std::string &path, const std::vector<ACE_TEMPLATE> &aces) {
    hold_signals(true);
    NTSTATUS st = SetupFilePathSecurity(path.c_str(), aces.data(), uint32_t(aces.size()),
                                        SeAliasAdminsSid, SeAliasAdminsSid);
    hold_signals(false);
    return st;
}

// ---- API objects ---------------------------------------------------------------------------

NTSTATUS assign(const char *path, const ACE_TEMPLATE *aces, uint32_t count, bool directory,
                const GENERIC_MAPPING *mapping) {
    // The descriptor belongs to this function: it is built before the signals are held and freed
    // after they are released, whether or not the assignment succeeded. Only the store update
    // itself runs with signals held.
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st =
        NetpCreateSecurityDescriptor(aces, count, SeAliasAdminsSid, SeAliasAdminsSid, &sd);
    if (st != 0)
        return st;
    hold_signals(true);
    // The mapping must belong to the object's type, because many lists use generic rights in the
    // high bits of the mask, such as 0x10000000, and what those grant differs from type to type.
    // Passing another type's mapping would give the same list a different meaning.
    st = AclAssignSD(path, nullptr, nullptr, &SeSystemSubject, sd, directory ? 1 : 0, mapping, 0);
    hold_signals(false);
    lmfree(sd);
    return st;
}

// The buffer is scratch space that each call overwrites with a new path, so one allocation serves
// a whole run of calls. No length is passed along, so the caller must supply a buffer large enough
// for the path.
NTSTATUS api(char *buffer, const char *service, const char *object, const ACE_TEMPLATE *aces,
             uint32_t count, const GENERIC_MAPPING *mapping) {
    RtlCreateApiPathBuffer(buffer, service, object);
    return assign(buffer, aces, count, false, mapping);
}

// The server's role is not passed in, so a list that should suit both roles names Server Operators
// and Power Users side by side, as wksta_config does.
NTSTATUS api_objects(char *b) {
    const ACE_TEMPLATE wksta_config[] = {
        ACE(ALLOW, 0, 0, 0x7, SeLocalSid),           ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
        ACE(ALLOW, 0, 0, 0x7, SeAliasAccountOpsSid), ACE(ALLOW, 0, 0, 0x7, SeAliasSystemOpsSid),
        ACE(ALLOW, 0, 0, 0x7, SeAliasPrintOpsSid),   ACE(ALLOW, 0, 0, 0x7, SeAliasPowerUsersSid),
        ACE(ALLOW, 0, 0, 0x3, SeAliasUsersSid),      ACE(ALLOW, 0, 0, 0x1, SeWorldSid)};
    const ACE_TEMPLATE wksta_send[] = {
        ACE(ALLOW, 0, 0, 0x10000000, SeLocalSid),    ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
        ACE(ALLOW, 0, 0, 0x1, SeAliasAccountOpsSid), ACE(ALLOW, 0, 0, 0x1, SeAliasSystemOpsSid),
        ACE(ALLOW, 0, 0, 0x1, SeAliasPrintOpsSid),   ACE(ALLOW, 0, 0, 0x1, SeAliasPowerUsersSid)};
    const ACE_TEMPLATE config[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                   ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                   ACE(ALLOW, 0, 0, 0x3, SeAliasPrintOpsSid),
                                   ACE(ALLOW, 0, 0, 0x3, SeAliasPowerUsersSid),
                                   ACE(ALLOW, 0, 0, 0x1, SeWorldSid)};
    const ACE_TEMPLATE connection[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                       ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                       ACE(ALLOW, 0, 0, 0x1, SeAliasPrintOpsSid),
                                       ACE(ALLOW, 0, 0, 0x1, SeAliasPowerUsersSid)};
    const ACE_TEMPLATE disk[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                 ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid)};
    const ACE_TEMPLATE file[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                 ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                 ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid)};
    // The replicator's importer lists the opens under a directory before it swaps the
    // directory in: its account, a member of Replicator, may list opens but not close them.
    const ACE_TEMPLATE file_list[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                      ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                      ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid),
                                      ACE(ALLOW, 0, 0, 0x1, Replicator)};
    NTSTATUS st;
    // Each status is assigned and tested in turn, and || stops at the first one that is not 0.
    // Objects handled before a failure keep their new ACLs, and the failing status is what the
    // caller sees.
    if ((st = api(b, "Workstation", "WkstaConfigurationInfo", wksta_config, N(wksta_config),
                  &WsConfigInfoMapping)) != 0 ||
        (st = api(b, "Workstation", "WkstaMessageSend", wksta_send, N(wksta_send),
                  &WsMessageSendMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcConfigInfo", config, N(config), &SsConfigInfoMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcConnection", connection, N(connection),
                  &SsConnectionMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcServerDiskEnum", disk, N(disk), &SsDiskMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcFile", file_list, N(file_list), &SsFileMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcSessionInfo", file, N(file), &SsSessionMapping)) != 0)
        return st;
    return 0;
}

// Handles the API objects for shares first, then the connect and file nodes under /$SHARE, and
// last the ACL of each administrative share. A failure in the first group returns before any
// single share is touched.
NTSTATUS share_step(char *b) {
    const ACE_TEMPLATE print_info[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                       ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                       ACE(ALLOW, 0, 0, 0x10000000, SeAliasPrintOpsSid),
                                       ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid),
                                       ACE(ALLOW, 0, 0, 0x1, SeWorldSid)};
    const ACE_TEMPLATE admin_info[] = {
        ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid), ACE(ALLOW, 0, 0, 0x2, SeAliasSystemOpsSid),
        ACE(ALLOW, 0, 0, 0x2, SeAliasPowerUsersSid), ACE(ALLOW, 0, 0, 0x1, SeWorldSid)};
    const ACE_TEMPLATE connect[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                    ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                    ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid),
                                    ACE(ALLOW, 0, 0, 0x10000000, SeAliasBackupOpsSid),
                                    ACE(ALLOW, 0, 0, 0x1, SeWorldSid)};
    const ACE_TEMPLATE admin_connect[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                          ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                          ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid),
                                          ACE(ALLOW, 0, 0, 0x10000000, SeAliasBackupOpsSid)};
    // Inheritable, and assigned with the directory flag set, so entries created below /$SHARE/file
    // can take it over.
    const ACE_TEMPLATE everyone_dir[] = {ACE(ALLOW, CI, 0, 0x1F01FF, SeWorldSid)};
    NTSTATUS st;
    if ((st = api(b, "Server", "SrvsvcSharePrintInfo", print_info, N(print_info),
                  &SsShareMapping)) != 0 ||
        (st = api(b, "Server", "SrvsvcShareAdminInfo", admin_info, N(admin_info),
                  &SsShareMapping)) != 0 ||
        (st = assign("/$SHARE/connect", connect, N(connect), false, &SepShareConnectMapping)) !=
            0 ||
        (st = api(b, "Server", "SrvsvcShareAdminConnect", admin_connect, N(admin_connect),
                  &SepShareConnectMapping)) != 0 ||
        (st = assign("/$SHARE/file", everyone_dir, N(everyone_dir), true, &SepFileMapping)) != 0)
        return st;

    // The entries carry no inherit flags, so each list governs the share itself. For example, C$
    // admits Administrators alone, while D$ also gives everyone 0x1200A9.
    struct Share {
        const char *name;
        std::vector<ACE_TEMPLATE> aces;
    } shares[] = {
        {"C$", {ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasAdminsSid)}},
        {"D$",
         {ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasAdminsSid), ACE(ALLOW, 0, 0, 0x1200A9, SeWorldSid)}},
        {"ADMIN$", {ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasAdminsSid)}},
        {"IPC$", {ACE(ALLOW, 0, 0, 0x1F01FF, SeWorldSid)}},
        {"REPL$",
         {ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasAdminsSid),
          ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasSystemOpsSid),
          ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasPowerUsersSid), ACE(ALLOW, 0, 0, 0x1F01FF, Replicator),
          ACE(ALLOW, 0, 0, 0x1200A9, SeWorldSid)}},
        {"PRINT$",
         {ACE(ALLOW, 0, 0, 0x1200A9, SeWorldSid), ACE(ALLOW, 0, 0, 0x1F01FF, SeAliasAdminsSid)}},
    };
    // A separate buffer sized by ACL_MAX_PATH, plus one byte for the terminator, since
    // RtlCreateShareAclPath is told no length. It is reused for every share and freed after the
    // loop.
    char *path = static_cast<char *>(lmmalloc(ACL_MAX_PATH + 1));
    if (!path)
        return 0xC0000205;
    for (const Share &s : shares) {
        RtlCreateShareAclPath(path, s.name);
        st = set_directory(path, s.aces);
    }
    lmfree(path);
    return st;
}

// Follows the same pattern as api_objects: one list and one mapping per object, stopping at the
// first failure.
NTSTATUS service_objects(char *b) {
    const ACE_TEMPLATE stats[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                  ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                                  ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid),
                                  ACE(ALLOW, 0, 0, 0x1, SeLocalSid)};
    const ACE_TEMPLATE at[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                               ACE(ALLOW, 0, 0, 0x10000000, SeAliasSystemOpsSid),
                               ACE(ALLOW, 0, 0, 0x10000000, SeAliasPowerUsersSid)};
    const ACE_TEMPLATE msgr[] = {ACE(ALLOW, 0, 0, 0x10000000, SeLocalSid),
                                 ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid)};
    // The DENY entry must stay first, since entries are weighed in order. A caller holding
    // SeLocalSid is refused 0x3 before the entry for everyone grants 0xB, which leaves 0x8 from
    // that entry. Placed after the ALLOW entries, the denial would come too late to take anything
    // away.
    const ACE_TEMPLATE netlogon[] = {ACE(DENY, 0, 0, 0x3, SeLocalSid),
                                     ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid),
                                     ACE(ALLOW, 0, 0, 0x4, SeAliasAccountOpsSid),
                                     ACE(ALLOW, 0, 0, 0x4, SeAliasSystemOpsSid),
                                     ACE(ALLOW, 0, 0, 0x4, SeAliasPowerUsersSid),
                                     ACE(ALLOW, 0, 0, 0xB, SeWorldSid)};
    NTSTATUS st;
    if ((st = api(b, "Server", "SrvsvcStatisticsInfo", stats, N(stats), &SsStatisticsMapping)) !=
            0 ||
        (st = api(b, "At", "At", at, N(at), &AtGlobalInformationMapping)) != 0 ||
        (st = api(b, "Messenger", "MsgrNameObject", msgr, N(msgr), &MsgMessageNameMapping)) != 0 ||
        (st = api(b, "Netlogon", "NetlogonService", netlogon, N(netlogon),
                  &NlGlobalNetlogonInfoMapping)) != 0)
        return st;
    return 0;
}

NTSTATUS sc_manager() {
    // Masks may mix generic and specific rights: 0x80000021 is the generic bit 0x80000000 plus
    // 0x21. The two AUDIT entries differ only in the inherit field: 0x1 applies to the object and
    // to what inherits from it, while 0x9 adds the inherit-only bit 0x8 and so has no effect on
    // the object itself.
    const ACE_TEMPLATE manager[] = {ACE(ALLOW, 0x1, 0, 0x80000001, SeWorldSid),
                                    ACE(ALLOW, 0x1, 0, 0x80000021, SeLocalSystemSid),
                                    ACE(ALLOW, 0x1, 0, 0x100F003F, SeAliasSystemOpsSid),
                                    ACE(ALLOW, 0x1, 0, 0x100F003F, SeAliasPowerUsersSid),
                                    ACE(ALLOW, 0x1, 0, 0x100F003F, SeAliasAdminsSid),
                                    ACE(AUDIT, 0x1, FAILED, 0x100F003F, SeWorldSid),
                                    ACE(AUDIT, 0x9, FAILED, 0x100F003F, SeWorldSid)};
    const ACE_TEMPLATE service[] = {ACE(ALLOW, 0x1, 0, 0x80000005, SeWorldSid),
                                    ACE(ALLOW, 0x1, 0, 0x80000000, SeLocalSystemSid),
                                    ACE(ALLOW, 0x1, 0, 0xF01FF, SeAliasSystemOpsSid),
                                    ACE(ALLOW, 0x1, 0, 0xF01FF, SeAliasPowerUsersSid),
                                    ACE(ALLOW, 0x1, 0, 0xF01FF, SeAliasAdminsSid),
                                    ACE(AUDIT, 0x1, FAILED, 0xF01FF, SeWorldSid),
                                    ACE(AUDIT, 0x9, FAILED, 0xF01FF, SeWorldSid)};
    // Both names fit: the longer path is two slashes plus 16 and 17 characters, 35 in all and 36
    // with the terminator. A longer name would be cut off by snprintf and the ACL would go to the
    // wrong path, so enlarge the array along with the names.
    char path[64];
    snprintf(path, sizeof path, "/%s/%s", "SC Manager Audit", "SC_MANAGER OBJECT");
    NTSTATUS st = assign(path, manager, N(manager), false, &ScManagerObjectMapping);
    if (st != 0)
        return st;
    // The path is rebuilt in the same array, which is fine because the first assignment has
    // finished with it.
    snprintf(path, sizeof path, "/%s/%s", "SC Manager Audit", "SERVICE OBJECT");
    return assign(path, service, N(service), false, &ScServiceObjectMapping);
}

// Rights on the print directory itself and rights for what is created in it are kept apart. An
// entry with inherit 0 covers only the directory, and one with the inherit-only bit 0x8 covers
// only children: 0x9 for objects, 0xA for containers, 0xB for both. Administrators therefore need
// a pair, 0xF0003 here and 0x10000000 below.
NTSTATUS print_dir(bool member) {
    std::vector<ACE_TEMPLATE> aces = {ACE(ALLOW, 0x9, 0, 0x10000000, SeCreatorOwnerSid),
                                      ACE(ALLOW, 0xA, 0, 0x20000, SeCreatorOwnerSid),
                                      ACE(ALLOW, 0, 0, 0x20002, SeWorldSid),
                                      ACE(ALLOW, 0xA, 0, 0x20000000, SeWorldSid),
                                      ACE(ALLOW, 0, 0, 0xF0003, SeAliasAdminsSid),
                                      ACE(ALLOW, 0xB, 0, 0x10000000, SeAliasAdminsSid)};
    // Each operator alias needs the same pair of entries. A member server ends up with 8 entries;
    // other roles get 10, because Print Operators are added next to Server Operators.
    if (member) {
        aces.push_back(ACE(ALLOW, 0, 0, 0xF0003, SeAliasPowerUsersSid));
        aces.push_back(ACE(ALLOW, 0xB, 0, 0x10000000, SeAliasPowerUsersSid));
    } else {
        aces.push_back(ACE(ALLOW, 0, 0, 0xF0003, SeAliasSystemOpsSid));
        aces.push_back(ACE(ALLOW, 0xB, 0, 0x10000000, SeAliasSystemOpsSid));
        aces.push_back(ACE(ALLOW, 0, 0, 0xF0003, SeAliasPrintOpsSid));
        aces.push_back(ACE(ALLOW, 0xB, 0, 0x10000000, SeAliasPrintOpsSid));
    }
    return assign("/print", aces.data(), uint32_t(aces.size()), true, &SpoolerGenericMapping[0]);
}

// Secures the /$IPC directory first and returns on failure, so no pipe is handled unless its
// parent was.
NTSTATUS ipc_step() {
    const ACE_TEMPLATE everyone_dir[] = {ACE(ALLOW, CI, 0, 0x1F01FF, SeWorldSid)};
    NTSTATUS st = assign("/$IPC", everyone_dir, N(everyone_dir), true, &SepFileMapping);
    if (st != 0)
        return st;
    // The table holds addresses of the SID variables, the form a template stores. The svcctl and
    // winreg pipes admit authenticated users; the other seven admit everyone.
    struct {
        const char *name;
        PSID *sid;
    } pipes[] = {{"browser", &SeWorldSid},    {"eventlog", &SeWorldSid},   {"logon", &SeWorldSid},
                 {"lsarpc", &SeWorldSid},     {"samrpc", &SeWorldSid},     {"srvsvc", &SeWorldSid},
                 {"svcctl", &SeAuthUsersSid}, {"winreg", &SeAuthUsersSid}, {"wkssvc", &SeWorldSid}};
    for (auto &p : pipes) {
        std::string path = std::string("/$IPC/") + p.name;
        // The template is filled in directly because p.sid is already an address, whereas the ACE
        // macro takes the address itself.
        st = set_directory(path, {ACE_TEMPLATE{ALLOW, 0, 0, 0x1F01FF, p.sid}});
    }
    return st;
}

// Runs the steps in a fixed order under one shared path buffer. From the API objects on, a step
// starts only while the status is still 0. Nothing is undone on failure, so a partial set may
// remain. Replicator must be filled before this is called.
NTSTATUS standard_set() {
    FSI_init();
    char *buffer = static_cast<char *>(lmmalloc(1025));
    if (!buffer)
        return 0xC0000017;
    uint32_t role = 0;
    // A failed role query ends the step before anything is written, unlike in GravokRootSD, which
    // carries on as if the server were not a member.
    if (GetNetlogonRole(&role) != 0) {
        lmfree(buffer);
        return 0xC0000001;
    }
    // Role 3 selects Power Users as the operator alias; every other value, 2 for instance, selects
    // Server Operators.
    bool member = role == 3;

    NTSTATUS st = 0;
    for (const DirRow &row : directory_table(member)) {
        struct stat sb;
        // A path that cannot be examined is passed over without an error. On a system with no
        // /home4/lanman, for example, that row has no effect.
        if (stat(row.path.c_str(), &sb) == 0)
            st = set_directory(row.path, row.aces);
    }
    if (st == 0)
        st = api_objects(buffer);
    if (st == 0)
        st = share_step(buffer);
    if (st == 0)
        st = service_objects(buffer);
    if (st == 0)
        st = sc_manager();
    if (st == 0)
        st = print_dir(member);
    if (st == 0) {
        // This object belongs to no group above, so its single entry is assigned here with its own
        // mapping.
        const ACE_TEMPLATE rpl[] = {ACE(ALLOW, 0, 0, 0x10000000, SeAliasAdminsSid)};
        st = api(buffer, "Server", "RplSecurityObject", rpl, N(rpl), &RPLGenericMapping);
    }
    if (st == 0)
        st = ipc_step();
    // Every outcome after the role check reaches this point, so the buffer is freed once whatever
    // the status.
    lmfree(buffer);
    return st;
}

} // namespace

// Builds the descriptor in absolute form, then packs it into one self-relative block that the
// caller owns and must release with lmfree. *out is written on success only.
NTSTATUS GravokRootSD(PSECURITY_DESCRIPTOR *out) {
    uint32_t role = 0;
    // If the role cannot be read, the server is treated as a non-member and the list names Server
    // Operators.
    bool member = GetNetlogonRole(&role) == 0 && role == 3;
    std::vector<ACE_TEMPLATE> aces =
        root_list(member ? &SeAliasPowerUsersSid : &SeAliasSystemOpsSid);
    PSECURITY_DESCRIPTOR abs = nullptr;
    NTSTATUS st = NetpCreateSecurityDescriptor(aces.data(), uint32_t(aces.size()), SeAliasAdminsSid,
                                               SeAliasAdminsSid, &abs);
    if (st != 0)
        return st;
    uint32_t length = 0;
    // The first call has no target and serves only to learn the size. If the length stays 0 no
    // buffer is requested, and the result is 0xC0000017, the same as when allocation fails.
    RtlMakeSelfRelativeSD(abs, nullptr, &length);
    PSECURITY_DESCRIPTOR rel = length ? lmmalloc(length) : nullptr;
    st = rel ? RtlMakeSelfRelativeSD(abs, rel, &length) : 0xC0000017;
    // The packed copy contains its own SIDs and ACL, so the absolute form is no longer needed, and
    // freeing it before the status test covers both outcomes.
    lmfree(abs);
    if (st != 0) {
        lmfree(rel);
        return st;
    }
    *out = rel;
    return 0;
}

NTSTATUS GravokWriteStandardAcls(void) {
    // Comes first because every list below reads the global SID variables through their addresses.
    if (!SepVariableInitialization())
        return 0xC0000001;
    PSECURITY_DESCRIPTOR root = nullptr;
    NTSTATUS st = GravokRootSD(&root);
    if (st != 0)
        return st;
    // Deleting and storing share one hold, so a stop signal cannot land between them and leave the
    // store with no descriptor for "/".
    hold_signals(true);
    VapfDeleteSD("/");
    // The store is given one block and its length, which is why the root descriptor has to be
    // self-relative.
    st = VapfStoreSD("/", root, RtlLengthSecurityDescriptor(root), 0);
    hold_signals(false);
    lmfree(root);
    if (st != 0)
        return st;

    // The authority is six bytes, most significant first, so this is authority 5. With the count
    // of 2, only 32 and 552 are used and the zeros after them are ignored, giving S-1-5-32-552. A
    // failure here leaves the root descriptor already stored.
    SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
    st = RtlAllocateAndInitializeSid(&nt, 2, 32, 552, 0, 0, 0, 0, 0, 0, &Replicator);
    if (st != 0)
        return st;
    st = standard_set();
    // Safe to free now because the lists that refer to the variable were local to standard_set and
    // are gone. Clearing it keeps a stale pointer from being picked up through those addresses on
    // a later run.
    RtlFreeSid(Replicator);
    Replicator = nullptr;
    return st;
}
