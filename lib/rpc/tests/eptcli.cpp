// The endpoint-mapper client stubs against a mapper over TCP, for the end-to-end scripts:
// eptcli HOST PORT inserts an entry for a test interface on port 4242, looks everything up one
// entry at a time with the lookup handle, maps the test interface by tower, frees a lookup
// handle mid-way and asks for the mapper's object. One line of output per result; exit status
// 0 when every call went through, else the RPC status raised.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/ept.h"
#include "tests/eptmem.h"

namespace {

const RpcSyntaxId Probe = {{0x6f7a6b99, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 0x99}}, 1, 0};

twr_t *tower(const std::vector<unsigned char> &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + t.size()));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

int run(RPC_BINDING_HANDLE b) {
    const unsigned char ip[4] = {127, 0, 0, 1};
    uint32_t status = 0;
    ept_entry_t e = {};
    e.object.node[5] = 0x99;
    e.tower = tower(eptmem::tcp_tower(Probe, 4242, ip));
    strcpy(e.annotation, "inserted by eptcli");
    ept_insert(b, 1, &e, 0, &status);
    printf("insert %u\n", status);

    ept_lookup_handle_t h = nullptr;
    for (int round = 0; round < 100; round++) {
        ept_entry_t out = {};
        uint32_t num = 0;
        ept_lookup(b, 0, nullptr, nullptr, 1, &h, 1, &num, &out, &status);
        if (num)
            printf("entry %s\n", out.annotation);
        lmfree(out.tower);
        if (!h)
            break;
    }
    printf("lookup %08x\n", status);

    twr_t *map = tower(eptmem::tcp_tower(Probe, 0, ip));
    twr_t *towers[2] = {};
    uint32_t num = 0;
    ept_map(b, nullptr, map, &h, 2, &num, towers, &status);
    for (uint32_t i = 0; i < num; i++) {
        std::vector<unsigned char> lhs, rhs;
        if (eptmem::floor_of(towers[i]->tower_octet_string, towers[i]->tower_length, 3, &lhs,
                             &rhs) &&
            rhs.size() == 2)
            printf("map port %u\n", rhs[0] << 8 | rhs[1]);
        lmfree(towers[i]);
    }
    printf("map %u\n", status);
    lmfree(map);

    ept_entry_t out = {};
    ept_lookup(b, 0, nullptr, nullptr, 1, &h, 1, &num, &out, &status);
    lmfree(out.tower);
    printf("handle %s\n", h ? "open" : "nil");
    ept_lookup_handle_free(b, &h, &status);
    printf("free %u %s\n", status, h ? "open" : "nil");

    UUID object = {};
    ept_inq_object(b, &object, &status);
    char *text = nullptr;
    UuidToString(&object, &text);
    printf("object %s %u\n", text ? text : "?", status);
    RpcStringFree(&text);

    ept_delete(b, 1, &e, &status);
    printf("delete %u\n", status);
    lmfree(e.tower);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: eptcli host port\n");
        return 2;
    }
    std::string text = std::string("ncacn_ip_tcp:") + argv[1] + "[" + argv[2] + "]";
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = RpcBindingFromStringBinding(text.c_str(), &b);
    if (st) {
        fprintf(stderr, "eptcli: binding %d\n", st);
        return 1;
    }
    int rc = 0;
    st = rpc_guarded([&] { rc = run(b); });
    RpcBindingFree(&b);
    if (st) {
        printf("raised %d\n", st);
        return st & 0xFF ? st & 0xFF : 1;
    }
    return rc;
}
