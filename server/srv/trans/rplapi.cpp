// The remote-boot calls of remote administration (APIs 186 to 197) over the remote-boot
// database: enumerations, reads and the changing calls with their three-phase lock protocol.
//
// The database lock is the process's lock on rpl.map, and every session of this process shares
// it; so the session that took it is kept here. Another session is refused while it holds the
// lock, a session's end releases the lock it still holds, and a write without a lock of the
// caller's own takes the lock for that write alone.
#include "srvtrans/rplapi.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/rpl.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "srvsmb/sessions.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/transreq.h"

namespace {

constexpr int kLocked = 6494;

SmbSession *lock_owner = nullptr;

void session_ended(SmbSession *s) {
    if (s && s == lock_owner) {
        RplUnlock();
        lock_owner = nullptr;
    }
}

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

const char *text(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}

bool allowed(uint32_t mask) {
    return ApiAccessCheckAndAudit("Server", "RplSecurityObject", mask, &RPLGenericMapping);
}

std::string upper(const char *s) {
    std::string u = s ? s : "";
    for (char &c : u)
        c = char(toupper(static_cast<unsigned char>(c)));
    return u;
}

// A field of min to max characters (a missing one is empty).
bool fits(const char *s, size_t min, size_t max) {
    size_t n = s ? strlen(s) : 0;
    return n >= min && n <= max;
}

// s into a field of room bytes, cut to fit and NUL-terminated.
void copy(char *dst, size_t room, const char *s) {
    size_t n = s ? strnlen(s, room - 1) : 0;
    if (n)
        memcpy(dst, s, n);
    dst[n] = '\0';
}

// Phase 0 takes the lock for the calling session; 0 or a status.
int lock_for(SmbSession *s) {
    if (lock_owner == s)
        return 0;
    if (lock_owner)
        return kLocked;
    int rc = RplLock();
    if (rc != 0)
        return rc;
    lock_owner = s;
    ses_endhook = session_ended;
    return 0;
}

void release() {
    RplUnlock();
    lock_owner = nullptr;
}

// The lock protocol around a change: phase 0 locks and checks, phase 1 checks and writes (under
// the caller's lock, or one taken for this write), phase 2 releases. check and write return 0
// or a status.
template <class Check, class Write>
int change(SmbRequest *req, int phase, Check check, Write write) {
    SmbSession *s = req->session;
    if (phase == 2) {
        if (lock_owner && lock_owner != s)
            return kLocked;
        if (lock_owner)
            release();
        return 0;
    }
    if (phase != 0 && phase != 1)
        return 87;
    int rc = lock_for(s);
    if (rc != 0)
        return rc;
    rc = check();
    if (rc != 0 || phase == 0)
        return rc;
    rc = write();
    release();
    return rc;
}

// The profile name NEW stands for DEFAULT when workstations and profiles are matched.
bool same_profile(const char *asked, const char *have) {
    const char *a = strcasecmp(asked, "NEW") == 0 ? "DEFAULT" : asked;
    return strcasecmp(a, have) == 0;
}

// The reply of an enumeration: the records that fit (size of the client's record plus their
// texts), the number of kept records not returned, the resume handle after the ones returned.
int enum_reply(SmbRequest *req, const std::vector<std::vector<std::string>> &kept, uint16_t buflen,
               uint32_t start) {
    TransRequest *tr = req->tr_req;
    int rsz = tr && tr->ddesc ? rap_recordsize(tr->ddesc) : 0;
    if (rsz < 0)
        rsz = 0;
    std::vector<RapRecord> recs;
    uint32_t used = 0;
    for (const auto &k : kept) {
        if (!buflen)
            break;
        uint32_t need = uint32_t(rsz);
        for (const auto &t : k)
            need += uint32_t(t.size()) + 1;
        if (used + need > buflen)
            break;
        used += need;
        RapRecord r;
        for (const auto &t : k)
            r.z(t);
        recs.push_back(std::move(r));
    }
    unsigned char *resume = static_cast<unsigned char *>(lmmalloc(4));
    if (!resume) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    uint32_t next = (start + uint32_t(recs.size())) & 0xFFFF;
    resume[0] = uint8_t(next);
    resume[1] = uint8_t(next >> 8);
    resume[2] = resume[3] = 0;
    uint32_t ref = rap_regblock(req, resume, 4);
    int rc =
        ref ? rap_replyrecords(
                  req, {uint16_t(kept.size() - recs.size()), uint16_t(ref), uint16_t(ref >> 16)},
                  recs)
            : rap_replystatus(req, 2140);
    lmfree(resume);
    return rc;
}

// The 16-bit position of a resume handle (b4 cells at c).
uint32_t resume_of(const SmbRequest *req, uint32_t c) {
    uint32_t ref = rap_arg32(req, c);
    const unsigned char *p = ref ? rap_resolve(req, ref, 4) : nullptr;
    return p ? uint32_t(p[0] | p[1] << 8) : 0;
}

// The workstation fields of a client record ("zzzzWzzzWz" from cell c): adapter, name,
// password, comment, sharing mode, three fields, the check word, profile.
struct WkstaFields {
    const char *adapter, *name, *password, *comment;
    uint16_t sharing;
    const char *f15, *f16, *f17;
    uint16_t check;
    const char *profile;
};
WkstaFields wksta_fields(const SmbRequest *req, uint32_t c) {
    WkstaFields f;
    f.adapter = text(req, c);
    f.name = text(req, c + 2);
    f.password = text(req, c + 4);
    f.comment = text(req, c + 6);
    f.sharing = rap_arg(req, c + 8);
    f.f15 = text(req, c + 9);
    f.f16 = text(req, c + 11);
    f.f17 = text(req, c + 13);
    f.check = rap_arg(req, c + 15);
    f.profile = text(req, c + 16);
    return f;
}

int32_t password_flag(const char *pw) {
    return pw && *pw && strcmp(pw, "              ") != 0 ? 'P' : 'N';
}

// Copies the fields of the workstation's profile that workstations carry.
void take_profile(RplWkstaRec *w, const RplProfileRec &p) {
    copy(w->text3, sizeof w->text3, p.text3);
    copy(w->text4, sizeof w->text4, p.text4);
    copy(w->text11, sizeof w->text11, p.text11);
}

} // namespace

