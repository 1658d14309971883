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
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/ntstatus.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "secstore/security.h"
#include "svc/lmaddon.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/accounts.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "rapvalues.h"

namespace {

using namespace rapvalues;

constexpr uint32_t kFlagsMask = 0x3B7F;
constexpr uint32_t kNormalAccounts = 0x2;
constexpr size_t kHoursBytes = 21;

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

// ---- Records sent by the client: add and change ------------------------------------------

constexpr size_t kPwField = 16;
constexpr uint32_t kCellsLevel1 = 15; // the whole level 1 record's argument cells
// The no-change marker: fourteen blanks and their NUL.
const char kNoChange[15] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            ' ', ' ', ' ', ' ', ' ', ' ', 0};

// The fields a change may name at each level (besides 0, the whole record).
bool field_of_level(int field, int level) {
    static const int kLevel1[] = {3, 5, 6, 7, 8, 9};
    static const int kLevel2[] = {10, 11, 12, 13, 14, 17, 18, 20, 23, 24, 25};
    for (int f : kLevel1)
        if (f == field)
            return true;
    if (level == 2)
        for (int f : kLevel2)
            if (f == field)
                return true;
    return false;
}

// Where the values of a sent record come from: the record's argument cells from cell c on, or,
// for one field, the pointer cell c (texts) and the request data (words and byte blocks).
struct Sent {
    const SmbRequest *req;
    uint32_t c;
    int field; // 0 the whole record
    const unsigned char *data;
    uint32_t len;
    bool has(int f) const { return field == 0 || field == f; }
    const char *z(uint32_t cell) const { return text(req, field ? c : c + cell); }
    uint32_t w(uint32_t cell) const {
        if (!field)
            return rap_arg(req, c + cell);
        return len >= 2 ? uint32_t(data[0] | data[1] << 8) : 0;
    }
    uint32_t d(uint32_t cell) const {
        if (!field)
            return rap_arg32(req, c + cell);
        return len >= 4 ? uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24)
                        : 0;
    }
    // n bytes of a byte block; null when absent or cut short.
    const unsigned char *block(uint32_t cell, uint32_t n) const {
        if (field)
            return len >= n ? data : nullptr;
        uint32_t ref = rap_arg32(req, c + cell);
        return ref ? rap_resolve(req, ref, n) : nullptr;
    }
};

// A record turned into the accounts layer's form, with the strings it points at.
struct Unpacked {
    UserRecord rec{};
    std::string name, home, script, wksta, lserver;
    unsigned char hours[kHoursBytes];
    bool pw_given = false; // a password other than the no-change marker
    bool pw_encrypted = false;
    char pw_clear[kPwField + 1] = {};
    unsigned char pw_owf[kPwField] = {};
    bool held = false; // a 2245 held back until the flags are known
    ~Unpacked() {
        explicit_bzero(pw_clear, sizeof pw_clear);
        explicit_bzero(pw_owf, sizeof pw_owf);
        explicit_bzero(rec.password_owf, sizeof rec.password_owf);
    }
};

uint32_t user_minpwlen() {
    UserModals0 m{};
    return acc_modalsget(0, &m) == 0 ? m.min_passwd_len : 0;
}

// A clear password's checks: 86 invalid, 2245 too short, 3734 refused by an add-on, else 0.
int user_checkpassword(const SmbRequest *req, const char *pw) {
    size_t n = strlen(pw);
    if (n && WI_NetNameValidate(nullptr, pw, NAMETYPE_PASSWORD, 0) != 0)
        return 86;
    uint32_t min = user_minpwlen();
    if (n < (min < 14 ? min : 14))
        return 2245;
    const SesUser *u = req->session ? req->session->curuser : nullptr;
    const SECURITY_TOKEN *tok = u ? u->ctx.Token : nullptr;
    std::string who = tok && tok->AccountName.Buffer
                          ? std::string(tok->AccountName.Buffer, tok->AccountName.Length)
                          : std::string();
    intptr_t args[3] = {reinterpret_cast<intptr_t>(req->session ? req->session->clientname : ""),
                        reinterpret_cast<intptr_t>(who.c_str()), reinterpret_cast<intptr_t>(pw)};
    return lmaddon_call(LMADDON_USER, args) == 0 ? 3734 : 0;
}

