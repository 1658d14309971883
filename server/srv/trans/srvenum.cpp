// Server enumeration. ozk.ctrl answers _mcp_VISIBLESRVS with a 2-byte status or a run of server
// records: 8 bytes, the name (16 bytes, NUL-terminated), version major and minor at 24 and 25,
// the type at 28, the comment from 36 (NUL-terminated). A record that does not end inside the
// answer ends the walk.
#include "srvtrans/srvenum.h"

#include <string.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

SrvenumMcp srvenum_mcp = {nullptr, nullptr};

namespace {

constexpr int kReqSize = 19;
constexpr uint32_t kRecHead = 36;

using Server = SrvenumEntry;

uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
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

bool browser_running() {
    return Scnts && (Scnts[SC_FLAGS] & 0x04);
}

// The reply: the entry count, then one record per server (level 0 the name; level 1 name,
// versions, type and comment). 2123 from the packing is answered 234.
int reply(SmbRequest *req, const std::vector<Server> &list, int level, uint16_t buflen) {
    std::string pool;
    std::vector<uint32_t> names, comments;
    size_t n = buflen ? list.size() : 0;
    for (size_t i = 0; i < n; i++) {
        names.push_back(uint32_t(pool.size()));
        std::string nm = list[i].name.substr(0, 15);
        nm.resize(16, '\0');
        pool += nm;
        comments.push_back(uint32_t(pool.size()));
        pool += list[i].comment;
        pool += '\0';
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
    uint32_t per = level == 0 ? 2 : 2 + 1 + 1 + 2 + 2;
    int rc;
    if ((block && !ref) || rap_replyalloc(req, uint32_t(1 + 1 + n * per)) != 0) {
        rc = nomem();
    } else {
        uint32_t at = 1;
        rap_putcell(req, at++, uint16_t(list.size())); // the h item: records available
        for (size_t i = 0; i < n; i++) {
            rap_putref(req, at, ref + names[i]);
            at += 2;
            if (level == 1) {
                rap_putcell(req, at++, list[i].major);
                rap_putcell(req, at++, list[i].minor);
                rap_putcell(req, at++, uint16_t(list[i].type));
                rap_putcell(req, at++, uint16_t(list[i].type >> 16));
                rap_putref(req, at, ref + comments[i]);
                at += 2;
            }
        }
        req->rap_entries = uint32_t(n);
        int st = rap_packreply(req);
        rc = st < 0 ? -1 : st == 2123 ? 234 : st;
    }
    rap_resetblocks(req);
    lmfree(block);
    return rc;
}

} // namespace

std::vector<SrvenumEntry> srvenum_parse(const unsigned char *p, uint32_t len, int *status) {
    std::vector<SrvenumEntry> out;
    *status = 0;
    if (!p)
        return out;
    if (len == 2) {
        *status = p[0] | p[1] << 8;
        return out;
    }
    for (uint32_t at = 0; at < len && len - at > kRecHead;) {
        const unsigned char *rec = p + at;
        const void *nend = memchr(rec + 8, 0, 16);
        const void *cend = memchr(rec + kRecHead, 0, len - at - kRecHead);
        if (!nend || !cend)
            break;
        SrvenumEntry s;
        s.name = reinterpret_cast<const char *>(rec + 8);
        s.major = rec[24];
        s.minor = rec[25];
        s.type = get32(rec + 28);
        s.comment = reinterpret_cast<const char *>(rec + kRecHead);
        at += kRecHead + uint32_t(s.comment.size()) + 1;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<SrvenumEntry> srvenum_reply(int *status) {
    *status = 0;
    const McpReply *r = srvenum_mcp.reply ? srvenum_mcp.reply() : nullptr;
    if (!r || !r->payload || r->length <= 0)
        return {};
    return srvenum_parse(r->payload, uint32_t(r->length), status);
}

extern "C" int send_visiblesrvs(SmbRequest *req, int code, int local, const char *domain) {
    unsigned char m[kReqSize] = {};
    SmbSession *s = req ? req->session : nullptr;
    bool unixclient =
        s && s->dialect && s->dialect->name && strncmp(s->dialect->name, "UNIX SERVER", 11) == 0;
    m[0] = unixclient ? 42 : (s ? s->netidx[0] : 0);
    m[1] = uint8_t(code);
    m[2] = local ? 1 : 0;
    if (domain) {
        char d[16] = {};
        strncpy(d, domain, 15);
        ServerToClientNString(d, int(strlen(d)));
        memcpy(m + 3, d, 15);
    }
    McpPiece pieces[2] = {{kReqSize, m}, {0, nullptr}};
    if (!srvenum_mcp.send)
        return 2140;
    return srvenum_mcp.send(_mcp_VISIBLESRVS, pieces, nullptr) == 0 ? 0 : 2140;
}

int srvenum_decode(uint32_t type, int *code, int *local, uint32_t *filter) {
    *code = VISIBLE_SERVERS;
    *local = 0;
    *filter = type;
    if (type == 0xFFFFFFFF)
        return 0;
    if (type & 0x40000000) {
        *local = 1;
        uint32_t rest = type & ~0x40000000u;
        if (rest == 0) {
            *filter = 0xFFFFFFFF;
            return 0;
        }
        if (rest == 0x80000000) {
            *code = VISIBLE_DOMAINS;
            *filter = 0xFFFFFFFF;
            return 0;
        }
        return 1;
    }
    if (type == 0x80000000) {
        *code = VISIBLE_DOMAINS;
        *filter = 0xFFFFFFFF;
        return 0;
    }
    return (type & 0x80000000) ? 1 : 0;
}

int rap_serverenum(SmbRequest *req) {
    uint32_t b = 1u + rap_arg(req, 0);
    if (!browser_running())
        return status_only(req, 2184);
    uint16_t level = rap_arg(req, b), buflen = rap_arg(req, b + 1);
    if (level > 1)
        return status_only(req, 124);
    if (send_visiblesrvs(req, VISIBLE_SERVERS, 0, nullptr) != 0)
        return status_only(req, 2140);
    int status = 0;
    std::vector<Server> list = srvenum_reply(&status);
    if (status)
        return status_only(req, status);
    return reply(req, list, level, buflen);
}

int rap_serverenum2(SmbRequest *req) {
    uint32_t b = 1u + rap_arg(req, 0);
    if (!browser_running())
        return status_only(req, 2184);
    uint16_t level = rap_arg(req, b), buflen = rap_arg(req, b + 1);
    if (level > 1)
        return status_only(req, 124);
    uint32_t type = rap_arg32(req, b + 2);
    uint32_t dref = rap_arg32(req, b + 4);
    const char *domain = dref ? rap_resolvetext(req, dref) : nullptr;
    int code = 0, local = 0;
    uint32_t filter = 0;
    if (srvenum_decode(type, &code, &local, &filter) != 0)
        return status_only(req, 1);
    srv_count(code == VISIBLE_DOMAINS ? SC_DOMAINENUMS
              : filter == 0xFFFFFFFF  ? SC_SERVERENUMS
                                      : SC_FILTERENUMS,
              1);
    if (send_visiblesrvs(req, code, local, domain && *domain ? domain : nullptr) != 0)
        return status_only(req, 2140);
    int status = 0;
    std::vector<Server> list = srvenum_reply(&status);
    if (status)
        return status_only(req, status);
    if (filter != 0xFFFFFFFF) {
        std::vector<Server> kept;
        for (auto &s : list)
            if (s.type & filter)
                kept.push_back(s);
        list.swap(kept);
    }
    return reply(req, list, level, buflen);
}
