// Full-pointer translation tables: ids given at marshalling only, aliases travel once, client
// ids map back, frees happen once, and any 32-bit received id works.
#include <gtest/gtest.h>

#include "ndrpriv.h"
#include "ndrtest.h"

namespace {

TEST(NdrFullPointer, SendingSide) {
    NdrFullPtrXlat *t = NdrFullPointerXlatInit(0, 2);
    int a, b;
    uint32_t id = 99;
    // Sizing gives no id.
    EXPECT_EQ(NdrFullPointerQueryPointer(t, &a, FULL_POINTER_BUF_SIZED, nullptr), 0);
    EXPECT_EQ(NdrFullPointerQueryPointer(t, &a, FULL_POINTER_BUF_SIZED, nullptr), 1);
    EXPECT_EQ(NdrFullPointerQueryPointer(t, &a, FULL_POINTER_MARSHALLED, &id), 0);
    EXPECT_EQ(id, 1u);
    id = 0;
    EXPECT_EQ(NdrFullPointerQueryPointer(t, &a, FULL_POINTER_MARSHALLED, &id), 1);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(NdrFullPointerQueryPointer(t, &b, FULL_POINTER_MARSHALLED, &id), 0);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(NdrFullPointerQueryPointer(t, nullptr, FULL_POINTER_MARSHALLED, &id), 1);
    EXPECT_EQ(id, 0u);
    // The client's ids map back to its own pointers when the reply carries them.
    void *p = nullptr;
    EXPECT_EQ(NdrFullPointerQueryRefId(t, 2, FULL_POINTER_UNMARSHALLED, &p), 0);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(NdrFullPointerQueryRefId(t, 2, FULL_POINTER_UNMARSHALLED, &p), 1);
    EXPECT_EQ(NdrFullPointerQueryRefId(t, 0, FULL_POINTER_UNMARSHALLED, &p), 1);
    NdrFullPointerXlatFree(t);
}

TEST(NdrFullPointer, ReceivedIdsOfAnyValue) {
    NdrFullPtrXlat *t = NdrFullPointerXlatInit(0, 1);
    int x, y, z;
    struct Row {
        uint32_t id;
        void *memory;
    } rows[] = {{600, &x}, {0x20004, &y}, {0xFFFFFFFFu, &z}};
    for (const Row &r : rows) {
        void *p = &x;
        EXPECT_EQ(NdrFullPointerQueryRefId(t, r.id, FULL_POINTER_UNMARSHALLED, &p), 0) << r.id;
        EXPECT_EQ(p, nullptr);
        NdrFullPointerInsertRefId(t, r.id, r.memory);
        EXPECT_EQ(NdrFullPointerQueryRefId(t, r.id, FULL_POINTER_UNMARSHALLED, &p), 1);
        EXPECT_EQ(p, r.memory);
        // The server's reply gives the same memory the same id.
        uint32_t id = 0;
        EXPECT_EQ(NdrFullPointerQueryPointer(t, r.memory, FULL_POINTER_MARSHALLED, &id), 0);
        EXPECT_EQ(id, r.id);
    }
    NdrFullPointerXlatFree(t);
}

TEST(NdrFullPointer, FreedOnce) {
    NdrFullPtrXlat *t = NdrFullPointerXlatInit(4, 1);
    int a;
    EXPECT_EQ(NdrFullPointerFree(t, nullptr), 0);
    EXPECT_EQ(NdrFullPointerFree(t, &a), 1);
    EXPECT_EQ(NdrFullPointerFree(t, &a), 0);
    NdrFullPointerXlatFree(t);
}

TEST(NdrFullPointer, ManyPointersKeepTheirIds) {
    NdrFullPtrXlat *t = NdrFullPointerXlatInit(1, 2);
    std::vector<int> cells(3000);
    for (size_t i = 0; i < cells.size(); i++) {
        uint32_t id;
        ASSERT_EQ(NdrFullPointerQueryPointer(t, &cells[i], FULL_POINTER_MARSHALLED, &id), 0);
        ASSERT_EQ(id, i + 1);
    }
    for (size_t i = 0; i < cells.size(); i++) {
        void *p;
        NdrFullPointerQueryRefId(t, (uint32_t)i + 1, FULL_POINTER_UNMARSHALLED, &p);
        ASSERT_EQ(p, &cells[i]);
    }
    NdrFullPointerXlatFree(t);
}

// Each id stands for one pointee: received again for a pointee of another format (or a simple
// type of another size, or a pointer cell instead of the object) it is refused; two
// descriptions of one pointee agree.
TEST(NdrFullPointer, IdKeepsItsPointee) {
    const unsigned char types[] = {
        FC_FP,     FC_SIMPLE_POINTER,
        FC_LONG,   FC_PAD, // 0: long
        FC_FP,     FC_SIMPLE_POINTER,
        FC_LONG,   FC_PAD, // 4: long, another description
        FC_FP,     FC_SIMPLE_POINTER,
        FC_HYPER,  FC_PAD, // 8: hyper
        FC_FP,     0,
        2,         0, // 12: the structure at 16
        FC_STRUCT, 3,
        4,         0,
        FC_LONG,   FC_END, // 16
        FC_FP,     FC_POINTER_DEREF,
        0xFA,      0xFF, // 22: pointer cell to 16
    };
    struct {
        const char *what;
        int first, second;
        RPC_STATUS status;
    } rows[] = {
        {"same description", 0, 0, 0},
        {"two descriptions of a long", 0, 4, 0},
        {"long then hyper", 0, 8, RPC_X_INVALID_BOUND},
        {"simple type then structure", 0, 12, RPC_X_INVALID_BOUND},
        {"structure then pointer cell", 12, 22, RPC_X_INVALID_BOUND},
    };
    for (auto &row : rows) {
        for (bool received_first : {true, false}) {
            NdrFullPtrXlat *t = NdrFullPointerXlatInit(0, received_first ? 1 : 2);
            RPC_STATUS st = rpc_guarded([&] {
                ndr::full_pointer_pointee(t, 7, types + row.first, received_first);
                ndr::full_pointer_pointee(t, 7, types + row.second, true);
            });
            EXPECT_EQ(st, row.status) << row.what;
            // Other ids and id 0 are not concerned.
            EXPECT_EQ(rpc_guarded([&] {
                          ndr::full_pointer_pointee(t, 8, types + row.second, true);
                          ndr::full_pointer_pointee(t, 0, types + row.first, true);
                          ndr::full_pointer_pointee(t, 0, types + row.second, true);
                      }),
                      0);
            NdrFullPointerXlatFree(t);
        }
    }
    // Giving an id while sending never refuses: the send side only records.
    NdrFullPtrXlat *t = NdrFullPointerXlatInit(0, 2);
    EXPECT_EQ(rpc_guarded([&] {
                  ndr::full_pointer_pointee(t, 3, types + 0, false);
                  ndr::full_pointer_pointee(t, 3, types + 8, false);
              }),
              0);
    NdrFullPointerXlatFree(t);
}

} // namespace
