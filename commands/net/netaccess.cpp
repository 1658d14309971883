// net access: the LAN Manager access records of the target server's resources: shown one at a
// time or as the tree below a resource, added, deleted, their entries granted, changed and
// revoked, and their audit attribute set. Every bad word ends the command before anything is
// stored.
#include "net/handlers.h"
#include "net/netaccess.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/alloc.h"
#include "core/lmaccess.h"
#include "core/redir.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

extern "C" {

const AuditWord success_table[] = {{"ALL", 1, 0xF0},   {"NONE", 1, 0},      {"OPEN", 0, 0x10},
                                   {"WRITE", 0, 0x20}, {"DELETE", 0, 0x40}, {"ACL", 0, 0x80},
                                   {nullptr, 0, 0}};
const AuditWord failure_table[] = {{"ALL", 1, 0xF00},   {"NONE", 1, 0},       {"OPEN", 0, 0x100},
                                   {"WRITE", 0, 0x200}, {"DELETE", 0, 0x400}, {"ACL", 0, 0x800},
                                   {nullptr, 0, 0}};

} // extern "C"

namespace {

constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_INTERNAL = 2140;
constexpr size_t NAME_MAX_LEN = sizeof(((access_list *)nullptr)->acl_ugname) - 1;
constexpr size_t NETNAME_SIZE = 1024;

const char *const attr_table[] = {"OPEN", "WRITE", "DELETE", "ACL"};

// The network name of the resource the handler works on.
char NetName[NETNAME_SIZE];

struct Record {
    const char *name; // within the answer's buffer, or null
    uint16_t attr;
    std::vector<access_list> entries;
};

// One level-1 record at off in buf: its header, entries and name must lie within the buffer
// and every name end within its field, else the command ends with 2140. Returns the end.
size_t read_record(const char *buf, size_t len, size_t off, Record *r) {
    if (off > len || len - off < sizeof(access_info_1))
        ErrorExit(ERR_INTERNAL);
    access_info_1 head;
    memcpy(&head, buf + off, sizeof head);
    size_t at = off + sizeof head;
    if ((len - at) / sizeof(access_list) < head.acc1_count)
        ErrorExit(ERR_INTERNAL);
    r->attr = head.acc1_attr;
    r->name = head.acc1_resource_name;
    if (r->name) {
        if (r->name < buf || r->name >= buf + len ||
            !memchr(r->name, 0, (size_t)(buf + len - r->name)))
            ErrorExit(ERR_INTERNAL);
    }
    r->entries.resize(head.acc1_count);
    for (unsigned i = 0; i < head.acc1_count; ++i) {
        memcpy(&r->entries[i], buf + at, sizeof(access_list));
        if (!memchr(r->entries[i].acl_ugname, 0, sizeof r->entries[i].acl_ugname))
            ErrorExit(ERR_INTERNAL);
        at += sizeof(access_list);
    }
    return at;
}

// The record of the network name (NetAccessGetInfo level 1); an error ends the command.
Record get_record() {
    uint16_t needed = 0;
    unsigned err =
        net_api->NetAccessGetInfo(Curr_server, NetName, 1, BigBuf, NET_BIGBUFSIZE, &needed);
    if (err)
        ErrorExit(err);
    Record r;
    read_record(BigBuf, NET_BIGBUFSIZE, 0, &r);
    return r;
}

// The record in level-1 form, named by the network name.
std::vector<char> pack_record(const Record &r) {
    std::vector<char> out(sizeof(access_info_1) + r.entries.size() * sizeof(access_list));
    access_info_1 head = {};
    head.acc1_resource_name = NetName;
    head.acc1_attr = r.attr;
    head.acc1_count = (uint16_t)r.entries.size();
    memcpy(out.data(), &head, sizeof head);
    if (!r.entries.empty())
        memcpy(out.data() + sizeof head, r.entries.data(), r.entries.size() * sizeof(access_list));
    return out;
}

// The setting words: ArgList after the subcommand and the resource.
constexpr int FIRST_SETTING = 2;

// A setting's name and letters; a word that is not a setting ends with 6432.
struct Setting {
    std::string name;
    std::string letters;
};
Setting split_setting(char *word) {
    if (!IsAccessSetting(word))
        ErrorExitInsTxt(6432, word);
    const char *colon = strchr(word, ':');
    Setting s{std::string(word, (size_t)(colon - word)), colon + 1};
    if (s.name.size() > NAME_MAX_LEN)
        ErrorExitInsTxt(6432, word);
    return s;
}

access_list make_entry(const std::string &name, unsigned perms) {
    access_list e = {};
    memcpy(e.acl_ugname, name.data(), name.size());
    e.acl_access = (uint16_t)perms;
    return e;
}

std::vector<access_list>::iterator find_entry(Record &r, const std::string &name) {
    return std::find_if(r.entries.begin(), r.entries.end(), [&](const access_list &e) {
        return strcasecmp(e.acl_ugname, name.c_str()) == 0;
    });
}

bool switch_named(const char *sw, const char *name) {
    return strncmp(sw, name, strlen(name)) == 0;
}

// The value of a switch after its colon, or null.
const char *switch_value(const char *sw) {
    const char *c = strchr(sw, ':');
    return c ? c + 1 : nullptr;
}

// Names of the set bits of a nibble (attr_table), "ALL" when all four are set.
void map_attr(std::string &text, unsigned nibble) {
    if (nibble == 0xF) {
        text += "ALL";
        return;
    }
    bool first = true;
    for (unsigned b = 0; b < 4; ++b)
        if (nibble & (1u << b)) {
            if (!first)
                text += ";";
            text += attr_table[b];
            first = false;
        }
}

// 6462 (everything audited) and 6463 (the audit format), loaded once.
MsgListEntry msglist[2] = {{6462, nullptr}, {6463, nullptr}};

const MsgListEntry *audit_texts() {
    static bool loaded = false;
    if (!loaded) {
        unsigned longest = 0;
        unsigned err = GetMessageList(2, msglist, &longest);
        if (err)
            ErrorExit(err);
        loaded = true;
    }
    return msglist;
}

bool group_first(const access_list &a, const access_list &b) {
    bool ga = a.acl_access & 0x8000, gb = b.acl_access & 0x8000;
    if (ga != gb)
        return ga;
    return strcasecmp(a.acl_ugname, b.acl_ugname) < 0;
}

// One record: the resource column, its audit text, then its entries two to a line.
void access_print_acl(const char *typed, const Record &r, bool single) {
    const char *name = r.name ? r.name : "";
    if (single)
        printf("%s   ", typed);
    else if (strlen(typed) == 3 && name[0] == '\\')
        printf("%2.2s%s   ", typed, name);
    else
        printf("%s%s   ", typed, name);
    if (r.attr & 1) {
        fputs(audit_texts()[0].msg_text, stdout);
    } else if (r.attr & 0xFF0) {
        char *what = audit_str(r.attr);
        const char *ins[1] = {what};
        char line[NET_MSGBUFSIZE];
        unsigned len = 0;
        if (!DosInsMessage(ins, 1, audit_texts()[1].msg_text, 0, line, sizeof line, &len))
            fputs(line, stdout);
        lmfree(what);
    }
    putchar('\n');
    std::vector<access_list> sorted = r.entries;
    std::stable_sort(sorted.begin(), sorted.end(), group_first);
    unsigned col = 0;
    for (const access_list &e : sorted) {
        std::string text = (e.acl_access & 0x8000) ? "*" : "";
        size_t n = strlen(e.acl_ugname);
        if (n > 20)
            text += std::string(e.acl_ugname, 19) + "~";
        else
            text += e.acl_ugname;
        char letters[32];
        PermMap(e.acl_access, letters, sizeof letters);
        text += ":";
        text += letters;
        printf("%-10.10s%-29.29s", "", text.c_str());
        if (++col == 2) {
            putchar('\n');
            col = 0;
        }
    }
    if (col)
        putchar('\n');
}

void print_access_header() {
    InfoPrint(6464);
    PrintLine();
}

// The record's new attribute from /TRAIL, stored whole.
void AccessSet(Record &r) {
    int trail = check_audit();
    if (trail == 1)
        r.attr = 1;
    else if (trail == -1)
        r.attr = 0;
    std::vector<char> rec = pack_record(r);
    unsigned err =
        net_api->NetAccessSetInfo(Curr_server, NetName, 1, rec.data(), (unsigned)rec.size(), 0);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void start(char *res) {
    expand_path(res, NetName, sizeof NetName);
}

// The attribute of the audit switches alone (the attribute field of the record).
void set_audit() {
    uint16_t attr = (uint16_t)assemble_audit();
    char value[2] = {(char)(attr & 0xFF), (char)(attr >> 8)};
    unsigned err = net_api->NetAccessSetInfo(Curr_server, NetName, 1, value, 2, 2);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // namespace

extern "C" {

void expand_path(char *resource, char *out, size_t size) {
    for (char *p = resource; *p; ++p)
        if (*p == '/')
            *p = '\\';
    std::string name = resource;
    // A drive letter may stand for a redirection: its remote name takes the drive's place.
    if (resource[0] != '\\' && resource[0] && resource[1] == ':') {
        char drive[3] = {resource[0], ':', '\0'};
        uint16_t avail = 0;
        int err = net_api->NetUseGetInfo(Curr_server, drive, 0, BigBuf, NET_BIGBUFSIZE, &avail);
        if (err == 0) {
            use_info_0 u;
            memcpy(&u, BigBuf, sizeof u);
            if (!u.ui0_remote || u.ui0_remote < BigBuf || u.ui0_remote >= BigBuf + NET_BIGBUFSIZE ||
                !memchr(u.ui0_remote, 0, (size_t)(BigBuf + NET_BIGBUFSIZE - u.ui0_remote)))
                ErrorExit(ERR_INTERNAL);
            name = u.ui0_remote;
            if (strlen(resource) > 3)
                name += resource + 2;
        } else if (err != 2102 && err != 2138 && err != 2250) {
            ErrorExit((unsigned)err);
        }
    }
    if (name.size() + 1 > size)
        ErrorExitInsTxt(3742, resource);
    memcpy(out, name.c_str(), name.size() + 1);
}

int check_audit(void) {
    for (int i = 0; SwitchList[i]; ++i) {
        if (!switch_named(SwitchList[i], "/TRAIL"))
            continue;
        const char *v = switch_value(SwitchList[i]);
        if (!v)
            return 1;
        char c = (char)toupper((unsigned char)v[0]);
        if (c == 'Y')
            return 1;
        if (c == 'N')
            return -1;
        ErrorExitInsTxt(3952, "/TRAIL");
    }
    return 0;
}

unsigned assemble_audit(void) {
    unsigned attr = 0;
    for (int i = 0; SwitchList[i]; ++i) {
        const char *sw = SwitchList[i];
        const char *v = switch_value(sw);
        if (switch_named(sw, "/SUCCESS"))
            attr |= (!v || !*v) ? 0xF0 : parse_acc_args(v, success_table);
        else if (switch_named(sw, "/FAILURE"))
            attr |= (!v || !*v) ? 0xF00 : parse_acc_args(v, failure_table);
    }
    return attr;
}

unsigned parse_acc_args(const char *list, const AuditWord *table) {
    std::vector<const AuditWord *> seen;
    unsigned bits = 0;
    bool exclusive = false;
    const char *p = list;
    for (;;) {
        size_t n = strcspn(p, ";,");
        const AuditWord *w = table;
        for (; w->word; ++w)
            if (strlen(w->word) == n && strncasecmp(w->word, p, n) == 0)
                break;
        if (!w->word)
            ErrorExit(3505);
        if (std::find(seen.begin(), seen.end(), w) != seen.end() || (bits & w->bits))
            ErrorExit(3505);
        if (w->exclusive)
            exclusive = true;
        seen.push_back(w);
        bits |= w->bits;
        if (exclusive && seen.size() > 1)
            ErrorExit(3505);
        if (!p[n])
            break;
        p += n + 1;
    }
    return bits;
}

unsigned set_perm_bits(const char *resource, const char *value) {
    std::string v = value ? value : "";
    for (char &c : v)
        c = (char)toupper((unsigned char)c);
    if (v.empty() || v[0] == 'N')
        return 0;
    if (v[0] == 'Y')
        return DefaultPerms(resource);
    return GetPermBits(v.data());
}

char *audit_str(unsigned attribute) {
    std::string text;
    if (attribute & 0xF0) {
        text += "SUCCESS:";
        map_attr(text, (attribute >> 4) & 0xF);
        text += "  ";
    }
    if (attribute & 0xF00) {
        text += "FAILURE:";
        map_attr(text, (attribute >> 8) & 0xF);
        text += "  ";
    }
    char *out = (char *)lmmalloc(256);
    if (!out)
        ErrorExit(8);
    snprintf(out, 256, "%s", text.c_str());
    return out;
}

void access_print_tree(const char *typed, const char *buf, size_t len, unsigned count) {
    std::vector<Record> records;
    try {
        records.resize(count);
    } catch (const std::bad_alloc &) {
        ErrorExit(8);
    }
    size_t off = 0;
    for (unsigned i = 0; i < count; ++i) {
        off = (off + alignof(access_info_1) - 1) / alignof(access_info_1) * alignof(access_info_1);
        off = read_record(buf, len, off, &records[i]);
    }
    std::vector<const Record *> order;
    order.reserve(count);
    for (const Record &r : records)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const Record *a, const Record *b) {
        return strcasecmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
    });
    print_access_header();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i)
            putchar('\n');
        access_print_acl(typed, *order[i], false);
    }
}

