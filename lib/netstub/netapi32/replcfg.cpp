// The replicator configuration calls: the Parameters values read into and written from the
// configuration record, and the export and import directories as comma-separated texts of
// their keys' values. Values from the server are untrusted: each is read within its length,
// terminated in a copy of its own, and refused (13) when its fields do not parse.
#include "netstub/replcfg.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntbytes.h"
#include "core/ntstatus.h"
#include "netstub/winreg.h"

namespace {

constexpr uint32_t kNoMemory = 8, kInvalidData = 13, kInvalidParameter = 87, kBadLevel = 124,
                   kNotLocked = 158, kExists = 183, kMoreData = 234, kNoMoreItems = 259,
                   kInternalError = 2140, kEverything = 0xFFFFFFFF;
constexpr uint32_t kQuery = 0x9, kChange = 0x3, kEnumerate = 0x1;
constexpr uint32_t kText = 1, kExpandText = 2, kDword = 4;

// The server's HKEY_LOCAL_MACHINE and one REPLICATOR key, closed however a call ends.
struct ReplKey {
    HKEY root = nullptr, key = nullptr;
    bool have_root = false, have_key = false;
    ReplKey() = default;
    ReplKey(const ReplKey &) = delete;
    ~ReplKey() {
        if (have_key)
            C_RegCloseKey(key);
        if (have_root)
            C_RegCloseKey(root);
    }
    uint32_t Open(const char *server, const char *path, uint32_t access) {
        char *unc = nullptr;
        uint8_t allocated = 0;
        NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
        if (status != STATUS_SUCCESS)
            return NtStatusToApiStatus(status);
        uint32_t err = C_RegConnectRegistry(unc, NETSTUB_HKEY(HKEY_LOCAL_MACHINE_VALUE), &root);
        if (allocated)
            lmfree(unc);
        have_root = err == 0;
        if (err == 0)
            err = C_RegOpenKeyEx(root, path, 0, access, &key);
        have_key = have_root && err == 0;
        return err;
    }
};

// A value's text: read into twice its size, terminated within what came back.
uint32_t ReadText(HKEY key, const char *name, std::string *text) {
    uint32_t type = 0, size = 0;
    uint32_t err = C_RegQueryValueEx(key, name, 0, &type, nullptr, &size);
    if (err != 0)
        return err;
    std::vector<uint8_t> data(uint64_t{size} * 2 + 2, 0);
    uint32_t got = (uint32_t)data.size() - 1;
    err = C_RegQueryValueEx(key, name, 0, &type, data.data(), &got);
    if (err != 0)
        return err;
    if (got > data.size() - 1)
        return kInvalidData;
    text->assign(reinterpret_cast<char *>(data.data()), strnlen((char *)data.data(), got));
    return 0;
}

uint32_t WriteText(HKEY key, const char *name, const std::string &text) {
    uint32_t err =
        C_RegSetValueEx(key, name, 0, kText, reinterpret_cast<const uint8_t *>(text.c_str()),
                        (uint32_t)text.size() + 1);
    return err ? err : C_RegFlushKey(key);
}

// A decimal number of the value: digits only, within 32 bits.
bool Number(const char *t, uint32_t *value) {
    uint64_t v = 0;
    if (!t || !*t)
        return false;
    for (; *t; t++) {
        if (*t < '0' || *t > '9')
            return false;
        v = v * 10 + uint32_t(*t - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = (uint32_t)v;
    return true;
}

// FILE 1, TREE 2, else 0.
uint32_t Word(const char *t) {
    return strcasecmp(t, "FILE") == 0 ? 1 : strcasecmp(t, "TREE") == 0 ? 2 : 0;
}
const char *WordText(uint32_t v) {
    return v == 1 ? "FILE" : "TREE";
}

const char *const kStates[4] = {"OK.RP$", "NO_MASTR.RP$", "NO_SYNC.RP$", "NEVERREP.RP$"};

std::string Join(const std::vector<std::string> &fields) {
    std::vector<const char *> p;
    for (const std::string &f : fields)
        p.push_back(f.c_str());
    char *text = nullptr;
    if (CreateInfoString(p.data(), (uint32_t)p.size(), &text) != 0)
        return std::string();
    std::string s = text;
    lmfree(text);
    return s;
}

// The fields of a directory value: exactly count of them.
bool Fields(std::string &text, uint32_t count, std::vector<std::string> *out) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    std::vector<char *> f(count + 1);
    if (ParseInfoString(copy.data(), f.data(), count + 1) != count)
        return false;
    out->assign(f.begin(), f.begin() + count);
    return true;
}

struct DirKind {
    const char *key;
    uint32_t fields, lock_at; // the field count and the lock count's field
};
const DirKind kExport = {REPL_EXPORTS_KEY, 4, 2};
const DirKind kImport = {REPL_IMPORTS_KEY, 5, 3};

uint32_t Lock(const DirKind &kind, const char *server, const char *dir, int unlock,
              uint32_t force) {
    if (!dir)
        return kInvalidParameter;
    if (unlock && force > 1)
        return kInvalidParameter;
    ReplKey k;
    uint32_t err = k.Open(server, kind.key, kChange);
    std::string text;
    if (err == 0)
        err = ReadText(k.key, dir, &text);
    if (err != 0)
        return err;
    std::vector<std::string> f;
    uint32_t count = 0, when = 0;
    if (!Fields(text, kind.fields, &f) || !Number(f[kind.lock_at].c_str(), &count) ||
        !Number(f[kind.lock_at + 1].c_str(), &when))
        return kInvalidData;
    if (!unlock) {
        if (count == 0xFFFFFFFF)
            return kInvalidData;
        count++;
        if (when == 0)
            when = (uint32_t)time(nullptr);
    } else {
        if (count == 0)
            return kNotLocked;
        count = force ? 0 : count - 1;
        if (count == 0)
            when = 0;
    }
    f[kind.lock_at] = std::to_string(count);
    f[kind.lock_at + 1] = std::to_string(when);
    return WriteText(k.key, dir, Join(f));
}

uint32_t Delete(const DirKind &kind, const char *server, const char *dir) {
    if (!dir)
        return kInvalidParameter;
    ReplKey k;
    uint32_t err = k.Open(server, kind.key, kChange);
    if (err == 0)
        err = C_RegDeleteValue(k.key, dir);
    return err ? err : C_RegFlushKey(k.key);
}

uint32_t ExportRecordSize(uint32_t level) {
    return level == 0   ? sizeof(REPL_EDIR_INFO_0)
           : level == 1 ? sizeof(REPL_EDIR_INFO_1)
           : level == 2 ? sizeof(REPL_EDIR_INFO_2)
                        : 0;
}
uint32_t ImportRecordSize(uint32_t level) {
    return level == 0 ? sizeof(REPL_IDIR_INFO_0) : level == 1 ? sizeof(REPL_IDIR_INFO_1) : 0;
}

// One directory record packed at the end of the fixed part: its name and what its value holds.
uint32_t PackDirectory(bool import, uint32_t level, BUFFER_DESCRIPTOR *d, const char *name,
                       std::string value) {
    uint32_t size = import ? ImportRecordSize(level) : ExportRecordSize(level);
    void *record = d->FixedDataEnd;
    d->FixedDataEnd += size;
    char *packed = nullptr;
    if (!NetpCopyStringToBuffer(name, (uint32_t)strlen(name), d->FixedDataEnd,
                                &d->EndOfVariableData, &packed))
        return kInternalError;
    memcpy(record, &packed, sizeof packed); // the name is every record's first field
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    return import ? SetImportDirInfoString(text.data(), level, d, record)
                  : SetExportDirInfoString(text.data(), level, record);
}

uint32_t GetDirectory(bool import, const char *server, const char *dir, uint32_t level,
                      uint8_t **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    uint32_t size = import ? ImportRecordSize(level) : ExportRecordSize(level);
    if (size == 0)
        return kBadLevel;
    if (!dir)
        return kInvalidParameter;
    ReplKey k;
    uint32_t err = k.Open(server, import ? REPL_IMPORTS_KEY : REPL_EXPORTS_KEY, kQuery);
    std::string text;
    if (err == 0)
        err = ReadText(k.key, dir, &text);
    if (err != 0)
        return err;
    BUFFER_DESCRIPTOR d{};
    uint64_t need = uint64_t{size} + strlen(dir) + 1 + (import ? text.size() + 1 : 0);
    err = need > 0xFFFF ? 2123u
                        : NetpAllocateEnumBuffer(&d, 0, 100 + (import ? 0x100 : 0), (uint32_t)need,
                                                 nullptr, 0);
    if (err == 0)
        err = PackDirectory(import, level, &d, dir, text);
    if (err != 0) {
        lmfree(d.Buffer);
        return err;
    }
    *buffer = d.Buffer;
    return 0;
}

// An enumeration of a directories key, kept behind the resume handle between calls.
struct EnumContext {
    ReplKey key;
    uint32_t index = 0, remaining = 0;
    std::vector<char> name;
    std::vector<uint8_t> data;
};

uint32_t EnumDirectories(bool import, const char *server, uint32_t level, uint8_t **buffer,
                         uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                         uintptr_t *resume) {
    if (!buffer || !entries_read || !total)
        return kInvalidParameter;
    *buffer = nullptr;
    *entries_read = *total = 0;
    EnumContext *c = resume ? reinterpret_cast<EnumContext *>(*resume) : nullptr;
    if (resume)
        *resume = 0;
    uint32_t err = 0;
    if (!c) {
        c = new (std::nothrow) EnumContext;
        if (!c)
            return kNoMemory;
        uint32_t values = 0, max_name = 0, max_data = 0;
        err = c->key.Open(server, import ? REPL_IMPORTS_KEY : REPL_EXPORTS_KEY, kEnumerate);
        if (err == 0)
            err = C_RegQueryInfoKey(c->key.key, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                    &values, &max_name, &max_data, nullptr, nullptr);
        if (err != 0) {
            delete c;
            return err;
        }
        c->remaining = values;
        c->name.resize(uint64_t{max_name} * 2 + 2);
        c->data.resize(uint64_t{max_data} * 2 + 2);
    }
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    uint64_t sum = 0;
    uint32_t size = import ? ImportRecordSize(level) : ExportRecordSize(level);
    for (;;) {
        uint32_t name_size = (uint32_t)c->name.size(), data_size = (uint32_t)c->data.size() - 1,
                 type = 0;
        err = C_RegEnumValue(c->key.key, c->index, c->name.data(), &name_size, 0, &type,
                             c->data.data(), &data_size);
        if (err == kNoMoreItems) {
            err = 0;
            c->remaining = 0;
            break;
        }
        if (err != 0)
            break;
        if (size == 0) {
            err = kBadLevel;
            break;
        }
        const char *name = c->name.data();
        size_t name_len = strnlen(name, c->name.size() - 1);
        std::string name_text(name, name_len);
        std::string value(reinterpret_cast<char *>(c->data.data()),
                          strnlen(reinterpret_cast<char *>(c->data.data()),
                                  data_size < c->data.size() ? data_size : c->data.size()));
        uint64_t need = size + name_len + 1 + (import && level == 1 ? value.size() + 1 : 0);
        // The caller's maximum is kept to, except that every call returns at least one entry.
        if (preferred != kEverything && read && sum + need > preferred) {
            err = kMoreData;
            break;
        }
        // The first entry is always taken, however small the maximum.
        uint64_t limit =
            preferred == kEverything ? kEverything : std::max<uint64_t>(preferred, sum + need);
        err = NetpAllocateEnumBuffer(
            &d, 0, (uint32_t)std::min<uint64_t>(limit, kEverything), (uint32_t)need,
            import ? ReplImportRelocationRoutine : ReplExportRelocationRoutine, level);
        if (err == kMoreData && read)
            break;
        if (err == kMoreData)
            err = kInternalError;
        if (err == 0)
            err = PackDirectory(import, level, &d, name_text.c_str(), value);
        if (err != 0)
            break;
        sum += need;
        read++;
        c->index++;
        if (c->remaining)
            c->remaining--;
    }
    if (err != 0 && err != kMoreData) {
        lmfree(d.Buffer);
        delete c;
        return err;
    }
    *buffer = d.Buffer;
    *entries_read = read;
    *total = read + c->remaining;
    if (err == kMoreData && resume)
        *resume = reinterpret_cast<uintptr_t>(c);
    else
        delete c;
    return err;
}

// The Parameters values: name, registry type and whether the field is a text.
struct Param {
    const char *name;
    uint32_t type;
};
const Param kParams[10] = {{"Replicate", kDword}, {"ExportPath", kExpandText},
                           {"ExportList", kText}, {"ImportPath", kExpandText},
                           {"ImportList", kText}, {"Logon", kText},
                           {"Interval", kDword},  {"Pulse", kDword},
                           {"GuardTime", kDword}, {"Random", kDword}};

uint32_t *NumberField(REPL_INFO_0 *r, uint32_t index) {
    switch (index) {
    case 0:
        return &r->rp0_role;
    case 6:
        return &r->rp0_interval;
    case 7:
        return &r->rp0_pulse;
    case 8:
        return &r->rp0_guardtime;
    case 9:
        return &r->rp0_random;
    }
    return nullptr;
}
char **TextField(REPL_INFO_0 *r, uint32_t index) {
    switch (index) {
    case 1:
        return &r->rp0_exportpath;
    case 2:
        return &r->rp0_exportlist;
    case 3:
        return &r->rp0_importpath;
    case 4:
        return &r->rp0_importlist;
    case 5:
        return &r->rp0_logonusername;
    }
    return nullptr;
}

} // namespace

extern "C" {

uint32_t ParseInfoString(char *text, char **fields, uint32_t max) {
    if (!text)
        return 0;
    uint32_t n = 0;
    for (char *start = text;;) {
        char *comma = strchr(start, ',');
        if (n < max)
            fields[n] = start;
        n++;
        if (!comma)
            break;
        *comma = '\0';
        start = comma + 1;
    }
    return n;
}

uint32_t CreateInfoString(const char *const *fields, uint32_t count, char **text) {
    *text = nullptr;
    size_t size = 0;
    for (uint32_t i = 0; i < count; i++)
        size += strlen(fields[i]) + 1;
    char *out = static_cast<char *>(lmmalloc(size ? size : 1));
    if (!out)
        return kNoMemory;
    char *p = out;
    *p = '\0';
    for (uint32_t i = 0; i < count; i++) {
        size_t n = strlen(fields[i]);
        memcpy(p, fields[i], n);
        p += n;
        *p++ = i + 1 < count ? ',' : '\0';
    }
    *text = out;
    return 0;
}

uint32_t SetExportDirInfoString(char *text, uint32_t level, void *record) {
    char *f[5];
    if (ParseInfoString(text, f, 5) != 4)
        return kInvalidData;
    uint32_t integrity = Word(f[0]), extent = Word(f[1]), count = 0, when = 0;
    if (!integrity || !extent || !Number(f[2], &count) || !Number(f[3], &when))
        return kInvalidData;
    if (level >= 1) {
        auto *r = static_cast<REPL_EDIR_INFO_2 *>(record);
        r->rped2_integrity = integrity;
        r->rped2_extent = extent;
        if (level == 2) {
            r->rped2_lockcount = count;
            r->rped2_locktime = when;
        }
    }
    return 0;
}

uint32_t SetImportDirInfoString(char *text, uint32_t level, BUFFER_DESCRIPTOR *d, void *record) {
    char *f[6];
    if (ParseInfoString(text, f, 6) != 5)
        return kInvalidData;
    uint32_t state = 4, update = 0, count = 0, when = 0;
    for (uint32_t i = 0; i < 4; i++)
        if (strcasecmp(f[0], kStates[i]) == 0)
            state = i;
    if (state == 4 || !Number(f[2], &update) || !Number(f[3], &count) || !Number(f[4], &when))
        return kInvalidData;
    if (level == 1) {
        auto *r = static_cast<REPL_IDIR_INFO_1 *>(record);
        r->rpid1_state = state;
        r->rpid1_last_update_time = update;
        r->rpid1_lockcount = count;
        r->rpid1_locktime = when;
        if (!NetpCopyStringToBuffer(f[1], (uint32_t)strlen(f[1]), d->FixedDataEnd,
                                    &d->EndOfVariableData, &r->rpid1_mastername))
            return kInternalError;
    }
    return 0;
}

uint32_t GetConfigData(BUFFER_DESCRIPTOR *d, uint32_t index, uint32_t type, const uint8_t *data,
                       uint32_t size) {
    auto *r = reinterpret_cast<REPL_INFO_0 *>(d->Buffer);
    if (uint32_t *n = NumberField(r, index)) {
        if (type != kDword || size != 4)
            return kInvalidData;
        *n = ozkbytes::ld32(data);
        return 0;
    }
    char **t = TextField(r, index);
    if (!t || (type != kText && type != kExpandText))
        return kInvalidData;
    uint32_t len = (uint32_t)strnlen(reinterpret_cast<const char *>(data), size);
    uint32_t err =
        NetpAllocateEnumBuffer(d, 0, kEverything, len + 1, ReplConfigRelocationRoutine, 0);
    if (err != 0)
        return err == kMoreData ? kInternalError : err;
    r = reinterpret_cast<REPL_INFO_0 *>(d->Buffer); // the buffer may have moved
    t = TextField(r, index);
    return NetpCopyStringToBuffer(reinterpret_cast<const char *>(data), len, d->FixedDataEnd,
                                  &d->EndOfVariableData, t)
               ? 0
               : kInternalError;
}

void ReplConfigRelocationRoutine(uint32_t, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    auto *r = reinterpret_cast<REPL_INFO_0 *>(d->Buffer);
    for (uint32_t i = 1; i <= 5; i++)
        if (char **t = TextField(r, i); *t)
            *t += offset;
}

void ReplExportRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    uint32_t size = ExportRecordSize(level);
    for (uint8_t *p = d->Buffer; size && p + size <= d->FixedDataEnd; p += size)
        if (char *&name = reinterpret_cast<REPL_EDIR_INFO_0 *>(p)->rped0_dirname; name)
            name += offset;
}

void ReplImportRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    uint32_t size = ImportRecordSize(level);
    for (uint8_t *p = d->Buffer; size && p + size <= d->FixedDataEnd; p += size) {
        auto *r = reinterpret_cast<REPL_IDIR_INFO_1 *>(p);
        if (r->rpid1_dirname)
            r->rpid1_dirname += offset;
        if (level == 1 && r->rpid1_mastername)
            r->rpid1_mastername += offset;
    }
}

