// The print administration calls for queues, jobs and print destinations of a server, sent as
// remote administration requests; the queue and job calls of the newer levels fall back to the
// level-1/2 form for older servers (DlRemoteAPI) and convert the records between the two.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- Records ------------------------------------------------------------------------------
// One native record per data descriptor; pointer fields are native pointers. Driver data
// (prq3_driverdata, prj3_driverdata) points to a block whose first 32-bit word is its length.

typedef struct prq_info_0 { // "B13"
    char prq0_name[13];
} prq_info_0;

typedef struct prq_info_1 { // "B13BWWWzzzzzWW"
    char prq1_name[13];
    char prq1_pad1;
    uint16_t prq1_priority;
    uint16_t prq1_starttime;
    uint16_t prq1_untiltime;
    char *prq1_sepfile;
    char *prq1_prproc;
    char *prq1_destinations; // names separated by blanks
    char *prq1_parms;
    char *prq1_comment;
    uint16_t prq1_status;
    uint16_t prq1_jobcount;
} prq_info_1;

// "B13BWWWzzzzzWN": level 1 whose job count is followed by that many prj_info_1 records.
typedef prq_info_1 prq_info_2;

typedef struct prq_info_3 { // "zWWWWzzzzWWzzl"
    char *prq3_name;
    uint16_t prq3_priority;
    uint16_t prq3_starttime;
    uint16_t prq3_untiltime;
    uint16_t prq3_pad1;
    char *prq3_sepfile;
    char *prq3_prproc;
    char *prq3_parms;
    char *prq3_comment;
    uint16_t prq3_status;
    uint16_t prq3_jobcount;
    char *prq3_printers; // names separated by commas
    char *prq3_drivername;
    void *prq3_driverdata;
} prq_info_3;

// "zWWWWzzzzWNzzl": level 3 whose job count is followed by that many prj_info_2 records.
typedef prq_info_3 prq_info_4;

typedef struct prq_info_5 { // "z"
    char *prq5_name;
} prq_info_5;

typedef struct prj_info_0 { // "W"
    uint16_t prj0_id;
} prj_info_0;

typedef struct prj_info_1 { // "WB21BB16B10zWWzDDz"
    uint16_t prj1_id;
    char prj1_username[21];
    char prj1_pad1;
    char prj1_notifyname[16];
    char prj1_datatype[10];
    char *prj1_parms;
    uint16_t prj1_position;
    uint16_t prj1_status;
    char *prj1_statustext;
    uint32_t prj1_submitted;
    uint32_t prj1_size;
    char *prj1_comment;
} prj_info_1;

typedef struct prj_info_2 { // "WWzWWDDzz"
    uint16_t prj2_id;
    uint16_t prj2_priority;
    char *prj2_username;
    uint16_t prj2_position;
    uint16_t prj2_status;
    uint32_t prj2_submitted;
    uint32_t prj2_size;
    char *prj2_comment;
    char *prj2_document;
} prj_info_2;

typedef struct prj_info_3 { // "WWzWWDDzzzzzzzzzzlz"
    uint16_t prj3_id;
    uint16_t prj3_priority;
    char *prj3_username;
    uint16_t prj3_position;
    uint16_t prj3_status;
    uint32_t prj3_submitted;
    uint32_t prj3_size;
    char *prj3_comment;
    char *prj3_document;
    char *prj3_notifyname;
    char *prj3_datatype;
    char *prj3_parms;
    char *prj3_statustext;
    char *prj3_queue;
    char *prj3_prproc;
    char *prj3_prprocparms;
    char *prj3_drivername;
    void *prj3_driverdata;
    char *prj3_printername;
} prj_info_3;

typedef struct prd_info_0 { // "B9"
    char prd0_name[9];
} prd_info_0;

typedef struct prd_info_1 { // "B9B21WWzW"
    char prd1_name[9];
    char prd1_username[21];
    uint16_t prd1_jobid;
    uint16_t prd1_status;
    char *prd1_statustext;
    uint16_t prd1_time;
} prd_info_1;

typedef struct prd_info_2 { // "z"
    char *prd2_name;
} prd_info_2;

typedef struct prd_info_3 { // "zzzWWzzzWW"
    char *prd3_name;
    char *prd3_username;
    char *prd3_logaddr;
    uint16_t prd3_jobid;
    uint16_t prd3_status;
    char *prd3_statustext;
    char *prd3_comment;
    char *prd3_drivers;
    uint16_t prd3_time;
    uint16_t prd3_pad1;
} prd_info_3;

