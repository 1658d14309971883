// rpctestsrv -W NAMES: the winsif description's server stubs answering operation 17 (the browser
// names) with the lines of the file NAMES, one name a line (an empty file: no names). Every
// other operation is refused by the frame (1745).
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/ndrstub.h"
#include "rpcifs/winsif.h"

namespace {

std::vector<std::string> Names;

uint32_t browser_names(winsif::WINSIF_HANDLE *handle, winsif::WINSINTF_BROWSER_NAMES_T *out) {
    printf("wins names tcp=%u pipe=%s\n", handle ? handle->fTcpIp : 0,
           handle && handle->pPipeName ? handle->pPipeName : "(null)");
    fflush(stdout);
    out->EntriesRead = 0;
    out->pInfo = nullptr;
    if (Names.empty())
        return 0;
    out->pInfo = static_cast<winsif::WINSINTF_BROWSER_INFO_T *>(
        lmcalloc(Names.size(), sizeof(winsif::WINSINTF_BROWSER_INFO_T)));
    if (!out->pInfo)
        return 8;
    for (const std::string &n : Names) {
        winsif::WINSINTF_BROWSER_INFO_T &e = out->pInfo[out->EntriesRead];
        e.pName = static_cast<char *>(lmcalloc(1, n.size() + 1));
        if (!e.pName)
            return 8;
        memcpy(e.pName, n.c_str(), n.size());
        e.dwNameLen = (uint32_t)n.size();
        out->EntriesRead++;
    }
    return 0;
}

} // namespace

RPC_STATUS rpctestw_register(const char *file) {
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "rpctestsrv: cannot read %s\n", file);
        return 87;
    }
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            Names.push_back(line);
    std::vector<ndrstub::Manager> m(winsif::OperationCount);
    m[winsif::WinsGetBrowserNames_op] = ndrstub::manager<browser_names>;
    static ndrstub::Server server(winsif::stubs(), winsif::ClientRecord, std::move(m));
    return RpcServerRegisterIf(server.record(), nullptr, nullptr);
}
