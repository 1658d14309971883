// keldor: fills the registry from a control file read on standard input. Key lines name a key
// under HKEY_LOCAL_MACHINE or HKEY_USERS, control lines give its class and security template,
// value lines its values. Keys and values are written in file order; the first error ends the run.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/ntacl.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/audit.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

namespace {

constexpr size_t kLineSize = 16384;
constexpr size_t kMaxValueName = 1024;
constexpr uint32_t kFirstDataSize = 4096;

const char kLocalMachine[] = "\\HKEY_LOCAL_MACHINE\\";
const char kUsers[] = "\\HKEY_USERS\\";

enum KeyState { KS_NONE = 0, KS_NAMED = 1, KS_CLASSED = 2, KS_CREATED = 3 };

struct CurrentKey {
    std::string name; // as written on the key line
    REGISTRY_HANDLE *root = nullptr;
    std::string path; // under the root
    std::string class_name;
    PSECURITY_DESCRIPTOR sd = nullptr;
    REGISTRY_HANDLE *handle = nullptr;
    uint32_t disposition = 0;
    KeyState state = KS_NONE;
};

struct Value {
    std::string name;
    uint32_t type = 0;
    unsigned char *data = nullptr;
    uint32_t length = 0;
    uint32_t size = 0;
    bool keep = false;
    ~Value() { lmfree(data); }
};

int errors = 0;
int line_no = 0;
bool force = false;
char line[kLineSize];
// A line read ahead by a binary or multi-string block; it is consumed with the block.
bool have_input = true;

REGISTRY_HANDLE *hklm = nullptr;
REGISTRY_HANDLE *hku = nullptr;
PSID domain_users = nullptr;
PSID replicators = nullptr;
CurrentKey key;

[[noreturn]] void stop() {
    errors++;
    exit(errors);
}

bool read_line() {
    if (!fgets(line, sizeof line, stdin))
        return false;
    line_no++;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = '\0';
    return true;
}

void open_roots() {
    if (hklm)
        return;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0) {
        fprintf(stderr, "error opening HKEY_LOCAL_MACHINE key\n");
        stop();
    }
    if (T_RegConnectRegistry(nullptr, HKEY_USERS, &hku) != 0) {
        fprintf(stderr, "error opening HKEY_USERS key\n");
        stop();
    }
}

// ---- Security templates ------------------------------------------------------------------

// The SID of the account domain's Domain Users group and the Replicator alias, made once.
PSID *domain_users_sid() {
    if (!domain_users && SeAccountDomainSid)
        RtlBuildExtendedSid(&domain_users, SeAccountDomainSid, 513);
    return &domain_users;
}

PSID *replicators_sid() {
    if (!replicators) {
        SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
        RtlAllocateAndInitializeSid(&nt, 2, 32, 552, 0, 0, 0, 0, 0, 0, &replicators);
    }
    return &replicators;
}

constexpr uint8_t kInherit = 3;
constexpr ACCESS_MASK kAll = 0xF003F, kRead = 0x20019, kSpecial = 0x3001F;

enum Who { ADMINS, WORLD, SYSTEM, CREATOR, SERVEROPS, DOMUSERS, REPL };

PSID *sid_of(Who w) {
    switch (w) {
    case ADMINS:
        return &SeAliasAdminsSid;
    case WORLD:
        return &SeWorldSid;
    case SYSTEM:
        return &SeLocalSystemSid;
    case CREATOR:
        return &SeCreatorOwnerSid;
    case SERVEROPS:
        return &SeAliasSystemOpsSid;
    case DOMUSERS:
        return domain_users_sid();
    case REPL:
        return replicators_sid();
    }
    return nullptr;
}

struct TemplateAce {
    Who who;
    ACCESS_MASK mask;
};

struct Template {
    const char *name;
    TemplateAce aces[5];
    uint32_t count;
    uint8_t inherit;
    Who owner, group;
};

