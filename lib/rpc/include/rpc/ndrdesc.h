// Interface descriptions for the NDR engine, written once in C++ over the real memory
// structures: a field list per structure (offsets, sizes and alignments from the compiler), the
// NDR form of every field and parameter, and the operations' parameter lists. Building a
// description gives its type and procedure format strings and a filled stub descriptor, once per
// process on first use; client and server stubs share the same strings. A verifier checks a
// built description and a disassembler prints a format string one element per line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "rpc/ndr.h"

namespace ndrdesc {

struct Type;

// Where a count, length or discriminant comes from.
struct Correl {
    uint8_t kind = 0xFF; // 0x00 field (resolved to 0x00 or 0x10), 0x20, 0x40, or 0xFF none
    uint8_t op = 0;
    const char *field = nullptr;
    uint32_t value = 0; // parameter offset, constant or expression index
    Correl deref() const;
    Correl div2() const;
    Correl mul2() const;
    Correl add1() const;
    Correl sub1() const;
};

// A field of the structure being described (inline arrays and unions: of their own structure;
// pointees: of the structure the pointer member belongs to).
Correl field(const char *name);
// A top-level parameter at this offset from the stack top.
Correl param(uint16_t offset);
Correl constant(uint32_t value);
// An expression routine of the stub descriptor, by index.
Correl expr(uint16_t index);

const Type *simple(uint8_t fc);
const Type *unique(const Type *pointee, uint8_t attrs = 0);
const Type *ref(const Type *pointee, uint8_t attrs = 0);
const Type *full(const Type *pointee, uint8_t attrs = 0);
const Type *cstring();
const Type *wstring();
const Type *sized_cstring(Correl size);
const Type *sized_wstring(Correl size);
const Type *bounded_cstring(uint16_t bound);
const Type *bounded_wstring(uint16_t bound);
const Type *fixed_array(const Type *element, uint32_t count);
const Type *conformant_array(const Type *element, Correl size);
const Type *varying_array(const Type *element, uint32_t count, Correl length);
const Type *conformant_varying_array(const Type *element, Correl size, Correl length);

// A union arm: the case value and its type (null: an empty arm).
struct Arm {
    int32_t value;
    const Type *type;
};
enum class Default { None, Empty, Arm };
// A non-encapsulated union of the given memory size and alignment; the discriminant of type
// disc_fc comes from the correlation.
const Type *union_of(size_t size, size_t align, uint8_t disc_fc, Correl discriminant,
                     std::initializer_list<Arm> arms, Default dflt = Default::None,
                     const Type *default_type = nullptr);
// An encapsulated union: a structure of the given memory size and alignment holding the
// discriminant of type disc_fc at its start and the union body at body_offset (at most 15).
const Type *encapsulated_union(size_t size, size_t align, uint8_t disc_fc, size_t body_offset,
                               std::initializer_list<Arm> arms, Default dflt = Default::None,
                               const Type *default_type = nullptr);
const Type *byte_count(const Type *pointee, Correl count);
// Context handle: flags 0x80 pointer to the handle, 0x40 in, 0x20 out; the rundown index.
const Type *context_handle(uint8_t flags, uint8_t rundown = 0);
// The UUID and the interface identifier (UUID and version words), as the interfaces' own
// descriptions carry them.
const Type *uuid_type();
const Type *if_id_type();

struct Field {
    const char *name;
    size_t offset, size, align;
    bool is_signed;
    const Type *type;
};

const Type *structure(const char *name, size_t size, size_t align,
                      std::initializer_list<Field> fields);

template <class S> const Type *structure_of(const char *name, std::initializer_list<Field> fields) {
    static_assert(std::is_standard_layout_v<S>, "NDR descriptions need standard-layout types");
    return structure(name, sizeof(S), alignof(S), fields);
}

#define NDRDESC_FIELD(S, m, t)                                                                     \
    ::ndrdesc::Field {                                                                             \
#m, offsetof(S, m), sizeof(((S *)nullptr)->m), alignof(decltype(((S *)nullptr)->m)),       \
            std::is_signed_v < std::remove_all_extents_t < decltype(((S *)nullptr)->m)>>, t        \
    }
#define NDRDESC_STRUCT(S, ...) ::ndrdesc::structure_of<S>(#S, {__VA_ARGS__})

enum class Dir { In, InOut, Out, Return };
struct Param {
    Dir dir;
    const Type *type;
};

struct Interface {
    const char *name;
    const RpcInterfaceRecord *record;
    std::vector<std::vector<Param>> operations;
    std::vector<const Type *> types; // described types that no operation names
};

// A built description: immutable once made.
struct Built {
    std::string name;
    std::vector<unsigned char> type_format; // 2-byte pad, then the types
    std::vector<unsigned char> proc_format;
    std::vector<uint16_t> op_offsets;                            // into proc_format, per operation
    std::vector<std::pair<const Type *, uint16_t>> type_offsets; // past the pad
    NdrStubDescriptor descriptor;
    std::string error; // empty when the description could be built
    uint16_t offset_of(const Type *type) const;

    // The descriptor's format points into this object's own type_format, also in a copy.
    Built() = default;
    Built(const Built &other);
    Built &operator=(const Built &other);
    Built(Built &&) = default;
    Built &operator=(Built &&) = default;
};

Built build(const Interface &iface);

// The description of an interface, built on first use by its maker.
class Description {
public:
    explicit Description(Interface (*maker)());
    const Built &get();

private:
    Interface (*maker_)();
    std::once_flag once_;
    Built built_;
};

// Every description of this process, in the order of construction.
const std::vector<Description *> &registered();

// What the stub frames ask of a described type: its simple-type character (0 for other
// types), what a pointer points at (null for other types), its memory size (0 where it has
// none of its own: strings and conformant arrays; an element's size when it is one), and whether
// full pointers appear under it.
uint8_t simple_code(const Type *type);
const Type *pointee(const Type *type);
const Type *element(const Type *type); // of an array, else null
size_t memory_size(const Type *type);
bool has_full_pointers(const Type *type);

// Problems found in a built description, one line each; empty when sound.
std::vector<std::string> verify(const Built &built);

// One line per element of the type at offset (past the pad) and everything it refers to.
std::string disassemble(const Built &built, uint16_t offset);
// The whole type format string.
std::string disassemble(const Built &built);

} // namespace ndrdesc
