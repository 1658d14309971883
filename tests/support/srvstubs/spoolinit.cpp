// Placeholder of the spooler's start-up for the programs that do not take the spooler emulation
// (server/srv/spool): there is no spooler to start. A file of its own, so that a program
// that takes the emulation links its start-up instead.
extern "C" int SpoolerInitialize(void) {
    return 1;
}
