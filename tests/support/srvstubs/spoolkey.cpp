// Placeholder of the spooler emulation's printer keys for the programs that do not take the
// emulation (server/srv/spool): there are no printer registry keys to remove. A file of
// its own, so that a program that takes the emulation links its printer keys instead.
extern "C" int SpoolerDeletePrinterKey(const char *) {
    return 1;
}
