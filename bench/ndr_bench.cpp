// NDR engine: sizing plus marshalling of an enumeration container of 10,000 entries with two
// wide strings each (the SHARE_INFO_1 shape) and of a 64 KiB byte array, first-use building of
// a 50-operation interface's format strings, and a call's full-pointer tables with one pointer.
// Baselines in the same run: the UTF-16 conversion of the same strings into a buffer, a memcpy
// of 64 KiB, and a malloc/free pair.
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

} // namespace
