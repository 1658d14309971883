// Print-system interface: the print model's operations on printers, classes and print requests,
// handed to the one print-spooler driver loaded from the psaddon directory (PSI_libinit), with
// the per-spooler result lists and the frees of the driver's result records.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSI_maxspoolers 1

// Spooler types with a meaning to the interface.
#define PSI_TYPE_SKIP 3
#define PSI_TYPE_ANY 4

// Codes the interface sets in PSI_errno (the driver sets 20000-20025 itself).
#define PSIE_NOMEM 20011
// These codes lie inside the driver's own range of 20000 to 20025, so a number found in PSI_errno
// does not by itself tell which side set it.
#define PSIE_NOCLASSADD 20013
#define PSIE_NORESULT 20014
#define PSIE_NOCLASSRESULT 20015
#define PSIE_NOSPOOLER 20018

// A plain global, not one per thread: a call made by another thread can overwrite the code before
// it is read.
extern int PSI_errno;

// One word of a result record: word n of a record is element n.
typedef union PSI_word {
    // The union has no tag, so the reader must know from the record type and word number which
    // member holds the value. Where long and pointers both take 8 bytes, word n starts at byte 8n:
    // word 12 of a printer record is at byte 96, and the record is 104 bytes long.
    long num;
    char *text;
    char **list;
    void *link;
} PSI_word;

// Unlike the five record types below, this one has no link word: a job record stands alone, and
// PSI_FreeJobInfo takes one record, not a chain.
typedef struct PSI_jobinfo {
    PSI_word w[16];
} PSI_jobinfo;
typedef struct PSI_classstatus {
    PSI_word w[5];
} PSI_classstatus; // next: word 4
typedef struct PSI_classinfo {
    PSI_word w[3];
} PSI_classinfo; // next: word 2
typedef struct PSI_printerinfo {
    PSI_word w[13];
} PSI_printerinfo; // next: word 12
typedef struct PSI_jobstatus {
    PSI_word w[5];
} PSI_jobstatus; // next: word 4
typedef struct PSI_printerstatus {
    PSI_word w[8];
} PSI_printerstatus; // next: word 7

// Declared ahead because the list nodes point to entries, while the full type has to follow the
// function table it refers to.
struct PSI_libent;

// Per-spooler lists of the GetAll operations.
typedef struct PSI_classlist {
    // Holds PSI_classstatus or PSI_classinfo records, depending on the call that built the list,
    // and nothing in the node says which. The list must go to the matching free: the link is word
    // 4 in a status record, but an info record has only words 0 to 2.
    void *chain;
    struct PSI_libent *entry;
    struct PSI_classlist *next;
} PSI_classlist;
// Serves printer information, job status and printer status alike, so here too the caller must
// remember the record type. The first two members are in the opposite order to PSI_classlist, so
// the two node types cannot be cast to each other.
typedef struct PSI_destlist {
    struct PSI_libent *entry;
    void *chain;
    struct PSI_destlist *next;
} PSI_destlist;

