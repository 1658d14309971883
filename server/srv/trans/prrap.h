// What the print handlers of remote administration share: argument reading, a text pool for
// the reply's pointer cells, the reply cell writer and the caller's names.
#pragma once

#include <stdint.h>
#include <string.h>

#include "srvprint/print.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace prrap {

// Parameter cells start after the setup count and words.
inline uint32_t argbase(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
// A text argument at cell i (a null pointer is absent: null).
inline const char *argtext(const SmbRequest *req, uint32_t i) {
    uint32_t ref = rap_arg32(req, i);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}
// The client's data descriptor is the level's own.
inline bool ddesc_is(const SmbRequest *req, const char *want) {
    const char *d = req->tr_req ? req->tr_req->ddesc : nullptr;
    return d && strcmp(d, want) == 0;
}
// Whether the request asked for a reply buffer of some length.
inline uint16_t buflen(const SmbRequest *req, uint32_t cell) {
    return rap_arg(req, cell);
}

// Texts of the reply, one block registered with the request once all are in.
struct Pool {
    char *buf = nullptr;
    uint32_t len = 0, cap = 0;
    bool failed = false;
    // Offset + 1 of a copy of s padded to at least width bytes (0 for null s).
    uint32_t add(const char *s, uint32_t width = 0);
    // A block: 32-bit length then nothing more.
    uint32_t addblock4();
    ~Pool();
};

// Reply cells: the container sized for the records, written in order.
struct Cells {
    SmbRequest *req;
    uint32_t at = 0;
    bool ok = true;
    bool alloc(uint32_t records, uint32_t aux);
    void w(uint16_t v) { ok &= rap_putcell(req, at++, v) == 0; }
    void d(uint32_t v) {
        w(uint16_t(v));
        w(uint16_t(v >> 16));
    }
    // A pointer cell pair: the pool text at offset o (o as from Pool::add), 0 for none.
    void p(uint32_t base, uint32_t o) { d(o ? base + o - 1 : 0); }
};

// Job records of the print-job levels (also the auxiliary records of queue levels 2 and 4).
extern const char *const kJobDesc[4];
extern const uint32_t kJobFixed[4];
struct JobText {
    PrintJobInfo info{};
    uint32_t user = 0, notify = 0, datatype = 0, params = 0, statustext = 0, comment = 0,
             document = 0, queue = 0, processor = 0, procparams = 0, driver = 0, driverdata = 0,
             printer = 0;
};
void job_pool(Pool &pool, JobText &t, int level);
void job_cells(Cells &c, uint32_t base, const JobText &t, int level);
uint32_t job_total(const PrintJobInfo &r, int level);

// The handler's answer with the reply parameters packed (a handler that packed its records has
// done so already): the status, or -1.
inline int finish(SmbRequest *req, int status) {
    if (status < 0)
        return -1;
    if (!req->tr_reply && rap_packreply(req) < 0)
        return -1;
    return status;
}

// The caller's right on a print object; a denial is answered as status 5, not as the SMB error
// the check sets.
bool allowed(int kind, uint32_t access, const char *path);

// The caller's account name upper-cased into out (empty without one).
void session_user(char *out, size_t n);
// The caller's account name as the access checks take it ("NULL" without a session user).
const char *check_user(char *out, size_t n);

} // namespace prrap