const Template kTemplates[] = {
    {"RootPermissions",
     {{ADMINS, kAll}, {WORLD, kRead}, {SYSTEM, kAll}},
     3,
     kInherit,
     ADMINS,
     SYSTEM},
    {"AdminsFullControl",
     {{ADMINS, kAll}, {WORLD, kRead}, {SYSTEM, kAll}},
     3,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"AdminsReadOnly",
     {{ADMINS, kRead}, {WORLD, kRead}, {SYSTEM, kAll}},
     3,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"EveryoneSpecialAccess",
     {{CREATOR, kAll}, {ADMINS, kAll}, {WORLD, kSpecial}, {SYSTEM, kAll}},
     4,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"ServerOpsRestricted",
     {{CREATOR, kAll}, {ADMINS, kAll}, {SERVEROPS, kSpecial}, {WORLD, kRead}, {SYSTEM, kAll}},
     5,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"AdminsRestricted",
     {{ADMINS, kSpecial}, {WORLD, kRead}, {SYSTEM, kAll}},
     3,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"CreatorFullControl",
     {{CREATOR, kAll}, {ADMINS, kAll}, {WORLD, kRead}, {SYSTEM, kAll}},
     4,
     kInherit,
     ADMINS,
     DOMUSERS},
    {"AdminsOnly", {{ADMINS, kAll}}, 1, 0, ADMINS, ADMINS},
    {"AdminsFullCtrlReplRO", {{ADMINS, kAll}, {REPL, kRead}}, 2, 0, ADMINS, ADMINS},
};

PSECURITY_DESCRIPTOR build_template(const Template &t) {
    ACE_TEMPLATE aces[5];
    for (uint32_t i = 0; i < t.count; i++)
        aces[i] = ACE_TEMPLATE{0, t.inherit, 0, t.aces[i].mask, sid_of(t.aces[i].who)};
    PSID *owner = sid_of(t.owner), *group = sid_of(t.group);
    if (!*owner || !*group)
        return nullptr;
    for (uint32_t i = 0; i < t.count; i++)
        if (!*aces[i].Sid)
            return nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (NetpCreateSecurityDescriptor(aces, t.count, *owner, *group, &sd) != 0)
        return nullptr;
    return sd;
}

// Owner Administrators and group Domain Users, given to every key created.
PSECURITY_DESCRIPTOR build_ownership() {
    PSID *group = domain_users_sid();
    if (!SeAliasAdminsSid || !*group || !SeLocalSystemSid)
        return nullptr;
    ACE_TEMPLATE ace{0, kInherit, 0, kAll, &SeLocalSystemSid};
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (NetpCreateSecurityDescriptor(&ace, 1, SeAliasAdminsSid, *group, &sd) != 0)
        return nullptr;
    return sd;
}

// ---- Keys ----------------------------------------------------------------------------------

void create_key() {
    open_roots();
    uint32_t e = T_RegCreateKeyEx(key.root, key.path.c_str(), 0, key.class_name.c_str(), 0, kAll,
                                  nullptr, &key.handle, &key.disposition);
    if (e != 0) {
        fprintf(stderr, "registry error %u while creating key %s\n", (unsigned)e, key.name.c_str());
        stop();
    }
    key.state = KS_CREATED;
    if (PSECURITY_DESCRIPTOR own = build_ownership()) {
        e = T_RegSetKeySecurity(key.handle, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                own);
        lmfree(own);
        if (e != 0) {
            fprintf(stderr, "error setting ownership on %s\n", key.name.c_str());
            stop();
        }
    }
    if (key.sd && T_RegSetKeySecurity(key.handle, 15, key.sd) != 0) {
        fprintf(stderr, "error setting security key %s\n", key.name.c_str());
        stop();
    }
}

void finish_key() {
    if (key.state == KS_NAMED) {
        fprintf(stderr, "key <%s> has no class name set, and thus cannot be written\n",
                key.name.c_str());
        stop();
    }
    if (key.state == KS_CLASSED) {
        if (force) {
            open_roots();
            T_RegDeleteKey(key.root, key.path.c_str());
        }
        create_key();
    }
    if (key.handle)
        T_RegCloseKey(key.handle);
    lmfree(key.sd);
    key = CurrentKey();
}

void key_line() {
    size_t lm = sizeof kLocalMachine - 1, us = sizeof kUsers - 1;
    REGISTRY_HANDLE **root = nullptr;
    size_t skip = 0;
    if (strncmp(line, kLocalMachine, lm) == 0) {
        root = &hklm;
        skip = lm;
    } else if (strncmp(line, kUsers, us) == 0) {
        root = &hku;
        skip = us;
    } else {
        fprintf(stderr, "line %d: invalid Key name %s\n", line_no, line);
        stop();
    }
    if (key.state == KS_NAMED) {
        fprintf(stderr, "line %d: no class name set for key %s\n", line_no, line);
        stop();
    }
    finish_key();
    open_roots();
    key.name = line;
    key.root = *root;
    key.path = line + skip;
    key.state = KS_NAMED;
}