// The driver fills this table and the interface calls through it, so both must be built with the
// same order of members. With 8-byte pointers, version and its padding take bytes 0 to 7 and slot
// n starts at byte 8n, for example CancelRequest (34) at byte 272. Inserting or removing a slot
// shifts all the later ones.
typedef struct PSI_funcptrs {
    int version;
    int (*GetDestID)(const char *dest);                                        // 1
    // No size is passed for buf, so its length must be agreed between the caller and the driver.
    int (*StartRequest)(void *request, long value, char *buf);                 // 2
    int (*WriteSpoolFile)(void *request, const char *data, long length);       // 3
    int (*UpdateRequestAndSubmit)(void *request);                              // 4
    int (*SubmitRequest)(const char *dest, long reqno);                        // 5
    // A request is named in two ways: here by one text, reqid, but in SubmitRequest, TickleJob and
    // CancelRequest by a destination and a number.
    int (*GetJobInfo)(const char *reqid, PSI_jobinfo **cell);                  // 6
    int (*SetJobInfo)(void *request, long value);                              // 7
    int (*GetJobSizeAndTime)(void *request, long *size, time_t *when);         // 8
    int (*GetAllClassStatus)(PSI_classstatus **chain);                         // 9
    int (*GetClassStatus)(const char *cls, PSI_classstatus **cell);            // 10
    int (*GetMembersOfClass)(const char *cls, char ***members);                // 11
    int (*RemoveMemberFromClass)(const char *cls, const char *printer);        // 12
    int (*DeleteClass)(const char *cls);                                       // 13
    int (*GetClassInfo)(const char *cls, PSI_classinfo **cell);                // 14
    int (*GetAllClassInfo)(PSI_classinfo **chain);                             // 15
    int (*GetPrintersSpooledRequests)(const char *dest, PSI_jobstatus **cell); // 16
    int (*GetAllSpooledRequests)(PSI_jobstatus **chain);                       // 17
    int (*RequestExists)(const char *reqid);                                   // 18
    int (*GetDestinationOfJobID)(const char *reqid, char **dest);              // 19
    int (*GetAllPrinterStatus)(PSI_printerstatus **chain);                     // 20
    int (*GetPrinterInfo)(const char *printer, PSI_printerinfo **cell);        // 21
    int (*GetAllPrinterInfo)(PSI_printerinfo **chain);                         // 22
    int (*SetPrinterInfo)(void *printer);                                      // 23
    int (*GetPrinterStatus)(const char *printer, PSI_printerstatus **cell);    // 24
    int (*DisablePrinter)(const char *printer, const char *reason, int mode);  // 25
    int (*EnablePrinter)(const char *printer);                                 // 26
    int (*SetDestToReject)(const char *dest, const char *reason);              // 27
    int (*SetDestToAccept)(const char *dest);                                  // 28
    int (*AddPrinter)(void *a, void *b, void *c);                              // 29
    int (*AddClass)(void *cls);                                                // 30
    int (*GetSpoolerStatus)(void);                                             // 31
    int (*CloseSpooler)(void);                                                 // 32
    int (*TickleJob)(const char *dest, long reqno);                            // 33
    int (*CancelRequest)(const char *dest, long reqno);                        // 34
    // The first argument is an untyped pointer, unlike the destination text of CancelRequest, so
    // the compiler accepts any object pointer here without complaint.
    int (*PauseRequest)(void *value, long reqno);                              // 35
    int (*ContinueRequest)(void *value, long reqno);                           // 36
    int (*PurgeDestination)(const char *dest, long *count);                    // 37
    int (*DeletePrinter)(const char *printer);                                 // 38
    int (*ClassStatusChanged)(time_t *cell);                                   // 39
    void *zero[2];
} PSI_funcptrs;

// Spooler entry; arrays end with an entry whose table is null.
typedef struct PSI_libent {
    int type;
    const char *name;
    // Test this for null before using an entry while walking an array. An array for one spooler
    // therefore has two elements, the second being the end mark.
    PSI_funcptrs *table;
    // Part of the size of an entry, and so of the step from one array element to the next; the
    // driver and the interface must agree on it.
    uint32_t unused[5];
} PSI_libent;

typedef int (*PSI_libinit_t)(PSI_libent **entries);

void PSI_init(PSI_libinit_t *funcs);
// Turns a destination name into the entry that the calls from PSI_StartRequest on take as their
// first argument.
int PSI_GetDestID(const char *dest, PSI_libent **cell);
int PSI_GetDestName(PSI_libent *entry, const char **name);
// A new printer has no entry to look up yet, so the spooler is chosen by type and its entry comes
// back through cell.
int PSI_AddPrinter(int type, void *a, void *b, void *c, PSI_libent **cell);
int PSI_AddClass(int type, void *cls, PSI_libent **cell);
int PSI_GetSpoolerStatus(int type, PSI_libent **cell);
int PSI_CloseSpooler(int type);
// The function table has no slot for this question, so the answer has to be drawn from other
// operations.
int PSI_ClassExists(const char *cls);
int PSI_ClassStatusChanged(time_t *cell);

