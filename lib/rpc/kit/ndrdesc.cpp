// The description builder: turns described types and operations into type and procedure format
// strings. Layout choices follow the LP64 memory layout: a structure is copied as a block (0x15)
// only when it is pointer-free and its memory image equals its wire image; every other
// structure is a complex structure whose member walk is computed from the field offsets.
#include <deque>
#include <map>
#include <string.h>
#include <tuple>

#include "core/alloc.h"
#include "rpc/ndrdesc.h"

namespace ndrdesc {

enum class K {
    Simple,
    Ptr,
    CStr,
    WStr,
    BCStr,
    BWStr,
    Fixed,
    Conf,
    Var,
    ConfVar,
    Union,
    EncUnion,
    ByteCount,
    Context,
    Struct
};

struct Type {
    K k;
    uint8_t fc = 0;    // simple type, pointer kind, discriminant type or context flags
    uint8_t attrs = 0; // pointer attributes or rundown index
    const Type *sub = nullptr;
    Correl c1, c2;
    uint32_t count = 0;
    std::vector<Arm> arms;
    Default dflt = Default::None;
    size_t size = 0, align = 1;
    std::vector<Field> fields;
    std::string name;
};

namespace {

// The type pool, its lock and the registry live as long as the process and are never
// destroyed: a daemon may end while one of its threads still builds or runs an interface.
std::deque<Type> &pool() {
    static std::deque<Type> &p = *new std::deque<Type>;
    return p;
}

std::mutex &pool_lock() {
    static std::mutex &m = *new std::mutex;
    return m;
}

Type *make(K k) {
    std::lock_guard<std::mutex> g(pool_lock());
    pool().push_back(Type{});
    pool().back().k = k;
    return &pool().back();
}

Correl with_op(Correl c, uint8_t op) {
    c.op = op;
    return c;
}

uint8_t signed_form(uint8_t fc) {
    switch (fc) {
    case FC_USMALL:
        return FC_SMALL;
    case FC_USHORT:
        return FC_SHORT;
    case FC_ULONG:
        return FC_LONG;
    default:
        return fc;
    }
}

// Memory size and wire alignment mask of a type as a member or element.
size_t mem_size(const Type *t) {
    switch (t->k) {
    case K::Simple:
        return SimpleTypeMemorySize[t->fc];
    case K::Ptr:
    case K::Context:
        return sizeof(void *);
    case K::Fixed:
        return mem_size(t->sub) * t->count;
    case K::BCStr:
        return t->count; // a char array of the bound
    case K::BWStr:
        return t->count * 2; // the engine's room: multibyte text never outgrows its UTF-16 form
    case K::Struct:
    case K::Union:
    case K::EncUnion:
        return t->size;
    default:
        return 0;
    }
}

unsigned wire_align(const Type *t);

unsigned struct_wire_align(const Type *t) {
    unsigned a = 0;
    for (const Field &f : t->fields)
        a = std::max(a, wire_align(f.type));
    return a;
}

unsigned wire_align(const Type *t) {
    switch (t->k) {
    case K::Simple:
        return SimpleTypeAlignment[t->fc];
    case K::Fixed:
        return wire_align(t->sub);
    case K::Struct:
        return struct_wire_align(t);
    case K::Conf:
    case K::Var:
    case K::ConfVar:
        return std::max(3u, wire_align(t->sub));
    case K::Union:
    case K::EncUnion: {
        unsigned a = SimpleTypeAlignment[t->fc];
        for (const Arm &arm : t->arms)
            if (arm.type)
                a = std::max(a, wire_align(arm.type));
        return a;
    }
    default:
        return 3;
    }
}

bool is_image(const Type *t);

// A structure whose memory image is its wire image: pointer-free, naturally placed fields and
// no trailing padding.
bool struct_is_image(const Type *t) {
    size_t wpos = 0;
    for (const Field &f : t->fields) {
        if (!is_image(f.type))
            return false;
        unsigned mask = wire_align(f.type);
        wpos = (wpos + mask) & ~(size_t)mask;
        if (wpos != f.offset)
            return false;
        wpos += mem_size(f.type);
    }
    return wpos == t->size;
}

bool is_image(const Type *t) {
    switch (t->k) {
    case K::Simple:
        return t->fc != FC_ENUM16 && t->fc != FC_IGNORE &&
               SimpleTypeMemorySize[t->fc] == SimpleTypeBufferSize[t->fc];
    case K::Fixed:
        return is_image(t->sub);
    case K::Struct:
        return struct_is_image(t);
    default:
        return false;
    }
}

bool is_tail(const Type *t) {
    return t->k == K::Conf || t->k == K::ConfVar || t->k == K::CStr || t->k == K::WStr;
}

// Where correlations of a type being emitted are resolved: the structure holding it, whether it
// is reached through a pointer member, and (inline) its offset in the structure.
struct Ctx {
    const Type *s = nullptr;
    bool via_pointer = false;
    size_t at = 0;
    bool operator<(const Ctx &o) const {
        return std::tie(s, via_pointer, at) < std::tie(o.s, o.via_pointer, o.at);
    }
};

struct Emitter {
    std::vector<unsigned char> out;
    std::map<std::pair<const Type *, Ctx>, size_t> done;
    std::vector<std::tuple<size_t, const Type *, Ctx>> fixups;
    std::vector<std::pair<const Type *, uint16_t>> offsets;
    std::string error;