void access_display_resource(char *res) {
    start(res);
    Record r = get_record();
    print_access_header();
    access_print_acl(res, r, true);
    InfoSuccess();
}

void access_display(char *res) {
    start(res);
    uint16_t read = 0, total = 0;
    unsigned err =
        net_api->NetAccessEnum(Curr_server, NetName, 1, 1, BigBuf, NET_BIGBUFSIZE, &read, &total);
    if (err && err != ERR_MORE_DATA)
        ErrorExit(err);
    if (read == 0)
        EmptyExit();
    access_print_tree(res, BigBuf, NET_BIGBUFSIZE, read);
    if (err == ERR_MORE_DATA) {
        PrintNL();
        InfoPrint(3513);
    } else {
        InfoSuccess();
    }
}

void access_del(char *res) {
    start(res);
    unsigned err = net_api->NetAccessDel(Curr_server, NetName);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void access_trail(char *res) {
    start(res);
    Record r = get_record();
    AccessSet(r);
}

void access_add(char *res) {
    start(res);
    Record r;
    r.name = NetName;
    r.attr = check_audit() == 1 ? 1 : 0;
    for (int i = FIRST_SETTING; ArgList[i]; ++i) {
        Setting s = split_setting(ArgList[i]);
        r.entries.push_back(make_entry(s.name, set_perm_bits(res, s.letters.c_str())));
    }
    if (r.entries.size() > 0xFFFF)
        ErrorExit(ERR_INTERNAL);
    std::vector<char> rec = pack_record(r);
    unsigned err = net_api->NetAccessAdd(Curr_server, 1, rec.data(), (unsigned)rec.size());
    if (err)
        ErrorExit(err);
    for (int i = 0; SwitchList[i]; ++i)
        if (switch_named(SwitchList[i], "/SUCCESS") || switch_named(SwitchList[i], "/FAILURE")) {
            set_audit();
            return;
        }
    InfoSuccess();
}

void access_audit(char *res) {
    start(res);
    set_audit();
}

void access_grant(char *res) {
    start(res);
    Record r = get_record();
    for (int i = FIRST_SETTING; ArgList[i]; ++i) {
        Setting s = split_setting(ArgList[i]);
        if (find_entry(r, s.name) != r.entries.end())
            ErrorExitInsTxt(6430, ArgList[i]);
        if (r.entries.size() >= (NET_BIGBUFSIZE - sizeof(access_info_1)) / sizeof(access_list))
            ErrorExit(ERR_INTERNAL);
        r.entries.push_back(make_entry(s.name, set_perm_bits(res, s.letters.c_str())));
    }
    AccessSet(r);
}

void access_change(char *res) {
    start(res);
    Record r = get_record();
    for (int i = FIRST_SETTING; ArgList[i]; ++i) {
        Setting s = split_setting(ArgList[i]);
        auto it = find_entry(r, s.name);
        if (it == r.entries.end())
            ErrorExitInsTxt(6431, ArgList[i]);
        // The group mark stays: only the permissions change.
        it->acl_access = (uint16_t)((it->acl_access & 0x8000) |
                                    (set_perm_bits(res, s.letters.c_str()) & 0x7FFF));
    }
    AccessSet(r);
}

void access_revoke(char *res) {
    start(res);
    Record r = get_record();
    for (int i = FIRST_SETTING; ArgList[i]; ++i) {
        if (!IsUsername(ArgList[i]))
            ErrorExitInsTxt(3742, ArgList[i]);
        auto it = find_entry(r, ArgList[i]);
        if (it == r.entries.end())
            ErrorExitInsTxt(6431, ArgList[i]);
        r.entries.erase(it);
    }
    AccessSet(r);
}

} // extern "C"
