// A test server of the run time: two raw interfaces whose routines work on the stub bytes
// themselves, on a TCP endpoint. Options: -t PORT (0: one of the system's choice), -m MAXCALLS,
// -a (the accounts library started and NTLMSSP binds accepted), -E (an endpoint mapper kept in
// memory, with an entry for each interface served here, the name-service ones with -N, on the
// TCP port and with -p on the pipe too; "lookup rundown N" is printed for each lookup handle run
// down), -S (the srvsvc slice with three test
// shares), -e (both interfaces registered with the host's endpoint mapper, unregistered at
// SIGTERM), -N (a name server kept in memory, of the three name-service interfaces), -p PIPE (an
// ncacn_np endpoint too, printing "pipe PIPE" once it listens), -X IF SCRIPT (the server stubs of
// the interface description IF with the scripted managers of SCRIPT, rpctestx.cpp), -W NAMES
// (winsif's browser names, the lines of NAMES, rpctestw.cpp; in -E's map when both are given).
// Prints "listening PORT" once it accepts connections; SIGTERM ends it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../kit/tests/srvslice.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "rpc/ntlmcheck.h"
#include "rpc/rpcint.h"
#include "rpcifs/winsif.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "tests/eptmem.h"
#include "tests/rpctestep.h"
#include "tests/nsifake.h"

const char *rpctest_auth_user(void *priv, uint32_t *uid);
int rpctestsrv_use_pipe(const char *pipe, uint32_t max_calls);
RPC_STATUS rpctestx_register(const char *iface, const char *script);
RPC_STATUS rpctestw_register(const char *file);

namespace {

uint32_t word(const RpcMessage *m, uint32_t at = 0) {
    if (m->buffer_length < at + 4)
        return 0;
    const auto *p = static_cast<const unsigned char *>(m->buffer) + at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Replaces the request by n bytes of reply (copied from data when given, else a counting
// pattern).
void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    RPC_STATUS st = I_RpcGetBuffer(m);
    if (st != RPC_S_OK)
        RpcRaiseException(st);
    auto *p = static_cast<unsigned char *>(m->buffer);
    if (data)
        memcpy(p, data, n);
    else
        for (uint32_t i = 0; i < n; i++)
            p[i] = (unsigned char)i;
}

void op_echo(RpcMessage *m) {
    reply(m, m->buffer, m->buffer_length);
}

void op_size(RpcMessage *m) {
    uint32_t n = word(m);
    if (n > 0x1000000)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    reply(m, nullptr, n);
}

void op_raise(RpcMessage *m) {
    RpcRaiseException((RPC_STATUS)word(m));
}

void op_pause(RpcMessage *m) {
    uint32_t ms = word(m);
    RpcPoll(nullptr, 0, (int)ms); // whole seconds inside a task
    reply(m, m->buffer, m->buffer_length);
}

void op_whoami(RpcMessage *m) {
    void *priv = nullptr;
    uint32_t level = 0, service = 0;
    RPC_STATUS st = RpcBindingInqAuthClient(nullptr, &priv, nullptr, &level, &service, nullptr);
    unsigned char out[16 + 260] = {};
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + i] = (unsigned char)(v >> (8 * i));
    };
    put(0, (uint32_t)st);
    put(4, level);
    put(8, service);
    uint32_t uid = (uint32_t)-1;
    const char *user = "";
    if (st == RPC_S_OK) {
        user = rpctest_auth_user(priv, &uid);
    }
    put(12, uid);
    size_t n = strlen(user);
    if (n > 255)
        n = 255;
    memcpy(out + 16, user, n);
    reply(m, out, (uint32_t)(16 + n + 1));
}

void op_callback(RpcMessage *m) {
    // Calls the client's own operation 0 on the call's binding with the request's bytes.
    RpcMessage cb = {};
    cb.binding = m->binding;
    cb.interface_info = m->interface_info;
    cb.transfer_syntax = m->transfer_syntax;
    cb.proc_num = 0 | RPC_PROC_VALID;
    cb.buffer_length = m->buffer_length;
    RPC_STATUS st = I_RpcGetBuffer(&cb);
    if (st != RPC_S_OK)
        RpcRaiseException(st);
    memcpy(cb.buffer, m->buffer, m->buffer_length);
    st = I_RpcSendReceive(&cb);
    if (st != RPC_S_OK) {
        I_RpcFreeBuffer(&cb);
        RpcRaiseException(st);
    }
    reply(m, cb.buffer, cb.buffer_length);
    I_RpcFreeBuffer(&cb);
}