int rplapi_wkstaenum(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    const char *profile = text(req, b + 1);
    int mode = rap_arg(req, b + 3);
    uint16_t buflen = rap_arg(req, b + 4);
    uint32_t start = resume_of(req, b + 5);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!allowed(8))
        return rap_replystatus(req, 5);
    if (mode > 2)
        return rap_replystatus(req, 87);
    bool filtered = profile && *profile;
    if (filtered) {
        RplProfileRec p;
        if (int rc = RplProfile_getinfo(profile, &p))
            return rap_replystatus(req, rc);
    }
    std::vector<std::vector<std::string>> kept;
    RplWkstaRec w;
    int32_t at = 0;
    for (uint32_t n = 0; RplWksta_enum(&w, &at) == 0 && at >= 0; n++) {
        bool keep = !filtered || mode == 2 || (same_profile(profile, w.profile) == (mode == 0));
        if (n >= start && keep) {
            if (level == 0)
                kept.push_back({w.name});
            else
                kept.push_back({w.name, w.comment});
        }
    }
    return enum_reply(req, kept, buflen, start);
}

int rplapi_profileenum(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    const char *wksta = text(req, b + 1);
    int mode = rap_arg(req, b + 3);
    uint16_t buflen = rap_arg(req, b + 4);
    uint32_t start = resume_of(req, b + 5);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!allowed(8))
        return rap_replystatus(req, 5);
    if (mode > 2)
        return rap_replystatus(req, 87);
    bool filtered = wksta && *wksta;
    RplWkstaRec w{};
    if (filtered)
        if (int rc = RplWksta_getinfo(upper(wksta).c_str(), &w))
            return rap_replystatus(req, rc);
    std::vector<std::vector<std::string>> kept;
    RplProfileRec p;
    int32_t at = 0;
    for (uint32_t n = 0; RplProfile_enum(&p, &at) == 0 && at >= 0; n++) {
        bool keep = !filtered || mode == 2 || (same_profile(w.profile, p.name) == (mode == 0));
        if (n >= start && keep) {
            if (level == 0)
                kept.push_back({p.name});
            else
                kept.push_back({p.name, p.comment});
        }
    }
    return enum_reply(req, kept, buflen, start);
}

int rplapi_configenum(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    uint16_t buflen = rap_arg(req, b + 1);
    uint32_t start = resume_of(req, b + 2);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!allowed(8))
        return rap_replystatus(req, 5);
    std::vector<std::vector<std::string>> kept;
    RplConfigRec c;
    int32_t at = 0;
    for (uint32_t n = 0; RplConfig_enum(&c, &at) == 0 && at >= 0; n++) {
        if (n >= start) {
            if (level == 0)
                kept.push_back({c.name});
            else
                kept.push_back({c.name, c.comment});
        }
    }
    return enum_reply(req, kept, buflen, start);
}