    void b(std::initializer_list<int> list) {
        for (int v : list)
            out.push_back((unsigned char)v);
    }
    void u16(unsigned v) { b({(int)(v & 0xFF), (int)(v >> 8 & 0xFF)}); }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void ref(const Type *t, Ctx ctx) {
        fixups.push_back({out.size(), t, ctx});
        u16(0);
    }
    void fail(const std::string &what) {
        if (error.empty())
            error = what;
    }

    void correl(const Correl &c, Ctx ctx) {
        if (c.kind == 0xFF) {
            fail("a correlation is missing");
            b({0, 0, 0, 0});
            return;
        }
        if (c.kind == FC_CONSTANT_CONFORMANCE) {
            if (c.value > 0xFFFFFF)
                fail("a constant above 0xFFFFFF");
            b({0x40, (int)(c.value >> 16 & 0xFF)});
            u16(c.value & 0xFFFF);
            return;
        }
        if (c.kind == FC_TOP_LEVEL_CONFORMANCE && !c.field) {
            b({0x20 | 0x9, c.op});
            u16(c.value);
            return;
        }
        if (c.op == FC_CALLBACK) {
            b({(ctx.s ? (ctx.via_pointer ? 0x10 : 0x00) : 0x20) | 0x9, FC_CALLBACK});
            u16(c.value);
            return;
        }
        if (!ctx.s) {
            fail(std::string("field correlation \"") + c.field + "\" outside a structure");
            b({0, 0, 0, 0});
            return;
        }
        const Field *f = nullptr;
        for (const Field &g : ctx.s->fields)
            if (!strcmp(g.name, c.field))
                f = &g;
        if (!f) {
            fail(std::string("no field \"") + c.field + "\" in " + ctx.s->name);
            b({0, 0, 0, 0});
            return;
        }
        int type;
        if (c.op == FC_DEREFERENCE) {
            type = f->size == sizeof(void *) ? 0x9 : -1;
        } else {
            switch (f->size) {
            case 1:
                type = f->is_signed ? 0x3 : 0x4;
                break;
            case 2:
                type = f->is_signed ? 0x6 : 0x7;
                break;
            case 4:
                type = f->is_signed ? 0x8 : 0x9;
                break;
            default:
                type = -1;
            }
        }
        if (type < 0 || (f->type && f->type->k != K::Simple && c.op != FC_DEREFERENCE))
            fail(std::string("field \"") + c.field + "\" of " + ctx.s->name +
                 " has no count width");
        int64_t off = ctx.via_pointer ? (int64_t)f->offset : (int64_t)f->offset - (int64_t)ctx.at;
        b({(ctx.via_pointer ? 0x10 : 0x00) | (type & 0xF), c.op});
        u16((unsigned)(off & 0xFFFF));
    }

    // The element part of an array layout.
    void element(const Type *e, Ctx ctx) {
        if (e->k == K::Simple) {
            b({signed_form(e->fc)});
        } else if (e->k == K::Ptr) {
            pointer_desc(e, ctx);
        } else {
            b({FC_EMBEDDED_COMPLEX, 0});
            ref(e, ctx);
        }
    }

