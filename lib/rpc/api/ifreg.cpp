// Interface registry: the interfaces a server registered with their manager EPVs per object
// type, and the object table through which an object UUID selects a type.
#include <string.h>

#include "core/alloc.h"
#include "rpcpriv.h"

namespace rpc {

namespace {

RpcList interface_list = {&interface_list, &interface_list};

struct ObjectEntry {
    ObjectEntry *next;
    ObjectEntry *prev;
    UUID object;
    UUID type;
};
RpcList type_list = {&type_list, &type_list};

bool nil(const UUID *u) {
    return !u || memcmp(u, &uuid_g_nil_uuid, sizeof(UUID)) == 0;
}

bool same(const UUID *a, const UUID *b) {
    return memcmp(a, b, sizeof(UUID)) == 0;
}

RpcInterfaceEntry *entry_of(RpcInterfaceRecord *record) {
    int known = 0;
    return rpc__interface_lookup(&record->interface_id, &record->transfer_syntax, &known);
}

ObjectEntry *find_object(const UUID *object) {
    for (auto *o = static_cast<ObjectEntry *>(type_list.next);
         o != reinterpret_cast<ObjectEntry *>(&type_list); o = o->next)
        if (same(&o->object, object))
            return o;
    return nullptr;
}

// Removes the type entries of type (all when null or nil) and the default EPV with the nil
// type; true when anything was removed. An entry left without types is removed and freed.
bool unregister(RpcInterfaceEntry *e, const UUID *type) {
    bool any = false;
    auto *head = reinterpret_cast<RpcTypeEntry *>(&e->types);
    if (nil(type)) {
        any = e->default_epv != nullptr || !list_empty(&e->types);
        e->default_epv = nullptr;
    }
    for (auto *t = static_cast<RpcTypeEntry *>(e->types.next); t != head;) {
        RpcTypeEntry *next = t->next;
        if (nil(type) || same(&t->type, type)) {
            list_remove(t);
            lmfree(t);
            any = true;
        }
        t = next;
    }
    if (list_empty(&e->types)) {
        list_remove(e);
        lmfree(e);
    }
    return any;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

RpcObjectInqFn rpc_g_object_inq_fn = rpc__object_inq_fn;

void rpc__object_inq_fn(const UUID *, UUID *type, RPC_STATUS *status) {
    *type = uuid_g_nil_uuid;
    *status = RPC_S_OK;
}

int rpc__syntax_is_compatable(const RpcSyntaxId *wanted, const RpcSyntaxId *registered) {
    return same(&wanted->uuid, &registered->uuid) && wanted->major == registered->major &&
           registered->minor >= wanted->minor;
}

RpcInterfaceEntry *rpc__interface_lookup(const RpcSyntaxId *interface_id,
                                         const RpcSyntaxId *transfer_syntax, int *abstract_known) {
    *abstract_known = 0;
    for (auto *e = static_cast<RpcInterfaceEntry *>(interface_list.next);
         e != reinterpret_cast<RpcInterfaceEntry *>(&interface_list); e = e->next) {
        const RpcSyntaxId *reg = &e->record->interface_id;
        // The interface is known in this major version, even when the minor asked for is newer.
        if (same(&interface_id->uuid, &reg->uuid) && interface_id->major == reg->major)
            *abstract_known = 1;
        if (rpc__syntax_is_compatable(interface_id, reg) &&
            rpc__syntax_is_compatable(transfer_syntax, &e->record->transfer_syntax))
            return e;
    }
    return nullptr;
}

RpcInterfaceEntry *rpc__interface_add(RpcInterfaceRecord *record) {
    auto *e = static_cast<RpcInterfaceEntry *>(lmcalloc(1, sizeof(RpcInterfaceEntry)));
    if (!e)
        return nullptr;
    e->record = record;
    list_init(&e->types);
    list_append(&interface_list, e);
    return e;
}

RPC_STATUS rpc__interface_register_epv(RpcInterfaceEntry *entry, const UUID *type, void *epv) {
    if (nil(type)) {
        if (entry->default_epv)
            return RPC_S_TYPE_ALREADY_REGISTERED;
        entry->default_epv = epv;
        return RPC_S_OK;
    }
    for (auto *t = static_cast<RpcTypeEntry *>(entry->types.next);
         t != reinterpret_cast<RpcTypeEntry *>(&entry->types); t = t->next)
        if (same(&t->type, type))
            return RPC_S_TYPE_ALREADY_REGISTERED;
    auto *t = static_cast<RpcTypeEntry *>(lmcalloc(1, sizeof(RpcTypeEntry)));
    if (!t)
        return RPC_S_OUT_OF_MEMORY;
    t->type = *type;
    t->epv = epv;
    list_append(&entry->types, t);
    return RPC_S_OK;
}

RPC_STATUS rpc__interface_lookup_epv(RpcInterfaceEntry *entry, const UUID *type, void **epv) {
    if (nil(type)) {
        *epv = entry->default_epv;
        return RPC_S_OK;
    }
    for (auto *t = static_cast<RpcTypeEntry *>(entry->types.next);
         t != reinterpret_cast<RpcTypeEntry *>(&entry->types); t = t->next)
        if (same(&t->type, type)) {
            *epv = t->epv;
            return RPC_S_OK;
        }
    *epv = nullptr;
    return RPC_S_UNKNOWN_MGR_TYPE;
}

RPC_STATUS rpc__interface_unregister_epv(RpcInterfaceEntry *entry, const UUID *type) {
    bool any = unregister(entry, type);
    return any || nil(type) ? RPC_S_OK : RPC_S_UNKNOWN_MGR_TYPE;
}

RPC_STATUS rpc__interface_unregister_all_epv(const UUID *type) {
    bool any = false;
    for (auto *e = static_cast<RpcInterfaceEntry *>(interface_list.next);
         e != reinterpret_cast<RpcInterfaceEntry *>(&interface_list);) {
        RpcInterfaceEntry *next = e->next;
        any = unregister(e, type) || any;
        e = next;
    }
    return any ? RPC_S_OK : RPC_S_UNKNOWN_MGR_TYPE;
}

RPC_STATUS RpcServerRegisterIf(RpcInterfaceRecord *record, const UUID *type, void *epv) {
    RPC_INIT();
    if (!record)
        return RPC_S_UNKNOWN_IF;
    RpcInterfaceEntry *e = entry_of(record);
    bool added = false;
    if (!e) {
        if (!(e = rpc__interface_add(record)))
            return RPC_S_OUT_OF_MEMORY;
        added = true;
    }
    RPC_STATUS st = rpc__interface_register_epv(e, type, epv);
    if (st == RPC_S_OUT_OF_MEMORY && added) {
        list_remove(e);
        lmfree(e);
    }
    return st;
}

RPC_STATUS RpcServerUnregisterIf(RpcInterfaceRecord *record, const UUID *type) {
    RPC_INIT();
    if (!record)
        return rpc__interface_unregister_all_epv(type);
    RpcInterfaceEntry *e = entry_of(record);
    if (!e)
        return RPC_S_UNKNOWN_IF;
    return rpc__interface_unregister_epv(e, type);
}

RPC_STATUS RpcServerInqIf(RpcInterfaceRecord *record, const UUID *type, void **epv) {
    RPC_INIT();
    *epv = nullptr;
    RpcInterfaceEntry *e = record ? entry_of(record) : nullptr;
    if (!e)
        return RPC_S_UNKNOWN_IF;
    return rpc__interface_lookup_epv(e, type, epv);
}

RPC_STATUS RpcIfInqId(const RpcInterfaceRecord *record, RpcSyntaxId *id) {
    RPC_INIT();
    *id = record->interface_id;
    return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterDebug(RpcInterfaceRecord *record, const char *name, uint32_t proc_count,
                                  const char **proc_names, uint32_t *counters) {
    RPC_INIT();
    if (!record || !entry_of(record))
        return RPC_S_OBJECT_NOT_FOUND;
    record->name = name;
    record->proc_count = proc_count;
    record->proc_names = proc_names;
    record->call_counters = counters;
    return RPC_S_OK;
}

RPC_STATUS RpcObjectSetType(const UUID *object, const UUID *type) {
    RPC_INIT();
    if (nil(object))
        return RPC_S_INVALID_OBJECT;
    ObjectEntry *o = find_object(object);
    if (nil(type)) {
        if (o) {
            list_remove(o);
            lmfree(o);
        }
        return RPC_S_OK;
    }
    if (o)
        return RPC_S_ALREADY_REGISTERED;
    o = static_cast<ObjectEntry *>(lmcalloc(1, sizeof(ObjectEntry)));
    if (!o)
        return RPC_S_OUT_OF_MEMORY;
    o->object = *object;
    o->type = *type;
    list_append(&type_list, o);
    return RPC_S_OK;
}

RPC_STATUS RpcObjectInqType(const UUID *object, UUID *type) {
    RPC_INIT();
    if (nil(object)) {
        *type = uuid_g_nil_uuid;
        return RPC_S_OK;
    }
    if (ObjectEntry *o = find_object(object)) {
        *type = o->type;
        return RPC_S_OK;
    }
    RPC_STATUS st = RPC_S_OK;
    rpc_g_object_inq_fn(object, type, &st);
    return st;
}

RPC_STATUS RpcObjectSetInqFn(RpcObjectInqFn fn) {
    RPC_INIT();
    rpc_g_object_inq_fn = fn ? fn : rpc__object_inq_fn;
    return RPC_S_OK;
}

} // extern "C"