uint32_t NetReplGetInfo(const char *server, uint32_t level, uint8_t **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (level != 0)
        return kBadLevel;
    ReplKey k;
    uint32_t err = k.Open(server, REPL_PARAMETERS_KEY, kQuery);
    uint32_t max_name = 0, max_data = 0;
    if (err == 0)
        err = C_RegQueryInfoKey(k.key, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                &max_name, &max_data, nullptr, nullptr);
    if (err != 0)
        return err;
    std::vector<char> name(uint64_t{max_name} * 2 + 2);
    std::vector<uint8_t> data(uint64_t{max_data} * 2 + 2);
    BUFFER_DESCRIPTOR d{};
    err = NetpAllocateEnumBuffer(&d, 0, kEverything, sizeof(REPL_INFO_0), nullptr, 0);
    if (err == 0)
        d.FixedDataEnd = d.Buffer + sizeof(REPL_INFO_0);
    for (uint32_t index = 0; err == 0; index++) {
        uint32_t name_size = (uint32_t)name.size(), size = (uint32_t)data.size() - 1, type = 0;
        err = C_RegEnumValue(k.key, index, name.data(), &name_size, 0, &type, data.data(), &size);
        if (err == kNoMoreItems) {
            err = 0;
            break;
        }
        if (err != 0)
            break;
        if (size > data.size() - 1) {
            err = kInvalidData;
            break;
        }
        data[size] = 0;
        name.back() = '\0';
        for (uint32_t i = 0; i < 10; i++)
            if (strcasecmp(name.data(), kParams[i].name) == 0) {
                err = GetConfigData(&d, i, type, data.data(), size);
                break;
            }
    }
    if (err != 0) {
        lmfree(d.Buffer);
        return err;
    }
    *buffer = d.Buffer;
    return 0;
}

