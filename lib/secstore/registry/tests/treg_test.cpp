// The local API: code-set conversion of string values, the argument checks and the buffer
// rules of each call.
#include "regtest.h"
#include "secstore/security.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace regtest;

namespace {

REGISTRY_HANDLE *key(const char *path) {
    REGISTRY_HANDLE *h = nullptr;
    uint32_t d;
    EXPECT_EQ(T_RegCreateKeyEx(RegpLocalMachineHandle, path, 0, nullptr, 0, REG_KEY_ALL_ACCESS,
                               nullptr, &h, &d),
              0u);
    return h;
}

} // namespace

TEST(LocalApi, ConnectAndOpen) {
    init_registry();
    REGISTRY_HANDLE *lm = nullptr, *u = nullptr, *x = nullptr;
    ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &lm), 0u);
    EXPECT_EQ(lm->key_id, RegpLocalMachineHandle->key_id);
    ASSERT_EQ(T_RegConnectRegistry("other", HKEY_USERS, &u), 0u);
    EXPECT_EQ(u->key_id, RegpUsersHandle->key_id);
    EXPECT_EQ(T_RegConnectRegistry(nullptr, HKEY_CLASSES_ROOT, &x), REG_ERROR_INVALID_HANDLE);
    // A null sub-key opens a second handle on the same key.
    REGISTRY_HANDLE *again = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(lm, nullptr, 0, 0, &again), 0u);
    EXPECT_NE(again, lm);
    EXPECT_EQ(again->key_id, lm->key_id);
    EXPECT_EQ(T_RegOpenKeyEx(lm, "SOFTWARE", 0, 0, nullptr), REG_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(T_RegOpenKeyEx(lm, "nothing", 0, 0, &x), REG_ERROR_FILE_NOT_FOUND);
    for (REGISTRY_HANDLE *p : {HKEY_PERFORMANCE_DATA, HKEY_PERFORMANCE_TEXT,
                               HKEY_PERFORMANCE_NLSTEXT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        EXPECT_EQ(T_RegOpenKeyEx(p, "SOFTWARE", 0, 0, &x), REG_ERROR_INVALID_HANDLE);
        EXPECT_EQ(T_RegDeleteKey(p, "x"), REG_ERROR_INVALID_HANDLE);
        EXPECT_EQ(T_RegSetValueEx(p, "x", 0, REG_BINARY, "1", 1), REG_ERROR_INVALID_HANDLE);
    }
    T_RegCloseKey(again);
    T_RegCloseKey(lm);
    T_RegCloseKey(u);
}

TEST(LocalApi, CreateKeyChecks) {
    init_registry();
    REGISTRY_HANDLE *m = RegpLocalMachineHandle, *h = nullptr;
    std::string c512(512, 'n'), c513(513, 'n');
    const struct {
        const char *what;
        const char *sub;
        uint32_t reserved;
        uint32_t want;
    } cases[] = {
        {"leading backslash", "\\abc", 0, REG_ERROR_BAD_PATHNAME},
        {"reserved", "abc", 1, REG_ERROR_INVALID_PARAMETER},
        {"no sub-key", nullptr, 0, REG_ERROR_BADKEY},
        {"512 bytes", c512.c_str(), 0, 0},
        {"513 bytes", c513.c_str(), 0, REG_ERROR_INVALID_PARAMETER},
        {"doubled separators", "x\\\\y\\", 0, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(T_RegCreateKeyEx(m, c.sub, c.reserved, nullptr, 0, 0, nullptr, &h, nullptr),
                  c.want)
            << c.what;
        T_RegCloseKey(h);
    }
    REGISTRY_HANDLE *y = nullptr;
    EXPECT_EQ(T_RegOpenKeyEx(m, "x\\y", 0, 0, &y), 0u);
    T_RegCloseKey(y);

    // Security attributes: the descriptor is converted and used as the explicit one.
    uint32_t size = 0;
    T_RegGetKeySecurity(
        m, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
        nullptr, &size);
    std::vector<unsigned char> sd(size);
    ASSERT_EQ(T_RegGetKeySecurity(m,
                                  DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION,
                                  sd.data(), &size),
              0u);
    T_SECURITY_ATTRIBUTES sa = {sizeof sa, sd.data(), 0};
    uint32_t d = 0;
    ASSERT_EQ(T_RegCreateKeyEx(m, "withsa", 0, "cls", 0, 0, &sa, &h, &d), 0u);
    EXPECT_EQ(d, 1u);
    T_RegCloseKey(h);
    unsigned char junk[40] = {1};
    T_SECURITY_ATTRIBUTES bad = {sizeof bad, junk, 0};
    EXPECT_EQ(T_RegCreateKeyEx(m, "badsa", 0, nullptr, 0, 0, &bad, &h, &d),
              REG_ERROR_INVALID_PARAMETER);
}

TEST(LocalApi, StringValuesConvertBothWays) {
    init_registry();
    REGISTRY_HANDLE *k = key("Str");
    ASSERT_EQ(T_RegSetValueEx(k, "s", 0, REG_SZ, "abc", 4), 0u);
    // Stored as UTF-16LE with its NUL.
    unsigned char raw[32];
    uint32_t size = sizeof raw, type = 0;
    ASSERT_EQ(T_RegQueryValueInMicrosoftFormat(k, "s", nullptr, &type, raw, &size), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(memcmp(raw, "a\0b\0c\0\0\0", 8), 0);
    // Into 4 bytes: the three characters and the NUL.
    char out[4];
    size = sizeof out;
    ASSERT_EQ(T_RegQueryValueEx(k, "s", nullptr, &type, out, &size), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, uint32_t(REG_SZ));
    EXPECT_STREQ(out, "abc");
    // No buffer: the stored length.
    size = 0;
    EXPECT_EQ(T_RegQueryValueEx(k, "s", nullptr, &type, nullptr, &size), 0u);
    EXPECT_EQ(size, 8u);
    // A buffer of size 0 receives nothing.
    size = 0;
    EXPECT_EQ(T_RegQueryValueEx(k, "s", nullptr, &type, out, &size), REG_ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    char small[3];
    size = sizeof small;
    EXPECT_EQ(T_RegQueryValueEx(k, "s", nullptr, &type, small, &size), REG_ERROR_MORE_DATA);
    uint32_t reserved = 0;
    size = sizeof out;
    EXPECT_EQ(T_RegQueryValueEx(k, "s", &reserved, &type, out, &size), REG_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(T_RegQueryValueEx(k, "s", nullptr, &type, out, nullptr), REG_ERROR_INVALID_PARAMETER);

    // A multi-string: every string and NUL converted.
    const char multi[] = "one\0two\0";
    ASSERT_EQ(T_RegSetValueEx(k, "m", 0, REG_MULTI_SZ, multi, sizeof multi), 0u);
    size = sizeof raw;
    ASSERT_EQ(T_RegQueryValueInMicrosoftFormat(k, "m", nullptr, &type, raw, &size), 0u);
    EXPECT_EQ(size, 2 * sizeof multi);
    char mo[16];
    size = sizeof mo;
    ASSERT_EQ(T_RegQueryValueEx(k, "m", nullptr, &type, mo, &size), 0u);
    EXPECT_EQ(size, sizeof multi);
    EXPECT_EQ(memcmp(mo, multi, sizeof multi), 0);

    // A DWORD is stored as given.
    uint32_t dw = 0xA1B2C3D4, got = 0;
    ASSERT_EQ(T_RegSetValueEx(k, "d", 0, REG_DWORD, &dw, 4), 0u);
    size = 4;
    ASSERT_EQ(T_RegQueryValueInMicrosoftFormat(k, "d", nullptr, &type, &got, &size), 0u);
    EXPECT_EQ(got, dw);

    // Odd-length UTF-16 without a NUL, as a remote writer may leave it: the result is
    // NUL-terminated within the caller's size.
    ASSERT_EQ(T_RegSetValueInMicrosoftFormat(k, "odd", 0, REG_SZ, "x\0y\0z", 5), 0u);
    memset(out, 'Q', sizeof out);
    size = sizeof out;
    ASSERT_EQ(T_RegQueryValueEx(k, "odd", nullptr, &type, out, &size), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(out, "xy");
    T_RegCloseKey(k);
}

TEST(LocalApi, EnumValueBuffers) {
    init_registry();
    REGISTRY_HANDLE *k = key("Enum");
    ASSERT_EQ(T_RegSetValueEx(k, "Name5", 0, REG_SZ, "hello", 6), 0u);
    char name[16], data[16];
    uint32_t ns = sizeof name, ds = sizeof data, type = 0;
    ASSERT_EQ(T_RegEnumValue(k, 0, name, &ns, nullptr, &type, data, &ds), 0u);
    EXPECT_STREQ(name, "Name5");
    EXPECT_EQ(ns, 5u);
    EXPECT_STREQ(data, "hello");
    EXPECT_EQ(ds, 6u);
    ns = 5; // one byte short of the name and its NUL
    ds = sizeof data;
    EXPECT_EQ(T_RegEnumValue(k, 0, name, &ns, nullptr, &type, data, &ds),
              REG_ERROR_BUFFER_OVERFLOW);
    ns = sizeof name;
    ds = 3;
    EXPECT_EQ(T_RegEnumValue(k, 0, name, &ns, nullptr, &type, data, &ds),
              REG_ERROR_BUFFER_OVERFLOW);
    ds = 0;
    EXPECT_EQ(T_RegEnumValue(k, 0, name, &ns, nullptr, &type, data, &ds),
              REG_ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(ds, 12u);
    ns = sizeof name;
    EXPECT_EQ(T_RegEnumValue(k, 1, name, &ns, nullptr, &type, nullptr, nullptr),
              REG_ERROR_NO_MORE_ITEMS);
    uint32_t r = 0;
    EXPECT_EQ(T_RegEnumValue(k, 0, name, &ns, &r, &type, nullptr, nullptr),
              REG_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(T_RegEnumValue(k, 0, name, &ns, nullptr, &type, data, nullptr),
              REG_ERROR_INVALID_PARAMETER);

    MBSCHAR_STRING head = {0, sizeof name, nullptr};
    ds = sizeof data;
    ASSERT_EQ(T_RegEnumValueInMicrosoftFormat(k, 0, name, &head, nullptr, &type, data, &ds), 0u);
    EXPECT_EQ(head.Length, 5u);
    EXPECT_EQ(head.MaximumLength, 6u);
    EXPECT_EQ(ds, 12u);
    T_RegCloseKey(k);
}

TEST(LocalApi, EnumKeyAndInfo) {
    init_registry();
    REGISTRY_HANDLE *k = key("Info");
    REGISTRY_HANDLE *s = nullptr;
    ASSERT_EQ(T_RegCreateKeyEx(k, "child", 0, "TheClass", 0, 0, nullptr, &s, nullptr), 0u);
    char name[16], cls[16];
    uint32_t ns = sizeof name, cs = sizeof cls, lw = 0;
    ASSERT_EQ(T_RegEnumKeyEx(k, 0, name, &ns, nullptr, cls, &cs, &lw), 0u);
    EXPECT_STREQ(name, "child");
    EXPECT_EQ(ns, 5u);
    EXPECT_STREQ(cls, "TheClass");
    EXPECT_EQ(cs, 8u);
    cs = 8; // the class fits, its NUL does not
    ns = sizeof name;
    EXPECT_EQ(T_RegEnumKeyEx(k, 0, name, &ns, nullptr, cls, &cs, &lw), REG_ERROR_BUFFER_OVERFLOW);
    ns = sizeof name;
    EXPECT_EQ(T_RegEnumKeyEx(k, 1, name, &ns, nullptr, nullptr, nullptr, nullptr),
              REG_ERROR_NO_MORE_ITEMS);
    ns = 5;
    EXPECT_EQ(T_RegEnumKeyEx(k, 0, name, &ns, nullptr, nullptr, nullptr, nullptr),
              REG_ERROR_MORE_DATA);

    char kc[4];
    uint32_t kcs = sizeof kc, subs = 0, maxsub = 0, maxcls = 0, vals = 9, maxvn = 9, maxvd = 9,
             sdl = 0, w = 0;
    ASSERT_EQ(T_RegQueryInfoKey(s, nullptr, &kcs, nullptr, &subs, &maxsub, &maxcls, &vals, &maxvn,
                                &maxvd, &sdl, &w),
              0u);
    EXPECT_EQ(kcs, 18u); // (8 + 1) x 2 without a buffer
    kcs = sizeof kc;
    EXPECT_EQ(T_RegQueryInfoKey(s, kc, &kcs, nullptr, &subs, &maxsub, &maxcls, &vals, &maxvn,
                                &maxvd, &sdl, &w),
              REG_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(T_RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subs, &maxsub, &maxcls, &vals,
                                &maxvn, &maxvd, &sdl, &w),
              0u);
    EXPECT_EQ(subs, 1u);
    EXPECT_EQ(maxsub, 5u);
    EXPECT_EQ(maxcls, 8u);
    EXPECT_EQ(vals, 0u);
    EXPECT_GT(sdl, 20u);
    EXPECT_NE(w, 0u);
    T_RegCloseKey(s);
    EXPECT_EQ(T_RegDeleteKey(k, "child"), 0u);
    T_RegCloseKey(k);
}

TEST(LocalApi, QueryMultipleValuesConverts) {
    init_registry();
    REGISTRY_HANDLE *k = key("Multi");
    uint32_t dw = 42;
    ASSERT_EQ(T_RegSetValueEx(k, "s", 0, REG_SZ, "hi", 3), 0u);
    ASSERT_EQ(T_RegSetValueEx(k, "d", 0, REG_DWORD, &dw, 4), 0u);
    T_VALENT v[2] = {{const_cast<char *>("s"), 0, nullptr, 0},
                     {const_cast<char *>("d"), 0, nullptr, 0}};
    char buf[16];
    uint32_t size = sizeof buf;
    ASSERT_EQ(T_RegQueryMultipleValues(k, v, 2, buf, &size), 0u);
    EXPECT_EQ(v[0].ve_valuelen, 3u);
    EXPECT_STREQ(static_cast<char *>(v[0].ve_valueptr), "hi");
    EXPECT_EQ(v[1].ve_valueptr, buf + 4);
    EXPECT_EQ(*static_cast<uint32_t *>(v[1].ve_valueptr), 42u);
    EXPECT_EQ(size, 8u);
    T_VALENT miss[1] = {{const_cast<char *>("none"), 0, nullptr, 0}};
    size = sizeof buf;
    EXPECT_EQ(T_RegQueryMultipleValues(k, miss, 1, buf, &size), REG_ERROR_FILE_NOT_FOUND);
    T_RegCloseKey(k);
}
