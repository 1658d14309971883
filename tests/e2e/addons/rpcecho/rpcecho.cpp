// A test add-on for the end-to-end scripts: on the first SMB it registers the two-procedure
// echo interface on \PIPE\ozkecho, served in-process by ozk.srv. Echo returns its bytes; Who
// returns "<SMB user>|<who the run time sees connected>": the account name of the request the
// call worker adopted and the pipe user the transport reported.
#include <stdint.h>
#include <string.h>

#include <string>

#include "rpc/ndrstub.h"
#include "rpc/rpcint.h"
#include "svc/lmaddon.h"
#include "srvsmb/smbsrv.h"
#include "tasks/task.h"

extern "C" RpcTransportOps np_inprocess_ops;

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::out;
using ndrstub::result;

namespace {

// At most this many calls at once on the pipe; one more open than this succeeds.
constexpr uint32_t kMaxCalls = 8;

const RpcInterfaceRecord Record = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b45, 0x6368, 0x6f01, 0x80, 0x01, {0, 0, 0, 0, 0, 0x45}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "ozkecho"};

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "ozkecho";
    d.record = &Record;
    const Type *u32 = simple(FC_ULONG);
    const Type *bytes = conformant_array(simple(FC_BYTE), param(1));
    // Echo(count, [size_is(count)] in data, [size_is(count)] out data)
    d.ops.push_back(
        {"Echo", {ndrstub::binding_handle(), in(u32), in(bytes, 1), out(bytes, 1), result()}});
    // Who(size, [size_is(size)] out text, out length)
    d.ops.push_back(
        {"Who", {ndrstub::binding_handle(), in(u32), out(bytes, 1), out(ref(u32)), result()}});
    return d;
}

ndrstub::Stubs Stubs(definition);

uint32_t m_echo(RPC_BINDING_HANDLE, uint32_t count, unsigned char *data, unsigned char *reply) {
    if (count)
        memcpy(reply, data, count);
    return 0;
}

uint32_t m_who(RPC_BINDING_HANDLE, uint32_t size, unsigned char *text, uint32_t *length) {
    std::string s = "?";
    SmbRequest *req = static_cast<SmbRequest *>(task_QuerySStructPtr());
    if (req && req->session && req->session->curuser && req->session->curuser->ctx.Token) {
        const MBSCHAR_STRING &a = req->session->curuser->ctx.Token->AccountName;
        if (a.Buffer)
            s.assign(a.Buffer, strnlen(a.Buffer, a.Length));
    }
    RpcBindingRecord *b = I_RpcGetCurrentCallHandle();
    auto *assoc = b ? static_cast<RpcAssociation *>(b->proto_object) : nullptr;
    s += "|";
    s += assoc && assoc->peer ? assoc->peer : "?";
    uint32_t n = s.size() < size ? (uint32_t)s.size() : size;
    memset(text, 0, size);
    memcpy(text, s.data(), n);
    *length = n;
    return 0;
}

bool Registered;

void register_echo() {
    static ndrstub::Server server(Stubs, Record,
                                  {ndrstub::manager<m_echo>, ndrstub::manager<m_who>});
    if (RpcServerRegisterIf(server.record(), nullptr, nullptr) != RPC_S_OK)
        return;
    if (rpc__server_use_my_protseq_ep("ncacn_np", kMaxCalls, "\\PIPE\\ozkecho", nullptr,
                                      &np_inprocess_ops) != RPC_S_OK)
        return;
    // Starts the new endpoint (the call machinery is running already).
    rpc__call_init(10000000);
}

} // namespace

extern "C" int lmaddon(int event, void *) {
    if (event == LMADDON_NEWSMB && !Registered) {
        Registered = true;
        register_echo();
    }
    return 1;
}
