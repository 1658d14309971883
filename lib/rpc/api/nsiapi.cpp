// The name-service API over the NSI client stubs. Each call binds the cached name-service
// binding of its interface on first use (the local host's name server, found through the
// endpoint mapper), fills in the default entry name and syntax, calls the stub inside a guarded
// block and translates the name-service status (a raise becomes a name-service status first).
// Import contexts carry a lookup, the binding last imported and the vector being selected from;
// I_RpcNsGetBuffer imports a binding for a stub that binds automatically.
#include "rpc/rpcnsi.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/alloc.h"
#include "rpc/ndrhandle.h"
#include "rpcpriv.h"

namespace {

static_assert(sizeof(NSI_SYNTAX_ID_T) == sizeof(RpcSyntaxId), "an interface id is 20 bytes");
static_assert(sizeof(NSI_INTERFACE_ID_T) == 40, "the interface pair is 40 bytes");
static_assert(offsetof(UUID_VECTOR, uuid) == offsetof(NSI_UUID_VECTOR_T, uuid),
              "a caller's UUID vector travels as it is");

// Index: the name-service status.
const RPC_STATUS rpc_g_nsi_to_rpc_status[] = {
    0,    1806, 1759, 1761, 1762, 5,    1737, 1758, 1736, 1765, 1721, 1758,
    1700, 1766, 1754, 1764, 1754, 1755, 1756, 1757, 1760, 14,   1898, 1722,
};
constexpr uint32_t NsiStatusCount = sizeof rpc_g_nsi_to_rpc_status / sizeof(RPC_STATUS);
static_assert(NsiStatusCount == 24);

#define NSI_IMPORT_SIGNATURE 0x4e73496du

// An import context. Its signature sits where a client context record keeps its own, so a
// handle given to RpcNsMgmtHandleSetExpAge tells which of the two it is.
struct ImportContext {
    RPC_NS_HANDLE lookup;
    uint32_t signature;
    RPC_BINDING_HANDLE last;
    RPC_BINDING_VECTOR *vector;
};
static_assert(offsetof(ImportContext, signature) == offsetof(RpcClientContext, signature));

struct Defaults {
    std::string entry;
    bool has_entry = false;
    uint32_t syntax = RPC_C_NS_SYNTAX_DCE;
};

const Defaults &defaults() {
    static const Defaults d = [] {
        Defaults r;
        if (const char *e = getenv("RPC_DEFAULT_ENTRY"); e && *e) {
            r.entry = e;
            r.has_entry = true;
        }
        // A syntax that is no decimal number, or 0, leaves the default.
        if (const char *s = getenv("RPC_DEFAULT_ENTRY_SYNTAX"); s && *s) {
            char *end = nullptr;
            errno = 0;
            unsigned long v = strtoul(s, &end, 10);
            if (!errno && !*end && v && v <= UINT32_MAX)
                r.syntax = (uint32_t)v;
        }
        return r;
    }();
    return d;
}

// The caller's object vector as the stubs take it; an empty one for none.
NSI_UUID_VECTOR_T *objects_of(UUID_VECTOR *objects, NSI_UUID_VECTOR_T *none) {
    *none = {0, {nullptr}};
    return objects ? reinterpret_cast<NSI_UUID_VECTOR_T *>(objects) : none;
}

struct Name {
    uint32_t syntax;
    char *text;
};

// A null or empty name is the default entry with the default syntax; syntax 0 is the default.
Name entry_name(uint32_t syntax, const char *name) {
    if (!name || !*name)
        return {rpc__ns_default_syntax(), const_cast<char *>(rpc__ns_default_entry())};
    return {syntax ? syntax : rpc__ns_default_syntax(), const_cast<char *>(name)};
}

uint32_t member_syntax(uint32_t syntax) {
    return syntax ? syntax : rpc__ns_default_syntax();
}

NSI_INTERFACE_ID_T pair_of(const RpcInterfaceRecord *record) {
    NSI_INTERFACE_ID_T p = {};
    if (record) {
        memcpy(&p.interface, &record->interface_id, sizeof p.interface);
        memcpy(&p.transfer_syntax, &record->transfer_syntax, sizeof p.transfer_syntax);
    }
    return p;
}

// The cached binding to the local name server for one interface, made on first use: the first
// protocol sequence that makes a binding without an address, resolved by the endpoint mapper.
RPC_STATUS rpc__ns_bind(RPC_BINDING_HANDLE *cached, const RpcInterfaceRecord *record) {
    if (*cached)
        return RPC_S_OK;
    RPC_PROTSEQ_VECTOR *protseqs = nullptr;
    RPC_STATUS st = RpcNetworkInqProtseqs(&protseqs);
    if (st != RPC_S_OK)
        return st;
    st = RPC_S_NO_PROTSEQS;
    for (uint32_t i = 0; i < protseqs->count; i++) {
        std::string text = std::string(protseqs->protseq[i]) + ":";
        RPC_BINDING_HANDLE b = nullptr;
        st = RpcBindingFromStringBinding(text.c_str(), &b);
        if (st == RPC_S_PROTSEQ_NOT_SUPPORTED)
            continue;
        if (st != RPC_S_OK)
            break;
        st = RpcEpResolveBinding(b, const_cast<RpcInterfaceRecord *>(record));
        if (st == RPC_S_OK)
            *cached = b;
        else
            RpcBindingFree(&b);
        break;
    }
    RpcProtseqVectorFree(&protseqs);
    return st;
}

// The binding stays cached for the next call.
void rpc__ns_unbind(RPC_BINDING_HANDLE) {}

// Binds (when a cached binding is given), runs the stub call in a guarded block and gives the
// RPC status; *raised tells whether the stub raised.
template <class Body>
RPC_STATUS ns_call(RPC_BINDING_HANDLE *cached, const RpcInterfaceRecord *record, Body body,
                   bool *raised = nullptr) {
    if (raised)
        *raised = false;
    if (cached) {
        RPC_STATUS st = rpc__ns_bind(cached, record);
        if (st != RPC_S_OK)
            return st;
    }
    uint16_t nsi = 0;
    RPC_STATUS x = rpc_guarded([&] { body(&nsi); });
    if (x) {
        nsi = MapException(x);
        if (raised)
            *raised = true;
    }
    if (cached)
        rpc__ns_unbind(*cached);
    return rpc__ns_status(nsi);
}

template <class Body> RPC_STATUS mgmt_call(Body body, bool *raised = nullptr) {
    return ns_call(&NsiMgmtBinding, &NsiM___RpcClientInterface, body, raised);
}

// A context handle the name server no longer stands behind (a raise, or a failed end): the
// client's record goes.
void drop_context(RPC_NS_HANDLE *context) {
    if (context && *context)
        rpc_guarded([&] { RpcSsDestroyClientContext(context); });
    if (context)
        *context = nullptr;
}

// Ends an inquiry or lookup context through its done stub; the context is cleared either way.
template <class Done> RPC_STATUS end_context(RPC_NS_HANDLE *context, Done done) {
    RPC_INIT();
    RPC_STATUS st = ns_call(nullptr, nullptr, [&](uint16_t *nsi) { done(context, nsi); });
    drop_context(context);
    return st;
}

ImportContext *as_import(RPC_NS_HANDLE handle) {
    auto *c = static_cast<ImportContext *>(handle);
    return c && c->signature == NSI_IMPORT_SIGNATURE ? c : nullptr;
}

void free_nsi_vector(NSI_BINDING_VECTOR_T *v) {
    if (!v)
        return;
    for (uint32_t i = 0; i < v->count; i++) {
        lmfree(v->binding[i].string);
        lmfree(v->binding[i].entry_name);
    }
    lmfree(v);
}

bool has_bindings(const RPC_BINDING_VECTOR *v) {
    if (v)
        for (uint32_t i = 0; i < v->count; i++)
            if (v->binding[i])
                return true;
    return false;
}

} // namespace

