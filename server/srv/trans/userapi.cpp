// Remote administration of user accounts of this server's accounts database. The accounts layer
// reads and deletes; here the records are turned into the LAN Manager forms. No access check is
// made here: the accounts library grants or refuses every handle the layer opens.
#include "srvtrans/userapi.h"

#include <ctype.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "ledger/sam.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/accounts.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kFlagsMask = 0x3B7F;
constexpr uint32_t kNormalAccounts = 0x2;
constexpr size_t kHoursBytes = 21;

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
const char *text(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}
bool name_ok(const char *name) {
    size_t n = name ? strlen(name) : 0;
    return n >= 1 && n <= 20;
}

// The reply values of the records in order: W one cell, D two, texts and byte blocks a reference
// into one text block of the reply; a null text or block is a null reference.
struct Values {
    struct Item {
        char kind; // 'W', 'D', 'T' text, 'R' raw bytes, '0' null reference
        uint32_t value;
        std::string bytes;
    };
    std::vector<Item> items;
    void w(uint32_t v) { items.push_back({'W', v, ""}); }
    void d(uint32_t v) { items.push_back({'D', v, ""}); }
    void t(const char *s) {
        if (s)
            items.push_back({'T', 0, std::string(s) + '\0'});
        else
            items.push_back({'0', 0, ""});
    }
    void t(const std::string &s) { items.push_back({'T', 0, s + '\0'}); }
    // A name packed inline: the engine copies the whole width, cut and padded here.
    void b(const std::string &s, size_t width) {
        std::string f = s.substr(0, width - 1);
        f.resize(width, '\0');
        items.push_back({'T', 0, f});
    }
    void raw(const void *p, size_t n) {
        if (p)
            items.push_back({'R', 0, std::string(static_cast<const char *>(p), n)});
        else
            items.push_back({'0', 0, ""});
    }
    void null() { items.push_back({'0', 0, ""}); }
};