uint32_t NetReplSetInfo(const char *server, uint32_t level, const uint8_t *buffer,
                        uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 0 && (level < 1000 || level > 1003))
        return kBadLevel;
    if (!buffer)
        return kInvalidParameter;
    ReplKey k;
    uint32_t err = k.Open(server, REPL_PARAMETERS_KEY, kChange);
    if (err != 0)
        return err;
    auto write = [&](uint32_t i, const REPL_INFO_0 *r, uint32_t number) {
        if (kParams[i].type == kDword) {
            uint8_t v[4];
            ozkbytes::st32(v, number);
            return C_RegSetValueEx(k.key, kParams[i].name, 0, kDword, v, 4);
        }
        const char *t = *TextField(const_cast<REPL_INFO_0 *>(r), i);
        t = t ? t : "";
        return C_RegSetValueEx(k.key, kParams[i].name, 0, kParams[i].type,
                               reinterpret_cast<const uint8_t *>(t), (uint32_t)strlen(t) + 1);
    };
    if (level == 0) {
        const auto *r = reinterpret_cast<const REPL_INFO_0 *>(buffer);
        for (uint32_t i = 0; err == 0 && i < 10; i++) {
            uint32_t *n = NumberField(const_cast<REPL_INFO_0 *>(r), i);
            err = write(i, r, n ? *n : 0);
        }
    } else {
        err = write(6 + (level - 1000), nullptr,
                    reinterpret_cast<const REPL_INFO_VALUE *>(buffer)->value);
    }
    return err ? err : C_RegFlushKey(k.key);
}