extern "C" {

const char *rpc__ns_default_entry(void) {
    const Defaults &d = defaults();
    return d.has_entry ? d.entry.c_str() : nullptr;
}

uint32_t rpc__ns_default_syntax(void) {
    return defaults().syntax;
}

RPC_STATUS rpc__ns_status(uint32_t nsi_status) {
    return nsi_status < NsiStatusCount ? rpc_g_nsi_to_rpc_status[nsi_status] : RPC_S_INTERNAL_ERROR;
}

uint16_t MapException(RPC_STATUS raised) {
    switch (raised) {
    case RPC_S_INVALID_HANDLE:
    case RPC_X_SS_IN_NULL_CONTEXT:
        return 9;
    case RPC_S_OUT_OF_MEMORY:
        return 21;
    case 1781: // an enumeration value out of range
        return 15;
    default:
        return 4;
    }
}

// ---- Exports and lookups ----

RPC_STATUS RpcNsBindingExportA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                               RPC_BINDING_VECTOR *bindings, UUID_VECTOR *objects) {
    RPC_INIT();
    NSI_SERVER_BINDING_VECTOR_T *strings = nullptr;
    RPC_STATUS st = RPC_S_OK;
    if (bindings) {
        strings = static_cast<NSI_SERVER_BINDING_VECTOR_T *>(
            lmcalloc(1, offsetof(NSI_SERVER_BINDING_VECTOR_T, string) +
                            (bindings->count + 1) * sizeof(char *)));
        if (!strings)
            return RPC_S_OUT_OF_MEMORY;
        for (uint32_t i = 0; i < bindings->count && st == RPC_S_OK; i++)
            if (bindings->binding[i])
                st = RpcBindingToStringBinding(bindings->binding[i],
                                               &strings->string[strings->count++]);
    }
    if (st == RPC_S_OK) {
        Name n = entry_name(syntax, entry);
        NSI_INTERFACE_ID_T pair = pair_of(record);
        NSI_UUID_VECTOR_T none;
        st = ns_call(&NsiSvrBinding, &NsiS___RpcClientInterface, [&](uint16_t *nsi) {
            nsi_binding_export(n.syntax, n.text, &pair, strings, objects_of(objects, &none), nsi);
        });
    }
    if (strings) {
        for (uint32_t i = 0; i < strings->count; i++)
            RpcStringFree(&strings->string[i]);
        lmfree(strings);
    }
    return st;
}

