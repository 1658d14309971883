// ozk.nvalert: the network-management alert forwarder on the service frame.
#include "nvalert.h"

int main(int argc, char **argv) {
    svcd_main(&nvalert_daemon, argc, argv);
}
