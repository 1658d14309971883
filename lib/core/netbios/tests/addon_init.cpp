// A tiny add-on transport for the loading tests: its rows answer tsdusize with 4242.
#include "core/netbios.h"

namespace {
int marker(int) {
    return 4242;
}
} // namespace

extern "C" void init(nbswitch *row) {
    nbtcpinit(row);
    row->tsdusize = marker;
}