RPC_STATUS RpcNsBindingUnexportA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                 UUID_VECTOR *objects) {
    RPC_INIT();
    Name n = entry_name(syntax, entry);
    NSI_INTERFACE_ID_T pair = pair_of(record);
    NSI_UUID_VECTOR_T none;
    return ns_call(&NsiSvrBinding, &NsiS___RpcClientInterface, [&](uint16_t *nsi) {
        nsi_binding_unexport(n.syntax, n.text, &pair, objects_of(objects, &none), nsi);
    });
}

RPC_STATUS RpcNsBindingLookupBeginA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                    UUID *object, uint32_t binding_max, RPC_NS_HANDLE *lookup) {
    RPC_INIT();
    if (!lookup)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    *lookup = nullptr;
    Name n = entry_name(syntax, entry);
    NSI_INTERFACE_ID_T pair = pair_of(record);
    bool raised = false;
    RPC_STATUS st = ns_call(
        &NsiClntBinding, &NsiC___RpcClientInterface,
        [&](uint16_t *nsi) {
            nsi_binding_lookup_begin(n.syntax, n.text, &pair, object, binding_max, 0, lookup, nsi);
        },
        &raised);
    if (raised || st != RPC_S_OK)
        drop_context(lookup);
    return st;
}

RPC_STATUS RpcNsBindingLookupNext(RPC_NS_HANDLE lookup, RPC_BINDING_VECTOR **bindings) {
    RPC_INIT();
    if (!bindings)
        return RPC_S_NO_MORE_BINDINGS;
    *bindings = nullptr;
    NSI_BINDING_VECTOR_T *v = nullptr;
    RPC_STATUS st =
        ns_call(nullptr, nullptr, [&](uint16_t *nsi) { nsi_binding_lookup_next(lookup, &v, nsi); });
    if (st == RPC_S_OK) {
        uint32_t count = v ? v->count : 0;
        auto *out = static_cast<RPC_BINDING_VECTOR *>(
            lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + (count + 1) * sizeof(RPC_BINDING_HANDLE)));
        if (!out) {
            st = RPC_S_OUT_OF_MEMORY;
        } else {
            // Each entry through the string-binding checks; one that fails is left out.
            for (uint32_t i = 0; i < count; i++) {
                const NSI_BINDING_T &e = v->binding[i];
                RPC_BINDING_HANDLE b = nullptr;
                if (!e.string || RpcBindingFromStringBinding(e.string, &b) != RPC_S_OK)
                    continue;
                if (e.entry_name &&
                    rpc__binding_set_entry_name(b, e.entry_name_syntax, e.entry_name) != RPC_S_OK) {
                    RpcBindingFree(&b);
                    continue;
                }
                out->binding[out->count++] = b;
            }
            if (out->count) {
                *bindings = out;
            } else {
                lmfree(out);
                st = RPC_S_NO_MORE_BINDINGS;
            }
        }
    }
    free_nsi_vector(v);
    return st;
}

