// net perms and net auditing: the NT-style permission and auditing lists of files, directories
// and shares as level 2 access records (netstub/access.h), the standard permission tables and
// the routines both commands share (reading a record, its checks, the sorted display runs and
// the editing of a list word by word).
#pragma once

#include "netstub/access.h"

#include <stdint.h>

extern "C" {

// One part of a permission triple.
struct PermPart {
    uint32_t mask;
    int present;
};
// What the directory or file itself gets, what subdirectories inherit, what files inherit.
struct PermTriple {
    PermPart own, sub, file;
};
struct StandardPerm {
    unsigned msg;
    PermTriple perms;
    const char *english;
    char localized[21]; // read from the message file on first use
};

extern StandardPerm ContainerStandardPermsTable[7];
extern StandardPerm ObjectStandardPermsTable[4];
extern StandardPerm PermSpecialAccess;
extern StandardPerm PermNotSpecified;

// Access-entry flags of the level 2 record.
#define PERM_INHERIT_FILES 0x01u
#define PERM_INHERIT_DIRS 0x02u
#define PERM_INHERIT_ONLY 0x08u
#define AUDIT_SUCCESS 0x40u
#define AUDIT_FAILURE 0x80u

int IsFilePerms(char *setting);
int IsSharePerms(char *setting);
int IsDirectoryPerms(char *setting);
int IsAppropriatePermsSetting(char *setting, unsigned type);
unsigned IndividualPermsToMask(const char *letters);
void MapStandardPerms(const PermTriple *perms, int directory, char *text, unsigned room);
void MapIndividualPerms(uint32_t mask, char *text, unsigned room);
const char *GetLocalizedPermName(StandardPerm *record);
int CmpPermRecords(const PermTriple *a, const PermTriple *b);
unsigned SetPerms(char *name, char *text, int directory, BUFFER_DESCRIPTOR *state, void **record);
void perms_print_acl(const char *resource, void *record);

unsigned SetAuditing(char *name, char *items, int directory, BUFFER_DESCRIPTOR *state,
                     void **record);
void MapAuditingSettings(uint32_t mask, uint32_t flags, char *text, unsigned room);
void auditing_print_acl(const char *resource, void *record);

} // extern "C"

// ---- Shared by netperms and netauditing ------------------------------------------------------

// The resource as typed (for display) and as the access calls take it: a path without a server
// rewritten for the target (convert_resource), a copy either way since the calls change it in
// place.
struct PermsResource {
    char typed[1025];
    char api[1025];
};
void perms_resource(const char *res, PermsResource *out);

// Reads the record of the given parts (an error ends the command) and checks it: counts within
// the 65535-byte record, names within it (2140 otherwise).
ACCESS_INFO *perms_read(PermsResource *res, uint16_t parts);
// The entries of the part (1 permissions, 2 auditing) and their count.
ACCESS_LIST_ENTRY *perms_entries(ACCESS_INFO *info, uint16_t part, uint32_t *count);

// The display: the entries of the part sorted, groups first and then by display name without
// regard to case, handed over in runs of one name.
typedef void (*PermsRunPrinter)(const char *name, bool group, const ACCESS_LIST_ENTRY *run,
                                uint32_t count, uint32_t type);
void perms_print_runs(ACCESS_INFO *info, uint16_t part, PermsRunPrinter print);
// The 36-column name field: "*" for a group, the name cut to 35 columns in all, with "~" in
// the last one when mark is set.
void perms_name_field(char *field, const char *name, bool group, bool mark);

// The editing of a list word by word (grant/add, change, revoke/delete) for one part.
enum PermsEdit { PERMS_EDIT_ADD, PERMS_EDIT_CHANGE, PERMS_EDIT_REMOVE };
struct PermsEditor {
    uint16_t part; // 1 permissions, 2 auditing
    // The setting word fits the resource type.
    int (*appropriate)(char *word, unsigned type);
    // Appends the entries of one setting.
    unsigned (*set)(char *name, char *text, int directory, BUFFER_DESCRIPTOR *state, void **record);
};
void perms_edit(char *res, const PermsEditor *editor, PermsEdit how);
