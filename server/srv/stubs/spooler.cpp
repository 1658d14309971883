// Placeholder of the spooler emulation's down-level drivers, which the print model calls: there
// are none.
extern "C" {
int SpoolerGetDownLevelDriver(const char *, void **) {
    return -1;
}
}
