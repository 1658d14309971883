// NDR engine: sizing plus marshalling of an enumeration container of 10,000 entries with two
// wide strings each (the SHARE_INFO_1 shape) and of a 64 KiB byte array, first-use building of
// a 50-operation interface's format strings, and a call's full-pointer tables with one pointer;
// on the receiving side, unmarshalling and freeing of the container (client and server), the
// byte array left in place on the server, a three-level nesting at growing sizes and the
// conversion of the big-endian container. Baselines in the same run: the UTF-16 conversion of
// the same strings into a buffer, a memcpy of 64 KiB, a malloc/free pair and the loading of
// the received container buffer.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"
#include "rpc/ndrdesc.h"

namespace {

struct ShareInfo1 {
    char *netname;
    uint32_t type;
    char *remark;
};

struct ShareContainer {
    uint32_t count;
    ShareInfo1 *buffer;
};

struct ByteArray {
    uint32_t size;
    uint8_t *bytes;
};

using namespace ndrdesc;

const Type *share1() {
    static const Type *t =
        NDRDESC_STRUCT(ShareInfo1, NDRDESC_FIELD(ShareInfo1, netname, unique(wstring())),
                       NDRDESC_FIELD(ShareInfo1, type, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo1, remark, unique(wstring())));
    return t;
}

const Type *container() {
    static const Type *t = NDRDESC_STRUCT(
        ShareContainer, NDRDESC_FIELD(ShareContainer, count, simple(FC_ULONG)),
        NDRDESC_FIELD(ShareContainer, buffer, unique(conformant_array(share1(), field("count")))));
    return t;
}

const Type *byte_array() {
    static const Type *t = NDRDESC_STRUCT(
        ByteArray, NDRDESC_FIELD(ByteArray, size, simple(FC_ULONG)),
        NDRDESC_FIELD(ByteArray, bytes, unique(conformant_array(simple(FC_BYTE), field("size")))));
    return t;
}

Interface bench_interface() {
    return Interface{"bench", nullptr, {}, {container(), byte_array()}};
}

Description Bench(bench_interface);

struct Wire {
    NdrStubDescriptor desc = {};
    RpcMessage message = {};
    NdrStubMessage msg = {};
    std::vector<uint64_t> area;
};

// Sizes, then marshals into a buffer of the sized length; the bytes written.
uint32_t size_and_marshall(Wire &w, const unsigned char *format, void *memory) {
    w.msg = {};
    w.msg.message = &w.message;
    w.msg.descriptor = &w.desc;
    uint32_t written = 0;
    RPC_STATUS st = rpc_guarded([&] {
        NdrComplexStructBufferSize(&w.msg, (unsigned char *)memory, format);
        if (w.area.size() * 8 < w.msg.buffer_length)
            w.area.resize(w.msg.buffer_length / 8 + 1);
        w.message.buffer = w.area.data();
        w.message.buffer_length = w.msg.buffer_length;
        w.msg.buffer = (unsigned char *)w.area.data();
        NdrComplexStructMarshall(&w.msg, (unsigned char *)memory, format);
        written = (uint32_t)(w.msg.buffer - (unsigned char *)w.area.data());
    });
    return st ? 0 : written;
}

struct Shares {
    std::vector<std::string> names, remarks;
    std::vector<ShareInfo1> entries;
    ShareContainer c;
    explicit Shares(unsigned n) {
        for (unsigned i = 0; i < n; i++) {
            names.push_back("SHARE" + std::to_string(i));
            remarks.push_back("Remark for share number " + std::to_string(i));
        }
        for (unsigned i = 0; i < n; i++)
            entries.push_back({names[i].data(), 0, remarks[i].data()});
        c = {n, entries.data()};
    }
};

constexpr unsigned kEntries = 10000;

void BM_BaselineWideConversion(benchmark::State &state) {
    Shares s(kEntries);
    std::vector<uint16_t> out(256);
    for (auto _ : state) {
        for (const ShareInfo1 &e : s.entries) {
            ndr__mbstou16(out.data(), e.netname, (uint32_t)strlen(e.netname), 512);
            ndr__mbstou16(out.data(), e.remark, (uint32_t)strlen(e.remark), 512);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter((double)state.iterations() * kEntries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BaselineWideConversion)->Unit(benchmark::kMillisecond);

void BM_ShareEnum10000(benchmark::State &state) {
    Shares s(kEntries);
    const Built &b = Bench.get();
    const unsigned char *f = b.descriptor.format + b.offset_of(container());
    Wire w;
    uint32_t bytes = 0;
    for (auto _ : state) {
        bytes = size_and_marshall(w, f, &s.c);
        benchmark::DoNotOptimize(bytes);
    }
    if (!bytes)
        state.SkipWithError("marshalling raised");
    state.counters["ns_per_entry"] =
        benchmark::Counter((double)state.iterations() * kEntries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wire_bytes"] = bytes;
}
BENCHMARK(BM_ShareEnum10000)->Unit(benchmark::kMillisecond);

constexpr size_t k64K = 65536;

void BM_BaselineMemcpy64K(benchmark::State &state) {
    std::vector<uint8_t> src(k64K, 7), dst(k64K + 64);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), k64K);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k64K);
}
BENCHMARK(BM_BaselineMemcpy64K);

void BM_ByteArray64K(benchmark::State &state) {
    std::vector<uint8_t> src(k64K, 7);
    ByteArray a = {(uint32_t)k64K, src.data()};
    const Built &b = Bench.get();
    const unsigned char *f = b.descriptor.format + b.offset_of(byte_array());
    Wire w;
    uint32_t bytes = 0;
    for (auto _ : state) {
        bytes = size_and_marshall(w, f, &a);
        benchmark::DoNotOptimize(bytes);
    }
    if (!bytes)
        state.SkipWithError("marshalling raised");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k64K);
}
BENCHMARK(BM_ByteArray64K);

// A 50-operation interface in the shape of an RPC service: a handle, an info level, in and out
// structures of a few kinds.
void BM_Build50Operations(benchmark::State &state) {
    const Type *ctx = context_handle(0x40);
    const Type *level = simple(FC_ULONG);
    std::vector<const Type *> outs = {ref(container()), ref(byte_array()), ref(share1()),
                                      unique(wstring())};
    Interface iface{"fifty", nullptr, {}, {}};
    for (int op = 0; op < 50; op++) {
        // Fresh pointer types per operation, as separate stub declarations would have.
        iface.operations.push_back({{Dir::In, ctx},
                                    {Dir::In, unique(wstring())},
                                    {Dir::In, level},
                                    {Dir::Out, ref(outs[op % outs.size()])},
                                    {Dir::Return, level}});
    }
    size_t bytes = 0;
    for (auto _ : state) {
        Built b = build(iface);
        bytes = b.type_format.size() + b.proc_format.size();
        benchmark::DoNotOptimize(b.type_format.data());
    }
    state.counters["format_bytes"] = (double)bytes;
}
BENCHMARK(BM_Build50Operations)->Unit(benchmark::kMicrosecond);

void BM_BaselineMallocFree(benchmark::State &state) {
    for (auto _ : state) {
        void *p = malloc(48);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_BaselineMallocFree);

void BM_FullPointerCallOnePointer(benchmark::State &state) {
    int32_t v = 1;
    for (auto _ : state) {
        NdrFullPtrXlat *t = NdrFullPointerXlatInit(0, 2);
        NdrFullPointerQueryPointer(t, &v, FULL_POINTER_BUF_SIZED, nullptr);
        uint32_t id;
        NdrFullPointerQueryPointer(t, &v, FULL_POINTER_MARSHALLED, &id);
        benchmark::DoNotOptimize(id);
        NdrFullPointerXlatFree(t);
    }
}
BENCHMARK(BM_FullPointerCallOnePointer);

// ---- Receiving: unmarshalling and freeing, in-place reuse, nesting, conversion ---------------

// Allocations through the stub message, counted.
size_t g_allocs = 0;
void *counting_alloc(size_t n, size_t size) {
    g_allocs++;
    return calloc(n, size ? size : 1);
}

struct Received {
    RpcMessage message = {};
    NdrStubMessage msg = {};
    std::vector<uint64_t> area;
    size_t length = 0;

    void load(const unsigned char *bytes, size_t n) {
        if (area.size() * 8 < n)
            area.resize(n / 8 + 1);
        memcpy(area.data(), bytes, n);
        length = n;
    }
    unsigned char *data() { return (unsigned char *)area.data(); }
    void start(bool client, uint32_t rep = 0x10) {
        msg = {};
        message.buffer = area.data();
        message.buffer_length = (uint32_t)length;
        message.data_rep = rep;
        msg.message = &message;
        msg.buffer = msg.buffer_start = data();
        msg.buffer_end = data() + length;
        msg.is_client = client;
        msg.reuse_buffer = !client;
        msg.alloc = counting_alloc;
        msg.free = free;
    }
    // Unmarshals a complex structure and frees it as the stub would; false when it raised.
    bool unmarshall_free(const unsigned char *format) {
        unsigned char *out = nullptr;
        RPC_STATUS st = rpc_guarded([&] { NdrComplexStructUnmarshall(&msg, &out, format, 0); });
        rpc_guarded([&] { NdrComplexStructFree(&msg, out, format); });
        if (out && !(out >= data() && out <= data() + length))
            free(out);
        return st == 0;
    }
};

std::vector<unsigned char> marshalled(const unsigned char *format, void *memory) {
    Wire w;
    uint32_t n = size_and_marshall(w, format, memory);
    const unsigned char *p = (const unsigned char *)w.area.data();
    return std::vector<unsigned char>(p, p + n);
}

// The client unmarshals into new memory (strings converted into allocations of their own); the
// server converts the strings in place in the received buffer, which is loaded afresh (outside
// the timing) since the conversion rewrites it.
void share_unmarshall(benchmark::State &state, bool client) {
    Shares s(kEntries);
    const Built &b = Bench.get();
    const unsigned char *f = b.descriptor.format + b.offset_of(container());
    std::vector<unsigned char> wire = marshalled(f, &s.c);
    Received r;
    r.load(wire.data(), wire.size());
    bool ok = true;
    g_allocs = 0;
    for (auto _ : state) {
        if (!client) {
            state.PauseTiming();
            r.load(wire.data(), wire.size());
            state.ResumeTiming();
        }
        r.start(client);
        ok = r.unmarshall_free(f) && ok;
    }
    if (!ok)
        state.SkipWithError("unmarshalling raised");
    state.counters["ns_per_entry"] =
        benchmark::Counter((double)state.iterations() * kEntries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_entry"] = (double)g_allocs / ((double)state.iterations() * kEntries);
}

void BM_ShareUnmarshallFree10000Client(benchmark::State &state) {
    share_unmarshall(state, true);
}
BENCHMARK(BM_ShareUnmarshallFree10000Client)->Unit(benchmark::kMillisecond);

void BM_ShareUnmarshallFree10000Server(benchmark::State &state) {
    share_unmarshall(state, false);
}
BENCHMARK(BM_ShareUnmarshallFree10000Server)->Unit(benchmark::kMillisecond);

// The baseline of the server's case: loading the received buffer, as its iterations do outside
// the timing.
void BM_BaselineLoadShareBuffer(benchmark::State &state) {
    Shares s(kEntries);
    const Built &b = Bench.get();
    std::vector<unsigned char> wire =
        marshalled(b.descriptor.format + b.offset_of(container()), &s.c);
    Received r;
    for (auto _ : state) {
        r.load(wire.data(), wire.size());
        benchmark::DoNotOptimize(r.area.data());
    }
    state.counters["wire_bytes"] = (double)wire.size();
}
BENCHMARK(BM_BaselineLoadShareBuffer)->Unit(benchmark::kMillisecond);

// A 64 KiB byte array on the server stays in the received buffer: no copy.
void BM_ByteArray64KInPlace(benchmark::State &state) {
    std::vector<uint8_t> src(k64K, 7);
    ByteArray a = {(uint32_t)k64K, src.data()};
    const Built &b = Bench.get();
    const unsigned char *f = b.descriptor.format + b.offset_of(byte_array());
    std::vector<unsigned char> wire = marshalled(f, &a);
    Received r;
    r.load(wire.data(), wire.size());
    bool ok = true, in_place = true;
    g_allocs = 0;
    for (auto _ : state) {
        r.start(false);
        unsigned char *out = nullptr;
        ok = rpc_guarded([&] { NdrComplexStructUnmarshall(&r.msg, &out, f, 0); }) == 0 && ok;
        auto *v = (ByteArray *)out;
        in_place = in_place && v && v->bytes > r.data() && v->bytes < r.data() + r.length;
        rpc_guarded([&] { NdrComplexStructFree(&r.msg, out, f); });
        free(out);
    }
    if (!ok || !in_place)
        state.SkipWithError(ok ? "bytes copied" : "unmarshalling raised");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k64K);
    state.counters["allocs_per_call"] = (double)g_allocs / (double)state.iterations();
}
BENCHMARK(BM_ByteArray64KInPlace);

// Three levels: a top structure with an array of middle structures, each with an array of ten
// leaves {long, unique wide string}. Each complex value's flat part is measured before it is
// unmarshalled; the cost per leaf stays flat as the data grows.
struct Leaf {
    uint32_t a;
    char *name;
};
struct Middle {
    uint32_t count;
    Leaf *leaves;
};
struct Top {
    uint32_t count;
    Middle *middles;
};

const Type *leaf() {
    static const Type *t = NDRDESC_STRUCT(Leaf, NDRDESC_FIELD(Leaf, a, simple(FC_ULONG)),
                                          NDRDESC_FIELD(Leaf, name, unique(wstring())));
    return t;
}
const Type *middle() {
    static const Type *t = NDRDESC_STRUCT(
        Middle, NDRDESC_FIELD(Middle, count, simple(FC_ULONG)),
        NDRDESC_FIELD(Middle, leaves, unique(conformant_array(leaf(), field("count")))));
    return t;
}
const Type *top() {
    static const Type *t = NDRDESC_STRUCT(
        Top, NDRDESC_FIELD(Top, count, simple(FC_ULONG)),
        NDRDESC_FIELD(Top, middles, unique(conformant_array(middle(), field("count")))));
    return t;
}
Interface nested_interface() {
    return Interface{"nested", nullptr, {}, {top()}};
}
Description Nested(nested_interface);

void BM_Nested3Levels(benchmark::State &state) {
    unsigned n = (unsigned)state.range(0);
    std::vector<std::string> names;
    std::vector<Leaf> leaves(n * 10);
    std::vector<Middle> middles(n);
    for (unsigned i = 0; i < n * 10; i++)
        names.push_back("leaf" + std::to_string(i));
    for (unsigned i = 0; i < n * 10; i++)
        leaves[i] = {i, names[i].data()};
    for (unsigned i = 0; i < n; i++)
        middles[i] = {10, &leaves[10 * i]};
    Top t = {n, middles.data()};
    const Built &b = Nested.get();
    const unsigned char *f = b.descriptor.format + b.offset_of(top());
    std::vector<unsigned char> wire = marshalled(f, &t);
    Received r;
    r.load(wire.data(), wire.size());
    bool ok = !wire.empty();
    for (auto _ : state) {
        r.start(true);
        ok = r.unmarshall_free(f) && ok;
    }
    if (!ok)
        state.SkipWithError("unmarshalling raised");
    state.counters["ns_per_leaf"] =
        benchmark::Counter((double)state.iterations() * n * 10,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Nested3Levels)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The share container as a big-endian sender writes it.
std::vector<unsigned char> big_endian_shares(const Shares &s) {
    std::vector<unsigned char> out;
    auto word = [&](uint32_t v) {
        while (out.size() % 4)
            out.push_back(0);
        for (int i = 3; i >= 0; i--)
            out.push_back((unsigned char)(v >> 8 * i));
    };
    uint32_t n = s.c.count, id = 0x20000;
    word(n);
    word(id);
    word(n);
    for (uint32_t i = 0; i < n; i++) {
        word(id += 4);
        word(s.entries[i].type);
        word(id += 4);
    }
    auto wide = [&](const char *text) {
        uint32_t units = (uint32_t)strlen(text) + 1;
        word(units);
        word(0);
        word(units);
        for (uint32_t i = 0; i < units; i++) {
            out.push_back(0);
            out.push_back((unsigned char)text[i]);
        }
    };
    for (uint32_t i = 0; i < n; i++) {
        wide(s.entries[i].netname);
        wide(s.entries[i].remark);
    }
    return out;
}

// Conversion of the big-endian container in place; the received buffer is loaded afresh
// outside the timing. Compare with BM_ShareUnmarshallFree10000Server.
void BM_ConvertBigEndianShares10000(benchmark::State &state) {
    Shares s(kEntries);
    const Built &b = Bench.get();
    uint16_t offset = (uint16_t)b.offset_of(container());
    std::vector<unsigned char> be = big_endian_shares(s);
    std::vector<unsigned char> le = marshalled(b.descriptor.format + offset, &s.c);
    const unsigned char params[] = {
        FC_IN_OUT_PARAM, 0,     (unsigned char)(offset & 0xFF), (unsigned char)(offset >> 8),
        FC_END,          FC_PAD};
    NdrStubDescriptor desc = b.descriptor;
    Received r;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        r.load(be.data(), be.size());
        r.start(false, 0x00000000);
        r.msg.descriptor = &desc;
        state.ResumeTiming();
        ok = rpc_guarded([&] { NdrConvert(&r.msg, params); }) == 0 && ok;
    }
    // The converted buffer is the little-endian one.
    if (!ok || be.size() != le.size() || memcmp(r.data(), le.data(), le.size()))
        state.SkipWithError("conversion differs");
    state.counters["ns_per_entry"] =
        benchmark::Counter((double)state.iterations() * kEntries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertBigEndianShares10000)->Unit(benchmark::kMillisecond);

} // namespace
