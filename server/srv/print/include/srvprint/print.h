// The print model of one server process: printer destinations, print queues (a print-system
// class with its print share) and print jobs (print requests), kept in step with the print
// system through the PSI_* calls, and the operations the print-file commands, the remote
// administration print handlers and the spooler emulation use.
#pragma once

#include <stdint.h>
#include <time.h>

#include "core/psi.h"
#include "secstore/share.h"

// Record kinds of PrintRecordAlloc.
#define PRK_JOB 0
#define PRK_QUEUE 1
#define PRK_DEST 2

// Status word bits shared by queues and destinations.
#define PRS_STATE 0x0003
#define PRS_SEEN 0x0200
// Destinations.
#define PRD_PAUSED 0x01
// Queues: state 0 active, 1 paused, 2 error, 3 pending deletion.
#define PRQ_UNSHARED 0x0100
#define PRQ_BANNER 0x0400
#define PRQ_EJECT 0x3000
#define PRQ_EJECT_NO 0x1000
#define PRQ_EJECT_YES 0x2000
#define PRQ_EJECT_AUTO 0x3000
// Jobs: state 0 queued, 1 paused, 2 spooling, 3 printing.
#define PRJ_PRINTED 0x04
#define PRJ_ERROR 0x10
#define PRJ_DELETED 0x8000

// Job kinds.
#define PRJK_QUEUE 1
#define PRJK_DEST 2
#define PRJK_UNRESOLVED 4

// Share permission bits the model reads.
#define PRSH_UNSHARED 0x0100
#define PRSH_PAUSED 0x0400
#define PRSH_WINDOW 0x0800
#define PRSH_PENDDEL 0x4000

// The server's reason text: how a destination paused by this server is recognised.
#define PRINT_REASON "Disabled/Rejected by the Quorvane Server."

struct PrintLink {
    PrintLink *next, *prev;
};

// The leading fields queues and destinations share, so that a job can point at either.
struct PrintNode {
    PrintLink link;
    char *name;
    uint32_t status;
    PSI_libent *entry;
};

struct PrintDest {
    PrintLink link;
    char *name;
    uint32_t status;
    PSI_libent *entry;
};

struct PrintQueueSettings {
    char *separator;
    char *comment;
    char *parameters;
    char *driver;
    char *location;
    uint8_t priority;
    uint16_t start, until;
    uint16_t perm;
};

struct PrintQueue {
    PrintLink link;
    char *name;
    uint32_t status;
    PSI_libent *entry;
    uint16_t copies;
    char **datatypes;
    char **printers;
    char *processor;
    time_t classstamp;
    uint32_t sharestamp;
    PrintQueueSettings *settings;
};

struct PrintJob {
    PrintLink link;
    int32_t reqno;
    uint32_t status;
    int32_t kind;
    int32_t position;
    int32_t pages;
    char *client;
    int32_t stamp;
    PrintNode *queue;
    PrintNode *dest;
    char *destname;
    PSI_jobstatus *jstatus;
    PSI_jobinfo *info;
    PSI_libent *entry;
};

// The in-memory job record of the remote-administration levels.
struct PrintJobInfo {
    uint16_t jobid;
    uint16_t priority;
    char *user;
    uint16_t position;
    uint16_t status;
    uint32_t submitted;
    uint32_t size;
    char *comment;
    char *document;
    char *notify;
    char *datatype;
    char *parameters;
    char *statustext;
    char *queue;
    char *processor;
    char *procparams;
    char *driver;
    uint32_t driverdatalen;
    char *printer;
};

// The queue information of the remote-administration levels (minutes after midnight).
struct PrintQueueInfo {
    char *name;
    uint16_t priority;
    uint16_t start, until;
    char *separator;
    char *processor;
    char *parameters;
    char *comment;
    uint16_t status;
    uint16_t jobs;
    char *printers;
    char *driver;
};

