// The replicator configuration calls against a fake registry of the REPLICATOR keys: the value
// parsers and joiner, the Parameters record read and written with their types, the export and
// import directory entries (add, get, set, lock and unlock, delete) and the enumerations in
// pages, with every key handle closed.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntbytes.h"
#include "core/ntstatus.h"
#include "netstub/replcfg.h"
#include "netstub/winreg.h"

namespace {

struct Value {
    uint32_t type;
    std::string bytes;
};
// Keys by path, values by name in insertion order.
std::map<std::string, std::vector<std::pair<std::string, Value>>> reg;
int open_keys = 0;
std::vector<std::string> writes;

HKEY Handle(const std::string &path) {
    open_keys++;
    return reinterpret_cast<HKEY>(lmstrdup(path.c_str()));
}
std::string PathOf(HKEY k) {
    return static_cast<const char *>(k);
}
Value *Find(HKEY k, const char *name) {
    for (auto &v : reg[PathOf(k)])
        if (strcasecmp(v.first.c_str(), name) == 0)
            return &v.second;
    return nullptr;
}

// A value as the fake registry holds it.
const Value *Stored(const std::string &path, const char *name) {
    for (auto &v : reg[path])
        if (strcasecmp(v.first.c_str(), name) == 0)
            return &v.second;
    return nullptr;
}

std::string Dword(uint32_t v) {
    std::string b(4, '\0');
    ozkbytes::st32(b.data(), v);
    return b;
}
std::string Sz(const std::string &t) {
    return t + std::string(1, '\0');
}

} // namespace

extern "C" {

NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated) {
    *allocated = 0;
    *unc = const_cast<char *>(server);
    return STATUS_SUCCESS;
}
uint32_t C_RegConnectRegistry(const char *, HKEY, HKEY *key) {
    *key = Handle("HKLM");
    return 0;
}
uint32_t C_RegOpenKeyEx(HKEY, const char *subkey, uint32_t, uint32_t, HKEY *out) {
    if (!reg.count(subkey))
        return 2;
    *out = Handle(subkey);
    return 0;
}
uint32_t C_RegCloseKey(HKEY key) {
    lmfree(key);
    open_keys--;
    return 0;
}
uint32_t C_RegFlushKey(HKEY) {
    return 0;
}
uint32_t C_RegQueryValueEx(HKEY key, const char *name, uint32_t, uint32_t *type, uint8_t *data,
                           uint32_t *size) {
    Value *v = Find(key, name);
    if (!v)
        return 2;
    *type = v->type;
    if (!data) {
        *size = (uint32_t)v->bytes.size();
        return 0;
    }
    if (v->bytes.size() > *size)
        return 234;
    memcpy(data, v->bytes.data(), v->bytes.size());
    *size = (uint32_t)v->bytes.size();
    return 0;
}
uint32_t C_RegSetValueEx(HKEY key, const char *name, uint32_t, uint32_t type, const uint8_t *data,
                         uint32_t size) {
    writes.push_back(name);
    Value nv{type, std::string(reinterpret_cast<const char *>(data), size)};
    if (Value *v = Find(key, name))
        *v = nv;
    else
        reg[PathOf(key)].push_back({name, nv});
    return 0;
}
uint32_t C_RegDeleteValue(HKEY key, const char *name) {
    auto &vals = reg[PathOf(key)];
    for (auto it = vals.begin(); it != vals.end(); ++it)
        if (it->first == name) {
            vals.erase(it);
            return 0;
        }
    return 2;
}
uint32_t C_RegQueryInfoKey(HKEY key, char *, uint32_t *, uint32_t, uint32_t *, uint32_t *,
                           uint32_t *, uint32_t *values, uint32_t *max_name, uint32_t *max_data,
                           uint32_t *, winreg::FILETIME *) {
    uint32_t n = 0, d = 0;
    for (auto &v : reg[PathOf(key)]) {
        n = std::max<uint32_t>(n, (uint32_t)v.first.size());
        d = std::max<uint32_t>(d, (uint32_t)v.second.bytes.size());
    }
    if (values)
        *values = (uint32_t)reg[PathOf(key)].size();
    *max_name = n;
    *max_data = d;
    return 0;
}
uint32_t C_RegEnumValue(HKEY key, uint32_t index, char *name, uint32_t *name_size, uint32_t,
                        uint32_t *type, uint8_t *data, uint32_t *size) {
    auto &vals = reg[PathOf(key)];
    if (index >= vals.size())
        return 259;
    const auto &v = vals[index];
    if (v.first.size() + 1 > *name_size || v.second.bytes.size() > *size)
        return 234;
    memcpy(name, v.first.c_str(), v.first.size() + 1);
    *name_size = (uint32_t)v.first.size();
    *type = v.second.type;
    memcpy(data, v.second.bytes.data(), v.second.bytes.size());
    *size = (uint32_t)v.second.bytes.size();
    return 0;
}

} // extern "C"

