// ozk.wins: the WINS name server, started by the server's service control from <root>/service.
#include "rpc/ntlmcheck.h"
#include "wins/nms.h"

int main() {
    // winsif's NTLMSSP binds are checked by the accounts library.
    RpcNtlmsspUseLedger();
    return nms_main();
}
