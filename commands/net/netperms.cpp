// net perms: shows and edits the NT-style permissions (the access list and the owner) of a file,
// a directory or a share in whole-entry terms: standard permission names or permission letters
// per user or group, with a separate set for the plain files of a directory; takes ownership.
// The list travels as a level 2 access record through the access-list calls of the RPC client
// library, which turn it into and out of the resource's security descriptor.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netperms.h"

#include "core/alloc.h"
#include "core/wksta.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr unsigned ERR_NO_MEMORY = 8;
constexpr unsigned ERR_INTERNAL = 2140;
constexpr uint32_t RECORD_MAX = 65535;
constexpr size_t NAME_MAX_LEN = 271; // a qualified user name
constexpr unsigned MSG_NO_LETTERS = 6403, MSG_ALL_LETTERS = 6404;
constexpr unsigned MSG_SOME_FAILED = 3504;
constexpr unsigned MSG_EXISTS = 6430, MSG_NO_ENTRY = 6431, MSG_NOT_VALID = 6432;
constexpr unsigned MSG_BAD_NAME = 3742, MSG_NO_USER = 6422;

// IndividualPermsTable: the letters in display order.
struct Letter {
    char c;
    uint32_t bit;
};
constexpr Letter LETTERS[] = {{'R', 0x01}, {'W', 0x02}, {'X', 0x08},
                              {'D', 0x10}, {'P', 0x40}, {'O', 0x80}};
constexpr uint32_t ALL_LETTERS = 0xDB;

void append(char *text, unsigned room, const char *add) {
    size_t n = strlen(text);
    if (n + 1 >= room)
        return;
    snprintf(text + n, room - n, "%s", add);
}

std::string upper(const char *s) {
    std::string u = s;
    for (char &c : u)
        c = (char)toupper((unsigned char)c);
    return u;
}

bool only_letters(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s) {
        bool ok = false;
        for (const Letter &l : LETTERS)
            ok = ok || l.c == c;
        if (!ok)
            return false;
    }
    return true;
}

// The record of a standard name of the table (English or localised, without regard to case).
StandardPerm *find_standard(StandardPerm *table, size_t n, const char *text) {
    for (size_t i = 0; i < n; ++i) {
        if (strcasecmp(text, table[i].english) == 0)
            return &table[i];
        const char *loc = GetLocalizedPermName(&table[i]);
        if (*loc && strcasecmp(text, loc) == 0)
            return &table[i];
    }
    return nullptr;
}

StandardPerm *find_object_standard(const char *text) {
    return find_standard(ObjectStandardPermsTable, 4, text);
}

// The text after "name:" of a setting word, or null.
char *setting_value(char *setting) {
    char *colon = strchr(setting, ':');
    return colon ? colon + 1 : nullptr;
}

// The name part of a setting word, checked as a qualified user name.
bool qualified_name(const char *setting) {
    const char *colon = strchr(setting, ':');
    if (!colon || colon == setting || (size_t)(colon - setting) > NAME_MAX_LEN)
        return false;
    std::string name(setting, (size_t)(colon - setting));
    return IsQualifiedUsername(name.data()) != 0;
}

// ---- The display ------------------------------------------------------------------------------

struct ShownEntry {
    std::string name;
    bool group;
    ACCESS_LIST_ENTRY entry;
};

PermPart fold_part(const ACCESS_LIST_ENTRY *run, uint32_t count, uint32_t want, bool without) {
    PermPart p{0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        bool has = (run[i].Flags & want) != 0;
        if (without ? has : !has)
            continue;
        p.present = 1;
        p.mask |= run[i].Access & ~(uint32_t)ACCESS_GROUP;
    }
    return p;
}