    void pointer_desc(const Type *p, Ctx member_ctx) {
        const Type *t = p->sub;
        bool simple_ptr =
            t->k == K::Simple || ((t->k == K::CStr || t->k == K::WStr) && t->c1.kind == 0xFF);
        if (simple_ptr) {
            uint8_t c = t->k == K::Simple ? signed_form(t->fc)
                        : t->k == K::CStr ? FC_C_CSTRING
                                          : FC_C_WSTRING;
            b({p->fc, p->attrs | FC_SIMPLE_POINTER, c, FC_PAD});
            return;
        }
        // A pointer to a pointer hands its routines the pointed-to pointer.
        b({p->fc, p->attrs | (t->k == K::Ptr ? FC_POINTER_DEREF : 0)});
        Ctx pointee = member_ctx;
        pointee.via_pointer = member_ctx.s != nullptr;
        pointee.at = 0;
        if (t->k == K::Struct || t->k == K::Ptr)
            pointee = Ctx{};
        ref(t, pointee);
    }

    void pad_codes(size_t n) {
        while (n) {
            size_t k = std::min<size_t>(n, 7);
            b({(int)(0x3C + k)});
            n -= k;
        }
    }

    void structure(const Type *t) {
        unsigned walign = struct_wire_align(t);
        if (walign + 1 > t->align)
            fail(t->name + ": wire alignment above alignof");
        if (struct_is_image(t)) {
            b({FC_STRUCT, (int)walign});
            u16((unsigned)t->size);
            size_t at = 0;
            for (const Field &f : t->fields) {
                // A field placed past the end of the one before is aligned (u16 then u32).
                if (f.offset > at) {
                    unsigned mask = wire_align(f.type);
                    b({mask == 1 ? FC_ALIGNM2 : mask == 3 ? FC_ALIGNM4 : FC_ALIGNM8});
                }
                at = f.offset + mem_size(f.type);
                if (f.type->k == K::Simple) {
                    b({signed_form(f.type->fc)});
                } else {
                    b({FC_EMBEDDED_COMPLEX, 0});
                    ref(f.type, Ctx{t, false, f.offset});
                }
            }
            b({FC_END});
            return;
        }
        const Field *tail = nullptr;
        if (!t->fields.empty() && is_tail(t->fields.back().type))
            tail = &t->fields.back();
        size_t fixed = tail ? tail->offset : t->size;
        std::vector<const Field *> pointers;
        b({FC_BOGUS_STRUCT, (int)walign});
        u16((unsigned)fixed);
        if (tail)
            ref(tail->type, Ctx{t, false, tail->offset});
        else
            u16(0);
        size_t plist_field = out.size();
        u16(0);
        size_t cursor = 0;
        for (const Field &f : t->fields) {
            if (&f == tail)
                break;
            if (f.offset < cursor) {
                fail(t->name + ": field " + f.name + " overlaps");
                return;
            }
            pad_codes(f.offset - cursor);
            cursor = f.offset;
            const Type *ft = f.type;
            size_t msize = mem_size(ft);
            if (msize != f.size)
                fail(t->name + ": field " + f.name + " has memory size " + std::to_string(f.size) +
                     ", its form " + std::to_string(msize));
            if (ft->k == K::Simple) {
                b({signed_form(ft->fc)});
            } else if (ft->k == K::Ptr) {
                b({FC_POINTER});
                pointers.push_back(&f);
            } else if (ft->k == K::Struct || ft->k == K::Fixed || ft->k == K::Union ||
                       ft->k == K::EncUnion || ft->k == K::Var || ft->k == K::BCStr ||
                       ft->k == K::BWStr) {
                b({FC_EMBEDDED_COMPLEX, 0});
                ref(ft, Ctx{t, false, f.offset});
            } else {
                fail(t->name + ": field " + f.name + " cannot be a member");
            }
            cursor += f.size;
        }
        if (tail) {
            size_t want = tail->offset;
            if (tail->type->k == K::WStr)
                want &= ~(size_t)1;
            pad_codes(want > cursor ? want - cursor : 0);
        } else {
            pad_codes(t->size > cursor ? t->size - cursor : 0);
        }
        b({FC_END});
        if (!pointers.empty()) {
            size_t at = out.size();
            int16_t d = (int16_t)(at - plist_field);
            out[plist_field] = (unsigned char)(d & 0xFF);
            out[plist_field + 1] = (unsigned char)(d >> 8 & 0xFF);
            for (const Field *f : pointers)
                pointer_desc(f->type, Ctx{t, true, 0});
        }
    }

