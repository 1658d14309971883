// ozk.dmn: the domain logon daemon on the service frame.
#include "dmn.h"

int main(int argc, char **argv) {
    dmn_use_real_calls();
    svcd_main(&dmn_daemon, argc, argv);
}