// Set-info field numbers (the field's position in the level's set-info descriptor): queue level
// 1 "B14WWWzzzzzWW" and level 3 "zWWWzzzzzWWzzl"; job level 1 "WB22B16B10zWWzDDz" and level 3
// "WzzzzWzzzzzzzWzzzl".
#define PRQ_PRIORITY_PARMNUM 2
#define PRQ_STARTTIME_PARMNUM 3
#define PRQ_UNTILTIME_PARMNUM 4
#define PRQ_SEPARATOR_PARMNUM 5
#define PRQ_PROCESSOR_PARMNUM 6
#define PRQ_DESTINATIONS_PARMNUM 7
#define PRQ_PARMS_PARMNUM 8
#define PRQ_COMMENT_PARMNUM 9
#define PRQ_PRINTERS_PARMNUM 12
#define PRQ_DRIVERNAME_PARMNUM 13
#define PRQ_DRIVERDATA_PARMNUM 14
#define PRJ_NOTIFYNAME_PARMNUM 3
#define PRJ_DATATYPE_PARMNUM 4
#define PRJ_PARMS_PARMNUM 5
#define PRJ_POSITION_PARMNUM 6
#define PRJ_COMMENT_PARMNUM 11
#define PRJ_DOCUMENT_PARMNUM 12
#define PRJ_PRIORITY_PARMNUM 14
#define PRJ_PROCPARMS_PARMNUM 16
#define PRJ_DRIVERDATA_PARMNUM 18
#define PRD_LOGADDR_PARMNUM 3
#define PRD_COMMENT_PARMNUM 7
#define PRD_DRIVERS_PARMNUM 8

// ---- Calls --------------------------------------------------------------------------------
// Every call takes the server first (null or empty: this server) and returns a LAN Manager
// status. Set-info: parmnum 0 sends a whole record, else buf holds that field's value alone.

unsigned DosPrintQEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                       uint16_t *read, uint16_t *total);
unsigned DosPrintQGetInfo(const char *server, const char *queue, unsigned level, char *buf,
                          unsigned buflen, uint16_t *needed);
unsigned DosPrintQSetInfo(const char *server, const char *queue, unsigned level, char *buf,
                          unsigned buflen, unsigned parmnum);
unsigned DosPrintQAdd(const char *server, unsigned level, char *buf, unsigned buflen);
unsigned DosPrintQDel(const char *server, const char *queue);
unsigned DosPrintQPause(const char *server, const char *queue);
unsigned DosPrintQContinue(const char *server, const char *queue);
unsigned DosPrintQPurge(const char *server, const char *queue);

unsigned DosPrintJobEnum(const char *server, const char *queue, unsigned level, char *buf,
                         unsigned buflen, uint16_t *read, uint16_t *total);
unsigned DosPrintJobGetInfo(const char *server, unsigned jobid, unsigned level, char *buf,
                            unsigned buflen, uint16_t *needed);
unsigned DosPrintJobSetInfo(const char *server, unsigned jobid, unsigned level, char *buf,
                            unsigned buflen, unsigned parmnum);
unsigned DosPrintJobDel(const char *server, unsigned jobid);
unsigned DosPrintJobPause(const char *server, unsigned jobid);
unsigned DosPrintJobContinue(const char *server, unsigned jobid);
// Not supported: 120.
unsigned DosPrintJobGetId(...);

unsigned DosPrintDestEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *read, uint16_t *total);
unsigned DosPrintDestGetInfo(const char *server, const char *name, unsigned level, char *buf,
                             unsigned buflen, uint16_t *needed);
unsigned DosPrintDestControl(const char *server, const char *name, unsigned control);
unsigned DosPrintDestAdd(const char *server, unsigned level, char *buf, unsigned buflen);
unsigned DosPrintDestSetInfo(const char *server, const char *name, unsigned level, char *buf,
                             unsigned buflen, unsigned parmnum);
unsigned DosPrintDestDel(const char *server, const char *name);

// NetRemoteApi's argument list for the APIs 69, 70, 71, 72, 76, 77 and 147: the request as
// given, then for a server that does not know the level or call, the level-1/2 form with the
// records converted. Any other API: 0xFFFF.
unsigned DlRemoteAPI(unsigned api, const char *pdesc, const char *ddesc, const char *adesc,
                     unsigned dsize, unsigned asize, const char *server, ...);

} // extern "C"
