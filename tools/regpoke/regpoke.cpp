// regpoke: the command-line editor of HKEY_LOCAL_MACHINE. It lists a key, shows one value as
// text or bytes, sets a REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ or REG_DWORD value, creates a key or
// deletes a key or a value. It first runs the start-up of the server's registry settings module,
// whose triggers then pass each change under the keys the server watches on to the running
// server, as when the server makes the change itself.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "svc/srvreg.h"
#include "toolscommon/holdsig.h"

namespace {

const uint32_t kAccess = REG_KEY_ALL_ACCESS;
const uint32_t kCreatedNewKey = 1;

const char *prog = "regpoke";
int errors = 0;

[[noreturn]] void fail() {
    errors++;
    exit(errors);
}

[[noreturn]] void usage() {
    fprintf(stderr, "usage:\t%s [ -v ] keyname\n", prog);
    fprintf(stderr, "\t%s [ -b | -s | -v ] keyname valuename\n", prog);
    fprintf(stderr, "\t%s keyname valuename valuetype value\n", prog);
    fprintf(stderr, "\t%s keyname valuename REG_MULTI_SZ s1 [ s2 ... ]\n", prog);
    fprintf(stderr, "\t%s -a keyname [ classname | valuename valuetype value ]\n", prog);
    fprintf(stderr, "\t%s -d keyname [ valuename ]\n", prog);
    fprintf(stderr, "%s%s%s%s%s%s%s%s%s%s",
            "\n'keyname' identifies the particular HKEY_LOCAL_MACHINE key, such as:\n"
            "\tSYSTEM/CurrentControlSet/Services/QuorvaneServer/Parameters\n",
            "\n'valuetype' can be REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, or REG_DWORD\n", "\n",
            "'-v' requests verbose information on a particular key\n",
            "'-s' requests that registry key values be reported as strings (the default)\n",
            "'-b' requests that a single registry key value be reported as binary.\n",
            "'-a' adds or modifies keyname or valuename.\n", "'-d' deletes keyname or valuename.\n",
            "\n", "");
    exit(1);
}

const char *type_name(uint32_t type) {
    static const char *const names[] = {"REG_NONE",
                                        "REG_SZ",
                                        "REG_EXPAND_SZ",
                                        "REG_BINARY",
                                        "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",
                                        "REG_MULTI_SZ",
                                        "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR",
                                        "REG_RESOURCE_REQUIREMENTS_LIST"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

// ---- Values to store -----------------------------------------------------------------------

// A REG_DWORD from its text; false for a text the rules refuse (its message is printed).
bool dword_value(const char *text, uint32_t *out) {
    if (strcmp(text, "-1") == 0 || strcasecmp(text, "unlimited") == 0) {
        *out = 0xFFFFFFFFu;
        return true;
    }
    uint64_t v = 0;
    if (text[0] == 'x' || text[0] == 'X') {
        size_t digits = 0;
        for (const char *p = text + 1; *p; p++, digits++) {
            if (!isxdigit(uint8_t(*p)) || digits == 8) {
                fprintf(stderr, "invalid hexadecimal value <%s>\n", text);
                return false;
            }
            v = v * 16 + uint64_t(isdigit(uint8_t(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
        }
    } else if (text[0] == '0') {
        // Every decimal digit counts, 8 and 9 included, each multiplying by 8.
        for (const char *p = text + 1; *p; p++) {
            if (!isdigit(uint8_t(*p)) || (v = v * 8 + uint64_t(*p - '0')) > 0xFFFFFFFFu) {
                fprintf(stderr, "invalid octal value <%s>\n", text);
                return false;
            }
        }
    } else {
        // atoi's rules: blanks, a sign, the digits up to the first other character.
        const char *p = text;
        while (isspace(uint8_t(*p)))
            p++;
        bool neg = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        for (; isdigit(uint8_t(*p)); p++) {
            v = v * 10 + uint64_t(*p - '0');
            if (v > (neg ? 0x80000000u : 0xFFFFFFFFu)) {
                fprintf(stderr, "invalid decimal value <%s>\n", text);
                return false;
            }
        }
        if (neg)
            v = uint64_t(-int64_t(v));
    }
    *out = uint32_t(v);
    return true;
}

// The data of a set: type and bytes from the type name and the value arguments.
void value_data(const char *type, char **args, int n, uint32_t *out_type,
                std::vector<unsigned char> *data) {
    std::string s = args[0];
    if (strcmp(type, "REG_SZ") == 0 || strcmp(type, "REG_EXPAND_SZ") == 0) {
        *out_type = type[4] == 'E' ? REG_EXPAND_SZ : REG_SZ;
        if (*out_type == REG_EXPAND_SZ)
            for (char &c : s)
                c = c == '/' ? '\\' : c;
        data->assign(s.begin(), s.end());
        data->push_back(0);
    } else if (strcmp(type, "REG_MULTI_SZ") == 0) {
        *out_type = REG_MULTI_SZ;
        data->clear();
        for (int i = 0; i < n; i++) {
            data->insert(data->end(), args[i], args[i] + strlen(args[i]));
            data->push_back(0);
        }
        if (!(n == 1 && !*args[0]))
            data->push_back(0);
    } else if (strcmp(type, "REG_DWORD") == 0) {
        *out_type = REG_DWORD;
        uint32_t v;
        if (!dword_value(args[0], &v))
            fail();
        data->assign(4, 0);
        memcpy(data->data(), &v, 4);
    } else {
        fprintf(stderr, "value type <%s> not supported\n", type);
        fail();
    }
}

// ---- Output --------------------------------------------------------------------------------

// The text of a string value, NUL-terminated whatever the stored bytes.
std::string text_of(const unsigned char *data, uint32_t size) {
    return std::string(reinterpret_cast<const char *>(data), strnlen((const char *)data, size));
}

void listing_line(const char *name, uint32_t type, const unsigned char *data, uint32_t size) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        printf("%s:%s:%s\n", name, type_name(type), text_of(data, size).c_str());
    } else if (type == REG_DWORD && size >= 4) {
        int32_t v;
        memcpy(&v, data, 4);
        printf("%s:%s:%d\n", name, type_name(type), v);
    } else {
        printf("%s:%s:ValueLength=%d\n", name, type_name(type), int(size));
    }
}

enum Mode { M_STRING, M_BINARY, M_VERBOSE, M_ADD, M_DELETE };

void show(Mode mode, const char *name, uint32_t type, const unsigned char *data, uint32_t size) {
    if (mode == M_VERBOSE) {
        listing_line(name, type, data, size);
    } else if (mode == M_BINARY) {
        for (uint32_t i = 0; i < size; i++) {
            printf(" %.2x", data[i]);
            if (i % 16 == 15)
                printf("\n");
        }
        if (size % 16)
            printf("\n");
    } else if (type == REG_DWORD && size >= 4) {
        int32_t v;
        memcpy(&v, data, 4);
        printf("%d\n", v);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        printf("%s\n", text_of(data, size).c_str());
    } else if (type == REG_MULTI_SZ) {
        if (size <= 1) {
            printf("\n");
            return;
        }
        uint32_t end = size - 1, pos = 0;
        while (pos < end) {
            std::string s = text_of(data + pos, end - pos);
            printf("%s\n", s.c_str());
            pos += uint32_t(s.size()) + 1;
        }
    } else {
        printf("<%s:ValueLength=%d>\n", type_name(type), int(size));
    }
}

// Reads a value: type, and the data in a new buffer of size + 1 bytes (NUL-terminated).
unsigned char *read_value(REGISTRY_HANDLE *h, const char *name, uint32_t *type, uint32_t *size) {
    if (T_RegQueryValueEx(h, name, nullptr, type, nullptr, size) != 0) {
        fprintf(stderr, "error reading value <%s>\n", name);
        fail();
    }
    auto *data = static_cast<unsigned char *>(lmcalloc(1, size_t(*size) + 1));
    if (!data) {
        fprintf(stderr, "memory allocation failure\n");
        fail();
    }
    if (T_RegQueryValueEx(h, name, nullptr, type, data, size) != 0) {
        fprintf(stderr, "error reading value <%s>\n", name);
        fail();
    }
    return data;
}

struct KeyInfo {
    std::string class_name;
    uint32_t subkeys = 0, max_subkey = 0, max_class = 0, values = 0, max_value_name = 0;
    uint32_t max_value_data = 0, sd_length = 0, last_write = 0;
};

KeyInfo query_info(REGISTRY_HANDLE *h, const std::string &key) {
    KeyInfo k;
    std::vector<char> cls(256);
    for (;;) {
        uint32_t size = uint32_t(cls.size());
        uint32_t e = T_RegQueryInfoKey(h, cls.data(), &size, nullptr, &k.subkeys, &k.max_subkey,
                                       &k.max_class, &k.values, &k.max_value_name,
                                       &k.max_value_data, &k.sd_length, &k.last_write);
        if (e == REG_ERROR_MORE_DATA && size >= cls.size() && size < (1u << 20)) {
            cls.resize(size_t(size) + 1);
            continue;
        }
        if (e != 0) {
            fprintf(stderr, "error reading key <%s>\n", key.c_str());
            fail();
        }
        k.class_name.assign(cls.data(), strnlen(cls.data(), cls.size()));
        return k;
    }
}

REGISTRY_HANDLE *open_key(REGISTRY_HANDLE *root, const std::string &key) {
    REGISTRY_HANDLE *h = nullptr;
    if (T_RegOpenKeyEx(root, key.c_str(), 0, kAccess, &h) != 0) {
        fprintf(stderr, "error opening key <%s>\n", key.c_str());
        fail();
    }
    return h;
}

void list(REGISTRY_HANDLE *h, const std::string &key, const KeyInfo &info, bool verbose,
          char *names, uint32_t names_size, bool names_ok) {
    if (verbose) {
        time_t t = info.last_write;
        printf("KeyName\t\t\t%s\n", key.c_str());
        printf("ClassName\t\t%s\n", info.class_name.c_str());
        printf("NumberOfSubkeys\t\t%d\n", int(info.subkeys));
        printf("LengthLongestSubkeyName\t%d\n", int(info.max_subkey));
        printf("LengthSecurityDescriptor %d\n", int(info.sd_length));
        printf("MaxValueNameLength\t%d\n", int(info.max_value_name));
        printf("MaxValueDataLength\t%d\n", int(info.max_value_data));
        printf("LastWriteTime\t\t%s", ctime(&t));
        std::vector<char> sub(size_t(info.max_subkey) + 1);
        for (uint32_t i = 0;; i++) {
            uint32_t size = uint32_t(sub.size());
            if (T_RegEnumKeyEx(h, i, sub.data(), &size, nullptr, nullptr, nullptr, nullptr) != 0)
                break;
            if (i == 0)
                printf("Subkeys:\n");
            printf("\t%s\n", sub.data());
        }
    }
    if (!names_ok)
        fail();
    for (uint32_t i = 0;; i++) {
        uint32_t size = names_size;
        if (T_RegEnumValue(h, i, names, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        uint32_t type = 0, len = 0;
        unsigned char *data = read_value(h, names, &type, &len);
        listing_line(names, type, data, len);
        lmfree(data);
    }
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    DebugSetProgramName(argv[0]);
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);

    Mode mode = M_STRING;
    int c;
    while ((c = getopt(argc, argv, "+svbad?")) != -1) {
        switch (c) {
        case 's':
            mode = M_STRING;
            break;
        case 'v':
            mode = M_VERBOSE;
            break;
        case 'b':
            mode = M_BINARY;
            break;
        case 'a':
            mode = M_ADD;
            break;
        case 'd':
            mode = M_DELETE;
            break;
        default:
            usage();
        }
    }
    if (optind >= argc)
        usage();
    std::string key = argv[optind];
    char **rest = argv + optind + 1;
    int n = argc - optind - 1;

    // Start-up as the registry loader does it, then the server module's own.
    bool attached = Shmem_attach() == 0;
    unsigned char *control = nullptr;
    if (attached)
        Shmem_setglob(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &control, nullptr,
                      nullptr, nullptr, nullptr);
    hold_signals(1);
    SamIInitialize(attached ? 1 : 0);
    AdtInitialize(attached ? control : nullptr, 0);
    hold_signals(0);
    if (RegInit(1) != 0) {
        fprintf(stderr,
                "Error initializing registry. \nVerify that registry exists and is sane.\n");
        fail();
    }
    if (srvreg_hklm() == HKEY_LOCAL_MACHINE) {
        fprintf(stderr, "Error Connect Registry for Local Machine Handle.\n");
        fail();
    }
    if (SrvLocalRegistryInit() != 0) {
        fprintf(stderr, "Error SrvLocalRegistryInit.\n");
        fail();
    }
    REGISTRY_HANDLE *hklm = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0) {
        fprintf(stderr, "error opening KEY_LOCAL_MACHINE\n");
        fail();
    }

    if (key.find('/') != std::string::npos && key.find('\\') == std::string::npos)
        for (char &ch : key)
            ch = ch == '/' ? '\\' : ch;

    enum Action { LIST, SHOW, SET, DELETE_KEY, DELETE_VALUE, CREATE_KEY } action;
    const char *value_name = n >= 1 ? rest[0] : nullptr;
    if (mode == M_ADD && n <= 1) {
        action = CREATE_KEY;
    } else if (mode == M_DELETE) {
        if (n > 1)
            usage();
        action = n == 0 ? DELETE_KEY : DELETE_VALUE;
    } else if (n == 0) {
        action = LIST;
    } else if (n == 1) {
        action = SHOW;
    } else if (n == 2) {
        usage();
    } else {
        action = SET;
    }
    uint32_t set_type = 0;
    std::vector<unsigned char> set_data;
    if (action == SET)
        value_data(rest[1], rest + 2, n - 2, &set_type, &set_data);

    REGISTRY_HANDLE *h = nullptr;
    std::string open_name = key;
    bool open_needed = true;
    if (action == CREATE_KEY) {
        while (!key.empty() && key.back() == '\\')
            key.pop_back();
        size_t slash = key.rfind('\\');
        open_needed = slash != std::string::npos;
        if (open_needed)
            open_name = key.substr(0, slash);
    }
    if (action == SET && mode != M_ADD) {
        uint32_t disp = 0;
        if (T_RegCreateKeyEx(hklm, key.c_str(), 0, nullptr, 0, kAccess, nullptr, &h, &disp) != 0) {
            fprintf(stderr, "error opening key <%s>\n", key.c_str());
            fail();
        }
        if (disp == kCreatedNewKey)
            fprintf(stderr, "The Key <%s> has been created.\n", key.c_str());
    } else if (open_needed) {
        h = open_key(hklm, open_name);
    }

    KeyInfo info;
    char *names = nullptr;
    uint32_t names_size = 256;
    bool names_ok = true;
    if (h) {
        info = query_info(h, open_name);
        names = static_cast<char *>(lmmalloc(names_size));
        if (names && info.max_value_name + 1 > names_size) {
            char *grown = static_cast<char *>(lmrealloc(names, info.max_value_name + 1));
            if (grown) {
                names = grown;
                names_size = info.max_value_name + 1;
            } else {
                fprintf(stderr, "realloc of %d bytes failed\n", int(info.max_value_name + 1));
                names_ok = false;
            }
        }
        if (!names) {
            fprintf(stderr, "memory allocation failure\n");
            fail();
        }
    }

    switch (action) {
    case LIST:
        list(h, key, info, mode == M_VERBOSE, names, names_size, names_ok);
        break;
    case SHOW: {
        uint32_t type = 0, size = 0;
        unsigned char *data = read_value(h, value_name, &type, &size);
        show(mode, value_name, type, data, size);
        lmfree(data);
        break;
    }
    case SET: {
        uint32_t type = 0;
        bool exists = mode == M_ADD &&
                      T_RegQueryValueEx(h, value_name, nullptr, &type, nullptr, nullptr) == 0;
        if (exists)
            fprintf(stderr, "<%s> exists, do not specify with -a flag.\n", value_name);
        if (T_RegSetValueEx(h, value_name, 0, set_type, set_data.data(),
                            uint32_t(set_data.size())) != 0) {
            fprintf(stderr, "error setting value <%s>\n", value_name);
            fail();
        }
        if (!exists)
            fprintf(stderr, "The value <%s %s> has been created.\n", key.c_str(), value_name);
        break;
    }
    case DELETE_KEY:
        if (T_RegDeleteKey(hklm, key.c_str()) != 0) {
            fprintf(stderr, "error deleting key <%s>\n", key.c_str());
            fail();
        }
        fprintf(stderr, "The Key <%s> has been deleted.\n", key.c_str());
        break;
    case DELETE_VALUE:
        if (T_RegDeleteValue(h, value_name) != 0) {
            fprintf(stderr, "error deleting valuename <%s %s>\n", key.c_str(), value_name);
            fail();
        }
        fprintf(stderr, "The Value <%s %s> has been deleted.\n", key.c_str(), value_name);
        break;
    case CREATE_KEY: {
        REGISTRY_HANDLE *k = nullptr;
        uint32_t disp = 0;
        if (T_RegCreateKeyEx(hklm, key.c_str(), 0, n == 1 ? rest[0] : nullptr, 0, kAccess, nullptr,
                             &k, &disp) != 0) {
            fprintf(stderr, "error opening key <%s>\n", key.c_str());
            fail();
        }
        if (disp == kCreatedNewKey)
            fprintf(stderr, "The Key <%s> has been created.\n", key.c_str());
        query_info(k, key);
        T_RegCloseKey(k);
        break;
    }
    }
    if (h)
        T_RegCloseKey(h);
    T_RegCloseKey(hklm);
    lmfree(names);
    fflush(stdout);
    return errors;
}