int rplapi_wkstagetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    std::string name = upper(text(req, b));
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    if (level != 0)
        return rap_replystatus(req, 124);
    if (!allowed(0x10))
        return rap_replystatus(req, 5);
    RplWkstaRec w;
    if (int rc = RplWksta_getinfo(name.c_str(), &w))
        return rap_replystatus(req, rc);
    uint16_t total = uint16_t(191 + strlen(w.comment) + 1);
    if (!buflen)
        return rap_replyrecord(req, {total}, nullptr);
    RplProfileRec p;
    if (int rc = RplProfile_getinfo(w.profile, &p))
        return rap_replystatus(req, rc);
    RapRecord r;
    r.z(w.adapter);
    r.z(w.name);
    r.z("");
    r.z("");
    r.z(w.comment);
    r.w(w.code5 == 'P' ? 1 : 0);
    r.z(w.text15);
    r.z(w.text16);
    r.z(w.text17);
    for (uint32_t v : {0u, 0u, 1u, 0u, 0u})
        r.w(v);
    r.z(p.name);
    r.z(p.comment);
    return rap_replyrecord(req, {total}, &r);
}

int rplapi_profilegetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!allowed(0x10))
        return rap_replystatus(req, 5);
    RplProfileRec p;
    if (int rc = RplProfile_getinfo(name ? name : "", &p))
        return rap_replystatus(req, rc);
    RapRecord r;
    r.z(p.name);
    r.z(p.comment);
    if (level == 1)
        r.z(p.text10);
    return rap_replyrecord(req, {uint16_t(level == 0 ? 65 : 81)}, buflen ? &r : nullptr);
}

