// Our endpoint-mapper client stubs against ozk.ep, for the end-to-end scripts, over
// ncacn_ip_tcp:HOST[135] with crafted towers; one line of output per result.
//   epcli HOST cases              the mapper's edge cases (entries of a test interface, removed
//                                 at the end)
//   epcli HOST winsif insert PORT a replacing insert of a winsif TCP tower for PORT
//   epcli HOST winsif delete PORT its delete
// Exit status 0 when every call went through, else the RPC status raised.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/alloc.h"
#include "eptower.h"
#include "rpc/ept.h"
#include "rpcpriv.h"

namespace {

using namespace eptower;

const RpcSyntaxId Probe = {{0x6f7a6b99, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 0x99}}, 1, 2};

twr_t *make(const Bytes &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + t.size()));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

ept_entry_t entry(const Bytes &t, const char *note, uint8_t object) {
    ept_entry_t e = {};
    e.object.node[5] = object;
    e.tower = make(t);
    snprintf(e.annotation, sizeof e.annotation, "%s", note);
    return e;
}

uint32_t insert(RPC_BINDING_HANDLE b, ept_entry_t &e, uint32_t replace) {
    uint32_t status = 0;
    ept_insert(b, 1, &e, replace, &status);
    return status;
}

// Every entry of the probe interface, one lookup call of max entries at a time; prints each
// call's status, count and handle state, and the annotations and ports in order.
void list(RPC_BINDING_HANDLE b, const char *what, uint32_t max) {
    ept_lookup_handle_t h = nullptr;
    RpcSyntaxId id = Probe;
    std::string order;
    for (int call = 0; call < 10; call++) {
        ept_entry_t out[4] = {};
        uint32_t num = 0, status = 0;
        ept_lookup(b, 1, nullptr, &id, 1, &h, max, &num, out, &status);
        printf("%s %08x %u %s\n", what, status, num, h ? "open" : "nil");
        for (uint32_t i = 0; i < num; i++) {
            if (!order.empty())
                order += ",";
            order += std::string(out[i].annotation) + ":" +
                     std::to_string(out[i].tower ? port_of(out[i].tower->tower_octet_string,
                                                           out[i].tower->tower_length)
                                                 : 0);
            lmfree(out[i].tower);
        }
        if (!h)
            break;
    }
    printf("%s order %s\n", what, order.c_str());
}

uint32_t map_status(RPC_BINDING_HANDLE b, const RpcSyntaxId &id, uint16_t *port) {
    twr_t *want = make(tower(id, 0));
    twr_t *towers[1] = {};
    uint32_t num = 0, status = 0;
    ept_lookup_handle_t h = nullptr;
    ept_map(b, nullptr, want, &h, 1, &num, towers, &status);
    *port = num && towers[0] ? port_of(towers[0]->tower_octet_string, towers[0]->tower_length) : 0;
    lmfree(towers[0]);
    lmfree(want);
    if (h)
        ept_lookup_handle_free(b, &h, &status);
    return status;
}

int cases(RPC_BINDING_HANDLE b) {
    ept_entry_t a = entry(tower(Probe, 4001), "a", 1);
    ept_entry_t again = entry(tower(Probe, 4001), "a again", 1);
    ept_entry_t c = entry(tower(Probe, 4003), "c", 3);
    ept_entry_t longer = entry(tower(Probe, 4004), "b", 2);
    ept_entry_t b2 = entry(tower(Probe, 4002), "b", 2);
    printf("insert a %08x\n", insert(b, a, 0));
    printf("insert a again %08x\n", insert(b, again, 0));
    list(b, "twice", 4);
    printf("insert b %08x\n", insert(b, b2, 0));
    printf("insert c %08x\n", insert(b, c, 0));
    list(b, "three", 4);
    // The same key and object with a longer tower (its floor 5 holds more bytes): to the end.
    Bytes t = tower(Probe, 4004);
    t.insert(t.end() - 4, {0, 0});
    t[t.size() - 8] = 6; // floor 5's right-hand side is six bytes now
    lmfree(longer.tower);
    longer.tower = make(t);
    printf("replace b longer %08x\n", insert(b, longer, 1));
    list(b, "one", 1);
    uint16_t port = 0;
    uint32_t status = map_status(b, Probe, &port);
    printf("map %08x %u\n", status, port);
    RpcSyntaxId minor = Probe;
    minor.minor = 3;
    status = map_status(b, minor, &port);
    printf("map minor %08x %u\n", status, port);
    // A tower whose floor count and lengths say more than it holds.
    Bytes bad = tower(Probe, 4009);
    bad[0] = 0xFF;
    bad[2 + 25 + 25 + 1] = 0x40;
    ept_entry_t crafted = entry(bad, "crafted", 9);
    printf("insert crafted %08x\n", insert(b, crafted, 0));
    status = map_status(b, Probe, &port);
    printf("map crafted %08x %u\n", status, port);
    ept_delete(b, 1, &crafted, &status);
    printf("delete crafted %08x\n", status);
    ept_entry_t never = entry(tower(Probe, 4001), "", 77);
    ept_delete(b, 1, &never, &status);
    printf("delete never %08x\n", status);
    UUID object = {};
    ept_inq_object(b, &object, &status);
    printf("inq_object %08x\n", status);
    ept_mgmt_delete(b, 0, nullptr, a.tower, &status);
    printf("mgmt_delete %08x\n", status);
    ept_entry_t all[3] = {a, longer, c};
    ept_delete(b, 3, all, &status);
    printf("delete all %08x\n", status);
    list(b, "after", 4);
    for (ept_entry_t *e : {&a, &again, &c, &longer, &b2, &crafted, &never})
        lmfree(e->tower);
    return 0;
}

int winsif(RPC_BINDING_HANDLE b, const char *op, uint16_t port) {
    ept_entry_t e = entry(tower(kWinsif, port), "winsif stand-in", 0);
    uint32_t status = 0;
    if (strcmp(op, "insert") == 0)
        ept_insert(b, 1, &e, 1, &status);
    else
        ept_delete(b, 1, &e, &status);
    printf("%s %08x\n", op, status);
    lmfree(e.tower);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool is_cases = argc == 3 && strcmp(argv[2], "cases") == 0;
    bool is_winsif = argc == 5 && strcmp(argv[2], "winsif") == 0 &&
                     (strcmp(argv[3], "insert") == 0 || strcmp(argv[3], "delete") == 0);
    if (!is_cases && !is_winsif) {
        fprintf(stderr, "usage: epcli host cases | epcli host winsif insert|delete port\n");
        return 2;
    }
    std::string text = std::string("ncacn_ip_tcp:") + argv[1] + "[135]";
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = RpcBindingFromStringBinding(text.c_str(), &b);
    if (st) {
        fprintf(stderr, "epcli: binding %d\n", st);
        return 1;
    }
    int rc = 0;
    st = rpc_guarded(
        [&] { rc = is_cases ? cases(b) : winsif(b, argv[3], (uint16_t)atoi(argv[4])); });
    RpcBindingFree(&b);
    if (st) {
        printf("raised %d\n", st);
        return st & 0xFF ? st & 0xFF : 1;
    }
    return rc;
}
