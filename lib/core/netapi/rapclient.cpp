// NetRemoteApi: a call described by descriptor strings, packed into a RAP request on
// \PIPE\LANMAN, and the reply turned back into native records. Replies come from any server:
// every count, length and offset in them is checked against what arrived.
#include "core/netapi.h"

#include "codeset/qvulang.h"
#include "core/ini.h"
#include "core/netbios.h"
#include "core/redir.h"

#include <algorithm>
#include <ctype.h>
#include <stdarg.h>
#include <string.h>
#include <string>
#include <vector>

RapTransactFn rap_transact_hook = nullptr;

namespace {

constexpr unsigned kBlock = 360;  // request and reply parameter block
constexpr unsigned kMaxName = 30; // longest server name sent
constexpr unsigned char kNotInit = 0xB1;
constexpr unsigned kInternal = 2140;
constexpr unsigned kBufTooSmall = 2123;
constexpr unsigned kTransactConfig = 2114;
constexpr unsigned kBadComputer = 2351;
constexpr unsigned kMoreData = 234;
constexpr unsigned kBadParameter = 87;
constexpr unsigned kNoMemory = 8;
constexpr unsigned kBadNetPath = 53;

inline unsigned get16(const unsigned char *p) {
    return p[0] | (unsigned)p[1] << 8;
}
inline uint32_t get32(const unsigned char *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}
inline size_t roundup(size_t v, size_t m) {
    return (v + m - 1) / m * m;
}

// The digits behind a descriptor letter; 0 when there are none.
unsigned count_of(const char *&d) {
    unsigned n = 0;
    while (isdigit((unsigned char)*d)) {
        n = n * 10 + (unsigned)(*d - '0');
        if (n > 65535)
            n = 65535;
        d++;
    }
    return n;
}

// One field of a record descriptor, placed in the wire and the in-memory layout.
struct Field {
    char c;
    unsigned wsize, msize;
    size_t woff, moff;
    bool ptr;
    unsigned data; // pointer fields: bytes pointed to (0 for z and l)
};

struct Layout {
    std::vector<Field> f;
    size_t wsize = 0; // packed record
    size_t mend = 0;  // end of the last in-memory field
    size_t msize = 1; // in-memory record, rounded to the caller's size
    int noff = -1;    // wire offset of N
    int nmoff = -1;   // in-memory offset of N
};

// Lays out a record descriptor; false for a letter records cannot hold.
bool layout(const char *d, unsigned size, Layout &l) {
    size_t w = 0, m = 0;
    while (d && *d) {
        char c = *d++;
        unsigned n = count_of(d);
        unsigned cnt = n ? n : 1;
        Field f{c, 0, 0, 0, 0, false, 0};
        unsigned align = 1;
        switch (c) {
        case 'B':
            f.wsize = cnt;
            break;
        case 'W':
            f.wsize = 2 * cnt;
            align = 2;
            break;
        case 'D':
            f.wsize = 4 * cnt;
            align = 4;
            break;
        case 'C':
            f.wsize = 4;
            align = 4;
            break;
        case 'L':
        case 'N':
        case 'P':
        case 'T':
            f.wsize = 2;
            align = 2;
            break;
        case 'K':
            break;
        default:
            if (!islower((unsigned char)c) && c != 'O')
                return false;
            f.ptr = true;
            f.wsize = 4;
            f.msize = sizeof(void *);
            align = alignof(void *);
            if (c != 'z' && c != 'l')
                f.data = (c == 'w' ? 2 : c == 'd' ? 4 : 1) * cnt;
        }
        if (!f.ptr)
            f.msize = f.wsize;
        m = roundup(m, align);
        f.woff = w;
        f.moff = m;
        if (c == 'N') {
            if (l.noff >= 0)
                return false;
            l.noff = (int)w;
            l.nmoff = (int)m;
        }
        w += f.wsize;
        m += f.msize;
        l.f.push_back(f);
    }
    l.wsize = w;
    l.mend = m;
    l.msize = roundup(m ? m : 1, size ? size : 1);
    return true;
}

// A text of a fixed array or of a string field converted between code sets: at most max bytes
// before its NUL, a text that begins with the not-initialised pattern left as it is.
std::string convert(const char *text, size_t len, bool to_client) {
    std::string s(text, len);
    if (s.empty() || (unsigned char)s[0] == kNotInit)
        return s;
    std::vector<char> work(2 * len + 2, 0), out(2 * len + 2, 0);
    memcpy(work.data(), text, len);
    if (to_client) {
        UnixRedirExportDownLevelString(work.data(), out.data());
        // The Western build converts in place and leaves the output alone.
        if (out[0] == 0)
            return std::string(work.data());
        return std::string(out.data());
    }
    UnixRedirImportDownLevelString(out.data(), work.data());
    return std::string(work.data());
}

// Converts a non-empty B13 or B21 array in place, when the result still fits.
void convert_array(unsigned char *p, unsigned n, bool to_client) {
    size_t len = strnlen((const char *)p, n);
    if (len == 0 || len == n)
        return;
    std::string s = convert((const char *)p, len, to_client);
    if (s.size() < n) {
        memset(p, 0, len);
        memcpy(p, s.data(), s.size());
    }
}

bool is_name_array(const Field &f) {
    return f.c == 'B' && (f.wsize == 13 || f.wsize == 21);
}

// The growing packed send buffer; cleared before it is freed, since records may hold passwords.
struct Packed {
    std::vector<unsigned char> b;
    ~Packed() {
        if (!b.empty())
            explicit_bzero(b.data(), b.size());
    }
    void add(const void *p, size_t n) {
        size_t at = b.size();
        b.resize(at + n);
        if (n)
            memcpy(b.data() + at, p, n);
    }
};

// The variable data a pointer field of the caller's record points to; false for a bad block.
bool pointed(const Field &f, const void *p, std::string &out) {
    if (f.c == 'z') {
        out = convert((const char *)p, strlen((const char *)p), true);
        out.push_back(0);
        return true;
    }
    if (f.c == 'l') {
        int32_t len;
        memcpy(&len, p, 4);
        if (len < 4)
            return false;
        out.assign((const char *)p, (size_t)len);
        return true;
    }
    out.assign((const char *)p, f.data);
    return true;
}

// Packs the fixed fields of one record from mem into the packed buffer at wire offset w;
// pointer fields are remembered for the variable data.
struct PendingPtr {
    size_t wfield;
    const Field *f;
    const void *p;
};
void pack_fixed(const Layout &l, const unsigned char *mem, Packed &out, size_t w,
                std::vector<PendingPtr> &ptrs) {
    for (const Field &f : l.f) {
        unsigned char *o = out.b.data() + w + f.woff;
        if (f.ptr) {
            const void *p;
            memcpy(&p, mem + f.moff, sizeof p);
            if (p)
                ptrs.push_back({w + f.woff, &f, p});
            continue;
        }
        memcpy(o, mem + f.moff, f.wsize);
        if (is_name_array(f))
            convert_array(o, f.wsize, true);
    }
}

// pack_send_buf: the caller's records (or, with a parameter number, one field's value) in wire
// form. Pointer fields carry the offset of their data in the packed buffer, 0 for null.
unsigned pack_send_buf(const unsigned char *buf, unsigned tlen, const Layout &d, const Layout &a,
                       unsigned parmnum, Packed &out) {
    if (parmnum > 0) {
        if (parmnum > d.f.size())
            return kBadParameter;
        const Field &f = d.f[parmnum - 1];
        if (f.c == 'z') {
            size_t n = strnlen((const char *)buf, tlen);
            if (n == tlen)
                return kBadParameter;
            std::string s = convert((const char *)buf, n, true);
            out.add(s.data(), s.size() + 1);
        } else if (f.c == 'l') {
            int32_t len;
            if (tlen < 4)
                return kBufTooSmall;
            memcpy(&len, buf, 4);
            if (len < 4 || (unsigned)len > tlen)
                return kBadParameter;
            out.add(buf, (size_t)len);
        } else if (f.c == 'B') {
            // A byte array may be given shorter than the field; the rest goes as zeros.
            out.add(buf, std::min(f.wsize, tlen));
            out.b.resize(f.wsize);
            if (is_name_array(f))
                convert_array(out.b.data(), f.wsize, true);
        } else {
            unsigned n = f.ptr ? f.data : f.wsize;
            if (n > tlen)
                return kBufTooSmall;
            out.add(buf, n);
            if (is_name_array(f))
                convert_array(out.b.data(), f.wsize, true);
        }
        if (out.b.size() < tlen)
            out.b.resize(tlen);
        return 0;
    }
    if (tlen < d.mend)
        return kBufTooSmall;
    std::vector<PendingPtr> ptrs;
    out.b.assign(d.wsize, 0);
    pack_fixed(d, buf, out, 0, ptrs);
    unsigned naux = d.noff >= 0 ? get16(buf + d.nmoff) : 0;
    if (naux) {
        if (tlen < d.msize + (naux - 1) * a.msize + a.mend)
            return kBufTooSmall;
        out.b.resize(d.wsize + (size_t)naux * a.wsize);
        for (unsigned i = 0; i < naux; i++)
            pack_fixed(a, buf + d.msize + i * a.msize, out, d.wsize + i * a.wsize, ptrs);
    }
    for (const PendingPtr &p : ptrs) {
        std::string data;
        if (!pointed(*p.f, p.p, data))
            return kBadParameter;
        if (out.b.size() + data.size() > 65535)
            return kBadParameter;
        put32(out.b.data() + p.wfield, (uint32_t)out.b.size());
        out.add(data.data(), data.size());
        explicit_bzero(data.data(), data.size());
    }
    return 0;
}

// A pointer field of the reply, its data found in the received variable data.
struct Node {
    size_t pos; // in the received data
    size_t len; // bytes of the data as received
    unsigned char *field;
    bool z;
};

// Length of the data at pos of a pointer field, or 0 when they do not lie inside [lo, end).
size_t data_len(const Field &f, const unsigned char *rd, size_t lo, size_t end, size_t pos) {
    if (pos < lo || pos >= end)
        return 0;
    if (f.c == 'z') {
        const void *nul = memchr(rd + pos, 0, end - pos);
        return nul ? (size_t)((const unsigned char *)nul - (rd + pos)) + 1 : 0;
    }
    if (f.c == 'l') {
        if (end - pos < 4)
            return 0;
        uint32_t len = get32(rd + pos);
        return len >= 4 && len <= end - pos ? len : 0;
    }
    return f.data <= end - pos ? f.data : 0;
}

// Converts the fixed fields of one wire record into memory and collects its pointer nodes.
void unpack_fixed(const Layout &l, const unsigned char *w, unsigned char *mem,
                  const unsigned char *rd, size_t lo, size_t end, unsigned conv,
                  std::vector<Node> &nodes) {
    for (const Field &f : l.f) {
        if (f.ptr) {
            unsigned off = get16(w + f.woff);
            if (off == 0 || off < conv)
                continue;
            size_t pos = off - conv;
            size_t len = data_len(f, rd, lo, end, pos);
            if (len)
                nodes.push_back({pos, len, mem + f.moff, f.c == 'z'});
            continue;
        }
        memcpy(mem + f.moff, w + f.woff, f.wsize);
        if (is_name_array(f))
            convert_array(mem + f.moff, f.wsize, false);
    }
}

struct ConvertResult {
    unsigned status;
    unsigned records;
};

// rcv_buffer_convert: count wire records (with their auxiliary records) and the variable data
// behind them into native records at the start of buf and their data behind them.
ConvertResult rcv_buffer_convert(unsigned char *buf, unsigned buflen, unsigned conv, unsigned count,
                                 const Layout &d, const Layout &a, size_t rdlen, unsigned api) {
    std::vector<unsigned char> rd(buf, buf + rdlen);
    memset(buf, 0, rdlen);
    // The wire records that arrived whole, and the in-memory room they take.
    size_t wend = 0, mtotal = 0;
    unsigned whole = 0;
    bool short_reply = false, short_buf = false;
    for (unsigned i = 0; i < count; i++) {
        if (wend + d.wsize > rdlen) {
            short_reply = true;
            break;
        }
        unsigned naux = d.noff >= 0 ? get16(rd.data() + wend + d.noff) : 0;
        size_t wrec = d.wsize + (size_t)naux * a.wsize;
        size_t mrec = d.msize + (size_t)naux * a.msize;
        if (wend + wrec > rdlen) {
            short_reply = true;
            break;
        }
        if (mtotal + mrec > buflen) {
            short_buf = true;
            break;
        }
        wend += wrec;
        mtotal += mrec;
        whole++;
    }
    std::vector<Node> nodes;
    size_t w = 0, m = 0;
    for (unsigned i = 0; i < whole; i++) {
        unpack_fixed(d, rd.data() + w, buf + m, rd.data(), wend, rdlen, conv, nodes);
        unsigned naux = d.noff >= 0 ? get16(rd.data() + w + d.noff) : 0;
        w += d.wsize;
        m += d.msize;
        for (unsigned k = 0; k < naux; k++) {
            unpack_fixed(a, rd.data() + w, buf + m, rd.data(), wend, rdlen, conv, nodes);
            w += a.wsize;
            m += a.msize;
        }
    }
    // The variable data in the order they arrived; nodes of equal position share one copy.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const Node &x, const Node &y) { return x.pos < y.pos; });
    std::string var;
    std::vector<size_t> at(nodes.size());
    size_t bound = 2 * (rdlen > wend ? rdlen - wend : 0);
    for (size_t i = 0; i < nodes.size(); i++) {
        if (i > 0 && nodes[i].pos == nodes[i - 1].pos && nodes[i].z == nodes[i - 1].z) {
            at[i] = at[i - 1];
            continue;
        }
        at[i] = var.size();
        const char *src = (const char *)rd.data() + nodes[i].pos;
        if (nodes[i].z) {
            var += convert(src, nodes[i].len - 1, false);
            var.push_back(0);
        } else
            var.append(src, nodes[i].len);
        if (var.size() > bound) {
            explicit_bzero(rd.data(), rd.size());
            return {kInternal, whole};
        }
    }
    size_t room = buflen - mtotal;
    bool fits = var.size() <= room;
    bool keep_some = !fits && (api == 63 || api == 13);
    if (fits || keep_some) {
        size_t n = std::min(room, var.size());
        memcpy(buf + mtotal, var.data(), n);
        for (size_t i = 0; i < nodes.size(); i++) {
            // Only data that lie wholly inside the caller's buffer keep their pointer.
            size_t len =
                nodes[i].z ? strnlen(var.data() + at[i], var.size() - at[i]) + 1 : nodes[i].len;
            if (at[i] + len > n)
                continue;
            char *p = (char *)buf + mtotal + at[i];
            memcpy(nodes[i].field, &p, sizeof p);
        }
    }
    explicit_bzero(rd.data(), rd.size());
    if (short_reply)
        return {kInternal, whole};
    if (short_buf)
        return {kBufTooSmall, whole};
    if (!fits && !keep_some)
        return {kMoreData, whole};
    return {0, whole};
}

// The parameter letters and the in-memory outputs they name.
struct Outputs {
    unsigned rlen = 0, parmnum = 0, tlen = 0;
    unsigned char *rbuf = nullptr;
    const unsigned char *sbuf = nullptr;
    bool has_rs = false;
};

// Zeroes the request block when it goes out of scope; it may hold passwords.
struct Block {
    unsigned char b[kBlock];
    Block() { memset(b, 0, sizeof b); }
    ~Block() { explicit_bzero(b, sizeof b); }
};

} // namespace

