// The verifier and the disassembler of built descriptions. Both walk the type format string
// element by element with one decoder, which also collects the offsets an element refers to.
#include <set>
#include <stdio.h>

#include "rpc/exception.h"
#include "rpc/ndrdesc.h"

namespace ndrdesc {

namespace {

const char *fc_name(unsigned c) {
    static const char *const names[] = {"FC_ZERO",
                                        "FC_BYTE",
                                        "FC_CHAR",
                                        "FC_SMALL",
                                        "FC_USMALL",
                                        "FC_WCHAR",
                                        "FC_SHORT",
                                        "FC_USHORT",
                                        "FC_LONG",
                                        "FC_ULONG",
                                        "FC_FLOAT",
                                        "FC_HYPER",
                                        "FC_DOUBLE",
                                        "FC_ENUM16",
                                        "FC_ENUM32",
                                        "FC_IGNORE",
                                        "FC_ERROR_STATUS_T",
                                        "FC_RP",
                                        "FC_UP",
                                        "FC_OP",
                                        "FC_FP",
                                        "FC_STRUCT",
                                        "FC_PSTRUCT",
                                        "FC_CSTRUCT",
                                        "FC_CPSTRUCT",
                                        "FC_CVSTRUCT",
                                        "FC_BOGUS_STRUCT",
                                        "FC_CARRAY",
                                        "FC_CVARRAY",
                                        "FC_SMFARRAY",
                                        "FC_LGFARRAY",
                                        "FC_SMVARRAY",
                                        "FC_LGVARRAY",
                                        "FC_BOGUS_ARRAY",
                                        "FC_C_CSTRING",
                                        "FC_C_BSTRING",
                                        "FC_C_SSTRING",
                                        "FC_C_WSTRING",
                                        "FC_CSTRING",
                                        "FC_BSTRING",
                                        "FC_SSTRING",
                                        "FC_WSTRING",
                                        "FC_ENCAPSULATED_UNION",
                                        "FC_NON_ENCAPSULATED_UNION",
                                        "FC_BYTE_COUNT_POINTER",
                                        "FC_TRANSMIT_AS",
                                        "FC_REPRESENT_AS",
                                        "FC_IP",
                                        "FC_BIND_CONTEXT"};
    if (c < sizeof names / sizeof names[0])
        return names[c];
    switch (c) {
    case FC_POINTER:
        return "FC_POINTER";
    case FC_ALIGNM2:
        return "FC_ALIGNM2";
    case FC_ALIGNM4:
        return "FC_ALIGNM4";
    case FC_ALIGNM8:
        return "FC_ALIGNM8";
    case FC_EMBEDDED_COMPLEX:
        return "FC_EMBEDDED_COMPLEX";
    case FC_END:
        return "FC_END";
    case FC_PAD:
        return "FC_PAD";
    case FC_STRING_SIZED:
        return "FC_STRING_SIZED";
    default:
        if (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7)
            return "FC_STRUCTPAD";
        return "?";
    }
}

struct Decoder {
    const std::vector<unsigned char> &s; // past the pad
    std::string out;
    std::vector<std::string> problems;
    std::set<size_t> refs;

