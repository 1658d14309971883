// Conversion of a received buffer in place into the local data representation (little-endian
// integers, ASCII characters, IEEE floating point) ahead of unmarshalling. Every count read out of
// the buffer is checked against the received buffer before a byte of what it governs is touched.
#include <string.h>

#include "ndrpriv.h"

using ndr::align;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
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

// Steps over one simple value (the pointee pass) after checking it lies in the buffer.
void step_simple(NdrStubMessage *msg, unsigned char type) {
    unsigned mask, size;
    simple_shape(type, &mask, &size);
    align_rx(msg, mask);
    inside(msg, msg->buffer, size);
    msg->buffer += size;
}

void simple_pass(NdrStubMessage *msg, unsigned char type, unsigned char embedded) {
    if (embedded)
        step_simple(msg, type);
    else
        NdrSimpleTypeConvert(msg, type);
}

void run_convert(NdrStubMessage *msg, const unsigned char *f, unsigned char embedded) {
    if (ndr::is_simple(f[0])) {
        simple_pass(msg, f[0], embedded);
        return;
    }
    NdrConvertFn fn =
        f[0] <= FC_CALLBACK_HANDLE || (f[0] >= FC_HARD_STRUCT && f[0] <= FC_USER_MARSHAL)
            ? pfnConvertRoutines[f[0] & 0x7F]
            : nullptr;
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    fn(msg, f, embedded);
}

// The pointer buffer mark of an outermost complex value in its flat pass: its pointees are
// converted by a second pass over it.
unsigned char *const kSecondPass = (unsigned char *)~(uintptr_t)0;

bool real_mark(NdrStubMessage *msg) {
    return msg->pointer_mark && msg->pointer_mark != kSecondPass;
}

// A pointer whose id is at the 4-aligned position and whose pointee lies at the pointer buffer
// mark: the flat pass converts the id, the pointee pass the pointee at the mark. Without a mark
// the pointee follows the id and both are converted in the flat pass.
void deferred_pointer(NdrStubMessage *msg, const unsigned char *desc, unsigned char embedded) {
    align_rx(msg, 3);
    inside(msg, msg->buffer, 4);
    unsigned char *id = msg->buffer;
    if (!msg->pointer_mark) {
        if (embedded) {
            msg->buffer += 4;
            return;
        }
        convert_value(FC_ULONG, id, data_rep(msg));
        msg->buffer += 4;
        NdrpPointerConvert(msg, id, desc);
        return;
    }
    msg->buffer += 4;
    if (!embedded) {
        convert_value(FC_ULONG, id, data_rep(msg));
        return;
    }
    if (!real_mark(msg))
        raise(RPC_S_INTERNAL_ERROR);
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    msg->pointer_mark = nullptr;
    NdrpPointerConvert(msg, id, desc);
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
}

bool is_pointer_kind(unsigned char c) {
    return c >= FC_RP && c <= FC_FP;
}

