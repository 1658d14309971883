// The remote-administration descriptor engine. Requests become 16-bit argument cells; replies are
// packed from the handler's cells with fixed records at the front of the data buffer and their
// variable parts growing up from behind them. Every read of client bytes is bounded by the block
// it came in, every write by the buffer it goes to.
#include "srvtrans/rapdesc.h"

#include <string.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "srvtrans/rapapi.h"

namespace {

constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kBadDesc = 0xC000000D;
constexpr uint32_t kBadConv = 0xC0000001;
constexpr uint32_t kMaxCells = 65535;
constexpr uint32_t kRefShift = 24;
constexpr uint32_t kRefMask = (1u << kRefShift) - 1;
constexpr int kNoteChunk = 10;

// The parameter number of a one-field set-information request, remembered between the parameter
// conversion and the send-buffer conversion of the same request (no task switch between them).
int parmnum;

inline uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

// Moves over the item at p, returning its letter, size and count; 0 at the end, -2 size when
// invalid.
struct Item {
    char letter;
    int size;
    int count;
};
Item next_item(const char **p) {
    Item it{**p, 0, 1};
    if (!it.letter)
        return it;
    it.size = rap_itemsize(p, &it.count);
    return it;
}

bool conv_in(SmbRequest *req, char *text) {
    if (req->flags2 & SMB_FLAGS2_UNICODE)
        return true;
    char work[4];
    ClientToServerCodeSetConv(text, work);
    return true;
}

// The argument-cell writer of one conversion.
struct CellOut {
    uint16_t *cells;
    uint32_t count;
    uint32_t pos;
    bool put(uint16_t v) {
        if (pos >= count)
            return false;
        cells[pos++] = v;
        return true;
    }
    bool put32v(uint32_t v) { return put(uint16_t(v)) && put(uint16_t(v >> 16)); }
};

// Copies a text into a scratch area with room for its conversion to grow to twice its length.
char *scratch_text(char *area, uint32_t arealen, uint32_t *used, const char *src, uint32_t n) {
    uint32_t need = 2 * n + 1;
    if (*used > arealen || arealen - *used < need)
        return nullptr;
    char *dst = area + *used;
    memcpy(dst, src, n);
    dst[n] = 0;
    *used += need;
    return dst;
}

enum NoteKind : uint8_t { NOTE_B, NOTE_L, NOTE_Z, NOTE_D, NOTE_W };
struct Note {
    NoteKind kind;
    uint32_t count; // b bytes, d/w elements
    uint32_t cell;  // first cell of the item
};
struct Notes {
    Note *v = nullptr;
    int n = 0, cap = 0;
    bool add(Note x) {
        if (n == cap) {
            void *nv = lmrealloc(v, size_t(cap + kNoteChunk) * sizeof(Note));
            if (!nv)
                return false;
            v = static_cast<Note *>(nv);
            cap += kNoteChunk;
        }
        v[n++] = x;
        return true;
    }
    ~Notes() { lmfree(v); }
};

void free_args(SmbRequest *req) {
    lmfree(req->tr_args);
    lmfree(req->tr_argstrings);
    lmfree(req->tr_argdata);
    req->tr_args = nullptr;
    req->tr_argstrings = nullptr;
    req->tr_argdata = nullptr;
    req->tr_argcount = 0;
    req->tr_argstringslen = req->tr_argdatalen = 0;
}

// The table row's descriptor item under each client item, for interpreting O.
const char *table_desc(const TransRequest *tr) {
    const RapApiEntry *e = rap_apientry(tr->api);
    return e && e->pdesc ? e->pdesc : "";
}

// Parameter block to cells. Returns false on a bad descriptor or values.
bool unpack_params(SmbRequest *req, TransRequest *tr, CellOut &out, uint32_t *status) {
    *status = kBadDesc;
    const char *d = tr->pdesc;
    const char *t = table_desc(tr);
    const unsigned char *v = tr->params;
    uint32_t lim = tr->paramlen, pos = 0;
    uint32_t pref = rap_regblock(req, tr->params, tr->paramrest);
    uint32_t sref = rap_regblock(req, req->tr_argstrings, req->tr_argstringslen);
    uint32_t sused = 0;
    parmnum = 0;
    while (*d) {
        Item it = next_item(&d);
        Item tt = *t ? next_item(&t) : Item{0, 0, 1};
        if (it.size == -2 || tt.size == -2)
            return false;
        auto need = [&](uint32_t n) { return pos <= lim && lim - pos >= n; };
        switch (it.letter) {
        case 'W':
        case 'P':
        case 'L':
            if (!need(2) || !out.put(get16(v + pos)))
                return false;
            if (it.letter == 'P')
                parmnum = get16(v + pos);
            pos += 2;
            break;
        case 'D':
            if (!need(4) || !out.put32v(get32(v + pos)))
                return false;
            pos += 4;
            break;
        case 'w':
        case 'd': {
            uint32_t words = uint32_t(it.size) / 2;
            if (!need(uint32_t(it.size)))
                return false;
            for (uint32_t i = 0; i < words; i++)
                if (!out.put(get16(v + pos + 2 * i)))
                    return false;
            pos += uint32_t(it.size);
            break;
        }
        case 'b':
            if (!need(uint32_t(it.size)) || !pref || !out.put32v(pref + pos))
                return false;
            pos += uint32_t(it.size);
            break;
        case 'z': {
            const void *nul = pos < lim ? memchr(v + pos, 0, lim - pos) : nullptr;
            if (!nul)
                return false;
            uint32_t n = uint32_t(static_cast<const unsigned char *>(nul) - (v + pos));
            uint32_t at = sused;
            char *copy = scratch_text(req->tr_argstrings, req->tr_argstringslen, &sused,
                                      reinterpret_cast<const char *>(v + pos), n);
            if (!copy || !sref) {
                *status = kBadConv;
                return false;
            }
            conv_in(req, copy);
            if (!out.put32v(sref + at))
                return false;
            pos += n + 1;
            break;
        }
        case 'F':
            if (!need(uint32_t(it.size)))
                return false;
            pos += uint32_t(it.size);
            break;
        case 'O':
            switch (tt.letter) {
            case 'b':
            case 'd':
            case 'w':
            case 'z':
                if (!out.put32v(0))
                    return false;
                break;
            case 'g':
            case 'h':
            case 'i':
                break;
            default:
                return false;
            }
            break;
        case 'T':
        case 'e':
        case 'g':
        case 'h':
        case 'i':
        case 'r':
        case 's':
            break;
        default:
            return false;
        }
    }
    return true;
}

// One send-buffer record to cells; notes its pointer items. pos moves over the record.
bool unpack_record(const char *d, const unsigned char *v, uint32_t lim, uint32_t *pos,
                   uint32_t dref, CellOut &out, Notes &notes, int *aux) {
    *aux = -1;
    while (*d) {
        const char *start = d;
        Item it = next_item(&d);
        if (it.size == -2)
            return false;
        uint32_t p = *pos;
        auto need = [&](uint32_t n) { return p <= lim && lim - p >= n; };
        switch (it.letter) {
        case 'W':
        case 'P':
        case 'L':
        case 'N':
            if (!need(2) || !out.put(get16(v + p)))
                return false;
            if (it.letter == 'N')
                *aux = get16(v + p);
            *pos += 2;
            break;
        case 'D':
            if (!need(4) || !out.put32v(get32(v + p)))
                return false;
            *pos += 4;
            break;
        case 'B':
            if (it.count == 1) {
                if (!need(1) || !out.put(v[p]))
                    return false;
            } else if (!need(uint32_t(it.size)) || !out.put32v(dref + p)) {
                return false;
            }
            *pos += uint32_t(it.size);
            break;
        case 'b':
        case 'z':
        case 'l':
        case 'd':
        case 'w': {
            if (!need(4))
                return false;
            uint32_t field = get32(v + p);
            uint32_t cell = out.pos;
            uint32_t ncells = 2;
            NoteKind kind = NOTE_B;
            uint32_t count = uint32_t(it.size);
            if (it.letter == 'z')
                kind = NOTE_Z;
            else if (it.letter == 'l')
                kind = NOTE_L;
            else if (it.letter == 'd' || it.letter == 'w') {
                kind = it.letter == 'd' ? NOTE_D : NOTE_W;
                ncells = uint32_t(it.size) / 2;
                count = uint32_t(it.count);
            }
            for (uint32_t i = 0; i < ncells; i++)
                if (!out.put(0))
                    return false;
            if (field && !notes.add(Note{kind, count, cell}))
                return false;
            *pos += 4;
            break;
        }
        case 'F':
            if (!need(uint32_t(it.size)))
                return false;
            *pos += uint32_t(it.size);
            break;
        case 'O':
            if (!need(4) || !out.put32v(0))
                return false;
            *pos += 4;
            break;
        case 'K':
            if (start[1] || !out.put32v(p < lim ? dref + p : 0))
                return false;
            *pos = lim;
            break;
        case 'C':
        case 'T':
        case 'e':
        case 'g':
        case 'h':
        case 'i':
        case 'r':
        case 's':
            break;
        default:
            return false;
        }
    }
    return true;
}

// The variable part of the send buffer, item by noted item.
bool unpack_vars(SmbRequest *req, const unsigned char *v, uint32_t lim, uint32_t vref,
                 const Notes &notes) {
    uint32_t pos = 0, used = 0;
    uint32_t aref = rap_regblock(req, req->tr_argdata, req->tr_argdatalen);
    for (int i = 0; i < notes.n; i++) {
        const Note &nt = notes.v[i];
        uint32_t rest = lim - pos;
        uint16_t *cell = req->tr_args + nt.cell;
        switch (nt.kind) {
        case NOTE_B:
            if (nt.count > rest)
                return false;
            cell[0] = uint16_t(vref + pos);
            cell[1] = uint16_t((vref + pos) >> 16);
            pos += nt.count;
            break;
        case NOTE_D:
        case NOTE_W: {
            uint32_t bytes = nt.count * (nt.kind == NOTE_D ? 4 : 2);
            if (bytes > rest)
                return false;
            for (uint32_t k = 0; k < bytes / 2; k++)
                cell[k] = get16(v + pos + 2 * k);
            pos += bytes;
            break;
        }
        case NOTE_L: {
            if (rest < 4)
                return false;
            uint32_t len = get32(v + pos);
            if (len < 4 || len > rest)
                return false;
            cell[0] = uint16_t(vref + pos);
            cell[1] = uint16_t((vref + pos) >> 16);
            pos += len;
            break;
        }
        case NOTE_Z: {
            const void *nul = rest ? memchr(v + pos, 0, rest) : nullptr;
            if (!nul || !aref)
                return false;
            uint32_t n = uint32_t(static_cast<const unsigned char *>(nul) - (v + pos));
            uint32_t at = used;
            char *copy = scratch_text(req->tr_argdata, req->tr_argdatalen, &used,
                                      reinterpret_cast<const char *>(v + pos), n);
            if (!copy)
                return false;
            conv_in(req, copy);
            cell[0] = uint16_t(aref + at);
            cell[1] = uint16_t((aref + at) >> 16);
            pos += n + 1;
            break;
        }
        }
    }
    return true;
}

bool is_enum(const SmbRequest *req) {
    const RapApiEntry *e = req->tr_req ? rap_apientry(req->tr_req->api) : nullptr;
    return e && (e->flags & RAP_ENUM);
}

// The reply data buffer being packed.
struct Pack {
    SmbRequest *req;
    unsigned char *buf;
    uint32_t end;
    uint32_t fixed; // fixed cursor
    uint32_t fixlimit;
    uint32_t vstart, var; // variable area start and cursor; vstart 0: no variable area
    uint32_t cell;        // next reply cell
    uint16_t cellget() { return rap_getcell(req, cell++); }
    uint32_t refget() {
        uint32_t lo = cellget();
        return lo | uint32_t(cellget()) << 16;
    }
    // Room in the variable area for n bytes; strict when the item must end before the end.
    bool varfits(uint32_t n, bool strict) {
        if (!vstart || var > end)
            return false;
        return strict ? n < end - var : n <= end - var;
    }
};

// One record (or auxiliary record) from the cells: 0, -1 when a variable item did not fit.
int pack_record(Pack &pk, const char *d, int *aux) {
    int result = 0;
    *aux = -1;
    while (*d) {
        Item it = next_item(&d);
        if (it.size == -2)
            return -1;
        // Bytes of the item in the fixed part: nothing is written past the fixed limit.
        uint32_t need = it.size > 0 ? uint32_t(it.size) : 0;
        if (strchr("bdlwz", it.letter))
            need = 4;
        else if (it.letter == 'K')
            need = pk.req->rap_rawsize;
        if (uint64_t(pk.fixed) + need > pk.fixlimit)
            return -2;
        unsigned char *f = pk.buf + pk.fixed;
        switch (it.letter) {
        case 'W':
        case 'P':
        case 'N': {
            uint16_t val = pk.cellget();
            put16(f, val);
            if (it.letter == 'N')
                *aux = val;
            pk.fixed += 2;
            break;
        }
        case 'D':
        case 'C': {
            uint32_t lo = pk.cellget();
            put32(f, lo | uint32_t(pk.cellget()) << 16);
            pk.fixed += 4;
            break;
        }
        case 'B':
        case 'g':
            if (it.count == 1) {
                f[0] = uint8_t(pk.cellget());
            } else if (const unsigned char *src =
                           rap_resolve(pk.req, pk.refget(), uint32_t(it.size))) {
                memcpy(f, src, size_t(it.size));
            }
            pk.fixed += uint32_t(it.size);
            break;
        case 'h':
            for (int i = 0; i < it.count; i++)
                put16(f + 2 * i, pk.cellget());
            pk.fixed += uint32_t(it.size);
            break;
        case 'i':
            for (int i = 0; i < it.count; i++) {
                uint32_t lo = pk.cellget();
                put32(f + 4 * i, lo | uint32_t(pk.cellget()) << 16);
            }
            pk.fixed += uint32_t(it.size);
            break;
        case 'F':
            pk.fixed += uint32_t(it.size);
            break;
        case 'K': {
            uint32_t raw = pk.req->rap_rawsize;
            if (const unsigned char *src = rap_resolve(pk.req, pk.refget(), raw))
                memcpy(f, src, raw);
            pk.fixed += raw;
            break;
        }
        case 'd':
        case 'w': {
            uint32_t words = uint32_t(it.size) / 2;
            if (pk.varfits(uint32_t(it.size), true)) {
                for (uint32_t i = 0; i < words; i++)
                    put16(pk.buf + pk.var + 2 * i, pk.cellget());
                put32(f, pk.var);
                pk.var += uint32_t(it.size);
            } else {
                pk.cell += words;
                result = -1;
            }
            pk.fixed += 4;
            break;
        }
        case 'b': {
            uint32_t ref = pk.refget();
            if (pk.varfits(uint32_t(it.size), false)) {
                if (const unsigned char *src = rap_resolve(pk.req, ref, uint32_t(it.size)))
                    memcpy(pk.buf + pk.var, src, size_t(it.size));
                put32(f, pk.var);
                pk.var += uint32_t(it.size);
            } else {
                result = -1;
            }
            pk.fixed += 4;
            break;
        }
        case 'z': {
            uint32_t ref = pk.refget();
            const char *text = ref ? rap_resolvetext(pk.req, ref) : "";
            if (!text)
                text = "";
            // Converted beside the handler's text: the client's form may be longer.
            size_t n = strlen(text);
            char small[128];
            char *conv =
                2 * n + 1 <= sizeof small ? small : static_cast<char *>(lmmalloc(2 * n + 1));
            if (!conv)
                return -1;
            memcpy(conv, text, n + 1);
            char work[4];
            ServerToClientCodeSetConv(conv, work);
            uint32_t len = uint32_t(strlen(conv)) + 1;
            if (pk.varfits(len, false)) {
                memcpy(pk.buf + pk.var, conv, len);
                put32(f, pk.var);
                pk.var += len;
            } else {
                result = -1;
            }
            if (conv != small)
                lmfree(conv);
            pk.fixed += 4;
            break;
        }
        case 'l': {
            uint32_t ref = pk.refget();
            const unsigned char *hdr = rap_resolve(pk.req, ref, 4);
            int32_t len = hdr ? int32_t(get32(hdr)) : 0;
            if (len < 0) {
                pk.fixed += 4;
                return -1;
            }
            const unsigned char *src = hdr ? rap_resolve(pk.req, ref, uint32_t(len)) : nullptr;
            if (src && pk.varfits(uint32_t(len), false)) {
                memcpy(pk.buf + pk.var, src, size_t(len));
                put16(f, uint16_t(pk.var));
                pk.var += uint32_t(len);
            } else {
                result = -1;
            }
            pk.fixed += 4;
            break;
        }
        default: // L O T r s: nothing in a record; e: two bytes left zero
            pk.fixed += need;
            break;
        }
    }
    return result;
}

// The reply parameter items after the status and converter words.
bool pack_params(SmbRequest *req, const char *d, uint32_t *cell, int32_t *epos) {
    const char *t = table_desc(req->tr_req);
    uint32_t pos = 4, lim = req->tr_paramlen;
    unsigned char *p = req->tr_param;
    while (*d) {
        Item it = next_item(&d);
        Item tt = *t ? next_item(&t) : Item{0, 0, 1};
        if (it.size == -2)
            return false;
        auto room = [&](uint32_t n) { return pos <= lim && lim - pos >= n; };
        switch (it.letter) {
        case 'e':
            if (!room(2))
                return false;
            *epos = int32_t(pos);
            pos += 2;
            break;
        case 'g':
            if (!room(uint32_t(it.size)))
                return false;
            if (it.count == 1) {
                p[pos] = uint8_t(rap_getcell(req, (*cell)++));
            } else {
                uint32_t lo = rap_getcell(req, (*cell)++);
                uint32_t ref = lo | uint32_t(rap_getcell(req, (*cell)++)) << 16;
                if (const unsigned char *src = rap_resolve(req, ref, uint32_t(it.size)))
                    memcpy(p + pos, src, size_t(it.size));
            }
            pos += uint32_t(it.size);
            break;
        case 'h':
            if (!room(uint32_t(it.size)))
                return false;
            for (int i = 0; i < it.count; i++)
                put16(p + pos + 2 * i, rap_getcell(req, (*cell)++));
            pos += uint32_t(it.size);
            break;
        case 'i':
            if (!room(uint32_t(it.size)))
                return false;
            for (int i = 0; i < it.count; i++) {
                uint32_t lo = rap_getcell(req, (*cell)++);
                put32(p + pos + 4 * i, lo | uint32_t(rap_getcell(req, (*cell)++)) << 16);
            }
            pos += uint32_t(it.size);
            break;
        case 'K':
            *cell += 2;
            break;
        case 'O':
            if (tt.letter == 'g')
                *cell += tt.count == 1 ? 1 : 2;
            else if (tt.letter == 'h')
                *cell += uint32_t(tt.count);
            else if (tt.letter == 'i')
                *cell += 2 * uint32_t(tt.count);
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

int rap_itemsize(const char **cursor, int *count) {
    const char *p = *cursor;
    int unit;
    switch (*p) {
    case 'B':
    case 'F':
    case 'b':
    case 'g':
        unit = 1;
        break;
    case 'W':
    case 'h':
    case 'w':
        unit = 2;
        break;
    case 'D':
    case 'd':
    case 'i':
        unit = 4;
        break;
    case 'C':
    case 'K':
    case 'N':
    case 'P':
    case 'e':
        *cursor = p + 1;
        if (count)
            *count = 1;
        return *p == 'C' ? 4 : *p == 'K' ? 0 : 2;
    case 'L':
    case 'O':
    case 'T':
    case 'l':
    case 'r':
    case 's':
    case 'z':
        *cursor = p + 1;
        if (count)
            *count = 1;
        return -1;
    default:
        return -2;
    }
    const char *q = p + 1;
    uint32_t n = 0;
    while (*q >= '0' && *q <= '9') {
        n = n * 10 + uint32_t(*q - '0');
        if (n > RAP_MAXCOUNT)
            return -2;
        q++;
    }
    if (n == 0)
        n = 1;
    *cursor = q;
    if (count)
        *count = int(n);
    return unit * int(n);
}

int rap_replysize(const char *desc) {
    if (!desc)
        return -2;
    int total = 0;
    while (*desc) {
        char c = *desc;
        int size = rap_itemsize(&desc, nullptr);
        if (size == -2)
            return -2;
        if (c == 'e' || c == 'g' || c == 'h' || c == 'i')
            total += size;
    }
    return total;
}

int rap_paramsize(const char *desc, const unsigned char *params, uint32_t limit, uint8_t *flags) {
    if (!desc)
        return -2;
    uint32_t total = 0;
    while (*desc) {
        char c = *desc;
        int size = rap_itemsize(&desc, nullptr);
        if (size == -2)
            return -2;
        switch (c) {
        case 'D':
        case 'F':
        case 'P':
        case 'W':
        case 'b':
        case 'd':
        case 'w':
            total += uint32_t(size);
            break;
        case 'L':
            total += 2;
            break;
        case 'z': {
            const void *nul =
                params && total < limit ? memchr(params + total, 0, limit - total) : nullptr;
            if (!nul)
                return -2;
            total += uint32_t(static_cast<const unsigned char *>(nul) - (params + total)) + 1;
            break;
        }
        case 'r':
            if (flags)
                *flags |= TR_RECVBUF;
            break;
        case 's':
            if (flags)
                *flags |= TR_SENDBUF;
            break;
        case 'O':
        case 'T':
        case 'e':
        case 'g':
        case 'h':
        case 'i':
            break;
        default:
            return -2;
        }
        if (total > limit || total > RAP_MAXCOUNT)
            return -2;
    }
    return int(total);
}

int rap_sendsize(const char *desc, const unsigned char *values, uint32_t limit, int *auxcount,
                 int mode) {
    if (auxcount)
        *auxcount = -1;
    if (!desc)
        return -2;
    if (mode == 1)
        parmnum = 0;
    else if (parmnum)
        return 2;
    uint32_t cells = 0, pos = 0;
    auto over = [&](uint32_t n) {
        if (values && (pos > limit || limit - pos < n))
            return false;
        pos += n;
        return true;
    };
    while (*desc) {
        const char *start = desc;
        Item it = next_item(&desc);
        if (it.size == -2)
            return -2;
        switch (it.letter) {
        case 'B':
            cells += it.count == 1 ? 1 : 2;
            if (!over(uint32_t(it.size)))
                return -2;
            break;
        case 'C':
            if (mode == 1) {
                cells += 2;
                if (!over(4))
                    return -2;
            }
            break;
        case 'D':
        case 'W':
        case 'P': {
            cells += uint32_t(it.size) / 2;
            uint32_t at = pos;
            if (!over(uint32_t(it.size)))
                return -2;
            if (it.letter == 'P' && mode == 1 && values)
                parmnum = get16(values + at);
            break;
        }
        case 'd':
        case 'w':
            cells += uint32_t(it.size) / 2;
            if (!over(mode == 1 ? uint32_t(it.size) : 4))
                return -2;
            break;
        case 'L':
            cells += 1;
            if (!over(2))
                return -2;
            break;
        case 'N': {
            cells += 1;
            uint32_t at = pos;
            if (!over(2))
                return -2;
            if (values && auxcount)
                *auxcount = get16(values + at);
            break;
        }
        case 'K':
            if (start[1])
                return -2;
            cells += 2;
            if (values)
                pos = limit;
            break;
        case 'O':
            cells += 2;
            if (mode == 0 && !over(4))
                return -2;
            break;
        case 'b':
            cells += 2;
            if (!over(mode == 1 ? uint32_t(it.size) : 4))
                return -2;
            break;
        case 'z':
            cells += 2;
            if (mode == 0) {
                if (!over(4))
                    return -2;
            } else if (values) {
                const void *nul = pos < limit ? memchr(values + pos, 0, limit - pos) : nullptr;
                if (!nul)
                    return -2;
                pos += uint32_t(static_cast<const unsigned char *>(nul) - (values + pos)) + 1;
            }
            break;
        case 'l':
            if (mode == 1)
                return -2;
            cells += 2;
            if (!over(4))
                return -2;
            break;
        case 'F':
            if (!over(uint32_t(it.size)))
                return -2;
            break;
        case 'T':
        case 'g':
        case 'h':
        case 'i':
        case 'r':
        case 's':
        case 'e':
            break;
        default:
            return -2;
        }
        if (cells > kMaxCells)
            return -2;
    }
    return int(cells);
}

int rap_cellcount(const char *desc, int *auxflag) {
    if (auxflag)
        *auxflag = -1;
    if (!desc)
        return 0;
    const char *first = desc;
    uint32_t cells = 0;
    while (*desc) {
        const char *start = desc;
        Item it = next_item(&desc);
        if (it.size == -2)
            return -2;
        switch (it.letter) {
        case 'B':
        case 'g':
            cells += it.count == 1 ? 1 : 2;
            break;
        case 'C':
        case 'D':
        case 'P':
        case 'W':
        case 'd':
        case 'h':
        case 'i':
        case 'w':
            cells += uint32_t(it.size) / 2;
            break;
        case 'K':
            if (start != first || start[1])
                return -2;
            cells += 2;
            break;
        case 'b':
        case 'l':
        case 'z':
            cells += 2;
            break;
        case 'N':
            cells += 1;
            if (auxflag)
                *auxflag = 1;
            break;
        case 'F':
        case 'L':
        case 'O':
        case 'T':
        case 'e':
        case 'r':
        case 's':
            break;
        default:
            return -2;
        }
        if (cells > kMaxCells)
            return -2;
    }
    return int(cells);
}

int rap_replycells(const char *desc) {
    if (!desc)
        return 0;
    uint32_t cells = 0;
    while (*desc) {
        Item it = next_item(&desc);
        if (it.size == -2)
            return -2;
        switch (it.letter) {
        case 'K':
            cells += 2;
            break;
        case 'g':
            cells += it.count == 1 ? 1 : 2;
            break;
        case 'h':
        case 'i':
            cells += uint32_t(it.size) / 2;
            break;
        case 'B':
        case 'C':
        case 'D':
        case 'F':
        case 'L':
        case 'N':
        case 'O':
        case 'P':
        case 'T':
        case 'W':
        case 'b':
        case 'd':
        case 'e':
        case 'r':
        case 's':
        case 'w':
        case 'z':
            break;
        default:
            return -2;
        }
        if (cells > kMaxCells)
            return -2;
    }
    return int(cells);
}

int rap_recordsize(const char *desc) {
    if (!desc)
        return 0;
    const char *first = desc;
    uint32_t total = 0;
    while (*desc) {
        const char *start = desc;
        Item it = next_item(&desc);
        if (it.size == -2)
            return -2;
        switch (it.letter) {
        case 'N':
            total += 2;
            break;
        case 'b':
        case 'd':
        case 'l':
        case 'w':
        case 'z':
            total += 4;
            break;
        case 'L':
        case 'O':
        case 'T':
        case 'r':
        case 's':
            break;
        case 'K':
            if (start != first || start[1])
                return -2;
            break;
        default:
            if (it.size > 0)
                total += uint32_t(it.size);
            break;
        }
        if (total > RAP_MAXCOUNT)
            return -2;
    }
    return int(total);
}

int rap_desccheck(const char *client, const char *table) {
    if (!client)
        return -1;
    if (!table)
        table = "";
    if (!*client && *table)
        return -1;
    for (; *client && *table; client++, table++) {
        if (*client == 'O' && strchr("dwbzhig", *table))
            continue;
        if (*client != *table)
            return -1;
    }
    return 0;
}

int rap_unpackrequest(SmbRequest *req, const char *name, int setupcount, const uint16_t *setup) {
    TransRequest *tr = req->tr_req;
    uint32_t status = kBadDesc;
    if (!tr || setupcount < 0 || setupcount > 255) {
        seterror(kBadDesc, 2, 1);
        return -1;
    }
    free_args(req);
    rap_resetblocks(req);
    const unsigned char *data = tr->datalen ? tr->data : nullptr;
    uint32_t datalen = data ? tr->datalen : 0;

    // 1. Cells.
    uint64_t total = 1 + uint32_t(setupcount);
    if (tr->paramlen) {
        int n = rap_sendsize(tr->pdesc, tr->params, tr->paramlen, nullptr, 1);
        if (n < 0)
            goto fail;
        total += uint32_t(n);
        if ((tr->flags & TR_SENDBUF) && !(tr->flags & TR_RECVBUF)) {
            int aux = -1;
            int saved = parmnum;
            parmnum = 0;
            n = rap_sendsize(tr->ddesc, nullptr, 0, nullptr, 0);
            parmnum = saved;
            if (n < 0)
                goto fail;
            status = kBadConv;
            n = rap_sendsize(tr->ddesc, data, datalen, &aux, 0);
            if (n < 0)
                goto fail;
            total += uint32_t(n);
            if (aux > 0) {
                int an = rap_sendsize(tr->adesc, nullptr, 0, nullptr, 0);
                if (an < 0)
                    goto fail;
                total += uint64_t(aux) * uint32_t(an);
            }
        }
    }
    if (total > kMaxCells) {
        status = kBadConv;
        goto fail;
    }

    // 2. The array, name and setup words.
    req->tr_args = static_cast<uint16_t *>(lmcalloc(size_t(total), sizeof(uint16_t)));
    if (!req->tr_args) {
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    req->tr_argcount = uint32_t(total);
    req->tr_name = name;
    {
        CellOut out{req->tr_args, req->tr_argcount, 0};
        out.put(uint16_t(setupcount));
        for (int i = 0; i < setupcount; i++)
            out.put(setup ? setup[i] : 0);
        req->rap_paramcells = req->rap_datacells = req->rap_auxcells = 0;
        if (!tr->paramlen)
            return 0;

        // 3. Parameters.
        req->tr_argstringslen = 2 * (uint32_t(tr->paramlen) + datalen) + 2;
        req->tr_argstrings = static_cast<char *>(lmcalloc(req->tr_argstringslen, 1));
        if (!req->tr_argstrings) {
            free_args(req);
            seterror(kNoMemory, 1, 8);
            return -1;
        }
        if (!unpack_params(req, tr, out, &status))
            goto fail;
        int pc = rap_replycells(tr->pdesc);
        if (pc < 0)
            goto fail;
        req->rap_paramcells = uint32_t(pc);

        // 4. Receive buffer: the reply's cell counts.
        if (tr->flags & TR_RECVBUF) {
            int aux = -1;
            int dc = rap_cellcount(tr->ddesc, &aux);
            if (dc < 0)
                goto fail;
            req->rap_datacells = uint32_t(dc);
            if (aux == 1) {
                int ac = rap_cellcount(tr->adesc, nullptr);
                if (ac < 0 || !tr->adesc)
                    goto fail;
                req->rap_auxcells = uint32_t(ac);
            }
            return 0;
        }
        if (!(tr->flags & TR_SENDBUF))
            return 0;

        // 5. Send buffer.
        status = kBadConv;
        if (!data)
            goto fail;
        uint32_t dref = rap_regblock(req, data, datalen);
        if (!dref)
            goto fail;
        if (parmnum) {
            const void *nul = memchr(data, 0, datalen);
            uint32_t n = nul ? uint32_t(static_cast<const unsigned char *>(nul) - data) : datalen;
            uint32_t used = 2 * uint32_t(tr->paramlen);
            uint32_t at = used;
            uint32_t sref = rap_regblock(req, req->tr_argstrings, req->tr_argstringslen);
            char *copy = scratch_text(req->tr_argstrings, req->tr_argstringslen, &used,
                                      reinterpret_cast<const char *>(data), n);
            if (!copy || !sref)
                goto fail;
            conv_in(req, copy);
            if (!out.put32v(sref + at))
                goto fail;
            return 0;
        }
        Notes notes;
        uint32_t pos = 0;
        int aux = -1;
        if (!unpack_record(tr->ddesc ? tr->ddesc : "", data, datalen, &pos, dref, out, notes, &aux))
            goto fail;
        for (int i = 0; i < aux; i++) {
            int none;
            if (!tr->adesc ||
                !unpack_record(tr->adesc, data, datalen, &pos, dref, out, notes, &none))
                goto fail;
        }

        // 6. The variable part.
        uint32_t vlen = datalen - pos;
        if (!vlen) {
            if (notes.n)
                goto fail;
            return 0;
        }
        req->tr_argdatalen = 2 * vlen + 2;
        req->tr_argdata = static_cast<char *>(lmcalloc(req->tr_argdatalen, 1));
        if (!req->tr_argdata) {
            free_args(req);
            seterror(kNoMemory, 1, 8);
            return -1;
        }
        if (!unpack_vars(req, data + pos, vlen, dref + pos, notes))
            goto fail;
        return 0;
    }

fail:
    free_args(req);
    seterror(status, 2, 1);
    return -1;
}

int rap_packreply(SmbRequest *req) {
    TransRequest *tr = req->tr_req;
    if (!tr)
        return 0;
    // 1. Reply setup words.
    uint16_t nsetup = rap_getcell(req, 0);
    if (nsetup > SMB_MAXWORDS - TRW_SETUP)
        nsetup = 0;
    req->rwordcount = uint8_t(10 + nsetup);
    req->rwords[TRW_SETUPCOUNT] = nsetup;
    for (uint16_t i = 0; i < nsetup; i++)
        req->rwords[TRW_SETUP + i] = rap_getcell(req, 1u + i);
    uint32_t cell = 1u + nsetup;

    // 2. Reply parameters.
    int32_t epos = -1;
    if (tr->pdesc) {
        int rs = rap_replysize(tr->pdesc);
        if (rs < 0 || !req->tr_param || uint32_t(rs) + 4 > req->tr_paramlen) {
            seterror(kBadDesc, 2, 1);
            return -1;
        }
        memset(req->tr_param, 0, 4);
        req->rwords[TRW_TOTALPARAM] = uint16_t(rs + 4);
        if (!pack_params(req, tr->pdesc, &cell, &epos)) {
            seterror(kBadDesc, 2, 1);
            return -1;
        }
    }
    auto put_e = [&](uint16_t n) {
        if (epos >= 0)
            put16(req->tr_param + epos, n);
    };

    // 3. No data to pack.
    if (!(tr->flags & TR_RECVBUF))
        return 0;
    int fullstatus = is_enum(req) ? 234 : 2123;
    if (!req->tr_data || !req->tr_datalen) {
        put_e(0);
        return fullstatus;
    }
    if (!tr->ddesc || !*tr->ddesc) {
        put_e(0);
        return 0;
    }

    // 4. Sizes and the variable area.
    int rsz = rap_recordsize(tr->ddesc);
    if (rsz < 0) {
        seterror(kBadDesc, 2, 1);
        return -1;
    }
    uint32_t recsize = rsz ? uint32_t(rsz) : req->rap_rawsize;
    // The auxiliary size is needed whenever a record can announce auxiliary records, whatever
    // count the handler gave.
    uint32_t auxsize = 0;
    int hasaux = -1;
    rap_cellcount(tr->ddesc, &hasaux);
    if (req->rap_auxcount || (hasaux == 1 && tr->adesc)) {
        int a = rap_recordsize(tr->adesc);
        if (a < 0 || !tr->adesc) {
            seterror(kBadDesc, 2, 1);
            return -1;
        }
        auxsize = uint32_t(a);
    }
    Pack pk{req, req->tr_data, req->tr_datalen, 0, req->tr_datalen, 0, 0, cell};
    uint64_t vstart = uint64_t(req->rap_entries) * recsize + uint64_t(req->rap_auxcount) * auxsize;
    if (vstart < pk.end)
        pk.vstart = pk.var = uint32_t(vstart);

    // 5. Records. Fixed parts never run into the variable area, even when the handler's counts
    // are short of what its cells announce.
    uint32_t fixlimit = pk.vstart ? pk.vstart : pk.end;
    pk.fixlimit = fixlimit;
    int status = 0;
    uint32_t count = 0;
    for (uint32_t r = 0; r < req->rap_entries; r++) {
        // Room for the record itself; its auxiliary records, if any, are checked once its N
        // item has given their count.
        if (uint64_t(pk.fixed) + recsize > fixlimit) {
            status = fullstatus;
            break;
        }
        Pack saved = pk;
        auto undo = [&]() {
            memset(pk.buf + saved.fixed, 0, pk.fixed - saved.fixed);
            if (pk.var > saved.var)
                memset(pk.buf + saved.var, 0, pk.var - saved.var);
            pk = saved;
        };
        int aux = -1;
        int rr = pack_record(pk, tr->ddesc, &aux);
        if (rr == -2) {
            undo();
            status = fullstatus;
            break;
        }
        if (rr < 0)
            status = 234;
        count++;
        if (aux > 0 && tr->adesc) {
            if (uint64_t(pk.fixed) + uint64_t(aux) * auxsize > fixlimit) {
                undo();
                count--;
                status = fullstatus;
                break;
            }
            bool full = false;
            for (int a = 0; a < aux && !full; a++) {
                int none;
                int ar = pack_record(pk, tr->adesc, &none);
                full = ar == -2;
                if (ar < 0)
                    status = 234;
            }
            if (full) {
                undo();
                count--;
                status = fullstatus;
                break;
            }
        }
    }

    // 6. Counts, totals, converter and fixed length.
    put_e(uint16_t(count));
    uint32_t varbytes = pk.vstart ? pk.var - pk.vstart : 0;
    req->rwords[TRW_TOTALDATA] = uint16_t(pk.fixed + varbytes);
    req->rwords[TRW_CONVERTER] = uint16_t(pk.vstart && varbytes ? pk.vstart - pk.fixed : 0);
    req->rwords[TRW_FIXEDLEN] = uint16_t(pk.fixed);
    return status;
}

unsigned char *trans_replydata(void) {
    SmbRequest *req = srv_curreq();
    return req ? req->tr_data : nullptr;
}

const RapReqSource RapSource = {rap_unpackrequest, rap_packreply};

uint32_t rap_regblock(SmbRequest *req, const void *base, uint32_t len) {
    if (!base || len > kRefMask)
        return 0;
    for (uint32_t i = 0; i < req->rap_nblocks; i++)
        if (req->rap_blocks[i].base == base && req->rap_blocks[i].len >= len)
            return (i + 1) << kRefShift;
    if (req->rap_nblocks >= sizeof req->rap_blocks / sizeof req->rap_blocks[0])
        return 0;
    uint32_t slot = req->rap_nblocks++;
    req->rap_blocks[slot].base = static_cast<const unsigned char *>(base);
    req->rap_blocks[slot].len = len;
    return (slot + 1) << kRefShift;
}

const unsigned char *rap_resolve(const SmbRequest *req, uint32_t ref, uint32_t len) {
    uint32_t slot = ref >> kRefShift;
    uint32_t off = ref & kRefMask;
    if (!slot || slot > req->rap_nblocks)
        return nullptr;
    const auto &b = req->rap_blocks[slot - 1];
    if (off > b.len || b.len - off < len)
        return nullptr;
    return b.base + off;
}

const char *rap_resolvetext(const SmbRequest *req, uint32_t ref) {
    const unsigned char *p = rap_resolve(req, ref, 0);
    if (!p)
        return nullptr;
    const auto &b = req->rap_blocks[(ref >> kRefShift) - 1];
    size_t rest = size_t(b.base + b.len - p);
    return rest && memchr(p, 0, rest) ? reinterpret_cast<const char *>(p) : nullptr;
}

void rap_resetblocks(SmbRequest *req) {
    req->rap_nblocks = 0;
}

uint16_t rap_arg(const SmbRequest *req, uint32_t index) {
    return req->tr_args && index < req->tr_argcount ? req->tr_args[index] : 0;
}

uint32_t rap_arg32(const SmbRequest *req, uint32_t index) {
    return rap_arg(req, index) | uint32_t(rap_arg(req, index + 1)) << 16;
}

int rap_replyalloc(SmbRequest *req, uint32_t count) {
    rap_replyfree(req);
    if (!count || count > kMaxCells)
        return count ? -1 : 0;
    req->tr_reply = static_cast<uint16_t *>(lmcalloc(count, sizeof(uint16_t)));
    if (!req->tr_reply)
        return -1;
    req->tr_replycount = count;
    return 0;
}

int rap_putcell(SmbRequest *req, uint32_t index, uint16_t value) {
    if (!req->tr_reply || index >= req->tr_replycount)
        return -1;
    req->tr_reply[index] = value;
    if (index >= req->tr_replyfill)
        req->tr_replyfill = index + 1;
    return 0;
}

int rap_putref(SmbRequest *req, uint32_t index, uint32_t ref) {
    if (index + 1 >= req->tr_replycount || !req->tr_reply)
        return -1;
    rap_putcell(req, index, uint16_t(ref));
    return rap_putcell(req, index + 1, uint16_t(ref >> 16));
}

uint16_t rap_getcell(const SmbRequest *req, uint32_t index) {
    return req->tr_reply && index < req->tr_replyfill ? req->tr_reply[index] : 0;
}

void rap_replyfree(SmbRequest *req) {
    lmfree(req->tr_reply);
    req->tr_reply = nullptr;
    req->tr_replycount = req->tr_replyfill = 0;
}
