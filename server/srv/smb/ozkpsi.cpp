// libozkpsi: the print-system interface library that the server process is linked against and
// closes when it ends. It keeps nothing open, so closing has nothing to release.
extern "C" __attribute__((visibility("default"))) void dl_close(void) {}
