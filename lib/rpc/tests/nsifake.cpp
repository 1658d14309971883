// The in-memory name-service server.
#include "nsifake.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "core/alloc.h"

namespace nsifake {

std::vector<Export> Exports;
std::set<std::string> Entries;
std::map<std::string, std::vector<std::string>> Groups;
std::map<std::string, std::vector<Element>> Profiles;
uint32_t ExpAge = 7200;
std::vector<Call> Calls;
int LiveContexts;
bool Force;
uint16_t ForceStatus;
RPC_STATUS RaiseNext;

namespace {

// A lookup or inquiry context: what it walks, taken when it began (and again after an
// expiration age of 0).
struct Context {
    std::string name;
    NSI_INTERFACE_ID_T iface = {};
    bool has_object = false;
    UUID object = {};
    uint32_t max = 0;
    uint32_t age = 0;
    size_t pos = 0;
    std::vector<std::pair<std::string, std::string>> bindings; // string binding, entry name
    std::vector<std::string> members;
    std::vector<Element> elements;
    std::vector<UUID> objects;
};

std::string text(const char *s) {
    return s ? s : "";
}

// Logs the call; true when it should go on (no forced answer or raise).
bool enter(char iface, uint32_t opnum, uint32_t syntax, const char *name, uint32_t value,
           uint16_t *status) {
    Calls.push_back({iface, opnum, syntax, !name, text(name), value});
    if (RaiseNext) {
        RPC_STATUS st = RaiseNext;
        RaiseNext = 0;
        RpcRaiseException(st);
    }
    if (Force) {
        Force = false;
        *status = ForceStatus;
        return false;
    }
    *status = NSI_OK;
    return true;
}

bool nil_interface(const NSI_INTERFACE_ID_T &i) {
    static const NSI_SYNTAX_ID_T zero = {};
    return !memcmp(&i.interface, &zero, sizeof zero);
}

bool same_uuid(const UUID &a, const UUID &b) {
    return !memcmp(&a, &b, sizeof(UUID));
}

bool same_if_id(const RpcSyntaxId &a, const RpcSyntaxId &b) {
    return same_uuid(a.uuid, b.uuid) && a.major == b.major && a.minor == b.minor;
}

RpcSyntaxId if_id_of(const NSI_SYNTAX_ID_T &s) {
    return {s.id, (uint16_t)s.version, (uint16_t)(s.version >> 16)};
}

void fill_lookup(Context *c) {
    c->bindings.clear();
    c->pos = 0;
    for (const Export &e : Exports) {
        if (e.entry != c->name)
            continue;
        if (!nil_interface(c->iface) &&
            memcmp(&e.iface.interface, &c->iface.interface, sizeof(NSI_SYNTAX_ID_T)))
            continue;
        if (c->has_object && std::none_of(e.objects.begin(), e.objects.end(),
                                          [&](const UUID &u) { return same_uuid(u, c->object); }))
            continue;
        for (const std::string &b : e.bindings)
            c->bindings.push_back({b, e.entry});
    }
}

void *new_context(Context *c) {
    LiveContexts++;
    return c;
}

void end_context(void **context) {
    if (*context) {
        delete static_cast<Context *>(*context);
        LiveContexts--;
    }
    *context = nullptr;
}

// ---- Client interface ----

uint32_t c_lookup_begin(uint32_t syntax, char *name, NSI_INTERFACE_ID_T *iface, UUID *object,
                        uint32_t max, uint32_t cache_age, void **context, uint16_t *status) {
    if (!enter('C', 0, syntax, name, max, status))
        return 0;
    auto *c = new Context;
    c->name = text(name);
    c->iface = *iface;
    c->max = max;
    c->age = cache_age;
    RPC_STATUS ignored;
    if (object && !uuid__is_nil(object, &ignored)) {
        c->has_object = true;
        c->object = *object;
    }
    fill_lookup(c);
    *context = new_context(c);
    return 0;
}

uint32_t c_lookup_done(void **context, uint16_t *status) {
    if (enter('C', 1, 0, nullptr, 0, status))
        end_context(context);
    return 0;
}

uint32_t c_lookup_next(void *context, NSI_BINDING_VECTOR_T **vector, uint16_t *status) {
    auto *c = static_cast<Context *>(context);
    if (!enter('C', 2, 0, nullptr, 0, status))
        return 0;
    size_t left = c->bindings.size() - c->pos;
    if (!left) {
        *status = NSI_NO_MORE_BINDINGS;
        return 0;
    }
    size_t n = c->max && c->max < left ? c->max : left;
    auto *v = static_cast<NSI_BINDING_VECTOR_T *>(
        lmcalloc(1, offsetof(NSI_BINDING_VECTOR_T, binding) + n * sizeof(NSI_BINDING_T)));
    v->count = (uint32_t)n;
    for (size_t i = 0; i < n; i++, c->pos++) {
        v->binding[i].string = lmstrdup(c->bindings[c->pos].first.c_str());
        v->binding[i].entry_name_syntax = 3;
        v->binding[i].entry_name = lmstrdup(c->bindings[c->pos].second.c_str());
    }
    *vector = v;
    return 0;
}

uint32_t c_set_exp_age(void *context, uint32_t age, uint16_t *status) {
    auto *c = static_cast<Context *>(context);
    if (!enter('C', 3, 0, nullptr, age, status))
        return 0;
    c->age = age;
    if (age == 0)
        fill_lookup(c); // a fresh look at the exports
    return 0;
}

// ---- Management interface ----

uint32_t m_group_delete(uint32_t syntax, char *name, uint16_t *status) {
    if (enter('M', 0, syntax, name, 0, status) && !Groups.erase(text(name)))
        *status = NSI_ENTRY_NOT_FOUND;
    return 0;
}

uint32_t m_group_mbr_add(uint32_t syntax, char *name, uint32_t, char *member, uint16_t *status) {
    if (enter('M', 1, syntax, name, 0, status))
        Groups[text(name)].push_back(text(member));
    return 0;
}

uint32_t m_group_mbr_remove(uint32_t syntax, char *name, uint32_t, char *member, uint16_t *status) {
    if (!enter('M', 2, syntax, name, 0, status))
        return 0;
    auto g = Groups.find(text(name));
    if (g == Groups.end() || !std::erase(g->second, text(member)))
        *status = NSI_ENTRY_NOT_FOUND;
    return 0;
}

uint32_t m_group_mbr_inq_begin(uint32_t syntax, char *name, uint32_t member_syntax, void **context,
                               uint16_t *status) {
    if (!enter('M', 3, syntax, name, member_syntax, status))
        return 0;
    auto g = Groups.find(text(name));
    if (g == Groups.end()) {
        *status = NSI_ENTRY_NOT_FOUND;
        return 0;
    }
    auto *c = new Context;
    c->members = g->second;
    *context = new_context(c);
    return 0;
}

uint32_t m_group_mbr_inq_next(void *context, char **member, uint16_t *status) {
    auto *c = static_cast<Context *>(context);
    if (!enter('M', 4, 0, nullptr, 0, status))
        return 0;
    if (c->pos >= c->members.size())
        *status = NSI_NO_MORE_MEMBERS;
    else
        *member = lmstrdup(c->members[c->pos++].c_str());
    return 0;
}

// One routine for the three inquiry ends (their operations share one description).
template <uint32_t Opnum> uint32_t m_inq_done(void **context, uint16_t *status) {
    if (enter('M', Opnum, 0, nullptr, 0, status))
        end_context(context);
    return 0;
}

uint32_t m_profile_delete(uint32_t syntax, char *name, uint16_t *status) {
    if (enter('M', 6, syntax, name, 0, status) && !Profiles.erase(text(name)))
        *status = NSI_ENTRY_NOT_FOUND;
    return 0;
}

uint32_t m_profile_elt_add(uint32_t syntax, char *name, RpcSyntaxId *if_id, uint32_t, char *member,
                           uint32_t priority, char *annotation, uint16_t *status) {
    if (enter('M', 7, syntax, name, priority, status))
        Profiles[text(name)].push_back(
            {if_id ? *if_id : RpcSyntaxId{}, text(member), priority, text(annotation)});
    return 0;
}

uint32_t m_profile_elt_remove(uint32_t syntax, char *name, RpcSyntaxId *if_id, uint32_t,
                              char *member, uint16_t *status) {
    if (!enter('M', 8, syntax, name, 0, status))
        return 0;
    RpcSyntaxId want = if_id ? *if_id : RpcSyntaxId{};
    auto p = Profiles.find(text(name));
    if (p == Profiles.end() || !std::erase_if(p->second, [&](const Element &e) {
            return e.member == text(member) && same_if_id(e.if_id, want);
        }))
        *status = NSI_ENTRY_NOT_FOUND;
    return 0;
}

uint32_t m_profile_elt_inq_begin(uint32_t syntax, char *name, uint32_t inquiry, RpcSyntaxId *,
                                 uint32_t, uint32_t, char *, void **context, uint16_t *status) {
    if (!enter('M', 9, syntax, name, inquiry, status))
        return 0;
    auto p = Profiles.find(text(name));
    if (p == Profiles.end()) {
        *status = NSI_ENTRY_NOT_FOUND;
        return 0;
    }
    auto *c = new Context;
    c->elements = p->second;
    *context = new_context(c);
    return 0;
}

uint32_t m_profile_elt_inq_next(void *context, RpcSyntaxId *if_id, char **member,
                                uint32_t *priority, char **annotation, uint16_t *status) {
    auto *c = static_cast<Context *>(context);
    if (!enter('M', 10, 0, nullptr, 0, status))
        return 0;
    if (c->pos >= c->elements.size()) {
        *status = NSI_NO_MORE_MEMBERS;
        return 0;
    }
    const Element &e = c->elements[c->pos++];
    if (if_id)
        *if_id = e.if_id;
    *member = lmstrdup(e.member.c_str());
    *priority = e.priority;
    *annotation = lmstrdup(e.annotation.c_str());
    return 0;
}

uint32_t m_entry_object_inq_begin(uint32_t syntax, char *name, void **context, uint16_t *status) {
    if (!enter('M', 12, syntax, name, 0, status))
        return 0;
    auto *c = new Context;
    for (const Export &e : Exports)
        if (e.entry == text(name))
            c->objects.insert(c->objects.end(), e.objects.begin(), e.objects.end());
    *context = new_context(c);
    return 0;
}

uint32_t m_entry_object_inq_next(void *context, UUID *object, uint16_t *status) {
    auto *c = static_cast<Context *>(context);
    if (!enter('M', 13, 0, nullptr, 0, status))
        return 0;
    if (c->pos >= c->objects.size())
        *status = NSI_NO_MORE_MEMBERS;
    else if (object)
        *object = c->objects[c->pos++];
    return 0;
}

uint32_t m_entry_expand_name(uint32_t syntax, char *name, char **expanded, uint16_t *status) {
    if (!enter('M', 15, syntax, name, 0, status))
        return 0;
    std::string n = text(name);
    if (n.rfind("/.:/", 0) == 0)
        n = "/.../ozk.test/" + n.substr(4);
    *expanded = lmstrdup(n.c_str());
    return 0;
}

uint32_t m_binding_unexport(uint32_t syntax, char *name, RpcSyntaxId *if_id, uint32_t vers_option,
                            NSI_UUID_VECTOR_T *, uint16_t *status) {
    if (!enter('M', 16, syntax, name, vers_option, status))
        return 0;
    size_t n = std::erase_if(Exports, [&](const Export &e) {
        return e.entry == text(name) && (!if_id || same_if_id(if_id_of(e.iface.interface), *if_id));
    });
    if (!n)
        *status = NSI_INTERFACE_NOT_FOUND;
    return 0;
}

uint32_t m_entry_delete(uint32_t syntax, char *name, uint16_t *status) {
    if (!enter('M', 17, syntax, name, 0, status))
        return 0;
    if (!Entries.erase(text(name)))
        *status = NSI_ENTRY_NOT_FOUND;
    std::erase_if(Exports, [&](const Export &e) { return e.entry == text(name); });
    return 0;
}

uint32_t m_entry_create(uint32_t syntax, char *name, uint16_t *status) {
    if (enter('M', 18, syntax, name, 0, status) && !Entries.insert(text(name)).second)
        *status = NSI_ENTRY_ALREADY_EXISTS;
    return 0;
}

uint32_t m_entry_inq_if_ids(uint32_t syntax, char *name, NSI_IF_ID_VECTOR_T **vector,
                            uint16_t *status) {
    if (!enter('M', 19, syntax, name, 0, status))
        return 0;
    std::vector<RpcSyntaxId> ids;
    for (const Export &e : Exports) {
        RpcSyntaxId id = if_id_of(e.iface.interface);
        if (e.entry == text(name) &&
            std::none_of(ids.begin(), ids.end(), [&](auto &x) { return same_if_id(x, id); }))
            ids.push_back(id);
    }
    if (ids.empty()) {
        *status = NSI_INTERFACE_NOT_FOUND;
        return 0;
    }
    auto *v = static_cast<NSI_IF_ID_VECTOR_T *>(
        lmcalloc(1, offsetof(NSI_IF_ID_VECTOR_T, if_id) + ids.size() * sizeof(RpcSyntaxId *)));
    v->count = (uint32_t)ids.size();
    for (size_t i = 0; i < ids.size(); i++) {
        v->if_id[i] = static_cast<RpcSyntaxId *>(lmcalloc(1, sizeof(RpcSyntaxId)));
        *v->if_id[i] = ids[i];
    }
    *vector = v;
    return 0;
}

uint32_t m_inq_exp_age(uint32_t *age, uint16_t *status) {
    if (enter('M', 20, 0, nullptr, 0, status))
        *age = ExpAge;
    return 0;
}

uint32_t m_set_age(uint32_t age, uint16_t *status) {
    if (enter('M', 21, 0, nullptr, age, status))
        ExpAge = age;
    return 0;
}

// ---- Server interface ----

uint32_t s_export(uint32_t syntax, char *name, NSI_INTERFACE_ID_T *iface,
                  NSI_SERVER_BINDING_VECTOR_T *bindings, NSI_UUID_VECTOR_T *objects,
                  uint16_t *status) {
    uint32_t count = bindings ? bindings->count : 0;
    if (!enter('S', 0, syntax, name, count, status))
        return 0;
    if (!count && !objects->count) {
        *status = NSI_NOTHING_TO_EXPORT;
        return 0;
    }
    Entries.insert(text(name));
    auto e = std::find_if(Exports.begin(), Exports.end(), [&](const Export &x) {
        return x.entry == text(name) && !memcmp(&x.iface, iface, sizeof *iface);
    });
    if (e == Exports.end())
        e = Exports.insert(Exports.end(), Export{text(name), *iface, {}, {}});
    for (uint32_t i = 0; i < count; i++)
        if (bindings->string[i] && std::find(e->bindings.begin(), e->bindings.end(),
                                             bindings->string[i]) == e->bindings.end())
            e->bindings.push_back(bindings->string[i]);
    for (uint32_t i = 0; i < objects->count; i++)
        if (objects->uuid[i])
            e->objects.push_back(*objects->uuid[i]);
    return 0;
}

uint32_t s_unexport(uint32_t syntax, char *name, NSI_INTERFACE_ID_T *iface,
                    NSI_UUID_VECTOR_T *objects, uint16_t *status) {
    if (!enter('S', 1, syntax, name, objects->count, status))
        return 0;
    auto e = std::find_if(Exports.begin(), Exports.end(), [&](const Export &x) {
        return x.entry == text(name) && !memcmp(&x.iface, iface, sizeof *iface);
    });
    if (e == Exports.end()) {
        *status = NSI_INTERFACE_NOT_FOUND;
        return 0;
    }
    if (!objects->count) {
        Exports.erase(e);
        return 0;
    }
    for (uint32_t i = 0; i < objects->count; i++)
        if (objects->uuid[i])
            std::erase_if(e->objects,
                          [&](const UUID &u) { return same_uuid(u, *objects->uuid[i]); });
    return 0;
}

void rundown(void *context) {
    delete static_cast<Context *>(context);
    LiveContexts--;
}

} // namespace

void reset() {
    Exports.clear();
    Entries.clear();
    Groups.clear();
    Profiles.clear();
    ExpAge = 7200;
    Calls.clear();
    Force = false;
    ForceStatus = 0;
    RaiseNext = 0;
}

ndrstub::Server &client_server() {
    nsi_context_rundown = rundown;
    static ndrstub::Server s(nsi_c_stubs(), NsiC___RpcClientInterface,
                             {ndrstub::manager<c_lookup_begin>, ndrstub::manager<c_lookup_done>,
                              ndrstub::manager<c_lookup_next>, ndrstub::manager<c_set_exp_age>});
    return s;
}

ndrstub::Server &mgmt_server() {
    nsi_context_rundown = rundown;
    static ndrstub::Server s(nsi_m_stubs(), NsiM___RpcClientInterface,
                             {ndrstub::manager<m_group_delete>,
                              ndrstub::manager<m_group_mbr_add>,
                              ndrstub::manager<m_group_mbr_remove>,
                              ndrstub::manager<m_group_mbr_inq_begin>,
                              ndrstub::manager<m_group_mbr_inq_next>,
                              ndrstub::manager<m_inq_done<5>>,
                              ndrstub::manager<m_profile_delete>,
                              ndrstub::manager<m_profile_elt_add>,
                              ndrstub::manager<m_profile_elt_remove>,
                              ndrstub::manager<m_profile_elt_inq_begin>,
                              ndrstub::manager<m_profile_elt_inq_next>,
                              ndrstub::manager<m_inq_done<11>>,
                              ndrstub::manager<m_entry_object_inq_begin>,
                              ndrstub::manager<m_entry_object_inq_next>,
                              ndrstub::manager<m_inq_done<14>>,
                              ndrstub::manager<m_entry_expand_name>,
                              ndrstub::manager<m_binding_unexport>,
                              ndrstub::manager<m_entry_delete>,
                              ndrstub::manager<m_entry_create>,
                              ndrstub::manager<m_entry_inq_if_ids>,
                              ndrstub::manager<m_inq_exp_age>,
                              ndrstub::manager<m_set_age>});
    return s;
}

ndrstub::Server &svr_server() {
    static ndrstub::Server s(nsi_s_stubs(), NsiS___RpcClientInterface,
                             {ndrstub::manager<s_export>, ndrstub::manager<s_unexport>});
    return s;
}

ndrstub::Server *server_for(const RpcInterfaceRecord *record) {
    if (record == &NsiC___RpcClientInterface)
        return &client_server();
    if (record == &NsiM___RpcClientInterface)
        return &mgmt_server();
    if (record == &NsiS___RpcClientInterface)
        return &svr_server();
    return nullptr;
}

RPC_STATUS register_all() {
    RPC_STATUS st = RpcServerRegisterIf(client_server().record(), nullptr, nullptr);
    if (st == RPC_S_OK)
        st = RpcServerRegisterIf(mgmt_server().record(), nullptr, nullptr);
    if (st == RPC_S_OK)
        st = RpcServerRegisterIf(svr_server().record(), nullptr, nullptr);
    return st;
}

} // namespace nsifake
