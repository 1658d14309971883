#include "netfake.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"
#include "core/names.h"
#include "core/netapi.h"
#include "core/wksta.h"

#include <stdlib.h>
#include <string.h>

NetFake fake;
std::vector<Printed> printed;
unsigned sleeps;

namespace {

std::vector<std::string> line_words;
std::vector<char *> line_vec;

// Packs a record at the start of buf and its texts after it.
struct Packer {
    char *buf;
    unsigned size;
    unsigned used;
    char *text(const std::string &s) {
        char *p = buf + used;
        memcpy(p, s.c_str(), s.size() + 1);
        used += (unsigned)s.size() + 1;
        return p;
    }
};

int f_logon() {
    fake.calls.push_back("OZKLogonContinue");
    return fake.logon;
}

uint32_t f_free(void *) {
    return 0;
}

unsigned f_wksta(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetWkstaGetInfo " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (fake.wksta_err)
        return fake.wksta_err;
    wksta_info_10 w = {};
    Packer p{buf, buflen, (unsigned)sizeof w};
    w.wki10_computername = p.text(fake.wk_computer);
    w.wki10_username = p.text(fake.wk_user);
    w.wki10_langroup = p.text(fake.wk_domain);
    w.wki10_logon_domain = p.text(fake.wk_domain);
    w.wki10_oth_domains = p.text("");
    memcpy(buf, &w, sizeof w);
    return 0;
}

unsigned f_modals(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetUserModalsGet " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (fake.modals_err)
        return fake.modals_err;
    user_modals_info_1 m = {};
    Packer p{buf, buflen, (unsigned)sizeof m};
    m.usrmod1_role = fake.role;
    m.usrmod1_primary = p.text("");
    memcpy(buf, &m, sizeof m);
    return 0;
}

unsigned f_dcname(const char *server, const char *domain, char *buf, unsigned buflen) {
    fake.calls.push_back("NetGetDCName " + std::string(server ? server : "-") + " " +
                         std::string(domain ? domain : "-"));
    if (fake.dc_err)
        return fake.dc_err;
    if (fake.dc_name.size() + 1 > buflen)
        return 2123;
    strcpy(buf, fake.dc_name.c_str());
    return 0;
}

unsigned f_enum2(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                 uint16_t *total, uint32_t type, const char *) {
    fake.calls.push_back("NetServerEnum2 " + std::string(server ? server : "-") + " " +
                         std::to_string(level) + " " + std::to_string(type));
    *read = *total = 0;
    if (fake.enum_err)
        return fake.enum_err;
    unsigned n = (unsigned)fake.domains.size();
    Packer p{buf, buflen, n * (unsigned)sizeof(server_info_1)};
    for (unsigned i = 0; i < n; ++i) {
        server_info_1 e = {};
        strncpy(e.sv1_name, fake.domains[i].first.c_str(), 15);
        e.sv1_comment = p.text(fake.domains[i].second);
        memcpy(buf + i * sizeof e, &e, sizeof e);
    }
    *read = *total = (uint16_t)n;
    return 0;
}

unsigned f_srvinfo(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetServerGetInfo " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (fake.srvinfo_err && fake.srvinfo_err != 234)
        return fake.srvinfo_err;
    server_info_1 s = {};
    Packer p{buf, buflen, (unsigned)sizeof s};
    strcpy(s.sv1_name, "TARGET");
    s.sv1_version_major = fake.major;
    s.sv1_type = fake.type;
    s.sv1_comment = p.text("");
    memcpy(buf, &s, sizeof s);
    return fake.srvinfo_err;
}

unsigned f_shareinfo(const char *server, const char *share, unsigned level, char *buf, unsigned,
                     uint16_t *) {
    fake.calls.push_back("NetShareGetInfo " + std::string(server ? server : "") + " " + share +
                         " " + std::to_string(level));
    if (fake.share_err)
        return fake.share_err;
    if (!fake.shares.count(share))
        return 2310;
    strcpy(buf, share);
    return 0;
}

int f_kill(int force) {
    fake.calls.push_back("uxkillconns " + std::to_string(force));
    fake.killed = force;
    return 0;
}

uint32_t f_lookup(const char *server, const char *account, void *, uint32_t *, char *domain,
                  uint32_t *domainsize, uint32_t *use) {
    fake.calls.push_back("NetLookupAccountName " + std::string(server ? server : "-") + " " +
                         account);
    if (fake.lookup_err)
        return fake.lookup_err;
    // As the real call: the name's bytes without a NUL, the needed size on a short buffer.
    if (*domainsize < fake.lookup_domain.size()) {
        *domainsize = (uint32_t)fake.lookup_domain.size();
        return 2123;
    }
    memcpy(domain, fake.lookup_domain.data(), fake.lookup_domain.size());
    *domainsize = (uint32_t)fake.lookup_domain.size();
    *use = 1;
    return 0;
}

int f_pathtype(const char *server, const char *path, uint32_t *type, unsigned flags) {
    auto it = fake.path_types.find(path);
    if (it != fake.path_types.end()) {
        *type = it->second;
        return 0;
    }
    return I_NetPathType(server, path, type, flags);
}

// The calls every test shares; the others stay null until a test sets them.
NetApiSeam make_fake_seam() {
    NetApiSeam s{};
    s.OZKLogonContinue = f_logon;
    s.NetApiBufferFree = f_free;
    s.NetWkstaGetInfo = f_wksta;
    s.NetUserModalsGet = f_modals;
    s.NetGetDCName = f_dcname;
    s.NetServerEnum2 = f_enum2;
    s.NetServerGetInfo = f_srvinfo;
    s.NetShareGetInfo = f_shareinfo;
    s.uxkillconns = f_kill;
    s.NetLookupAccountName = f_lookup;
    s.I_NetPathType = f_pathtype;
    return s;
}
NetApiSeam fake_seam = make_fake_seam();

void record(unsigned msg, const char *const *ins, unsigned count, int fd) {
    Printed p{msg, {}, fd};
    for (unsigned i = 0; i < count && ins; ++i)
        p.ins.push_back(ins[i] ? ins[i] : "");
    printed.push_back(p);
}

void count_sleep(unsigned s) {
    sleeps += s;
}

} // namespace

