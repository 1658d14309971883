// Vectors for the impacket oracle (kit_oracle.py). "kit_vectors requests" prints, as
// "name hex" lines, the requests our client stubs build for the endpoint mapper and the srvsvc
// slice. "kit_vectors serve" reads "name opnum hex" lines of requests that impacket built, runs
// each through our server stubs (ept: the in-memory mapper with two entries; srvsvc: the slice
// with its test shares) and prints "name status hex" with the reply.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/ept.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "srvslice.h"
#include "tests/eptmem.h"

namespace {

RpcProtocolOps Loop;
std::vector<unsigned char> Request;

RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

// Keeps the request; the call then fails, nothing is unmarshalled.
RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    auto *p = static_cast<unsigned char *>(m->buffer);
    Request.assign(p, p + m->buffer_length);
    lo_freebuffer(b, m);
    return RPC_S_CALL_FAILED;
}

RPC_BINDING_HANDLE loop_binding() {
    Loop = rpc__ncacn_info;
    Loop.getbuffer = lo_getbuffer;
    Loop.freebuffer = lo_freebuffer;
    Loop.sendreceive = lo_sendreceive;
    RPC_BINDING_HANDLE b = nullptr;
    RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b);
    b->proto = &Loop;
    return b;
}

std::string hex(const std::vector<unsigned char> &v) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : v) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

void print(const char *name, const std::function<void()> &call) {
    Request.clear();
    rpc_guarded(call);
    printf("%s %s\n", name, hex(Request).c_str());
}

const RpcSyntaxId IfA = {{0x11223344, 0x5566, 0x7788, 0x99, 0xaa, {1, 2, 3, 4, 5, 6}}, 2, 1};
const unsigned char Ip[4] = {10, 1, 2, 3};

twr_t *tower(const std::vector<unsigned char> &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + t.size()));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

int requests() {
    RPC_BINDING_HANDLE b = loop_binding();
    srvslice::Binding = b;
    uint32_t status = 0, num = 0;
    UUID object = {0xaabbccdd, 0x1122, 0x3344, 0x55, 0x66, {7, 7, 7, 7, 7, 7}};
    RpcSyntaxId ifid = IfA;
    ept_entry_t entries[2] = {};
    entries[0].object = object;
    entries[0].tower = tower(eptmem::tcp_tower(IfA, 1025, Ip));
    strcpy(entries[0].annotation, "first");
    entries[1].tower = tower(eptmem::tcp_tower(IfA, 1026, Ip));
    strcpy(entries[1].annotation, "second");
    ept_lookup_handle_t h = nullptr;
    ept_entry_t out[4];
    twr_t *towers[4];
    print("ept_lookup", [&] { ept_lookup(b, 1, &object, &ifid, 2, &h, 500, &num, out, &status); });
    print("ept_lookup_nulls",
          [&] { ept_lookup(b, 0, nullptr, nullptr, 1, &h, 1, &num, out, &status); });
    print("ept_map", [&] { ept_map(b, &object, entries[0].tower, &h, 4, &num, towers, &status); });
    print("ept_insert", [&] { ept_insert(b, 2, entries, 1, &status); });
    print("ept_delete", [&] { ept_delete(b, 1, entries, &status); });
    print("ept_mgmt_delete", [&] { ept_mgmt_delete(b, 1, &object, entries[1].tower, &status); });
    print("ept_inq_object", [&] { ept_inq_object(b, &object, &status); });
    for (uint32_t level : {1u, 2u}) {
        srvslice::ShareEnumStruct info = {};
        info.level = level;
        uint32_t total = 0, resume = 5;
        print(level == 1 ? "NetrShareEnum_1" : "NetrShareEnum_2",
              [&] { srvslice::NetrShareEnum("\\\\srv", &info, 0xFFFFFFFF, &total, &resume); });
    }
    srvslice::ShareInfo si = {};
    print("NetrShareGetInfo", [&] { srvslice::NetrShareGetInfo("\\\\srv", "PUBLIC", 2, &si); });
    lmfree(entries[0].tower);
    lmfree(entries[1].tower);
    RpcBindingFree(&b);
    return 0;
}

std::vector<unsigned char> unhex(const std::string &s) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back((unsigned char)std::stoi(s.substr(i, 2), nullptr, 16));
    return v;
}

struct Job {
    std::string name;
    uint32_t opnum;
    std::vector<unsigned char> request;
};
std::vector<Job> Jobs;
RpcTaskContext Ctx;

void serve_all() {
    task_SetRpcM(&Ctx);
    RPC_BINDING_HANDLE b = loop_binding();
    for (Job &j : Jobs) {
        bool ept = j.name.rfind("ept_", 0) == 0;
        RpcMessage m = {};
        m.binding = b;
        m.data_rep = 0x10;
        m.buffer = j.request.data();
        m.buffer_length = (uint32_t)j.request.size();
        m.proc_num = j.opnum;
        m.interface_info = (ept ? eptmem::server() : srvslice::server()).record();
        RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&m); });
        std::vector<unsigned char> reply;
        if (!st) {
            auto *p = static_cast<unsigned char *>(m.buffer);
            reply.assign(p, p + m.buffer_length);
            lo_freebuffer(b, &m);
        }
        printf("%s %d %s\n", j.name.c_str(), st, hex(reply).c_str());
    }
    RpcBindingFree(&b);
    if (Ctx.assoc_rundown)
        Ctx.assoc_rundown(Ctx.assoc_context);
    task_SetRpcM(nullptr);
}

int serve() {
    const unsigned char ip[4] = {127, 0, 0, 1};
    eptmem::Entries = {{{}, eptmem::tcp_tower(IfA, 1025, ip), "first"},
                       {{}, eptmem::tcp_tower(srvslice::Record.interface_id, 135, ip), "slice"}};
    srvslice::Shares = {{"PUBLIC", "for everyone", "/srv/public", 0},
                        {"PRINT$", "printer drivers", "/srv/print", 0x80000000}};
    std::string name, op, data;
    while (std::cin >> name >> op) {
        std::getline(std::cin, data);
        size_t at = data.find_first_not_of(' ');
        Jobs.push_back({name, (uint32_t)std::stoul(op),
                        unhex(at == std::string::npos ? "" : data.substr(at))});
    }
    rpctest::spawn(serve_all);
    rpctest::run_tasks();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && !strcmp(argv[1], "requests"))
        return requests();
    if (argc == 2 && !strcmp(argv[1], "serve"))
        return serve();
    fprintf(stderr, "usage: kit_vectors requests|serve\n");
    return 2;
}
