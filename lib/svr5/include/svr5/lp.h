// LP client calls: the message channel to the LP scheduler (lpsched), the message encoding, and
// the LP files (request files, printer configurations, classes, the default destination and the
// allow lists).
//
// Paths. Callers name LP files by the system's own paths; lp_path maps them under the
// installation root (getozkpath): "/etc/lp/X" -> "<root>/lp/etc/X", "/var/spool/lp/X" ->
// "<root>/lp/spool/X", anything else unchanged. Every call below that takes a path or a name maps
// internally.
//
// Messages. A message is one record of at most LP_MSGMAX bytes, little-endian:
//     u16 record length (the whole record, these 4 header bytes included), u16 message type,
//     then the arguments in the order of the type's kinds:
//     S  u16 n, then n bytes of which the last is NUL (a null string is sent as "")
//     H  16-bit number
//     L  32-bit number
// putmessage(buf, type, ...) takes const char * for S, int for H, long for L;
// getmessage(buf, type, ...) takes char ** for S (pointing into buf), short * for H, long * for L
// (decoded unsigned: 0 .. 4294967295). The kinds of each type are the table under "Messages".
//
// Channel. One AF_UNIX SOCK_SEQPACKET connection per process to "/var/spool/lp/fifos/FIFO"
// (mapped); one record per packet. The calls block until the record is sent or received.
//
// Errors of a broken channel. msend, mrecv, mwrite, mread and mpeek report a channel that cannot
// carry messages any more with the error numbers the print driver tests for, translated here
// (lp_maperr) and nowhere else:
//     Linux EPIPE, ECONNRESET, ENOTCONN, end of stream  -> LP_EGONE (36)
//     no channel open, invalid descriptor (EBADF)         -> LP_EBADF (9)
//     ENXIO                                               -> LP_ENXIO (6)
//     EIO                                                 -> LP_EIO (5)
// Every other error number is passed on unchanged. lp_broken(e) is 1 for the four values.
//
// Records are malloc'd structs (char * strings, null-terminated char ** lists, each string and
// each array allocated separately); the free calls release the fields and the record. Null
// string fields mean "none".
//
// Names. Printer and class names (also members and the default) are 1 to 14 bytes with no "/",
// no blank or control character, and no "." first (so never "." or ".."); "all" is the walk name
// of getprinter/getclass and cannot be written. Request file names are either a bare file name (no
// "/", not "." or "..": a file of the LP temporary directory, see lp_tmpdir) or an absolute path
// without ".." components. Refused names fail with EINVAL.
//
// Files are written to a temporary file beside the target and renamed over it, so a crash never
// leaves half a file; a rewritten file keeps the mode, owner and group of the one it replaces
// (owner and group as far as the caller may set them). One-line values are escaped (below);
// values that would still not read back (an empty content type or one with a ",", a user name
// with a newline) are refused with EINVAL.
//
// File formats (all text, one entry per line):
//   request file: one line per field, the heading then the value (table under REQUEST); a
//     one-line value is written with "\" written as "\\" and a newline as "\n". Lines that
//     start with no known heading are skipped when read (the scheduler's own copy begins with
//     its request id line).
//   "/etc/lp/printers/<name>/configuration": lines "Banner: on" or "Banner: off", followed by
//     ":Always" for BAN_ALWAYS; "Content types: t1,t2,..."; "Device: "; "Fault: "; "Interface: ";
//     "Printer type: "; "Remote: "; "Stty: " (each only when set; escaped as above)
//   "/etc/lp/printers/<name>/comment": the description, then a newline
//   "/etc/lp/printers/<name>/alert": "Command: <cmd>", "Count: <n>", "Interval: <n>"
//   "/etc/lp/printers/<name>/users.allow": one user name per line
//   "/etc/lp/classes/<name>": one member per line
//   "/etc/lp/default": the default destination, then a newline
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- paths ----------------------------------------------------------------------------------

// The mapped path of a system LP path in buf, or null (errno ENAMETOOLONG) when it does not fit.
const char *lp_path(const char *path, char *buf, size_t size);

// The scheduler's request area (system path; map it with lp_path).
extern const char *Lp_Requests; // "/var/spool/lp/requests"