void print_perms_run(const char *name, bool group, const ACCESS_LIST_ENTRY *run, uint32_t count,
                     uint32_t type) {
    const bool directory = type == ACCESS_KIND_DIRECTORY;
    PermTriple t;
    t.own = fold_part(run, count, PERM_INHERIT_ONLY, true);
    t.sub = fold_part(run, count, PERM_INHERIT_DIRS, false);
    t.file = fold_part(run, count, PERM_INHERIT_FILES, false);
    if (!directory)
        t.sub = t.file = PermPart{0, 0};
    char line[512];
    perms_name_field(line, name, group, true);
    MapStandardPerms(&t, directory, line, sizeof line);
    append(line, sizeof line, "(");
    MapIndividualPerms(t.own.present || !directory ? t.own.mask : t.sub.mask, line, sizeof line);
    append(line, sizeof line, ")");
    if (directory) {
        if (!t.sub.present)
            append(line, sizeof line, "*");
        append(line, sizeof line, "(");
        if (t.file.present)
            MapIndividualPerms(t.file.mask, line, sizeof line);
        else
            append(line, sizeof line, GetLocalizedPermName(&PermNotSpecified));
        append(line, sizeof line, ")");
    }
    printf("%s\n", line);
}

void print_header(const char *resource) {
    InfoPrint(6414);
    printf("    %s   \n", resource);
}

// The text of a message without its line end (the letter texts and the names).
std::string message_text(unsigned msg, size_t cut) {
    char buf[128];
    if (LUI_GetMsg(buf, sizeof buf, msg))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s.substr(0, cut);
}

// ---- Editing ----------------------------------------------------------------------------------

struct StateOwner {
    BUFFER_DESCRIPTOR *state = nullptr;
    ~StateOwner() { NetAccessCloseBuffer(&state); }
};

struct InfoOwner {
    ACCESS_INFO *info = nullptr;
    ~InfoOwner() { lmfree(info); }
};

// The name as the list holds it (the local domain prefix added), compared with the names of
// the entries without regard to case.
std::string internal_name(const char *display) {
    std::string d = display;
    char *in = DisplayToInternalName(d.data());
    std::string out = in;
    if (in != d.data())
        lmfree(in);
    return out;
}

bool same_name(const ACCESS_LIST_ENTRY &e, const std::string &name) {
    return e.AccountName && strcasecmp(e.AccountName, name.c_str()) == 0;
}

// Appends one existing entry; the record may move.
unsigned copy_entry(BUFFER_DESCRIPTOR *state, const ACCESS_LIST_ENTRY &e, void **record) {
    return NetAccessFillBuffer(state, 2, &e, record);
}

// The entries appended to the new record so far.
uint32_t entries_in(const BUFFER_DESCRIPTOR *state) {
    if (!state->Buffer)
        return 0;
    size_t fixed = (size_t)(state->FixedDataEnd - state->Buffer);
    return (uint32_t)((fixed - sizeof(ACCESS_INFO)) / sizeof(ACCESS_LIST_ENTRY));
}

} // namespace

// ---- Shared with netauditing ------------------------------------------------------------------

void perms_resource(const char *res, PermsResource *out) {
    snprintf(out->typed, sizeof out->typed, "%s", res);
    snprintf(out->api, sizeof out->api, "%s", res);
    // A path without a server is named with the target's, this server's too: the access-list
    // calls reach a server only by the name in the resource.
    if (char *unc = convert_resource(out->api)) {
        snprintf(out->api, sizeof out->api, "%s", unc);
        lmfree(unc);
    }
}

ACCESS_INFO *perms_read(PermsResource *res, uint16_t parts) {
    void *buf = nullptr;
    uint32_t err = net_api->NetAccessGetInfoAny(res->api, 2, parts, &buf);
    if (err) {
        lmfree(buf);
        ErrorExit(err);
    }
    if (!buf)
        ErrorExit(ERR_INTERNAL);
    auto *info = static_cast<ACCESS_INFO *>(buf);
    const auto *base = static_cast<const char *>(buf);
    const char *end = base + RECORD_MAX;
    uint64_t fixed = sizeof(ACCESS_INFO) + ((uint64_t)info->PermissionCount + info->AuditCount) *
                                               sizeof(ACCESS_LIST_ENTRY);
    auto name_ok = [&](const char *p, size_t most) {
        if (!p)
            return true;
        if (p < base + fixed || p >= end)
            return false;
        return strnlen(p, std::min<size_t>(most + 1, (size_t)(end - p))) <= most;
    };
    bool ok = fixed <= RECORD_MAX && name_ok(info->ResourceName, 1024) &&
              name_ok(info->OwnerName, NAME_MAX_LEN);
    auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(info + 1);
    for (uint64_t i = 0; ok && i < info->PermissionCount + (uint64_t)info->AuditCount; ++i)
        ok = name_ok(e[i].AccountName, NAME_MAX_LEN);
    if (!ok) {
        lmfree(buf);
        ErrorExit(ERR_INTERNAL);
    }
    return info;
}