void control_line() {
    const char *type = line + 1;
    const char *colon = strchr(type, ':');
    if (!colon) {
        fprintf(stderr, "invalid control line %d\n\t%s\n", line_no, line);
        stop();
    }
    std::string ctl(type, colon - type);
    const char *arg = colon + 1;
    if (ctl == "ClassName") {
        if (key.state == KS_NAMED) {
            key.class_name = strcmp(arg, "<NO CLASS>") == 0 ? "" : arg;
            key.state = KS_CLASSED;
        } else if (key.state == KS_CLASSED) {
            fprintf(stderr, "line %d: second class name setting for key %s\n", line_no,
                    key.name.c_str());
            stop();
        } else {
            fprintf(stderr, "line %d: class name directive incorrectly placed in definition\n",
                    line_no);
            stop();
        }
    } else if (ctl == "Security") {
        if (key.state == KS_NONE) {
            fprintf(stderr, "line %d: improper input state\n", line_no);
            stop();
        }
        if (key.sd) {
            fprintf(stderr, "error: overwriting Security Option on line %d: %s\n", line_no, arg);
            stop();
        }
        const Template *t = nullptr;
        for (const Template &c : kTemplates)
            if (strcmp(c.name, arg) == 0)
                t = &c;
        if (!t) {
            fprintf(stderr, "error: invalid Security Option name line %d: %s\n", line_no, arg);
            stop();
        }
        key.sd = build_template(*t);
        if (!key.sd) {
            fprintf(stderr, "line %d: error setting security %s on key %s\n", line_no, arg,
                    key.name.c_str());
            stop();
        }
        if (key.state == KS_CREATED && T_RegSetKeySecurity(key.handle, 15, key.sd) != 0) {
            fprintf(stderr, "line %d: error setting security %s on key %s\n", line_no, arg,
                    key.name.c_str());
            stop();
        }
    } else {
        printf("unknown control type on line %d: %s\n", line_no, ctl.c_str());
    }
}

// ---- Values --------------------------------------------------------------------------------

void append(Value &v, const void *bytes, size_t n) {
    if (v.length + n > v.size) {
        uint64_t size = v.size ? v.size : kFirstDataSize;
        while (size < v.length + n)
            size *= 2;
        unsigned char *grown =
            size > 0xFFFFFFFFu ? nullptr : static_cast<unsigned char *>(lmrealloc(v.data, size));
        if (!grown) {
            fprintf(stderr, "line %d: data of value <%s> is too large.\n", line_no, v.name.c_str());
            stop();
        }
        v.data = grown;
        v.size = uint32_t(size);
    }
    memcpy(v.data + v.length, bytes, n);
    v.length += uint32_t(n);
}

void string_data(Value &v, const char *text, bool path) {
    std::string s = text;
    if (path)
        for (char &c : s)
            if (c == '/')
                c = '\\';
    append(v, s.c_str(), s.size() + 1);
}

void dword_data(Value &v, const char *text) {
    long n;
    if (strcmp(text, "NumericInstallDate") == 0) {
        std::string p = std::string(getozkpath()) + "/datafiles/LongName";
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            fprintf(stderr, "line %d: error processing DWORD string: %s\n", line_no, text);
            stop();
        }
        n = long(st.st_mtime);
    } else {
        int base = 10;
        if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            base = 16;
        else if (text[0] == '0' && text[1] != '\0')
            base = 8;
        char *end = nullptr;
        errno = 0;
        n = strtol(text, &end, base);
        if (end == text) {
            fprintf(stderr, "line %d: bad DWORD data string: %s\n", line_no, text);
            stop();
        }
        if (n > INT32_MAX)
            n = INT32_MAX;
        if (n < INT32_MIN)
            n = INT32_MIN;
        if (n < -1) {
            fprintf(stderr, "line %d: negative DWORD value: %s\n", line_no, text);
            stop();
        }
    }
    uint32_t w = uint32_t(n);
    unsigned char b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    append(v, b, 4);
}

// Reads the continuation lines of a binary value; the line that ends the block is consumed.
void binary_data(Value &v) {
    while ((have_input = read_line())) {
        if (line[0] != ' ' && line[0] != '\t')
            return;
        char *save = nullptr;
        for (char *tok = strtok_r(line, " \t", &save); tok; tok = strtok_r(nullptr, " \t", &save)) {
            char *end = nullptr;
            long b = strtol(tok, &end, 16);
            if (*end != '\0' || b < 0 || b > 0xFF) {
                fprintf(stderr, "line %d: bad binary data format\n\t%s\n", line_no, tok);
                stop();
            }
            unsigned char c = uint8_t(b);
            append(v, &c, 1);
        }
    }
}