// The LP temporary directory (system path) in buf, or null when it does not fit: the one set by
// lp_settmpdir, else "/var/spool/lp/tmp/<node name>". Bare request file names are files of this
// directory.
const char *lp_tmpdir(char *buf, size_t size);
// Sets the LP temporary directory ([ozkserver] lptmpdir, read by the caller); null or empty
// restores the default.
void lp_settmpdir(const char *dir);

// Makes a system LP directory and its missing parents (mode 0755, mapped); 0 or -1 with errno.
int lp_makedir(const char *path);

#define LP_FIFO "/var/spool/lp/fifos/FIFO"
#define LP_CSTATUS "/var/spool/lp/system/cstatus"
#define LP_NAMEMAX 14

// 1 when name is a valid printer or class name (see Names above), else 0.
int lp_goodname(const char *name);

// --- errors of a broken channel ----------------------------------------------------------------

#define LP_EIO 5
#define LP_ENXIO 6
#define LP_EBADF 9
#define LP_EGONE 36

// The driver-visible error number for a Linux error number of the channel.
int lp_maperr(int linux_errno);
// 1 when e is one of LP_EIO, LP_ENXIO, LP_EBADF, LP_EGONE.
int lp_broken(int e);

// --- messages ----------------------------------------------------------------------------------

#define LP_MSGMAX 2048
#define LP_MSGHDR 4

// Message types: S_ requests to the scheduler, R_ its replies. Kinds of the arguments after
// the type; every reply starts with the H status.
#define S_ALLOC_FILES 3          // H number of files
#define R_ALLOC_FILES 4          // H status, S request-number text
#define S_PRINT_REQUEST 5        // S request file name ("%d-0")
#define R_PRINT_REQUEST 6        // H status, S request id, L check bits
#define S_START_CHANGE_REQUEST 7 // S request id
#define R_START_CHANGE_REQUEST 8 // H status, S request file name
#define S_END_CHANGE_REQUEST 9   // S request id
#define R_END_CHANGE_REQUEST 10  // H status, L check bits
#define S_CANCEL_REQUEST 11      // S request id
#define R_CANCEL_REQUEST 12      // H status
#define S_INQUIRE_REQUEST 13     // S form, S destination, S request id, S user, S print wheel
// R_INQUIRE_REQUEST: H status, S request id, S user, L size, L submit time, H request state,
// S printer, S form, S print wheel
#define R_INQUIRE_REQUEST 14
#define S_LOAD_PRINTER 15           // S printer
#define R_LOAD_PRINTER 16           // H status
#define S_UNLOAD_PRINTER 17         // S printer
#define R_UNLOAD_PRINTER 18         // H status
#define S_INQUIRE_PRINTER_STATUS 19 // S printer ("" all)
// R_INQUIRE_PRINTER_STATUS: H status, S printer, S form, S print wheel, S disable reason,
// S reject reason, H printer state, S request id, L disable time, L reject time
#define R_INQUIRE_PRINTER_STATUS 20
#define S_LOAD_CLASS 21    // S class
#define R_LOAD_CLASS 22    // H status
#define S_UNLOAD_CLASS 23  // S class
#define R_UNLOAD_CLASS 24  // H status
#define S_INQUIRE_CLASS 25 // S class ("" all)
#define R_INQUIRE_CLASS 26 // H status, S class, H class state, S reject reason, L reject time
#define S_ACCEPT_DEST 35   // S destination
#define R_ACCEPT_DEST 36   // H status
#define S_REJECT_DEST 37   // S destination, S reason
#define R_REJECT_DEST 38   // H status
#define S_ENABLE_DEST 39   // S destination
#define R_ENABLE_DEST 40   // H status
#define S_DISABLE_DEST 41  // S destination, S reason, H when
#define R_DISABLE_DEST 42  // H status, S request id

// The argument kinds of a message type ("HS", ...), or null for a type not in the table.
const char *lp_msgkinds(int type);

