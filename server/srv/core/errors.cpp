// Error reporting into the reply being built: NT status or DOS class and code, whichever the
// client understands, with the down-mapping old clients need.
#include <string.h>

#include "core/debug.h"
#include "core/ntlm.h"
#include "srvsmb/smbsrv.h"
#include "tasks/task.h"

namespace {

constexpr uint32_t kNoMemory = 0xC000009A;
constexpr uint32_t kTooManySessions = 0xC0000205;

uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char *p, uint32_t v) {
    p[0] = v;
    p[1] = v >> 8;
    p[2] = v >> 16;
    p[3] = v >> 24;
}
uint16_t get16(const unsigned char *p) {
    return p[0] | p[1] << 8;
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = v;
    p[1] = v >> 8;
}

bool takes_nt(const SmbRequest *req) {
    return req->session && (req->session->caps & 0x40);
}
uint32_t protoflags(const SmbRequest *req) {
    return req->session && req->session->dialect ? req->session->dialect->protoflags : 0;
}
uint32_t level(const SmbRequest *req) {
    return req->session && req->session->dialect ? req->session->dialect->level : 0;
}
uint32_t family(const SmbRequest *req) {
    return protoflags(req) & 0x30;
}
bool srv_tree_is_ipc(const SmbRequest *req) {
    return !req->tree || req->tree == reinterpret_cast<TreeConnect *>(-1) ||
           tree_sharetype(req->tree) == 3;
}
bool is_packed(uint32_t status) {
    return ((status >> 16) & 0x1FFF) == 0x98;
}

// The first error of a command stays; a status of 0 always clears.
bool keep_first(const SmbRequest *req, uint32_t status) {
    if (status == 0)
        return false;
    const unsigned char *h = req->reply;
    if (get16(h + SMBH_FLAGS2) & SMB_FLAGS2_NTSTATUS)
        return get32(h + SMBH_STATUS) != 0;
    return h[SMBH_STATUS] != 0;
}

void store_nt(SmbRequest *req, uint32_t status) {
    unsigned char *h = req->reply;
    put32(h + SMBH_STATUS, status);
    uint16_t f2 = get16(h + SMBH_FLAGS2);
    f2 = status ? f2 | SMB_FLAGS2_NTSTATUS : f2 & ~SMB_FLAGS2_NTSTATUS;
    put16(h + SMBH_FLAGS2, f2);
}

SmbRequest *reply_context() {
    SmbRequest *req = srv_curreq();
    return req && req->reply ? req : nullptr;
}

} // namespace

extern "C" SmbRequest *srv_curreq(void) {
    return static_cast<SmbRequest *>(task_QuerySStructPtr());
}

extern "C" void seterror_dos(SmbRequest *req, int errclass, int errcode) {
    unsigned char *h = req->reply;
    h[SMBH_STATUS] = uint8_t(errclass);
    put16(h + SMBH_STATUS + 2, uint16_t(errcode));
    put16(h + SMBH_FLAGS2, get16(h + SMBH_FLAGS2) & ~SMB_FLAGS2_NTSTATUS);
}

extern "C" void dos_downmap(SmbRequest *req, int *errclass, int *errcode) {
    int c = *errcode;
    int cls = 1;
    switch (c) {
    case 5:
    case 2238:
    case 2240:
    case 2241:
    case 2242:
        c = 5;
        break;
    case 107:
        cls = 3;
        c = 34;
        break;
    case 108:
        cls = 3;
        c = 21;
        break;
    case 109:
    case 121:
    case 230:
    case 231:
    case 232:
    case 233:
    case 234:
        if (!srv_tree_is_ipc(req)) {
            cls = 3;
            c = 31;
        }
        break;
    case 110:
        c = 2;
        break;
    case 111:
    case 122:
    case 123:
    case 124:
    case 132:
        break;
    case 112:
        cls = 3;
        c = 39;
        break;
    case 113:
        c = 4;
        break;
    case 114:
        c = 6;
        break;
    case 131:
        c = 1;
        break;
    case 183:
        c = 80;
        break;
    case 214:
        c = 11;
        break;
    default:
        if (c >= 188 && c <= 202)
            c = 11;
        else {
            cls = 3;
            c = 31;
        }
    }
    *errclass = cls;
    *errcode = c;
}

extern "C" void seterror(uint32_t status, int errclass, int errcode) {
    SmbRequest *req = reply_context();
    if (!req || keep_first(req, status))
        return;
    if (takes_nt(req)) {
        if (status == kNoMemory)
            status = kTooManySessions;
        if (!is_packed(status)) {
            store_nt(req, status);
            return;
        }
        int digit = (status >> 12) & 0xF;
        int code = status & 0xFFF;
        switch (digit) {
        case 2:
            errclass = 2;
            errcode = code == 255 ? 0xFFFF : code;
            break;
        case 0xE:
        case 0xF:
            errclass = 1;
            errcode = code;
            break;
        case 1:
        case 3:
            errclass = digit;
            errcode = code;
            break;
        default:
            errclass = 3;
            errcode = 31;
        }
    } else if ((protoflags(req) & 0x04) && errclass == 1 && errcode > 88)
        dos_downmap(req, &errclass, &errcode);
    seterror_dos(req, errclass, errcode);
}

