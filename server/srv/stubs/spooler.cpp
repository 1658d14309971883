// Placeholders of the spooler emulation's printer keys and down-level drivers, which the print
// model calls: no printer registry keys, no down-level drivers.
extern "C" {
int SpoolerDeletePrinterKey(const char *) {
    return 1;
}
int SpoolerGetDownLevelDriver(const char *, void **) {
    return -1;
}
}