void multi_data(Value &v) {
    while ((have_input = read_line())) {
        if (line[0] != '\t')
            break;
        const char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
            p++;
        append(v, p, strlen(p) + 1);
    }
    unsigned char nul = 0;
    append(v, &nul, 1);
}

struct TypeName {
    const char *text;
    uint32_t type;
};
const TypeName kTypes[] = {
    {"REG_SZ", REG_SZ},
    {"REG_SZ_PATH", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_EXPAND_SZ_PATH", REG_EXPAND_SZ},
    {"REG_DWORD", REG_DWORD},
    {"REG_BINARY", REG_BINARY},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
};

void parse_value(Value &v) {
    const char *colon = strchr(line, ':');
    if (!colon) {
        fprintf(stderr, "line %d: bad format: %s\n", line_no, line);
        stop();
    }
    if (size_t(colon - line) > kMaxValueName) {
        fprintf(stderr, "line %d: value name is too long\n", line_no);
        stop();
    }
    v.name.assign(line, colon - line);
    const char *field = colon + 1;
    const char *end = strchr(field, ':');
    if (end && size_t(end - field) == 6 && strncmp(field, "Keeper", 6) == 0) {
        v.keep = true;
        field = end + 1;
        end = strchr(field, ':');
    }
    if (!end) {
        fprintf(stderr, "line %d: bad format of registry datatype:\t%s\n", line_no, colon + 1);
        stop();
    }
    std::string type(field, end - field);
    const char *data = end + 1;
    const TypeName *t = nullptr;
    for (const TypeName &c : kTypes)
        if (type == c.text)
            t = &c;
    if (!t) {
        fprintf(stderr, "line %d: unsupported registry data type: %s\n", line_no, type.c_str());
        stop();
    }
    v.type = t->type;
    bool path = type == "REG_SZ_PATH" || type == "REG_EXPAND_SZ_PATH";
    switch (t->type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        string_data(v, data, path);
        break;
    case REG_DWORD:
        dword_data(v, data);
        break;
    case REG_BINARY:
        binary_data(v);
        break;
    case REG_MULTI_SZ:
        multi_data(v);
        break;
    }
}

void value_line() {
    Value v;
    parse_value(v);
    if (key.state == KS_CLASSED)
        create_key();
    if (key.state != KS_CREATED) {
        fprintf(stderr, "line %d: key is in invalid state\n", line_no);
        return;
    }
    if (v.keep) {
        uint32_t type = 0;
        if (T_RegQueryValueEx(key.handle, v.name.c_str(), nullptr, &type, nullptr, nullptr) == 0)
            return;
    }
    uint32_t e = T_RegSetValueEx(key.handle, v.name.c_str(), 0, v.type, v.data, v.length);
    if (e != 0) {
        fprintf(stderr, "registry error %u while creating key %s\n", (unsigned)e, key.name.c_str());
        stop();
    }
}

int usage(const char *prog) {
    fprintf(stderr, "usage: %s [ -n ][ -v ][ -f ]\n%s%s%s", prog, "\t-n\tdo not change registry\n",
            "\t-v\tenable verbose output\n", "\t-f\tdelete existing keys\n");
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "vnf?")) != -1) {
        switch (c) {
        case 'f':
            force = true;
            break;
        case 'n':
        case 'v':
            break;
        default:
            return usage(argv[0]);
        }
    }

    bool attached = Shmem_attach() == 0;
    hold_signals(true);
    unsigned char *control = nullptr;
    if (attached) {
        Shmem_setglob(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &control, nullptr,
                      nullptr, nullptr, nullptr);
    }
    if (SamIInitialize(attached ? 1 : 0) != 0) {
        fprintf(stderr, "Error initializing SAM.\n");
        stop();
    }
    AdtInitialize(attached ? control : nullptr, 0);
    hold_signals(false);
    if (RegInit(1) != 0) {
        fprintf(stderr,
                "Error initializing registry. \nVerify that registry exists and is sane.\n");
        stop();
    }

    while (have_input && read_line()) {
        // A block that ends on a line of another kind has consumed it: the loop reads the next.
        switch (line[0]) {
        case '\0':
        case '#':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
            break;
        case '\\':
            key_line();
            break;
        case ':':
            control_line();
            break;
        default:
            value_line();
            break;
        }
    }
    finish_key();
    printf("processed %d lines...\n", line_no);
    return 0;
}