void op_stop(RpcMessage *m) {
    // Stopping ends every association, this one too: the reply goes out first.
    RPC_STATUS st = RpcMgmtIsServerListening();
    if (st == RPC_S_OK)
        callout_add([](void *) { RpcMgmtStopServerListening(); }, nullptr, 0, time(nullptr));
    reply(m, &st, 4);
}

RpcDispatchFn Routines[] = {op_echo, op_size, op_raise, op_pause, op_whoami, op_callback, op_stop};
RpcDispatchTable Table = {7, Routines};
const char *Names[] = {"Echo", "Size", "Raise", "Pause", "WhoAmI", "Callback", "Stop"};

#define NDR_SYNTAX                                                                                 \
    { {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0 }

RpcInterfaceRecord IfOne = {sizeof(RpcInterfaceRecord),
                            {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
                            NDR_SYNTAX,
                            &Table,
                            0,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr};
RpcInterfaceRecord IfTwo = {sizeof(RpcInterfaceRecord),
                            {{0x6f7a6b02, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 2}}, 3, 1},
                            NDR_SYNTAX,
                            &Table,
                            0,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr};

uint32_t Counters[7];

void print_rundowns() {
    printf("lookup rundown %d\n", eptmem::LookupRundowns);
    fflush(stdout);
}

// The mapper's entries for the interfaces served here, on this server's TCP port and on its pipe
// when it has one.
void register_entries(uint16_t port, const char *pipe, bool slice, bool names, bool wins) {
    const unsigned char ip[4] = {127, 0, 0, 1};
    struct {
        const RpcInterfaceRecord *record;
        const char *annotation;
        bool served;
    } served[] = {{&IfOne, "rpctest one", true},
                  {&IfTwo, "rpctest two", true},
                  {&ept___RpcClientInterface, "endpoint mapper", true},
                  {&srvslice::Record, "srvsvc slice", slice},
                  {&NsiC___RpcClientInterface, "name service", names},
                  {&NsiM___RpcClientInterface, "name service management", names},
                  {&NsiS___RpcClientInterface, "name service exports", names},
                  {&winsif::ClientRecord, "name server administration", wins}};
    for (auto &s : served) {
        if (!s.served)
            continue;
        eptmem::Entry e = {};
        e.tower = eptmem::tcp_tower(s.record->interface_id, port, ip);
        e.annotation = s.annotation;
        eptmem::Entries.push_back(e);
    }
    for (auto &s : served) {
        if (!s.served || !pipe)
            continue;
        eptmem::Entry e = {};
        e.tower = eptmem::np_tower(s.record->interface_id, pipe);
        e.annotation = s.annotation;
        eptmem::Entries.push_back(e);
    }
    eptmem::OnRundown = print_rundowns;
}

} // namespace

// The authenticated caller's user name and UNIX uid, from its subject context.
const char *rpctest_auth_user(void *priv, uint32_t *uid) {
    static char name[256];
    auto *subject = static_cast<SUBJECT_CONTEXT *>(priv);
    *uid = (uint32_t)-1;
    name[0] = 0;
    if (!subject || !subject->Token)
        return name;
    const SECURITY_TOKEN *t = subject->Token;
    *uid = t->Uid;
    size_t n = t->AccountName.Buffer ? t->AccountName.Length : 0;
    if (n >= sizeof name)
        n = sizeof name - 1;
    memcpy(name, t->AccountName.Buffer, n);
    name[n] = 0;
    return name;
}