// Offset (0), actual count (within limit) and characters of a string: wide characters swapped
// unless little-endian, narrow text passed through the EBCDIC table, structure-element strings
// left as they are; the pointee pass steps over everything.
void string_chars(NdrStubMessage *msg, unsigned char kind, unsigned elem, uint32_t limit,
                  unsigned char embedded) {
    uint32_t offset = convert_count(msg, embedded);
    uint32_t actual = convert_count(msg, embedded);
    if (offset != 0 || actual > limit)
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

// A conformant string past its max count (already in the stub message).
void conformant_string_body(NdrStubMessage *msg, const unsigned char *format,
                            unsigned char embedded) {
    if (!ndr::is_conformant_string(format[0]))
        raise(RPC_S_INTERNAL_ERROR);
    unsigned char kind = (unsigned char)(format[0] + (FC_CSTRING - FC_C_CSTRING));
    unsigned elem = format[0] == FC_C_SSTRING ? format[1] : format[0] == FC_C_WSTRING ? 2 : 1;
    string_chars(msg, kind, elem, msg->max_count, embedded);
}

// Pointer layouts stand for block copies holding pointers, which 8-byte pointers rule out.
void no_layout(const unsigned char *layout) {
    if (layout[0] == FC_PP)
        raise(RPC_S_INTERNAL_ERROR);
}

// The received offset and actual count of a varying value, checked against the elements it
// has before anything they govern is converted.
void varying_counts(NdrStubMessage *msg, unsigned char embedded, uint64_t elements,
                    uint32_t *offset, uint32_t *actual) {
    *offset = convert_count(msg, embedded);
    *actual = convert_count(msg, embedded);
    if (*offset > 0x7FFFFFFF || *actual > 0x7FFFFFFF || (uint64_t)*offset + *actual > elements)
        raise(RPC_X_INVALID_BOUND);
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
        ndr::full_pointer_pointee(msg->full_ptrs, read_u32(id), format, true);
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
    conformant_string_body(msg, format, embedded);
}

void NdrNonConformantStringConvert(NdrStubMessage *msg, const unsigned char *format,
                                   unsigned char embedded) {
    unsigned char c = format[0];
    if (c < FC_CSTRING || c > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    unsigned elem = c == FC_SSTRING ? format[1] : c == FC_WSTRING ? 2 : 1;
    uint32_t bound = fmt_u16(format + 2);
    string_chars(msg, c, elem, bound, embedded);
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

extern "C" {

// The member walk of a structure: simple members converted (flat pass) or stepped over, pointer
// members by the two-pass rule, embedded members with the same flag.
void NdrpStructConvert(NdrStubMessage *msg, const unsigned char *members,
                       const unsigned char *pointers, unsigned char embedded) {
    int saved_ignore = msg->ignore_embedded;
    msg->ignore_embedded = !embedded;
    for (const unsigned char *p = members; *p != FC_END; p++) {
        unsigned char c = *p;
        if (ndr::is_simple(c) && c != FC_IGNORE) {
            simple_pass(msg, c, embedded);
            continue;
        }
        switch (c) {
        case FC_IGNORE:
            align_rx(msg, 3);
            inside(msg, msg->buffer, 4);
            msg->buffer += 4;
            break;
        case FC_POINTER:
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            deferred_pointer(msg, pointers, embedded);
            pointers += 4;
            break;
        case FC_ALIGNM2:
        case FC_ALIGNM4:
        case FC_ALIGNM8:
        case FC_PAD:
            break;
        case FC_EMBEDDED_COMPLEX:
            run_convert(msg, fmt_target(p + 2), embedded);
            p += 3;
            break;
        default:
            if (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7)
                break;
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    msg->ignore_embedded = saved_ignore;
}

// Complex structure: the flat pass converts counts, members and pointer ids; the outermost one
// then runs again over itself with the flag set, converting the pointees that follow its flat
// part.
void NdrComplexStructConvert(NdrStubMessage *msg, const unsigned char *format,
                             unsigned char embedded) {
    ndr::Depth depth(msg);
    const unsigned char *array = ndr::fmt_i16(format + 4) ? fmt_target(format + 4) : nullptr;
    const unsigned char *pointers = ndr::fmt_i16(format + 6) ? fmt_target(format + 6) : nullptr;
    unsigned char *start = msg->buffer;
    unsigned char *counts = nullptr;
    if (array) {
        align_rx(msg, 3);
        counts = msg->buffer;
        uint32_t dims = NdrpArrayDimensions(array, 0);
        for (uint32_t i = 0; i < dims; i++)
            convert_count(msg, embedded);
    }
    align_rx(msg, format[1]);
    bool set_mark = false;
    if (!msg->pointer_mark && !embedded) {
        msg->pointer_mark = kSecondPass;
        set_mark = true;
    }
    struct Mark {
        NdrStubMessage *msg;
        bool on;
        ~Mark() {
            if (on)
                msg->pointer_mark = nullptr;
        }
    } mark{msg, set_mark};
    NdrpStructConvert(msg, format + 8, pointers, embedded);
    if (array) {
        uint32_t count = read_u32(counts);
        if (count > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
        msg->max_count = count;
        int saved_ignore = msg->ignore_embedded;
        msg->ignore_embedded = !embedded;
        switch (array[0]) {
        case FC_BOGUS_ARRAY:
            msg->buffer_mark = counts;
            NdrpComplexArrayConvert(msg, array, embedded);
            break;
        case FC_CARRAY:
            NdrpConformantArrayConvert(msg, array, embedded);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayConvert(msg, array, embedded);
            break;
        case FC_C_CSTRING:
        case FC_C_BSTRING:
        case FC_C_SSTRING:
        case FC_C_WSTRING:
            conformant_string_body(msg, array, embedded);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
        msg->ignore_embedded = saved_ignore;
    }
    if (set_mark) {
        msg->pointer_mark = msg->buffer;
        msg->buffer = start;
        NdrComplexStructConvert(msg, format, 1);
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
        mark.on = false;
    }
}

// The elements of an array: simple ones converted one by one (flat pass) or stepped over,
// embedded ones by their routine with the flag, pointers by the two-pass rule.
void NdrpArrayConvert(NdrStubMessage *msg, const unsigned char *elem, uint32_t count,
                      unsigned char embedded) {
    unsigned char c = elem[0];
    if (is_pointer_kind(c)) {
        // A pointee is no part of the array: its own counts travel with it.
        NdrArrayInfo *ai = msg->array_info;
        msg->array_info = nullptr;
        for (uint32_t i = 0; i < count; i++)
            deferred_pointer(msg, elem, embedded);
        msg->array_info = ai;
        return;
    }
    if (c == FC_IP) {
        // Interface pointers travel as 4-byte slots here; their data is not converted.
        for (uint32_t i = 0; i < count; i++)
            simple_pass(msg, FC_ULONG, embedded);
        return;
    }
    if (ndr::is_simple(c)) {
        unsigned mask, size;
        simple_shape(c, &mask, &size);
        align_rx(msg, mask);
        // All the elements must be received data before the first is converted.
        inside(msg, msg->buffer, (uint64_t)count * size);
        for (uint32_t i = 0; i < count; i++)
            simple_pass(msg, c, embedded);
        return;
    }
    if (c != FC_EMBEDDED_COMPLEX)
        raise(RPC_S_INTERNAL_ERROR);
    const unsigned char *t = fmt_target(elem + 2);
    NdrArrayInfo *ai = msg->array_info;
    bool nested = NdrTypeFlags[t[0]] & (NDR_ARRAY | NDR_STRING);
    for (uint32_t i = 0; i < count; i++) {
        if (ai) {
            if (nested)
                ai->dimension++;
            else
                msg->array_info = nullptr;
        }
        run_convert(msg, t, embedded);
        if (ai) {
            msg->array_info = ai;
            if (nested)
                ai->dimension--;
        }
    }
}

void NdrComplexArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                            unsigned char embedded) {
    ndr::Depth depth(msg);
    if (fmt_u32(format + 4) != 0xFFFFFFFFu && !msg->array_info) {
        align_rx(msg, 3);
        msg->buffer_mark = msg->buffer;
        uint32_t dims = NdrpArrayDimensions(format, 0);
        for (uint32_t i = 0; i < dims; i++)
            convert_count(msg, embedded);
    }
    NdrpComplexArrayConvert(msg, format, embedded);
}

void NdrpComplexArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                             unsigned char embedded) {
    ndr::Depth depth(msg);
    unsigned char *start = msg->buffer;
    unsigned char *counts = msg->buffer_mark;
    NdrArrayInfo local = {};
    bool own = !msg->array_info;
    bool conformant = fmt_u32(format + 4) != 0xFFFFFFFFu;
    bool varying = fmt_u32(format + 8) != 0xFFFFFFFFu;
    if (own) {
        if (conformant) {
            local.max_counts_pos = counts;
            local.max_counts = (uint32_t *)(void *)counts;
        }
        msg->array_info = &local;
    }
    struct Scope {
        NdrStubMessage *msg;
        bool own;
        ~Scope() {
            if (own)
                msg->array_info = nullptr;
        }
    } scope{msg, own};
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    uint32_t max = ndr::fmt_u16(format + 2);
    if (conformant) {
        if (!ai->max_counts_pos)
            raise(RPC_S_INTERNAL_ERROR);
        max = read_u32(ai->max_counts_pos + 4 * dim);
        if (max > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
    }
    uint32_t count = max;
    if (varying) {
        if (dim == 0) {
            align_rx(msg, 3);
            ai->variance_pos = msg->buffer;
            uint32_t dims = NdrpArrayDimensions(format, 1);
            for (uint32_t i = 0; i < dims; i++) {
                uint32_t offset, actual;
                varying_counts(msg, embedded, 0xFFFFFFFFu, &offset, &actual);
            }
        }
        if (!ai->variance_pos)
            raise(RPC_S_INTERNAL_ERROR);
        uint32_t offset = read_u32(ai->variance_pos + 8 * dim);
        count = read_u32(ai->variance_pos + 8 * dim + 4);
        if ((uint64_t)offset + count > max)
            raise(RPC_X_INVALID_BOUND);
    }
    bool set_mark = false;
    if (count) {
        align_rx(msg, format[1]);
        if (!msg->pointer_mark && !embedded && format[12] != FC_RP) {
            msg->pointer_mark = kSecondPass;
            set_mark = true;
        }
        struct Mark {
            NdrStubMessage *msg;
            bool on;
            ~Mark() {
                if (on)
                    msg->pointer_mark = nullptr;
            }
        } mark{msg, set_mark};
        int saved_ignore = msg->ignore_embedded;
        msg->ignore_embedded = !embedded;
        NdrpArrayConvert(msg, format + 12, count, embedded);
        msg->ignore_embedded = saved_ignore;
        if (set_mark) {
            // The pointees follow the flat part: a second pass over the array from its start.
            msg->pointer_mark = msg->buffer;
            msg->buffer = start;
            msg->buffer_mark = counts;
            NdrpComplexArrayConvert(msg, format, 1);
            msg->buffer = msg->pointer_mark;
            msg->pointer_mark = nullptr;
            mark.on = false;
        }
    }
}

void NdrEncapsulatedUnionConvert(NdrStubMessage *msg, const unsigned char *format,
                                 unsigned char embedded) {
    NdrpUnionConvert(msg, format + 2, format[1] & 0x0F, embedded);
}

void NdrNonEncapsulatedUnionConvert(NdrStubMessage *msg, const unsigned char *format,
                                    unsigned char embedded) {
    NdrpUnionConvert(msg, fmt_target(format + 6), format[1], embedded);
}

void NdrpUnionConvert(NdrStubMessage *msg, const unsigned char *arms, unsigned char type,
                      unsigned char embedded) {
    ndr::Depth depth(msg);
    // The discriminant is converted first, then read in local form.
    unsigned char *at =
        align(msg->buffer, SimpleTypeAlignment[type <= FC_ERROR_STATUS_T ? type : 0]);
    simple_pass(msg, type, embedded);
    unsigned char *saved = msg->buffer;
    msg->buffer = at;
    int32_t d = ndr::rx_discriminant(msg, type);
    msg->buffer = saved;
    align_rx(msg, fmt_u16(arms + 2) >> 12);
    const unsigned char *arm = ndr::union_arm(arms, d);
    if (!arm)
        return;
    uint16_t value = fmt_u16(arm);
    if (!value)
        return;
    if ((value & 0xFF00) == 0x8000) {
        simple_pass(msg, (unsigned char)value, embedded);
        return;
    }
    const unsigned char *t = fmt_target(arm);
    if (is_pointer_kind(t[0])) {
        if (msg->pointer_mark)
            deferred_pointer(msg, t, embedded);
        else
            NdrPointerConvert(msg, t, embedded);
        return;
    }
    run_convert(msg, t, embedded);
}

} // extern "C"

extern "C" {

void NdrSimpleStructConvert(NdrStubMessage *msg, const unsigned char *format,
                            unsigned char embedded) {
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, fmt_u16(format + 2));
    if (format[0] == FC_PSTRUCT)
        no_layout(format + 4);
    NdrpStructConvert(msg, format + 4, nullptr, embedded);
}

// Conformant structures: the max count and the trailing array unless nested in another
// conformant or complex structure, whose count area and array carry them.
void NdrConformantStructConvert(NdrStubMessage *msg, const unsigned char *format,
                                unsigned char embedded) {
    const unsigned char *array = fmt_target(format + 4);
    const unsigned char *members = format + 6;
    if (format[0] != FC_CSTRUCT)
        no_layout(members);
    bool nested = msg->pointer_mark || (msg->flags & NDR_FLAG_CONFORMANT_STRUCT);
    uint32_t count = 0;
    if (!nested)
        count = convert_count(msg, embedded);
    uint8_t saved_flags = msg->flags;
    msg->flags |= NDR_FLAG_CONFORMANT_STRUCT;
    struct Flags {
        NdrStubMessage *msg;
        uint8_t saved;
        ~Flags() { msg->flags = saved; }
    } flags{msg, saved_flags};
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, fmt_u16(format + 2));
    NdrpStructConvert(msg, members, nullptr, embedded);
    if (nested)
        return;
    if (count > 0x7FFFFFFF)
        raise(RPC_X_INVALID_BOUND);
    msg->max_count = count;
    switch (array[0]) {
    case FC_CARRAY:
        NdrpConformantArrayConvert(msg, array, embedded);
        break;
    case FC_CVARRAY:
        NdrpConformantVaryingArrayConvert(msg, array, embedded);
        break;
    default:
        conformant_string_body(msg, array, embedded);
    }
}

// Hard structure: the copied members, then the union (converted with the caller's flag, so
// its discriminant and arm reach the local form).
void NdrHardStructConvert(NdrStubMessage *msg, const unsigned char *format,
                          unsigned char embedded) {
    align_rx(msg, format[1]);
    unsigned char *start = msg->buffer;
    inside(msg, start, fmt_u16(format + 10));
    NdrpStructConvert(msg, format + 16, nullptr, embedded);
    msg->buffer = start + fmt_u16(format + 10);
    if (ndr::fmt_i16(format + 14))
        run_convert(msg, fmt_target(format + 14), embedded);
}

void NdrFixedArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                          unsigned char embedded) {
    bool large = format[0] == FC_LGFARRAY;
    const unsigned char *elem = format + (large ? 6 : 4);
    no_layout(elem);
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, large ? fmt_u32(format + 2) : fmt_u16(format + 2));
    NdrpArrayConvert(msg, elem, NdrpArrayElements(msg, nullptr, format), embedded);
}

void NdrConformantArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                               unsigned char embedded) {
    msg->max_count = convert_count(msg, embedded);
    if (msg->max_count > 0x7FFFFFFF)
        raise(RPC_X_INVALID_BOUND);
    NdrpConformantArrayConvert(msg, format, embedded);
}

void NdrpConformantArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                                unsigned char embedded) {
    no_layout(format + 8);
    uint32_t count = msg->max_count;
    if (!count)
        return;
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, (uint64_t)count * fmt_u16(format + 2));
    NdrpArrayConvert(msg, format + 8, count, embedded);
}

void NdrConformantVaryingArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                                      unsigned char embedded) {
    msg->max_count = convert_count(msg, embedded);
    if (msg->max_count > 0x7FFFFFFF)
        raise(RPC_X_INVALID_BOUND);
    NdrpConformantVaryingArrayConvert(msg, format, embedded);
}

void NdrpConformantVaryingArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                                       unsigned char embedded) {
    no_layout(format + 12);
    uint32_t offset, actual;
    varying_counts(msg, embedded, msg->max_count, &offset, &actual);
    if (!actual)
        return;
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, (uint64_t)actual * fmt_u16(format + 2));
    NdrpArrayConvert(msg, format + 12, actual, embedded);
}

void NdrVaryingArrayConvert(NdrStubMessage *msg, const unsigned char *format,
                            unsigned char embedded) {
    bool large = format[0] == FC_LGVARRAY;
    uint32_t elements = large ? fmt_u32(format + 6) : fmt_u16(format + 4);
    uint32_t esize = fmt_u16(format + (large ? 10 : 6));
    const unsigned char *elem = format + (large ? 16 : 12);
    no_layout(elem);
    uint32_t offset, actual;
    varying_counts(msg, embedded, elements, &offset, &actual);
    if (!actual)
        return;
    align_rx(msg, format[1]);
    inside(msg, msg->buffer, (uint64_t)actual * esize);
    NdrpArrayConvert(msg, elem, actual, embedded);
}

} // extern "C"