ACCESS_LIST_ENTRY *perms_entries(ACCESS_INFO *info, uint16_t part, uint32_t *count) {
    auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(info + 1);
    if (part == ACCESS_PART_AUDITING) {
        *count = info->AuditCount;
        return e + info->PermissionCount;
    }
    *count = info->PermissionCount;
    return e;
}

void perms_name_field(char *field, const char *name, bool group, bool mark) {
    memset(field, ' ', 36);
    field[36] = '\0';
    if (group)
        field[0] = '*';
    size_t n = strlen(name);
    if (n <= 34) {
        memcpy(field + 1, name, n);
    } else if (mark) {
        memcpy(field + 1, name, 33);
        field[34] = '~';
    } else {
        memcpy(field + 1, name, 34);
    }
}

void perms_print_runs(ACCESS_INFO *info, uint16_t part, PermsRunPrinter print) {
    uint32_t count = 0;
    ACCESS_LIST_ENTRY *e = perms_entries(info, part, &count);
    std::vector<ShownEntry> shown;
    shown.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string n = e[i].AccountName ? e[i].AccountName : "";
        std::string d = InternalToDisplayName(n.data());
        shown.push_back(ShownEntry{d, (e[i].Access & ACCESS_GROUP) != 0, e[i]});
    }
    std::stable_sort(shown.begin(), shown.end(), [](const ShownEntry &a, const ShownEntry &b) {
        if (a.group != b.group)
            return a.group;
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    std::vector<ACCESS_LIST_ENTRY> run;
    for (size_t i = 0; i < shown.size();) {
        size_t j = i;
        run.clear();
        while (j < shown.size() && shown[j].group == shown[i].group &&
               strcasecmp(shown[j].name.c_str(), shown[i].name.c_str()) == 0)
            run.push_back(shown[j++].entry);
        print(shown[i].name.c_str(), shown[i].group, run.data(), (uint32_t)run.size(),
              info->ResourceType);
        i = j;
    }
}

void perms_edit(char *res, const PermsEditor *ed, PermsEdit how) {
    PermsResource r;
    perms_resource(res, &r);
    InfoOwner old;
    old.info = perms_read(&r, ed->part);
    const uint32_t type = old.info->ResourceType;
    // A share has no auditing list: the syntax is shown instead.
    if (ed->part == ACCESS_PART_AUDITING && type == ACCESS_KIND_SHARE)
        help_help(0, 0);
    const int directory = type == ACCESS_KIND_DIRECTORY;
    uint32_t nold = 0;
    ACCESS_LIST_ENTRY *olde = perms_entries(old.info, ed->part, &nold);

    std::vector<char *> words;
    for (int i = 2; ArgList[i]; ++i)
        words.push_back(ArgList[i]);
    // Per word: whether it is a valid setting (or name) and, for change and revoke, whether its
    // name had entries.
    std::vector<char> valid, matched;
    std::vector<std::string> names;
    try {
        valid.assign(words.size(), 0);
        matched.assign(words.size(), 0);
        names.resize(words.size());
    } catch (const std::bad_alloc &) {
        ErrorExit(ERR_NO_MEMORY);
    }
    unsigned failures = 0;
    auto refuse = [&](size_t w) {
        IStrings[0] = words[w];
        ErrorPrint(how == PERMS_EDIT_REMOVE ? MSG_BAD_NAME : MSG_NOT_VALID, 1);
        failures++;
    };
    for (size_t w = 0; w < words.size(); ++w) {
        char *word = words[w];
        if (how == PERMS_EDIT_REMOVE) {
            if (strlen(word) > NAME_MAX_LEN || !IsQualifiedUsername(word))
                continue;
            names[w] = internal_name(word);
        } else {
            if (!ed->appropriate(word, type))
                continue;
            std::string display(word, (size_t)(strchr(word, ':') - word));
            names[w] = internal_name(display.c_str());
        }
        valid[w] = 1;
    }
    // Change and revoke report the words that are no settings (or names) first; grant and add
    // report each word in its turn.
    if (how != PERMS_EDIT_ADD)
        for (size_t w = 0; w < words.size(); ++w)
            if (!valid[w])
                refuse(w);

    StateOwner st;
    if (NetAccessInitBuffer(&st.state))
        ErrorExit(ERR_NO_MEMORY);
    void *rec = nullptr;
    ACCESS_INFO head = *old.info;
    head.PermissionCount = head.AuditCount = 0;
    unsigned err = NetAccessFillBuffer(st.state, 1, &head, &rec);
    unsigned changed = 0;
    auto set_word = [&](size_t w) {
        std::string name = names[w];
        return ed->set(name.data(), setting_value(words[w]), directory, st.state, &rec);
    };

    if (how == PERMS_EDIT_ADD) {
        for (uint32_t i = 0; !err && i < nold; ++i) {
            err = copy_entry(st.state, olde[i], &rec);
        }
        for (size_t w = 0; !err && w < words.size(); ++w) {
            if (!valid[w]) {
                refuse(w);
                continue;
            }
            bool exists = false;
            for (uint32_t i = 0; i < nold && !exists; ++i)
                exists = same_name(olde[i], names[w]);
            // A name given twice on the line is refused the second time too.
            for (size_t v = 0; v < w && !exists; ++v)
                exists = matched[v] && strcasecmp(names[v].c_str(), names[w].c_str()) == 0;
            if (exists) {
                std::string display(words[w], (size_t)(strchr(words[w], ':') - words[w]));
                IStrings[0] = display.c_str();
                ErrorPrint(MSG_EXISTS, 1);
                failures++;
                continue;
            }
            err = set_word(w);
            matched[w] = 1;
            changed++;
        }
    } else {
        // Change: the new entries of a word take the place of the first old entry of its name;
        // revoke drops them. Every other entry is copied.
        std::vector<char> done(words.size(), 0);
        for (uint32_t i = 0; !err && i < nold; ++i) {
            size_t hit = words.size();
            for (size_t w = 0; w < words.size() && hit == words.size(); ++w)
                if (valid[w] && same_name(olde[i], names[w]))
                    hit = w;
            if (hit == words.size()) {
                err = copy_entry(st.state, olde[i], &rec);
                continue;
            }
            // Every word naming the same account counts as matched.
            for (size_t w = 0; w < words.size(); ++w)
                if (valid[w] && strcasecmp(names[w].c_str(), names[hit].c_str()) == 0)
                    matched[w] = 1;
            if (how == PERMS_EDIT_CHANGE && !done[hit]) {
                done[hit] = 1;
                err = set_word(hit);
            }
        }
        for (size_t w = 0; w < words.size(); ++w) {
            if (!valid[w])
                continue;
            if (!matched[w]) {
                IStrings[0] = words[w];
                ErrorPrint(MSG_NO_ENTRY, 1);
                failures++;
            } else {
                changed++;
            }
        }
    }
    // Nothing is stored when no word changed the list: the list read back is not rewritten
    // (a rewrite could only lose what the record cannot carry).
    if (!err && changed) {
        auto *h = static_cast<ACCESS_INFO *>(rec);
        const uint32_t count = entries_in(st.state);
        if (ed->part == ACCESS_PART_AUDITING)
            h->AuditCount = count;
        else
            h->PermissionCount = count;
        err = net_api->NetAccessSetInfoAny(r.api, 2, ed->part, rec);
    }
    if (err)
        ErrorExit(err);
    if (!failures)
        InfoSuccess();
    else {
        if (failures < words.size())
            InfoPrint(MSG_SOME_FAILED);
        NetcmdExit(1);
    }
}

// ---- The tables ---------------------------------------------------------------------------------

extern "C" {

// clang-format off
StandardPerm ContainerStandardPermsTable[7] = {
    {6405, {{0x00, 1}, {0x00, 1}, {0x00, 1}}, "NoAccess", ""},
    {6406, {{0x09, 1}, {0x09, 1}, {0x00, 0}}, "List", ""},
    {6407, {{0x09, 1}, {0x09, 1}, {0x09, 1}}, "Read", ""},
    {6408, {{0x0A, 1}, {0x0A, 1}, {0x00, 0}}, "Add", ""},
    {6409, {{0x0B, 1}, {0x0B, 1}, {0x09, 1}}, "AddRead", ""},
    {6410, {{0x1B, 1}, {0x1B, 1}, {0x1B, 1}}, "Change", ""},
    {6411, {{0xDB, 1}, {0xDB, 1}, {0xDB, 1}}, "FullControl", ""},
};
StandardPerm ObjectStandardPermsTable[4] = {
    {6405, {{0x00, 1}, {0, 0}, {0, 0}}, "NoAccess", ""},
    {6407, {{0x09, 1}, {0, 0}, {0, 0}}, "Read", ""},
    {6410, {{0x1B, 1}, {0, 0}, {0, 0}}, "Change", ""},
    {6411, {{0xDB, 1}, {0, 0}, {0, 0}}, "FullControl", ""},
};
StandardPerm PermSpecialAccess = {6412, {{0, 0}, {0, 0}, {0, 0}}, "SpecialAccess", ""};
StandardPerm PermNotSpecified = {6413, {{0, 0}, {0, 0}, {0, 0}}, "NotSpecified", ""};
// clang-format on

const char *GetLocalizedPermName(StandardPerm *record) {
    if (!record->localized[0]) {
        std::string t = message_text(record->msg, 20);
        snprintf(record->localized, sizeof record->localized, "%s",
                 t.empty() ? record->english : t.c_str());
    }
    return record->localized;
}

int IsFilePerms(char *setting) {
    if (!qualified_name(setting))
        return 0;
    const char *p = setting_value(setting);
    if (!p || strlen(p) > 20)
        return 0;
    std::string u = upper(p);
    return u == "N" || only_letters(u) || find_object_standard(p) != nullptr;
}

int IsSharePerms(char *setting) {
    if (!qualified_name(setting))
        return 0;
    const char *p = setting_value(setting);
    return p && strlen(p) <= 20 && find_object_standard(p) != nullptr;
}

int IsDirectoryPerms(char *setting) {
    if (!IsPermsSetting(setting))
        return 0;
    char *p = setting_value(setting);
    const char *second = p ? strchr(p, ':') : nullptr;
    if (!second)
        return 1;
    std::string first(p, (size_t)(second - p));
    return find_standard(ContainerStandardPermsTable, 7, first.c_str()) == nullptr;
}

int IsAppropriatePermsSetting(char *setting, unsigned type) {
    switch (type) {
    case ACCESS_KIND_FILE:
        return IsFilePerms(setting);
    case ACCESS_KIND_SHARE:
        return IsSharePerms(setting);
    case ACCESS_KIND_DIRECTORY:
        return IsDirectoryPerms(setting);
    default:
        return 0;
    }
}

unsigned IndividualPermsToMask(const char *letters) {
    unsigned mask = 0;
    for (const char *p = letters; *p; ++p)
        for (const Letter &l : LETTERS)
            if (toupper((unsigned char)*p) == l.c)
                mask |= l.bit;
    return mask;
}

int CmpPermRecords(const PermTriple *a, const PermTriple *b) {
    auto same = [](const PermPart &x, const PermPart &y) {
        return x.present == y.present && (!x.present || x.mask == y.mask);
    };
    // A list without an own part (only inheritable entries) matches by its subdirectory part;
    // two own parts that differ never match.
    bool own = same(a->own, b->own) || ((!a->own.present || !b->own.present) && a->sub.present &&
                                        b->sub.present && a->sub.mask == b->sub.mask);
    return own && same(a->file, b->file);
}

void MapStandardPerms(const PermTriple *perms, int directory, char *text, unsigned room) {
    StandardPerm *table = directory ? ContainerStandardPermsTable : ObjectStandardPermsTable;
    size_t n = directory ? 7 : 4;
    for (size_t i = 0; i < n; ++i)
        if (CmpPermRecords(perms, &table[i].perms)) {
            append(text, room, GetLocalizedPermName(&table[i]));
            return;
        }
    append(text, room, GetLocalizedPermName(&PermSpecialAccess));
}

void MapIndividualPerms(uint32_t mask, char *text, unsigned room) {
    mask &= ALL_LETTERS;
    if (mask == 0) {
        append(text, room, message_text(MSG_NO_LETTERS, 20).c_str());
        return;
    }
    if (mask == ALL_LETTERS) {
        append(text, room, message_text(MSG_ALL_LETTERS, 20).c_str());
        return;
    }
    char letters[8] = {};
    size_t k = 0;
    for (const Letter &l : LETTERS)
        if (mask & l.bit)
            letters[k++] = l.c;
    append(text, room, letters);
}

unsigned SetPerms(char *name, char *text, int directory, BUFFER_DESCRIPTOR *state, void **record) {
    PermTriple t{{0, 0}, {0, 0}, {0, 0}};
    StandardPerm *std_perm = directory ? find_standard(ContainerStandardPermsTable, 7, text)
                                       : find_object_standard(text);
    if (std_perm) {
        t = std_perm->perms;
        if (!directory)
            t.sub = t.file = PermPart{0, 0};
    } else {
        // Letters: p or p:f; a "*" ending p keeps subdirectories from inheriting it.
        char *colon = strchr(text, ':');
        if (colon)
            *colon = '\0';
        size_t n = strlen(text);
        bool star = n && text[n - 1] == '*';
        if (star)
            text[n - 1] = '\0';
        t.own = PermPart{IndividualPermsToMask(text), 1};
        if (directory && !star)
            t.sub = t.own;
        if (colon && directory)
            t.file = PermPart{IndividualPermsToMask(colon + 1), 1};
        if (star)
            text[n - 1] = '*';
        if (colon)
            *colon = ':';
    }
    if (t.own.present) {
        ACCESS_LIST_ENTRY e{name, t.own.mask, t.sub.present ? PERM_INHERIT_DIRS : 0u};
        if (unsigned err = NetAccessFillBuffer(state, 2, &e, record))
            return err;
    }
    if (t.file.present) {
        ACCESS_LIST_ENTRY e{name, t.file.mask, PERM_INHERIT_FILES | PERM_INHERIT_ONLY};
        if (unsigned err = NetAccessFillBuffer(state, 2, &e, record))
            return err;
    }
    return 0;
}

void perms_print_acl(const char *resource, void *record) {
    auto *info = static_cast<ACCESS_INFO *>(record);
    print_header(resource);
    InfoPrint(6415);
    printf("       %s\n", info->OwnerName ? info->OwnerName : "");
    InfoPrint(6416);
    PrintLine();
    perms_print_runs(info, ACCESS_PART_PERMISSIONS, print_perms_run);
    printf("\n");
    fflush(stdout);
}

void perms_display_resource(char *res) {
    PermsResource r;
    perms_resource(res, &r);
    InfoOwner info;
    info.info = perms_read(&r, ACCESS_PART_PERMISSIONS | ACCESS_PART_OWNER);
    perms_print_acl(r.typed, info.info);
    InfoSuccess();
}

void perms_grant(char *res) {
    static const PermsEditor ed = {ACCESS_PART_PERMISSIONS, IsAppropriatePermsSetting, SetPerms};
    perms_edit(res, &ed, PERMS_EDIT_ADD);
}

void perms_change(char *res) {
    static const PermsEditor ed = {ACCESS_PART_PERMISSIONS, IsAppropriatePermsSetting, SetPerms};
    perms_edit(res, &ed, PERMS_EDIT_CHANGE);
}

void perms_revoke(char *res) {
    static const PermsEditor ed = {ACCESS_PART_PERMISSIONS, IsAppropriatePermsSetting, SetPerms};
    perms_edit(res, &ed, PERMS_EDIT_REMOVE);
}

void perms_take_ownership(char *res) {
    auto *w = static_cast<wksta_info_10 *>(WkstaGetInfoLvl10());
    const char *user = w->wki10_username;
    if (!user || !*user)
        ErrorExit(MSG_NO_USER);
    std::string owner = user;
    if (w->wki10_logon_domain && *w->wki10_logon_domain)
        owner = std::string(w->wki10_logon_domain) + "\\" + user;
    PermsResource r;
    perms_resource(res, &r);
    InfoOwner old;
    old.info = perms_read(&r, ACCESS_PART_OWNER);
    ACCESS_INFO head = *old.info;
    head.OwnerName = owner.data();
    head.PermissionCount = head.AuditCount = 0;
    StateOwner st;
    if (NetAccessInitBuffer(&st.state))
        ErrorExit(ERR_NO_MEMORY);
    void *rec = nullptr;
    unsigned err = NetAccessFillBuffer(st.state, 1, &head, &rec);
    if (!err)
        err = net_api->NetAccessSetInfoAny(r.api, 2, ACCESS_PART_OWNER, rec);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