void net_test_setup() {
    fake = NetFake();
    printed.clear();
    sleeps = 0;
    net_api = &fake_seam;
    net_msg_hook = record;
    net_sleep = count_sleep;
    Ini_kadd(INI_DLL_DIR, NET_MSG_DLL_DIR);
    Ini_kadd(INI_LISTENNAME, "SRV");
    Ini_kadd(INI_NETHELPFILE, NET_HELP_FILE);
    Ini_kadd(INI_DOMAIN, "DOM");
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    Ini_kadd(INI_LANG, "C");
    strcpy(Curr_server, "\\\\SRV");
    ParserError = 0;
    LastError = 0;
    YorN_Switch = 0;
    Recursive = 1;
    Main_longjumpset = Admin_longjumpset = Remshell_longjumpset = 0;
    for (auto &s : IStrings)
        s = nullptr;
    if (!MsgBuffer) {
        static char mb[NET_MSGBUFSIZE], b[NET_MSGBUFSIZE], big[NET_BIGBUFSIZE];
        MsgBuffer = mb;
        Buffer = b;
        BigBuffer = BigBuf = big;
    }
    net_util_reset();
    setenv("QVNETHLP", "1", 1);
    xxaction_hook = nullptr;
}

int net_status(const std::function<void()> &fn) {
    try {
        fn();
    } catch (NetExit &e) {
        return e.status;
    }
    return -1;
}

void net_set_line(const std::vector<std::string> &args) {
    line_words.assign(args.begin(), args.end());
    line_words.insert(line_words.begin(), "net");
    line_vec.clear();
    for (auto &w : line_words)
        line_vec.push_back(w.data());
    line_vec.push_back(nullptr);
    net_free_args();
    net_split_args((int)line_words.size(), line_vec.data());
    Recursive = 1;
}

std::vector<unsigned> printed_numbers() {
    std::vector<unsigned> n;
    for (auto &p : printed)
        n.push_back(p.msg);
    return n;
}
