// NT run time: status translation (the server maps a status on every failed request) and the
// descriptor checks applied to every received security descriptor.
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

#include "core/ntsd.h"
#include "core/ntstatus.h"

namespace {

// A mix of mapped statuses, gaps and strangers.
std::vector<uint32_t> status_mix() {
    // The fixed seed gives both translation benchmarks the same 4096 values on every run.
    std::mt19937 rng(1);
    std::vector<uint32_t> v(4096);
    for (auto &s : v) {
        // About a quarter of the values come from each case: three narrow ranges, such as
        // 0xC0000000 to 0xC000025F, and the whole 32-bit range.
        switch (rng() % 4) {
        case 0:
            s = 0xC0000000u + rng() % 0x260;
            break;
        case 1:
            s = 0x80000000u + rng() % 0x30;
            break;
        case 2:
            s = 0xC0020000u + rng() % 0x50;
            break;
        default:
            s = rng();
        }
    }
    return v;
}

void BM_NtStatusToDosError(benchmark::State &state) {
    auto v = status_mix();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NtStatusToDosError(v[i]));
        // The mask wraps 4095 to 0 and works only while the vector's size is the power of two
        // 4096.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NtStatusToDosError);

void BM_NtStatusToApiStatus(benchmark::State &state) {
    auto v = status_mix();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NtStatusToApiStatus(v[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NtStatusToApiStatus);

// A typical share descriptor: owner, group and a DACL of six ACEs.
void BM_ValidSelfRelativeSDLength(benchmark::State &state) {
    uint8_t owner[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0};
    uint8_t world[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // Eight bytes of ACL header and 24 for each entry, 152 in all. An entry takes 8 bytes plus its
    // SID, so those for owner fill 24 and those for world 20; 140 bytes are used.
    std::vector<uint8_t> acl(8 + 6 * 24);
    RtlCreateAcl((PACL)acl.data(), (uint32_t)acl.size(), 2);
    for (int i = 0; i < 3; i++) {
        RtlAddAccessAllowedAce((PACL)acl.data(), 2, 0x1F01FF, owner);
        RtlAddAccessAllowedAce((PACL)acl.data(), 2, 0x1200A9, world);
    }
    SECURITY_DESCRIPTOR sd;
    // This absolute form only points to the SIDs and the ACL, which must therefore stay alive
    // until the self-relative copy is made.
    RtlCreateSecurityDescriptor(&sd, 1);
    RtlSetOwnerSecurityDescriptor(&sd, owner, 0);
    RtlSetGroupSecurityDescriptor(&sd, owner, 0);
    RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl.data(), 0);
    uint32_t len = 0;
    // The first call, with no buffer, obtains the length; the second fills a buffer of that size.
    RtlMakeSelfRelativeSD(&sd, nullptr, &len);
    std::vector<uint8_t> rel(len);
    RtlMakeSelfRelativeSD(&sd, rel.data(), &len);
    // Only the check is timed; the descriptor is built once beforehand.
    for (auto _ : state)
        benchmark::DoNotOptimize(RtlValidSelfRelativeSDLength(rel.data(), len));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidSelfRelativeSDLength);

} // namespace
