// rpctestsrv -X IF SCRIPT: the server stubs of one interface description with scripted managers.
// Each line of the script is "OPNUM WHAT ..." ('#' starts a comment):
//   OPNUM status N         the manager returns N (0 for an opnum without one)
//   OPNUM raise N          the manager raises N: the client gets a fault
//   OPNUM u32 P N          the 32-bit [out] value that parameter P points at becomes N
//   OPNUM handle P         [out] context handle P becomes a new handle; "nohandle P" a nil one
//   OPNUM reply HEX        the reply body is these bytes, whatever the operation's [out]s; the
//                          request body is printed first as "request OPNUM HEX"
// A call of an opnum the script names prints "call OPNUM" before it is answered; the others
// (an empty script: every opnum) return 0 at once with their [out]s as the stub left them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rpc/rpcint.h"
#include "rpcifs/browser.h"
#include "rpcifs/eventlog.h"
#include "rpcifs/lsarpc.h"
#include "rpcifs/netlogon.h"
#include "rpcifs/samr.h"
#include "rpcifs/spoolss.h"
#include "rpcifs/srvsvc.h"
#include "rpcifs/svcctl.h"
#include "rpcifs/winreg.h"
#include "rpcifs/wkssvc.h"
#include "rpcifs/winsif.h"

namespace {

struct Rule {
    enum Kind { Status, Raise, U32, Handle, NoHandle } kind;
    uint32_t param = 0;
    uint32_t value = 0;
};

struct Script {
    bool named = false;
    uint32_t status = 0;
    std::vector<Rule> rules;
    bool raw = false;
    std::vector<unsigned char> reply;
};

constexpr size_t kMaxOps = 64;
Script Scripts[kMaxOps];
char HandleToken; // what a scripted context handle refers to

uint32_t run(size_t opnum, void **args) {
    Script &s = Scripts[opnum];
    if (!s.named)
        return 0;
    printf("call %zu\n", opnum);
    fflush(stdout);
    for (const Rule &r : s.rules) {
        switch (r.kind) {
        case Rule::Raise:
            RpcRaiseException((RPC_STATUS)r.value);
            break;
        case Rule::U32:
            if (uint32_t *p = *static_cast<uint32_t **>(args[r.param]))
                *p = r.value;
            break;
        case Rule::Handle:
        case Rule::NoHandle:
            if (void **p = *static_cast<void ***>(args[r.param]))
                *p = r.kind == Rule::Handle ? &HandleToken : nullptr;
            break;
        case Rule::Status:
            break;
        }
    }
    return s.status;
}

template <size_t N> uint32_t scripted(void **args) {
    return run(N, args);
}

template <size_t... I> std::vector<ndrstub::Manager> managers(std::index_sequence<I...>) {
    return {scripted<I>...};
}

// The reply of a "reply" line: the bytes as they are.
void raw_reply(RpcMessage *m) {
    uint32_t opnum = m->proc_num & ~RPC_PROC_VALID;
    const Script &s = Scripts[opnum < kMaxOps ? opnum : 0];
    printf("request %u ", opnum);
    for (uint32_t i = 0; i < m->buffer_length; i++)
        printf("%02x", static_cast<const unsigned char *>(m->buffer)[i]);
    printf("\ncall %u\n", opnum);
    fflush(stdout);
    m->buffer_length = (uint32_t)s.reply.size();
    RPC_STATUS st = I_RpcGetBuffer(m);
    if (st != RPC_S_OK)
        RpcRaiseException(st);
    if (!s.reply.empty())
        memcpy(m->buffer, s.reply.data(), s.reply.size());
}

struct Interface {
    const char *name;
    ndrstub::Stubs &(*stubs)();
    const RpcInterfaceRecord *record;
};

const Interface Interfaces[] = {
    {"lsarpc", lsarpc::stubs, &lsarpc::ClientRecord},
    {"samr", samr::stubs, &samr::ClientRecord},
    {"netlogon", netlogon::stubs, &netlogon::ClientRecord},
    {"srvsvc", srvsvc::stubs, &srvsvc::ClientRecord},
    {"eventlog", eventlog::stubs, &eventlog::ClientRecord},
    {"winreg", winreg::stubs, &winreg::ClientRecord},
    {"svcctl", svcctl::stubs, &svcctl::ClientRecord},
    {"wkssvc", wkssvc::stubs, &wkssvc::ClientRecord},
    {"spoolss", spoolss::stubs, &spoolss::ClientRecord},
    {"browser", browser::stubs, &browser::ClientRecord},
    {"winsif", winsif::stubs, &winsif::ClientRecord},
};

bool parse_line(const std::string &line, unsigned n) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::string what;
    unsigned long op = 0;
    if (!(in >> op))
        return in.eof(); // an empty or comment line
    if (op >= kMaxOps || !(in >> what)) {
        fprintf(stderr, "rpctestsrv: script line %u: bad opnum\n", n);
        return false;
    }
    Script &s = Scripts[op];
    s.named = true;
    unsigned long a = 0, b = 0;
    if (what == "status" && in >> a) {
        s.status = (uint32_t)a;
    } else if (what == "raise" && in >> a) {
        s.rules.push_back({Rule::Raise, 0, (uint32_t)a});
    } else if (what == "u32" && in >> a >> b) {
        s.rules.push_back({Rule::U32, (uint32_t)a, (uint32_t)b});
    } else if ((what == "handle" || what == "nohandle") && in >> a) {
        s.rules.push_back({what == "handle" ? Rule::Handle : Rule::NoHandle, (uint32_t)a, 0});
    } else if (what == "reply") {
        std::string hex;
        in >> hex;
        if (hex.size() % 2)
            return false;
        s.raw = true;
        for (size_t i = 0; i < hex.size(); i += 2)
            s.reply.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    } else {
        fprintf(stderr, "rpctestsrv: script line %u: %s\n", n, line.c_str());
        return false;
    }
    return true;
}

} // namespace

// Registers the scripted server of the interface named iface; a status for an unknown interface,
// a script that cannot be read or a line that does not parse.
RPC_STATUS rpctestx_register(const char *iface, const char *script) {
    const Interface *found = nullptr;
    for (const Interface &i : Interfaces)
        if (strcmp(i.name, iface) == 0)
            found = &i;
    if (!found) {
        fprintf(stderr, "rpctestsrv: no description of %s\n", iface);
        return RPC_S_UNKNOWN_IF;
    }
    std::ifstream in(script);
    if (!in) {
        fprintf(stderr, "rpctestsrv: cannot read %s\n", script);
        return 87;
    }
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line))
        if (!parse_line(line, ++n))
            return 87;
    ndrstub::Stubs &stubs = found->stubs();
    if (stubs.count() > kMaxOps)
        return RPC_S_INTERNAL_ERROR;
    std::vector<ndrstub::Manager> all = managers(std::make_index_sequence<kMaxOps>{});
    all.resize(stubs.count());
    static ndrstub::Server *server = new ndrstub::Server(stubs, *found->record, std::move(all));
    // The server's own record, with the raw replies in its dispatch table.
    static std::vector<RpcDispatchFn> routines(server->record()->dispatch->routines,
                                               server->record()->dispatch->routines +
                                                   server->record()->dispatch->count);
    for (size_t i = 0; i < routines.size(); i++)
        if (Scripts[i].raw)
            routines[i] = raw_reply;
    static RpcDispatchTable table = {(uint32_t)routines.size(), routines.data()};
    static RpcInterfaceRecord record = *server->record();
    record.dispatch = &table;
    return RpcServerRegisterIf(&record, nullptr, nullptr);
}
