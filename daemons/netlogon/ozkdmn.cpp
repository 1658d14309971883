// ozk.dmn: the domain logon daemon on the service frame.
#include "dmn.h"

int main(int argc, char **argv) {
    dmn_use_real_calls();
    // The service starts only when srvservices lists it or on 102: ozk.dmn reports its state.
    svcd_own_status();
    svcd_main(&dmn_daemon, argc, argv);
}