// A path field: empty stays empty; else canonical with a type of the wanted ones (a drive path
// on "C:" only); the given form or the canonical one is kept. 0 or 87.
int checkpath(const char *p, bool homedir, std::string *out) {
    out->clear();
    if (!p || !*p)
        return 0;
    char canon[260];
    uint32_t type = 0;
    if (I_NetPathCanonicalize(nullptr, p, canon, sizeof canon, nullptr, &type, 0) != 0)
        return 87;
    if (homedir) {
        if (type != ITYPE_PATH_ABSD && type != ITYPE_UNC_PATH)
            return 87;
        if (type == ITYPE_PATH_ABSD && toupper(static_cast<unsigned char>(canon[0])) != 'C')
            return 87;
        *out = p;
    } else {
        if (!(type & 0x2010))
            return 87;
        *out = canon;
    }
    return 0;
}

// The workstation list: names of computers separated by blanks, tabs, newlines or commas, at
// most 8, stored joined by commas. 0 or 87.
int user_parsewksta(const char *s, std::string *out) {
    out->clear();
    if (!s || !*s)
        return 0;
    if (strlen(s) > 127)
        return 87;
    std::string list(s);
    for (char &ch : list)
        if (ch == ',')
            ch = ' ';
    int names = 0;
    size_t i = 0;
    while (i < list.size()) {
        i = list.find_first_not_of(" \t\n", i);
        if (i == std::string::npos)
            break;
        size_t e = list.find_first_of(" \t\n", i);
        std::string one = list.substr(i, e == std::string::npos ? std::string::npos : e - i);
        if (++names > 8 || WI_NetNameValidate(nullptr, one.c_str(), NAMETYPE_COMPUTER, 0) != 0)
            return 87;
        if (!out->empty())
            *out += ',';
        *out += one;
        i = e == std::string::npos ? list.size() : e;
    }
    return 0;
}

// Reads and checks the fields the request gives (every field for a whole record) into *u. The
// record's cells are laid as the level's descriptor; adding fills what a level 1 record lacks.
// 0 or the status to answer.
int user_unpack(const SmbRequest *req, const Sent &in, int level, bool adding, uint32_t encrypt,
                uint32_t pwlen, Unpacked *u) {
    UserRecord &r = u->rec;
    const bool whole = in.field == 0;
    if (whole) {
        const unsigned char *n = in.block(0, 21);
        if (!n)
            return 87;
        char name[21];
        memcpy(name, n, 20);
        name[20] = '\0';
        char work[4];
        ClientToServerCodeSetConv(name, work);
        if (WI_NetNameValidate(nullptr, name, NAMETYPE_USER, 0) != 0)
            return 2202;
        u->name = name;
        r.name = u->name.c_str();
    }
    if (in.has(3)) {
        const unsigned char *pw = nullptr;
        unsigned char one[kPwField] = {};
        if (whole) {
            pw = in.block(3, kPwField);
        } else if (in.data && in.len) {
            memcpy(one, in.data, in.len < kPwField ? in.len : kPwField);
            pw = one;
        }
        if (pw && memcmp(pw, kNoChange, sizeof kNoChange) != 0) {
            u->pw_given = true;
            u->pw_encrypted = encrypt != 0;
            if (encrypt) {
                memcpy(u->pw_owf, pw, kPwField);
                if (pwlen < user_minpwlen()) {
                    if (!whole)
                        return 2245;
                    u->held = true;
                }
            } else {
                size_t len = strnlen(reinterpret_cast<const char *>(pw), kPwField);
                if (len > 14)
                    return 87;
                memcpy(u->pw_clear, pw, len);
                u->pw_clear[len] = '\0';
                int st = user_checkpassword(req, u->pw_clear);
                if (st == 2245 && whole)
                    u->held = true;
                else if (st)
                    return st;
            }
        }
        explicit_bzero(one, sizeof one);
    }
    if (in.has(5)) {
        r.priv = in.w(7);
        if (r.priv > 2)
            return 87;
    }
    if (in.has(6) && checkpath(in.z(8), true, &u->home) != 0)
        return 87;
    if (in.has(6))
        r.home_dir = u->home.c_str();
    if (in.has(7)) {
        r.comment = in.z(10);
        if (r.comment && strlen(r.comment) > 256)
            return 87;
        if (!r.comment && whole)
            r.comment = "";
    }
    if (in.has(8)) {
        r.flags = in.w(12);
        if ((r.flags & 0xFFFEC495) != 1)
            return 87;
        if (whole && (r.flags & 0x8) && u->home.empty())
            return 87;
        if (u->held && !(r.flags & 0x20))
            return 2245;
        u->held = false;
    }
    if (in.has(9)) {
        if (checkpath(in.z(13), false, &u->script) != 0)
            return 87;
        r.script_path = u->script.c_str();
    }
    if (level == 1) {
        if (adding) {
            r.full_name = r.usr_comment = r.parms = r.workstations = "";
            r.acct_expires = ImportTimeFromDownlevel(0xFFFFFFFF);
            r.max_storage = 0xFFFFFFFF;
            r.country_code = uint32_t(Ini_int_value(INI_COUNTRY)) & 0xFFFF;
        }
        return 0;
    }
    if (in.has(10)) {
        r.auth_flags = in.d(kCellsLevel1);
        if (r.auth_flags > 0x7F || (r.auth_flags && (!whole || r.priv == 0)))
            return 87;
    }
    if (in.has(11)) {
        r.full_name = in.z(17);
        if (r.full_name && strlen(r.full_name) > 48)
            return 87;
        if (r.full_name && !*r.full_name)
            r.full_name = nullptr;
    }
    if (in.has(12)) {
        r.usr_comment = in.z(19);
        if (r.usr_comment && strlen(r.usr_comment) > 256)
            return 87;
    }
    if (in.has(13)) {
        r.parms = in.z(21);
        if (r.parms && strlen(r.parms) > 48)
            return 87;
    }
    if (in.has(14)) {
        if (user_parsewksta(in.z(23), &u->wksta) != 0)
            return 87;
        r.workstations = u->wksta.c_str();
    }
    if (in.has(17))
        r.acct_expires = ImportTimeFromDownlevel(in.d(29));
    if (in.has(18))
        r.max_storage = in.d(31);
    if (in.has(20)) {
        const unsigned char *h = in.block(34, kHoursBytes);
        if (h) {
            memcpy(u->hours, h, kHoursBytes);
            ImportLogonHours(u->hours);
            r.logon_hours = u->hours;
        } else if (adding) {
            memset(u->hours, 0xFF, kHoursBytes);
            r.logon_hours = u->hours;
        } else if (!whole) {
            return 87;
        }
    }
    if (in.has(23)) {
        const char *ls = in.z(38);
        if (ls && strcmp(ls, "\\\\*") == 0) {
            u->lserver = ls;
        } else if (ls && *ls) {
            char canon[260];
            uint32_t type = 0;
            if (I_NetPathCanonicalize(nullptr, ls, canon, sizeof canon, nullptr, &type, 0) != 0 ||
                (type != 0x1030 && type != 0x1031))
                return 87;
            u->lserver = ls;
        }
        r.logon_server = u->lserver.c_str();
    }
    if (in.has(24))
        r.country_code = in.w(40) & 0xFFFF;
    if (in.has(25))
        r.code_page = in.w(41) & 0xFFFF;
    return 0;
}