extern "C" {

// Records and lists.
void *PrintRecordAlloc(int kind);
void PrintRecordFree(void *record, int kind);
void PrintListAppend(PrintLink *head, PrintLink *rec);
void PrintListUnlink(PrintLink *rec);
extern PrintLink PrintDestList, PrintQueueList, PrintJobList;

// Spooler state.
int PrintSpoolerCheck(int alert);
int PrintSpoolerClose(void);

// Of the spooler emulation: removes a printer's registry key.
int SpoolerDeletePrinterKey(const char *printer);

// The down-level ("Windows 4.0", version 0) driver of a queue for level 52 of the queue
// information: 1 with the copy and the UNC directory of its version, or 0 with the last error.
// SpoolerFreeDriverCopy frees both.
struct SpoolerDriverCopy {
    uint16_t version;
    char *model; // none
    char *driver_name, *data_file, *monitor, *driver_file, *datatype, *help_file, *config_file;
    uint16_t dependents;
    const char *dependent[20]; // into deps_block
    char *deps_block;
};
int SpoolerGetDownLevelDriver(const char *queue, struct SpoolerDriverCopy **driver,
                              char **directory);
void SpoolerFreeDriverCopy(struct SpoolerDriverCopy *driver, char *directory);

// Destinations.
int PrintDestListInit(void);
PrintDest *PrintDestLookup(const char *name, PrintDest *after);
int PrintDestRefreshAll(void);
PrintDest *PrintDestFind(const char *name, int resync);
int PrintDestResolve(const char *name, PrintNode **out, int refresh);
PSI_libent *PrintDestAdd(PSI_printerinfo *info, char **users);
int PrintDestControl(PrintDest *dest, int op);
int PrintDestCreateDefaults(void);
uint32_t PrintDestSetStatus(PrintDest *dest, const PSI_printerstatus *st);

// Queue activation.
int PrintQueueActivate(PrintQueue *queue);
int PrintQueueSetFaultHandlers(PrintQueue *queue);

// Access.
int PrintAccessCheck(int kind, uint32_t desired, const char *user, const char *path, void *handle,
                     void *audit);
// The same check, also giving the access it granted (what a request for MAXIMUM_ALLOWED gets).
int PrintAccessCheckGranted(int kind, uint32_t desired, const char *user, const char *path,
                            void *handle, void *audit, uint32_t *granted);
void PrintMapGenericMask(int kind, uint32_t mask, uint32_t *out);
uint32_t PrintAclCreate(const char *queue);
uint32_t PrintAclDelete(const char *queue);

// Errors and alerts.
void PrintReportError(const char *name);
void PrintAlertPrinterError(const char *name);
void PrintAlertJobGone(PrintJob *job);
void PrintAlertSubmitFailed(const char *queue);

// Queues.
int PrintQueueListInit(void);
PrintQueue *PrintQueueLookup(const char *name, PrintQueue *after);
int PrintQueueResolve(const char *name, PrintNode **out, int refresh);
PrintQueue *PrintQueueFind(const char *name, int kind);
int PrintQueueRefreshAll(void);
void PrintQueueFinishDelete(PrintQueue *queue);
void PrintQueueFinishDeletes(void);
int PrintQueueReadClasses(void);
int PrintQueueReadMembers(PrintQueue *queue, const PSI_classstatus *cls);
int PrintQueueLoadSettings(const SHAREENTRY *share, PrintQueue *queue);
void PrintQueueStatusFromShare(const SHAREENTRY *share, PrintQueue *queue);
void PrintQueueStatusFromSettings(PrintQueue *queue);
int PrintQueueReloadShare(PrintQueue *queue);
int PrintQueueReloadShares(void);
void PrintQueueFreeSettings(PrintQueue *queue);
void PrintQueueFreeAllSettings(void);
void PrintQueueDefaults(PrintQueue *queue);
// 0 when the queue can take jobs; -2 when the print system answers that it knows no such name;
// -1 otherwise (a queue of that name that cannot take jobs, or a print system that did not say
// it knows no such name).
int PrintQueueCheckOpen(const char *name);
// 1 when the queue of that name, found as PrintQueueFind finds it, is paused or in error, else 0.
int PrintQueueHalted(const char *name);
int PrintQueueCheckDatatype(PrintQueue *queue, const char *datatype);
char *PrintQueueDefaultType(PrintQueue *queue);
int PrintQueuePrinterList(char **out, char *const *printers);
int PrintQueueSetRawMode(const char *name);
// The queue deletion, pause and continue of queue administration.
int PrintQueueControl(PrintQueue *queue, int op);
void PrintQueueApplySchedule(PrintQueue *queue);
// Levels 1 to 4; kind 1 remote administration, 2 the spooler emulation.
int PrintQueueGetInfo(PrintQueue *queue, PrintQueueInfo *info, int level, int kind, int *spooling);
void PrintQueueInfoFree(PrintQueueInfo *info);
// 0, -1 failure, -2 the print system refused the class (20013), -3 the name is not allowed.
int PrintQueueCreate(const char *name, const PrintQueueInfo *info, int kind);
int PrintQueueAddClass(PrintQueue *queue);
// 0, -1 failure, -2 invalid parameters.
int PrintQueueSetInfo(PrintQueue *queue, const PrintQueueInfo *info, int kind);
int PrintQueueScheduleAll(void);

// Parameters and strings.
int PrintParseOptions(const char *params, uint16_t *copies, uint32_t *status, char ***datatypes,
                      uint32_t *invalid, PrintQueue *queue);
int PrintOptionsPresent(const char *params, uint32_t *mask);
int PrintFormatOptions(char **out, const char *params, PrintQueue *queue);
char *PrintStrFind(const char *s, const char *word, int nocase);
int PrintStrRemove(char *s, const char *word, int nocase);
int PrintStrSplit(const char *s, const char *delims, char ***out);
void PrintStrvFree(char **v);

// Jobs.
int PrintJobListInit(void);
int PrintJobOpen(int raw, int kind, void *queue, void *user);
uint32_t PrintJobSubmit(uint32_t fid, struct TreeConnect *tree);
// Whether a job's close resynchronises its queue with the driver: the first close, then every
// 52nd, or the first once 300 s have passed since the last forced one. Counts the close.
int PrintJobCloseForcesSync(void);
int PrintProcessorRun(PrintQueue *queue, struct OpenFile *of);
PrintJob *PrintJobFind(int reqno, const char *queue, PrintJob *after);
int PrintJobCount(PrintQueue *queue, int resync, int *spooling);
int PrintJobPosition(PrintJob *job);
void PrintJobSort(void);
uint32_t PrintTimeToClient(uint32_t t);
int PrintNotifyName(const char *cmd, char **out);
// The job-done command's words: letters, digits and the characters a NetBIOS or account name
// may hold; anything else (blanks and shell metacharacters included) becomes '_'.
void PrintSafeWord(char *word);
int PrintJobState(PrintJob *job);
const char *PrintJobClient(PrintJob *job);
void PrintJobUnlinkFree(PrintJob *job);

// Synchronisation, information and control.
int PrintJobSync(const char *name, int kind, int refresh, int info);
PrintJob *PrintJobRefresh(int reqno);
int PrintJobSetStatus(PrintJob *job, uint32_t status, const char *printer, int refreshq);
int PrintJobGetInfo(PrintJob *job, PrintJobInfo *rec, int level);
void PrintJobInfoFree(PrintJobInfo *rec);
int PrintJobControl(PrintJob *job, int op, int alert);
// 0, -1 failure, -2 the queue is in error, -3 refused by the print system (20001), -4 the job
// is gone, -87 the datatype is not accepted (the other changes are made).
int PrintJobSetInfo(PrintJob *job, const PrintJobInfo *rec, int level);
uint32_t PrintDeletedJobRetention(void);
uint16_t PrintPriorityToLm(long p);
long PrintPriorityFromLm(uint16_t q);

// Test hooks: the current time and the retention in place of the process clock and registry.
extern time_t (*print_now)(void);
void print_setretention(uint32_t seconds);
// Forgets the three lists and the stamps (tests: a fresh model).
void PrintModelReset(void);
}

// The driver takes a request by its number, carried in the pointer argument.
inline const char *print_reqarg(int32_t reqno) {
    return reinterpret_cast<const char *>(intptr_t(reqno));
}

// The job-done command the print system runs when a request ends.
const char *print_jobdonmsg(void);
