// The NDR engine on arbitrary received bytes: memory sizing, then unmarshalling and freeing of
// one type of the test catalogue, as server (buffer reuse on) or client, optionally under a
// big-endian label converted first. Byte 0 picks the type, byte 1 the mode (bit 0 client, bit 1
// big-endian); the rest is the received buffer, in a block of exactly its size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fmtasm.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace {

// Offsets inside each format are relative to the field, as the stubs' formats have them.
const std::vector<std::vector<unsigned char>> kTypes = {
    {FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD},
    {FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD},
    {FC_C_CSTRING, FC_PAD},
    {FC_C_WSTRING, FC_PAD},
    {FC_CVARRAY, 7, 8, 0, 0x40, 0, 5, 0, 0x40, 0, 0, 0, FC_HYPER, FC_END},
    {FC_CARRAY, 1, 2, 0, 0x40, 0, 3, 0, FC_SHORT, FC_END},
    {FC_SMFARRAY, 3, 8, 0, FC_LONG, FC_END},
    {FC_SMVARRAY, 1, 10, 0, 5, 0, 2, 0, 0x40, 0, 2, 0, FC_SHORT, FC_END},
    {FC_STRUCT, 3, 8, 0, FC_LONG, FC_SHORT, FC_SHORT, FC_END},
    {FC_CSTRUCT, 3, 4, 0, 6,    0, FC_LONG, FC_END, FC_PAD,  FC_PAD,
     FC_CARRAY,  0, 1, 0, 0x40, 0, 3,       0,      FC_BYTE, FC_END},
    {FC_CSTRING, FC_PAD, 8, 0},
    {FC_WSTRING, FC_PAD, 8, 0},
    {FC_SSTRING, 2, 4, 0},
    {FC_UP, FC_ALLOCATE_ALL_NODES | FC_POINTER_DEREF, 2, 0, FC_UP, FC_SIMPLE_POINTER, FC_LONG,
     FC_PAD},
    {FC_UP, 0, 0xFE, 0xFF},
    {FC_FP, 0, 0xFE, 0xFF},
    {FC_UP, 0, 2, 0, FC_STRUCT, 3, 8, 0, FC_LONG, FC_SHORT, FC_SHORT, FC_END},
    {FC_UP, FC_SIMPLE_POINTER, FC_ENUM16, FC_PAD},
    {FC_UP, FC_POINTER_DEREF, 2, 0, FC_UP, FC_SIMPLE_POINTER, FC_C_CSTRING, FC_PAD},
    {FC_OP, 0, 2, 0, FC_C_WSTRING, FC_PAD},
    {FC_UP, FC_DONT_FREE, 2, 0, FC_CVARRAY, 3, 4, 0, 0x40, 0, 4, 0, 0x40, 0, 2, 0, FC_LONG, FC_END},
    // Complex structures with two pointer members, plain and all-nodes.
    {FC_UP,
     0,
     2,
     0,
     FC_BOGUS_STRUCT,
     7,
     16,
     0,
     0,
     0,
     6,
     0,
     FC_POINTER,
     FC_POINTER,
     FC_END,
     FC_PAD,
     FC_UP,
     FC_SIMPLE_POINTER,
     FC_LONG,
     FC_PAD,
     FC_UP,
     FC_SIMPLE_POINTER,
     FC_HYPER,
     FC_PAD},
    {FC_UP,
     FC_ALLOCATE_ALL_NODES,
     2,
     0,
     FC_BOGUS_STRUCT,
     7,
     16,
     0,
     0,
     0,
     6,
     0,
     FC_POINTER,
     FC_POINTER,
     FC_END,
     FC_PAD,
     FC_FP,
     FC_SIMPLE_POINTER,
     FC_LONG,
     FC_PAD,
     FC_UP,
     FC_SIMPLE_POINTER,
     FC_C_WSTRING,
     FC_PAD},
};

// Formats with offsets resolved by the tests' assembler: the first label starts the format.
std::vector<unsigned char> assembled(void (*build)(ndrtest::Asm &a)) {
    ndrtest::Asm a;
    build(a);
    a.at("top");
    return a.bytes;
}