// The caller's session key, 16 bytes of zero when the session has none.
const unsigned char *session_key(const SmbRequest *req) {
    static const unsigned char kNone[16] = {};
    const SesUser *u = req->session ? req->session->curuser : nullptr;
    return u && u->ctx.Token ? u->ctx.Token->UserSessionKey : kNone;
}

// The LM one-way form an encrypted password field carries.
void decrypt_owf(const SmbRequest *req, const unsigned char in[16], unsigned char out[16]) {
    SystemFunction017(in, session_key(req), out);
}

Sent sent_from(const SmbRequest *req, uint32_t c, int field) {
    const TransRequest *tr = req->tr_req;
    const unsigned char *data = tr && tr->datalen ? tr->data : nullptr;
    return Sent{req, c, field, data, data ? tr->datalen : 0u};
}

// Add: values level, encryption word, (113) password length, then the record's cells.
int add(SmbRequest *req, bool with_length) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint32_t encrypt = rap_arg(req, b + 1);
    uint32_t pwlen = with_length ? rap_arg(req, b + 2) : 0;
    if (level != 1 && level != 2)
        return status_only(req, 124);
    Unpacked u;
    int st = user_unpack(req, sent_from(req, b + (with_length ? 3 : 2), 0), level, true, encrypt,
                         pwlen, &u);
    if (st)
        return status_only(req, st);
    // A clear password goes to the library as clear text, so both one-way forms are stored; an
    // encrypted one can only be written as the LM form it carries.
    int add_level = level;
    if (u.pw_given && u.pw_encrypted) {
        decrypt_owf(req, u.pw_owf, u.rec.password_owf);
        add_level = 22;
    } else {
        u.rec.password = u.pw_given ? u.pw_clear : "";
    }
    return status_only(req, acc_useradd(add_level, &u.rec));
}