extern "C" unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *ddesc,
                                 const char *adesc, unsigned dsize, unsigned asize,
                                 const char *server, ...) {
    static bool locale_set = (SetServerLocale(), true);
    (void)locale_set;
    if (!pdesc)
        pdesc = "";
    if (!ddesc)
        ddesc = "";
    size_t plen0 = strlen(pdesc), dlen0 = strlen(ddesc);
    if (2 + plen0 + 1 + dlen0 + 1 > kBlock)
        return kInternal;

    char name[kMaxName + 8];
    bool defaulted = !server || !*server;
    if (defaulted) {
        const char *own = getozkname();
        snprintf(name, sizeof name, "\\\\%s", own ? own : "");
    } else {
        if (strlen(server) > kMaxName)
            return kBadComputer;
        snprintf(name, sizeof name, "%s", server);
    }

    // Parameters go behind the two descriptors; the sent descriptor is written last.
    Block req;
    std::string sent(pdesc);
    unsigned char params[kBlock];
    size_t np = 0;
    unsigned rpexp = 4;
    Outputs o;
    bool bad = false;
    auto append = [&](const void *p, size_t n) {
        if (np + n > kBlock) {
            bad = true;
            return;
        }
        memcpy(params + np, p, n);
        np += n;
    };

    va_list ap, again;
    va_start(ap, server);
    va_copy(again, ap);
    for (size_t i = 0; i < plen0 && !bad;) {
        char c = pdesc[i];
        size_t at = i++;
        const char *d = pdesc + i;
        unsigned n = count_of(d);
        bool digits = d != pdesc + i;
        i = (size_t)(d - pdesc);
        unsigned cnt = n ? n : 1;
        unsigned char w[4];
        switch (c) {
        case 'W':
        case 'L':
        case 'P': {
            unsigned v = va_arg(ap, unsigned);
            // A receive length travels in 16 bits: a larger buffer takes the most it can.
            if (c == 'L' && v > 0xFFFF)
                v = 0xFFFF;
            put16(w, v);
            append(w, 2);
            if (c == 'L')
                o.rlen = v & 0xFFFF;
            if (c == 'P')
                o.parmnum = v & 0xFFFF;
            break;
        }
        case 'T':
            o.tlen = va_arg(ap, unsigned) & 0xFFFF;
            break;
        case 'D':
            put32(w, va_arg(ap, uint32_t));
            append(w, 4);
            break;
        case 'F':
            if (np + cnt > kBlock)
                bad = true;
            else {
                memset(params + np, 0, cnt);
                np += cnt;
            }
            break;
        case 'b':
        case 'w':
        case 'd': {
            const void *p = va_arg(ap, const void *);
            if (!p)
                sent[at] = 'O';
            else
                append(p, (size_t)cnt * (c == 'b' ? 1 : c == 'w' ? 2 : 4));
            break;
        }
        case 'z': {
            const char *p = va_arg(ap, const char *);
            if (!p) {
                sent[at] = 'O';
                break;
            }
            size_t len = strnlen(p, kBlock + 1);
            if (len > kBlock) {
                bad = true;
                break;
            }
            std::string s = convert(p, len, true);
            append(s.c_str(), s.size() + 1);
            explicit_bzero(s.data(), s.size());
            break;
        }
        case 'r':
            o.rbuf = va_arg(ap, unsigned char *);
            o.has_rs = true;
            break;
        case 's':
            o.sbuf = va_arg(ap, const unsigned char *);
            o.has_rs = true;
            break;
        case 'e':
        case 'h':
        case 'i':
        case 'g': {
            void *p = va_arg(ap, void *);
            if ((c == 'h' || c == 'i') && digits) {
                va_end(ap);
                va_end(again);
                return kInternal;
            }
            if (!p && c != 'e') {
                sent[at] = 'O';
                break;
            }
            rpexp += c == 'i' ? 4 : c == 'g' ? cnt : 2;
            if (rpexp > kBlock) {
                va_end(ap);
                va_end(again);
                return kInternal;
            }
            break;
        }
        default:
            va_end(ap);
            va_end(again);
            return kInternal;
        }
    }
    va_end(ap);
    if (bad) {
        va_end(again);
        return kBadParameter;
    }

    Layout dl, al;
    if (!layout(ddesc, dsize, dl) || (adesc && !layout(adesc, asize, al))) {
        va_end(again);
        return kInternal;
    }
    bool aux = o.has_rs && dl.noff >= 0;
    if (aux && (!adesc || al.noff >= 0)) {
        va_end(again);
        return kInternal;
    }

    size_t n = 0;
    put16(req.b, api);
    n = 2;
    memcpy(req.b + n, sent.c_str(), plen0 + 1);
    n += plen0 + 1;
    memcpy(req.b + n, ddesc, dlen0 + 1);
    n += dlen0 + 1;
    if (n + np > kBlock) {
        va_end(again);
        return kBadParameter;
    }
    memcpy(req.b + n, params, np);
    explicit_bzero(params, np);
    n += np;
    if (aux) {
        size_t alen = strlen(adesc) + 1;
        if (n + alen > kBlock) {
            va_end(again);
            return kBadParameter;
        }
        memcpy(req.b + n, adesc, alen);
        n += alen;
    }

    Packed packed;
    const void *sdata = nullptr;
    unsigned sdlen = 0;
    if (o.sbuf) {
        if (ddesc[0] == 'K') {
            sdata = o.sbuf;
            sdlen = o.tlen;
        } else {
            unsigned rc = pack_send_buf(o.sbuf, o.tlen, dl, al, o.parmnum, packed);
            if (rc) {
                va_end(again);
                return rc;
            }
            sdata = packed.b.data();
            sdlen = (unsigned)packed.b.size();
        }
    }

    Block reply;
    uint16_t rplen = 0, rdlen = 0;
    unsigned rdsize = o.rbuf ? o.rlen : 0;
    RapTransactFn fn = rap_transact_hook ? rap_transact_hook : lmtransactp;
    int trc = fn(name, req.b, (uint16_t)n, sdata, (uint16_t)sdlen, reply.b, (uint16_t)rpexp, &rplen,
                 o.rbuf, (uint16_t)rdsize, &rdlen);
    if (trc) {
        va_end(again);
        return trc == (int)kBadNetPath && defaulted ? kTransactConfig : (unsigned)trc;
    }
    if (rplen < 2 || rplen > rpexp) {
        va_end(again);
        return kInternal;
    }
    if (rdlen > rdsize)
        rdlen = (uint16_t)rdsize;
    unsigned status = get16(reply.b);
    // A refusal may come as the status word alone (the server's status-only reply).
    bool goes_on = status == 0 || status == kMoreData || status == 2317 || status == kBufTooSmall;
    if (!goes_on || rplen < 4) {
        va_end(again);
        return goes_on ? kInternal : status;
    }
    unsigned conv = get16(reply.b + 2);
    if (status == kBufTooSmall)
        rdlen = 0;

    // The reply words, in the order of the sent descriptor; words that did not arrive are 0.
    size_t rp = 4;
    auto word = [&](size_t k) {
        unsigned v = 0;
        for (size_t j = 0; j < k; j++)
            v |= (rp + j < rplen ? reply.b[rp + j] : 0u) << (8 * j);
        rp += k;
        return v;
    };
    unsigned count = dlen0 ? 1 : 0;
    uint16_t *entries = nullptr;
    for (size_t i = 0; i < plen0;) {
        char c = pdesc[i], s = sent[i];
        i++;
        const char *d = pdesc + i;
        unsigned cnt = count_of(d);
        i = (size_t)(d - pdesc);
        cnt = cnt ? cnt : 1;
        switch (c) {
        case 'W':
        case 'L':
        case 'P':
        case 'T':
            (void)va_arg(again, unsigned);
            break;
        case 'D':
            (void)va_arg(again, uint32_t);
            break;
        case 'F':
            break;
        case 'e': {
            uint16_t *p = va_arg(again, uint16_t *);
            unsigned v = word(2);
            count = v;
            entries = p;
            if (p)
                *p = (uint16_t)v;
            break;
        }
        case 'h': {
            uint16_t *p = va_arg(again, uint16_t *);
            if (s == 'O')
                break;
            *p = (uint16_t)word(2);
            break;
        }
        case 'i': {
            uint32_t *p = va_arg(again, uint32_t *);
            if (s == 'O')
                break;
            *p = word(4);
            break;
        }
        case 'g': {
            unsigned char *p = va_arg(again, unsigned char *);
            if (s == 'O')
                break;
            for (unsigned j = 0; j < cnt; j++)
                p[j] = (unsigned char)word(1);
            break;
        }
        default:
            (void)va_arg(again, void *);
            break;
        }
    }
    va_end(again);

    if (o.rbuf && rdlen && ddesc[0] != 'K') {
        ConvertResult r = rcv_buffer_convert(o.rbuf, o.rlen, conv, count, dl, al, rdlen, api);
        if (r.status) {
            if (entries)
                *entries = (uint16_t)r.records;
            if (status == 0 || r.status == kInternal)
                status = r.status;
        }
    }
    return status;
}
