// The name-service API of libwirecall: exporting and looking up bindings under entry names,
// importing and selecting them, groups, profiles and entry management, through a name-service
// server found on the local host by the endpoint mapper; and the automatic binding of stubs
// (I_RpcNsGetBuffer, I_RpcNsSendReceive). Statuses are RPC statuses: the server's name-service
// statuses are translated, and a raise inside a call becomes a status.
#pragma once

#include <stdint.h>

#include "rpc/nsi.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RPC_S_NO_MORE_MEMBERS
#define RPC_S_NO_MORE_MEMBERS 1757
#endif
#ifndef RPC_S_ENTRY_NOT_FOUND
#define RPC_S_ENTRY_NOT_FOUND 1761
#endif
#ifndef RPC_S_NAME_SERVICE_UNAVAILABLE
#define RPC_S_NAME_SERVICE_UNAVAILABLE 1762
#endif
#ifndef RPC_S_CANNOT_SUPPORT
#define RPC_S_CANNOT_SUPPORT 1764
#endif
#ifndef RPC_S_NO_CONTEXT_AVAILABLE
#define RPC_S_NO_CONTEXT_AVAILABLE 1765
#endif
#ifndef RPC_S_NO_MORE_BINDINGS
#define RPC_S_NO_MORE_BINDINGS 1806
#endif

#define RPC_C_NS_SYNTAX_DEFAULT 0
#define RPC_C_NS_SYNTAX_DCE 3

typedef void *RPC_NS_HANDLE;
typedef RpcSyntaxId RPC_IF_ID;
typedef NSI_IF_ID_VECTOR_T RPC_IF_ID_VECTOR;

// The default entry name (null when RPC_DEFAULT_ENTRY is unset) and syntax
// (RPC_DEFAULT_ENTRY_SYNTAX, 3 when unset), read once from the environment.
const char *rpc__ns_default_entry(void);
uint32_t rpc__ns_default_syntax(void);
// The RPC status of a name-service status (1766 beyond the table), and the name-service status
// of a status raised inside a call.
RPC_STATUS rpc__ns_status(uint32_t nsi_status);
uint16_t MapException(RPC_STATUS raised);

RPC_STATUS RpcNsBindingExportA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                               RPC_BINDING_VECTOR *bindings, UUID_VECTOR *objects);
RPC_STATUS RpcNsBindingUnexportA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                 UUID_VECTOR *objects);
RPC_STATUS RpcNsBindingLookupBeginA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                    UUID *object, uint32_t binding_max, RPC_NS_HANDLE *lookup);
RPC_STATUS RpcNsBindingLookupNext(RPC_NS_HANDLE lookup, RPC_BINDING_VECTOR **bindings);
RPC_STATUS RpcNsBindingLookupDone(RPC_NS_HANDLE *lookup);
RPC_STATUS RpcNsBindingImportBeginA(uint32_t syntax, const char *entry, RpcInterfaceRecord *record,
                                    UUID *object, RPC_NS_HANDLE *import);
RPC_STATUS RpcNsBindingImportNext(RPC_NS_HANDLE import, RPC_BINDING_HANDLE *binding);
RPC_STATUS RpcNsBindingImportDone(RPC_NS_HANDLE *import);
RPC_STATUS RpcNsBindingSelect(RPC_BINDING_VECTOR *bindings, RPC_BINDING_HANDLE *binding);
RPC_STATUS RpcNsBindingInqEntryName(RPC_BINDING_HANDLE binding, uint32_t syntax, char **name);
RPC_STATUS I_RpcNsBindingSetEntryName(RPC_BINDING_HANDLE binding, uint32_t syntax,
                                      const char *name);

RPC_STATUS RpcNsEntryExpandNameA(uint32_t syntax, const char *entry, char **expanded);
RPC_STATUS RpcNsEntryObjectInqBeginA(uint32_t syntax, const char *entry, RPC_NS_HANDLE *inquiry);
RPC_STATUS RpcNsEntryObjectInqNext(RPC_NS_HANDLE inquiry, UUID *object);
RPC_STATUS RpcNsEntryObjectInqDone(RPC_NS_HANDLE *inquiry);
RPC_STATUS RpcNsGroupDeleteA(uint32_t syntax, const char *group);
RPC_STATUS RpcNsGroupMbrAddA(uint32_t syntax, const char *group, uint32_t member_syntax,
                             const char *member);
RPC_STATUS RpcNsGroupMbrRemoveA(uint32_t syntax, const char *group, uint32_t member_syntax,
                                const char *member);
RPC_STATUS RpcNsGroupMbrInqBeginA(uint32_t syntax, const char *group, uint32_t member_syntax,
                                  RPC_NS_HANDLE *inquiry);
RPC_STATUS RpcNsGroupMbrInqNextA(RPC_NS_HANDLE inquiry, char **member);
RPC_STATUS RpcNsGroupMbrInqDone(RPC_NS_HANDLE *inquiry);
RPC_STATUS RpcNsMgmtBindingUnexportA(uint32_t syntax, const char *entry, RPC_IF_ID *if_id,
                                     uint32_t vers_option, UUID_VECTOR *objects);
RPC_STATUS RpcNsMgmtEntryCreateA(uint32_t syntax, const char *entry);
RPC_STATUS RpcNsMgmtEntryDeleteA(uint32_t syntax, const char *entry);
RPC_STATUS RpcNsMgmtEntryInqIfIdsA(uint32_t syntax, const char *entry, RPC_IF_ID_VECTOR **if_ids);
RPC_STATUS RpcNsMgmtInqExpAge(uint32_t *age);
RPC_STATUS RpcNsMgmtSetExpAge(uint32_t age);
RPC_STATUS RpcNsMgmtHandleSetExpAge(RPC_NS_HANDLE handle, uint32_t age);
RPC_STATUS RpcNsProfileDeleteA(uint32_t syntax, const char *profile);
RPC_STATUS RpcNsProfileEltAddA(uint32_t syntax, const char *profile, RPC_IF_ID *if_id,
                               uint32_t member_syntax, const char *member, uint32_t priority,
                               const char *annotation);
RPC_STATUS RpcNsProfileEltRemoveA(uint32_t syntax, const char *profile, RPC_IF_ID *if_id,
                                  uint32_t member_syntax, const char *member);
RPC_STATUS RpcNsProfileEltInqBeginA(uint32_t syntax, const char *profile, uint32_t inquiry_type,
                                    RPC_IF_ID *if_id, uint32_t vers_option, uint32_t member_syntax,
                                    const char *member, RPC_NS_HANDLE *inquiry);
RPC_STATUS RpcNsProfileEltInqNextA(RPC_NS_HANDLE inquiry, RPC_IF_ID *if_id, char **member,
                                   uint32_t *priority, char **annotation);
RPC_STATUS RpcNsProfileEltInqDone(RPC_NS_HANDLE *inquiry);

// Automatic binding: a buffer on a binding imported for the message's interface from the
// default entry, and the call on it.
RPC_STATUS I_RpcNsGetBuffer(RpcMessage *message);
RPC_STATUS I_RpcNsSendReceive(RpcMessage *message, RPC_BINDING_HANDLE *binding);
// Raises 1766: a message is never moved to another binding.
RPC_STATUS I_RpcReBindBuffer(RpcMessage *message);

#ifdef __cplusplus
}
#endif