// Reply status values.
#define MOK 0        // done
#define MOKMORE 1    // done, more replies follow
#define MNOPERM 2    // the sender may not do this
#define MNODEST 4    // no such destination
#define MERRDEST 5   // destination error (already in that state, not accepting)
#define MDENYDEST 6  // destination refuses the request; the check bits tell why
#define MNOFILTER 9  // no filter for the content
#define MNOINFO 10   // no information about the request
#define MNOMEM 11    // scheduler out of memory
#define MNOENABLE 13 // cannot enable
#define MUNKNOWN 16  // unknown request
#define M2LATE 17    // too late, the request has finished
#define MNOSPACE 18  // no space
#define MBUSY 19     // busy

// Check bits of R_PRINT_REQUEST / R_END_CHANGE_REQUEST with MDENYDEST.
#define PCK_TYPE 0x0001 // the destination does not take the content type

// Request state bits (R_INQUIRE_REQUEST).
#define RS_HELD 0x0001
#define RS_FILTERING 0x0002
#define RS_PRINTING 0x0008
#define RS_PRINTED 0x0010
#define RS_CHANGING 0x0020
#define RS_CANCELLED 0x0040
#define RS_FAILED 0x0100
#define RS_NOTIFYING 0x0800
#define RS_STOPPED 0x8000

// Printer state bits (R_INQUIRE_PRINTER_STATUS).
#define PS_REJECTED 0x01
#define PS_DISABLED 0x02
#define PS_FAULTED 0x04
#define PS_BUSY 0x08
#define PS_WAITING 0x10 // waiting for a form or print wheel; reported as is

// Class state bits (R_INQUIRE_CLASS).
#define CS_REJECTED 0x01

// S_DISABLE_DEST "when" codes.
#define DIS_NOW 0    // stop the request being printed (it is printed again later)
#define DIS_WAIT 1   // let the request being printed finish
#define DIS_CANCEL 2 // cancel the request being printed

// Encodes a message of type into buf (LP_MSGMAX bytes): the record length, or -1 with errno
// EINVAL (type not in the table) or EMSGSIZE (the record would exceed LP_MSGMAX).
int putmessage(char *buf, int type, ...);

// Decodes buf as a message of type: type when it is one and every field was stored; the type
// found (fields untouched) when it is another; -1 with errno EBADMSG when the record is short,
// its length field disagrees with its contents, a string runs past the end or lacks its NUL, or
// bytes are left over.
int getmessage(char *buf, int type, ...);

// The type of the record in buf, or -1 (EBADMSG) when its header is not valid.
int mtype(const char *buf);
// The record length from buf's header, or -1 (EBADMSG).
int mlength(const char *buf);

// --- channel (client side) --------------------------------------------------------------------

extern int lp_Md; // descriptor of the open channel, -1 when closed

// Number of descriptors the channel uses.
int mneeds(void);
// Connects to the scheduler and sets lp_Md (0; 0 at once when already open), or -1 with errno
// (ENOENT no socket, ECONNREFUSED nobody listening, ...).
int mopen(void);
// Closes the channel; lp_Md becomes -1. 0.
int mclose(void);
// Sends the record in buf (its length from the header): 0, or -1 with errno (broken channel:
// the values above; EBADMSG for a malformed record).
int msend(const char *buf);
// Receives one record into buf (size bytes): its length, or -1 with errno (broken channel; the
// scheduler's end of stream is LP_EGONE; EMSGSIZE a record longer than size, dropped;
// EBADMSG a record whose header disagrees with its length).
int mrecv(char *buf, int size);
// Looks at the channel without waiting or taking anything: the length of the waiting record, 0
// when none waits, -1 with errno (broken channel).
int mpeek(void);

// --- channel (scheduler side) -------------------------------------------------------------------

// Listens on the system path (mapped; normally LP_FIFO): a stale socket file is replaced and the
// parent directory made. The listening descriptor (non-blocking, close-on-exec), or -1.
int mlisten(const char *path);
// Accepts one connection: its descriptor (close-on-exec; blocking), or -1 with errno (EAGAIN
// when none waits).
int maccept(int listenfd);
// msend/mrecv on a given descriptor.
int mwrite(int fd, const char *buf);
int mread(int fd, char *buf, int size);

// --- request files -------------------------------------------------------------------------------

