// at: the AT schedule command (at.cpp).
#include "at.h"

int main(int argc, char **argv) {
    return at_main(argc, argv);
}