// Unions, complex arrays and the structures the tables reach since: the share container (a complex
// array of structures with wide string pointees, counted by the container), a constant-count array
// of unique pointers, a non-encapsulated union inside the structure carrying its switch, an
// encapsulated union.
const std::vector<std::vector<unsigned char>> kComplexTypes = {
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_UP, 0}).ref("container");
        a.label("container")({FC_BOGUS_STRUCT, 3}).u16(16).u16(0).ref("container_pl");
        a({FC_LONG, 0x40, FC_POINTER, FC_END}).label("container_pl")({FC_UP, 0}).ref("shares");
        a.label("shares")({FC_BOGUS_ARRAY, 3}).u16(0)({0x18, 0}).u16(0).u32(0xFFFFFFFF);
        a({FC_EMBEDDED_COMPLEX, 0}).ref("share1")({FC_PAD, FC_END});
        a.label("share1")({FC_BOGUS_STRUCT, 3}).u16(24).u16(0).ref("share1_pl");
        a({FC_POINTER, FC_LONG, 0x40, FC_POINTER, FC_END}).label("share1_pl");
        a({FC_UP, FC_SIMPLE_POINTER, FC_C_WSTRING, FC_PAD, FC_UP, FC_SIMPLE_POINTER, FC_C_WSTRING,
           FC_PAD});
    }),
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_BOGUS_ARRAY, 3}).u16(0)({0x40, 0, 3, 0})({0x40, 0, 3, 0});
        a({FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    }),
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).u16(0);
        a({FC_LONG, FC_ALIGNM8, FC_EMBEDDED_COMPLEX, 0}).ref("u")({FC_END});
        a.label("u")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
        a.label("arms").u16(8).u16(0x3003).u32(1).u16(0x8008).u32(2).ref("arm_ptr");
        a.u32(3).ref("arm_struct").u16(0xFFFF);
        a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_C_CSTRING, FC_PAD});
        a.label("arm_struct")({FC_STRUCT, 1}).u16(4)({FC_SHORT, FC_SHORT, FC_END});
    }),
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_ENCAPSULATED_UNION, 0x80 | FC_ENUM16}).u16(8).u16(0x3002).u32(1);
        a.u16(0x800B).u32(2).ref("arm_list").u16(0);
        a.label("arm_list")({FC_UP, 0}).ref("top");
    }),
    // A conformant varying structure with a string tail; a hard structure with a union.
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_CVSTRUCT, 3}).u16(4).ref("s")({FC_LONG, FC_END});
        a.label("s")({FC_C_WSTRING, FC_PAD});
    }),
    assembled([](ndrtest::Asm &a) {
        a.label("top")({FC_HARD_STRUCT, 3}).u16(12).u32(0).u16(0xFFFF).u16(4).u16(4).ref("u");
        a({FC_LONG, FC_END});
        a.label("u")({FC_ENCAPSULATED_UNION, 0x40 | FC_ENUM16}).u16(4).u16(0x3001).u32(1);
        a.u16(0x8008).u16(0xFFFF);
    }),
};

void *fuzz_alloc(size_t n, size_t s) {
    return calloc(n, s ? s : 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t pick = data[0] % (kTypes.size() + kComplexTypes.size());
    const unsigned char *format =
        pick < kTypes.size() ? kTypes[pick].data() : kComplexTypes[pick - kTypes.size()].data();
    bool client = data[1] & 1;
    bool big_endian = data[1] & 2;
    size_t n = size - 2;
    unsigned char *buf = (unsigned char *)malloc(n ? n : 1);
    if (n)
        memcpy(buf, data + 2, n);

    NdrStubDescriptor desc = {};
    desc.alloc = fuzz_alloc;
    desc.free = free;
    desc.version = NDR_STUB_VERSION;
    desc.format = format;
    RpcMessage message = {};
    message.buffer = buf;
    message.buffer_length = (uint32_t)n;
    message.data_rep = big_endian ? 0x00000000 : 0x00000010;
    NdrStubMessage msg = {};
    msg.message = &message;
    msg.descriptor = &desc;
    msg.alloc = desc.alloc;
    msg.free = desc.free;
    msg.is_client = client;
    msg.reuse_buffer = !client;
    auto start = [&] {
        msg.buffer = msg.buffer_start = buf;
        msg.buffer_end = buf + n;
    };
    unsigned char c = format[0];

    RPC_STATUS st = 0;
    if (big_endian) {
        const unsigned char params[] = {FC_IN_OUT_PARAM, 0, 0, 0, FC_END, FC_PAD};
        start();
        msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
        st = rpc_guarded([&] { NdrConvert(&msg, params); });
        NdrFullPointerXlatFree(msg.full_ptrs);
    }
    if (!st) {
        start();
        msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
        msg.memory_size = 0;
        rpc_guarded([&] { pfnMemSizeRoutines[c & 0x7F](&msg, format); });
        NdrFullPointerXlatFree(msg.full_ptrs);
        msg.depth = 0;

        start();
        msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
        unsigned char *out = nullptr;
        rpc_guarded([&] { pfnUnmarshallRoutines[c & 0x7F](&msg, &out, format, 0); });
        msg.depth = 0;
        msg.all_nodes = msg.all_nodes_end = nullptr;
        msg.flags = 0;
        // The stub's freeing pass, after success or failure alike.
        if (c >= FC_RP && c <= FC_FP) {
            rpc_guarded([&] { NdrPointerFree(&msg, out, format); });
            // A don't-free pointee belongs to the manager, which releases it (it has no
            // pointees of its own here).
            if ((format[1] & FC_DONT_FREE) && !(out >= buf && out <= buf + n))
                free(out);
        } else {
            if (NdrFreeRoutineFn fn = pfnFreeRoutines[c & 0x7F])
                rpc_guarded([&] { fn(&msg, out, format); });
            if (out && !(out >= buf && out <= buf + n))
                free(out);
        }
        NdrFullPointerXlatFree(msg.full_ptrs);
    }
    free(buf);
    return 0;
}
