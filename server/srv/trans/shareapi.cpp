// The share calls of remote administration: the share core reads and checks the share, these
// handlers turn its record into reply cells.
#include "srvtrans/shareapi.h"

#include <string.h>

#include <string>

#include "secstore/share.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/srvshare.h"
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
