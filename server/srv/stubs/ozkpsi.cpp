// The print-system interface library: nothing is opened yet, so closing has nothing to release.
extern "C" void dl_close(void) {}
