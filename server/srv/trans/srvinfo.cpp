// The server and workstation information handlers. Values come from the shared control block
// that ozk.ctrl loaded from the registry; changes go to the registry through the server's
// setters and reach the block through ozk.ctrl's triggers.
#include "srvtrans/srvinfo.h"

#include <ctype.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/share.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "tasks/task.h"

namespace {

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}
int status_only(SmbRequest *req, int status) {
    if (!req->tr_reply && rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}
std::string scnts_text(uint32_t off, uint32_t size) {
    if (!Scnts)
        return "";
    const char *p = reinterpret_cast<const char *>(Scnts + off);
    return std::string(p, strnlen(p, size));
}

// One record's values in record order: W and single B take one cell, D two, texts (B with a
// width, z) a reference to a copy in the reply's text block.
struct Record {
    struct Field {
        char kind; // 'W', 'D', 'T' (text)
        uint32_t value;
        std::string text;
        uint32_t width; // B width (texts padded to it); 0 for z
        bool null;
    };
    std::vector<Field> f;
    void w(uint32_t v) { f.push_back({'W', v, "", 0, false}); }
    void d(uint32_t v) { f.push_back({'D', v, "", 0, false}); }
    void b(const std::string &s, uint32_t width) { f.push_back({'T', 0, s, width, false}); }
    void z(const std::string &s) { f.push_back({'T', 0, s, 0, false}); }
    void znull() { f.push_back({'T', 0, "", 0, true}); }
};

// The reply: the parameter cells, then the record (when given). 0, a status, or -1.
int reply(SmbRequest *req, const std::vector<uint16_t> &params, const Record *rec) {
    std::string pool;
    std::vector<uint32_t> offs;
    if (rec)
        for (const auto &x : rec->f) {
            offs.push_back(uint32_t(pool.size()));
            if (x.kind == 'T' && !x.null) {
                std::string t = x.width ? x.text.substr(0, x.width - 1) : x.text;
                t.resize(std::max<size_t>(t.size() + 1, x.width), '\0');
                pool += t;
            }
        }
    char *block = nullptr;
    uint32_t ref = 0;
    if (!pool.empty()) {
        block = static_cast<char *>(lmmalloc(pool.size()));
        if (!block)
            return nomem();
        memcpy(block, pool.data(), pool.size());
        ref = rap_regblock(req, block, uint32_t(pool.size()));
    }
    uint32_t cells = 1 + uint32_t(params.size());
    if (rec)
        for (const auto &x : rec->f)
            cells += x.kind == 'W' ? 1 : 2;
    int rc = 0;
    if (rap_replyalloc(req, cells) != 0 || (block && !ref)) {
        rc = nomem();
    } else {
        uint32_t at = 1;
        for (uint16_t p : params)
            rap_putcell(req, at++, p);
        if (rec) {
            for (size_t i = 0; i < rec->f.size(); i++) {
                const auto &x = rec->f[i];
                if (x.kind == 'W') {
                    rap_putcell(req, at++, uint16_t(x.value));
                } else if (x.kind == 'D') {
                    rap_putcell(req, at++, uint16_t(x.value));
                    rap_putcell(req, at++, uint16_t(x.value >> 16));
                } else {
                    rap_putref(req, at, x.null ? 0 : ref + offs[i]);
                    at += 2;
                }
            }
            req->rap_entries = 1;
        }
        int st = rap_packreply(req);
        rc = st < 0 ? -1 : st;
    }
    // The packed reply holds its own copies; the block is forgotten with the request.
    rap_resetblocks(req);
    lmfree(block);
    return rc;
}

uint32_t mtime_of(const char *rel, bool *ok) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", getozkpath(), rel);
    struct stat st;
    if (stat(path, &st) != 0) {
        *ok = false;
        return 0;
    }
    return uint32_t(convert_time(1, st.st_mtime));
}