    void array(const Type *t, Ctx ctx) {
        const Type *e = t->sub;
        bool image = is_image(e);
        unsigned walign = wire_align(e);
        uint64_t esize = mem_size(e);
        if (!esize)
            fail("an array element without a memory size");
        switch (t->k) {
        case K::Fixed: {
            uint64_t total = esize * t->count;
            if (image) {
                if (total > 0xFFFF) {
                    b({FC_LGFARRAY, (int)walign});
                    u32((uint32_t)total);
                } else {
                    b({FC_SMFARRAY, (int)walign});
                    u16((unsigned)total);
                }
                element(e, ctx);
                b({FC_END});
                return;
            }
            if (t->count > 0xFFFF)
                fail("a complex fixed array of more than 65535 elements");
            b({FC_BOGUS_ARRAY, (int)walign});
            u16(t->count);
            u32(0xFFFFFFFF);
            u32(0xFFFFFFFF);
            break;
        }
        case K::Conf:
            if (image) {
                b({FC_CARRAY, (int)walign});
                u16((unsigned)esize);
                correl(t->c1, ctx);
                element(e, ctx);
                b({FC_END});
                return;
            }
            b({FC_BOGUS_ARRAY, (int)walign});
            u16(0);
            correl(t->c1, ctx);
            u32(0xFFFFFFFF);
            break;
        case K::Var:
            if (image && esize * t->count <= 0xFFFF) {
                b({FC_SMVARRAY, (int)walign});
                u16((unsigned)(esize * t->count));
                u16(t->count);
                u16((unsigned)esize);
                correl(t->c2, ctx);
                element(e, ctx);
                b({FC_END});
                return;
            }
            if (t->count > 0xFFFF)
                fail("a complex varying array of more than 65535 elements");
            b({FC_BOGUS_ARRAY, (int)walign});
            u16(t->count);
            u32(0xFFFFFFFF);
            correl(t->c2, ctx);
            break;
        default: // ConfVar
            if (image) {
                b({FC_CVARRAY, (int)walign});
                u16((unsigned)esize);
                correl(t->c1, ctx);
                correl(t->c2, ctx);
                element(e, ctx);
                b({FC_END});
                return;
            }
            b({FC_BOGUS_ARRAY, (int)walign});
            u16(0);
            correl(t->c1, ctx);
            correl(t->c2, ctx);
            break;
        }
        element(e, ctx);
        b({FC_PAD, FC_END});
    }

    void union_of(const Type *t, Ctx ctx) {
        size_t body_size = t->size;
        if (t->k == K::EncUnion) {
            if (t->count > 15 || t->count >= t->size)
                fail("an encapsulated union's body beyond 15 bytes from its discriminant");
            b({FC_ENCAPSULATED_UNION, (int)(t->count << 4 | t->fc)});
            body_size = t->size - t->count;
            ctx = Ctx{};
        } else {
            b({FC_NON_ENCAPSULATED_UNION, t->fc});
            correl(t->c1, ctx);
            size_t table_field = out.size();
            u16(0);
            size_t at = out.size();
            int16_t d = (int16_t)(at - table_field);
            out[table_field] = (unsigned char)(d & 0xFF);
            out[table_field + 1] = (unsigned char)(d >> 8 & 0xFF);
        }
        unsigned arm_align = 0;
        for (const Arm &a : t->arms)
            if (a.type)
                arm_align = std::max(arm_align, wire_align(a.type));
        u16((unsigned)body_size);
        u16(arm_align << 12 | (unsigned)t->arms.size());
        Ctx arm_ctx = ctx;
        for (const Arm &a : t->arms) {
            u32((uint32_t)a.value);
            arm(a.type, arm_ctx);
        }
        if (t->dflt == Default::None)
            u16(0xFFFF);
        else if (t->dflt == Default::Empty)
            u16(0);
        else
            arm(t->sub, arm_ctx);
    }

    void arm(const Type *a, Ctx ctx) {
        if (!a)
            u16(0);
        else if (a->k == K::Simple)
            u16(0x8000 | signed_form(a->fc));
        else
            ref(a, ctx);
    }

