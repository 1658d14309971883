// The grammar's conditions and the word predicates that sort the words of a command line into
// token classes (several of them also normalise the word in place).
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/names.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

extern "C" {
unsigned ParserError;
}

namespace {

bool name_ok(const char *w, unsigned type, unsigned flags = 0) {
    return I_NetNameValidate(nullptr, w, type, flags) == 0;
}

// The local classification of a path; false on a classification error.
bool path_type(const char *w, uint32_t *type) {
    *type = 0;
    return net_api->I_NetPathType(nullptr, w, type, 0) == 0;
}

bool type_in(const char *w, std::initializer_list<uint32_t> types) {
    uint32_t t;
    if (!path_type(w, &t))
        return false;
    for (uint32_t x : types)
        if (t == x)
            return true;
    return false;
}

bool is_star(const char *w) {
    return strcmp(w, "*") == 0;
}

bool only_of(const char *s, const char *letters) {
    for (; *s; ++s)
        if (!strchr(letters, toupper((unsigned char)*s)))
            return false;
    return true;
}

// Splits the word at its first sep for the length of a check; the separator is put back when
// the object goes.
struct Split {
    char *at = nullptr;
    char saved = 0;
    Split(char *w, char sep) {
        at = strchr(w, sep);
        if (at) {
            saved = *at;
            *at = '\0';
        }
    }
    ~Split() {
        if (at)
            *at = saved;
    }
    char *rest() const { return at ? at + 1 : nullptr; }
};

constexpr uint32_t RESOURCE_TYPES[] = {0x2006, 0x2002, 0x4000, 0x2B02, 0x2C02, 0x2D02};

bool resource_word(const char *w) {
    return strcasecmp(w, "\\PIPE") == 0 || strcasecmp(w, "\\PRINT") == 0 ||
           strcasecmp(w, "\\COMM") == 0;
}

typedef int (*Pred)(char *);
struct PredName {
    const char *name;
    Pred pred;
};
#define P(x)                                                                                       \
    { #x, x }
const PredName PREDICATES[] = {
    P(IsComputerName),   P(IsComputerNameShare), P(IsDeviceName),      P(IsResource),
    P(IsResourceOZK),    P(IsAccessSetting),     P(IsPathname),        P(IsPathnameOZK),
    P(IsPathnameOrUNC),  P(IsPathnameOrUNCOZK),  P(IsNumber),          P(IsNetname),
    P(IsMsgid),          P(IsUsername),          P(IsUsernamePrompt),  P(IsMsgname),
    P(IsPassword),       P(IsSharePassword),     P(IsShareAssignment), P(IsAnyShareAssign),
    P(IsAdminShare),     P(IsPrintDest),         P(IsGroupname),       P(IsDomainname),
    P(IsNtAliasname),    P(IsQualifiedUsername), P(IsPermsSetting),    P(IsRemoteResource),
    P(IsAuditingSetting)};
#undef P

// One condition, resolved from its name once.
struct Check {
    enum Kind { VALIDATE, NOSW, ONESW, TWOSW, ADMIN, NOSW_OPT, ONESW_OPT, PRED } kind;
    const SwitchTab *table;
    Pred pred;
};

std::vector<Check> resolve() {
    std::vector<Check> out;
    for (int k = 0; k < xx_ncond(); ++k) {
        std::string n = xx_cond_name(k);
        Check c{Check::PRED, nullptr, nullptr};
        if (n.compare(0, 17, "ValidateSwitches:") == 0) {
            c.kind = Check::VALIDATE;
            c.table = net_switch_table(n.c_str() + 17);
        } else if (n == "noswitch") {
            c.kind = Check::NOSW;
        } else if (n == "oneswitch") {
            c.kind = Check::ONESW;
        } else if (n == "twoswitch") {
            c.kind = Check::TWOSW;
        } else if (n == "IsAdminCommand") {
            c.kind = Check::ADMIN;
        } else if (n == "noswitch_optional") {
            c.kind = Check::NOSW_OPT;
        } else if (n == "oneswitch_optional") {
            c.kind = Check::ONESW_OPT;
        } else {
            for (const PredName &p : PREDICATES)
                if (n == p.name)
                    c.pred = p.pred;
        }
        if ((c.kind == Check::VALIDATE && !c.table) || (c.kind == Check::PRED && !c.pred)) {
            fprintf(stderr, "net grammar: no check %s\n", n.c_str());
            abort();
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

extern "C" {

int xxcondition(int number, char **slots) {
    static const std::vector<Check> checks = resolve();
    if (number < 0 || number >= (int)checks.size())
        return 0;
    const Check &c = checks[(size_t)number];
    switch (c.kind) {
    case Check::VALIDATE:
        return ValidateSwitches(0, c.table);
    case Check::NOSW:
        return noswitch();
    case Check::ONESW:
        return oneswitch();
    case Check::TWOSW:
        return twoswitch();
    case Check::ADMIN:
        return IsAdminCommand();
    case Check::NOSW_OPT:
        return noswitch_optional(swtxt_SW_DOMAIN);
    case Check::ONESW_OPT:
        return oneswitch_optional(swtxt_SW_DOMAIN);
    case Check::PRED:
        return slots[0] && slots[0] != (char *)1 ? c.pred(slots[0]) : 0;
    }
    return 0;
}

int IsNumber(char *w) {
    if (!*w)
        return 0;
    for (char *p = w; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return 0;
    return 1;
}

int IsMsgid(char *w) {
    if (IsNumber(w))
        return 1;
    return strlen(w) > 3 && IsNumber(w + 3);
}

int IsUsername(char *w) {
    return name_ok(w, NAMETYPE_USER);
}

int IsNtUsername(char *w) {
    return name_ok(w, NAMETYPE_USER, LM2X_COMPATIBLE);
}

int IsGroupname(char *w) {
    return name_ok(w, NAMETYPE_GROUP);
}

int IsNtAliasname(char *w) {
    return name_ok(w, NAMETYPE_GROUP, LM2X_COMPATIBLE);
}

int IsDomainname(char *w) {
    return name_ok(w, NAMETYPE_DOMAIN);
}

int IsNetname(char *w) {
    return name_ok(w, NAMETYPE_SHARE);
}

int IsUsernamePrompt(char *w) {
    return is_star(w) || IsUsername(w);
}

int IsMsgname(char *w) {
    return is_star(w) || name_ok(w, NAMETYPE_MESSAGE);
}

int IsPassword(char *w) {
    return is_star(w) || name_ok(w, NAMETYPE_PASSWORD);
}

int IsSharePassword(char *w) {
    return is_star(w) || (strlen(w) <= 8 && name_ok(w, NAMETYPE_PASSWORD));
}

int IsAdminShare(char *w) {
    return strcasecmp(w, "IPC$") == 0 || strcasecmp(w, "ADMIN$") == 0;
}

int IsComputerName(char *w) {
    return type_in(w, {ITYPE_UNC_COMPNAME});
}

int IsComputerNameShare(char *w) {
    uint32_t t;
    if (!path_type(w, &t) || !(t & 0x1000) || t == ITYPE_UNC_COMPNAME || strlen(w) < 2)
        return 0;
    int seps = 0;
    for (const char *p = w + 2; *p; ++p)
        seps += *p == '\\' || *p == '/';
    return seps == 1;
}

int IsDeviceName(char *w) {
    uint32_t t;
    if (!path_type(w, &t) || !(t & 0x4000))
        return 0;
    if (t != 0x4000) {
        char *c = strchr(w, ':');
        if (c)
            *c = '\0';
    }
    return 1;
}

int IsPrintDest(char *w) {
    if (strncasecmp(w, "PRINT=", 6) != 0 || !w[6])
        return 0;
    // The device is checked on a copy, then the word is cut at its first ":" after "PRINT=".
    std::string dev = w + 6;
    if (!IsDeviceName(dev.data()))
        return 0;
    char *c = strchr(w + 6, ':');
    if (c)
        *c = '\0';
    return 1;
}

int IsPathname(char *w) {
    return type_in(w, {0x2006, 0x2002, 0x2004, 0x2000});
}

int IsPathnameOrUNC(char *w) {
    return type_in(w, {0x2006, 0x2002, 0x2004, 0x2000, 0x1000});
}

int IsPathnameOZK(char *w) {
    return type_in(w, {0x2006, 0x2002, 0x2004, 0x2000, 0x4010});
}

int IsPathnameOrUNCOZK(char *w) {
    return type_in(w, {0x2006, 0x2002, 0x2004, 0x2000, 0x1000, 0x4010});
}

int IsResource(char *w) {
    if (resource_word(w))
        return 1;
    uint32_t t;
    if (!path_type(w, &t))
        return 0;
    for (uint32_t x : RESOURCE_TYPES)
        if (t == x)
            return 1;
    return 0;
}

int IsResourceOZK(char *w) {
    return IsResource(w);
}

int IsQualifiedUsername(char *w) {
    size_t n = strlen(w);
    if (n > 271)
        return 0;
    if (strchr(w, '\\')) {
        Split s(w, '\\');
        return IsDomainname(w) && IsUsername(s.rest());
    }
    return n <= 257 && IsNtUsername(w);
}

int IsAccessSetting(char *w) {
    Split s(w, ':');
    if (!s.at || !name_ok(w, NAMETYPE_USER, LM2X_COMPATIBLE))
        return 0;
    char rights[17];
    snprintf(rights, sizeof rights, "%s", s.rest());
    for (char *p = rights; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    if (strcmp(rights, "Y") == 0 || strcmp(rights, "N") == 0)
        return 1;
    for (char *p = rights; *p; ++p)
        if (!strchr("RWCXDAP ", *p))
            return 0;
    return 1;
}

int IsPermsSetting(char *w) {
    static const char *const standard[] = {"NoAccess", "List",        "Read",  "Add",
                                           "AddRead",  "FullControl", "Change"};
    static MsgListEntry local[7] = {{6405, nullptr}, {6406, nullptr}, {6407, nullptr},
                                    {6408, nullptr}, {6409, nullptr}, {6410, nullptr},
                                    {6411, nullptr}};
    static bool loaded = false;
    if (!loaded) {
        unsigned longest;
        loaded = true;
        if (GetMessageList(7, local, &longest) != 0)
            for (auto &e : local)
                e.msg_text = nullptr;
    }
    Split user(w, ':');
    if (!user.at || !IsQualifiedUsername(w))
        return 0;
    char *rights = user.rest();
    Split second(rights, ':');
    char *rights2 = second.rest();
    size_t rn = strlen(rights);
    bool star = rn && rights[rn - 1] == '*';
    std::string r(rights, star ? rn - 1 : rn);
    auto letters = [](const std::string &x) {
        if (x.size() > 21 || x.empty())
            return false;
        return strcasecmp(x.c_str(), "N") == 0 || only_of(x.c_str(), "RWXDPO");
    };
    if (letters(r)) {
        if (!rights2)
            return 1;
        return strlen(rights2) <= 21 && letters(rights2);
    }
    if (star)
        return 0;
    for (const char *s : standard)
        if (strcasecmp(r.c_str(), s) == 0)
            return !rights2;
    for (auto &e : local)
        if (e.msg_text && strcasecmp(r.c_str(), e.msg_text) == 0)
            return !rights2;
    return 0;
}

int IsAuditingSetting(char *w) {
    static const char *const items[] = {"SR", "SW", "SX", "SD", "SP", "SO",
                                        "FR", "FW", "FX", "FD", "FP", "FO"};
    Split s(w, ':');
    if (!s.at || !IsQualifiedUsername(w))
        return 0;
    std::string list = s.rest();
    if (list.empty())
        return 0;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
        bool ok = false;
        for (const char *i : items)
            ok = ok || strcasecmp(item.c_str(), i) == 0;
        if (!ok)
            return 0;
        if (comma == std::string::npos)
            return 1;
        start = comma + 1;
    }
}

int IsShareAssignment(char *w) {
    Split s(w, '=');
    if (!s.at || !IsNetname(w))
        return 0;
    char *path = s.rest();
    if (type_in(path, {0x2006, 0x4000}))
        return 1;
    char out[1024];
    unsigned count = 0;
    uint32_t types[64];
    if (I_NetListCanonicalize(nullptr, path, " \t;,", out, sizeof out, &count, types, 64,
                              OUTLIST_TYPE_NULL_NULL | NAMETYPE_PATH) != 0 ||
        count == 0)
        return 0;
    for (unsigned i = 0; i < count; ++i)
        if (types[i] != 0x4010 && types[i] != 0x4020 && types[i] != 0x4050)
            return 0;
    return 1;
}

int IsAnyShareAssign(char *w) {
    Split s(w, '=');
    if (!s.at || !IsNetname(w))
        return 0;
    char out[1024];
    unsigned count = 0;
    uint32_t types[64];
    return I_NetListCanonicalize(nullptr, s.rest(), " \t;,", out, sizeof out, &count, types, 64,
                                 OUTLIST_TYPE_NULL_NULL | NAMETYPE_PATH) == 0 &&
           count > 0;
}

int IsRemoteResource(char *w) {
    std::string server, path = w;
    if (w[0] == '\\' && w[1] == '\\') {
        const char *sep = strchr(w + 2, '\\');
        if (!sep)
            return 0;
        server.assign(w, (size_t)(sep - w));
        path = sep;
    }
    if (path.size() >= 3 && path[1] == ':' && path[2] == '/' && path[0] != 'C' && path[0] != 'c')
        return 0;
    if (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    if (resource_word(path.c_str()))
        return 1;
    uint32_t t = 0;
    int r = net_api->I_NetPathType(server.empty() ? nullptr : server.c_str(), path.c_str(), &t, 0);
    ParserError = (unsigned)r;
    if (r)
        return 0;
    for (uint32_t x : RESOURCE_TYPES)
        if (t == x)
            return 1;
    return 0;
}

int IsSidString(char *w) {
    size_t n = strlen(w);
    return n >= 1 && n <= 256 && (w[0] == 'S' || w[0] == 's');
}

} // extern "C"
