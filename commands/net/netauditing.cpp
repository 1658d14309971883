// net auditing: shows and edits the NT-style auditing list of a file or directory: whose
// successful or failed uses of which permissions are recorded. Built like net perms on the
// level 2 access record, with the auditing part; shares have no auditing list.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netperms.h"

#include "core/alloc.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

struct Code {
    const char *text;
    uint32_t bit;
};
// AuditTableSuccess and AuditTableFailure, in display order.
constexpr Code SUCCESS_CODES[] = {{"SR", 0x01}, {"SW", 0x02}, {"SX", 0x08},
                                  {"SD", 0x10}, {"SP", 0x40}, {"SO", 0x80}};
constexpr Code FAILURE_CODES[] = {{"FR", 0x01}, {"FW", 0x02}, {"FX", 0x08},
                                  {"FD", 0x10}, {"FP", 0x40}, {"FO", 0x80}};
constexpr uint32_t ALL_CODES = 0xDB;

uint32_t code_bit(const Code (&table)[6], const std::string &item) {
    for (const Code &c : table)
        if (strcasecmp(item.c_str(), c.text) == 0)
            return c.bit;
    return 0;
}

void print_audit_run(const char *name, bool group, const ACCESS_LIST_ENTRY *run, uint32_t count,
                     uint32_t) {
    char line[512];
    perms_name_field(line, name, group, false);
    for (uint32_t i = 0; i < count; ++i)
        MapAuditingSettings(run[i].Access & ~(uint32_t)ACCESS_GROUP, run[i].Flags, line,
                            sizeof line);
    // The last code's comma goes (a run without codes keeps its field).
    size_t n = strlen(line);
    if (n > 36 && line[n - 1] == ',')
        line[n - 1] = '\0';
    printf("%s\n", line);
}

int appropriate(char *word, unsigned) {
    return IsAuditingSetting(word);
}

// The record of the resource, or the syntax help for a share (which has no auditing list).
ACCESS_INFO *read_or_help(PermsResource *r) {
    ACCESS_INFO *info = perms_read(r, ACCESS_PART_AUDITING);
    if (info->ResourceType == ACCESS_KIND_SHARE) {
        lmfree(info);
        help_help(0, 0);
    }
    return info;
}

const PermsEditor EDITOR = {ACCESS_PART_AUDITING, appropriate, SetAuditing};

void edit(char *res, PermsEdit how) {
    perms_edit(res, &EDITOR, how);
}

} // namespace

extern "C" {

unsigned SetAuditing(char *name, char *items, int directory, BUFFER_DESCRIPTOR *state,
                     void **record) {
    uint32_t success_flags = AUDIT_SUCCESS, failure_flags = AUDIT_FAILURE;
    if (directory) {
        success_flags |= PERM_INHERIT_FILES | PERM_INHERIT_DIRS;
        failure_flags |= PERM_INHERIT_FILES | PERM_INHERIT_DIRS;
    }
    uint32_t success = 0, failure = 0;
    std::string list = items ? items : "";
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty() && (item[0] == 'S' || item[0] == 's'))
            success |= code_bit(SUCCESS_CODES, item);
        else if (!item.empty() && (item[0] == 'F' || item[0] == 'f'))
            failure |= code_bit(FAILURE_CODES, item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Every code both ways: one entry carries both.
    if ((success & failure) == ALL_CODES) {
        success_flags |= AUDIT_FAILURE;
        failure = 0;
    }
    if (success) {
        ACCESS_LIST_ENTRY e{name, success, success_flags};
        if (unsigned err = NetAccessFillBuffer(state, 2, &e, record))
            return err;
    }
    if (failure) {
        ACCESS_LIST_ENTRY e{name, failure, failure_flags};
        if (unsigned err = NetAccessFillBuffer(state, 2, &e, record))
            return err;
    }
    return 0;
}

void MapAuditingSettings(uint32_t mask, uint32_t flags, char *text, unsigned room) {
    auto add = [&](const Code(&table)[6]) {
        for (const Code &c : table) {
            if (!(mask & c.bit))
                continue;
            size_t n = strlen(text);
            if (n + 4 > room)
                return;
            snprintf(text + n, room - n, "%s,", c.text);
        }
    };
    if (flags & AUDIT_SUCCESS)
        add(SUCCESS_CODES);
    if (flags & AUDIT_FAILURE)
        add(FAILURE_CODES);
}

void auditing_print_acl(const char *resource, void *record) {
    auto *info = static_cast<ACCESS_INFO *>(record);
    InfoPrint(6414);
    printf("    %s   \n", resource);
    InfoPrint(6417);
    PrintLine();
    perms_print_runs(info, ACCESS_PART_AUDITING, print_audit_run);
    printf("\n");
    fflush(stdout);
}

void auditing_display_resource(char *res) {
    PermsResource r;
    perms_resource(res, &r);
    ACCESS_INFO *info = read_or_help(&r);
    try {
        auditing_print_acl(r.typed, info);
    } catch (...) {
        lmfree(info);
        throw;
    }
    lmfree(info);
    InfoSuccess();
}

void auditing_add(char *res) {
    edit(res, PERMS_EDIT_ADD);
}

void auditing_change(char *res) {
    edit(res, PERMS_EDIT_CHANGE);
}

void auditing_delete(char *res) {
    edit(res, PERMS_EDIT_REMOVE);
}

} // extern "C"