RPC_STATUS RpcNsBindingLookupDone(RPC_NS_HANDLE *lookup) {
    return end_context(lookup, nsi_binding_lookup_done);
}

// ---- Import and selection ----

RPC_STATUS RpcNsBindingImportBeginA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                    UUID *object, RPC_NS_HANDLE *import) {
    RPC_INIT();
    if (!import)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    *import = nullptr;
    RPC_NS_HANDLE lookup = nullptr;
    RPC_STATUS st = RpcNsBindingLookupBeginA(syntax, entry, record, object, 10, &lookup);
    if (st != RPC_S_OK)
        return st;
    auto *c = static_cast<ImportContext *>(lmcalloc(1, sizeof(ImportContext)));
    if (!c) {
        RpcNsBindingLookupDone(&lookup);
        return RPC_S_OUT_OF_MEMORY;
    }
    c->lookup = lookup;
    c->signature = NSI_IMPORT_SIGNATURE;
    *import = c;
    return RPC_S_OK;
}

RPC_STATUS RpcNsBindingImportNext(RPC_NS_HANDLE import, RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    ImportContext *c = as_import(import);
    if (!c || !binding)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    *binding = nullptr;
    RPC_STATUS st = RPC_S_NO_MORE_BINDINGS;
    if (c->vector) {
        st = RpcNsBindingSelect(c->vector, binding);
        if (st == RPC_S_NO_MORE_BINDINGS)
            RpcBindingVectorFree(&c->vector);
    }
    if (st == RPC_S_NO_MORE_BINDINGS) {
        st = RpcNsBindingLookupNext(c->lookup, &c->vector);
        if (st == RPC_S_OK)
            st = RpcNsBindingSelect(c->vector, binding);
    }
    if (st == RPC_S_OK)
        c->last = *binding;
    return st;
}

RPC_STATUS RpcNsBindingImportDone(RPC_NS_HANDLE *import) {
    RPC_INIT();
    if (!import || !*import)
        return RPC_S_OK;
    ImportContext *c = as_import(*import);
    if (!c)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    RpcBindingVectorFree(&c->vector);
    RPC_STATUS st = RpcNsBindingLookupDone(&c->lookup);
    c->signature = 0;
    lmfree(c);
    *import = nullptr;
    return st;
}

RPC_STATUS RpcNsBindingSelect(RPC_BINDING_VECTOR *bindings, RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    if (binding)
        *binding = nullptr;
    if (!binding || !bindings || !bindings->count)
        return RPC_S_NO_MORE_BINDINGS;
    uint32_t start = (uint32_t)rpc__random_rand() % bindings->count;
    for (uint32_t i = 0; i < bindings->count; i++) {
        uint32_t at = (start + i) % bindings->count;
        if (bindings->binding[at]) {
            *binding = bindings->binding[at];
            bindings->binding[at] = nullptr;
            return RPC_S_OK;
        }
    }
    return RPC_S_NO_MORE_BINDINGS;
}

RPC_STATUS RpcNsBindingInqEntryName(RPC_BINDING_HANDLE binding, uint32_t syntax, char **name) {
    RPC_INIT();
    if (name)
        *name = nullptr;
    if (!rpc__binding_valid(binding) || !name)
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_CLIENT)
        return RPC_S_WRONG_KIND_OF_BINDING;
    RPC_STATUS st = rpc__binding_inq_entry_name(binding, member_syntax(syntax), name);
    if (st == RPC_S_NO_ENTRY_NAME && !(*name = lmstrdup("")))
        return RPC_S_OUT_OF_MEMORY;
    return st;
}

RPC_STATUS I_RpcNsBindingSetEntryName(RPC_BINDING_HANDLE binding, uint32_t syntax,
                                      const char *name) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_CLIENT)
        return RPC_S_WRONG_KIND_OF_BINDING;
    return rpc__binding_set_entry_name(binding, member_syntax(syntax), name);
}

// ---- Entries, groups and profiles ----

