// Routines the subcommand handlers share: the enumeration buffer, numbers, permission letters,
// resource names, the domain controller to read from or write to, and the conversion of account
// names between their displayed and their domain-qualified forms.
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"
#include "core/messages.h"
#include "core/names.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/wksta.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

char *bigger_block;
alignas(8) char wksta_cache[256];
alignas(8) char modals_cache[256];
alignas(8) char srvtype_cache[256];
std::string local_domain[2]; // for InternalToDisplayName and DisplayToInternalName
bool local_domain_known[2];

const char PERM_LETTERS[] = "RWCXDAP";

std::string self_unc() {
    return std::string("\\\\") + getozkname();
}

const char *target_or_null() {
    return IsRemoteServer() ? Curr_server : nullptr;
}

unsigned copy_answer(char *out, unsigned size, const std::string &text) {
    if (text.size() + 1 > size)
        return 2123;
    memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// The local domain name of the conversions; which: 0 for InternalToDisplayName (a remote
// target's name upper-cased), 1 for DisplayToInternalName.
const std::string &conversion_domain(int which) {
    if (local_domain_known[which])
        return local_domain[which];
    std::string d;
    if (!IsRemoteServer()) {
        d = IsServerNT() ? getozkname() : Ini_str_value(INI_DOMAIN);
    } else if (IsServerNT()) {
        d = Curr_server + 2;
        if (which == 0)
            d = upper(d);
    } else {
        char dc[18];
        unsigned err = GetDCNameForQuery(dc, sizeof dc, nullptr);
        if (err)
            ErrorExit(err);
        char *dom = GetRemoteDomainName(dc);
        if (!dom || !*dom)
            ErrorExit(2453);
        d = dom;
    }
    local_domain[which] = d;
    local_domain_known[which] = true;
    return local_domain[which];
}

} // namespace

