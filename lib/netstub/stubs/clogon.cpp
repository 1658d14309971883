// The netlogon client stubs over the interface's description.
#include "netstub/logonstub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Clogon_ClientIfHandle = &netlogon::ClientRecord;
RPC_BINDING_HANDLE logon_bhandle = nullptr;
}

extern "C" uint32_t CNetrLogonUasLogon(char *server, char *account, char *workstation,
                                       netlogon::NETLOGON_VALIDATION_UAS_INFO **info) {
    void *args[] = {&server, &account, &workstation, &info, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonUasLogon_op, args);
}

extern "C" uint32_t CNetrLogonUasLogoff(char *server, char *account, char *workstation,
                                        netlogon::NETLOGON_LOGOFF_UAS_INFO *info) {
    void *args[] = {&server, &account, &workstation, &info, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonUasLogoff_op, args);
}

extern "C" uint32_t CNetrLogonSamLogon(char *logon_server, char *computer,
                                       NETLOGON_AUTHENTICATOR *auth,
                                       NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                                       NETLOGON_LEVEL *logon, uint16_t validation_level,
                                       NETLOGON_VALIDATION *validation, uint8_t *authoritative) {
    void *args[] = {&logon_server, &computer,         &auth,       &return_auth,   &logon_level,
                    &logon,        &validation_level, &validation, &authoritative, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonSamLogon_op, args);
}

extern "C" uint32_t CNetrLogonSamLogoff(char *logon_server, char *computer,
                                        NETLOGON_AUTHENTICATOR *auth,
                                        NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                                        NETLOGON_LEVEL *logon) {
    void *args[] = {&logon_server, &computer, &auth, &return_auth, &logon_level, &logon, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonSamLogoff_op, args);
}

extern "C" uint32_t CNetrServerReqChallenge(char *primary, char *computer,
                                            NETLOGON_CREDENTIAL *client,
                                            NETLOGON_CREDENTIAL *server) {
    void *args[] = {&primary, &computer, &client, &server, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrServerReqChallenge_op, args);
}

extern "C" uint32_t CNetrServerAuthenticate(char *primary, char *account, uint16_t channel,
                                            char *computer, NETLOGON_CREDENTIAL *client,
                                            NETLOGON_CREDENTIAL *server) {
    void *args[] = {&primary, &account, &channel, &computer, &client, &server, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrServerAuthenticate_op, args);
}

extern "C" uint32_t CNetrServerPasswordSet(char *primary, char *account, uint16_t channel,
                                           char *computer, NETLOGON_AUTHENTICATOR *auth,
                                           NETLOGON_AUTHENTICATOR *return_auth,
                                           uint8_t *new_password) {
    void *args[] = {&primary, &account,     &channel,      &computer,
                    &auth,    &return_auth, &new_password, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrServerPasswordSet_op, args);
}

extern "C" uint32_t CNetrDatabaseDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                        NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                                        NLPR_MODIFIED_COUNT *serial,
                                        NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    void *args[] = {&primary, &computer, &auth,      &return_auth, &database,
                    &serial,  &deltas,   &preferred, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrDatabaseDeltas_op, args);
}

extern "C" uint32_t CNetrDatabaseSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                      NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                                      uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                                      uint32_t preferred) {
    void *args[] = {&primary, &computer, &auth,      &return_auth, &database,
                    &context, &deltas,   &preferred, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrDatabaseSync_op, args);
}

extern "C" uint32_t CNetrAccountDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                       NETLOGON_AUTHENTICATOR *return_auth,
                                       netlogon::UAS_INFO_0 *record_id, uint32_t count,
                                       uint32_t level, uint8_t *buffer, uint32_t size,
                                       uint32_t *returned, uint32_t *total,
                                       netlogon::UAS_INFO_0 *next) {
    void *args[] = {&primary, &computer, &auth,     &return_auth, &record_id, &count, &level,
                    &buffer,  &size,     &returned, &total,       &next,      nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrAccountDeltas_op, args);
}

extern "C" uint32_t CNetrAccountSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                     NETLOGON_AUTHENTICATOR *return_auth, uint32_t reference,
                                     uint32_t level, uint8_t *buffer, uint32_t size,
                                     uint32_t *returned, uint32_t *total, uint32_t *next_reference,
                                     netlogon::UAS_INFO_0 *last) {
    void *args[] = {&primary, &computer, &auth,  &return_auth,    &reference, &level, &buffer,
                    &size,    &returned, &total, &next_reference, &last,      nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrAccountSync_op, args);
}

extern "C" uint32_t CNetrGetDCName(char *server, char *domain, char **name) {
    void *args[] = {&server, &domain, &name, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrGetDCName_op, args);
}

extern "C" uint32_t CNetrLogonControl(char *server, uint32_t function, uint32_t level,
                                      NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    void *args[] = {&server, &function, &level, &info, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonControl_op, args);
}

extern "C" uint32_t CNetrGetAnyDCName(char *server, char *domain, char **name) {
    void *args[] = {&server, &domain, &name, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrGetAnyDCName_op, args);
}

extern "C" uint32_t CNetrLogonControl2(char *server, uint32_t function, uint32_t level,
                                       NETLOGON_CONTROL_DATA_INFORMATION *data,
                                       NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    void *args[] = {&server, &function, &level, &data, &info, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonControl2_op, args);
}

extern "C" uint32_t CNetrServerAuthenticate2(char *primary, char *account, uint16_t channel,
                                             char *computer, NETLOGON_CREDENTIAL *client,
                                             NETLOGON_CREDENTIAL *server, uint32_t *flags) {
    void *args[] = {&primary, &account, &channel, &computer, &client, &server, &flags, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrServerAuthenticate2_op, args);
}

extern "C" uint32_t CNetrDatabaseSync2(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                       NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                                       uint16_t restart, uint32_t *context,
                                       NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    void *args[] = {&primary, &computer, &auth,   &return_auth, &database,
                    &restart, &context,  &deltas, &preferred,   nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrDatabaseSync2_op, args);
}

extern "C" uint32_t CNetrDatabaseRedo(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                                      NETLOGON_AUTHENTICATOR *return_auth, uint8_t *entry,
                                      uint32_t size, NETLOGON_DELTA_ENUM_ARRAY **deltas) {
    void *args[] = {&primary, &computer, &auth, &return_auth, &entry, &size, &deltas, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrDatabaseRedo_op, args);
}

extern "C" uint32_t CNetrLogonControl2Ex(char *server, uint32_t function, uint32_t level,
                                         NETLOGON_CONTROL_DATA_INFORMATION *data,
                                         NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    void *args[] = {&server, &function, &level, &data, &info, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrLogonControl2Ex_op, args);
}

extern "C" uint32_t CNetrEnumerateTrustedDomains(char *server,
                                                 netlogon::DOMAIN_NAME_BUFFER *domains) {
    void *args[] = {&server, &domains, nullptr};
    return ndrstub::call(netlogon::stubs(), netlogon::NetrEnumerateTrustedDomains_op, args);
}
