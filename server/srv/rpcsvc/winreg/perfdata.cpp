// The performance data behind the winreg pseudo-handles: data queries answer with a block in
// the NT layout holding the "Server" object and its 16 counters from the shared segment, text
// queries ("Counter" and "Help" with a language) read the Perflib keys of the registry, and the
// other operations on the pseudo-handles have fixed answers. The counters are read without a
// lock; each is one aligned word.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/registry.h"
#include "winregsvc.h"

namespace perfdata {

namespace {

constexpr uint32_t kNotFound = 2, kAccessDenied = 5, kNoMemory = 8, kBadParameter = 87,
                   kMoreData = 234, kNoMoreItems = 259;
constexpr uint32_t kMinimumData = 122, kHeaderFixed = 88, kObjectSize = 780, kDefinitionSize = 704,
                   kObjectHeader = 64, kCounterBlock = 76;
constexpr const char *kPerflib = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\";
constexpr double kFrequency = 1193182.0;

struct Counter {
    uint32_t name, help;
    int32_t scale;
    uint32_t type, offset;
};
constexpr uint32_t kRate = 0x10410400u, kRaw = 0x10000u;
constexpr Counter kCounters[16] = {
    {530, 531, -3, kRate, 12},  {502, 503, -3, kRate, 24},  {504, 505, -3, kRate, 20},
    {506, 507, 0, kRate, 16},   {508, 509, 0, kRaw, 28},    {528, 529, 0, kRaw, 32},
    {1002, 1003, 0, kRate, 36}, {1004, 1005, 0, kRate, 40}, {1006, 1007, 0, kRate, 44},
    {1008, 1009, 0, kRate, 48}, {1010, 1011, 0, kRate, 52}, {1012, 1013, 0, kRate, 56},
    {1014, 1015, 0, kRate, 60}, {1016, 1017, 0, kRate, 64}, {1018, 1019, 0, kRate, 68},
    {1020, 1021, 0, kRate, 72},
};
// The interfaces of counters 6 to 15: their first counter and operation count.
struct Row {
    uint32_t first, ops;
};
const Row kRows[10] = {{SC_RPC_BROWSER, 12},  {SC_RPC_EVENTLOG, 19}, {SC_RPC_LSARPC, 46},
                       {SC_RPC_NETLOGON, 20}, {SC_RPC_SAMR, 54},     {SC_RPC_SRVSVC, 41},
                       {SC_RPC_SVCCTL, 34},   {SC_RPC_WKSSVC, 16},   {SC_RPC_WINREG, 30},
                       {SC_RPC_SPOOLSS, 74}};

void put32(uint8_t *p, uint32_t v) {
    memcpy(p, &v, 4);
}
void put16(uint8_t *p, uint16_t v) {
    memcpy(p, &v, 2);
}
void put64(uint8_t *p, uint64_t v) {
    memcpy(p, &v, 8);
}

uint32_t word(uint32_t off) {
    if (!Scnts)
        return 0;
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(Scnts + off), __ATOMIC_RELAXED);
}

uint32_t calls(const Row &r) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < r.ops; i++)
        sum += word(SC_RPCCOUNTS + 4 * (r.first + i));
    return sum;
}

// The computer name in UTF-16, at most 15 characters (30 bytes).
std::vector<uint16_t> system_name() {
    char name[SC_COMPUTERNAME_SIZE + 1] = {};
    if (Scnts)
        memcpy(name, Scnts + SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    std::vector<uint16_t> out(SC_COMPUTERNAME_SIZE, 0);
    uint32_t written = 0;
    if (NtFixedMbsBufferToUnicodeBuffer(name, uint32_t(strnlen(name, 15)), out.data(), 30, &written,
                                        0) != 0)
        written = 0;
    out.resize(written / 2);
    return out;
}

// The block's header with no object types; returns its length.
uint32_t write_header(uint8_t *at) {
    std::vector<uint16_t> name = system_name();
    uint32_t name_length = uint32_t(name.size()) * 2 + 2;
    uint32_t header = (kHeaderFixed + name_length + 3) & ~3u;
    memset(at, 0, header);
    const uint16_t perf[4] = {'P', 'E', 'R', 'F'};
    memcpy(at, perf, 8);
    put32(at + 8, 1);
    put32(at + 12, 1);
    put32(at + 16, 1);
    put32(at + 24, header);
    put32(at + 28, 0);
    put32(at + 32, 500);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    gmtime_r(&secs, &tm);
    const uint16_t st[8] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1),
                            uint16_t(tm.tm_wday),        uint16_t(tm.tm_mday),
                            uint16_t(tm.tm_hour),        uint16_t(tm.tm_min),
                            uint16_t(tm.tm_sec),         uint16_t(tv.tv_usec / 1000)};
    for (int i = 0; i < 8; i++)
        put16(at + 36 + 2 * i, st[i]);
    static const double epoch = 11644473600.0;
    double t = ((double(tv.tv_sec) + epoch) * 1000000.0 + double(tv.tv_usec)) * 10.0;
    put64(at + 56, uint64_t(t * kFrequency * 1e-7));
    put64(at + 64, uint64_t(kFrequency));
    put64(at + 72, uint64_t(t));
    put32(at + 80, name_length);
    put32(at + 84, kHeaderFixed);
    memcpy(at + kHeaderFixed, name.data(), name.size() * 2);
    return header;
}

