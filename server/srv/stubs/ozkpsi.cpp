// The print-system interface library: nothing is opened yet, so closing has nothing to release.
extern "C" __attribute__((visibility("default"))) void dl_close(void) {}