extern "C" {

void NdrByteCountPointerConvert(NdrStubMessage *msg, const unsigned char *format,
                                unsigned char embedded) {
    if (format[1] != FC_PAD)
        simple_pass(msg, format[1], embedded);
    else
        run_convert(msg, fmt_target(format + 6), embedded);
}

// User-marshal data at the pointer buffer mark: laid out by the user routine as its
// transmitted type would be on its own.
static void at_mark(NdrStubMessage *msg, const unsigned char *t) {
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    msg->pointer_mark = nullptr;
    run_convert(msg, t, 0);
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
}

void NdrXmitOrRepAsConvert(NdrStubMessage *msg, const unsigned char *format,
                           unsigned char embedded) {
    ndr::Depth depth(msg);
    run_convert(msg, fmt_target(format + 8), embedded);
}

// User-marshal: a pointer type inside a complex value has its marker in the flat part and its
// data at the pointer buffer mark; otherwise the data is where the value is.
void NdrUserMarshalConvert(NdrStubMessage *msg, const unsigned char *format,
                           unsigned char embedded) {
    ndr::Depth depth(msg);
    unsigned char flags = format[1];
    const unsigned char *t = fmt_target(format + 8);
    align_rx(msg, flags & 0x0F);
    bool to_mark = (flags & 0xC0) && msg->pointer_mark;
    uint32_t marker = 1;
    if ((flags & 0x80) || to_mark)
        marker = convert_count(msg, embedded);
    if ((flags & 0x80) && !marker)
        return;
    if (!to_mark) {
        run_convert(msg, t, embedded);
        return;
    }
    if (!embedded)
        return;
    if (!real_mark(msg))
        raise(RPC_S_INTERNAL_ERROR);
    at_mark(msg, t);
}

// Interface pointers carry no data the system converts: the 4-byte slot only.
void NdrInterfacePointerConvert(NdrStubMessage *msg, const unsigned char *,
                                unsigned char embedded) {
    simple_pass(msg, FC_ULONG, embedded);
}

} // extern "C"
