// Static name files: the list from Parameters\Datafiles, the load worker, and the parser of the
// lmhosts form whose lines register static names.
#include "wins/winsprs.h"

#include "cnfint.h"
#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/registry.h"
#include "wins/nmsdb.h"
#include "wins/winsevt.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

uint32_t PrsRunningLoads;
thread_local PrsLoadedFile PrsLastLoaded;

namespace {

const char DEFAULT_FILE[] = "/etc/lmhosts";
const uint32_t VALUE_DATA_MAX = 510;
const uint32_t VALUE_NAME_MAX = 260;
// Static registrations carry no node type of a client; admin 0: they are the loader's, not an
// administrator's, and get no answer either way.
const uint32_t NODE_TYPE_STATIC = 0;

struct LoadRequest {
    DataFileEntry *files;
    uint32_t count;
    int own_thread;
};

DataFileEntry *default_list() {
    auto *e = static_cast<DataFileEntry *>(MscAlloc(sizeof(DataFileEntry), nullptr));
    memcpy(e->Path, DEFAULT_FILE, sizeof DEFAULT_FILE);
    e->Type = REG_EXPAND_SZ;
    return e;
}

void set_list(CnfBlock *block, DataFileEntry *list, uint32_t count) {
    if (block->StaticFiles && block->StaticFiles != list)
        MscFree(block->StaticFiles);
    block->StaticFiles = list;
    block->StaticFileCount = count;
}

} // namespace

void cnf_read_datafiles(CnfBlock *block) {
    intf_record_time(nullptr, WINS_TIME_STATIC_INIT);
    set_list(block, default_list(), 1);
    REGISTRY_HANDLE *key = nullptr;
    if (!CnfParametersKey || T_RegOpenKeyEx(CnfParametersKey, "Datafiles", 0, 0x20019u, &key)) {
        EvtLog(0, EVT_TYPE_INFORMATION, 0x4001101Au, MSC_HERE, nullptr);
        return;
    }
    ExcEnter {
        uint32_t subkeys = 0, values = 0;
        cnf_query_key_info(key, 3, &subkeys, &values);
        DataFileEntry *list = nullptr;
        uint32_t taken = 0;
        if (values) {
            list = static_cast<DataFileEntry *>(MscAlloc(values * sizeof(DataFileEntry), nullptr));
            for (uint32_t i = 0; taken < values; i++) {
                char name[VALUE_NAME_MAX + 1];
                uint32_t name_size = sizeof name, type = 0;
                uint8_t data[VALUE_DATA_MAX + 1];
                uint32_t size = VALUE_DATA_MAX;
                uint32_t e = T_RegEnumValue(key, i, name, &name_size, nullptr, &type, data, &size);
                if (e == REG_ERROR_MORE_DATA)
                    continue; // a path too long for an entry
                if (e)
                    break;
                if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > VALUE_DATA_MAX)
                    continue;
                memcpy(list[taken].Path, data, size);
                list[taken].Path[size] = '\0';
                list[taken].Type = type;
                taken++;
            }
            if (!taken) {
                MscFree(list);
                list = nullptr;
            }
        }
        set_list(block, list, taken);
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC001104Cu, MSC_HERE, nullptr);
    }
    if (uint32_t e = T_RegCloseKey(key)) {
        EvtLog(e, EVT_TYPE_ERROR, 0xC001107Cu, MSC_HERE, nullptr);
        ExcRaise(CNF_EXC_KEY_CLOSE);
    }
}

// ---- The load -----------------------------------------------------------------------------------

void prs_unix_path(char *path) {
    if (char *colon = strchr(path, ':'))
        memmove(path, colon + 1, strlen(colon + 1) + 1);
    bool lower = Scnts && shm_get32(Scnts + SC_MIXEDCASESUPPORT) == 0;
    for (char *p = path; *p; p++) {
        if (*p == '\\')
            *p = '/';
        else if (lower)
            *p = (char)tolower((unsigned char)*p);
    }
}

