// rpctestsrv -e: the server's TCP bindings registered with the endpoint mapper of this host for
// each of its interfaces (annotation "ozk rpc test"), and unregistered when SIGTERM ends it.
#include "tests/rpctestep.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <vector>

#include "core/alloc.h"
#include "tasks/fpoll.h"

namespace {

// The interfaces registered (the caller's array is gone by the time the process exits).
std::vector<RpcInterfaceRecord *> Records;
// Client bindings to this server's endpoints, from the listening ones: the towers registered
// and those unregistered are built from the same records.
RPC_BINDING_VECTOR *Bindings;

int on_term(void *, intptr_t fd, intptr_t) {
    struct signalfd_siginfo si;
    ssize_t n = read((int)fd, &si, sizeof si); // the stop below is what matters
    (void)n;
    fpoll_delete((int)fd);
    RpcMgmtStopServerListening();
    return 0;
}

void unregister_all() {
    for (RpcInterfaceRecord *r : Records) {
        RPC_STATUS st = RpcEpUnregister(r, Bindings, nullptr);
        printf("unregistered %08x %d\n", r->interface_id.uuid.time_low, st);
    }
    fflush(stdout);
    RpcBindingVectorFree(&Bindings);
}

} // namespace

RPC_STATUS rpctest_ep_register(RpcInterfaceRecord *const *records, unsigned count) {
    RPC_BINDING_VECTOR *listening = nullptr;
    RPC_STATUS st = RpcServerInqBindings(&listening);
    if (st != RPC_S_OK)
        return st;
    Bindings = static_cast<RPC_BINDING_VECTOR *>(
        lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + listening->count * sizeof(RPC_BINDING_HANDLE)));
    for (uint32_t i = 0; st == RPC_S_OK && i < listening->count; i++) {
        char *text = nullptr;
        st = RpcBindingToStringBinding(listening->binding[i], &text);
        if (st == RPC_S_OK)
            st = RpcBindingFromStringBinding(text, &Bindings->binding[Bindings->count]);
        if (st == RPC_S_OK)
            Bindings->count++;
        RpcStringFree(&text);
    }
    RpcBindingVectorFree(&listening);
    Records.assign(records, records + count);
    for (unsigned i = 0; st == RPC_S_OK && i < count; i++) {
        st = RpcEpRegister(records[i], Bindings, nullptr, "ozk rpc test");
        printf("registered %08x %d\n", records[i]->interface_id.uuid.time_low, st);
    }
    fflush(stdout);
    if (st != RPC_S_OK)
        return st;
    atexit(unregister_all);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int fd = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0 || fpoll_add(fd, on_term, nullptr, fd, POLLIN) != 0)
        return RPC_S_OUT_OF_RESOURCES;
    return RPC_S_OK;
}