namespace {

void Reset() {
    reg.clear();
    reg[REPL_PARAMETERS_KEY];
    reg[REPL_EXPORTS_KEY];
    reg[REPL_IMPORTS_KEY];
    writes.clear();
    open_keys = 0;
}

TEST(ReplValues, ParseInfoString) {
    struct Case {
        const char *text;
        uint32_t count;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"", 1, {""}},
        {"TREE", 1, {"TREE"}},
        {"TREE,FILE", 2, {"TREE", "FILE"}},
        {"a,,c", 3, {"a", "", "c"}},
        {"TREE,FILE,2,9", 4, {"TREE", "FILE", "2", "9"}},
        // Fields past the room: counted, the first four stored.
        {"OK.RP$,SRV,1,2,3", 5, {"OK.RP$", "SRV", "1", "2"}},
        {"a,b,c,d,e,f", 6, {"a", "b", "c", "d"}},
    };
    for (const Case &c : cases) {
        std::string t = c.text;
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        char *f[4] = {};
        EXPECT_EQ(ParseInfoString(buf.data(), f, 4), c.count) << c.text;
        for (size_t i = 0; i < c.fields.size(); i++)
            EXPECT_STREQ(f[i], c.fields[i].c_str()) << c.text;
    }
}

TEST(ReplValues, CreateInfoStringSizes) {
    const char *fields[] = {"TREE", "", "12"};
    for (uint32_t n = 0; n <= 3; n++) {
        char *t = nullptr;
        ASSERT_EQ(CreateInfoString(fields, n, &t), 0u);
        std::string want = n == 0 ? "" : n == 1 ? "TREE" : n == 2 ? "TREE," : "TREE,,12";
        EXPECT_EQ(t, want);
        lmfree(t);
    }
}