uint32_t NetReplExportDirAdd(const char *server, uint32_t level, const uint8_t *buffer,
                             uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 1)
        return kBadLevel;
    const auto *r = reinterpret_cast<const REPL_EDIR_INFO_1 *>(buffer);
    if (!r || !r->rped1_dirname)
        return kInvalidParameter;
    for (uint32_t field = 1; field <= 2; field++) {
        uint32_t v = field == 1 ? r->rped1_integrity : r->rped1_extent;
        if (v != 1 && v != 2) {
            if (parm_err)
                *parm_err = field;
            return kInvalidParameter;
        }
    }
    ReplKey k;
    uint32_t err = k.Open(server, REPL_EXPORTS_KEY, kChange);
    uint32_t type = 0, size = 0;
    if (err == 0)
        err = C_RegQueryValueEx(k.key, r->rped1_dirname, 0, &type, nullptr, &size);
    if (err == 0)
        return kExists;
    if (err != 2)
        return err;
    return WriteText(k.key, r->rped1_dirname,
                     Join({WordText(r->rped1_integrity), WordText(r->rped1_extent), "0", "0"}));
}

uint32_t NetReplExportDirDel(const char *server, const char *directory) {
    return Delete(kExport, server, directory);
}

uint32_t NetReplExportDirGetInfo(const char *server, const char *directory, uint32_t level,
                                 uint8_t **buffer) {
    return GetDirectory(false, server, directory, level, buffer);
}

