// The seven operations: insert and delete for callers on this host, lookup and map for anyone,
// the lookup handle's free, and the two operations this mapper does not support. A lookup
// handle's context value is its position in the store; its rundown has nothing to release.
#include "epmgr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>

#include "epstore.h"

namespace {

bool caller_local(RPC_BINDING_HANDLE h) {
    char *text = nullptr, *protseq = nullptr, *netaddr = nullptr;
    bool local = false;
    if (RpcBindingToStringBinding(h, &text) == RPC_S_OK &&
        RpcStringBindingParse(text, nullptr, &protseq, &netaddr, nullptr, nullptr) == RPC_S_OK)
        local = ep_address_local(protseq, netaddr);
    RpcStringFree(&text);
    RpcStringFree(&protseq);
    RpcStringFree(&netaddr);
    return local;
}

intptr_t position(void **handle) {
    return reinterpret_cast<intptr_t>(*handle);
}

void set_position(void **handle, intptr_t pos) {
    *handle = reinterpret_cast<void *>(pos);
}

uint32_t m_insert(RPC_BINDING_HANDLE h, uint32_t n, ept_entry_t *entries, uint32_t replace,
                  uint32_t *status) {
    *status = caller_local(h) ? ep_store_insert(n, entries, replace) : EP_S_CANT_PERFORM_OP;
    return 0;
}

uint32_t m_delete(RPC_BINDING_HANDLE h, uint32_t n, ept_entry_t *entries, uint32_t *status) {
    *status = caller_local(h) ? ep_store_delete(n, entries) : EP_S_CANT_PERFORM_OP;
    return 0;
}

uint32_t m_lookup(RPC_BINDING_HANDLE, uint32_t inquiry, UUID *object, RpcSyntaxId *ifid,
                  uint32_t vers_option, void **handle, uint32_t max, uint32_t *num,
                  ept_entry_t *entries, uint32_t *status) {
    intptr_t pos = position(handle);
    *status = ep_store_lookup(inquiry, object, ifid, vers_option, &pos, max, num, entries);
    set_position(handle, pos);
    return 0;
}

uint32_t m_map(RPC_BINDING_HANDLE, UUID *object, twr_t *map_tower, void **handle, uint32_t max,
               uint32_t *num, twr_t **towers, uint32_t *status) {
    intptr_t pos = position(handle);
    *status = ep_store_map(object, map_tower, &pos, max, num, towers);
    set_position(handle, pos);
    return 0;
}

uint32_t m_handle_free(RPC_BINDING_HANDLE, void **handle, uint32_t *status) {
    *handle = nullptr;
    *status = 0;
    return 0;
}

uint32_t m_inq_object(RPC_BINDING_HANDLE, UUID *object, uint32_t *status) {
    *object = uuid_g_nil_uuid;
    *status = EP_S_CANT_PERFORM_OP;
    return 0;
}

uint32_t m_mgmt_delete(RPC_BINDING_HANDLE, uint32_t, UUID *, twr_t *, uint32_t *status) {
    *status = EP_S_CANT_PERFORM_OP;
    return 0;
}

void no_rundown(void *) {}

std::vector<ndrstub::Manager> managers() {
    ept_lookup_handle_rundown = no_rundown;
    return {ndrstub::manager<m_insert>,      ndrstub::manager<m_delete>,
            ndrstub::manager<m_lookup>,      ndrstub::manager<m_map>,
            ndrstub::manager<m_handle_free>, ndrstub::manager<m_inq_object>,
            ndrstub::manager<m_mgmt_delete>};
}

} // namespace

ndrstub::Server &ep_server() {
    static ndrstub::Server s(ept_stubs(), ept___RpcClientInterface, managers());
    return s;
}

bool ep_address_local(const char *protseq, const char *netaddr) {
    if (!protseq || !netaddr || strcmp(protseq, "ncacn_ip_tcp") != 0)
        return false;
    struct in_addr a;
    if (inet_pton(AF_INET, netaddr, &a) != 1)
        return false;
    if ((ntohl(a.s_addr) >> 24) == 127)
        return true;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (struct ifaddrs *i = list; i && !own; i = i->ifa_next)
        own = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
              reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    freeifaddrs(list);
    return own;
}