extern "C" {

unsigned ApiEnumerator(NetEnumCall call, const char *server, unsigned level, uint16_t *count,
                       uint16_t *total) {
    return call(server, level, BigBuf, 0xFFFF, count, total);
}

unsigned ApiEnumeratorArg(NetEnumArgCall call, const char *server, const char *arg, unsigned level,
                          uint16_t *count, uint16_t *total) {
    return call(server, arg, level, BigBuf, 0xFFFF, count, total);
}

unsigned ApiEnumerator3(NetEnum3Call call, const char *server, const char *arg1, unsigned level,
                        const char *arg2, uint16_t *count, uint16_t *total) {
    return call(server, arg1, level, arg2, BigBuf, 0xFFFF, count, total);
}

unsigned MakeBiggerBuffer(void) {
    if (!bigger_block)
        bigger_block = (char *)lmmalloc(NET_BIGBUFSIZE);
    if (!bigger_block)
        return 1;
    BigBuf = bigger_block;
    return 0;
}

void ShrinkBuffer(void) {
    BigBuf = BigBuffer;
}

unsigned n_atou(const char *text, unsigned *value) {
    size_t n = strlen(text);
    if (!IsNumber((char *)text) || n > 5)
        return 1;
    unsigned long v = strtoul(text, nullptr, 10);
    if (v > 65535)
        return 1;
    *value = (unsigned)v;
    return 0;
}

unsigned n_atoul(const char *text, unsigned long *value) {
    size_t n = strlen(text);
    if (!IsNumber((char *)text) || n > 10 || (n == 10 && strcmp(text, "4294967295") > 0))
        return 1;
    *value = strtoul(text, nullptr, 10);
    return 0;
}

unsigned do_atou(const char *text, unsigned msg, const char *ins) {
    unsigned v = 0;
    if (n_atou(text, &v))
        ErrorExitInsTxt(msg, ins);
    return v;
}

unsigned long do_atoul(const char *text, unsigned msg, const char *ins) {
    unsigned long v = 0;
    if (n_atoul(text, &v))
        ErrorExitInsTxt(msg, ins);
    return v;
}

char *FindColon(char *text) {
    char *c = strchr(text, ':');
    if (!c)
        return nullptr;
    *c = '\0';
    return c + 1;
}

void ExtractServernamef(char *server, char *path) {
    if (path[0] != '\\' || path[1] != '\\') {
        server[0] = '\0';
        return;
    }
    char *sep = strchr(path + 2, '\\');
    size_t n = sep ? (size_t)(sep - path) : strlen(path);
    memcpy(server, path, n);
    server[n] = '\0';
    if (sep)
        memmove(path, sep, strlen(sep) + 1);
    else
        path[0] = '\0';
}

unsigned GetPermBits(char *letters) {
    unsigned bits = 0;
    for (char *p = letters; *p; ++p) {
        *p = (char)toupper((unsigned char)*p);
        const char *at = strchr(PERM_LETTERS, *p);
        if (!at)
            ErrorExit(3737);
        bits |= 1u << (at - PERM_LETTERS);
    }
    return bits;
}

void PermMap(unsigned bits, char *out, unsigned size) {
    if (size == 0)
        return;
    if ((bits & 0x7FFF) == 0) {
        char text[NET_MSGBUFSIZE];
        if (LUI_GetMsg(text, sizeof text, 4332) != 0)
            text[0] = '\0';
        size_t n = strlen(text);
        while (n && (text[n - 1] == '\n' || text[n - 1] == '\r'))
            text[--n] = '\0';
        snprintf(out, size, "%s", text);
        return;
    }
    unsigned o = 0;
    for (unsigned b = 0; b < 15 && o + 1 < size; ++b)
        if (bits & (1u << b))
            out[o++] = b < 7 ? PERM_LETTERS[b] : ' ';
    out[o] = '\0';
}

unsigned DefaultPerms(const char *path) {
    uint32_t type = 0;
    int err = net_api->I_NetPathType(nullptr, path, &type, 0);
    if (err)
        ErrorExit((unsigned)err);
    switch (type) {
    case 0x2006:
    case 0x4000:
        return 0x37;
    case 0x2B02:
    case 0xAB02:
        return 0x03;
    case 0x2C02:
    case 0xAC02:
        return 0x07;
    case 0x2D02:
    case 0xAD02:
        return 0x04;
    default:
        ErrorExit(3732);
    }
}

int IsMember(const char *item, const char *list) {
    int member = 0;
    unsigned err = LUI_ListMember(nullptr, item, list, NAMETYPE_PATH, &member);
    if (err)
        ErrorExit(err);
    return member;
}

void KillConnections(void) {
    net_api->uxkillconns(3);
}

unsigned ListPrepare(char **text, unsigned type) {
    char out[1024];
    unsigned count = 0;
    unsigned err = LUI_ListPrepare(nullptr, *text, out, sizeof out, type, &count);
    if (err)
        return err;
    size_t n = strlen(out);
    if (n > strlen(*text)) {
        char *t = (char *)lmmalloc(n + 1);
        if (!t)
            return 2140;
        *text = t;
    }
    memcpy(*text, out, n + 1);
    return 0;
}

unsigned QueryServerType(void) {
    uint16_t needed = 0;
    unsigned err =
        net_api->NetServerGetInfo(Curr_server, 1, srvtype_cache, sizeof srvtype_cache, &needed);
    if (err && err != 234)
        return 0xFFFE;
    server_info_1 info;
    memcpy(&info, srvtype_cache, sizeof info);
    switch (info.sv1_version_major & 0xF0) {
    case 0x00:
        return 0;
    case 0x10:
        return 16;
    case 0x20:
        return 32;
    default:
        return 0xFFFE;
    }
}

int IsRemoteServer(void) {
    const char *self = getozkname();
    return !(Curr_server[0] == '\\' && Curr_server[1] == '\\' && self &&
             strcasecmp(Curr_server + 2, self) == 0);
}

int IsServerNT(void) {
    if (IsRemoteServer()) {
        alignas(8) char buf[256];
        uint16_t needed = 0;
        unsigned err = net_api->NetServerGetInfo(Curr_server, 1, buf, sizeof buf, &needed);
        if (err)
            ErrorExit(err);
        server_info_1 info;
        memcpy(&info, buf, sizeof info);
        return (info.sv1_type & 0x18) == 0;
    }
    const char *t = Ini_str_value(INI_PRODUCTTYPE);
    return t && strcmp(t, "ServerNT") == 0;
}

void *WkstaGetInfoLvl10(void) {
    uint16_t needed = 0;
    unsigned err =
        net_api->NetWkstaGetInfo(Curr_server, 10, wksta_cache, sizeof wksta_cache, &needed);
    if (err)
        ErrorExit(err);
    return wksta_cache;
}

unsigned GetPrimaryDCName(char *out, unsigned size) {
    uint16_t needed = 0;
    unsigned err =
        net_api->NetUserModalsGet(Curr_server, 1, modals_cache, sizeof modals_cache, &needed);
    if (err == 2219)
        ErrorExit(2227);
    if (err)
        ErrorExit(err);
    user_modals_info_1 m;
    memcpy(&m, modals_cache, sizeof m);
    if (m.usrmod1_role != 3 && m.usrmod1_role != 0) {
        wksta_info_10 w;
        memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
        std::string domain = w.wki10_langroup ? w.wki10_langroup : "";
        InfoPrintInsTxt(3693, domain.c_str());
        err = net_api->NetGetDCName(Curr_server, domain.c_str(), out, size);
        if (err == 2)
            ErrorExitInsTxt(3713, domain.c_str());
        if (err)
            ErrorExit(err);
        return 0;
    }
    if (copy_answer(out, size, Curr_server))
        ErrorExit(2123);
    return 0;
}

unsigned GetDCNameForQuery(char *out, unsigned size, const char *domain) {
    if (size <= 17)
        return 2123;
    if (!domain)
        return copy_answer(out, size, IsRemoteServer() ? std::string(Curr_server) : self_unc());
    unsigned err = net_api->NetGetDCName(target_or_null(), domain, out, size);
    if (!err)
        return 0;
    const char *wkdomain = Ini_str_value(INI_DOMAIN);
    if (wkdomain && strcasecmp(domain, wkdomain) == 0)
        return copy_answer(out, size, self_unc());
    uint16_t read = 0, total = 0;
    err = net_api->NetServerEnum2(target_or_null(), 1, BigBuf, NET_BIGBUFSIZE, &read, &total,
                                  0x80000000u, nullptr);
    if (err || read == 0)
        return 1908;
    for (unsigned i = 0; i < read; ++i) {
        server_info_1 e;
        if ((size_t)(i + 1) * sizeof e > NET_BIGBUFSIZE)
            break;
        memcpy(&e, BigBuf + (size_t)i * sizeof e, sizeof e);
        char name[17];
        memcpy(name, e.sv1_name, 16);
        name[16] = '\0';
        if (strcasecmp(name, domain) != 0)
            continue;
        // The answer holds "\\" and a computer name: a longer comment is no such name.
        std::string dc = std::string("\\\\") + (e.sv1_comment ? e.sv1_comment : "");
        if (dc.size() + 1 > 18 || copy_answer(out, size, dc))
            return 1908;
        IStrings[0] = domain;
        IStrings[1] = out;
        InfoPrintIns(6545, 2);
        return 0;
    }
    return 1908;
}

unsigned GetDCNameForWrite(char *out, unsigned size, const char *domain) {
    if (size <= 17)
        return 2123;
    if (domain || !IsRemoteServer()) {
        const char *self = getozkname();
        if (!IsServerNT() || (domain && strcasecmp(domain, self) != 0))
            return net_api->NetGetDCName(target_or_null(), domain, out, size);
        return copy_answer(out, size, self_unc());
    }
    return copy_answer(out, size, Curr_server);
}

unsigned GetLocalOrRemotePDCName(const char *domain, char *out) {
    return net_api->NetGetDCName(target_or_null(), domain, out, 18);
}

char *GetRemoteDomainName(const char *server) {
    static char domain[256];
    unsigned char sid[68];
    uint32_t sidsize = sizeof sid;
    // The call copies the name without a NUL: it gets room for one less than the buffer and
    // the text ends at the length it reports.
    memset(domain, 0, sizeof domain);
    uint32_t domsize = sizeof domain - 1;
    uint32_t use = 0;
    uint32_t err = net_api->NetLookupAccountName(server, "Administrator", sid, &sidsize, domain,
                                                 &domsize, &use);
    if (err)
        ErrorExit(err);
    domain[domsize < sizeof domain - 1 ? domsize : sizeof domain - 1] = '\0';
    for (char *p = domain; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return domain;
}

char *InternalToDisplayName(char *name) {
    const std::string &d = conversion_domain(0);
    if (!d.empty() && strncasecmp(name, d.c_str(), d.size()) == 0 && name[d.size()] == '\\')
        return name + d.size() + 1;
    return name;
}

char *DisplayToInternalName(char *name) {
    if (strchr(name, '\\'))
        return name;
    // A well-known account is named whole: a user whose name begins one ("eve", "net") is a
    // user of the domain.
    static const uint32_t WELL_KNOWN[] = {8193, 8195, 8200, 8202, 8205, 6549};
    size_t n = strlen(name);
    for (uint32_t id : WELL_KNOWN) {
        char *wk = GetLsaMessageString(id);
        bool same = wk && strcasecmp(wk, name) == 0;
        lmfree(wk);
        if (same)
            return name;
    }
    const std::string &d = conversion_domain(1);
    char *t = (char *)lmmalloc(d.size() + n + 2);
    if (!t)
        ErrorExit(2140);
    sprintf(t, "%s\\%s", d.c_str(), name);
    return t;
}

int ShareNameFound(const char *name) {
    alignas(8) char buf[64];
    uint16_t needed = 0;
    unsigned err = net_api->NetShareGetInfo(Curr_server, name, 0, buf, sizeof buf, &needed);
    if (err == 0)
        return 1;
    if (err == 2310)
        return 0;
    ErrorExit(err);
}

char *convert_resource(char *path) {
    std::string p = path;
    for (char &c : p)
        if (c == '/')
            c = '\\';
    if (p.compare(0, 2, "\\\\") == 0)
        return nullptr;
    std::string drive, rest;
    bool share = false;
    if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') {
        drive = p.substr(0, 1);
        rest = p.substr(2);
    } else {
        if (p.empty() || p[0] != '\\')
            return nullptr;
        size_t e = p.find('\\', 1);
        std::string first = p.substr(1, e == std::string::npos ? e : e - 1);
        share = !first.empty() && ShareNameFound(first.c_str());
        drive = "C";
        rest = p;
    }
    std::string out = Curr_server;
    if (!share)
        out += "\\" + drive + "$";
    out += rest;
    if (out.size() > 256)
        return nullptr;
    char *r = (char *)lmmalloc(257);
    if (!r)
        ErrorExit(2140);
    memcpy(r, out.c_str(), out.size() + 1);
    return r;
}

unsigned AllocSeg(void) {
    return 0;
}

void net_util_reset(void) {
    local_domain_known[0] = local_domain_known[1] = false;
    ShrinkBuffer();
}

} // extern "C"

void print_in_threes(const char *const *names, size_t count, const char *prefix) {
    for (size_t i = 0; i < count; ++i) {
        printf("%s%-25.25s", prefix, names[i] ? names[i] : "");
        if (i % 3 == 2)
            putchar('\n');
    }
    if (count % 3)
        putchar('\n');
    fflush(stdout);
}

std::string message_text(unsigned msg) {
    char buf[256];
    if (LUI_GetMsg(buf, sizeof buf, msg))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}