uint32_t NetReplExportDirSetInfo(const char *server, const char *directory, uint32_t level,
                                 const uint8_t *buffer, uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 1 && level != 1000 && level != 1001)
        return kBadLevel;
    if (!directory || !buffer)
        return kInvalidParameter;
    uint32_t integrity = 0, extent = 0;
    if (level == 1) {
        const auto *r = reinterpret_cast<const REPL_EDIR_INFO_1 *>(buffer);
        integrity = r->rped1_integrity;
        extent = r->rped1_extent;
    } else {
        (level == 1000 ? integrity : extent) =
            reinterpret_cast<const REPL_INFO_VALUE *>(buffer)->value;
    }
    for (uint32_t field = 1; field <= 2; field++) {
        uint32_t v = field == 1 ? integrity : extent;
        bool given = level == 1 || level == 999 + field;
        if (given && v != 1 && v != 2) {
            if (parm_err)
                *parm_err = field;
            return kInvalidParameter;
        }
    }
    ReplKey k;
    uint32_t err = k.Open(server, REPL_EXPORTS_KEY, kChange);
    std::string text;
    if (err == 0)
        err = ReadText(k.key, directory, &text);
    if (err != 0)
        return err;
    std::vector<std::string> f;
    if (!Fields(text, 4, &f))
        return kInvalidData;
    if (integrity)
        f[0] = WordText(integrity);
    if (extent)
        f[1] = WordText(extent);
    return WriteText(k.key, directory, Join(f));
}