RPC_STATUS RpcNsEntryExpandNameA(uint32_t syntax, const char *entry, char **expanded) {
    RPC_INIT();
    if (expanded)
        *expanded = nullptr;
    Name n = entry_name(syntax, entry);
    char *out = nullptr;
    RPC_STATUS st =
        mgmt_call([&](uint16_t *nsi) { nsi_entry_expand_name(n.syntax, n.text, &out, nsi); });
    if (st == RPC_S_OK && expanded)
        *expanded = out;
    else
        lmfree(out);
    return st;
}

RPC_STATUS RpcNsEntryObjectInqBeginA(uint32_t syntax, const char *entry, RPC_NS_HANDLE *inquiry) {
    RPC_INIT();
    if (!inquiry)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    Name n = entry_name(syntax, entry);
    bool raised = false;
    RPC_STATUS st = mgmt_call(
        [&](uint16_t *nsi) { nsi_entry_object_inq_begin(n.syntax, n.text, inquiry, nsi); },
        &raised);
    if (raised || st != RPC_S_OK)
        drop_context(inquiry);
    return st;
}

RPC_STATUS RpcNsEntryObjectInqNext(RPC_NS_HANDLE inquiry, UUID *object) {
    RPC_INIT();
    UUID u = {};
    RPC_STATUS st = ns_call(nullptr, nullptr,
                            [&](uint16_t *nsi) { nsi_entry_object_inq_next(inquiry, &u, nsi); });
    if (st == RPC_S_OK && object)
        *object = u;
    return st;
}

RPC_STATUS RpcNsEntryObjectInqDone(RPC_NS_HANDLE *inquiry) {
    return end_context(inquiry, nsi_entry_object_inq_done);
}

RPC_STATUS RpcNsGroupDeleteA(uint32_t syntax, const char *group) {
    RPC_INIT();
    Name n = entry_name(syntax, group);
    return mgmt_call([&](uint16_t *nsi) { nsi_group_delete(n.syntax, n.text, nsi); });
}

RPC_STATUS RpcNsGroupMbrAddA(uint32_t syntax, const char *group, uint32_t msyntax,
                             const char *member) {
    RPC_INIT();
    Name n = entry_name(syntax, group);
    return mgmt_call([&](uint16_t *nsi) {
        nsi_group_mbr_add(n.syntax, n.text, member_syntax(msyntax), const_cast<char *>(member),
                          nsi);
    });
}

RPC_STATUS RpcNsGroupMbrRemoveA(uint32_t syntax, const char *group, uint32_t msyntax,
                                const char *member) {
    RPC_INIT();
    Name n = entry_name(syntax, group);
    return mgmt_call([&](uint16_t *nsi) {
        nsi_group_mbr_remove(n.syntax, n.text, member_syntax(msyntax), const_cast<char *>(member),
                             nsi);
    });
}

RPC_STATUS RpcNsGroupMbrInqBeginA(uint32_t syntax, const char *group, uint32_t msyntax,
                                  RPC_NS_HANDLE *inquiry) {
    RPC_INIT();
    if (!inquiry)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    Name n = entry_name(syntax, group);
    bool raised = false;
    RPC_STATUS st = mgmt_call(
        [&](uint16_t *nsi) {
            nsi_group_mbr_inq_begin(n.syntax, n.text, member_syntax(msyntax), inquiry, nsi);
        },
        &raised);
    if (raised || st != RPC_S_OK)
        drop_context(inquiry);
    return st;
}

RPC_STATUS RpcNsGroupMbrInqNextA(RPC_NS_HANDLE inquiry, char **member) {
    RPC_INIT();
    if (member)
        *member = nullptr;
    char *out = nullptr;
    RPC_STATUS st = ns_call(nullptr, nullptr,
                            [&](uint16_t *nsi) { nsi_group_mbr_inq_next(inquiry, &out, nsi); });
    if (st == RPC_S_OK && member)
        *member = out;
    else
        lmfree(out);
    return st;
}

RPC_STATUS RpcNsGroupMbrInqDone(RPC_NS_HANDLE *inquiry) {
    return end_context(inquiry, nsi_group_mbr_inq_done);
}

RPC_STATUS RpcNsMgmtBindingUnexportA(uint32_t syntax, const char *entry, RPC_IF_ID *if_id,
                                     uint32_t vers_option, UUID_VECTOR *objects) {
    RPC_INIT();
    Name n = entry_name(syntax, entry);
    NSI_UUID_VECTOR_T none;
    return mgmt_call([&](uint16_t *nsi) {
        nsi_mgmt_binding_unexport(n.syntax, n.text, if_id, vers_option, objects_of(objects, &none),
                                  nsi);
    });
}

