// The share calls of remote administration: the share core reads and checks the share, these
// handlers turn its record into reply cells.
#include "srvtrans/shareapi.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "core/alloc.h"
#include "rpcifs/srvsvc.h"
#include "srvshare/ssenum.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/raprecord.h"
#include "srvshare/srvshare.h"
#include "srvtrans/transreq.h"

namespace {

// Fixed record sizes of levels 0, 1 and 2.
constexpr uint32_t kFixed[3] = {13, 20, 40};

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}

// Bytes a text takes in the client's buffer; a missing one counts 1.
uint32_t textbytes(const char *s) {
    return s ? uint32_t(strlen(s)) + 1 : 1;
}

// The record cells of a share at level 0, 1 or 2 (share name converted for the client).
void share_record(SmbRequest *req, int level, const ShareInfoRecord &s, RapRecord *r) {
    char name[64]; // room for a conversion that grows the text
    snprintf(name, sizeof name, "%s", s.name ? s.name : "");
    stocconv(req, name);
    r->b(name, 13);
    if (level == 0)
        return;
    r->w(0); // pad byte
    r->w(uint16_t(s.type));
    r->z(s.remark ? s.remark : "");
    if (level == 1)
        return;
    r->w(uint16_t(s.perm));
    r->w(uint16_t(s.maxuses));
    r->w(uint16_t(s.curuses));
    r->z(s.path ? s.path : "");
    r->znull(); // the password is never sent
    r->w(0);    // pad byte
}

} // namespace

int rap_shareenum(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t level = rap_arg(req, b);
    uint16_t buflen = rap_arg(req, b + 1);
    if (level > 2)
        return rap_replystatus(req, 124);
    if (level == 2 && !ApiAccessCheckAndAudit("Server", "SrvsvcSharePrintInfo", 2, &SsShareMapping))
        return rap_replystatus(req, 65);
    void *result = nullptr;
    uint32_t entries = 0, total = 0, needed = 0, resume = 0;
    uint32_t st = SsShareEnumBuild(level, buflen, 0, &result, &entries, &total, &needed, &resume);
    if (st == 8) {
        lmfree(result);
        return nomem();
    }
    if (st == 2114) {
        lmfree(result);
        return rap_replystatus(req, 2114);
    }
    // The builder's records are the server service's: one shape, its fields read by level.
    std::vector<RapRecord> recs;
    const auto *recs2 = static_cast<const srvsvc::SHARE_INFO_2 *>(result);
    const auto *recs1 = static_cast<const srvsvc::SHARE_INFO_1 *>(result);
    const auto *recs0 = static_cast<const srvsvc::SHARE_INFO_0 *>(result);
    for (uint32_t i = 0; buflen && result && i < entries; i++) {
        ShareInfoRecord s{};
        if (level == 0) {
            s.name = recs0[i].shi0_netname;
        } else if (level == 1) {
            s.name = recs1[i].shi1_netname;
            s.type = recs1[i].shi1_type;
            s.remark = recs1[i].shi1_remark;
        } else {
            const srvsvc::SHARE_INFO_2 &r = recs2[i];
            s = ShareInfoRecord{r.shi2_netname,     r.shi2_type,     r.shi2_remark,
                                r.shi2_permissions, r.shi2_max_uses, r.shi2_current_uses,
                                r.shi2_path,        nullptr};
        }
        RapRecord r;
        share_record(req, int(level), s, &r);
        recs.push_back(std::move(r));
    }
    lmfree(result);
    int rc = rap_replyrecords(req, {uint16_t(total)}, recs);
    if (rc < 0 || st == 0)
        return rc;
    // Part of the list, by the builder or by the packing: more data.
    if (st == 2123 || st == 234)
        return rc == 0 || rc == 2123 || rc == 234 ? 234 : rc;
    return int(st);
}