// The localised guest account name, fetched once.
const std::string &guest_name() {
    static std::string name;
    if (name.empty()) {
        char *s = GetSamMessageString(8193);
        name = s ? s : "Guest";
        lmfree(s);
    }
    return name;
}

const uint32_t kServerFixed[4] = {16, 26, 134, 144};

uint32_t param(uint32_t off, uint32_t dflt) {
    return srv_param(off, dflt);
}

} // namespace

int rap_servergetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint16_t buflen = rap_arg(req, b + 1);
    if (level < 0 || level > 3)
        return status_only(req, 124);
    if (level >= 2 && !ApiAccessCheckAndAudit("Server", "SrvsvcConfigInfo", level == 2 ? 2 : 4,
                                              &SsConfigInfoMapping))
        return status_only(req, 5);
    Record r;
    std::string name = scnts_text(SC_COMPUTERNAME, 16);
    std::string comment = scnts_text(SC_SRVCOMMENT, 49).substr(0, 48);
    r.b(name, 16);
    uint32_t total = kServerFixed[level];
    if (level >= 1) {
        r.w(param(SC_MAJORVERSION, 4) & 0xFF);
        r.w(param(SC_MINORVERSION, 0) & 0xFF);
        r.d(param(SC_SERVERTYPE, 0));
        r.z(comment);
        total += uint32_t(comment.size()) + 1;
    }
    if (level >= 2) {
        bool ok = true;
        uint32_t lsa = mtime_of("datafiles/lsa", &ok), acl = mtime_of("datafiles/acl", &ok);
        if (!ok)
            return status_only(req, 2140);
        SHAREENTRY *admin = Share_se_alloc();
        if (!admin)
            return nomem();
        int found = Share_read_sharename("ADMIN$", admin);
        uint16_t admins = admin->maxusers;
        Share_se_free(admin);
        if (found != 1)
            return status_only(req, 2310);
        char alerts[130] = "";
        srvreg_getalertnames(alerts, sizeof alerts);
        char upath[SRV_PATHSIZE];
        snprintf(upath, sizeof upath, "%s", srvreg_userpath());
        todospath(req, upath);
        r.d(lsa);
        r.d(lsa);
        r.d(acl);
        r.w(param(SC_MAXCLIENTS, 0));
        r.w(param(SC_AUTODISCONNECT, 0));
        r.z(alerts);
        r.w(1); // user-level security
        r.w(AdtAuditingEnabled() ? 1 : 0);
        r.w(admins);
        r.w(0);
        r.w(param(SC_HIDDEN, 0));
        r.w(param(SC_SRVANNOUNCE, 180));
        r.w(0);
        r.b(guest_name(), 21);
        r.w(0); // pad byte
        r.z(upath);
        for (uint32_t v : {0u, 0u, 0u, 0xFFFFu, 0xFFFFu, 0xFFFFu, 0xFFFFu, 1u})
            r.w(v);
        r.w(param(SC_MAXMPXCT, 50));
        r.w(15);
        r.w(0xFFFF);
        r.w(1000);
        r.w(1024);
        r.w(0);
        r.w(uint32_t(task_QueryTaskCount()));
        r.w(0);
        r.w(param(SC_ERRORALERT, 5));
        r.w(param(SC_LOGONALERT, 5));
        r.w(param(SC_ACCESSALERT, 5));
        r.w(0);
        r.w(0);
        r.w(param(SC_SECLOG_MAXSIZE, 524288) / 1024);
        r.z("");
        total += uint32_t(strlen(alerts)) + 1 + uint32_t(strlen(upath)) + 1 + 1;
    }
    if (level == 3) {
        r.d(0);
        r.w(0);
        r.znull();
        total += 1;
    }
    // The version bytes and the pad byte are single B items: one cell each.
    return reply(req, {uint16_t(total)}, buflen ? &r : nullptr);
}