// Change: name, level, field number, encryption word, (114) password length, then the record's
// cells or the one field's pointer.
int set(SmbRequest *req, bool with_length) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    int field = rap_arg(req, b + 3);
    uint32_t encrypt = rap_arg(req, b + 4);
    uint32_t pwlen = with_length ? rap_arg(req, b + 5) : 0;
    if (!name_ok(name))
        return status_only(req, 2221);
    if (level != 1 && level != 2)
        return status_only(req, 124);
    if (field != 0 && !field_of_level(field, level))
        return status_only(req, 87);
    Unpacked u;
    int st = user_unpack(req, sent_from(req, b + (with_length ? 6 : 5), field), level, false,
                         encrypt, pwlen, &u);
    if (st)
        return status_only(req, st);
    if (field == 0)
        st = acc_userset(name, level, &u.rec);
    else if (field == 20)
        u.rec.units_per_week = 168;
    if (field != 0 && field != 3)
        st = acc_userset(name, 1000 + field, &u.rec);
    if (st == 0 && u.pw_given) {
        UserRecord pw{};
        if (!u.pw_encrypted) {
            pw.password = u.pw_clear;
            st = acc_userset(name, 1003, &pw);
        } else {
            unsigned char marker[16];
            SystemFunction006(kNoChange, marker);
            decrypt_owf(req, u.pw_owf, pw.password_owf);
            if (memcmp(pw.password_owf, marker, sizeof marker) != 0)
                st = acc_userset(name, 21, &pw);
            explicit_bzero(pw.password_owf, sizeof pw.password_owf);
        }
    }
    return status_only(req, st);
}

// Password change: name, old and new 16-byte fields, the encrypted flag (115 adds a word that
// is not used).
int passwordset(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    const unsigned char *old = rap_resolve(req, rap_arg32(req, b + 2), kPwField);
    const unsigned char *now = rap_resolve(req, rap_arg32(req, b + 4), kPwField);
    int encrypted = rap_arg(req, b + 6) != 0;
    if (!name_ok(name) || !old || !now)
        return status_only(req, 87);
    // The length of an encrypted field says nothing about the password: only a clear new one is
    // measured against the policy here; the library checks the rest.
    if (!encrypted && strnlen(reinterpret_cast<const char *>(now), kPwField) < user_minpwlen())
        return status_only(req, 2245);
    int st = acc_passwordset(name, old, now, encrypted);
    return status_only(req, st == 5 ? 2243 : rap_downlevelerror(st));
}

// Policy change: level, field number, then the record's cells or the one field's pointer.
int modalsset(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    int field = rap_arg(req, b + 1);
    if (level != 0 && level != 1)
        return status_only(req, 124);
    if (field > (level == 0 ? 5 : 2))
        return status_only(req, 87);
    Sent in = sent_from(req, b + 2, field);
    if (level == 0) {
        UserModals0 m{};
        if (int st = acc_modalsget(0, &m))
            return status_only(req, st);
        // The record's cells: W, D, D, D, W, W.
        static const uint32_t kCell[6] = {0, 0, 1, 3, 5, 7};
        for (int f = 1; f <= 5; f++) {
            if (!in.has(f))
                continue;
            uint32_t cell = kCell[f];
            switch (f) {
            case 1:
                m.min_passwd_len = in.w(cell);
                break;
            case 2:
                m.max_passwd_age = in.d(cell);
                break;
            case 3:
                m.min_passwd_age = in.d(cell);
                break;
            case 4:
                m.force_logoff = in.d(cell);
                break;
            case 5:
                m.password_hist_len = in.w(cell);
                break;
            }
        }
        if (m.max_passwd_age < m.min_passwd_age || m.max_passwd_age < 86400)
            return status_only(req, 87);
        return status_only(req, acc_modalsset(0, &m));
    }
    UserModals1 m{};
    if (int st = acc_modalsget(1, &m))
        return status_only(req, st);
    std::string primary(m.primary ? m.primary : "");
    lmfree(m.primary);
    m.primary = nullptr;
    if (in.has(1))
        m.role = in.w(0);
    if (in.has(2)) {
        const char *p = in.z(1);
        primary = p ? p : "";
        m.primary = primary.data();
    }
    return status_only(req, acc_modalsset(1, &m));
}