// The driver's slot 9 yields a bare chain of records; the list adds a node that ties such a chain
// to its spooler's entry. Release the result with PSI_FreeClassStatusList, not with
// PSI_FreeClassStatus, which takes the bare chain.
int PSI_GetAllClassStatus(PSI_classlist **list);
int PSI_GetAllClassInfo(PSI_classlist **list);
int PSI_GetAllPrinterInfo(PSI_destlist **list);
int PSI_GetAllSpooledRequests(PSI_destlist **list);
int PSI_GetAllPrinterStatus(PSI_destlist **list);

void PSI_FreeJobInfo(PSI_jobinfo *rec);
void PSI_FreeClassStatus(PSI_classstatus *chain);
void PSI_FreeClassInfo(PSI_classinfo *chain);
void PSI_FreePrinterInfo(PSI_printerinfo *chain);
void PSI_FreeJobStatus(PSI_jobstatus *chain);
void PSI_FreePrinterStatus(PSI_printerstatus *chain);
void PSI_FreeClassStatusList(PSI_classlist *list);
void PSI_FreeClassInfoList(PSI_classlist *list);
void PSI_FreePrinterInfoList(PSI_destlist *list);
void PSI_FreeJobStatusList(PSI_destlist *list);
void PSI_FreePrinterStatusList(PSI_destlist *list);

// From here on, the arguments after the entry are those of the table slot of the same name, so a
// change to a slot's signature must be repeated here.
int PSI_StartRequest(PSI_libent *e, void *request, long value, char *buf);
int PSI_UpdateRequestAndSubmit(PSI_libent *e, void *request);
int PSI_SubmitRequest(PSI_libent *e, const char *dest, long reqno);
int PSI_GetJobInfo(PSI_libent *e, const char *reqid, PSI_jobinfo **cell);
int PSI_SetJobInfo(PSI_libent *e, void *request, long value);
int PSI_GetJobSizeAndTime(PSI_libent *e, void *request, long *size, time_t *when);
int PSI_GetClassStatus(PSI_libent *e, const char *cls, PSI_classstatus **cell);
int PSI_GetMembersOfClass(PSI_libent *e, const char *cls, char ***members);
int PSI_RemoveMemberFromClass(PSI_libent *e, const char *cls, const char *printer);
int PSI_DeleteClass(PSI_libent *e, const char *cls);
int PSI_GetClassInfo(PSI_libent *e, const char *cls, PSI_classinfo **cell);
int PSI_GetPrintersSpooledRequests(PSI_libent *e, const char *dest, PSI_jobstatus **cell);
int PSI_RequestExists(PSI_libent *e, const char *reqid);
int PSI_GetDestinationOfJobID(PSI_libent *e, const char *reqid, char **dest);
int PSI_GetPrinterInfo(PSI_libent *e, const char *printer, PSI_printerinfo **cell);
int PSI_SetPrinterInfo(PSI_libent *e, void *printer);
int PSI_GetPrinterStatus(PSI_libent *e, const char *printer, PSI_printerstatus **cell);
int PSI_DisablePrinter(PSI_libent *e, const char *printer, const char *reason, int mode);
int PSI_EnablePrinter(PSI_libent *e, const char *printer);
int PSI_SetDestToReject(PSI_libent *e, const char *dest, const char *reason);
int PSI_SetDestToAccept(PSI_libent *e, const char *dest);
int PSI_TickleJob(PSI_libent *e, const char *dest, long reqno);
int PSI_CancelRequest(PSI_libent *e, const char *dest, long reqno);
int PSI_PauseRequest(PSI_libent *e, void *value, long reqno);
int PSI_ContinueRequest(PSI_libent *e, void *value, long reqno);
int PSI_PurgeDestination(PSI_libent *e, const char *dest, long *count);
int PSI_DeletePrinter(PSI_libent *e, const char *printer);

#ifdef __cplusplus
}
#endif