TEST(ReplValues, DirectoryTexts) {
    struct Case {
        const char *text;
        uint32_t want, integrity = 0, extent = 0, count = 0, when = 0;
    };
    const Case cases[] = {
        {"TREE,FILE,2,1700000000", 0, 2, 1, 2, 1700000000},
        {"file,Tree,0,0", 0, 1, 2, 0, 0},
        {"TREE,FILE,2", 13},            // a field short
        {"TREE,FILE,2,3,4", 13},        // one too many
        {"BUSH,FILE,0,0", 13},          // an unknown word
        {"TREE,FILE,2x,0", 13},         // junk after a number
        {"TREE,FILE,,0", 13},           // an empty number
        {"TREE,FILE,4294967296,0", 13}, // above 32 bits
        {"TREE,FILE,4294967295,0", 0, 2, 1, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        std::vector<char> t(c.text, c.text + strlen(c.text) + 1);
        REPL_EDIR_INFO_2 r{};
        EXPECT_EQ(SetExportDirInfoString(t.data(), 2, &r), c.want) << c.text;
        if (c.want == 0) {
            EXPECT_EQ(r.rped2_integrity, c.integrity) << c.text;
            EXPECT_EQ(r.rped2_extent, c.extent) << c.text;
            EXPECT_EQ(r.rped2_lockcount, c.count) << c.text;
            EXPECT_EQ(r.rped2_locktime, c.when) << c.text;
        }
    }
    for (const char *bad : {"OK.RP$,M,1,2", "MAYBE.RP$,M,1,2,3", "ok.rp$,M,1,2,x"}) {
        std::vector<char> t(bad, bad + strlen(bad) + 1);
        REPL_IDIR_INFO_1 r{};
        EXPECT_EQ(SetImportDirInfoString(t.data(), 0, nullptr, &r), 13u) << bad;
    }
}

REPL_INFO_0 *Get(uint32_t want = 0) {
    uint8_t *buf = nullptr;
    EXPECT_EQ(NetReplGetInfo("\\\\SRV", 0, &buf), want);
    return reinterpret_cast<REPL_INFO_0 *>(buf);
}

TEST(ReplConfig, GetAndSet) {
    Reset();
    // Only Replicate and Interval: those two, null texts, zeros elsewhere.
    reg[REPL_PARAMETERS_KEY] = {
        {"REPLICATE", {4, Dword(3)}}, {"interval", {4, Dword(5)}}, {"Other", {1, Sz("ignored")}}};
    REPL_INFO_0 *r = Get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rp0_role, 3u);
    EXPECT_EQ(r->rp0_interval, 5u);
    EXPECT_EQ(r->rp0_exportpath, nullptr);
    EXPECT_EQ(r->rp0_logonusername, nullptr);
    EXPECT_EQ(r->rp0_pulse + r->rp0_guardtime + r->rp0_random, 0u);
    lmfree(r);
    EXPECT_EQ(open_keys, 0);

    // Level 0 written, then read back field for field with the table's types.
    std::string big(5000, 'p'); // grows the result buffer past its first size
    REPL_INFO_0 in{
        2, big.data(), (char *)"a;b", (char *)"C:\\imp", (char *)"", (char *)"repl", 10, 3, 2, 60};
    ASSERT_EQ(NetReplSetInfo(nullptr, 0, reinterpret_cast<uint8_t *>(&in), nullptr), 0u);
    EXPECT_EQ(writes.size(), 10u);
    EXPECT_EQ(Stored(REPL_PARAMETERS_KEY, "ExportPath")->type, 2u);
    EXPECT_EQ(Stored(REPL_PARAMETERS_KEY, "Logon")->type, 1u);
    EXPECT_EQ(Stored(REPL_PARAMETERS_KEY, "Pulse")->bytes, Dword(3));
    r = Get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rp0_role, 2u);
    EXPECT_EQ(r->rp0_exportpath, big);
    EXPECT_STREQ(r->rp0_exportlist, "a;b");
    EXPECT_STREQ(r->rp0_importpath, "C:\\imp");
    EXPECT_STREQ(r->rp0_importlist, "");
    EXPECT_STREQ(r->rp0_logonusername, "repl");
    EXPECT_EQ(r->rp0_interval, 10u);
    EXPECT_EQ(r->rp0_pulse, 3u);
    EXPECT_EQ(r->rp0_guardtime, 2u);
    EXPECT_EQ(r->rp0_random, 60u);
    lmfree(r);

    // Level 1001 writes only Pulse.
    writes.clear();
    REPL_INFO_VALUE pulse{7};
    ASSERT_EQ(NetReplSetInfo(nullptr, 1001, reinterpret_cast<uint8_t *>(&pulse), nullptr), 0u);
    EXPECT_EQ(writes, std::vector<std::string>{"Pulse"});
    EXPECT_EQ(NetReplSetInfo(nullptr, 1004, reinterpret_cast<uint8_t *>(&pulse), nullptr), 124u);
    uint8_t *buf = nullptr;
    EXPECT_EQ(NetReplGetInfo(nullptr, 1, &buf), 124u);
    EXPECT_EQ(open_keys, 0);

    // A value whose type does not fit its field: 13 and no record.
    for (auto bad : {std::pair<std::string, Value>{"Pulse", {1, Sz("7")}},
                     std::pair<std::string, Value>{"Logon", {4, Dword(1)}},
                     std::pair<std::string, Value>{"Random", {4, std::string(8, '\1')}}}) {
        Reset();
        reg[REPL_PARAMETERS_KEY] = {bad};
        EXPECT_EQ(Get(13), nullptr) << bad.first;
        EXPECT_EQ(open_keys, 0);
    }
    // A text without its NUL is read within its length.
    Reset();
    reg[REPL_PARAMETERS_KEY] = {{"ImportList", {1, "abc"}}};
    r = Get();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->rp0_importlist, "abc");
    lmfree(r);
}

