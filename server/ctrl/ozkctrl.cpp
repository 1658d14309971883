/*
 * Hands the process arguments to ctrl_main and returns its result as exit status.
 */
#include "ctrlmain.h"

int main(int argc, char **argv) {
    return ctrl_main(argc, argv);
}