// Replacing a user's groups: name, level, entry count; the "B21BN" header (name, pad, N) and
// N group names follow.
int setgroups(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint32_t entries = rap_arg(req, b + 3);
    if (level != 0)
        return status_only(req, 124);
    uint32_t n = rap_arg(req, b + 7);
    if (n != entries || b + 8 + 2 * n > req->tr_argcount)
        return status_only(req, 87);
    std::vector<std::string> names(n);
    std::vector<const char *> ptrs(n);
    for (uint32_t i = 0; i < n; i++) {
        if (!sent_name(req, b + 8 + 2 * i, &names[i]) || !name_ok(names[i].c_str()))
            return status_only(req, 2220);
        ptrs[i] = names[i].c_str();
    }
    return status_only(req, acc_usersetgroups(name ? name : "", 0, ptrs.data(), nullptr, n));
}

// ---- Password and challenge checks ---------------------------------------------------------

constexpr uint32_t kValidateBlock = 62, kLogonFixed = 78;
constexpr uint32_t kNever = 0xFFFFFFFF;

MBSCHAR_STRING mbs_of(const std::string &s) {
    return MBSCHAR_STRING{uint16_t(s.size()), uint16_t(s.size() + 1),
                          const_cast<char *>(s.c_str())};
}
std::string text_of(const MBSCHAR_STRING &m) {
    return m.Buffer ? std::string(m.Buffer, m.Length) : std::string();
}
// A name field of a request block, cut at width - 1 characters and converted from the client's
// code set (the conversion may double the text).
std::string block_name(const unsigned char *block, uint32_t at, uint32_t width) {
    const char *p = reinterpret_cast<const char *>(block + at);
    size_t n = strnlen(p, width - 1);
    std::vector<char> t(2 * n + 1, '\0');
    memcpy(t.data(), p, n);
    char work[4];
    ClientToServerCodeSetConv(t.data(), work);
    return std::string(t.data());
}
std::string computer_name() {
    if (!Scnts)
        return "";
    const char *p = reinterpret_cast<const char *>(Scnts + SC_COMPUTERNAME);
    return std::string(p, strnlen(p, 16));
}
uint32_t downlevel(uint32_t t) {
    return t ? uint32_t(convert_time(1, time_t(t))) : 0;
}
uint32_t downlevel_never(uint32_t t) {
    return t == LEDGER_TIME_NEVER ? kNever : downlevel(t);
}

// The logon 1 record of a password check; with ok false every field is 0 and the strings empty.
struct LogonFacts {
    uint32_t code = 0, priv = 0, auth_flags = 0, bad_pw = 0, last_logon = 0, last_logoff = 0;
    uint32_t kickoff = 0, age = 0, can_change = 0, must_change = 0, status = 0;
    std::string computer, domain, script;
};