RPC_STATUS RpcNsMgmtEntryCreateA(uint32_t syntax, const char *entry) {
    RPC_INIT();
    Name n = entry_name(syntax, entry);
    return mgmt_call([&](uint16_t *nsi) { nsi_mgmt_entry_create(n.syntax, n.text, nsi); });
}

RPC_STATUS RpcNsMgmtEntryDeleteA(uint32_t syntax, const char *entry) {
    RPC_INIT();
    Name n = entry_name(syntax, entry);
    return mgmt_call([&](uint16_t *nsi) { nsi_mgmt_entry_delete(n.syntax, n.text, nsi); });
}

RPC_STATUS RpcNsMgmtEntryInqIfIdsA(uint32_t syntax, const char *entry, RPC_IF_ID_VECTOR **if_ids) {
    RPC_INIT();
    if (if_ids)
        *if_ids = nullptr;
    Name n = entry_name(syntax, entry);
    RPC_IF_ID_VECTOR *out = nullptr;
    RPC_STATUS st =
        mgmt_call([&](uint16_t *nsi) { nsi_mgmt_entry_inq_if_ids(n.syntax, n.text, &out, nsi); });
    if (st == RPC_S_OK && if_ids) {
        *if_ids = out;
    } else if (out) {
        for (uint32_t i = 0; i < out->count; i++)
            lmfree(out->if_id[i]);
        lmfree(out);
    }
    return st;
}

RPC_STATUS RpcNsMgmtInqExpAge(uint32_t *age) {
    RPC_INIT();
    uint32_t a = 0;
    RPC_STATUS st = mgmt_call([&](uint16_t *nsi) { nsi_mgmt_inq_exp_age(&a, nsi); });
    if (st == RPC_S_OK && age)
        *age = a;
    return st;
}

RPC_STATUS RpcNsMgmtSetExpAge(uint32_t age) {
    RPC_INIT();
    return mgmt_call([&](uint16_t *nsi) { nsi_mgmt_inq_set_age(age, nsi); });
}

RPC_STATUS RpcNsMgmtHandleSetExpAge(RPC_NS_HANDLE handle, uint32_t age) {
    RPC_INIT();
    RPC_NS_HANDLE lookup = handle;
    if (ImportContext *c = as_import(handle))
        lookup = c->lookup;
    return ns_call(nullptr, nullptr,
                   [&](uint16_t *nsi) { nsi_mgmt_handle_set_exp_age(lookup, age, nsi); });
}

RPC_STATUS RpcNsProfileDeleteA(uint32_t syntax, const char *profile) {
    RPC_INIT();
    Name n = entry_name(syntax, profile);
    return mgmt_call([&](uint16_t *nsi) { nsi_profile_delete(n.syntax, n.text, nsi); });
}

RPC_STATUS RpcNsProfileEltAddA(uint32_t syntax, const char *profile, RPC_IF_ID *if_id,
                               uint32_t msyntax, const char *member, uint32_t priority,
                               const char *annotation) {
    RPC_INIT();
    Name n = entry_name(syntax, profile);
    return mgmt_call([&](uint16_t *nsi) {
        nsi_profile_elt_add(n.syntax, n.text, if_id, member_syntax(msyntax),
                            const_cast<char *>(member), priority, const_cast<char *>(annotation),
                            nsi);
    });
}

RPC_STATUS RpcNsProfileEltRemoveA(uint32_t syntax, const char *profile, RPC_IF_ID *if_id,
                                  uint32_t msyntax, const char *member) {
    RPC_INIT();
    Name n = entry_name(syntax, profile);
    return mgmt_call([&](uint16_t *nsi) {
        nsi_profile_elt_remove(n.syntax, n.text, if_id, member_syntax(msyntax),
                               const_cast<char *>(member), nsi);
    });
}