// The "Server" object at *pos: 234 without room for it.
uint32_t server_object(uint8_t *start, uint32_t size, uint32_t *pos) {
    if (size < *pos + kObjectSize)
        return kMoreData;
    uint8_t *o = start + *pos;
    memset(o, 0, kObjectSize);
    const uint32_t head[12] = {
        kObjectSize, kDefinitionSize, kObjectHeader, 500, 0, 501, 0, 100, 16, 0, 0xFFFFFFFFu, 437};
    for (int i = 0; i < 12; i++)
        put32(o + 4 * i, head[i]);
    for (int i = 0; i < 16; i++) {
        uint8_t *d = o + kObjectHeader + 40 * i;
        const Counter &c = kCounters[i];
        const uint32_t def[10] = {40,  c.name, 0, c.help,  0, uint32_t(c.scale),
                                  100, c.type, 4, c.offset};
        for (int j = 0; j < 10; j++)
            put32(d + 4 * j, def[j]);
    }
    uint8_t *b = o + kDefinitionSize;
    put32(b, kCounterBlock);
    memcpy(b + 4, "Server", 7);
    uint32_t sent = word(SC_BYTESSENT), received = word(SC_BYTESRECV);
    put32(b + 12, sent + received);
    put32(b + 24, received);
    put32(b + 20, sent);
    put32(b + 16, word(SC_SMBS));
    put32(b + 28, word(SC_TOTALVCS));
    put32(b + 32, word(SC_CLIENTS));
    for (int i = 0; i < 10; i++)
        put32(b + 36 + 4 * i, calls(kRows[i]));
    *pos += kObjectSize;
    uint32_t types;
    memcpy(&types, start + 28, 4);
    put32(start + 28, types + 1);
    return 0;
}

// The text of a name received in UTF-16, each "\" made "/"; false when it does not convert.
bool name_text(const MBSCHAR_STRING *name, std::string *out) {
    std::string t(size_t(name->Length) * 3 / 2 + 1, '\0');
    uint32_t written = 0;
    if (NtFixedUnicodeBufferToMbsBuffer(reinterpret_cast<const uint16_t *>(name->Buffer),
                                        name->Length & ~1u, t.data(), uint32_t(t.size() - 1),
                                        &written, 0) != 0)
        return false;
    t.resize(strnlen(t.c_str(), written));
    for (char &c : t)
        if (c == '\\')
            c = '/';
    *out = t;
    return true;
}

// A language of a text query: 1 to 4 hexadecimal digits.
bool language(const std::string &lang) {
    if (lang.empty() || lang.size() > 4)
        return false;
    for (char c : lang)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

uint32_t text_query(const std::string &value, uint32_t *type, uint8_t *data, uint32_t *size,
                    uint32_t *length) {
    size_t blank = value.find(' ');
    if (blank == std::string::npos)
        return kNotFound;
    std::string word = value.substr(0, blank), lang = value.substr(blank + 1);
    if (strcasecmp(word.c_str(), "Explain") == 0)
        word = "Help";
    if (!language(lang))
        return kNotFound;
    REGISTRY_HANDLE *key = nullptr;
    if (!RegpLocalMachineHandle ||
        T_RegOpenKeyEx(RegpLocalMachineHandle, (kPerflib + lang).c_str(), 0, 0x20019, &key) != 0)
        return kNotFound;
    uint32_t status =
        T_RegQueryValueInMicrosoftFormat(key, word.c_str(), nullptr, type, data, size);
    T_RegCloseKey(key);
    if (status == 0 && length && size)
        *length = *size;
    return status;
}

// The numbers of an object list: digits accumulate, a blank or carriage return starts the next.
std::vector<uint32_t> object_list(const std::string &value) {
    std::vector<uint32_t> numbers(1, 0);
    for (char c : value) {
        if (c >= '0' && c <= '9')
            numbers.back() = numbers.back() * 10 + uint32_t(c - '0');
        else if (c == ' ' || c == '\r')
            numbers.push_back(0);
    }
    return numbers;
}

uint32_t data_query(Kind kind, const std::string &value, uint32_t *type, uint8_t *data,
                    uint32_t *size, uint32_t *length) {
    if (!data || !size)
        return kBadParameter;
    if (*size < kMinimumData)
        return kMoreData;
    if (kind == Kind::Foreign)
        return kAccessDenied;
    uint32_t pos = write_header(data);
    uint32_t status = 0;
    if (kind == Kind::Global) {
        status = server_object(data, *size, &pos);
    } else if (kind == Kind::List) {
        for (uint32_t n : object_list(value))
            if (n == 500) {
                status = server_object(data, *size, &pos);
                break;
            }
    }
    if (status != 0)
        return status;
    *size = pos;
    put32(data + 20, pos);
    if (length)
        *length = pos;
    if (type)
        *type = REG_BINARY;
    return 0;
}

// Writes text into the client's string in UTF-16: with its terminator counted when it fits,
// 234 when the text does not.
uint32_t put_name(MBSCHAR_STRING *name, const char *text, bool terminate) {
    uint32_t n = uint32_t(strlen(text));
    if (!name->Buffer || name->MaximumLength < 2 * n)
        return kMoreData;
    uint16_t *w = reinterpret_cast<uint16_t *>(name->Buffer);
    for (uint32_t i = 0; i < n; i++)
        w[i] = uint8_t(text[i]);
    name->Length = uint16_t(2 * n);
    if (terminate && name->MaximumLength >= 2 * n + 2) {
        w[n] = 0;
        name->Length = uint16_t(2 * n + 2);
    }
    return 0;
}

} // namespace