int rap_sharegetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *name = ref ? rap_resolvetext(req, ref) : nullptr;
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    SHAREENTRY *e = nullptr;
    int rc = srvshare_getentry(name, level, &e);
    if (rc == 8)
        return nomem();
    if (rc != 0)
        return rap_replystatus(req, rc);
    // 502 and 1005 are answered with the level-2 record and no total.
    int rlevel = level > 2 ? 2 : level;
    ShareInfoRecord s;
    rc = srvshare_info(req, rlevel, &s, e);
    Share_se_free(e);
    if (rc != 0)
        return nomem();
    uint32_t total = 0;
    if (level <= 2) {
        total = kFixed[level];
        if (level >= 1)
            total += textbytes(s.remark);
        if (level == 2)
            total += textbytes(s.path);
    }
    RapRecord r;
    share_record(req, rlevel, s, &r);
    srvshare_infofree(&s);
    return rap_replyrecord(req, {uint16_t(total)}, buflen ? &r : nullptr);
}

int srvshare_parseinfo(SmbRequest *req, int level, uint32_t c, ShareAddRequest *rq) {
    memset(rq, 0, sizeof *rq);
    if (level != 1 && level != 2)
        return 87;
    // A text cell pair: null, or a text that ends inside the request.
    auto text = [&](uint32_t at) -> char * {
        uint32_t ref = rap_arg32(req, at);
        return ref ? const_cast<char *>(rap_resolvetext(req, ref)) : nullptr;
    };
    uint32_t ref = rap_arg32(req, c);
    const unsigned char *b = ref ? rap_resolve(req, ref, 13) : nullptr;
    char name[64] = "";
    if (b) {
        size_t n = strnlen(reinterpret_cast<const char *>(b), 13);
        memcpy(name, b, n);
        name[n] = 0;
        ctosconv(req, name);
    }
    size_t n = strlen(name);
    if (n == 0 || n > 12)
        return 87;
    memcpy(rq->name, name, n);
    rq->type = rap_arg(req, c + 3); // after the name's pair and the pad byte
    rq->remark = text(c + 4);
    if (level == 2) {
        rq->perm = rap_arg(req, c + 6);
        rq->maxuses = rap_arg(req, c + 7);
        rq->curuses = rap_arg(req, c + 8);
        rq->path = text(c + 9);
        // The password's cells (c + 11) are skipped; the request keeps no password.
    }
    return 0;
}