namespace {

// Opens a static file for reading without blocking on a FIFO or a device, and keeps it only when
// it is a regular file.
int open_static_file(const DataFileEntry *entry, char *shown, size_t shown_size) {
    char expanded[CNF_DATAFILE_PATH];
    const char *path = nullptr;
    snprintf(shown, shown_size, "%s", entry->Path);
    if (!MscExpandName(entry->Type, entry->Path, expanded, sizeof expanded, &path))
        return -1;
    snprintf(shown, shown_size, "%s", path);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    PrsLastLoaded = PrsLoadedFile{true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return fd;
}

uint32_t static_worker(LoadRequest *request) {
    uint32_t status = 0;
    bool session = false, tables = false;
    {
        UxLockHolder hold(&WinsStatisticsLock);
        PrsRunningLoads++;
    }
    ExcEnter {
        // A load carried out on a thread with a session of its own (the RPC listener's) keeps
        // that session; only the tables are its own.
        if (!NameDbCurrentSession()) {
            NameDbStartSession(NMSDB_KIND_ADMIN);
            session = true;
        }
        tables = true;
        NameDbOpenTables(NMSDB_KIND_ADMIN);
        for (uint32_t i = 0; i < request->count; i++) {
            DataFileEntry *entry = &request->files[i];
            entry->Path[CNF_DATAFILE_PATH - 1] = '\0';
            prs_unix_path(entry->Path);
            char shown[CNF_DATAFILE_PATH];
            int fd = open_static_file(entry, shown, sizeof shown);
            if (fd < 0) {
                MscLogStringEvent(shown, PRS_EVT_CANNOT_OPEN, 0);
                status = WINS_EXC_FAILURE;
                continue;
            }
            MscFileRecord record{};
            record.fd = fd;
            if (MscMapFile(&record))
                prs_parse_buffer(&record);
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, PRS_EVT_LOAD_FAILED, MSC_HERE, nullptr);
        status = WINS_EXC_FAILURE;
    }
    if (tables || session) {
        ExcEnter {
            if (tables)
                NameDbCloseTables();
            if (session)
                NameDbEndSession();
        }
        ExcLeave {}
    }
    MscFree(request->files);
    MscFree(request);
    // Last, so that a load counted as ended no longer uses the database.
    UxLockHolder hold(&WinsStatisticsLock);
    PrsRunningLoads--;
    return status;
}

uint32_t static_thread(void *arg) {
    ExcThreadInit();
    static_worker(static_cast<LoadRequest *>(arg));
    return 0;
}

} // namespace

uint32_t prs_static_init(DataFileEntry *files, uint32_t count, int own_thread) {
    uint32_t result = 0;
    ExcEnter {
        auto *request = static_cast<LoadRequest *>(MscAlloc(sizeof(LoadRequest), nullptr));
        request->files = files;
        request->count = count;
        request->own_thread = own_thread;
        if (!own_thread) {
            result = static_worker(request);
        } else {
            uint32_t id = 0;
            MscCreateThread(static_thread, request, &id);
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, PRS_EVT_LOAD_FAILED, MSC_HERE, nullptr);
        result = WINS_EXC_FAILURE;
    }
    return result;
}

// ---- The parser ---------------------------------------------------------------------------------

namespace {

struct Keyword {
    const char *text;
    uint32_t length;
    uint32_t code;
    uint32_t limit;
};

const uint32_t CODE_PRELOAD = 0x8000;

const Keyword LINE_START[] = {
    {"#INCLUDE", 8, PRS_KIND_INCLUDE, 2},
    {"#BEGIN_ALTERNATE", 16, PRS_KIND_BEGIN_ALTERNATE, 1},
    {"#END_ALTERNATE", 14, PRS_KIND_END_ALTERNATE, 1},
    {nullptr, 0, 0, 0},
};
const Keyword AFTER_FIRST[] = {
    {"#DOM:", 5, PRS_KIND_DOMAIN, 4},
    {"#PRE", 4, CODE_PRELOAD, 4},
    {nullptr, 0, 0, 0},
};

const Keyword *find_keyword(const char *text, const Keyword *table) {
    for (const Keyword *k = table; k->text; k++)
        if (strncmp(text, k->text, k->length) == 0)
            return k;
    return nullptr;
}

void bad_name(const char *text) {
    MscLogStringEvent(text, PRS_EVT_BAD_NAME, 0);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

char *prs_next_line(char **cursor, char *end, uint32_t *length) {
    char *start = *cursor;
    if (start >= end)
        return nullptr;
    char *nl = static_cast<char *>(memchr(start, '\n', (size_t)(end - start)));
    if (!nl)
        return nullptr; // a last line without its newline is not used
    *nl = '\0';
    *cursor = nl + 1;
    if (length)
        *length = (uint32_t)(nl - start);
    return start;
}

uint32_t prs_tokenize(char *line, char *tokens[PRS_MAX_TOKENS], uint32_t *count) {
    enum { AT_START, BETWEEN, IN_TOKEN } state = AT_START;
    bool in_quote = false;
    uint32_t limit = *count < PRS_MAX_TOKENS ? *count : PRS_MAX_TOKENS;
    uint32_t kind = PRS_KIND_ENTRY, flags = 0, n = 0;
    auto start_token = [&](char *p) {
        if (n < PRS_MAX_TOKENS)
            tokens[n++] = p; // beyond the array later tokens are not recorded
        state = IN_TOKEN;
    };
    for (char *p = line; *p; p++) {
        char c = *p;
        if (c == '\t' || c == ' ') {
            if (state == IN_TOKEN && !in_quote) {
                *p = '\0';
                state = BETWEEN;
                if (n >= limit)
                    break;
            }
        } else if (c == '\n' || c == '\r') {
            *p = '\0';
            break;
        } else if (c == '"') {
            if (in_quote) {
                in_quote = false;
            } else {
                in_quote = true;
                if (state != IN_TOKEN)
                    start_token(p);
            }
        } else if (c == '#' && !in_quote) {
            const Keyword *k = find_keyword(p, state == AT_START ? LINE_START : AFTER_FIRST);
            if (!k) {
                if (state == AT_START)
                    kind = PRS_KIND_COMMENT;
                *p = '\0';
                break;
            }
            limit = k->limit < PRS_MAX_TOKENS ? k->limit : PRS_MAX_TOKENS;
            if (k->code == CODE_PRELOAD) {
                flags |= PRS_PRELOAD;
                state = IN_TOKEN;
            } else {
                kind = k->code;
                start_token(p);
            }
        } else if (state != IN_TOKEN) {
            start_token(p);
        }
    }
    *count = n;
    return kind | flags;
}

int prs_parse_address(const char *text, uint32_t *address) {
    const char *p = text;
    uint32_t result = 0;
    for (int i = 0; i < 4; i++) {
        const char *dot = i < 3 ? strchr(p, '.') : p + strlen(p);
        if (!dot)
            return 0; // fewer than four parts
        size_t len = (size_t)(dot - p);
        if (len > 15)
            return 0;
        char part[16];
        memcpy(part, p, len);
        part[len] = '\0';
        long v = atol(part);
        if ((v == 0 && part[0] != '0') || v < 0 || v > 255)
            return 0;
        result = result << 8 | (uint32_t)v;
        p = dot + 1;
    }
    *address = result;
    return 1;
}

int prs_make_name(uint8_t name[17], const char *text, uint8_t suffix, int *quoted) {
    const char *p = text;
    *quoted = *p == '"';
    if (*quoted)
        p++;
    memset(name, 0, 17);
    uint32_t n = 0;
    for (;;) {
        char c = *p;
        if (*quoted ? (c == '"' || c == '\0') : (c == '\0' || c == '\n'))
            break;
        if (n == (*quoted ? 16u : 15u)) {
            bad_name(text);
            return 0;
        }
        if (c == '\\') {
            p++;
            if (*p == '\\')
                break; // a doubled backslash ends the name
            if (*p == 'x' || *p == 'X')
                p++;
            int digits = 0;
            uint32_t v = 0;
            for (int d; (d = hex_digit(*p)) >= 0; p++, digits++)
                v = (v << 4 | (uint32_t)d) & 0xFF;
            if (!digits) {
                bad_name(text);
                return 0;
            }
            name[n++] = (uint8_t)v;
            continue;
        }
        name[n++] = (uint8_t)c;
        p++;
    }
    if (*quoted)
        return 1;
    for (; n < 15; n++)
        name[n] = ' ';
    for (int i = 0; i < 15; i++)
        name[i] = (uint8_t)toupper(name[i]);
    name[15] = suffix;
    name[16] = 0;
    return 1;
}

namespace {

uint32_t quoted_length(const uint8_t name[17]) {
    return (uint32_t)strnlen(reinterpret_cast<const char *>(name), 16) + 1;
}

} // namespace

void prs_register_names(const char *text, uint32_t address) {
    uint8_t name[17];
    int quoted = 0;
    if (!prs_make_name(name, text, 0x20, &quoted))
        return;
    WinsAddress a = {4, address, 0};
    uint32_t length = quoted ? quoted_length(name) : 17;
    bool swap = name[15] == 0x1B;
    if (swap)
        std::swap(name[0], name[15]);
    name_register_unique(nullptr, name, length, &a, NODE_TYPE_STATIC, 1, 0);
    if (swap)
        std::swap(name[0], name[15]);
    if (quoted)
        return;
    name[15] = 0x03;
    name_register_unique(nullptr, name, 17, &a, NODE_TYPE_STATIC, 1, 0);
    name[15] = 0x00;
    name_register_unique(nullptr, name, 17, &a, NODE_TYPE_STATIC, 1, 0);
}

void prs_register_domain(const char *text, uint32_t address) {
    uint8_t name[17];
    int quoted = 0;
    if (!prs_make_name(name, text, 0x1C, &quoted))
        return;
    WinsAddress a = {4, address, 0};
    WinsMemberList members = {1, &a};
    name_register_group(nullptr, name, quoted ? quoted_length(name) : 17, &members, 0, 1, 0);
}

void prs_parse_buffer(MscFileRecord *record) {
    char *cursor = reinterpret_cast<char *>(record->buffer);
    char *end = reinterpret_cast<char *>(record->end);
    while (char *line = prs_next_line(&cursor, end, nullptr)) {
        char *tokens[PRS_MAX_TOKENS] = {};
        uint32_t n = PRS_MAX_TOKENS;
        uint32_t kind = prs_tokenize(line, tokens, &n) & PRS_KIND_MASK;
        bool bad = false;
        uint32_t address = 0;
        if (kind == PRS_KIND_DOMAIN) {
            if (n < 3)
                continue;
            // The domain is the token the keyword began, wherever it stands.
            const char *domain = nullptr;
            for (uint32_t i = 1; i < n; i++)
                if (strncmp(tokens[i], "#DOM:", 5) == 0)
                    domain = tokens[i] + 5;
            if (!prs_parse_address(tokens[0], &address))
                bad = true;
            else if (domain)
                prs_register_domain(domain, address);
        } else if (kind != PRS_KIND_ENTRY) {
            continue;
        }
        if (n < 2)
            continue;
        if (!bad && prs_parse_address(tokens[0], &address))
            prs_register_names(tokens[1], address);
        else
            MscLogStringEvent(tokens[1], PRS_EVT_BAD_ADDRESS, 0);
    }
    MscFree(record->buffer);
    record->buffer = record->end = nullptr;
    record->size = 0;
}