Kind query_kind(const char *name) {
    if (!name || !*name || *name == ' ')
        return Kind::Global;
    char w[12] = {};
    size_t n = 0;
    while (n < 11 && name[n] && name[n] != ' ') {
        w[n] = char(toupper(static_cast<unsigned char>(name[n])));
        n++;
    }
    static const struct {
        const char *keyword;
        Kind kind;
    } table[] = {{"GLOBAL", Kind::Global},         {"FOREIGN", Kind::Foreign},
                 {"COSTLY", Kind::Costly},         {"COUNTER", Kind::Counter},
                 {"EXPLAIN", Kind::Explain},       {"HELP", Kind::Explain},
                 {"ADDCOUNTER", Kind::AddCounter}, {"ADDEXPLAIN", Kind::AddCounter}};
    for (const auto &e : table) {
        size_t k = strlen(e.keyword);
        if (strncmp(w, e.keyword, n < k ? n : k) == 0)
            return e.kind;
    }
    return Kind::List;
}

uint32_t OpenPerformanceData(uint16_t *, uint32_t, void **key) {
    if (!key)
        return kBadParameter;
    *key = reinterpret_cast<void *>(kData);
    return 0;
}

uint32_t query(void *, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data, uint32_t *size,
               uint32_t *length) {
    if (length)
        *length = 0;
    std::string value;
    Kind kind = Kind::Global;
    if (name && name->Length) {
        if (!name->Buffer || name->Length >= 1024)
            return kBadParameter;
        if (!name_text(name, &value))
            return kBadParameter;
        kind = query_kind(value.c_str());
    }
    switch (kind) {
    case Kind::AddCounter:
        return kAccessDenied;
    case Kind::Counter:
    case Kind::Explain:
        return text_query(value, type, data, size, length);
    default:
        return data_query(kind, value, type, data, size, length);
    }
}

uint32_t enum_value(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                    uint32_t *size, uint32_t *length) {
    bool text = reinterpret_cast<uintptr_t>(key) == kText;
    static const char *const names[2][2] = {{"Counter", "Help"}, {"Global", "Costly"}};
    if (index > 1) {
        if (text && size)
            *size = 0;
        return kNoMoreItems;
    }
    if (uint32_t s = put_name(name, names[text][index], !text))
        return s;
    if (text && type)
        *type = REG_BINARY;
    return query(key, name, type, data, size, length);
}

uint32_t enum_key(MBSCHAR_STRING *name, MBSCHAR_STRING *class_name, FILETIME *last_write) {
    name->Length = 0;
    if (class_name)
        class_name->Length = 0;
    if (last_write)
        *last_write = FILETIME{0, 0};
    return kNoMoreItems;
}

uint32_t query_info(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys, uint32_t *max_subkey,
                    uint32_t *max_class, uint32_t *values, uint32_t *max_value_name,
                    uint32_t *max_value_data, uint32_t *sd_size, FILETIME *last_write) {
    class_name->Length = 0;
    *subkeys = *max_subkey = *max_class = 0;
    *values = 2;
    *max_value_name = 20;
    *max_value_data = 0;
    if (reinterpret_cast<uintptr_t>(key) != kData) {
        // The larger of the two values' sizes.
        std::vector<uint8_t> scratch(4096);
        for (uint32_t i = 0; i < 2; i++) {
            uint16_t room[16];
            MBSCHAR_STRING n{0, sizeof room, reinterpret_cast<char *>(room)};
            uint32_t type = 0, size = uint32_t(scratch.size()), length = 0;
            if (enum_value(key, i, &n, &type, scratch.data(), &size, &length) == 0 &&
                size > *max_value_data)
                *max_value_data = size;
        }
    }
    // The Perflib key's descriptor, all four parts.
    *sd_size = 0;
    if (RegpPerformanceDataHandle) {
        uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, with_sacl = 0, without = 0, w = 0;
        if (InternalRegQueryInfoKey(REG_LOCK | REG_UNLOCK, RegpPerformanceDataHandle, nullptr, &a,
                                    &b, &c, &d, &e, &f, &with_sacl, &without, &w) == 0)
            *sd_size = with_sacl ? with_sacl : without;
    }
    *last_write = FILETIME{0, 0};
    return 0;
}

} // namespace perfdata