extern "C" void setntstatus(uint32_t status) {
    SmbRequest *req = reply_context();
    if (!req || keep_first(req, status))
        return;
    int cls = 0, code = 0;
    bool adjust = false;
    if (is_packed(status)) {
        int digit = (status >> 12) & 0xF;
        code = status & 0xFFF;
        if (digit >= 1 && digit <= 3) {
            cls = digit;
            if (digit == 2 && code == 255)
                code = 0xFFFF;
        } else if (digit == 0xE)
            adjust = true;
        else if (digit == 0xF && level(req) <= 2 && family(req) != 0)
            cls = 1;
        else {
            cls = 3;
            code = 31;
        }
        if (!adjust) {
            seterror_dos(req, cls, code);
            return;
        }
    } else {
        if (status == kNoMemory)
            status = kTooManySessions;
        if (takes_nt(req)) {
            unsigned char *h = req->reply;
            put32(h + SMBH_STATUS, status);
            put16(h + SMBH_FLAGS2, get16(h + SMBH_FLAGS2) | SMB_FLAGS2_NTSTATUS);
            return;
        }
        unsigned char *h = req->reply;
        put16(h + SMBH_FLAGS2, get16(h + SMBH_FLAGS2) & ~SMB_FLAGS2_NTSTATUS);
        if (status == 0) {
            seterror_dos(req, 0, 0);
            return;
        }
        if (status == 0xC000001C) {
            seterror_dos(req, 1, 2142);
            return;
        }
        if (status == 0x102) {
            seterror_dos(req, 2, 88);
            return;
        }
        uint32_t dos = NtStatusToDosError(status);
        if (dos == status) {
            seterror_dos(req, 3, 31);
            return;
        }
        code = int(dos);
    }
    cls = 1;
    switch (code) {
    case 122:
        code = 111;
        break;
    case 1130:
        code = 8;
        break;
    case 1311:
        code = family(req) == 0 ? 5 : 2215;
        break;
    case 145:
        if (family(req) == 0)
            code = 5;
        break;
    case 1314:
    case 1317:
    case 1326:
    case 1385:
        code = 5;
        break;
    case 1328:
    case 1329:
    case 1330:
    case 1331:
        if (family(req) != 0 || level(req) <= 3) {
            static const int map[] = {2241, 2240, 2242, 2239};
            cls = 2;
            code = map[code - 1328];
        } else
            code = 5;
        break;
    default:
        break;
    }
    if (cls == 1) {
        if (level(req) <= 2) {
            if (!(code <= 534 || (code >= 2100 && code <= 2999))) {
                cls = 3;
                code = 31;
            }
        } else if (code > 88 && req->command != 0x25 && req->command != 0x26 &&
                   req->command != 0x29 && req->command != 0x2A)
            dos_downmap(req, &cls, &code);
    }
    seterror_dos(req, cls, code);
}

extern "C" void puterror(const char *file, int line, const char *classname, const char *codename,
                         int errclass, int errcode) {
    SmbRequest *req = reply_context();
    if (!req)
        return;
    if (req->reply[SMBH_STATUS] != 0 && errclass + errcode != 0)
        return;
    OZK_TRACE("PUTERROR( %s, %s ) at %s line %d\n", classname, codename, file, line);
    if (errclass == 1 && errcode > 88 && (protoflags(req) & 0x04))
        dos_downmap(req, &errclass, &errcode);
    seterror_dos(req, errclass, errcode);
}

extern "C" uint32_t errno_status(int err) {
    uint32_t st;
    int cls, code;
    switch (err) {
    case 1:
    case 13:
    case 30:
        st = 0xC0000022;
        cls = 1;
        code = 5;
        break;
    case 2:
        st = 0xC0000034;
        cls = 1;
        code = 2;
        break;
    case 9:
    case 81:
        st = 0xC0000008;
        cls = 1;
        code = 6;
        break;
    case 12:
    case 132:
        st = 0xC0000205;
        cls = 2;
        code = 89;
        break;
    case 17:
        st = 0x40000000;
        cls = 2;
        code = 1;
        break;
    case 20:
        st = 0xC0000103;
        cls = 1;
        code = 2;
        break;
    case 21:
        st = 0xC00000BA;
        cls = 2;
        code = 1;
        break;
    default:
        st = 0xC0000001;
        cls = 2;
        code = 1;
    }
    seterror(st, cls, code);
    return st;
}

extern "C" uint32_t fsierr_status(int err) {
    uint32_t st = 0xC0000001;
    int cls = 2, code = 1;
    switch (err) {
    case 8:
        st = 0xC0000205;
        code = 89;
        break;
    case 29:
        st = 0xC000007F;
        cls = 1;
        code = 112;
        break;
    case 33:
        st = 0xC0000054;
        cls = 1;
        code = 33;
        break;
    case 80:
        st = 0xC0000035;
        cls = 1;
        code = 80;
        break;
    case 10001:
    case -5019:
        st = 0xC000000D;
        cls = 1;
        code = 87;
        break;
    case 10002:
        st = 0xC0000023;
        code = 89;
        break;
    case 10006:
        st = 0xC00000BB;
        cls = 1;
        code = 282;
        break;
    case 5:
        st = 0xC0000022;
        cls = 1;
        code = 5;
        break;
    default:
        if (err < 0 && err != -5007) {
            st = 0xC0000022;
            cls = 1;
            code = 5;
        }
    }
    seterror(st, cls, code);
    return st;
}