int rap_serverdiskenum(SmbRequest *req) {
    uint32_t b = base(req);
    if (rap_arg(req, b) != 0)
        return status_only(req, 124);
    if (!ApiAccessCheckAndAudit("Server", "SrvsvcServerDiskEnum", 1, &SsDiskMapping))
        return status_only(req, 5);
    Record r;
    r.b("C:", 3);
    bool buf = rap_arg(req, b + 1) != 0;
    // The e item takes no cell: the packing counts the records.
    return reply(req, {1}, buf ? &r : nullptr);
}

int rap_remotetod(SmbRequest *req) {
    uint16_t buflen = rap_arg(req, base(req));
    if (buflen <= 20)
        return status_only(req, 2123);
    time_t raw = time(nullptr), now = convert_time(1, raw);
    struct tm tm, local;
    gmtime_r(&now, &tm);
    localtime_r(&raw, &local);
    Record r;
    r.d(uint32_t(now));
    r.d(0);
    r.w(uint32_t(tm.tm_hour));
    r.w(uint32_t(tm.tm_min));
    r.w(uint32_t(tm.tm_sec));
    r.w(0);
    // The zone in minutes west of UTC, as the server service's time of day gives it: a client
    // (the replicator's importer) needs it to read this server's file times as its wall clock.
    r.w(uint32_t(uint16_t(int16_t(lmtime(&local) / 60))));
    r.w(0);
    r.w(uint32_t(tm.tm_mday));
    r.w(uint32_t(tm.tm_mon + 1));
    r.w(uint32_t(tm.tm_year + 1900));
    r.w(uint32_t(tm.tm_wday));
    return reply(req, {}, &r);
}

int rap_wkstagetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    uint16_t level = rap_arg(req, b), buflen = rap_arg(req, b + 1);
    if (level != 0 && level != 1 && level != 10)
        return status_only(req, 124);
    if (level != 10 &&
        !ApiAccessCheckAndAudit("Workstation", "WkstaConfigurationInfo", 2, &WsConfigInfoMapping))
        return status_only(req, 65);
    std::string name = scnts_text(SC_COMPUTERNAME, 16);
    std::string group = scnts_text(SC_DOMAINNAME, 16);
    for (auto &c : group)
        c = char(toupper(static_cast<unsigned char>(c)));
    if (group.empty())
        group = "LANGROUP";
    std::string user;
    SmbSession *s = req->session;
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    if (t && t->AccountName.Buffer)
        user.assign(t->AccountName.Buffer, t->AccountName.Length);
    uint32_t major = param(SC_MAJORVERSION, 4), minor = param(SC_MINORVERSION, 0);
    Record r;
    uint32_t total;
    if (level == 10) {
        r.z(name);
        r.z(user);
        r.z(group);
        r.w(major);
        r.w(minor);
        r.z("");
        r.z("");
        total = 22 + uint32_t(name.size() + user.size() + group.size()) + 3 + 2;
    } else {
        struct passwd pw, *res = nullptr;
        char buf[2048];
        std::string root = "C:";
        char home[SRV_PATHSIZE] = "/";
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
            snprintf(home, sizeof home, "%s", res->pw_dir);
        todospath(req, home);
        root += home;
        uint32_t mpx = param(SC_MAXMPXCT, 50);
        r.w(0);
        r.d(0);
        r.z(root);
        r.z(name);
        r.z(user);
        r.z(group);
        r.w(major);
        r.w(minor);
        r.d(0);
        r.w(3600);
        r.d(250);
        for (uint32_t v :
             {16u, 0u, 0u, 600u, 600u, mpx, 15u, mpx, 0u, 4096u, 64u, 45u, 1024u, 12u, 16u})
            r.w(v);
        r.w(param(SC_SYSLOG_MAXSIZE, 524288) & 0xFFFF);
        for (uint32_t v : {90u, 10u, 512u})
            r.w(v);
        r.z("");
        r.z("");
        r.w(1);
        total = 82 + uint32_t(root.size() + name.size() + user.size() + group.size()) + 4 + 2;
        if (level == 1) {
            r.z("");
            r.z("");
            r.w(0);
            total = total - 82 + 92 + 2;
        }
    }
    return reply(req, {uint16_t(total)}, buflen ? &r : nullptr);
}

