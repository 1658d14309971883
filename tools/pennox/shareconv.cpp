// Text forms of the share record and the checks of a new share.
#include "shareconv.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "core/names.h"
#include "core/util.h"

const char kDefaultParameters[] = "COPIES=1 EJECT=AUTO BANNER=YES";

namespace {

struct Letter {
    char letter;
    uint16_t bit;
};
// In the order a listing writes them.
const Letter kLetters[] = {{'r', 0x0001}, {'w', 0x0002}, {'c', 0x0004}, {'x', 0x0008},
                           {'d', 0x0010}, {'a', 0x0020}, {'p', 0x0040}, {'n', 0x0100},
                           {'g', 0x4000}, {'s', 0x0400}};
const char kTypes[] = "dpci";

std::string text_of(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Maximum characters of the string fields of a line.
struct Bound {
    int field;
    size_t max;
    const char *label;
};
const Bound kBounds[] = {
    {SF_NAME, SHARE_MAXNAME, "Share name"}, {SF_REMARK, 48, "Remark"},
    {SF_PATH, 128, "Local path"},           {SF_PASSWD, 14, "Password"},
    {SF_CMDSTRING, 255, "Command string"},  {SF_SEPARATOR, 128, "Separator file"},
    {SF_PARAMETERS, 128, "Parameters"},     {SF_QREMARK, 48, "Queue remark"},
};

void copy(char *dst, const std::string &src) {
    memcpy(dst, src.data(), src.size());
    dst[src.size()] = 0;
}

} // namespace

int share_type_of(const char *text) {
    if (!text || !*text)
        return -1;
    const char *p = strchr(kTypes, *text);
    return p ? int(p - kTypes) : -1;
}

bool share_perm_parse(const char *text, uint16_t *flags) {
    uint16_t f = 0;
    for (const char *p = text; *p; p++) {
        const Letter *l = nullptr;
        for (const Letter &c : kLetters)
            if (c.letter == *p)
                l = &c;
        if (!l)
            return false;
        f |= l->bit;
    }
    *flags = f;
    return true;
}

std::string share_perm_text(uint16_t flags) {
    std::string s;
    for (const Letter &c : kLetters)
        if (flags & (c.letter == 's' ? 0x0C00 : c.bit))
            s += c.letter;
    return s;
}

bool share_number(const char *text, unsigned long max, unsigned long *value) {
    unsigned long v = 0;
    for (const char *p = text; *p; p++) {
        if (!isdigit((unsigned char)*p))
            return false;
        v = v * 10 + unsigned(*p - '0');
        if (v > max)
            return false;
    }
    *value = v;
    return true;
}

bool share_seq_parse(const char *text, unsigned char *bytes, size_t *count) {
    static const char seps[] = " ,;:\t";
    size_t n = 0;
    const char *p = text;
    for (;;) {
        p += strspn(p, seps);
        if (!*p)
            break;
        size_t len = strcspn(p, seps);
        if (len > 2 || n == SHARE_SEQ_MAX)
            return false;
        unsigned v = 0;
        for (size_t i = 0; i < len; i++) {
            if (!isxdigit((unsigned char)p[i]))
                return false;
            v = v * 16 + unsigned(isdigit((unsigned char)p[i])
                                      ? p[i] - '0'
                                      : tolower((unsigned char)p[i]) - 'a' + 10);
        }
        bytes[n++] = (unsigned char)v;
        p += len;
    }
    *count = n;
    return true;
}

std::string share_seq_text(const unsigned char *bytes, uint32_t count) {
    size_t n = count;
    if (count > SHARE_SEQ_MAX)
        n = strnlen(reinterpret_cast<const char *>(bytes), SHARE_SEQ_MAX);
    std::string s;
    char hex[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        s += hex;
    }
    return s;
}

bool share_name_valid(const char *name) {
    return WI_NetNameValidate(nullptr, name, NAMETYPE_SHARE, 0) == 0 && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

uint32_t share_acl_mask(uint16_t flags) {
    if (!(flags & 0x7F) || (flags & 0x70))
        return 0x1F01FF;
    if (flags & 0x06)
        return 0x1301BF;
    return 0x1200A9;
}

bool share_parse_line(const char *line, bool whole, ShareFields *out, std::string *why) {
    if (!whole) {
        *why = "Line longer than 999 characters.";
        return false;
    }
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
    if (l.size() > SHARE_LINE_MAX) {
        *why = "Line longer than 999 characters.";
        return false;
    }
    size_t at = 0;
    for (int i = 0; i < SF_COUNT; i++) {
        out->field[i].clear();
        at = l.find_first_not_of(' ', at);
        if (at == std::string::npos)
            continue;
        if (l[at] != '"') {
            *why = "Field " + std::to_string(i + 1) + " is not enclosed in double quotes.";
            return false;
        }
        size_t end = l.find('"', at + 1);
        if (end == std::string::npos) {
            *why = "Field " + std::to_string(i + 1) + " has no closing double quote.";
            return false;
        }
        out->field[i] = l.substr(at + 1, end - at - 1);
        at = end + 1;
        if (at < l.size() && l[at] != ' ') {
            *why = "No blank after field " + std::to_string(i + 1) + ".";
            return false;
        }
    }
    if (at != std::string::npos && l.find_first_not_of(" \t", at) != std::string::npos) {
        *why = "More than 18 fields.";
        return false;
    }
    return true;
}

bool share_from_fields(const ShareFields &in, bool keep_password, const char *admin_home,
                       SHAREENTRY *e, std::string *why) {
    ShareFields f = in;
    for (const Bound &b : kBounds)
        if (f.field[b.field].size() > b.max) {
            *why = std::string(b.label) + " too long (at most " + std::to_string(b.max) +
                   " characters).";
            return false;
        }
    memset(e, 0, sizeof *e);
    std::string &name = f.field[SF_NAME];
    strupper(name.data());
    if (!keep_password)
        strupper(f.field[SF_PASSWD].data());
    if (name.empty()) {
        *why = "No share name given.";
        return false;
    }
    if (Share_match(name.c_str(), nullptr) == 1) {
        *why = "Entry " + name + " already exists";
        return false;
    }
    if (!share_name_valid(name.c_str())) {
        *why = "\tInvalid share name " + name;
        return false;
    }
    size_t bad = name.find_first_of("\\: ");
    if (bad != std::string::npos) {
        *why = std::string("\tInvalid character (") + name[bad] + ") in sharename.";
        return false;
    }
    if (name.back() == '.' && (name.size() < 2 || name[name.size() - 2] != '.')) {
        *why = "\tsharename can't end in .";
        return false;
    }
    int type = share_type_of(f.field[SF_TYPE].c_str());
    if (type < 0) {
        *why = "Illegal type \"" + f.field[SF_TYPE] + "\": use d, p, c or i.";
        return false;
    }
    bool printer = type == 1, admin = name == "ADMIN$", ipc = name == "IPC$";
    std::string &perm = f.field[SF_PERM];
    if (perm.empty())
        perm = printer ? "wc" : "rwcxda";
    uint16_t flags;
    if (!share_perm_parse(perm.c_str(), &flags)) {
        *why = "Illegal permission value \"" + perm + "\": use letters of rwcxdapngs.";
        return false;
    }
    unsigned long users, priority, start, stop;
    if (!share_number(f.field[SF_MAXUSERS].c_str(), 0xFFFF, &users)) {
        *why = "Illegal maximum users \"" + f.field[SF_MAXUSERS] + "\": use 0 to 65535.";
        return false;
    }
    if (users == 0)
        users = admin ? 2 : 0xFFFF;
    std::string &path = f.field[SF_PATH], &remark = f.field[SF_REMARK];
    if (admin) {
        path = admin_home;
        if (path.size() > 128) {
            *why = "The owner account's home directory is too long for a share path.";
            return false;
        }
        if (remark.empty())
            remark = "Remote Admin";
    } else if (ipc) {
        path.clear();
        if (remark.empty())
            remark = "Remote IPC";
    } else if (path.empty()) {
        *why = "No local path given.";
        return false;
    }
    bad = path.find(' ');
    if (bad != std::string::npos) {
        *why = "\tInvalid character ( ) in path.";
        return false;
    }
    size_t npre = 0, npost = 0;
    if (!share_seq_parse(f.field[SF_PRESET].c_str(), e->preset_seq, &npre) ||
        !share_seq_parse(f.field[SF_POST].c_str(), e->post_seq, &npost)) {
        *why = "This string contains invalid sequences.";
        return false;
    }
    if (!share_number(f.field[SF_PRIORITY].c_str(), 9, &priority) ||
        !share_number(f.field[SF_START].c_str(), 1439, &start) ||
        !share_number(f.field[SF_STOP].c_str(), 1439, &stop)) {
        *why = "Illegal priority, start or stop time: priority 0-9, times 0-1439 minutes.";
        return false;
    }
    std::string &params = f.field[SF_PARAMETERS];
    if (printer) {
        if (priority == 0)
            priority = 5;
        if (stop == 0)
            stop = 1439;
        if (params.empty())
            params = kDefaultParameters;
    }
    copy(e->sharename, name);
    e->type = uint16_t(type);
    copy(e->remark, remark);
    e->perm = flags;
    e->maxusers = uint16_t(users);
    copy(e->physname, path);
    copy(e->passwd, f.field[SF_PASSWD]);
    copy(e->cmdstring, f.field[SF_CMDSTRING]);
    e->preset_cnt = uint32_t(npre);
    e->post_cnt = uint32_t(npost);
    e->priority = uint8_t(priority * 4);
    e->starttime = uint16_t(start);
    e->stoptime = uint16_t(stop);
    copy(e->separator, f.field[SF_SEPARATOR]);
    copy(e->parameters, params);
    copy(e->queue_remark, f.field[SF_QREMARK]);
    return true;
}

std::string share_field_text(const SHAREENTRY *e, int n, bool listing) {
    switch (n) {
    case 1:
        return text_of(e->sharename, sizeof e->sharename);
    case 2:
        return e->type < 4 ? std::string(1, kTypes[e->type]) : std::string();
    case 3:
        return text_of(e->remark, sizeof e->remark);
    case 4:
        return share_perm_text(e->perm);
    case 5:
        return listing && e->maxusers == 0xFFFF ? "UNLIMITED" : std::to_string(e->maxusers);
    case 6:
        return text_of(e->physname, sizeof e->physname);
    case 7:
        return text_of(e->passwd, sizeof e->passwd);
    case 8:
        return text_of(e->cmdstring, sizeof e->cmdstring);
    case 9:
        return std::to_string(e->preset_cnt);
    case 10:
        return share_seq_text(e->preset_seq, e->preset_cnt);
    case 11:
        return std::to_string(e->post_cnt);
    case 12:
        return share_seq_text(e->post_seq, e->post_cnt);
    case 13:
        return std::to_string(e->priority / 4);
    case 14:
        return std::to_string(e->starttime);
    case 15:
        return std::to_string(e->stoptime);
    case 16:
        return text_of(e->separator, sizeof e->separator);
    case 17:
        return text_of(e->parameters, sizeof e->parameters);
    case 18:
        return text_of(e->queue_remark, sizeof e->queue_remark);
    case 19:
        return text_of(e->driver_name, sizeof e->driver_name);
    case 20:
        return text_of(e->driver_data, sizeof e->driver_data);
    }
    return std::string();
}
