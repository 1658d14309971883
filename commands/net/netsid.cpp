// net sid: turns an account name into its security identifier and back on the domain
// controller of the target or of a named domain, with its own conversion between a SID and
// its "S-1-5-21-..." text.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netuser.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr unsigned ERR_INVALID_SID = 1337;
constexpr unsigned MAX_SUBAUTHORITIES = 15;

const uint16_t usage_msgs[9] = {0, 6516, 6517, 6518, 6519, 6520, 6521, 6522, 6523};

// The last value of each of the three switches; a missing or bad one ends with 3505.
struct SidSwitches {
    char *domain = nullptr;
    char *name = nullptr;
    char *sid = nullptr;
};

SidSwitches sid_switches_of() {
    SidSwitches s;
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        char *colon = strchr(sw, ':');
        if (!colon || !colon[1])
            ErrorExit(3505);
        char *v = colon + 1;
        const size_t n = (size_t)(colon - sw);
        if (n == 7 && strncmp(sw, "/DOMAIN", 7) == 0) {
            if (!IsDomainname(v))
                ErrorExit(3505);
            s.domain = v;
        } else if (n == 5 && strncmp(sw, "/NAME", 5) == 0) {
            if (!IsQualifiedUsername(v))
                ErrorExit(3505);
            s.name = v;
        } else if (n == 4 && strncmp(sw, "/SID", 4) == 0) {
            if (!IsSidString(v))
                ErrorExit(3505);
            s.sid = v;
        }
    }
    return s;
}

// A decimal number of at most 32 bits at *p, which moves past it.
bool read_u32(const char **p, uint32_t *out) {
    const char *s = *p;
    uint64_t v = 0;
    int digits = 0;
    while (isdigit((unsigned char)*s)) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (++digits > 10 || v > 0xFFFFFFFFu)
            return false;
        ++s;
    }
    if (!digits)
        return false;
    *out = (uint32_t)v;
    *p = s;
    return true;
}

void print_rows(const char *name, const char *domain, const char *sid_text, uint32_t use) {
    const char *bare = strrchr(name, '\\');
    bare = bare ? bare + 1 : name;
    char use_text[258] = "";
    if (use < 9 && usage_msgs[use] && LUI_GetMsg(use_text, sizeof use_text, usage_msgs[use]))
        use_text[0] = '\0';
    size_t n = strlen(use_text);
    while (n && (use_text[n - 1] == '\n' || use_text[n - 1] == '\r'))
        use_text[--n] = '\0';
    PrintNL();
    InfoPrintInsTxt(6512, bare);
    InfoPrintInsTxt(6515, domain);
    InfoPrintInsTxt(6513, sid_text);
    InfoPrintInsTxt(6514, use_text);
}

void controller(char *dc, const char *domain) {
    unsigned err = GetDCNameForQuery(dc, 18, domain);
    if (err)
        ErrorExit(err);
}

} // namespace

extern "C" {

unsigned TranslateSidToString(char *text, const void *sid) {
    const uint8_t *s = static_cast<const uint8_t *>(sid);
    const uint8_t *a = s + 2;
    const unsigned count = s[1] <= MAX_SUBAUTHORITIES ? s[1] : MAX_SUBAUTHORITIES;
    int n = sprintf(text, "S-%u-", (unsigned)s[0]);
    if (a[0] == 0 && a[1] == 0)
        n += sprintf(text + n, "%u",
                     (unsigned)a[2] << 24 | (unsigned)a[3] << 16 | (unsigned)a[4] << 8 | a[5]);
    else
        n += sprintf(text + n, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t v;
        memcpy(&v, s + 8 + 4 * i, 4);
        n += sprintf(text + n, "-%u", (unsigned)v);
    }
    return 0;
}

unsigned TranslateStringToSid(const char *text, void *sid) {
    if (!text || toupper((unsigned char)text[0]) != 'S' || text[1] != '-')
        return ERR_INVALID_SID;
    const char *p = text + 2;
    uint32_t revision = 0;
    if (!read_u32(&p, &revision) || revision > 255 || *p != '-')
        return ERR_INVALID_SID;
    ++p;
    uint8_t out[8 + 4 * MAX_SUBAUTHORITIES] = {};
    out[0] = (uint8_t)revision;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        for (int i = 0; i < 6; ++i) {
            if (!isxdigit((unsigned char)p[0]) || !isxdigit((unsigned char)p[1]))
                return ERR_INVALID_SID;
            char byte[3] = {p[0], p[1], 0};
            out[2 + i] = (uint8_t)strtoul(byte, nullptr, 16);
            p += 2;
        }
    } else {
        uint32_t authority = 0;
        if (!read_u32(&p, &authority))
            return ERR_INVALID_SID;
        for (int i = 0; i < 4; ++i)
            out[4 + i] = (uint8_t)(authority >> (24 - 8 * i));
    }
    unsigned count = 0;
    while (*p) {
        uint32_t v = 0;
        if (*p != '-' || count == MAX_SUBAUTHORITIES)
            return ERR_INVALID_SID;
        ++p;
        if (!read_u32(&p, &v))
            return ERR_INVALID_SID;
        memcpy(out + 8 + 4 * count, &v, 4);
        ++count;
    }
    out[1] = (uint8_t)count;
    memcpy(sid, out, 8 + 4 * count);
    return 0;
}

void name_to_sid(void) {
    const SidSwitches s = sid_switches_of();
    if (!s.name)
        ErrorExit(3505);
    char dc[18];
    controller(dc, s.domain);
    alignas(8) uint8_t sid[256];
    char domain[257];
    // The domain name comes without its NUL: room for one is kept.
    uint32_t sidsize = sizeof sid, dsize = sizeof domain - 1, use = 0;
    uint32_t err = net_api->NetLookupAccountName(dc, s.name, sid, &sidsize, domain, &dsize, &use);
    if (err)
        ErrorExit(err);
    domain[dsize < sizeof domain - 1 ? dsize : sizeof domain - 1] = '\0';
    char text[256];
    TranslateSidToString(text, sid);
    print_rows(s.name, domain, text, use);
    InfoSuccess();
}

void sid_to_name(void) {
    const SidSwitches s = sid_switches_of();
    if (!s.sid)
        ErrorExit(3505);
    char dc[18];
    controller(dc, s.domain);
    alignas(8) uint8_t sid[256];
    unsigned err = TranslateStringToSid(s.sid, sid);
    if (err)
        ErrorExit(err);
    char name[257], domain[257];
    uint32_t nsize = sizeof name - 1, dsize = sizeof domain - 1, use = 0;
    err = net_api->NetLookupAccountSid(dc, sid, name, &nsize, domain, &dsize, &use);
    if (err)
        ErrorExit(err);
    name[nsize < sizeof name - 1 ? nsize : sizeof name - 1] = '\0';
    domain[dsize < sizeof domain - 1 ? dsize : sizeof domain - 1] = '\0';
    print_rows(name, domain, s.sid, use);
    InfoSuccess();
}

} // extern "C"