// Checks a user's clear password as a network logon.
int validate(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint32_t ref = rap_arg32(req, b + 1);
    uint16_t buflen = rap_arg(req, b + 5);
    if (level != 1 || rap_arg(req, b + 4) != 1)
        return status_only(req, 124);
    const unsigned char *block = ref ? rap_resolve(req, ref, kValidateBlock) : nullptr;
    if (!block)
        return status_only(req, 87);
    std::string name = block_name(block, 0, 21), ws = block_name(block, 46, 16);
    char pw[kValidateBlock - 22 + 1] = {};
    memcpy(pw, block + 22, strnlen(reinterpret_cast<const char *>(block + 22), 24));
    if (!ws.empty() && WI_NetNameValidate(nullptr, ws.c_str(), NAMETYPE_COMPUTER, 0) != 0) {
        explicit_bzero(pw, sizeof pw);
        return status_only(req, 5);
    }
    const char *me = getozkname();
    std::string server(me ? me : "");
    LEDGER_NETWORK_LOGON l{};
    l.ServerName = mbs_of(server);
    l.LogonDomainName = SeAccountDomainName;
    l.ParameterControl = LEDGER_CLEARTEXT_ALLOWED;
    l.UserName = mbs_of(name);
    l.Workstation = mbs_of(ws);
    if (req->session)
        memcpy(l.Challenge, req->session->challenge, sizeof l.Challenge);
    l.LmResponse = reinterpret_cast<const uint8_t *>(pw);
    l.LmResponseLength = uint32_t(strlen(pw));
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = SampUserCheck(SeAccountDomainHandle, SeUasCompatibilityRequired, 1, &l,
                               &SeAccountDomainName, SeAccountDomainSid, 2, &ui);
    explicit_bzero(pw, sizeof pw);
    LogonFacts f;
    if (s == 0) {
        s = GetUserPriv(ui->UserId, ui->GroupCount, ui->Groups, &f.priv, &f.auth_flags);
        uint32_t rid = ui->UserId;
        f.kickoff = uint32_t(ui->KickoffTime);
        lmfree(ui);
        if (s)
            return status_only(req, int(NtStatusToApiStatus(s)));
        SAMPR_HANDLE user = nullptr;
        VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
        s = VorSamrOpenUser(SeAccountDomainHandle,
                            USER_READ_GENERAL | USER_READ_LOGON | USER_READ_ACCOUNT, rid, &user);
        if (s == 0)
            s = VorSamrQueryInformationUser(user, 21, &info);
        if (user)
            VorSamrCloseHandle(&user);
        if (s)
            return status_only(req, int(NtStatusToApiStatus(s)));
        const VOR_SAMPR_USER_ALL_INFORMATION &u = info->All;
        f.bad_pw = u.BadPasswordCount;
        f.last_logon = downlevel(u.LastLogon.LowPart);
        f.last_logoff = downlevel(u.LastLogoff.LowPart);
        f.age = age(u.PasswordLastSet.LowPart);
        f.can_change = downlevel(u.PasswordCanChange.LowPart);
        f.must_change = downlevel_never(u.PasswordMustChange.LowPart);
        f.script = text_of(u.ScriptPath);
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 21);
        f.kickoff = f.kickoff == LEDGER_TIME_NEVER ? kNever : downlevel(f.kickoff);
        f.computer = "\\\\" + server;
        f.domain = text_of(SeAccountDomainName);
    } else {
        lmfree(ui);
        int e = int(NtStatusToApiStatus(s));
        f.code = e >= 2239 && e <= 2242 ? uint32_t(e) : 5;
        f.status = uint32_t(e);
    }
    uint32_t total =
        kLogonFixed + uint32_t(f.computer.size() + f.domain.size() + f.script.size()) + 3;
    Values v;
    if (buflen) {
        v.w(f.code);
        v.b(name, 21);
        v.w(0); // pad
        v.w(f.priv);
        v.d(f.auth_flags);
        v.w(0); // number of logons
        v.w(f.bad_pw);
        v.d(f.last_logon);
        v.d(f.last_logoff);
        v.d(f.kickoff); // logoff time
        v.d(f.kickoff); // kickoff time
        v.d(f.age);
        v.d(f.can_change);
        v.d(f.must_change);
        v.t(f.computer);
        v.t(f.domain);
        v.t(f.script);
        v.d(f.status);
    }
    int rc = reply(req, {uint16_t(total)}, v, buflen ? 1 : 0);
    if (rc != 0)
        return rc;
    return s ? 5 : 0;
}

// Checks an LM challenge response: name, the 24-byte response, the 8-byte challenge.
int challenge(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    const unsigned char *resp = rap_resolve(req, rap_arg32(req, b + 2), 24);
    const unsigned char *chal = rap_resolve(req, rap_arg32(req, b + 4), 8);
    if (!name_ok(name) || !resp || !chal)
        return status_only(req, 87);
    std::string server = computer_name(), user(name), ws;
    LEDGER_NETWORK_LOGON l{};
    l.ServerName = mbs_of(server);
    l.LogonDomainName = SeAccountDomainName;
    l.UserName = mbs_of(user);
    l.Workstation = mbs_of(ws);
    memcpy(l.Challenge, chal, sizeof l.Challenge);
    l.LmResponse = resp;
    l.LmResponseLength = 24;
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = SampUserCheck(SeAccountDomainHandle, SeUasCompatibilityRequired, 1, &l,
                               &SeAccountDomainName, SeAccountDomainSid, 2, &ui);
    lmfree(ui);
    return status_only(req, rap_downlevelerror(int(NtStatusToApiStatus(s))));
}

} // namespace

int user_validate2(SmbRequest *req) {
    return validate(req);
}

int user_checkresponse(SmbRequest *req) {
    return challenge(req);
}

int user_setgroups(SmbRequest *req) {
    return setgroups(req);
}

int user_passwordset(SmbRequest *req) {
    return passwordset(req);
}

int user_passwordset2(SmbRequest *req) {
    return passwordset(req);
}

int user_modalsset(SmbRequest *req) {
    return modalsset(req);
}

int user_add(SmbRequest *req) {
    return add(req, false);
}

int user_add2(SmbRequest *req) {
    return add(req, true);
}

int user_setinfo(SmbRequest *req) {
    return set(req, false);
}

int user_setinfo2(SmbRequest *req) {
    return set(req, true);
}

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
