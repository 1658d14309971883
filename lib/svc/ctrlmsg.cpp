// Control-message header, dispatch flags, client record and negotiate refusal.
#include "svc/ctrlmsg.h"

#include <string.h>

namespace {

// Converts control messages, client records and the negotiate refusal to and from fixed byte
// layouts, and looks up per-type flags in constant tables. The put and get helpers work byte by
// byte, so the layout is little-endian whatever the host's byte order or alignment. Each pack and
// unpack pair shares literal offsets that must change together. Nothing here keeps state between
// calls.
void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Each byte is widened to unsigned before its shift; as a promoted int, a byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// ozk.ctrl: {reply flag}; ozk.srv: {wait/answer, send}.
struct SrvFlags {
    unsigned char wait, send;
};

constexpr unsigned char ctrl_reply[CTRL_MCP_TYPES] = {
    0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0,
    0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1,
};

constexpr SrvFlags srv_flags[SRV_MCP_TYPES] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0}, {0, 0}, {1, 1},
    {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 0}, {0, 0}, {0, 0},
};

// The two tables agree except for types 14 and 19.
constexpr bool tables_agree() {
    // The bound is the shorter table, so entries 37 and 38 of srv_flags stay uncompared. Changing
    // a reply or wait flag in one table alone stops the build, unless the type is skipped here.
    for (int t = 0; t < CTRL_MCP_TYPES; t++) {
        if (t == _mcp_OPENPIPE || t == _mcp_ECHO)
            continue;
        if (ctrl_reply[t] != srv_flags[t].wait)
            return false;
    }
    return true;
}
static_assert(tables_agree(), "control-message flag tables disagree");
static_assert(sizeof(ctrl_reply) == 37 && sizeof(srv_flags) / sizeof(srv_flags[0]) == 39);

} // namespace

extern "C" int ctrl_mcp_reply(int type) {
    return type >= 0 && type < CTRL_MCP_TYPES ? ctrl_reply[type] : 0;
}

extern "C" int srv_mcp_wait(int type) {
    return type >= 0 && type < SRV_MCP_TYPES ? srv_flags[type].wait : 0;
}

extern "C" int srv_mcp_send(int type) {
    return type >= 0 && type < SRV_MCP_TYPES ? srv_flags[type].send : 0;
}

extern "C" void CtrlMessage_pack(const CtrlMessage *m, unsigned char out[CTRLMSG_SIZE]) {
    put32(out + 0, (uint32_t)m->kind);
    put32(out + 4, (uint32_t)m->taskid);
    put32(out + 8, (uint32_t)m->seq);
    put32(out + 12, (uint32_t)m->type);
    put32(out + 16, (uint32_t)m->length);
    put32(out + 20, (uint32_t)m->param);
    put32(out + 24, (uint32_t)m->replyslot);
    put32(out + 28, (uint32_t)m->fd);
}

extern "C" void CtrlMessage_unpack(const unsigned char in[CTRLMSG_SIZE], CtrlMessage *m) {
    m->kind = (int32_t)get32(in + 0);
    m->taskid = (int32_t)get32(in + 4);
    m->seq = (int32_t)get32(in + 8);
    m->type = (int32_t)get32(in + 12);
    m->length = (int32_t)get32(in + 16);
    m->param = (int32_t)get32(in + 20);
    m->replyslot = (int32_t)get32(in + 24);
    m->fd = (int32_t)get32(in + 28);
}

extern "C" int32_t CtrlMessage_nextseq(int32_t seq) {
    // 64999 gives 65000, while 65000, 0 and negative values such as -5 all give 1.
    return seq >= 1 && seq < CTRLMSG_SEQMAX ? seq + 1 : 1;
}

extern "C" void ClientRecord_cleanname(const unsigned char raw[16], char out[17]) {
    int end = 16;
    // The suffix byte goes only when it is a blank or NUL; a real suffix keeps the name whole.
    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0'))
        end--;
    memset(out, 0, 17);
    // For "AB", NUL, "C" and twelve blanks, end is 4 and the result is "AB C".
    for (int i = 0; i < end; i++)
        out[i] = raw[i] == '\0' ? ' ' : (char)raw[i];
    if (end == 0)
        out[0] = ' ';
}

extern "C" void ClientRecord_pack(const ClientRecord *r, unsigned char out[CLIENTRECORD_SIZE]) {
    // Zeroing first supplies the terminators at bytes 16 and 67, since at most 16 and 50
    // characters are copied, and clears the gaps between fields.
    memset(out, 0, CLIENTRECORD_SIZE);
    size_t n = strnlen(r->name, 16);
    memcpy(out, r->name, n);
    n = strnlen(r->devname, CLIENTRECORD_DEVLEN);
    memcpy(out + 17, r->devname, n);
    put32(out + 68, (uint32_t)r->netnum);
    out[72] = r->negread;
    out[73] = r->dialect_pos;
    out[74] = r->dialect_index;
    put32(out + 76, (uint32_t)r->ripl);
    put16(out + 84, r->pid);
    put16(out + 86, r->mid);
}

extern "C" int ClientRecord_unpack(const unsigned char in[CLIENTRECORD_SIZE], ClientRecord *r) {
    // Clearing first keeps name[16] and devname[50] zero, so the fixed-length copies below end in
    // a NUL; a refused record leaves r all zero.
    memset(r, 0, sizeof *r);
    if (memchr(in, 0, 17) == nullptr || memchr(in + 17, 0, CLIENTRECORD_DEVLEN) == nullptr)
        return -1;
    memcpy(r->name, in, 16);
    memcpy(r->devname, in + 17, CLIENTRECORD_DEVLEN);
    r->netnum = (int32_t)get32(in + 68);
    r->negread = in[72];
    r->dialect_pos = in[73];
    r->dialect_index = in[74];
    r->ripl = (int32_t)get32(in + 76);
    r->pid = get16(in + 84);
    r->mid = get16(in + 86);
    return 0;
}

extern "C" void ctrl_refusal(unsigned char out[REFUSAL_SIZE], const unsigned char *req, int req_len,
                             uint32_t ntstatus, int errclass, int errcode) {
    memset(out, 0, REFUSAL_SIZE);
    out[0] = 0xFF;
    out[1] = 'S';
    out[2] = 'M';
    out[3] = 'B';
    out[4] = 0x72;
    out[5] = (unsigned char)errclass;
    out[6] = 0;
    put16(out + 7, (uint16_t)errcode);
    out[9] = 0x80;
    // This must follow the class and code writes, because the status replaces all four bytes from
    // 5 to 8. The length test comes before the read of bytes 10 and 11.
    if (req != nullptr && req_len >= 12 && (get16(req + 10) & REFUSAL_FLAGS2_NTSTATUS)) {
        put32(out + 5, ntstatus);
        put16(out + 10, REFUSAL_FLAGS2_NTSTATUS);
    }
    // A shorter request leaves these eight bytes zero.
    if (req != nullptr && req_len >= 32)
        memcpy(out + 24, req + 24, 8);
    // One parameter word of 0xFFFF is the SMB negotiate answer for no acceptable dialect; the zero
    // byte count after it fills bytes 35 and 36, the last of the 37.
    out[32] = 1;
    put16(out + 33, 0xFFFF);
    put16(out + 35, 0);
}