    unsigned at(size_t i) {
        if (i >= s.size()) {
            problems.push_back("reads past the end at " + std::to_string(i));
            return FC_END;
        }
        return s[i];
    }
    unsigned u16(size_t i) { return at(i) | at(i + 1) << 8; }
    uint32_t u32(size_t i) { return u16(i) | (uint32_t)u16(i + 2) << 16; }
    // The offset a field refers to; a type of its own unless it is part of its owner (a
    // pointer list or an arm table).
    size_t target(size_t field, bool type = true) {
        int16_t d = (int16_t)u16(field);
        int64_t t = (int64_t)field + d;
        if (t < 0 || (size_t)t >= s.size()) {
            problems.push_back("offset at " + std::to_string(field) + " leaves the string");
            return field;
        }
        if (type)
            refs.insert((size_t)t);
        return (size_t)t;
    }
    std::string part_ref(size_t field) {
        char b[16];
        snprintf(b, sizeof b, "@%04zx", target(field, false));
        return b;
    }
    void line(size_t off, const std::string &text) {
        char head[16];
        snprintf(head, sizeof head, "%04zx  ", off);
        out += head + text + "\n";
    }
    std::string hex(unsigned v) {
        char b[16];
        snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
    std::string at_ref(size_t field) {
        char b[16];
        snprintf(b, sizeof b, "@%04zx", target(field));
        return b;
    }
    std::string correl(size_t i) {
        unsigned k = at(i), op = at(i + 1);
        if (u32(i) == 0xFFFFFFFFu)
            return "none";
        std::string kind = (k & 0xF0) == 0x00   ? "field"
                           : (k & 0xF0) == 0x10 ? "pointer-field"
                           : (k & 0xF0) == 0x20 ? "param"
                           : (k & 0xF0) == 0x40 ? "const"
                           : (k & 0xF0) == 0x80 ? "sizes"
                                                : "?";
        if ((k & 0xF0) == 0x40)
            return "const " + std::to_string((op << 16) | u16(i + 2));
        if ((k & 0xF0) != 0x80 && op != FC_CALLBACK && (k & 0x0F) != 0x3 && (k & 0x0F) != 0x4 &&
            (k & 0x0F) != 0x6 && (k & 0x0F) != 0x7 && (k & 0x0F) != 0x8 && (k & 0x0F) != 0x9)
            problems.push_back("correlation type " + hex(k & 0x0F) + " at " + std::to_string(i));
        std::string ops = op == 0                ? ""
                          : op == FC_DEREFERENCE ? " deref"
                          : op == FC_DIV_2       ? " /2"
                          : op == FC_MULT_2      ? " *2"
                          : op == FC_ADD_1       ? " +1"
                          : op == FC_SUB_1       ? " -1"
                          : op == FC_CALLBACK    ? " callback"
                                                 : " ?";
        if (ops == " ?")
            problems.push_back("correlation operator " + hex(op) + " at " + std::to_string(i));
        return kind + " " + fc_name(k & 0x0F) + " " + std::to_string((int16_t)u16(i + 2)) + ops;
    }
    std::string pointer(size_t i) {
        unsigned kind = at(i), attrs = at(i + 1);
        std::string t = std::string(fc_name(kind)) + " attrs " + hex(attrs);
        if (kind < FC_RP || kind > FC_FP)
            problems.push_back("pointer kind " + hex(kind) + " at " + std::to_string(i));
        if (attrs & FC_SIMPLE_POINTER)
            return t + " -> " + fc_name(at(i + 2));
        return t + " -> " + at_ref(i + 2);
    }
    // The element of an array layout at i; its length.
    size_t element(size_t i) {
        unsigned c = at(i);
        if (c >= FC_RP && c <= FC_FP) {
            line(i, "  element " + pointer(i));
            return 4;
        }
        if (c == FC_EMBEDDED_COMPLEX) {
            line(i, "  element FC_EMBEDDED_COMPLEX pad " + std::to_string(at(i + 1)) + " " +
                        at_ref(i + 2));
            return 4;
        }
        if (c < FC_RP && c != 0) {
            line(i, std::string("  element ") + fc_name(c));
            return 1;
        }
        problems.push_back("array element " + hex(c) + " at " + std::to_string(i));
        return 1;
    }
    void end(size_t i) {
        if (at(i) != FC_END)
            problems.push_back("layout at " + std::to_string(i) + " does not end in FC_END");
        line(i, "  FC_END");
    }
    // Members from i up to FC_END; the memory size they walk.
    size_t members(size_t i) {
        for (;;) {
            unsigned c = at(i);
            if (c == FC_END) {
                line(i, "  FC_END");
                return i;
            }
            if (c == FC_EMBEDDED_COMPLEX) {
                line(i, "  FC_EMBEDDED_COMPLEX pad " + std::to_string(at(i + 1)) + " " +
                            at_ref(i + 2));
                i += 4;
                continue;
            }
            if (c == FC_POINTER || c == FC_PAD || (c >= FC_ALIGNM2 && c <= FC_ALIGNM8) ||
                (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7) || (c >= 1 && c <= 0x10)) {
                std::string t = fc_name(c);
                if (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7)
                    t += std::to_string(c - 0x3C);
                line(i, "  " + t);
                i++;
                continue;
            }
            problems.push_back("member " + hex(c) + " at " + std::to_string(i));
            return i;
        }
    }
    void arms(size_t i) {
        unsigned n = u16(i + 2) & 0x0FFF;
        line(i, "  arms size " + std::to_string(u16(i)) + " align " +
                    std::to_string(u16(i + 2) >> 12) + " count " + std::to_string(n));
        size_t e = i + 4;
        for (unsigned k = 0; k < n; k++, e += 6) {
            unsigned arm = u16(e + 4);
            int32_t value = (int32_t)u32(e);
            line(e, "  case " + std::to_string(value) + " " + arm_text(e + 4, arm));
        }
        unsigned dflt = u16(e);
        line(e, "  default " + (dflt == 0xFFFF ? std::string("none") : arm_text(e, dflt)));
    }
    std::string arm_text(size_t field, unsigned arm) {
        if (arm == 0)
            return "empty";
        if ((arm & 0xFF00) == 0x8000)
            return fc_name(arm & 0xFF);
        return at_ref(field);
    }

    // One type at i.
    void type(size_t i) {
        unsigned c = at(i);
        std::string n = fc_name(c);
        switch (c) {
        case FC_RP:
        case FC_UP:
        case FC_OP:
        case FC_FP:
            line(i, pointer(i));
            return;
        case FC_STRUCT:
            line(i,
                 n + " align " + std::to_string(at(i + 1)) + " size " + std::to_string(u16(i + 2)));
            members(i + 4);
            return;
        case FC_BOGUS_STRUCT: {
            std::string array = u16(i + 4) ? at_ref(i + 4) : "-";
            std::string plist = u16(i + 6) ? part_ref(i + 6) : "-";
            line(i, n + " align " + std::to_string(at(i + 1)) + " size " +
                        std::to_string(u16(i + 2)) + " array " + array + " pointers " + plist);
            size_t e = members(i + 8);
            size_t pointers = 0;
            for (size_t k = i + 8; k < e; k++)
                if (at(k) == FC_POINTER)
                    pointers++;
                else if (at(k) == FC_EMBEDDED_COMPLEX)
                    k += 3;
            if (u16(i + 6)) {
                size_t p = target(i + 6, false);
                for (size_t k = 0; k < pointers; k++, p += 4)
                    line(p, "  " + pointer(p));
            } else if (pointers) {
                problems.push_back("pointer members without a pointer list at " +
                                   std::to_string(i));
            }
            return;
        }
        case FC_CARRAY:
            line(i, n + " align " + std::to_string(at(i + 1)) + " element size " +
                        std::to_string(u16(i + 2)) + " size " + correl(i + 4));
            end(i + 8 + element(i + 8));
            return;
        case FC_CVARRAY:
            line(i, n + " align " + std::to_string(at(i + 1)) + " element size " +
                        std::to_string(u16(i + 2)) + " size " + correl(i + 4) + " length " +
                        correl(i + 8));
            end(i + 12 + element(i + 12));
            return;
        case FC_SMFARRAY:
            line(i, n + " align " + std::to_string(at(i + 1)) + " total " +
                        std::to_string(u16(i + 2)));
            end(i + 4 + element(i + 4));
            return;
        case FC_LGFARRAY:
            line(i, n + " align " + std::to_string(at(i + 1)) + " total " +
                        std::to_string(u32(i + 2)));
            end(i + 6 + element(i + 6));
            return;
        case FC_SMVARRAY:
            line(i, n + " align " + std::to_string(at(i + 1)) + " total " +
                        std::to_string(u16(i + 2)) + " count " + std::to_string(u16(i + 4)) +
                        " element size " + std::to_string(u16(i + 6)) + " length " + correl(i + 8));
            end(i + 12 + element(i + 12));
            return;
        case FC_BOGUS_ARRAY: {
            line(i, n + " align " + std::to_string(at(i + 1)) + " count " +
                        std::to_string(u16(i + 2)) + " size " + correl(i + 4) + " length " +
                        correl(i + 8));
            size_t len = element(i + 12);
            if (at(i + 12 + len) != FC_PAD)
                problems.push_back("complex array element not followed by FC_PAD at " +
                                   std::to_string(i));
            end(i + 13 + len);
            return;
        }
        case FC_C_CSTRING:
        case FC_C_WSTRING:
            if (at(i + 1) == FC_STRING_SIZED)
                line(i, n + " sized " + correl(i + 2));
            else
                line(i, n);
            return;
        case FC_CSTRING:
        case FC_WSTRING:
            line(i, n + " bound " + std::to_string(u16(i + 2)));
            return;
        case FC_NON_ENCAPSULATED_UNION: {
            line(i, n + " switch " + fc_name(at(i + 1)) + " " + correl(i + 2) + " arms " +
                        part_ref(i + 6));
            arms(target(i + 6, false));
            return;
        }
        case FC_ENCAPSULATED_UNION:
            line(i, n + " switch " + fc_name(at(i + 1) & 0x0F) + " body at +" +
                        std::to_string(at(i + 1) >> 4));
            arms(i + 2);
            return;
        case FC_BYTE_COUNT_POINTER:
            if (at(i + 1) == FC_PAD)
                line(i, n + " count " + correl(i + 2) + " -> " + at_ref(i + 6));
            else
                line(i, n + " count " + correl(i + 2) + " -> " + fc_name(at(i + 1)));
            return;
        case FC_BIND_CONTEXT:
            line(i, n + " flags " + hex(at(i + 1)) + " rundown " + std::to_string(at(i + 2)));
            return;
        default:
            if (c >= 1 && c <= 0x10) {
                line(i, n);
                return;
            }
            problems.push_back("type character " + hex(c) + " at " + std::to_string(i));
            line(i, "? " + hex(c));
        }
    }
};

std::vector<unsigned char> past_pad(const Built &b) {
    if (b.type_format.size() < 2)
        return {};
    return std::vector<unsigned char>(b.type_format.begin() + 2, b.type_format.end());
}

// A type and everything it refers to, each once, in order of offset.
Decoder walk(const Built &b, std::set<size_t> start) {
    std::vector<unsigned char> s = past_pad(b);
    static thread_local std::vector<unsigned char> keep;
    keep = s;
    Decoder d{keep, {}, {}, {}};
    std::set<size_t> seen;
    while (!start.empty()) {
        size_t i = *start.begin();
        start.erase(start.begin());
        if (!seen.insert(i).second)
            continue;
        d.refs.clear();
        d.type(i);
        for (size_t r : d.refs)
            if (!seen.count(r))
                start.insert(r);
    }
    return d;
}

} // namespace

std::string disassemble(const Built &built, uint16_t offset) {
    return walk(built, {offset}).out;
}

std::string disassemble(const Built &built) {
    std::set<size_t> all;
    for (auto &[t, off] : built.type_offsets)
        all.insert(off);
    return walk(built, all).out;
}

std::vector<std::string> verify(const Built &built) {
    std::vector<std::string> problems;
    if (!built.error.empty())
        problems.push_back(built.error);
    std::set<size_t> starts;
    for (auto &[t, off] : built.type_offsets)
        starts.insert(off);
    Decoder d = walk(built, starts);
    problems.insert(problems.end(), d.problems.begin(), d.problems.end());
    // Every reference lands on the start of a placed type (arm tables and pointer lists are
    // parts of their owner).
    std::vector<unsigned char> s = past_pad(built);
    // Memory increments of fixed-size structures equal the size the member walk reaches.
    NdrStubMessage msg = {};
    for (auto &placed : built.type_offsets) {
        size_t off = placed.second; // a plain copy: the walk's lambdas capture it
        unsigned c = s[off];
        if (c != FC_STRUCT && c != FC_BOGUS_STRUCT)
            continue;
        if (c == FC_BOGUS_STRUCT && (s[off + 4] | s[off + 5]))
            continue; // conformant: its size depends on the value
        uint64_t walked = 0;
        size_t i = off + (c == FC_STRUCT ? 4 : 8);
        RPC_STATUS st = rpc_guarded([&] {
            for (; s[i] != FC_END; i++) {
                unsigned m = s[i];
                if (m >= 1 && m <= 0x10)
                    walked += SimpleTypeMemorySize[m];
                else if (m == FC_POINTER)
                    walked += sizeof(void *);
                else if (m >= FC_STRUCTPAD1 && m <= FC_STRUCTPAD7)
                    walked += m - 0x3C;
                else if (m >= FC_ALIGNM2 && m <= FC_ALIGNM8) {
                    unsigned mask = m == FC_ALIGNM2 ? 1 : m == FC_ALIGNM4 ? 3 : 7;
                    walked = (walked + mask) & ~(uint64_t)mask;
                } else if (m == FC_EMBEDDED_COMPLEX) {
                    walked += s[i + 1];
                    const unsigned char *tgt = &s[i + 2] + (int16_t)(s[i + 2] | s[i + 3] << 8);
                    walked += (uintptr_t)NdrpMemoryIncrement(&msg, nullptr, tgt);
                    i += 3;
                }
            }
        });
        unsigned size = s[off + 2] | s[off + 3] << 8;
        if (st)
            problems.push_back("structure at " + std::to_string(off) + ": walk raised " +
                               std::to_string(st));
        else if (walked != size)
            problems.push_back("structure at " + std::to_string(off) + ": members walk " +
                               std::to_string(walked) + " bytes of " + std::to_string(size));
        uint64_t inc = 0;
        rpc_guarded([&] { inc = (uintptr_t)NdrpMemoryIncrement(&msg, nullptr, &s[off]); });
        if (inc != size)
            problems.push_back("structure at " + std::to_string(off) + ": memory increment " +
                               std::to_string(inc) + " is not its size");
    }
    // Procedure entries name placed types.
    for (size_t i = 0; i < built.proc_format.size();) {
        unsigned k = built.proc_format[i];
        if (k == FC_IN_PARAM_BASETYPE || k == FC_RETURN_PARAM_BASETYPE) {
            i += 2;
        } else if (k >= FC_IN_PARAM && k <= FC_RETURN_PARAM) {
            unsigned off = built.proc_format[i + 2] | built.proc_format[i + 3] << 8;
            if (!starts.count(off))
                problems.push_back("procedure entry at " + std::to_string(i) + " names no type");
            i += 4;
        } else if (k == FC_END && i + 1 < built.proc_format.size() &&
                   built.proc_format[i + 1] == FC_PAD) {
            i += 2;
        } else {
            problems.push_back("procedure character " + std::to_string(k) + " at " +
                               std::to_string(i));
            break;
        }
    }
    return problems;
}

} // namespace ndrdesc
