// Replaced by the print model (server/srv/print): the job list of the print-queue command is
// empty and cannot be brought into step.
struct PrintJob;
struct PrintJobInfo;

extern "C" {
int PrintJobSync(const char *, int, int, int) {
    return -1;
}
int PrintJobGetInfo(PrintJob *, PrintJobInfo *, int) {
    return -1;
}
void PrintJobInfoFree(PrintJobInfo *) {}
}
