#include "rpc/ntlmcheck.h"
#include "srvsmb/srvmain.h"

int main(int argc, char **argv) {
    // NTLMSSP binds of the interfaces add-on modules register are checked by the accounts library.
    RpcNtlmsspUseLedger();
    return srv_main(argc, argv);
}