    // Places the type (once per context) and everything it refers to.
    size_t emit(const Type *t, Ctx ctx) {
        // Types whose bytes never depend on a context share one copy.
        bool contextual = t->k == K::Conf || t->k == K::Var || t->k == K::ConfVar ||
                          t->k == K::Union || t->k == K::ByteCount ||
                          ((t->k == K::CStr || t->k == K::WStr) && t->c1.kind != 0xFF) ||
                          (t->k == K::Fixed && !is_image(t->sub)) || t->k == K::Ptr;
        if (!contextual)
            ctx = Ctx{};
        auto key = std::make_pair(t, ctx);
        auto it = done.find(key);
        if (it != done.end())
            return it->second;
        size_t at = out.size();
        done[key] = at;
        offsets.push_back({t, (uint16_t)at});
        switch (t->k) {
        case K::Simple:
            b({signed_form(t->fc), FC_PAD});
            break;
        case K::Ptr:
            pointer_desc(t, ctx);
            break;
        case K::CStr:
        case K::WStr:
            b({t->k == K::CStr ? FC_C_CSTRING : FC_C_WSTRING});
            if (t->c1.kind != 0xFF) {
                b({FC_STRING_SIZED});
                correl(t->c1, ctx);
            } else {
                b({FC_PAD});
            }
            break;
        case K::BCStr:
        case K::BWStr:
            b({t->k == K::BCStr ? FC_CSTRING : FC_WSTRING, FC_PAD});
            u16(t->count);
            break;
        case K::Fixed:
        case K::Conf:
        case K::Var:
        case K::ConfVar:
            array(t, ctx);
            break;
        case K::Union:
        case K::EncUnion:
            union_of(t, ctx);
            break;
        case K::ByteCount:
            if (t->sub->k == K::Simple) {
                b({FC_BYTE_COUNT_POINTER, signed_form(t->sub->fc)});
                correl(t->c1, ctx);
            } else {
                b({FC_BYTE_COUNT_POINTER, FC_PAD});
                correl(t->c1, ctx);
                ref(t->sub, Ctx{});
            }
            break;
        case K::Context:
            b({FC_BIND_CONTEXT, t->fc, t->attrs, 0});
            break;
        case K::Struct:
            structure(t);
            break;
        }
        // Referred types go behind, until nothing is left unplaced.
        for (size_t i = 0; i < fixups.size(); i++) {
            auto [pos, target, tctx] = fixups[i];
            emit(target, tctx);
        }
        return at;
    }