RPC_STATUS RpcNsProfileEltInqBeginA(uint32_t syntax, const char *profile, uint32_t inquiry_type,
                                    RPC_IF_ID *if_id, uint32_t vers_option, uint32_t msyntax,
                                    const char *member, RPC_NS_HANDLE *inquiry) {
    RPC_INIT();
    if (!inquiry)
        return RPC_S_NO_CONTEXT_AVAILABLE;
    Name n = entry_name(syntax, profile);
    bool raised = false;
    RPC_STATUS st = mgmt_call(
        [&](uint16_t *nsi) {
            nsi_profile_elt_inq_begin(n.syntax, n.text, inquiry_type, if_id, vers_option,
                                      member_syntax(msyntax), const_cast<char *>(member), inquiry,
                                      nsi);
        },
        &raised);
    if (raised || st != RPC_S_OK)
        drop_context(inquiry);
    return st;
}

RPC_STATUS RpcNsProfileEltInqNextA(RPC_NS_HANDLE inquiry, RPC_IF_ID *if_id, char **member,
                                   uint32_t *priority, char **annotation) {
    RPC_INIT();
    if (member)
        *member = nullptr;
    if (annotation)
        *annotation = nullptr;
    RPC_IF_ID id = if_id ? *if_id : RPC_IF_ID{};
    char *m = nullptr, *a = nullptr;
    uint32_t p = 0;
    RPC_STATUS st = ns_call(nullptr, nullptr, [&](uint16_t *nsi) {
        nsi_profile_elt_inq_next(inquiry, &id, &m, &p, &a, nsi);
    });
    if (st == RPC_S_OK) {
        if (if_id)
            *if_id = id;
        if (priority)
            *priority = p;
        if (member) {
            *member = m;
            m = nullptr;
        }
        if (annotation) {
            *annotation = a;
            a = nullptr;
        }
    }
    lmfree(m);
    lmfree(a);
    return st;
}

RPC_STATUS RpcNsProfileEltInqDone(RPC_NS_HANDLE *inquiry) {
    return end_context(inquiry, nsi_profile_elt_inq_done);
}

// ---- Automatic binding ----

RPC_STATUS I_RpcNsGetBuffer(RpcMessage *m) {
    RPC_INIT();
    m->import_context = nullptr;
    if (m->binding)
        return I_RpcGetBuffer(m);
    uint32_t proc_num = m->proc_num, flags = m->flags;
    RPC_STATUS last = RPC_S_OK;
    for (int round = 0; round < 2; round++) {
        RPC_NS_HANDLE import = nullptr;
        RPC_STATUS st = RpcNsBindingImportBeginA(0, nullptr, m->interface_info, nullptr, &import);
        if (st != RPC_S_OK) {
            last = st;
            continue;
        }
        // The second round asks the name server for a fresh lookup.
        if (round == 1 && (st = RpcNsMgmtHandleSetExpAge(import, 0)) != RPC_S_OK)
            last = st;
        for (;;) {
            RPC_BINDING_HANDLE b = nullptr;
            st = RpcNsBindingImportNext(import, &b);
            if (st != RPC_S_OK) {
                if (st != RPC_S_NO_MORE_BINDINGS)
                    last = st;
                break;
            }
            m->binding = b;
            m->proc_num = proc_num;
            m->flags = flags;
            st = I_RpcGetBuffer(m);
            if (st == RPC_S_OK) {
                m->import_context = import;
                return RPC_S_OK;
            }
            last = st;
            RpcBindingFree(&b);
            m->binding = nullptr;
        }
        RpcNsBindingImportDone(&import);
    }
    if (last == RPC_S_OUT_OF_MEMORY || last == RPC_S_OUT_OF_RESOURCES ||
        last == RPC_S_NAME_SERVICE_UNAVAILABLE)
        return last;
    return RPC_S_CALL_FAILED_DNE;
}

RPC_STATUS I_RpcNsSendReceive(RpcMessage *m, RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    RPC_STATUS st = I_RpcSendReceive(m);
    ImportContext *c = as_import(m->import_context);
    if (st != RPC_S_OK && c && has_bindings(c->vector)) {
        // Another imported binding could take the call, but a message is never moved.
        RpcNsBindingImportDone(&m->import_context);
        return I_RpcReBindBuffer(m);
    }
    if (binding)
        *binding = m->binding;
    RpcNsBindingImportDone(&m->import_context);
    return st;
}

RPC_STATUS I_RpcReBindBuffer(RpcMessage *) {
    RpcRaiseException(RPC_S_INTERNAL_ERROR);
    return RPC_S_INTERNAL_ERROR;
}

} // extern "C"
