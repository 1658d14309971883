// Conversion of a received buffer in place into the local data representation (little-endian
// integers, ASCII characters, IEEE floating point) ahead of unmarshalling. Every count read out of
// the buffer is checked against the received buffer before a byte of what it governs is touched.
#include <string.h>

#include "ndrpriv.h"

using ndr::align;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::raise;

extern "C" {

// EBCDIC (code page 1047, newline 0x15) to ISO 8859-1.
const unsigned char EbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x0A, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0x5B, 0xDE, 0xAE,
    0xAC, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0xDD, 0xA8, 0xAF, 0x5D, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

} // extern "C"

namespace {

// The received label's integer, character and floating-point formats.
struct Label {
    bool big_endian;
    bool ebcdic;
    unsigned float_format;
};

Label label_of(uint32_t rep) {
    return {((rep >> 4) & 0xF) == 0, (rep & 0xF) == 1, (rep >> 8) & 0xFF};
}

uint32_t data_rep(NdrStubMessage *msg) {
    return msg->message ? msg->message->data_rep : 0x10;
}

// The end of the received data: where the stub message says, else the message's buffer.
unsigned char *received_end(NdrStubMessage *msg) {
    return msg->buffer_end ? msg->buffer_end : ndr::buffer_limit(msg);
}

// Raises 1734 unless n bytes at p lie inside the received data.
void inside(NdrStubMessage *msg, const unsigned char *p, uint64_t n) {
    unsigned char *end = received_end(msg);
    if (!end || p > end || n > (uint64_t)(end - p))
        raise(RPC_X_INVALID_BOUND);
}

// Aligns the buffer position; the padding must itself be received data.
void align_rx(NdrStubMessage *msg, unsigned mask) {
    unsigned char *to = align(msg->buffer, mask);
    inside(msg, msg->buffer, (uint64_t)(to - msg->buffer));
    msg->buffer = to;
}

void swap2(unsigned char *p) {
    unsigned char t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void swap4(unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

void swap8(unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

uint32_t read_u32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Converts one simple value at p (already aligned and inside the buffer) by the label.
void convert_value(const unsigned char type, unsigned char *p, uint32_t rep) {
    Label l = label_of(rep);
    switch (type) {
    case FC_BYTE:
    case FC_SMALL:
    case FC_USMALL:
        return;
    case FC_CHAR:
        if (l.ebcdic)
            *p = EbcdicToAscii[*p];
        return;
    case FC_WCHAR:
    case FC_SHORT:
    case FC_USHORT:
    case FC_ENUM16:
        if (l.big_endian)
            swap2(p);
        return;
    case FC_LONG:
    case FC_ULONG:
    case FC_ENUM32:
    case FC_ERROR_STATUS_T:
    case FC_POINTER:
        if (l.big_endian)
            swap4(p);
        return;
    case FC_HYPER:
        if (l.big_endian)
            swap8(p);
        return;
    case FC_FLOAT:
    case FC_DOUBLE: {
        if ((rep & 0xFFF0) == 0x0010)
            return;
        bool dbl = type == FC_DOUBLE;
        if (l.big_endian)
            dbl ? swap8(p) : swap4(p);
        switch (l.float_format) {
        case 0:
            return;
        case 1:
            dbl ? cvt_vax_g_to_ieee_double(p, 0, p) : cvt_vax_f_to_ieee_single(p, 0, p);
            return;
        case 3:
            dbl ? cvt_ibm_d_to_ieee_double(p) : cvt_ibm_f_to_ieee_single(p);
            return;
        default:
            raise(RPC_X_BAD_STUB_DATA);
        }
    }
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

// Alignment mask and wire size of a simple type or 0x36, 0x0F having none.
void simple_shape(unsigned char type, unsigned *mask, unsigned *size) {
    if (type == FC_POINTER) {
        *mask = 3;
        *size = 4;
        return;
    }
    if (type == FC_IGNORE) {
        *mask = 0;
        *size = 0;
        return;
    }
    if (type < FC_BYTE || type > FC_ERROR_STATUS_T)
        raise(RPC_S_INTERNAL_ERROR);
    *mask = SimpleTypeAlignment[type];
    *size = SimpleTypeBufferSize[type];
}

// Converts (or, in the pointee pass, steps over) one 4-byte count at the aligned position and
// gives its local value.
uint32_t convert_count(NdrStubMessage *msg, unsigned char embedded) {
    align_rx(msg, 3);
    inside(msg, msg->buffer, 4);
    if (!embedded)
        convert_value(FC_ULONG, msg->buffer, data_rep(msg));
    uint32_t v = read_u32(msg->buffer);
    msg->buffer += 4;
    return v;
}

} // namespace

extern "C" {

void NdrSimpleTypeConvert(NdrStubMessage *msg, unsigned char type) {
    unsigned mask, size;
    simple_shape(type, &mask, &size);
    if (!size)
        return;
    align_rx(msg, mask);
    inside(msg, msg->buffer, size);
    convert_value(type, msg->buffer, data_rep(msg));
    msg->buffer += size;
}

void NdrUDTSimpeTypeConvert(NdrStubMessage *msg, const unsigned char *format,
                            unsigned char embedded) {
    if (!embedded) {
        NdrSimpleTypeConvert(msg, format[0]);
        return;
    }
    unsigned mask, size;
    simple_shape(format[0], &mask, &size);
    align_rx(msg, mask);
    inside(msg, msg->buffer, size);
    msg->buffer += size;
}

unsigned char *NdrUserMarshalSimpleTypeConvert(uint32_t *flags, unsigned char *buffer,
                                               unsigned char type) {
    unsigned mask, size;
    simple_shape(type, &mask, &size);
    buffer = align(buffer, mask);
    convert_value(type, buffer, *flags >> 16);
    return buffer + size;
}

void NdrPointerConvert(NdrStubMessage *msg, const unsigned char *format, unsigned char embedded) {
    unsigned char *id = nullptr;
    if (format[0] != FC_RP) {
        align_rx(msg, 3);
        inside(msg, msg->buffer, 4);
        id = msg->buffer;
        if (!embedded)
            convert_value(FC_ULONG, id, data_rep(msg));
        msg->buffer += 4;
    }
    if (!embedded)
        NdrpPointerConvert(msg, id, format);
}

void NdrpPointerConvert(NdrStubMessage *msg, unsigned char *id, const unsigned char *format) {
    switch (format[0]) {
    case FC_RP:
        break;
    case FC_UP:
    case FC_OP:
        if (!read_u32(id))
            return;
        break;
    case FC_FP:
        if (!msg->full_ptrs)
            raise(RPC_S_INTERNAL_ERROR);
        if (!read_u32(id) ||
            NdrFullPointerQueryRefId(msg->full_ptrs, read_u32(id), FULL_POINTER_CONVERTED, nullptr))
            return;
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    ndr::Depth depth(msg);
    if (format[1] & FC_SIMPLE_POINTER) {
        if (ndr::is_conformant_string(format[2]))
            NdrConformantStringConvert(msg, format + 2, 0);
        else
            NdrSimpleTypeConvert(msg, format[2]);
        return;
    }
    const unsigned char *target = fmt_target(format + 2);
    NdrConvertFn fn = pfnConvertRoutines[target[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    fn(msg, target, 0);
}

void NdrConformantStringConvert(NdrStubMessage *msg, const unsigned char *format,
                                unsigned char embedded) {
    if (!ndr::is_conformant_string(format[0]))
        raise(RPC_S_INTERNAL_ERROR);
    NdrArrayInfo *ai = msg->array_info;
    if (ai && ai->max_counts_pos) {
        msg->max_count = read_u32(ai->max_counts_pos + 4 * ai->dimension);
    } else {
        msg->max_count = convert_count(msg, embedded);
    }
    // The body is that of the matching non-conformant string, bounded by the max count.
    unsigned char kind = (unsigned char)(format[0] + (FC_CSTRING - FC_C_CSTRING));
    unsigned elem = format[0] == FC_C_SSTRING ? format[1] : format[0] == FC_C_WSTRING ? 2 : 1;
    uint32_t offset = convert_count(msg, embedded);
    uint32_t actual = convert_count(msg, embedded);
    if (offset != 0 || actual > msg->max_count)
        raise(RPC_X_INVALID_BOUND);
    uint64_t bytes = (uint64_t)actual * elem;
    inside(msg, msg->buffer, bytes);
    Label l = label_of(data_rep(msg));
    if (!embedded) {
        if (kind == FC_WSTRING && l.big_endian)
            for (uint32_t i = 0; i < actual; i++)
                swap2(msg->buffer + 2 * i);
        if ((kind == FC_CSTRING || kind == FC_BSTRING) && l.ebcdic)
            for (uint32_t i = 0; i < actual; i++)
                msg->buffer[i] = EbcdicToAscii[msg->buffer[i]];
    }
    msg->buffer += bytes;
}

void NdrNonConformantStringConvert(NdrStubMessage *msg, const unsigned char *format,
                                   unsigned char embedded) {
    unsigned char c = format[0];
    if (c < FC_CSTRING || c > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    unsigned elem = c == FC_SSTRING ? format[1] : c == FC_WSTRING ? 2 : 1;
    uint32_t bound = fmt_u16(format + 2);
    uint32_t offset = convert_count(msg, embedded);
    uint32_t actual = convert_count(msg, embedded);
    if (offset != 0 || actual > bound)
        raise(RPC_X_INVALID_BOUND);
    uint64_t bytes = (uint64_t)actual * elem;
    inside(msg, msg->buffer, bytes);
    Label l = label_of(data_rep(msg));
    if (!embedded) {
        if (c == FC_WSTRING && l.big_endian)
            for (uint32_t i = 0; i < actual; i++)
                swap2(msg->buffer + 2 * i);
        if ((c == FC_CSTRING || c == FC_BSTRING) && l.ebcdic)
            for (uint32_t i = 0; i < actual; i++)
                msg->buffer[i] = EbcdicToAscii[msg->buffer[i]];
    }
    msg->buffer += bytes;
}

void NdrContextHandleConvert(NdrStubMessage *msg, const unsigned char *, unsigned char) {
    align_rx(msg, 3);
    inside(msg, msg->buffer, 20);
    msg->buffer += 20;
}

void NdrConvert(NdrStubMessage *msg, const unsigned char *params) {
    uint32_t rep = data_rep(msg);
    if ((rep & 0xFFFF) == 0x0010)
        return;
    unsigned char *start = msg->buffer;
    const unsigned char *types = msg->descriptor ? msg->descriptor->format : nullptr;
    auto convert_type = [&](const unsigned char *p) {
        if (!types)
            raise(RPC_S_INTERNAL_ERROR);
        const unsigned char *f = types + fmt_u16(p + 2);
        NdrConvertFn fn = pfnConvertRoutines[f[0] & 0x7F];
        if (!fn)
            raise(RPC_S_INTERNAL_ERROR);
        fn(msg, f, 0);
    };
    bool client = msg->is_client != 0;
    for (const unsigned char *p = params; *p >= FC_IN_PARAM && *p <= FC_RETURN_PARAM_BASETYPE;) {
        switch (*p) {
        case FC_IN_PARAM_BASETYPE:
            if (!client)
                NdrSimpleTypeConvert(msg, p[1]);
            p += 2;
            continue;
        case FC_IN_PARAM:
        case FC_IN_PARAM_NO_FREE_INST:
            if (!client)
                convert_type(p);
            p += 4;
            continue;
        case FC_IN_OUT_PARAM:
            convert_type(p);
            p += 4;
            continue;
        case FC_OUT_PARAM:
            if (client)
                convert_type(p);
            p += 4;
            continue;
        case FC_RETURN_PARAM:
            if (client)
                convert_type(p);
            break;
        case FC_RETURN_PARAM_BASETYPE:
            if (client)
                NdrSimpleTypeConvert(msg, p[1]);
            break;
        }
        break;
    }
    msg->buffer = start;
}

} // extern "C"
