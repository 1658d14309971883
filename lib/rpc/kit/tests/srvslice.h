// A slice of srvsvc for the stub kit's tests and rpctestsrv -S: NetrShareEnum (levels 1 and 2,
// the {level, union of container pointers} structure, all-nodes arrays, a resume handle) and
// NetrShareGetInfo (an [out] union by level), plus three test operations beyond the interface's
// own: an open/close pair of context handles with a rundown and a read into an [out]
// conformant array sized by an [in] count.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "rpc/ndrstub.h"

namespace srvslice {

struct ShareInfo1 {
    char *netname;
    uint32_t type;
    char *remark;
};

struct ShareInfo2 {
    char *netname;
    uint32_t type;
    char *remark;
    uint32_t permissions;
    uint32_t max_uses;
    uint32_t current_uses;
    char *path;
    char *passwd;
};

struct ShareInfo1Container {
    uint32_t count;
    ShareInfo1 *buffer;
};

struct ShareInfo2Container {
    uint32_t count;
    ShareInfo2 *buffer;
};

struct ShareEnumStruct {
    uint32_t level;
    union {
        ShareInfo1Container *level1;
        ShareInfo2Container *level2;
    } info;
};

union ShareInfo {
    ShareInfo1 *info1;
    ShareInfo2 *info2;
};

constexpr uint32_t kShareEnum = 15, kShareGetInfo = 16, kOpen = 41, kRead = 42, kClose = 43;

extern const RpcInterfaceRecord Record;
ndrstub::Stubs &stubs();

// Client stubs. The server name binds through the bind routine below.
uint32_t NetrShareEnum(const char *server, ShareEnumStruct *info, uint32_t prefmax, uint32_t *total,
                       uint32_t *resume);
uint32_t NetrShareGetInfo(const char *server, const char *netname, uint32_t level, ShareInfo *info);
uint32_t SliceOpen(const char *server, uint32_t value, void **handle);
uint32_t SliceRead(void *handle, uint32_t count, unsigned char *bytes);
uint32_t SliceClose(void **handle);
// The binding every server name binds to, and how often the bind routine's binding was
// released.
extern RPC_BINDING_HANDLE Binding;
extern int Unbinds;

// The test manager: its shares, what it saw, its rundown counter.
struct Share {
    std::string name, remark, path;
    uint32_t type;
};
extern std::vector<Share> Shares;
extern int Rundowns;
extern uint32_t LastLevel;
// The server side of the slice (its managers registered), made once.
ndrstub::Server &server();

} // namespace srvslice
