// Client and server stub frames over interface descriptions. An interface is a list of
// operations, each with its parameters in C order (direction, described type, and for counts and
// switches the parameter they come from), where its binding comes from and, for context handles
// it returns, its rundown routine. On first use each operation is turned into a fixed list of
// engine calls at the built type offsets; the procedure format string is read only to convert a
// request or reply from another data representation.
//
// A client stub passes the addresses of its parameters, in C order, to ndrstub::call; a
// manager receives the same: args[i] is the address of a variable of the type the manager
// declares for parameter i (ndrstub::manager<F> unpacks them into a typed call).
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "rpc/ndrdesc.h"
#include "rpc/ndrhandle.h"

namespace ndrstub {

using ndrdesc::Dir;
using ndrdesc::Type;

enum class Role : uint8_t {
    Wire,    // travels in the request or reply
    Binding, // an explicit binding handle: the call's binding, never on the wire
};

// An interface's own rule from a count parameter's value v to the maximum count that travels
// and the bytes the server stub reserves for an [out] value: false refuses v (a fault).
typedef bool (*Sizing)(uint32_t v, uint32_t *max_count, uint64_t *bytes);

struct Parameter {
    Dir dir;
    const Type *type;
    int from = -1;   // the parameter whose value is this one's count or switch
    int length = -1; // the parameter whose value is this varying array's actual count
    Role role = Role::Wire;
    Sizing sizing = nullptr; // with from: the count travels and is reserved by this rule
    bool halved = false; // the count is half the value of its parameter (bytes to wide chars)
};

inline Parameter in(const Type *t, int from = -1, int length = -1) {
    return {Dir::In, t, from, length};
}
inline Parameter inout(const Type *t, int from = -1, int length = -1) {
    return {Dir::InOut, t, from, length};
}
inline Parameter out(const Type *t, int from = -1, int length = -1) {
    return {Dir::Out, t, from, length};
}
// The same parameter counted by half the value of its count parameter.
inline Parameter halved(Parameter p) {
    p.halved = true;
    return p;
}
// An [out] sized string or byte-count pointer whose count and reservation follow a rule.
inline Parameter out_sized(const Type *t, int from, Sizing sizing) {
    return {Dir::Out, t, from, -1, Role::Wire, sizing};
}
// The 32-bit status every operation returns.
Parameter result();
Parameter binding_handle();

enum class BindFrom : uint8_t {
    Explicit, // a Role::Binding parameter
    Context,  // the client record of a context-handle parameter
    Routine,  // a bind routine on a parameter (a server name), unbound after the call
    Implicit, // the interface's implicit binding variable
};

struct Binding {
    BindFrom from = BindFrom::Explicit;
    int param = 0;
    RPC_BINDING_HANDLE (*bind)(void *object) = nullptr;
    void (*unbind)(void *object, RPC_BINDING_HANDLE binding) = nullptr;
};

// A manager: args[i] is the address of parameter i as the manager declares it; the result is
// the operation's status.
typedef uint32_t (*Manager)(void **args);

struct Operation {
    const char *name;
    std::vector<Parameter> params;
    Binding binding;
    NdrRundownFn rundown; // for [out] and [in,out] context handles
    Operation(const char *n, std::vector<Parameter> p, Binding b = {}, NdrRundownFn r = nullptr)
        : name(n), params(std::move(p)), binding(b), rundown(r) {}
};

struct Definition {
    const char *name;
    const RpcInterfaceRecord *record; // the client interface record
    RPC_BINDING_HANDLE *implicit_handle = nullptr;
    const NdrExprFn *expressions = nullptr; // conformance routines, by expr() index
    std::vector<Operation> ops;             // in operation-number order
    std::vector<const Type *> types;        // described types no operation names
};

struct Plan;

// An interface's built description and per-operation plans, made once on first use.
// An interface's Stubs are made once per process and never destroyed (defined as a reference to
// a new object): a daemon may end while one of its threads still calls through them.
class Stubs {
public:
    explicit Stubs(Definition (*maker)());
    ~Stubs();
    const ndrdesc::Built &built();
    const NdrStubDescriptor *descriptor();
    const Definition &definition();
    const Plan &plan(uint32_t opnum);
    uint32_t count();

private:
    void make();
    Definition (*maker_)();
    std::once_flag once_;
    std::unique_ptr<Definition> definition_;
    ndrdesc::Built built_;
    std::vector<std::unique_ptr<Plan>> plans_;
};

// The client frame: marshals the parameters whose addresses args holds, sends the request on the
// operation's binding, unmarshals the reply into them and returns the server's status. A
// failure is raised; with no outer guarded block the raise returns and so does the status.
uint32_t call(Stubs &stubs, uint32_t opnum, void **args);

// The server side of an interface: its own interface record (with the dispatch table of the
// server frames), the managers in operation-number order.
class Server {
public:
    Server(Stubs &stubs, const RpcInterfaceRecord &client_record, std::vector<Manager> managers);
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    RpcInterfaceRecord *record() { return &record_; }
    Stubs &stubs() { return stubs_; }
    Manager manager(uint32_t opnum) const {
        return opnum < managers_.size() ? managers_[opnum] : nullptr;
    }

private:
    Stubs &stubs_;
    std::vector<Manager> managers_;
    std::vector<RpcDispatchFn> routines_;
    RpcDispatchTable table_;
    RpcInterfaceRecord record_;
};

// The server frame for the message's operation (every slot of a Server's dispatch table).
void serve(RpcMessage *message);

// A server frame over a message that the caller received, for the loopback tests: the reply
// replaces the message's buffer as I_RpcGetBuffer gives it.
void serve_with(Server &server, RpcMessage *message);

template <class Fn> struct FnTraits;
template <class R, class... A> struct FnTraits<R (*)(A...)> {
    static constexpr size_t arity = sizeof...(A);
    template <R (*F)(A...), size_t... I>
    static uint32_t invoke(void **args, std::index_sequence<I...>) {
        return (uint32_t)F(*static_cast<A *>(args[I])...);
    }
};

// A manager over a typed routine: parameter i is read from the variable args[i] points at.
template <auto F> uint32_t manager(void **args) {
    using T = FnTraits<decltype(F)>;
    return T::template invoke<F>(args, std::make_index_sequence<T::arity>{});
}

} // namespace ndrstub