// Sends the reply: the parameter cells, then the entries' values. 0, a status, or -1.
int reply(SmbRequest *req, const std::vector<uint16_t> &params, const Values &v, uint32_t entries) {
    std::string pool;
    std::vector<uint32_t> offs;
    uint32_t cells = 1 + uint32_t(params.size());
    for (const auto &x : v.items) {
        offs.push_back(uint32_t(pool.size()));
        pool += x.bytes;
        cells += x.kind == 'W' ? 1 : 2;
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
    int rc;
    if (rap_replyalloc(req, cells) != 0 || (block && !ref)) {
        rc = nomem();
    } else {
        uint32_t at = 1;
        for (uint16_t p : params)
            rap_putcell(req, at++, p);
        for (size_t i = 0; i < v.items.size(); i++) {
            const auto &x = v.items[i];
            if (x.kind == 'W') {
                rap_putcell(req, at++, uint16_t(x.value));
            } else if (x.kind == 'D') {
                rap_putcell(req, at++, uint16_t(x.value));
                rap_putcell(req, at++, uint16_t(x.value >> 16));
            } else {
                rap_putref(req, at, x.kind == '0' ? 0 : ref + offs[i]);
                at += 2;
            }
        }
        req->rap_entries = entries;
        int st = rap_packreply(req);
        rc = st < 0 ? -1 : st;
    }
    rap_resetblocks(req);
    lmfree(block);
    return rc;
}

std::string client_name(const char *s) {
    std::string n(s ? s : "");
    std::vector<char> t(2 * n.size() + 1, '\0');
    memcpy(t.data(), n.data(), n.size());
    char work[4];
    ServerToClientCodeSetConv(t.data(), work);
    return std::string(t.data());
}
// Upper case in the SMB path form.
std::string dospath(const SmbRequest *req, const char *s) {
    std::string p(s ? s : "");
    for (char &c : p)
        c = char(toupper(static_cast<unsigned char>(c)));
    std::vector<char> t(p.begin(), p.end());
    t.resize(t.size() + 1, '\0');
    todospath(req, t.data());
    return std::string(t.data());
}
std::string wkstas(const char *s) {
    std::string p(s ? s : "");
    for (char &c : p)
        c = c == ',' ? ' ' : char(toupper(static_cast<unsigned char>(c)));
    return p;
}
uint32_t age(uint32_t set) {
    uint32_t now = uint32_t(time(nullptr));
    return set < now ? now - set : 0;
}
// The logon hours after the rotation to the client's week; absent stays absent.
void hours(Values &v, const char *h) {
    if (!h) {
        v.null();
        return;
    }
    uint8_t b[kHoursBytes];
    memcpy(b, h, kHoursBytes);
    ExportLogonHours(b);
    v.raw(b, kHoursBytes);
}
size_t len1(const std::string &s) {
    return s.size() + 1;
}

// One internal record of the level as its reply values; *size gets the bytes the record takes in
// the client's buffer, fixed part and strings.
void packinfo(const SmbRequest *req, const UserInfoBuffer *buf, const unsigned char *rec, int level,
              Values &v, uint32_t *size) {
    auto str = [&](int word) { return acc_recstr(buf, rec, word); };
    auto word = [&](int w) { return acc_recword(rec, w); };
    std::vector<std::string> texts;
    auto z = [&](const std::string &s) {
        v.t(s);
        texts.push_back(s);
    };
    auto zp = [&](const char *s) { z(s ? s : ""); };
    v.b(client_name(str(0)), 21);
    if (level != 0)
        v.w(0); // pad
    bool withhours = false;
    switch (level) {
    case 10:
        zp(str(U10_COMMENT));
        zp(str(U10_USR_COMMENT));
        zp(str(U10_FULL_NAME));
        break;
    case 1:
    case 2:
        v.null(); // the password field reads empty
        v.d(age(word(UR_PASSWORD_AGE)));
        v.w(word(UR_PRIV));
        z(dospath(req, str(UR_HOME_DIR)));
        zp(str(UR_COMMENT));
        v.w(word(UR_FLAGS) & kFlagsMask);
        z(dospath(req, str(UR_SCRIPT_PATH)));
        if (level == 1)
            break;
        v.d(word(UR_AUTH_FLAGS));
        zp(str(UR_FULL_NAME));
        zp(str(UR_USR_COMMENT));
        zp(str(UR_PARMS));
        z(wkstas(str(UR_WORKSTATIONS)));
        v.d(ExportTimeAsDownlevel(word(UR_LAST_LOGON)));
        v.d(ExportTimeAsDownlevel(word(UR_LAST_LOGOFF)));
        v.d(ExportTimeAsDownlevel(word(UR_ACCT_EXPIRES) ? word(UR_ACCT_EXPIRES) : 0x7FFFFFFF));
        v.d(word(UR_MAX_STORAGE));
        v.w(word(UR_UNITS_PER_WEEK));
        hours(v, str(UR_LOGON_HOURS));
        v.w(word(UR_BAD_PW_COUNT));
        v.w(word(UR_NUM_LOGONS));
        z(dospath(req, str(UR_LOGON_SERVER)));
        v.w(word(UR_COUNTRY_CODE));
        v.w(word(UR_CODE_PAGE));
        withhours = true;
        break;
    case 11:
        zp(str(U11_COMMENT));
        zp(str(U11_USR_COMMENT));
        zp(str(U11_FULL_NAME));
        v.w(word(U11_PRIV));
        v.d(word(U11_AUTH_FLAGS));
        v.d(age(word(U11_PASSWORD_AGE)));
        z(dospath(req, str(U11_HOME_DIR)));
        zp(str(U11_PARMS));
        v.d(ExportTimeAsDownlevel(word(U11_LAST_LOGON)));
        v.d(ExportTimeAsDownlevel(word(U11_LAST_LOGOFF)));
        v.w(word(U11_BAD_PW_COUNT));
        v.w(word(U11_NUM_LOGONS));
        z(dospath(req, str(U11_LOGON_SERVER)));
        v.w(word(U11_COUNTRY_CODE));
        z(wkstas(str(U11_WORKSTATIONS)));
        v.d(word(U11_MAX_STORAGE));
        v.w(word(U11_UNITS_PER_WEEK));
        hours(v, str(U11_LOGON_HOURS));
        v.w(word(U11_CODE_PAGE));
        withhours = true;
        break;
    default:
        break;
    }
    static const uint32_t kFixed[12] = {21, 58, 112, 0, 0, 0, 0, 0, 0, 0, 34, 86};
    uint32_t n = kFixed[level];
    for (const std::string &s : texts)
        n += uint32_t(len1(s));
    if (withhours)
        n += kHoursBytes;
    *size = n;
}

bool enum_level(int level) {
    return level == 0 || level == 1 || level == 2 || level == 10;
}

int enumerate(SmbRequest *req, bool resumable) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint16_t buflen = rap_arg(req, b + 1);
    uint32_t resume = resumable ? rap_arg32(req, b + 2) : 0;
    if (!enum_level(level))
        return status_only(req, 124);
    UserInfoBuffer buf{};
    uint32_t count = 0, total = 0;
    int st = acc_userenum(level, kNormalAccounts, buflen, resumable ? &resume : nullptr, &buf,
                          &count, &total);
    if (st != 0 && st != 234 && st != 2123) {
        st = rap_downlevelerror(st);
        return status_only(req, st == 2123 ? 234 : st);
    }
    Values v;
    std::vector<uint16_t> params;
    if (resumable) {
        params.push_back(uint16_t(resume));
        params.push_back(uint16_t(resume >> 16));
    }
    params.push_back(uint16_t(total));
    uint32_t entries = buflen ? count : 0;
    size_t recsize = acc_recsize(level);
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t size = 0;
        packinfo(req, &buf, buf.base + i * recsize, level, v, &size);
    }
    int rc = reply(req, params, v, entries);
    acc_buffree(&buf);
    if (rc < 0)
        return rc;
    if (rc == 0 && st != 0)
        rc = st;
    rc = rap_downlevelerror(rc);
    return rc == 2123 ? 234 : rc;
}

} // namespace