REPL_EDIR_INFO_2 ExportAt2(const char *dir) {
    uint8_t *buf = nullptr;
    REPL_EDIR_INFO_2 out{};
    EXPECT_EQ(NetReplExportDirGetInfo(nullptr, dir, 2, &buf), 0u);
    if (buf) {
        out = *reinterpret_cast<REPL_EDIR_INFO_2 *>(buf);
        EXPECT_STREQ(out.rped2_dirname, dir);
        out.rped2_dirname = nullptr;
        lmfree(buf);
    }
    return out;
}

TEST(ReplExports, EntryLifecycle) {
    Reset();
    reg[REPL_EXPORTS_KEY] = {{"SCRIPTS", {1, Sz("TREE,FILE,2,1700000000")}}};
    REPL_EDIR_INFO_2 e = ExportAt2("SCRIPTS");
    EXPECT_EQ(e.rped2_integrity, 2u);
    EXPECT_EQ(e.rped2_extent, 1u);
    EXPECT_EQ(e.rped2_lockcount, 2u);
    EXPECT_EQ(e.rped2_locktime, 1700000000u);
    // Unlocking without force: 1 and the time kept, then 0 and 0, then 158.
    EXPECT_EQ(NetReplExportDirUnlock(nullptr, "SCRIPTS", 0), 0u);
    e = ExportAt2("SCRIPTS");
    EXPECT_EQ(e.rped2_lockcount, 1u);
    EXPECT_EQ(e.rped2_locktime, 1700000000u);
    EXPECT_EQ(NetReplExportDirUnlock(nullptr, "SCRIPTS", 0), 0u);
    e = ExportAt2("SCRIPTS");
    EXPECT_EQ(e.rped2_lockcount, 0u);
    EXPECT_EQ(e.rped2_locktime, 0u);
    EXPECT_EQ(NetReplExportDirUnlock(nullptr, "SCRIPTS", 0), 158u);
    EXPECT_EQ(NetReplExportDirUnlock(nullptr, "SCRIPTS", 2), 87u);
    // Locking 0/0: count 1 and the current time.
    time_t before = time(nullptr);
    EXPECT_EQ(NetReplExportDirLock(nullptr, "SCRIPTS"), 0u);
    e = ExportAt2("SCRIPTS");
    EXPECT_EQ(e.rped2_lockcount, 1u);
    EXPECT_GE(e.rped2_locktime, (uint32_t)before);
    EXPECT_LE(e.rped2_locktime, (uint32_t)time(nullptr));
    EXPECT_EQ(NetReplExportDirUnlock(nullptr, "SCRIPTS", 1), 0u);
    EXPECT_EQ(Stored(REPL_EXPORTS_KEY, "SCRIPTS")->bytes, Sz("TREE,FILE,0,0"));

    // Adding: an existing directory 183, integrity 3 87 with index 1, extent 0 index 2.
    uint32_t parm = 9;
    REPL_EDIR_INFO_1 add{(char *)"SCRIPTS", 1, 2};
    EXPECT_EQ(NetReplExportDirAdd(nullptr, 1, reinterpret_cast<uint8_t *>(&add), &parm), 183u);
    add = {(char *)"NEW", 3, 2};
    EXPECT_EQ(NetReplExportDirAdd(nullptr, 1, reinterpret_cast<uint8_t *>(&add), &parm), 87u);
    EXPECT_EQ(parm, 1u);
    add = {(char *)"NEW", 1, 0};
    EXPECT_EQ(NetReplExportDirAdd(nullptr, 1, reinterpret_cast<uint8_t *>(&add), &parm), 87u);
    EXPECT_EQ(parm, 2u);
    add = {(char *)"NEW", 1, 2};
    EXPECT_EQ(NetReplExportDirAdd(nullptr, 1, reinterpret_cast<uint8_t *>(&add), &parm), 0u);
    EXPECT_EQ(parm, 0u);
    EXPECT_EQ(Stored(REPL_EXPORTS_KEY, "NEW")->bytes, Sz("FILE,TREE,0,0"));
    // Set: the extent alone, then a bad integrity.
    REPL_INFO_VALUE extent{1};
    EXPECT_EQ(
        NetReplExportDirSetInfo(nullptr, "NEW", 1001, reinterpret_cast<uint8_t *>(&extent), &parm),
        0u);
    EXPECT_EQ(ExportAt2("NEW").rped2_extent, 1u);
    REPL_EDIR_INFO_1 set{nullptr, 4, 1};
    EXPECT_EQ(NetReplExportDirSetInfo(nullptr, "NEW", 1, reinterpret_cast<uint8_t *>(&set), &parm),
              87u);
    EXPECT_EQ(parm, 1u);
    // A damaged value is refused, not rewritten.
    reg[REPL_EXPORTS_KEY].push_back({"BAD", {1, Sz("TREE,FILE")}});
    EXPECT_EQ(NetReplExportDirLock(nullptr, "BAD"), 13u);
    uint8_t *buf = nullptr;
    EXPECT_EQ(NetReplExportDirGetInfo(nullptr, "BAD", 1, &buf), 13u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(NetReplExportDirGetInfo(nullptr, "NEW", 3, &buf), 124u);
    // A name too long for the 100-byte result.
    std::string long_name(90, 'L');
    reg[REPL_EXPORTS_KEY].push_back({long_name, {1, Sz("TREE,FILE,0,0")}});
    EXPECT_EQ(NetReplExportDirGetInfo(nullptr, long_name.c_str(), 2, &buf), 2123u);
    EXPECT_EQ(NetReplExportDirDel(nullptr, "NEW"), 0u);
    EXPECT_EQ(NetReplExportDirGetInfo(nullptr, "NEW", 0, &buf), 2u);
    EXPECT_EQ(open_keys, 0);
}

TEST(ReplImports, AddReadsBackNeverReplicated) {
    Reset();
    REPL_IDIR_INFO_0 add{(char *)"PROFILES"};
    ASSERT_EQ(NetReplImportDirAdd(nullptr, 0, reinterpret_cast<uint8_t *>(&add), nullptr), 0u);
    EXPECT_EQ(NetReplImportDirAdd(nullptr, 0, reinterpret_cast<uint8_t *>(&add), nullptr), 183u);
    EXPECT_EQ(NetReplImportDirAdd(nullptr, 1, reinterpret_cast<uint8_t *>(&add), nullptr), 124u);
    uint8_t *buf = nullptr;
    ASSERT_EQ(NetReplImportDirGetInfo(nullptr, "PROFILES", 1, &buf), 0u);
    auto *r = reinterpret_cast<REPL_IDIR_INFO_1 *>(buf);
    EXPECT_STREQ(r->rpid1_dirname, "PROFILES");
    EXPECT_EQ(r->rpid1_state, 3u);
    EXPECT_STREQ(r->rpid1_mastername, "");
    EXPECT_EQ(r->rpid1_last_update_time + r->rpid1_lockcount + r->rpid1_locktime, 0u);
    lmfree(buf);
    EXPECT_EQ(NetReplImportDirLock(nullptr, "PROFILES"), 0u);
    EXPECT_EQ(NetReplImportDirUnlock(nullptr, "PROFILES", 0), 0u);
    EXPECT_EQ(NetReplImportDirUnlock(nullptr, "PROFILES", 0), 158u);
    EXPECT_EQ(NetReplImportDirDel(nullptr, "PROFILES"), 0u);
    EXPECT_EQ(open_keys, 0);
}

// Every directory of the key once, however the pages fall.
template <class R>
std::vector<std::string> EnumAll(bool import, uint32_t level, uint32_t preferred) {
    std::vector<std::string> names;
    uintptr_t resume = 0;
    for (int pages = 0; pages < 100; pages++) {
        uint8_t *buf = nullptr;
        uint32_t read = 0, total = 0;
        uint32_t rc =
            import ? NetReplImportDirEnum(nullptr, level, &buf, preferred, &read, &total, &resume)
                   : NetReplExportDirEnum(nullptr, level, &buf, preferred, &read, &total, &resume);
        EXPECT_TRUE(rc == 0 || rc == 234) << rc;
        EXPECT_GE(read, 1u);
        for (uint32_t i = 0; i < read; i++)
            names.push_back(*reinterpret_cast<char **>(buf + i * sizeof(R)));
        EXPECT_EQ(total, 12 - names.size() + read);
        lmfree(buf);
        if (rc != 234)
            break;
    }
    EXPECT_EQ(resume, 0u);
    return names;
}

TEST(ReplEnum, PagesListEveryDirectoryOnce) {
    Reset();
    std::vector<std::string> want;
    for (int i = 0; i < 12; i++) {
        std::string n = "DIR" + std::to_string(i) + std::string(i * 7, 'x');
        want.push_back(n);
        reg[REPL_EXPORTS_KEY].push_back({n, {1, Sz("TREE,TREE,0,0")}});
        reg[REPL_IMPORTS_KEY].push_back(
            {n, {1, Sz("OK.RP$,MASTER" + std::to_string(i) + ",5,0,0")}});
    }
    for (uint32_t preferred : {0xFFFFFFFFu, 1u, 60u, 200u}) {
        EXPECT_EQ(EnumAll<REPL_EDIR_INFO_2>(false, 2, preferred), want) << preferred;
        EXPECT_EQ(EnumAll<REPL_EDIR_INFO_0>(false, 0, preferred), want) << preferred;
        EXPECT_EQ(EnumAll<REPL_IDIR_INFO_1>(true, 1, preferred), want) << preferred;
    }
    EXPECT_EQ(open_keys, 0);
    // The import records' master names survive the buffer's moves.
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(NetReplImportDirEnum(nullptr, 1, &buf, 0xFFFFFFFF, &read, &total, nullptr), 0u);
    ASSERT_EQ(read, 12u);
    auto *r = reinterpret_cast<REPL_IDIR_INFO_1 *>(buf);
    EXPECT_STREQ(r[11].rpid1_mastername, "MASTER11");
    EXPECT_EQ(r[11].rpid1_last_update_time, 5u);
    lmfree(buf);
    // A 234 without a resume handle releases the enumeration; a bad level is found at the first
    // value, so an empty key answers 0.
    ASSERT_EQ(NetReplExportDirEnum(nullptr, 2, &buf, 60, &read, &total, nullptr), 234u);
    lmfree(buf);
    EXPECT_EQ(NetReplExportDirEnum(nullptr, 3, &buf, 60, &read, &total, nullptr), 124u);
    reg[REPL_EXPORTS_KEY].clear();
    EXPECT_EQ(NetReplExportDirEnum(nullptr, 3, &buf, 60, &read, &total, nullptr), 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(open_keys, 0);
}

} // namespace
