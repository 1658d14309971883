// The print-system interface library that the server process closes when it ends.
// Replaced by the print-system interface unit: nothing is opened yet, so closing has nothing to
// release.
extern "C" __attribute__((visibility("default"))) void dl_close(void) {}