int rap_serversetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    uint16_t level = rap_arg(req, b);
    uint16_t parmnum = rap_arg(req, b + 1); // the send buffer and its length take no cells
    TransRequest *tr = req->tr_req;
    const unsigned char *data = tr ? tr->data : nullptr;
    uint32_t len = data ? tr->datalen : 0;
    if (len == 0)
        return status_only(req, 2123);
    if (!ApiAccessCheckAndAudit("Server", "SrvsvcConfigInfo", 16, &SsConfigInfoMapping))
        return status_only(req, 5);
    static const uint32_t fixed[4] = {0, 26, 134, 144};
    static const uint32_t maxparm[4] = {0, 5, 44, 45};
    if (level < 1 || level > 3)
        return status_only(req, 124);
    if (parmnum == 0 && len < fixed[level])
        return status_only(req, 2123);
    if (parmnum > maxparm[level])
        return status_only(req, 87);
    auto w16 = [&](uint32_t at) -> uint32_t {
        uint16_t v = uint16_t(data[at] | data[at + 1] << 8);
        return v == 0xFFFF ? uint32_t(-1) : v;
    };
    // A text the record points at: an offset into the data, which must end inside it.
    auto text = [&](uint32_t at, std::string *out) {
        uint32_t off = uint32_t(data[at] | data[at + 1] << 8);
        if (!off)
            return false;
        if (off >= len)
            return false;
        const char *p = reinterpret_cast<const char *>(data + off);
        size_t n = strnlen(p, len - off);
        if (n == len - off)
            return false;
        out->assign(p, n);
        return true;
    };
    if (parmnum == 0) {
        std::string s;
        int rc;
        if (text(22, &s) && (rc = srvreg_setcomment(s.c_str())) != 0)
            return status_only(req, rc);
        if (level >= 2) {
            if ((rc = srvreg_setautodisconnect(w16(40))) != 0)
                return status_only(req, rc);
            if (text(42, &s) && (rc = srvreg_setalertnames(s.c_str())) != 0)
                return status_only(req, rc);
            if (w16(46) != 1)
                return status_only(req, 50);
            if ((rc = srvreg_sethidden(w16(54))) != 0 || (rc = srvreg_setannounce(w16(56))) != 0 ||
                (rc = srvreg_seterroralert(w16(118))) != 0 ||
                (rc = srvreg_setlogonalert(w16(120))) != 0 ||
                (rc = srvreg_setaccessalert(w16(122))) != 0 ||
                (rc = srvreg_setauditsize(w16(128))) != 0)
                return status_only(req, rc);
        }
        return status_only(req, 0);
    }
    // One field: the data holds the new value.
    std::string s(reinterpret_cast<const char *>(data),
                  strnlen(reinterpret_cast<const char *>(data), len));
    uint32_t v = len >= 2 ? w16(0) : 0;
    switch (parmnum) {
    case 5:
        return status_only(req, srvreg_setcomment(s.c_str()));
    case 10:
        return status_only(req, srvreg_setautodisconnect(v));
    case 11:
        return status_only(req, srvreg_setalertnames(s.c_str()));
    case 16:
        return status_only(req, srvreg_sethidden(v));
    case 17:
        return status_only(req, srvreg_setannounce(v));
    case 38:
        return status_only(req, srvreg_seterroralert(v));
    case 39:
        return status_only(req, srvreg_setlogonalert(v));
    case 40:
        return status_only(req, srvreg_setaccessalert(v));
    case 43:
        return status_only(req, srvreg_setauditsize(v));
    case 37:
    case 41:
    case 42:
        return status_only(req, 50);
    default:
        return status_only(req, 87);
    }
}