    void resolve() {
        for (auto &[pos, target, tctx] : fixups) {
            bool contextual = done.count({target, tctx});
            size_t at = contextual ? done[{target, tctx}] : done[{target, Ctx{}}];
            int64_t d = (int64_t)at - (int64_t)pos;
            if (d < -32768 || d > 32767)
                fail("a format offset beyond 16 bits");
            out[pos] = (unsigned char)(d & 0xFF);
            out[pos + 1] = (unsigned char)(d >> 8 & 0xFF);
        }
    }
};

} // namespace

Correl Correl::deref() const {
    return with_op(*this, FC_DEREFERENCE);
}
Correl Correl::div2() const {
    return with_op(*this, FC_DIV_2);
}
Correl Correl::mul2() const {
    return with_op(*this, FC_MULT_2);
}
Correl Correl::add1() const {
    return with_op(*this, FC_ADD_1);
}
Correl Correl::sub1() const {
    return with_op(*this, FC_SUB_1);
}

Correl field(const char *name) {
    Correl c;
    c.kind = 0x00;
    c.field = name;
    return c;
}
Correl param(uint16_t offset) {
    Correl c;
    c.kind = FC_TOP_LEVEL_CONFORMANCE;
    c.value = offset;
    return c;
}
Correl constant(uint32_t value) {
    Correl c;
    c.kind = FC_CONSTANT_CONFORMANCE;
    c.value = value;
    return c;
}
Correl expr(uint16_t index) {
    Correl c;
    c.kind = 0x00;
    c.op = FC_CALLBACK;
    c.value = index;
    return c;
}

const Type *simple(uint8_t fc) {
    Type *t = make(K::Simple);
    t->fc = fc;
    return t;
}

static const Type *pointer(uint8_t kind, const Type *pointee, uint8_t attrs) {
    Type *t = make(K::Ptr);
    t->fc = kind;
    t->attrs = attrs & (FC_ALLOCATE_ALL_NODES | FC_DONT_FREE | FC_ALLOCED_ON_STACK);
    t->sub = pointee;
    return t;
}
const Type *unique(const Type *p, uint8_t attrs) {
    return pointer(FC_UP, p, attrs);
}
const Type *ref(const Type *p, uint8_t attrs) {
    return pointer(FC_RP, p, attrs);
}
const Type *full(const Type *p, uint8_t attrs) {
    return pointer(FC_FP, p, attrs);
}
const Type *cstring() {
    return make(K::CStr);
}
const Type *wstring() {
    return make(K::WStr);
}
const Type *sized_cstring(Correl size) {
    Type *t = make(K::CStr);
    t->c1 = size;
    return t;
}
const Type *sized_wstring(Correl size) {
    Type *t = make(K::WStr);
    t->c1 = size;
    return t;
}
const Type *bounded_cstring(uint16_t bound) {
    Type *t = make(K::BCStr);
    t->count = bound;
    return t;
}
const Type *bounded_wstring(uint16_t bound) {
    Type *t = make(K::BWStr);
    t->count = bound;
    return t;
}
const Type *fixed_array(const Type *e, uint32_t count) {
    Type *t = make(K::Fixed);
    t->sub = e;
    t->count = count;
    return t;
}
const Type *conformant_array(const Type *e, Correl size) {
    Type *t = make(K::Conf);
    t->sub = e;
    t->c1 = size;
    return t;
}
const Type *varying_array(const Type *e, uint32_t count, Correl length) {
    Type *t = make(K::Var);
    t->sub = e;
    t->count = count;
    t->c2 = length;
    return t;
}
const Type *conformant_varying_array(const Type *e, Correl size, Correl length) {
    Type *t = make(K::ConfVar);
    t->sub = e;
    t->c1 = size;
    t->c2 = length;
    return t;
}
const Type *union_of(size_t size, size_t align, uint8_t disc_fc, Correl disc,
                     std::initializer_list<Arm> arms, Default dflt, const Type *default_type) {
    Type *t = make(K::Union);
    t->size = size;
    t->align = align;
    t->fc = disc_fc;
    t->c1 = disc;
    t->arms = arms;
    t->dflt = dflt;
    t->sub = default_type;
    return t;
}
const Type *encapsulated_union(size_t size, size_t align, uint8_t disc_fc, size_t body_offset,
                               std::initializer_list<Arm> arms, Default dflt,
                               const Type *default_type) {
    Type *t = make(K::EncUnion);
    t->size = size;
    t->align = align;
    t->fc = disc_fc;
    t->count = (uint32_t)body_offset;
    t->arms = arms;
    t->dflt = dflt;
    t->sub = default_type;
    return t;
}
const Type *byte_count(const Type *pointee, Correl count) {
    Type *t = make(K::ByteCount);
    t->sub = pointee;
    t->c1 = count;
    return t;
}
const Type *context_handle(uint8_t flags, uint8_t rundown) {
    Type *t = make(K::Context);
    t->fc = flags;
    t->attrs = rundown;
    return t;
}
const Type *structure(const char *name, size_t size, size_t align,
                      std::initializer_list<Field> fields) {
    Type *t = make(K::Struct);
    t->name = name;
    t->size = size;
    t->align = align;
    t->fields = fields;
    return t;
}

Built::Built(const Built &other) {
    *this = other;
}

Built &Built::operator=(const Built &other) {
    if (this == &other)
        return *this;
    name = other.name;
    type_format = other.type_format;
    proc_format = other.proc_format;
    op_offsets = other.op_offsets;
    type_offsets = other.type_offsets;
    descriptor = other.descriptor;
    error = other.error;
    descriptor.format = type_format.size() >= 2 ? type_format.data() + 2 : nullptr;
    return *this;
}

uint16_t Built::offset_of(const Type *type) const {
    for (auto &[t, off] : type_offsets)
        if (t == type)
            return off;
    return 0xFFFF;
}

Built build(const Interface &iface) {
    Built built;
    built.name = iface.name ? iface.name : "";
    Emitter em;
    for (const Type *t : iface.types)
        em.emit(t, Ctx{});
    std::map<std::vector<unsigned char>, uint16_t> entries;
    std::vector<std::vector<unsigned char>> op_entries;
    for (const std::vector<Param> &op : iface.operations) {
        std::vector<unsigned char> e;
        for (const Param &p : op) {
            if (p.type->k == K::Simple && (p.dir == Dir::In || p.dir == Dir::Return)) {
                e.push_back(p.dir == Dir::In ? FC_IN_PARAM_BASETYPE : FC_RETURN_PARAM_BASETYPE);
                e.push_back(signed_form(p.type->fc));
                continue;
            }
            size_t at = em.emit(p.type, Ctx{});
            unsigned char kind = p.dir == Dir::In      ? FC_IN_PARAM
                                 : p.dir == Dir::InOut ? FC_IN_OUT_PARAM
                                 : p.dir == Dir::Out   ? FC_OUT_PARAM
                                                       : FC_RETURN_PARAM;
            e.insert(e.end(), {kind, 0x01, (unsigned char)(at & 0xFF), (unsigned char)(at >> 8)});
        }
        e.push_back(FC_END);
        e.push_back(FC_PAD);
        op_entries.push_back(e);
    }
    em.resolve();
    for (const std::vector<unsigned char> &e : op_entries) {
        auto it = entries.find(e);
        if (it == entries.end()) {
            it = entries.emplace(e, (uint16_t)built.proc_format.size()).first;
            built.proc_format.insert(built.proc_format.end(), e.begin(), e.end());
        }
        built.op_offsets.push_back(it->second);
    }
    if (em.out.size() > 0xFFFF)
        em.fail("the type format string passes 64 KiB");
    built.type_format = {0, 0};
    built.type_format.insert(built.type_format.end(), em.out.begin(), em.out.end());
    built.type_offsets = em.offsets;
    built.error = em.error;
    NdrStubDescriptor &d = built.descriptor;
    d = {};
    d.interface_record = iface.record;
    d.alloc = lmcalloc;
    d.free = lmfree;
    d.check_bounds = 0;
    d.version = NDR_STUB_VERSION;
    d.generator_version = NDR_GENERATOR_VERSION;
    d.format = built.type_format.data() + 2;
    return built;
}

uint8_t simple_code(const Type *t) {
    return t && t->k == K::Simple ? t->fc : 0;
}

const Type *pointee(const Type *t) {
    return t && t->k == K::Ptr ? t->sub : nullptr;
}

const Type *element(const Type *t) {
    return t && (t->k == K::Fixed || t->k == K::Conf || t->k == K::Var || t->k == K::ConfVar)
               ? t->sub
               : nullptr;
}

size_t memory_size(const Type *t) {
    return t ? mem_size(t) : 0;
}

bool has_full_pointers(const Type *t) {
    if (!t)
        return false;
    if (t->k == K::Ptr && t->fc == FC_FP)
        return true;
    if (has_full_pointers(t->sub))
        return true;
    for (const Arm &a : t->arms)
        if (has_full_pointers(a.type))
            return true;
    for (const Field &f : t->fields)
        if (has_full_pointers(f.type))
            return true;
    return false;
}

static std::vector<Description *> &registry() {
    static std::vector<Description *> &r = *new std::vector<Description *>;
    return r;
}

Description::Description(Interface (*maker)()) : maker_(maker) {
    std::lock_guard<std::mutex> g(pool_lock());
    registry().push_back(this);
}

const Built &Description::get() {
    std::call_once(once_, [this] {
        built_ = build(maker_());
        built_.descriptor.format = built_.type_format.data() + 2;
    });
    return built_;
}

const std::vector<Description *> &registered() {
    return registry();
}

const Type *uuid_type() {
    static const Type *t =
        NDRDESC_STRUCT(UUID, NDRDESC_FIELD(UUID, time_low, simple(FC_ULONG)),
                       NDRDESC_FIELD(UUID, time_mid, simple(FC_USHORT)),
                       NDRDESC_FIELD(UUID, time_hi_and_version, simple(FC_USHORT)),
                       NDRDESC_FIELD(UUID, clock_seq_hi_and_reserved, simple(FC_USMALL)),
                       NDRDESC_FIELD(UUID, clock_seq_low, simple(FC_USMALL)),
                       NDRDESC_FIELD(UUID, node, fixed_array(simple(FC_BYTE), 6)));
    return t;
}

const Type *if_id_type() {
    static const Type *t =
        NDRDESC_STRUCT(RpcSyntaxId, NDRDESC_FIELD(RpcSyntaxId, uuid, uuid_type()),
                       NDRDESC_FIELD(RpcSyntaxId, major, simple(FC_USHORT)),
                       NDRDESC_FIELD(RpcSyntaxId, minor, simple(FC_USHORT)));
    return t;
}

} // namespace ndrdesc