int rplapi_wkstasetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    std::string name = upper(text(req, b));
    int level = rap_arg(req, b + 2);
    uint16_t parmnum = rap_arg(req, b + 3);
    int phase = rap_arg(req, b + 4);
    uint32_t c = b + 5;
    if (level != 0)
        return rap_replystatus(req, 124);
    if (!allowed(0x20))
        return rap_replystatus(req, 5);
    RplWkstaRec w;
    auto check = [&]() -> int {
        if (int rc = RplWksta_getinfo(name.c_str(), &w))
            return rc;
        const char *value = text(req, c); // the one field of a parameter number
        switch (parmnum) {
        case 0: {
            WkstaFields f = wksta_fields(req, c);
            // Every field is checked before any is taken: the profile name fits its 15
            // characters like the others.
            if (!fits(f.adapter, 1, 12) || !fits(f.name, 1, 15) || !fits(f.comment, 0, 48) ||
                !fits(f.f15, 0, 15) || !fits(f.f16, 0, 15) || !fits(f.f17, 0, 15) || f.check != 1 ||
                !fits(f.profile, 1, 15))
                return 87;
            copy(w.adapter, sizeof w.adapter, upper(f.adapter).c_str());
            copy(w.name, sizeof w.name, upper(f.name).c_str());
            w.code2 = password_flag(f.password);
            copy(w.comment, sizeof w.comment, f.comment);
            w.code5 = f.sharing ? 'P' : 'S';
            copy(w.text15, sizeof w.text15, f.f15);
            copy(w.text16, sizeof w.text16, f.f16);
            copy(w.text17, sizeof w.text17, f.f17);
            copy(w.profile, sizeof w.profile, upper(f.profile).c_str());
            RplProfileRec p;
            if (RplProfile_getinfo(w.profile, &p) == 0) {
                copy(w.text4, sizeof w.text4, p.text4);
                copy(w.text11, sizeof w.text11, p.text11);
            }
            return 0;
        }
        case 1:
            if (!fits(value, 1, 15))
                return 87;
            copy(w.name, sizeof w.name, upper(value).c_str());
            return 0;
        case 2:
            if (!fits(value, 0, 48))
                return 87;
            copy(w.comment, sizeof w.comment, value);
            return 0;
        case 3:
            w.code2 = password_flag(value);
            return 0;
        default:
            return 87;
        }
    };
    auto write = [&]() { return RplWksta_setinfo(name.c_str(), &w); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_wkstaadd(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    int phase = rap_arg(req, b + 1);
    if (level != 0)
        return rap_replystatus(req, 124);
    if (!allowed(1))
        return rap_replystatus(req, 5);
    RplWkstaRec w{};
    if (phase != 2) {
        WkstaFields f = wksta_fields(req, b + 2);
        if (!fits(f.adapter, 1, 12) || !fits(f.name, 1, 15) || !fits(f.comment, 0, 48) ||
            !fits(f.f15, 0, 15) || !fits(f.f16, 0, 15) || !fits(f.f17, 0, 15) || f.check != 1 ||
            !fits(f.profile, 1, 15))
            return rap_replystatus(req, 87);
        copy(w.adapter, sizeof w.adapter, upper(f.adapter).c_str());
        copy(w.name, sizeof w.name, upper(f.name).c_str());
        w.code2 = password_flag(f.password);
        copy(w.comment, sizeof w.comment, f.comment);
        w.code5 = f.sharing ? 'P' : 'S';
        copy(w.text15, sizeof w.text15, f.f15);
        copy(w.text16, sizeof w.text16, f.f16);
        copy(w.text17, sizeof w.text17, f.f17);
        copy(w.profile, sizeof w.profile, upper(f.profile).c_str());
    }
    auto check = [&]() -> int {
        RplProfileRec p;
        if (int rc = RplProfile_getinfo(w.profile, &p))
            return rc;
        take_profile(&w, p);
        return 0;
    };
    auto write = [&]() { return RplWksta_add(&w); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_wkstadel(SmbRequest *req) {
    uint32_t b = base(req);
    std::string name = upper(text(req, b));
    int phase = rap_arg(req, b + 2);
    if (!allowed(4))
        return rap_replystatus(req, 5);
    RplWkstaRec w;
    auto check = [&]() { return RplWksta_getinfo(name.c_str(), &w); };
    auto write = [&]() { return RplWksta_delete(name.c_str()); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_profiledel(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int phase = rap_arg(req, b + 2);
    if (!allowed(4))
        return rap_replystatus(req, 5);
    RplProfileRec p;
    std::string n = name ? name : "";
    auto check = [&]() { return RplProfile_getinfo(n.c_str(), &p); };
    auto write = [&]() { return RplProfile_delete(n.c_str()); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_profilesetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    std::string name = text(req, b) ? text(req, b) : "";
    int level = rap_arg(req, b + 2);
    int phase = rap_arg(req, b + 3); // the parameter-number argument carries the phase
    if (level > 0)
        return rap_replystatus(req, 124);
    if (!allowed(0x20))
        return rap_replystatus(req, 5);
    RplProfileRec p;
    auto check = [&]() -> int {
        if (int rc = RplProfile_getinfo(name.c_str(), &p))
            return rc;
        const char *nn = text(req, b + 4), *comment = text(req, b + 6);
        if (!fits(nn, 1, 15) || !fits(comment, 0, 48))
            return 87;
        copy(p.name, sizeof p.name, upper(nn).c_str());
        copy(p.comment, sizeof p.comment, comment);
        return 0;
    };
    auto write = [&]() { return RplProfile_setinfo(&p); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_profileadd(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    std::string config = text(req, b + 1) ? text(req, b + 1) : "";
    int phase = rap_arg(req, b + 3);
    if (level != 0)
        return rap_replystatus(req, 124);
    if (!allowed(1))
        return rap_replystatus(req, 5);
    RplProfileRec p{};
    if (phase != 2) {
        const char *nn = text(req, b + 4), *comment = text(req, b + 6);
        if (!fits(nn, 1, 15) || !fits(comment, 0, 48))
            return rap_replystatus(req, 87);
        RplConfigRec c;
        if (int rc = RplConfig_getinfo(config.c_str(), &c))
            return rap_replystatus(req, rc);
        copy(p.text10, sizeof p.text10, upper(c.name).c_str());
        copy(p.text3, sizeof p.text3, c.fitfileshared);
        copy(p.text11, sizeof p.text11, c.bblink);
        copy(p.text4, sizeof p.text4, "(RPL_SERVER_NAME)");
        copy(p.name, sizeof p.name, upper(nn).c_str());
        copy(p.comment, sizeof p.comment, comment);
    }
    auto check = []() { return 0; };
    auto write = [&]() { return RplProfile_add(&p); };
    return rap_replystatus(req, change(req, phase, check, write));
}

int rplapi_profileclone(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    std::string source = text(req, b + 1) ? text(req, b + 1) : "";
    int phase = rap_arg(req, b + 3);
    if (level != 0)
        return rap_replystatus(req, 124);
    if (!allowed(2))
        return rap_replystatus(req, 5);
    RplProfileRec p;
    auto check = [&]() -> int {
        if (int rc = RplProfile_getinfo(source.c_str(), &p))
            return rc;
        RplConfigRec c;
        if (int rc = RplConfig_getinfo(p.text10, &c))
            return rc;
        const char *nn = text(req, b + 4), *comment = text(req, b + 6);
        if (!fits(nn, 1, 15) || !fits(comment, 0, 48))
            return 87;
        copy(p.name, sizeof p.name, upper(nn).c_str());
        copy(p.comment, sizeof p.comment, comment);
        return 0;
    };
    auto write = [&]() { return RplProfile_add(&p); };
    return rap_replystatus(req, change(req, phase, check, write));
}