int rap_sharesetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *name = ref ? rap_resolvetext(req, ref) : nullptr;
    int level = rap_arg(req, b + 2);
    uint16_t parmnum = rap_arg(req, b + 3);
    uint32_t c = b + 4; // the record's cells, or the one value's text pair
    TransRequest *tr = req->tr_req;
    const unsigned char *data = tr && tr->datalen ? tr->data : nullptr;
    uint32_t len = data ? tr->datalen : 0;
    if (level == 1) {
        if (parmnum == 0 && len < kFixed[1])
            return rap_replystatus(req, 2123);
        if (parmnum > 4)
            return rap_replystatus(req, 87);
    } else if (level == 2) {
        if (parmnum == 0 && len < kFixed[2])
            return rap_replystatus(req, 2123);
        if (parmnum > 10)
            return rap_replystatus(req, 87);
    } else {
        return rap_replystatus(req, 124);
    }
    SHAREENTRY *e = Share_se_alloc();
    if (!e)
        return nomem();
    if (!name || Share_read_sharename(name, e) != 1 || (e->perm & SHARE_PERM_UNSHARED)) {
        Share_se_free(e);
        return rap_replystatus(req, 2310);
    }
    if (srvshare_access(e->sharename, e->type) != 0) {
        Share_se_free(e);
        return rap_replystatus(req, 65);
    }
    bool changed = false, hash = false;
    // The client sets the permission bits (the low byte) only: the high byte holds the share's
    // state (deleted, deletion pending), which the print model keeps.
    auto setperm = [&](uint16_t v) {
        uint16_t p = uint16_t((e->perm & 0xFF00) | (v & 0xFF));
        if (e->type == 0 && strcasecmp(e->sharename, "ADMIN$") == 0)
            p |= SHARE_PERM_ADMIN;
        if (p & SHARE_PERM_READ)
            p |= SHARE_PERM_EXEC;
        if (p != e->perm) {
            e->perm = p;
            changed = true;
        }
    };
    // A remark of at most 48 characters; a missing one clears the stored remark.
    auto setremark = [&](const char *r) {
        if (!r)
            r = "";
        if (strlen(r) > sizeof e->remark - 1)
            return false;
        if (strcmp(r, e->remark) != 0) {
            snprintf(e->remark, sizeof e->remark, "%s", r);
            changed = true;
        }
        return true;
    };
    auto setmaxuses = [&](uint16_t v) {
        if (v != e->maxusers) {
            e->maxusers = v;
            changed = true;
        }
    };
    int rc = 0;
    uint32_t vref = rap_arg32(req, c);
    const char *value = vref ? rap_resolvetext(req, vref) : nullptr;
    uint16_t word = len >= 2 ? uint16_t(data[0] | data[1] << 8) : 0;
    switch (parmnum) {
    case 0: {
        ShareAddRequest rq;
        if (srvshare_parseinfo(req, level, c, &rq) != 0 || !setremark(rq.remark)) {
            rc = 87;
            break;
        }
        if (level == 2) {
            setperm(rq.perm);
            setmaxuses(rq.maxuses);
        }
        break;
    }
    case 4: // the engine bounds the text by the data length
        if (!setremark(value))
            rc = 87;
        break;
    case 5:
        if (len >= 2)
            setperm(word);
        break;
    case 6:
        if (len >= 2)
            setmaxuses(word);
        break;
    case 9:
        if (value && strlen(value) > 8) {
            rc = 87;
        } else if (value && strcmp(value, "        ") == 0) {
            if (e->passwd[0]) {
                memset(e->passwd, 0, sizeof e->passwd);
                e->passwd_encrypted = 0;
                changed = true;
            }
        } else if (value && *value) {
            memset(e->passwd, 0, sizeof e->passwd);
            memcpy(e->passwd, value, strlen(value));
            e->passwd_encrypted = 0;
            changed = hash = true;
        }
        if (value)
            explicit_bzero(const_cast<char *>(value), strlen(value));
        break;
    default:
        rc = 87;
        break;
    }
    if (rc == 0 && changed && Share_write_entry(e, hash ? 1 : 0) != 1)
        rc = 2140;
    // The stored entry may have held a password in clear: nothing of it stays behind.
    explicit_bzero(e->passwd, sizeof e->passwd);
    Share_se_free(e);
    return rap_replystatus(req, rc);
}

int rap_shareadd(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b); // the record's cells follow
    if (level != 2)
        return rap_replystatus(req, 124);
    ShareAddRequest rq;
    if (srvshare_parseinfo(req, 2, b + 1, &rq) != 0)
        return rap_replystatus(req, 87);
    int rc = srvshare_add(req, &rq, 2, nullptr, 0);
    if (rc == 8)
        return nomem();
    return rap_replystatus(req, rc);
}

int rap_sharedel(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *name = ref ? rap_resolvetext(req, ref) : nullptr;
    if (rap_arg(req, b + 2) != 0)
        return rap_replystatus(req, 87);
    int rc = srvshare_remove(name, 0);
    if (rc == 8)
        return nomem();
    return rap_replystatus(req, rc);
}

int rap_sharecheck(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *device = ref ? rap_resolvetext(req, ref) : nullptr;
    uint16_t type = 0;
    int rc = srvshare_checkdevice(req, device, &type);
    if (rc == 8)
        return nomem();
    if (rc != 0)
        return rap_replystatus(req, rc);
    return rap_replyrecord(req, {type}, nullptr);
}
