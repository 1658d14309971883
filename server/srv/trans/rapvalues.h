// The reply of the remote-administration handlers of users and groups: argument cells read,
// the parameter cells and entry values of a reply, names in the client's code set.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntstatus.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace rapvalues {

inline uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
inline int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}
inline int status_only(SmbRequest *req, int status) {
    if (!req->tr_reply && rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}
inline const char *text(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}
inline bool name_ok(const char *name) {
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
inline int reply(SmbRequest *req, const std::vector<uint16_t> &params, const Values &v,
                 uint32_t entries) {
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

inline std::string client_name(const char *s) {
    std::string n(s ? s : "");
    std::vector<char> t(2 * n.size() + 1, '\0');
    memcpy(t.data(), n.data(), n.size());
    char work[4];
    ServerToClientCodeSetConv(t.data(), work);
    return std::string(t.data());
}
// A 21-byte name field of a sent record: cut at 20 characters and converted from the client's
// code set; false when the field lies outside the data.
inline bool sent_name(const SmbRequest *req, uint32_t cell, std::string *out) {
    uint32_t ref = rap_arg32(req, cell);
    const unsigned char *n = ref ? rap_resolve(req, ref, 21) : nullptr;
    if (!n)
        return false;
    char name[41] = {};
    memcpy(name, n, 20);
    char work[4];
    ClientToServerCodeSetConv(name, work);
    *out = name;
    return true;
}

} // namespace rapvalues