// Handling of a request (the "H " line), in REQUEST.actions.
#define ACT_IMMEDIATE 0x0100 // "immediate": print before the others
#define ACT_HOLD 0x0200      // "hold"
#define ACT_RESUME 0x0400    // "resume"
#define ACT_HANDLING (ACT_IMMEDIATE | ACT_HOLD | ACT_RESUME)

typedef struct REQUEST {
    short copies;           // "C "
    char *destination;      // "D "
    char **file_list;       // "F ", one line per file
    char *form;             // "f "
    unsigned short actions; // "H " from the ACT_HANDLING bits (other bits are not kept)
    char *alert;            // "a "
    char *options;          // "O "
    short priority;         // "P "
    char *pages;            // "p "
    char *charset;          // "S "
    char *title;            // "T "
    char *modes;            // "Y "
    char *input_type;       // "t " content type
    char *user;             // "U "
    unsigned short outcome; // "s " request state bits (RS_*) of the outcome
} REQUEST;

// Reads a request file: a new record, or null with errno (ENOENT, EACCES, EINVAL a bad name or
// a line that does not parse, ENOMEM).
REQUEST *getrequest(const char *file);
// Writes a request file (null fields give no line, nor actions without an ACT_HANDLING bit; of
// several handling bits the first of immediate, hold, resume is written): 0 or -1 with errno.
int putrequest(const char *file, const REQUEST *req);
void freerequest(REQUEST *req);

// --- printers ------------------------------------------------------------------------------------

#define BAN_ALWAYS 0x1 // "Always": the banner page is always printed
#define BAN_OFF 0x2    // banner off

typedef struct FALERT {
    char *command; // the command run when the printer faults; null none
    int count;     // alert threshold
    int interval;  // minutes between repeated alerts
} FALERT;

typedef struct PRINTER {
    char *name;
    unsigned short banner; // BAN_* bits
    char **content_types;  // "Content types:"; null none (an empty list stays empty)
    char *device;          // "Device:"
    char *fault_rec;       // "Fault:" fault-recovery word
    char *interface;       // "Interface:" interface program path
    char *printer_type;    // "Printer type:"
    char *remote;          // "Remote:" remote system; set for a remote printer
    char *stty;            // "Stty:"
    char *description;     // the comment file
    FALERT fault_alert;    // the alert file
} PRINTER;

// This library records the interface program's path and never copies the program, so the flag
// (2: do not copy the interface again) is kept only for callers that set it.
extern int ignprinter;
#define IGN_INTERFACE 2

// Reads a printer configuration by name, or the next one of a walk when name is "all" (the walk
// goes through the printers in name order, skipping those without a configuration file, and
// starts again after it ended): a new record, or null with errno (ENOENT not found or the walk
// ended, EACCES, EINVAL, ENOMEM). A walk ended early is reset by getprinter(NULL) (returns null).
PRINTER *getprinter(const char *name);
// Writes the configuration of printer name (the record's own name is not used): 0 or -1.
int putprinter(const char *name, const PRINTER *prbuf);
// Removes a printer's configuration, comment, alert and allow list: 0 or -1 (ENOENT).
int delprinter(const char *name);
void freeprinter(PRINTER *prbuf);

// Adds the users of the null-terminated list to the allow list of printer (users already there
// are not added again): 0 or -1 (ENOENT no such printer, EINVAL a bad user name).
int allow_user_printer(char **users, const char *printer);
// The allow list of printer (a new list, empty when there is none), or null with errno.
char **get_allowed_users(const char *printer);

// --- classes -------------------------------------------------------------------------------------

typedef struct CLASS {
    char *name;
    char **members; // printer names
} CLASS;

// As getprinter, over "/etc/lp/classes".
CLASS *getclass(const char *name);
// Writes the class file of name (its members from clsbuf): 0 or -1.
int putclass(const char *name, const CLASS *clsbuf);
int delclass(const char *name);
void freeclass(CLASS *clsbuf);

// --- default destination -------------------------------------------------------------------------

// The default destination (a new string), or null with errno (ENOENT when none is set).
char *getdefault(void);
// Sets or removes the default destination: 0 or -1.
int putdefault(const char *dest);
int deldefault(void);

// --- lists ---------------------------------------------------------------------------------------

// Frees a null-terminated list and its strings (null is fine).
void freelist(char **list);

#ifdef __cplusplus
}
#endif
