// The run time's endpoint-map client for the end-to-end scripts, driven one command a line on
// standard input, one line of output for each:
//   bind TEXT             a new client binding (the old one freed)     -> "bind ST"
//   resolve               RpcEpResolveBinding for rpctestsrv's IfOne    -> "resolve ST BINDING"
//   call                  IfOne's Echo of 8 bytes through the binding   -> "call ST BINDING"
//   reset                 RpcBindingReset                               -> "reset ST"
//   free                  RpcBindingFree                                -> "free ST"
//   register MODE ANNOTATION TEXT...
//                         RpcEpRegister (MODE replace), RpcEpRegisterNoReplace (noreplace) or
//                         RpcEpUnregister (unregister; no annotation) of IfOne for client
//                         bindings made from the texts                  -> "register ST"
//   time N BARE KNOWN     N fresh bindings from BARE (no endpoint): the first call (with the
//                         resolution through the mapper) and the second; then N first calls of
//                         bindings from KNOWN (the endpoint in it)    -> "time first-resolved US
//                         second US first-known US" (averages in microseconds)
//   nsexpand NAME         RpcNsEntryExpandName of NAME through the name service's cached
//                         binding (made and resolved through the mapper on first use)
//                                                                       -> "nsexpand ST EXPANDED"
// The statuses are decimal.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpc/rpcnsi.h"

namespace {

RpcInterfaceRecord IfOne = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "rpctest one"};

std::string text_of(RPC_BINDING_HANDLE b) {
    char *s = nullptr;
    if (!b || RpcBindingToStringBinding(b, &s) != RPC_S_OK)
        return "-";
    std::string out = s;
    RpcStringFree(&s);
    return out;
}

RPC_STATUS echo(RPC_BINDING_HANDLE b) {
    RpcMessage m = {};
    m.binding = b;
    m.interface_info = &IfOne;
    m.transfer_syntax = &IfOne.transfer_syntax;
    m.proc_num = 0 | RPC_PROC_VALID;
    m.buffer_length = 8;
    RPC_STATUS st = I_RpcGetBuffer(&m);
    if (st != RPC_S_OK)
        return st;
    memcpy(m.buffer, "epmcli!!", 8);
    st = I_RpcSendReceive(&m);
    if (st == RPC_S_OK && (m.buffer_length != 8 || memcmp(m.buffer, "epmcli!!", 8) != 0))
        st = RPC_S_PROTOCOL_ERROR;
    I_RpcFreeBuffer(&m);
    return st;
}

double now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

// Average microseconds of the first and second call of fresh bindings to text.
bool time_calls(const std::string &text, int rounds, double *first, double *second) {
    *first = *second = 0;
    for (int i = 0; i < rounds; i++) {
        RPC_BINDING_HANDLE b = nullptr;
        if (RpcBindingFromStringBinding(text.c_str(), &b) != RPC_S_OK)
            return false;
        double t0 = now_us();
        RPC_STATUS a = echo(b);
        double t1 = now_us();
        RPC_STATUS c = echo(b);
        double t2 = now_us();
        RpcBindingFree(&b);
        if (a != RPC_S_OK || c != RPC_S_OK)
            return false;
        *first += t1 - t0;
        *second += t2 - t1;
    }
    *first /= rounds;
    *second /= rounds;
    return true;
}

RPC_STATUS register_cmd(const std::string &mode, std::istringstream &in) {
    std::string annotation, text;
    if (mode != "unregister")
        in >> annotation;
    std::vector<RPC_BINDING_HANDLE> made;
    RPC_STATUS st = RPC_S_OK;
    while (st == RPC_S_OK && in >> text) {
        RPC_BINDING_HANDLE b = nullptr;
        st = RpcBindingFromStringBinding(text.c_str(), &b);
        if (st == RPC_S_OK)
            made.push_back(b);
    }
    auto *v = static_cast<RPC_BINDING_VECTOR *>(
        lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + made.size() * sizeof(RPC_BINDING_HANDLE)));
    for (RPC_BINDING_HANDLE b : made)
        v->binding[v->count++] = b;
    if (st == RPC_S_OK) {
        if (mode == "replace")
            st = RpcEpRegister(&IfOne, v, nullptr, annotation.c_str());
        else if (mode == "noreplace")
            st = RpcEpRegisterNoReplace(&IfOne, v, nullptr, annotation.c_str());
        else if (mode == "unregister")
            st = RpcEpUnregister(&IfOne, v, nullptr);
        else
            st = RPC_S_INVALID_BINDING;
    }
    RpcBindingVectorFree(&v);
    return st;
}

} // namespace

int main() {
    RPC_BINDING_HANDLE b = nullptr;
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        std::istringstream in(line);
        std::string cmd, arg;
        in >> cmd;
        if (cmd == "bind") {
            in >> arg;
            if (b)
                RpcBindingFree(&b);
            printf("bind %d\n", RpcBindingFromStringBinding(arg.c_str(), &b));
        } else if (cmd == "resolve") {
            RPC_STATUS st = RpcEpResolveBinding(b, &IfOne);
            printf("resolve %d %s\n", st, text_of(b).c_str());
        } else if (cmd == "call") {
            RPC_STATUS st = b ? echo(b) : RPC_S_INVALID_BINDING;
            printf("call %d %s\n", st, text_of(b).c_str());
        } else if (cmd == "reset") {
            printf("reset %d\n", RpcBindingReset(b));
        } else if (cmd == "free") {
            printf("free %d\n", RpcBindingFree(&b));
        } else if (cmd == "register") {
            in >> arg;
            printf("register %d\n", register_cmd(arg, in));
        } else if (cmd == "time") {
            int rounds = 0;
            std::string resolved, known;
            in >> rounds >> resolved >> known;
            double f1, s1, f2, s2;
            if (rounds <= 0 || !time_calls(resolved, rounds, &f1, &s1) ||
                !time_calls(known, rounds, &f2, &s2))
                printf("time failed\n");
            else
                printf("time first-resolved %.0f second %.0f first-known %.0f\n", f1, s1, f2);
        } else if (cmd == "nsexpand") {
            in >> arg;
            char *expanded = nullptr;
            RPC_STATUS st = RpcNsEntryExpandNameA(RPC_C_NS_SYNTAX_DCE, arg.c_str(), &expanded);
            printf("nsexpand %d %s\n", st, expanded ? expanded : "-");
            RpcStringFree(&expanded);
        } else if (!cmd.empty()) {
            printf("unknown %s\n", cmd.c_str());
        }
        fflush(stdout);
    }
    if (b)
        RpcBindingFree(&b);
    return 0;
}
