// ozk.netrun: remote program execution.
#include "netrun.h"

int main(int argc, char **argv) {
    return netrun_main(argc, argv);
}
