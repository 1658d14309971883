// The configuration calls: lanman.ini of this machine, and of a server through RAP.
#include "netapipriv.h"

#include "core/ini.h"
#include "core/names.h"
#include "core/util.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace netapi;

namespace {

constexpr unsigned kInternal = 2140;

// The work buffers of Ini_nextline, cleared before they are freed: values may be secrets.
struct IniLine {
    std::vector<char> line = std::vector<char>(INI_LINESIZE), sec = std::vector<char>(INI_SECSIZE),
                      key = std::vector<char>(INI_KEYSIZE), val = std::vector<char>(INI_VALSIZE);
    ~IniLine() {
        for (auto *v : {&line, &sec, &key, &val})
            explicit_bzero(v->data(), v->size());
    }
};

bool same(const char *a, const char *b) {
    return a && b && strcasecmp(a, b) == 0;
}

} // namespace

extern "C" {

unsigned NetConfigGet(const char *component, const char *parameter, char *buf, unsigned buflen,
                      uint16_t *length) {
    FILE *f = Ini_open();
    if (!f)
        return kInternal;
    IniLine l;
    unsigned rc = 0;
    while (Ini_nextline(f, l.sec.data(), l.key.data(), l.val.data(), l.line.data()) > 0) {
        if (!same(l.sec.data(), component) || !same(l.key.data(), parameter))
            continue;
        size_t n = strlen(l.val.data()) + 1;
        if (length)
            *length = (uint16_t)n;
        if (!buf || buflen < n)
            rc = kBufTooSmall;
        else
            memcpy(buf, l.val.data(), n);
        break;
    }
    Ini_close(f);
    return rc;
}

unsigned NetConfigGetAll(const char *component, char *buf, unsigned buflen, uint16_t *returned,
                         uint16_t *available) {
    FILE *f = Ini_open();
    if (!f)
        return kInternal;
    IniLine l;
    size_t got = 0, avail = 0;
    while (Ini_nextline(f, l.sec.data(), l.key.data(), l.val.data(), l.line.data()) > 0) {
        if (!same(l.sec.data(), component))
            continue;
        std::string e = l.key.data();
        for (char &c : e)
            c = (char)toupper((unsigned char)c);
        e += "=";
        e += l.val.data();
        size_t n = e.size() + 1;
        avail += n;
        if (buf && got + n + 1 <= buflen) {
            memcpy(buf + got, e.c_str(), n);
            got += n;
        }
        explicit_bzero(e.data(), e.size());
    }
    Ini_close(f);
    if (buf && got + 1 <= buflen)
        buf[got++] = 0;
    if (returned)
        *returned = (uint16_t)got;
    if (available)
        *available = (uint16_t)(avail + 1);
    return 0;
}

unsigned NetConfigGet2(const char *server, const char *reserved, const char *component,
                       const char *parameter, char *buf, unsigned buflen, uint16_t *length) {
    return NetRemoteApi(117, "zzzrLe", "B", nullptr, 1, 0, server, reserved, component, parameter,
                        buf, buflen, length);
}

unsigned NetConfigGetAll2(const char *server, const char *reserved, const char *component,
                          char *buf, unsigned buflen, uint16_t *returned, uint16_t *available) {
    unsigned rc = NetRemoteApi(118, "zzrLeh", "B", nullptr, 1, 0, server, reserved, component, buf,
                               buflen, returned, available);
    if (rc == kBufTooSmall) {
        if (returned)
            *returned = 0;
        return kMoreData;
    }
    return rc;
}

unsigned NetConfigSet(const char *server, const char *reserved1, const char *component,
                      unsigned level, unsigned reserved2, const char *buf, unsigned buflen,
                      uint32_t reserved3) {
    if (reserved1 || reserved2 || reserved3)
        return kBadParameter;
    if (level != 0)
        return kBadLevel;
    if (!buf)
        return kBufTooSmall;
    if (server && *server) {
        char canon[40];
        auto slash = [](char c) { return c == '\\' || c == '/'; };
        if (!slash(server[0]) || !slash(server[1]) ||
            I_NetNameCanonicalize(nullptr, server + 2, canon, sizeof canon, NAMETYPE_COMPUTER, 0) !=
                0)
            return kBadComputer;
    }
    return NetRemoteApi(211, "zzWWsTD", "zz", nullptr, sizeof(config_info_0), 0, server, reserved1,
                        component, level, reserved2, buf, buflen, reserved3);
}

} // extern "C"