int user_enum(SmbRequest *req) {
    return enumerate(req, false);
}

int user_enum2(SmbRequest *req) {
    return enumerate(req, true);
}

int user_del(SmbRequest *req) {
    const char *name = text(req, base(req));
    return status_only(req, rap_downlevelerror(acc_userdel(name ? name : "")));
}

int user_getinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint16_t buflen = rap_arg(req, b + 3);
    if (!name_ok(name))
        return status_only(req, 87);
    UserInfoBuffer buf{};
    int st = acc_userget(name, level, &buf);
    if (st)
        return status_only(req, rap_downlevelerror(st));
    Values v;
    uint32_t size = 0;
    packinfo(req, &buf, buf.base, level, v, &size);
    int rc = reply(req, {uint16_t(size)}, buflen ? v : Values{}, buflen ? 1 : 0);
    acc_buffree(&buf);
    return rc < 0 ? rc : rap_downlevelerror(rc);
}

int user_getgroups(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint16_t buflen = rap_arg(req, b + 3);
    if (!name_ok(name))
        return status_only(req, 87);
    if (level != 0)
        return status_only(req, 124);
    UserInfoBuffer buf{};
    uint32_t count = 0, total = 0;
    int st = acc_usergroups(name, 0, buflen, &buf, &count, &total);
    if (st)
        return status_only(req, rap_downlevelerror(st));
    Values v;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *e = buf.base + 4 * i;
        uint32_t off = uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24);
        v.b(client_name(off < buf.size ? reinterpret_cast<const char *>(buf.base + off) : ""), 21);
    }
    int rc = reply(req, {uint16_t(total)}, v, count);
    acc_buffree(&buf);
    if (rc < 0)
        return rc;
    if (rc == 0 && count < total)
        rc = 234;
    rc = rap_downlevelerror(rc);
    return rc == 2123 ? 234 : rc;
}

int user_modalsget(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint16_t buflen = rap_arg(req, b + 1);
    Values v;
    uint16_t size = 0;
    if (level == 0) {
        UserModals0 m{};
        if (int st = acc_modalsget(0, &m))
            return status_only(req, st);
        v.w(m.min_passwd_len);
        v.d(m.max_passwd_age);
        v.d(m.min_passwd_age);
        v.d(m.force_logoff);
        v.w(m.password_hist_len);
        v.w(0);
        size = 18;
    } else if (level == 1) {
        UserModals1 m{};
        if (int st = acc_modalsget(1, &m))
            return status_only(req, st);
        v.w(m.role);
        v.t(m.primary);
        size = uint16_t(7 + (m.primary ? strlen(m.primary) : 0));
        lmfree(m.primary);
    } else {
        return status_only(req, 124);
    }
    return reply(req, {size}, buflen ? v : Values{}, buflen ? 1 : 0);
}
