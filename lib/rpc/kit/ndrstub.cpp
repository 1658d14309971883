// The stub frames. Each operation's parameters are classified once into steps holding the
// engine routines and type formats they use; a call then runs the steps: the client frame
// (binding, sizing, buffer, marshalling, send and receive, conversion, unmarshalling, status,
// cleanup) and the server frame (conversion, unmarshalling, [out] preparation, manager, sizing,
// marshalling, frees, raise again).
#include "rpc/ndrstub.h"

#include <string.h>

#include "ndr/ndrpriv.h"

using ndr::raise;

namespace ndrstub {

enum class PK : uint8_t {
    Base,    // a simple value passed by value
    Pointer, // a top-level pointer: the variable holds it
    Direct,  // a top-level string, array or structure: the variable points at it
    Context, // a context handle
    Result,  // the status
    Binding, // the explicit binding handle
};

struct Step {
    PK kind;
    Dir dir;
    uint8_t fc = 0; // simple type, or the format's first character
    const unsigned char *format = nullptr;
    int from = -1;
    bool halved = false; // the count is half the from parameter's value
    // What the count or switch parameter is: a simple value or a pointer to one.
    PK from_kind = PK::Base;
    uint8_t from_fc = FC_ULONG;
    int length = -1; // the same for a varying array's actual count
    PK length_kind = PK::Base;
    uint8_t length_fc = FC_ULONG;
    // [out] ref pointer on the server: the stub owns the pointee.
    size_t local_size = 0;
    size_t local_at = 0;
    const unsigned char *pointee = nullptr;
    // [out] conformant array on the server: element size.
    uint32_t element_size = 0;
    Sizing sizing = nullptr;
};

struct Plan {
    const Operation *op = nullptr;
    std::vector<Step> steps;
    const unsigned char *proc = nullptr;
    bool full = false;
    uint32_t client_fixed = 0;
    uint32_t server_fixed = 0;
    size_t locals = 0;
};

Parameter result() {
    static const Type *status = ndrdesc::simple(FC_ULONG);
    return {Dir::Return, status};
}

Parameter binding_handle() {
    static const Type *handle = ndrdesc::simple(FC_ULONG);
    return {Dir::In, handle, -1, -1, Role::Binding};
}

namespace {

uint32_t read_simple(const void *p, uint8_t fc) {
    switch (SimpleTypeMemorySize[fc]) {
    case 1:
        return *static_cast<const uint8_t *>(p);
    case 2:
        return *static_cast<const uint16_t *>(p);
    default:
        return *static_cast<const uint32_t *>(p);
    }
}

uint32_t read_param(void **args, int n, PK kind, uint8_t fc) {
    void *slot = args[n];
    if (kind == PK::Pointer) {
        void *v = *static_cast<void **>(slot);
        return v ? read_simple(v, fc) : 0;
    }
    return read_simple(slot, fc);
}

// The value of the count or switch parameter of a step.
uint32_t from_value(const Plan &, const Step &s, void **args) {
    uint32_t v = read_param(args, s.from, s.from_kind, s.from_fc);
    return s.halved ? v / 2 : v;
}

// Counts and switches that come from other parameters go through the stub message: the stubs
// give the engine no parameter block.
void set_count(NdrStubMessage *msg, const Plan &p, const Step &s, void **args) {
    if (s.from >= 0) {
        msg->max_count = from_value(p, s, args);
        uint64_t bytes = 0;
        if (s.sizing && !s.sizing(msg->max_count, &msg->max_count, &bytes))
            raise(RPC_X_INVALID_BOUND);
        msg->offset = 0;
    }
    if (s.length >= 0) {
        msg->actual_count = read_param(args, s.length, s.length_kind, s.length_fc);
        msg->offset = 0;
    }
}

NdrSizeFn size_fn(const unsigned char *f) {
    NdrSizeFn fn = pfnSizeRoutines[f[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    return fn;
}
NdrMarshallFn marshall_fn(const unsigned char *f) {
    NdrMarshallFn fn = pfnMarshallRoutines[f[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    return fn;
}
NdrUnmarshallFn unmarshall_fn(const unsigned char *f) {
    NdrUnmarshallFn fn = pfnUnmarshallRoutines[f[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    return fn;
}

bool is_pointer(uint8_t c) {
    return c >= FC_RP && c <= FC_FP;
}

std::unique_ptr<Plan> make_plan(const Definition &def, const ndrdesc::Built &built, uint32_t opnum,
                                std::string *error) {
    auto p = std::make_unique<Plan>();
    const Operation &op = def.ops[opnum];
    p->op = &op;
    p->proc = built.proc_format.data() + built.op_offsets[opnum];
    const unsigned char *types = built.descriptor.format;
    p->server_fixed = 0;
    for (const Parameter &prm : op.params) {
        Step s;
        s.dir = prm.dir;
        s.from = prm.from;
        s.halved = prm.halved;
        s.sizing = prm.sizing;
        p->full = p->full || ndrdesc::has_full_pointers(prm.type);
        if (prm.role == Role::Binding) {
            s.kind = PK::Binding;
        } else if (prm.dir == Dir::Return) {
            s.kind = PK::Result;
            p->server_fixed += 8;
        } else if (uint8_t fc = ndrdesc::simple_code(prm.type)) {
            if (prm.dir != Dir::In)
                *error = std::string(op.name) + ": a simple value can only go in";
            s.kind = PK::Base;
            s.fc = fc;
            p->client_fixed += 8 + SimpleTypeBufferSize[fc];
        } else {
            uint16_t off = built.offset_of(prm.type);
            if (off == 0xFFFF) {
                *error = std::string(op.name) + ": a parameter type was not built";
                return p;
            }
            s.format = types + off;
            s.fc = s.format[0];
            if (s.fc == FC_BIND_CONTEXT) {
                s.kind = PK::Context;
                if (prm.dir != Dir::Out)
                    p->client_fixed += 24;
                if (prm.dir != Dir::In)
                    p->server_fixed += 24;
            } else if (is_pointer(s.fc)) {
                s.kind = PK::Pointer;
                if (prm.dir == Dir::Out) {
                    const Type *t = ndrdesc::pointee(prm.type);
                    s.local_size = (ndrdesc::memory_size(t) + 7) & ~(size_t)7;
                    if (!s.local_size)
                        *error = std::string(op.name) + ": an [out] pointee without a size";
                    s.local_at = p->locals;
                    p->locals += s.local_size;
                    s.pointee =
                        (s.format[1] & FC_SIMPLE_POINTER) ? nullptr : ndr::fmt_target(s.format + 2);
                }
            } else {
                s.kind = PK::Direct;
                bool sized = prm.sizing && (s.fc == FC_BYTE_COUNT_POINTER || s.fc == FC_C_CSTRING ||
                                            s.fc == FC_C_WSTRING);
                if (prm.dir == Dir::Out && !sized) {
                    if (s.fc != FC_CARRAY && s.fc != FC_CVARRAY && s.fc != FC_BOGUS_ARRAY)
                        *error = std::string(op.name) + ": an [out] value must be a pointer";
                    s.element_size = (uint32_t)ndrdesc::memory_size(ndrdesc::element(prm.type));
                    if (prm.from < 0)
                        *error = std::string(op.name) + ": an [out] array without its count";
                } else if (prm.dir == Dir::Out && prm.from < 0) {
                    *error = std::string(op.name) + ": an [out] sized value without its count";
                }
            }
        }
        p->steps.push_back(s);
    }
    auto resolve = [&](int n, PK *kind, uint8_t *fc) {
        if (n < 0)
            return;
        if ((size_t)n >= p->steps.size()) {
            *error = std::string(op.name) + ": a count from no parameter";
            return;
        }
        const Step &f = p->steps[(size_t)n];
        const Parameter &fp = op.params[(size_t)n];
        if (f.kind == PK::Base) {
            *kind = PK::Base;
            *fc = f.fc;
        } else if (f.kind == PK::Pointer && ndrdesc::simple_code(ndrdesc::pointee(fp.type))) {
            *kind = PK::Pointer;
            *fc = ndrdesc::simple_code(ndrdesc::pointee(fp.type));
        } else {
            *error = std::string(op.name) + ": a count from a parameter that is no number";
        }
    };
    for (size_t i = 0; i < p->steps.size(); i++) {
        Step &s = p->steps[i];
        s.length = op.params[i].length;
        resolve(s.from, &s.from_kind, &s.from_fc);
        resolve(s.length, &s.length_kind, &s.length_fc);
    }
    return p;
}

} // namespace

Stubs::Stubs(Definition (*maker)()) : maker_(maker) {}
Stubs::~Stubs() = default;

void Stubs::make() {
    std::call_once(once_, [this] {
        definition_ = std::make_unique<Definition>(maker_());
        ndrdesc::Interface iface;
        iface.name = definition_->name;
        iface.record = definition_->record;
        iface.types = definition_->types;
        for (const Operation &op : definition_->ops) {
            std::vector<ndrdesc::Param> ps;
            for (const Parameter &p : op.params)
                if (p.role == Role::Wire)
                    ps.push_back({p.dir, p.type});
            iface.operations.push_back(ps);
        }
        built_ = ndrdesc::build(iface);
        built_.descriptor.implicit_handle = definition_->implicit_handle;
        built_.descriptor.expressions = definition_->expressions;
        std::string error = built_.error;
        if (error.empty())
            for (uint32_t i = 0; i < definition_->ops.size(); i++)
                plans_.push_back(make_plan(*definition_, built_, i, &error));
        built_.error = error;
        if (!error.empty())
            plans_.clear();
    });
}

const ndrdesc::Built &Stubs::built() {
    make();
    return built_;
}

const NdrStubDescriptor *Stubs::descriptor() {
    make();
    return &built_.descriptor;
}

const Definition &Stubs::definition() {
    make();
    return *definition_;
}

uint32_t Stubs::count() {
    make();
    return (uint32_t)definition_->ops.size();
}

const Plan &Stubs::plan(uint32_t opnum) {
    make();
    if (plans_.empty())
        raise(RPC_S_INTERNAL_ERROR); // the description does not build
    if (opnum >= plans_.size())
        raise(RPC_S_PROCNUM_OUT_OF_RANGE);
    return *plans_[opnum];
}

namespace {

// The client record a context-handle step stands for, and the handle variable when it is
// passed by pointer.
void *ccontext(const Step &s, void *slot, void ***var) {
    if (s.format[1] & 0x80) {
        void **v = *static_cast<void ***>(slot);
        if (var)
            *var = v;
        return v ? *v : nullptr;
    }
    if (var)
        *var = nullptr;
    return *static_cast<void **>(slot);
}

RPC_BINDING_HANDLE client_binding(Stubs &stubs, const Plan &p, void **args, bool *bound) {
    const Binding &b = p.op->binding;
    switch (b.from) {
    case BindFrom::Explicit:
        return *static_cast<RPC_BINDING_HANDLE *>(args[b.param]);
    case BindFrom::Context: {
        void *c = ccontext(p.steps[(size_t)b.param], args[b.param], nullptr);
        RPC_BINDING_HANDLE h = NDRCContextBinding(c);
        if (!h)
            raise(RPC_X_SS_CONTEXT_MISMATCH);
        return h;
    }
    case BindFrom::Routine: {
        RPC_BINDING_HANDLE h = b.bind ? b.bind(*static_cast<void **>(args[b.param])) : nullptr;
        *bound = true;
        return h;
    }
    case BindFrom::Implicit: {
        auto *v = stubs.definition().implicit_handle;
        return v ? *v : nullptr;
    }
    }
    return nullptr;
}

void client_frame(Stubs &stubs, const Plan &p, uint32_t opnum, void **args, RpcMessage *m,
                  NdrStubMessage *msg, RPC_BINDING_HANDLE *binding, bool *bound,
                  NdrFullPtrXlat **full, uint32_t *status) {
    NdrClientInitializeNew(m, msg, stubs.descriptor(), opnum);
    if (p.full)
        msg->full_ptrs = *full = NdrFullPointerXlatInit(0, 2);
    *binding = client_binding(stubs, p, args, bound);

    uint32_t length = p.client_fixed;
    msg->buffer_length = 0;
    for (size_t i = 0; i < p.steps.size(); i++) {
        const Step &s = p.steps[i];
        if (s.dir == Dir::Out || s.dir == Dir::Return)
            continue;
        if (s.kind == PK::Pointer || s.kind == PK::Direct) {
            set_count(msg, p, s, args);
            msg->buffer_length = ndr::align_len(msg->buffer_length, 7);
            size_fn(s.format)(msg, *static_cast<unsigned char **>(args[i]), s.format);
        }
    }
    length += msg->buffer_length;
    NdrGetBuffer(msg, length, *binding);

    for (size_t i = 0; i < p.steps.size(); i++) {
        const Step &s = p.steps[i];
        if (s.dir == Dir::Out || s.dir == Dir::Return)
            continue;
        switch (s.kind) {
        case PK::Base:
            NdrSimpleTypeMarshall(msg, static_cast<unsigned char *>(args[i]), s.fc);
            break;
        case PK::Pointer:
        case PK::Direct:
            set_count(msg, p, s, args);
            marshall_fn(s.format)(msg, *static_cast<unsigned char **>(args[i]), s.format);
            break;
        case PK::Context:
            // An [in] handle must be live; an [in,out] one may go out nil.
            NdrClientContextMarshall(msg, ccontext(s, args[i], nullptr),
                                     s.dir == Dir::In && !(s.format[1] & 0x20));
            break;
        default:
            break;
        }
    }
    NdrSendReceive(msg, msg->buffer);
    if ((m->data_rep & 0xFFFF) != 0x0010)
        NdrConvert(msg, p.proc);

    for (size_t i = 0; i < p.steps.size(); i++) {
        const Step &s = p.steps[i];
        if (s.dir == Dir::In)
            continue;
        switch (s.kind) {
        case PK::Direct:
            if (s.from >= 0 &&
                (s.fc == FC_CARRAY || s.fc == FC_CVARRAY || s.fc == FC_BOGUS_ARRAY)) {
                // The caller's array holds the count it asked for: a reply above it is refused.
                unsigned char *at = msg->buffer;
                uint32_t n = ndr::rx_u32(msg);
                msg->buffer = at;
                if (n > from_value(p, s, args))
                    raise(RPC_X_INVALID_BOUND);
            }
            [[fallthrough]];
        case PK::Pointer:
            set_count(msg, p, s, args);
            unmarshall_fn(s.format)(msg, static_cast<unsigned char **>(args[i]), s.format, 0);
            break;
        case PK::Context: {
            void **var = nullptr;
            ccontext(s, args[i], &var);
            if (!var)
                raise(RPC_X_NULL_REF_POINTER);
            if (s.dir == Dir::Out)
                *var = nullptr;
            NdrClientContextUnmarshall(msg, var, *binding);
            break;
        }
        case PK::Result:
            *status = ndr::rx_u32(msg);
            break;
        default:
            break;
        }
    }
}

} // namespace

uint32_t call(Stubs &stubs, uint32_t opnum, void **args) {
    RpcMessage m = {};
    NdrStubMessage msg = {};
    RPC_BINDING_HANDLE binding = nullptr;
    bool bound = false;
    NdrFullPtrXlat *full = nullptr;
    uint32_t status = 0;
    const Plan *p = nullptr;
    RPC_STATUS st = rpc_guarded([&] {
        p = &stubs.plan(opnum);
        client_frame(stubs, *p, opnum, args, &m, &msg, &binding, &bound, &full, &status);
    });
    // Always: the buffer, the generic binding and the full-pointer tables.
    RPC_STATUS st2 = rpc_guarded([&] { NdrFreeBuffer(&msg); });
    if (!st)
        st = st2;
    if (bound && p && p->op->binding.unbind)
        p->op->binding.unbind(*static_cast<void **>(args[p->op->binding.param]), binding);
    if (full)
        NdrFullPointerXlatFree(full);
    if (st) {
        RpcRaiseException(st);
        return (uint32_t)st;
    }
    return status;
}

// ---- Server frame ---------------------------------------------------------------------------

namespace {

// The counts an array received (or, for an [out] array, was allocated with): the frees use
// them instead of the parameters, which the manager may change.
struct Counts {
    bool known = false;
    uint32_t max = 0, offset = 0, actual = 0;
};

// An [in] step's array counts read ahead of unmarshalling it; the buffer does not move. Not
// known for a null or full pointer (a full pointer's pointee may have travelled before) and for
// what is no conformant array or sized string.
Counts peek_counts(NdrStubMessage *msg, const Step &s) {
    Counts c;
    unsigned char *at = msg->buffer;
    const unsigned char *f = s.format;
    if (is_pointer(f[0])) {
        if (f[0] == FC_FP || (f[1] & (FC_SIMPLE_POINTER | FC_POINTER_DEREF)))
            return c;
        if (f[0] != FC_RP && !ndr::rx_u32(msg)) {
            msg->buffer = at;
            return c;
        }
        f = ndr::fmt_target(f + 2);
    }
    switch (f[0]) {
    case FC_CARRAY:
        c.max = c.actual = ndr::rx_u32(msg);
        c.known = true;
        break;
    case FC_CVARRAY:
        c.max = ndr::rx_u32(msg);
        c.offset = ndr::rx_u32(msg);
        c.actual = ndr::rx_u32(msg);
        c.known = true;
        break;
    case FC_C_CSTRING:
    case FC_C_WSTRING:
    case FC_C_BSTRING:
        if (f[1] == FC_STRING_SIZED) {
            c.max = ndr::rx_u32(msg);
            c.offset = ndr::rx_u32(msg);
            c.actual = ndr::rx_u32(msg);
            c.known = true;
        }
        break;
    case FC_BOGUS_ARRAY: {
        bool conformant = ndr::fmt_u32(f + 4) != 0xFFFFFFFFu;
        c.max = c.actual = ndr::fmt_u16(f + 2);
        if (conformant) {
            c.max = c.actual = ndr::rx_u32(msg);
            for (uint32_t d = 1; d < NdrpArrayDimensions(f, 0); d++)
                ndr::rx_u32(msg);
        }
        if (ndr::fmt_u32(f + 8) != 0xFFFFFFFFu) {
            c.offset = ndr::rx_u32(msg);
            c.actual = ndr::rx_u32(msg);
        }
        c.known = true;
        break;
    }
    default:
        break;
    }
    msg->buffer = at;
    return c;
}

struct ServerCall {
    const Plan &p;
    Manager manager;
    RpcMessage *m;
    NdrStubMessage msg = {};
    std::vector<unsigned char> locals;
    std::vector<unsigned char *> cells;
    std::vector<void *> args;
    std::vector<RpcServerContext *> contexts;
    std::vector<Counts> counts;
    NdrFullPtrXlat *full = nullptr;
    bool marshalled = false;
    bool manager_ran = false;

    ServerCall(const Plan &plan, Manager mgr, RpcMessage *message)
        : p(plan), manager(mgr), m(message), locals(plan.locals), cells(plan.steps.size()),
          args(plan.steps.size()), contexts(plan.steps.size()), counts(plan.steps.size()) {
        for (size_t i = 0; i < args.size(); i++)
            args[i] = &cells[i];
    }

    void unmarshal() {
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            if (s.dir == Dir::Out || s.dir == Dir::Return)
                continue;
            switch (s.kind) {
            case PK::Base:
                NdrSimpleTypeUnmarshall(&msg, reinterpret_cast<unsigned char *>(&cells[i]), s.fc);
                break;
            case PK::Binding:
                cells[i] = reinterpret_cast<unsigned char *>(m->binding);
                break;
            case PK::Pointer:
            case PK::Direct:
                if (s.from >= 0 || s.length >= 0)
                    counts[i] = peek_counts(&msg, s);
                set_count(&msg, p, s, args.data());
                unmarshall_fn(s.format)(&msg, &cells[i], s.format, 0);
                break;
            case PK::Context: {
                RpcServerContext *c = NdrServerContextUnmarshall(&msg);
                contexts[i] = c;
                cells[i] = s.dir == Dir::In ? static_cast<unsigned char *>(c->user_context)
                                            : reinterpret_cast<unsigned char *>(&c->user_context);
                break;
            }
            default:
                break;
            }
        }
        check_counts();
    }

    // An array whose received counts disagree with the parameters they come from is refused:
    // the manager would read, and the frees walk, by the parameters.
    void check_counts() {
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            const Counts &c = counts[i];
            if (!c.known)
                continue;
            if (s.from >= 0 && c.max != from_value(p, s, args.data()))
                raise(RPC_X_INVALID_BOUND);
            if (s.length >= 0 && (c.offset || c.actual != read_param(args.data(), s.length,
                                                                     s.length_kind, s.length_fc)))
                raise(RPC_X_INVALID_BOUND);
        }
    }

    // The counts a free goes by: what the array received or was allocated with; the
    // parameters only where neither is known.
    void free_counts(size_t i, const Step &s) {
        const Counts &c = counts[i];
        if (!c.known) {
            set_count(&msg, p, s, args.data());
            return;
        }
        msg.max_count = c.max;
        msg.offset = c.offset;
        msg.actual_count = c.actual;
    }

    // The counts a reply goes by: a sized [out] value keeps those it was reserved with (its count
    // may come from an [in,out] parameter that the manager changed).
    void reply_counts(size_t i, const Step &s) {
        if (s.sizing && s.dir == Dir::Out && s.kind == PK::Direct && counts[i].known) {
            msg.max_count = counts[i].max;
            msg.offset = 0;
            return;
        }
        set_count(&msg, p, s, args.data());
    }

    void prepare_out() {
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            if (s.dir != Dir::Out)
                continue;
            switch (s.kind) {
            case PK::Pointer:
                cells[i] = locals.data() + s.local_at;
                break;
            case PK::Direct: {
                uint32_t count = from_value(p, s, args.data());
                uint64_t size;
                if (s.sizing) {
                    // The interface's rule, in 64 bits: a count it refuses is a fault.
                    if (!s.sizing(count, &count, &size) || size > 0x7FFFFFFF)
                        raise(RPC_X_INVALID_BOUND);
                } else {
                    if (count > 0x7FFFFFFF)
                        raise(RPC_X_INVALID_BOUND);
                    size = ndr::checked_product(count, s.element_size);
                }
                cells[i] = static_cast<unsigned char *>(NdrAllocate(&msg, size ? size : 1));
                memset(cells[i], 0, size ? size : 1);
                counts[i] = {true, count, 0, count};
                break;
            }
            case PK::Context: {
                RpcServerContext *c = NDRSContextUnmarshall(nullptr, m->data_rep);
                contexts[i] = c;
                cells[i] = reinterpret_cast<unsigned char *>(&c->user_context);
                break;
            }
            default:
                break;
            }
        }
    }

    void reply(uint32_t status) {
        msg.buffer_length = 0;
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            if (s.dir == Dir::In || s.dir == Dir::Return || s.kind == PK::Context)
                continue;
            reply_counts(i, s);
            msg.buffer_length = ndr::align_len(msg.buffer_length, 7);
            size_fn(s.format)(&msg, cells[i], s.format);
        }
        uint32_t length = p.server_fixed + msg.buffer_length;
        NdrGetBuffer(&msg, length, nullptr);
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            if (s.dir == Dir::In)
                continue;
            switch (s.kind) {
            case PK::Pointer:
            case PK::Direct:
                reply_counts(i, s);
                marshall_fn(s.format)(&msg, cells[i], s.format);
                break;
            case PK::Context:
                NdrServerContextMarshall(&msg, contexts[i], p.op->rundown);
                contexts[i] = nullptr; // kept on the list, or freed when closed
                break;
            case PK::Result:
                ndr::put_u32(&msg, status);
                break;
            default:
                break;
            }
        }
        marshalled = true;
    }

    // What unmarshalling and the [out] preparation allocated, also after a raise.
    void free_all() {
        for (size_t i = 0; i < p.steps.size(); i++) {
            const Step &s = p.steps[i];
            if (s.dir == Dir::Return)
                continue;
            rpc_guarded([&] { free_one(i, s); });
        }
    }

    void free_one(size_t i, const Step &s) {
        switch (s.kind) {
        case PK::Pointer:
            free_counts(i, s);
            if (s.dir != Dir::Out) {
                NdrPointerFree(&msg, cells[i], s.format);
            } else if (s.pointee && cells[i]) {
                // The stub owns the pointee: only what lies below it is freed.
                if (NdrFreeRoutineFn fn = pfnFreeRoutines[s.pointee[0] & 0x7F])
                    fn(&msg,
                       is_pointer(s.pointee[0]) ? *reinterpret_cast<unsigned char **>(cells[i])
                                                : cells[i],
                       s.pointee);
            }
            break;
        case PK::Direct: {
            unsigned char *v = cells[i];
            if (!v)
                break;
            free_counts(i, s);
            // A byte-count block holds everything below it: one free.
            NdrFreeRoutineFn fn = pfnFreeRoutines[s.fc & 0x7F];
            if (fn && s.fc != FC_BYTE_COUNT_POINTER)
                fn(&msg, v, s.format);
            bool inside = msg.buffer_start && v >= msg.buffer_start && v <= msg.buffer_end;
            if (!inside && msg.free)
                msg.free(v);
            cells[i] = nullptr;
            break;
        }
        case PK::Context:
            if (RpcServerContext *c = contexts[i]) {
                contexts[i] = nullptr;
                // A handle the call made but never returned: what the manager opened for it
                // is run down, and a nil [in] handle's record leaves the list.
                if (c->attributes == -1 && c->user_context && s.dir != Dir::In && p.op->rundown)
                    p.op->rundown(c->user_context);
                NDRSContextRelease(c);
            }
            break;
        default:
            break;
        }
    }
};

void server_frame(ServerCall &c, const NdrStubDescriptor *descriptor) {
    NdrServerInitializeNew(c.m, &c.msg, descriptor);
    if (c.p.full)
        c.msg.full_ptrs = c.full = NdrFullPointerXlatInit(0, 1);
    if ((c.m->data_rep & 0xFFFF) != 0x0010)
        NdrConvert(&c.msg, c.p.proc);
    c.unmarshal();
    c.prepare_out();
    if (!c.manager)
        raise(RPC_S_PROCNUM_OUT_OF_RANGE);
    c.manager_ran = true;
    uint32_t status = c.manager(c.args.data());
    c.reply(status);
}

} // namespace

void serve_with(Server &server, RpcMessage *m) {
    uint32_t opnum = m->proc_num & ~RPC_PROC_VALID;
    const Plan *p = nullptr;
    RPC_STATUS st = rpc_guarded([&] { p = &server.stubs().plan(opnum); });
    if (st) {
        RpcRaiseException(st);
        return;
    }
    ServerCall c(*p, server.manager(opnum), m);
    const NdrStubDescriptor *descriptor = server.stubs().descriptor();
    st = rpc_guarded([&] { server_frame(c, descriptor); });
    unsigned char *end = c.msg.buffer;
    c.free_all();
    if (c.full)
        NdrFullPointerXlatFree(c.full);
    if (st) {
        RpcRaiseException(st);
        return;
    }
    m->buffer_length = (uint32_t)(end - static_cast<unsigned char *>(m->buffer));
}

void serve(RpcMessage *m) {
    auto *server = static_cast<Server *>(const_cast<void *>(m->interface_info->interpreter_info));
    if (!server)
        RpcRaiseException(RPC_S_INTERNAL_ERROR);
    else
        serve_with(*server, m);
}

Server::Server(Stubs &stubs, const RpcInterfaceRecord &client_record, std::vector<Manager> managers)
    : stubs_(stubs), managers_(std::move(managers)) {
    routines_.assign(managers_.size(), serve);
    table_ = {(uint32_t)routines_.size(), routines_.data()};
    record_ = client_record;
    record_.dispatch = &table_;
    record_.interpreter_info = this;
}

} // namespace ndrstub
