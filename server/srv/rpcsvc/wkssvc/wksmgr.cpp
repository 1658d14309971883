// The wkssvc managers: the workstation's configuration from the shared control block, the user
// of the calling session, the transports of the lanman.ini network value, messenger messages
// through the core library, and the statistics of this server. Uses and transports cannot be
// added, changed or removed: there is no redirector behind this interface.
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netapi.h"
#include "core/nttime.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"
#include "wkssvc.h"

namespace {

using namespace wkssvc;

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kNoMemory = 8;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBadLevel = 124;
constexpr uint32_t kBufTooSmall = 2123;
constexpr uint32_t kUseNotFound = 2250;
constexpr uint32_t kPlatformNt = 500;

std::string scnts_text(uint32_t off, uint32_t size) {
    if (!Scnts)
        return "";
    const char *p = reinterpret_cast<const char *>(Scnts + off);
    return std::string(p, strnlen(p, size));
}

// A reply record and its strings in one zeroed block (allocate-all-nodes): each string is
// reserved with its terminator rounded up to an even number of bytes.
class Block {
public:
    Block(size_t fixed, std::initializer_list<const std::string *> strings) {
        size_t n = fixed;
        for (const std::string *t : strings)
            n += (t->size() + 2) & ~size_t(1);
        size_ = n;
        p_ = static_cast<char *>(lmcalloc(1, n));
        at_ = p_ ? p_ + fixed : nullptr;
    }
    template <class T> T *record() { return reinterpret_cast<T *>(p_); }
    size_t size() const { return size_; }
    char *put(const std::string &t) {
        char *s = at_;
        memcpy(s, t.c_str(), t.size() + 1);
        at_ += (t.size() + 2) & ~size_t(1);
        return s;
    }
    void release() {
        lmfree(p_);
        p_ = nullptr;
    }

private:
    char *p_ = nullptr, *at_ = nullptr;
    size_t size_ = 0;
};

bool allowed(const char *object, ACCESS_MASK desired, const GENERIC_MAPPING &mapping) {
    return ApiAccessCheckAndAudit("Workstation", object, desired, &mapping);
}

// "C:" and the home directory of the system's owner account in DOS form, "." without one.
std::string lanroot() {
    struct passwd *pw = getpwnam("lanman");
    struct stat st;
    if (!pw || !pw->pw_dir || stat(pw->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return ".";
    char path[1024];
    snprintf(path, sizeof path, "C:%s", pw->pw_dir);
    todospath(srv_curreq(), path);
    return path;
}

// The calling session's logon: user name and domain.
void caller(std::string *user, std::string *domain) {
    SUBJECT_CONTEXT *s = AdtCurrentSubject();
    const SECURITY_TOKEN *t = s ? s->Token : nullptr;
    user->clear();
    domain->clear();
    if (!t)
        return;
    if (t->AccountName.Buffer)
        user->assign(t->AccountName.Buffer, t->AccountName.Length);
    if (t->DomainName.Buffer)
        domain->assign(t->DomainName.Buffer, t->DomainName.Length);
}

// The user record of a level in one block; prefmax bounds it when given (enumeration).
uint32_t user_record(uint32_t level, uint32_t prefmax, bool limited, void **out) {
    *out = nullptr;
    std::string user, domain, none;
    caller(&user, &domain);
    std::string server = scnts_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    if (level == 0) {
        Block b(sizeof(WKSTA_USER_INFO_0), {&user});
        if (!b.record<void>())
            return kNoMemory;
        if (limited && prefmax < b.size()) {
            b.release();
            return kBufTooSmall;
        }
        b.record<WKSTA_USER_INFO_0>()->wkui0_username = b.put(user);
        *out = b.record<void>();
    } else if (level == 1) {
        Block b(sizeof(WKSTA_USER_INFO_1), {&user, &domain, &none, &server});
        auto *r = b.record<WKSTA_USER_INFO_1>();
        if (!r)
            return kNoMemory;
        if (limited && prefmax < b.size()) {
            b.release();
            return kBufTooSmall;
        }
        r->wkui1_username = b.put(user);
        r->wkui1_logon_domain = b.put(domain);
        r->wkui1_oth_domains = b.put(none);
        r->wkui1_logon_server = b.put(server);
        *out = r;
    } else if (level == 1101) {
        Block b(sizeof(WKSTA_USER_INFO_1101), {&none});
        auto *r = b.record<WKSTA_USER_INFO_1101>();
        if (!r)
            return kNoMemory;
        r->wkui1101_oth_domains = b.put(none);
        *out = r;
    } else {
        return kBadLevel;
    }
    return 0;
}

} // namespace

namespace wksmgr {

std::vector<NetworkEntry> network_entries(const char *value) {
    std::vector<NetworkEntry> out;
    std::string v = value ? value : "";
    size_t at = 0;
    while (at < v.size()) {
        at = v.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            break;
        size_t end = v.find_first_of(" \t", at);
        std::string e = v.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? v.size() : end;
        NetworkEntry n{false, ""};
        size_t c1 = e.find(','), c2 = c1 == std::string::npos ? c1 : e.find(',', c1 + 1);
        if (c2 != std::string::npos) {
            std::string sw = e.substr(c2 + 1, e.find(',', c2 + 1) - c2 - 1);
            char *stop = nullptr;
            long number = strtol(sw.c_str(), &stop, 10);
            if (!sw.empty() && stop && *stop == 0 && number >= 0) {
                n.named = true;
                n.device = e.substr(0, c1);
            }
        }
        out.push_back(n);
    }
    return out;
}

uint32_t NetrWkstaGetInfo(char *, uint32_t level, WKSTA_INFO *info) {
    switch (level) {
    case 100:
        break;
    case 101:
        if (!allowed("WkstaConfigurationInfo", 2, WsConfigInfoMapping))
            return kAccessDenied;
        break;
    case 102:
    case 502:
        if (!allowed("WkstaConfigurationInfo", 4, WsConfigInfoMapping))
            return kAccessDenied;
        break;
    default:
        return kBadLevel;
    }
    if (level == 502) {
        auto *r = static_cast<WKSTA_INFO_502 *>(lmcalloc(1, sizeof(WKSTA_INFO_502)));
        if (!r)
            return kNoMemory;
        uint32_t mpx = srv_param(SC_MAXMPXCT, 50), oplocks = srv_param(SC_USEOPLOCKS, 1);
        const uint32_t v[35] = {3600, 250,  16,   600,  mpx, 45, 4096, mpx,  1000, 1,       1000, 1,
                                1000, 1000, 1000, 1000, 1,   1,  10,   1000, 0,    oplocks, 0,    0,
                                0,    0,    0,    1,    1,   0,  1,    1,    1,    0,       0};
        memcpy(r->wki502_values, v, sizeof v);
        info->WkstaInfo502 = r;
        return 0;
    }
    std::string name = scnts_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    std::string domain = scnts_text(SC_DOMAINNAME, SC_DOMAINNAME_SIZE);
    std::string root = level == 100 ? std::string() : lanroot();
    uint32_t major = srv_param(SC_MAJORVERSION, 4), minor = srv_param(SC_MINORVERSION, 0);
    // Records 100 to 102 share their leading fields, so one layout fills all three.
    Block b(sizeof(WKSTA_INFO_102), {&name, &domain, &root});
    auto *r = b.record<WKSTA_INFO_102>();
    if (!r)
        return kNoMemory;
    r->wki102_platform_id = kPlatformNt;
    r->wki102_computername = b.put(name);
    r->wki102_langroup = b.put(domain);
    r->wki102_ver_major = major;
    r->wki102_ver_minor = minor;
    if (level != 100)
        r->wki102_lanroot = b.put(root);
    if (level == 102)
        r->wki102_logged_on_users = srv_param(SC_LOGGEDON, 0);
    static_assert(
        offsetof(WKSTA_INFO_100, wki100_ver_minor) == offsetof(WKSTA_INFO_102, wki102_ver_minor) &&
        offsetof(WKSTA_INFO_101, wki101_lanroot) == offsetof(WKSTA_INFO_102, wki102_lanroot));
    info->WkstaInfo102 = r;
    return 0;
}

uint32_t NetrWkstaSetInfo(char *, uint32_t, WKSTA_INFO *, uint32_t *) {
    return kAccessDenied;
}

uint32_t NetrWkstaUserEnum(char *, WKSTA_USER_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                           uint32_t *) {
    *total = 0;
    if (info->Level > 1)
        return kBadLevel;
    // The container the client sent is filled in place.
    auto *c = info->WkstaUserInfo.Level0;
    if (!c)
        return 0;
    if (c->Buffer) {
        lmfree(c->Buffer);
        c->Buffer = nullptr;
    }
    c->EntriesRead = 0;
    void *record = nullptr;
    uint32_t st = user_record(info->Level, prefmax, prefmax != 0xFFFFFFFF, &record);
    if (st)
        return st;
    c->Buffer = static_cast<WKSTA_USER_INFO_0 *>(record);
    c->EntriesRead = 1;
    *total = 1;
    return 0;
}

uint32_t NetrWkstaUserGetInfo(char *reserved, uint32_t level, WKSTA_USER_INFO *info) {
    if (reserved)
        return kInvalidParameter;
    void *record = nullptr;
    uint32_t st = user_record(level, 0, false, &record);
    if (st == 0)
        info->UserInfo0 = static_cast<WKSTA_USER_INFO_0 *>(record);
    return st;
}

uint32_t NetrWkstaUserSetInfo(char *, uint32_t, WKSTA_USER_INFO *, uint32_t *) {
    return kAccessDenied;
}

uint32_t NetrWkstaTransportEnum(char *, WKSTA_TRANSPORT_ENUM_STRUCT *info, uint32_t,
                                uint32_t *total, uint32_t *) {
    *total = 0;
    if (info->Level != 0)
        return kBadLevel;
    auto *c = info->WkstaTransportInfo.Level0;
    if (!c)
        return 0;
    std::vector<NetworkEntry> entries = network_entries(Ini_str_value(INI_NETWORK));
    // One block: the records, then their strings.
    size_t n = entries.size() * sizeof(WKSTA_TRANSPORT_INFO_0);
    for (const NetworkEntry &e : entries)
        if (e.named)
            n += ((e.device.size() + 2) & ~size_t(1)) + 2;
    auto *block = static_cast<char *>(lmcalloc(1, n ? n : 1));
    if (!block)
        return kNoMemory;
    if (c->Buffer)
        lmfree(c->Buffer);
    auto *records = reinterpret_cast<WKSTA_TRANSPORT_INFO_0 *>(block);
    char *at = block + entries.size() * sizeof(WKSTA_TRANSPORT_INFO_0);
    for (size_t i = 0; i < entries.size(); i++) {
        WKSTA_TRANSPORT_INFO_0 &r = records[i];
        r.wkti0_quality_of_service = 0;
        r.wkti0_number_of_vcs = 1;
        r.wkti0_wan_ish = 1;
        if (entries[i].named) {
            memcpy(at, entries[i].device.c_str(), entries[i].device.size() + 1);
            r.wkti0_transport_name = at;
            at += (entries[i].device.size() + 2) & ~size_t(1);
            r.wkti0_transport_address = at; // empty text
            at += 2;
        }
    }
    c->Buffer = records;
    c->EntriesRead = (uint32_t)entries.size();
    *total = (uint32_t)entries.size();
    return 0;
}

uint32_t NetrWkstaTransportAdd(char *, uint32_t, WKSTA_TRANSPORT_INFO_0 *, uint32_t *) {
    return kAccessDenied;
}

uint32_t NetrWkstaTransportDel(char *, char *, uint32_t) {
    return kAccessDenied;
}

uint32_t NetrUseAdd(char *, uint32_t level, USE_INFO *, uint32_t *) {
    return level == 1 || level == 2 ? kAccessDenied : kBadLevel;
}

uint32_t NetrUseGetInfo(char *, char *, uint32_t level, USE_INFO *) {
    return level <= 2 ? kUseNotFound : kBadLevel;
}

uint32_t NetrUseDel(char *, char *, uint32_t) {
    return kUseNotFound;
}

uint32_t NetrUseEnum(char *, USE_ENUM_STRUCT *info, uint32_t, uint32_t *total, uint32_t *) {
    // The reply carries no container: the one received (and its array, one block) is freed
    // first, so nothing is lost when the pointer goes.
    if (auto *c = info->UseInfo.Level0) {
        lmfree(c->Buffer);
        lmfree(c);
    }
    info->UseInfo.Level0 = nullptr;
    *total = 0;
    return 0;
}

uint32_t NetrMessageBufferSend(char *, char *recipient, char *, unsigned char *message,
                               uint32_t size) {
    if (!allowed("WkstaMessageSend", 1, WsMessageSendMapping))
        return kAccessDenied;
    return NetMessageBufferSend("", recipient, reinterpret_cast<const char *>(message),
                                size & 0xFFFF);
}

uint32_t NetrWorkstationStatisticsGet(char *, char *, uint32_t level, uint32_t options,
                                      STAT_WORKSTATION_0 **stats) {
    if (level != 0)
        return kBadLevel;
    if (options != 0)
        return kInvalidParameter;
    auto *s = static_cast<STAT_WORKSTATION_0 *>(lmcalloc(1, sizeof(STAT_WORKSTATION_0)));
    if (!s)
        return kNoMemory;
    LARGE_INTEGER t;
    RtlSecondsSince1970ToTime((int32_t)srv_param(SC_STATSTIME, 0), &t);
    s->StatisticsStartTime = (uint64_t)t.QuadPart;
    s->BytesReceived = srv_param(SC_BYTESRECV, 0);
    s->SmbsReceived = srv_param(SC_SMBS, 0);
    s->BytesTransmitted = srv_param(SC_BYTESSENT, 0);
    s->SmbsTransmitted = srv_param(SC_SMBS, 0);
    *stats = s;
    return 0;
}

uint32_t I_NetrLogonDomainNameAdd(char *) {
    return kNotSupported;
}

uint32_t I_NetrLogonDomainNameDel(char *) {
    return kNotSupported;
}

} // namespace wksmgr
