#include "srvsmb/srvmain.h"

int main(int argc, char **argv) {
    return srv_main(argc, argv);
}