uint32_t NetReplExportDirLock(const char *server, const char *directory) {
    return Lock(kExport, server, directory, 0, 0);
}

uint32_t NetReplExportDirUnlock(const char *server, const char *directory, uint32_t force) {
    return Lock(kExport, server, directory, 1, force);
}

uint32_t NetReplExportDirEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uintptr_t *resume) {
    return EnumDirectories(false, server, level, buffer, preferred, entries_read, total, resume);
}

uint32_t NetReplImportDirAdd(const char *server, uint32_t level, const uint8_t *buffer,
                             uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 0)
        return kBadLevel;
    const auto *r = reinterpret_cast<const REPL_IDIR_INFO_0 *>(buffer);
    if (!r || !r->rpid0_dirname)
        return kInvalidParameter;
    ReplKey k;
    uint32_t err = k.Open(server, REPL_IMPORTS_KEY, kChange);
    uint32_t type = 0, size = 0;
    if (err == 0)
        err = C_RegQueryValueEx(k.key, r->rpid0_dirname, 0, &type, nullptr, &size);
    if (err == 0)
        return kExists;
    if (err != 2)
        return err;
    return WriteText(k.key, r->rpid0_dirname, Join({kStates[3], "", "0", "0", "0"}));
}

uint32_t NetReplImportDirDel(const char *server, const char *directory) {
    return Delete(kImport, server, directory);
}

uint32_t NetReplImportDirGetInfo(const char *server, const char *directory, uint32_t level,
                                 uint8_t **buffer) {
    return GetDirectory(true, server, directory, level, buffer);
}

uint32_t NetReplImportDirLock(const char *server, const char *directory) {
    return Lock(kImport, server, directory, 0, 0);
}

uint32_t NetReplImportDirUnlock(const char *server, const char *directory, uint32_t force) {
    return Lock(kImport, server, directory, 1, force);
}

uint32_t NetReplImportDirEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uintptr_t *resume) {
    return EnumDirectories(true, server, level, buffer, preferred, entries_read, total, resume);
}

} // extern "C"