int main(int argc, char **argv) {
    const char *port = "0";
    uint32_t max_calls = 20;
    bool auth = false, mapper = false, slice = false, epreg = false, names = false;
    const char *pipe = nullptr;
    const char *x_if = nullptr, *x_script = nullptr;
    const char *wins = nullptr;
    int c;
    while ((c = getopt(argc, argv, "t:m:aESeNp:X:W:")) != -1) {
        switch (c) {
        case 't':
            port = optarg;
            break;
        case 'm':
            max_calls = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'a':
            auth = true;
            break;
        case 'E':
            mapper = true;
            break;
        case 'S':
            slice = true;
            break;
        case 'e':
            epreg = true;
            break;
        case 'N':
            names = true;
            break;
        case 'p':
            pipe = optarg;
            break;
        case 'W':
            wins = optarg;
            break;
        case 'X':
            x_if = optarg;
            x_script = optind < argc ? argv[optind++] : nullptr;
            break;
        default:
            fprintf(stderr,
                    "usage: rpctestsrv [-t port] [-m maxcalls] [-a] [-E] [-S] [-e] [-N] [-p pipe] "
                    "[-X if script] [-W names]\n");
            return 2;
        }
    }
    if (x_if && !x_script) {
        fprintf(stderr, "rpctestsrv: -X needs an interface and a script\n");
        return 2;
    }
    if (auth) {
        bool shared = Shmem_attach() == 0;
        VapfUseSharedMemoryLocking = shared ? 1 : 0;
        NTSTATUS ls = SamIInitialize(shared ? 1 : 0);
        if (int32_t(ls) < 0) {
            fprintf(stderr, "rpctestsrv: accounts library 0x%08x\n", (unsigned)ls);
            return 1;
        }
    }
    RPC_STATUS st = RpcServerRegisterIf(&IfOne, nullptr, nullptr);
    if (st == RPC_S_OK && auth) {
        RpcNtlmsspUseLedger();
        st = RpcServerRegisterAuthInfo("OZKTEST", RPC_C_AUTHN_WINNT, nullptr, nullptr);
    }
    if (st == RPC_S_OK)
        st = RpcServerRegisterIf(&IfTwo, nullptr, nullptr);
    if (st == RPC_S_OK)
        st = RpcServerRegisterDebug(&IfOne, "rpctest", 7, Names, Counters);
    if (st == RPC_S_OK && mapper)
        st = RpcServerRegisterIf(eptmem::server().record(), nullptr, nullptr);
    if (st == RPC_S_OK && slice) {
        srvslice::Shares = {{"PUBLIC", "for everyone", "/srv/public", 0},
                            {"PRINT$", "printer drivers", "/srv/print", 0x80000000},
                            {"IPC$", "remote IPC", "", 3}};
        st = RpcServerRegisterIf(srvslice::server().record(), nullptr, nullptr);
    }
    if (st == RPC_S_OK && names)
        st = nsifake::register_all();
    if (st == RPC_S_OK && x_if)
        st = rpctestx_register(x_if, x_script);
    if (st == RPC_S_OK && wins)
        st = rpctestw_register(wins);
    if (st == RPC_S_OK)
        st = RpcServerUseProtseqEp("ncacn_ip_tcp", max_calls, strcmp(port, "0") ? port : nullptr,
                                   nullptr);
    RPC_BINDING_VECTOR *v = nullptr;
    if (st == RPC_S_OK)
        st = RpcServerInqBindings(&v);
    if (st != RPC_S_OK) {
        fprintf(stderr, "rpctestsrv: %d\n", st);
        return 1;
    }
    char *text = nullptr, *ep = nullptr;
    RpcBindingToStringBinding(v->binding[0], &text);
    RpcStringBindingParse(text, nullptr, nullptr, nullptr, &ep, nullptr);
    if (mapper && ep)
        register_entries((uint16_t)atoi(ep), pipe, slice, names, wins != nullptr);
    printf("listening %s\n", ep ? ep : "?");
    fflush(stdout);
    RpcStringFree(&text);
    RpcStringFree(&ep);
    RpcBindingVectorFree(&v);
    if (pipe && rpctestsrv_use_pipe(pipe, max_calls) != 0)
        return 1;
    RpcInterfaceRecord *served[] = {&IfOne, &IfTwo};
    if (epreg && (st = rpctest_ep_register(served, 2)) != RPC_S_OK) {
        fprintf(stderr, "rpctestsrv: endpoint registration %d\n", st);
        return 1;
    }
    st = RpcServerListen(1, max_calls, 0);
    printf("stopped %d\n", st);
    return 0;
}
