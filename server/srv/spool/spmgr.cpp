// The spoolss managers: each checks its arguments in the order of the common frame (handle,
// answer buffer, required pointers, level), calls its worker and answers 0 or a Win32 error.
#include "srvspool/spool.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"

#include "core/debug.h"
#include "core/messages.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "srvsmb/smbsrv.h"

#include <stdio.h>

#include <vector>

namespace {

// The worker's answer. The last error is cleared before each worker, so a worker that fails
// without setting one answers 1906 instead of success or a stale code.
uint32_t result(int ok) {
    if (ok)
        return 0;
    // A worker that set 5 answers 5. One that set nothing leaves 0, which a client would read as
    // success, so 1906 (ERROR_INVALID_PRINTER_STATE) is given instead.
    uint32_t e = GetLastError();
    return e ? e : 1906;
}

// Workers that count as successful only when they return exactly 1.
uint32_t exactly_one(int rc) {
    // Stricter than result(): a worker return of 2 or -1 takes the error way here but would count
    // as success there. Choose the helper by the worker's own convention.
    if (rc == 1)
        return 0;
    uint32_t e = GetLastError();
    return e ? e : 1906;
}

// Trace lines under the debug source name "rpcspool.c".
#define RPCSPOOL_TRACE(...)                                                                        \
    do {                                                                                           \
        if (_lgstate != 0 && Debug_filter("rpcspool.c", __LINE__)) {                               \
            fprintf(_lg, __VA_ARGS__);                                                             \
            Debug_flush();                                                                         \
        }                                                                                          \
    } while (0)

// Resets the SMB error of the reply that carries the RPC answer.
void clear_smb_error() {
    // Called after the answer code has been worked out, so that nothing done here can alter the
    // last error it is taken from.
    seterror(0, 0, 0);
}

// Shared by RpcOpenPrinter and RpcOpenPrinterEx; client is null for the plain call. A refusal with
// 87 comes before *handle is touched, while a worker failure nulls it, so the client never
// receives a handle together with a worker's error. The datatype may be null and goes to the
// worker as it is.
uint32_t open_printer(const char *name, SpoolerContextHandle **handle, const char *datatype,
                      const SpoolerDevModeContainer *devmode, uint32_t access,
                      const SpoolerClientContainer *client) {
    if (!name || !handle || !devmode ||
        !SpoolerCheckDevModeContainer(devmode->count, devmode->devmode))
        return 87;
    // A count of 0 means no DEVMODE, so the pointer is passed as null even if the container
    // carries one.
    SpoolerDefaults defaults = {datatype, devmode->count ? devmode->devmode : nullptr,
                                devmode->count, access};
    SetLastError(0);
    int ok = SpoolerOpenPrinter(name, &defaults, client ? client->info : nullptr,
                                client ? client->level : 0, handle);
    uint32_t rc = result(ok);
    clear_smb_error();
    if (rc)
        *handle = nullptr;
    return rc;
}

// A security container: both parts or neither; a descriptor must be self-relative and valid
// within its count.
bool security_container_ok(const SpoolerSecurityContainer *c) {
    // Refuses a container with exactly one part, such as a pointer with count 0 or a count of 40
    // without a pointer.
    if (!c->sd != !c->count)
        return false;
    if (!c->sd)
        return true;
    // 20 bytes is the header of a self-relative descriptor, so anything shorter cannot hold its
    // offsets. The upper bound of 0x10000 limits the copy made below.
    if (c->count < 20 || c->count > 0x10000)
        return false;
    // The import works in place, so it is tried on a copy and the container's own bytes reach the
    // worker unchanged. The length test has to stay first: && stops there on failure, and the
    // import sees only a descriptor whose length was accepted.
    std::vector<unsigned char> copy(c->sd, c->sd + c->count);
    return RtlValidSelfRelativeSDLength(copy.data(), c->count) &&
           NtImportSecurityDescriptorInPlace(copy.data()) == 0;
}

// Shared by RpcAddPrinter and RpcAddPrinterEx. Containers and the DEVMODE are checked first, then
// the level, then the info pointer and the security container, so a level 5 request with a null
// info pointer answers 124 and not 87.
uint32_t add_printer(const char *server, const SpoolerPrinterContainer *info,
                     const SpoolerDevModeContainer *devmode,
                     const SpoolerSecurityContainer *security, const SpoolerClientContainer *client,
                     SpoolerContextHandle **handle) {
    if (!info || !devmode || !security || !handle ||
        !SpoolerCheckDevModeContainer(devmode->count, devmode->devmode))
        return 87;
    if (info->level == 1) {
        *handle = nullptr;
        // Level 1 is answered with ERROR_PRINTER_ALREADY_EXISTS without calling the worker.
        return 1802;
    }
    if (info->level != 2)
        return 124;
    if (!info->info || !security_container_ok(security))
        return 87;
    // A shallow copy. The DEVMODE and the descriptor travel in their own containers, so the copy's
    // pointers and sizes are replaced from those, while its strings stay borrowed from the request
    // for the length of the call.
    SpoolerPrinterInfo2 two = *static_cast<const SpoolerPrinterInfo2 *>(info->info);
    two.devmode = devmode->count ? devmode->devmode : nullptr;
    two.devmode_size = devmode->count;
    two.sd = security->sd;
    two.sd_size = security->count;
    SetLastError(0);
    int ok = SpoolerAddPrinter(server, handle, 2, &two, client ? client->info : nullptr,
                               client ? client->level : 0);
    uint32_t rc = result(ok);
    clear_smb_error();
    if (rc)
        *handle = nullptr;
    return rc;
}

} // namespace

extern "C" {

// True for an empty container or for one whose DEVMODE accounts for its whole length. A size of
// 220 and an extra of 36 need a count of 256; 255 and 257 are both refused.
int SpoolerCheckDevModeContainer(uint32_t count, const unsigned char *devmode) {
    // Nothing is read beyond the container's count: a count of 0 is no DEVMODE.
    if (count == 0)
        return 1;
    // The size and driver-extra words sit at bytes 68 to 71, so 72 bytes are the least that lets
    // both be read.
    if (!devmode || count < 72)
        return 0;
    uint32_t size = uint32_t(devmode[68] | devmode[69] << 8);
    uint32_t extra = uint32_t(devmode[70] | devmode[71] << 8);
    return size + extra == count;
}

// The null client makes open_printer pass no client information and client level 0 to the worker.
uint32_t RpcOpenPrinter(const char *name, SpoolerContextHandle **handle, const char *datatype,
                        const SpoolerDevModeContainer *devmode, uint32_t access) {
    return open_printer(name, handle, datatype, devmode, access, nullptr);
}

uint32_t RpcOpenPrinterEx(const char *name, SpoolerContextHandle **handle, const char *datatype,
                          const SpoolerDevModeContainer *devmode, uint32_t access,
                          const SpoolerClientContainer *client) {
    // Refused here because open_printer takes a null client to mean the plain call and would
    // accept it.
    if (!client)
        return 87;
    return open_printer(name, handle, datatype, devmode, access, client);
}

// Levels 0, 1, 2, 4 and 5 pass. A null buffer is accepted with size 0, so a client can ask for the
// needed size; a null buffer with size 16 answers 1784 (ERROR_INVALID_USER_BUFFER).
uint32_t RpcEnumPrinters(uint32_t flags, const char *name, uint32_t level, unsigned char *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned) {
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    if (level > 5 || level == 3)
        return 124;
    SetLastError(0);
    return result(SpoolerEnumPrinters(flags, name, level, buffer, size, needed, returned));
}

uint32_t RpcGetPrinter(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                       uint32_t size, uint32_t *needed) {
    SpoolerHandle *h = SpoolerCheckContextHandle(handle);
    if (!h)
        return 6;
    if (!buffer && size)
        return 1784;
    if (!needed)
        return 87;
    *needed = 0;
    if (level > 5)
        return 124;
    // Requests above 1 MiB are refused even with a valid buffer; exactly 0x100000 still passes. By
    // now *needed is already 0.
    if (size > 0x100000)
        return 1784;
    SetLastError(0);
    return result(SpoolerGetPrinter(h, level, buffer, size, needed));
}

// Accepts levels 0, 2, 3, 4, 5 and 6, and only level 0 may come without an info pointer. The
// DEVMODE and security containers are checked at every level, including those that do not use
// them, and before the level itself, so a bad container at level 7 answers 87 and not 124.
uint32_t RpcSetPrinter(SpoolerContextHandle *handle, const SpoolerPrinterContainer *info,
                       const SpoolerDevModeContainer *devmode,
                       const SpoolerSecurityContainer *security, uint32_t command) {
    SpoolerHandle *h = SpoolerCheckContextHandle(handle);
    if (!h)
        return 6;
    if (!info || !devmode || !security)
        return 87;
    if (info->level && !info->info)
        return 87;
    if (!SpoolerCheckDevModeContainer(devmode->count, devmode->devmode))
        return 87;
    if (!security_container_ok(security))
        return 87;
    if (info->level == 1 || info->level > 6)
        return 124;
    // Declared outside the branches because structure may point to one of them until the worker
    // returns.
    SpoolerPrinterInfo2 two;
    SpoolerPrinterInfo3 three;
    const void *structure = info->info;
    if (info->level == 2) {
        two = *static_cast<const SpoolerPrinterInfo2 *>(info->info);
        two.devmode = devmode->count ? devmode->devmode : nullptr;
        two.devmode_size = devmode->count;
        two.sd = security->sd;
        two.sd_size = security->count;
        structure = &two;
    } else if (info->level == 3) {
        // Level 3 is built from the security container alone; info->info had to be present but is
        // not read.
        three = {security->sd, security->count};
        structure = &three;
    }
    SetLastError(0);
    return result(SpoolerSetPrinter(h, info->level, structure, command));
}

// The plain form gives add_printer a null client, so the worker gets no client information and
// client level 0.
uint32_t RpcAddPrinter(const char *server, const SpoolerPrinterContainer *info,
                       const SpoolerDevModeContainer *devmode,
                       const SpoolerSecurityContainer *security, SpoolerContextHandle **handle) {
    return add_printer(server, info, devmode, security, nullptr, handle);
}

uint32_t RpcAddPrinterEx(const char *server, const SpoolerPrinterContainer *info,
                         const SpoolerDevModeContainer *devmode,
                         const SpoolerSecurityContainer *security,
                         const SpoolerClientContainer *client, SpoolerContextHandle **handle) {
    // A missing client is an error only in this form; the remaining checks are made in
    // add_printer.
    if (!client)
        return 87;
    return add_printer(server, info, devmode, security, client, handle);
}

// The handle is passed by value and stays with the client, who still has to release it through
// RpcClosePrinter.
uint32_t RpcDeletePrinter(SpoolerContextHandle *handle) {
    SpoolerHandle *h = SpoolerCheckContextHandle(handle);
    if (!h)
        return 6;
    SetLastError(0);
    return result(SpoolerDeletePrinter(h));
}

// With flags 0, a missing datatype or an empty DEVMODE container is passed on as null and is not
// turned into a request for the default.
uint32_t RpcResetPrinter(SpoolerContextHandle *handle, const char *datatype,
                         const SpoolerDevModeContainer *devmode) {
    return RpcResetPrinterEx(handle, datatype, devmode, 0);
}

uint32_t RpcResetPrinterEx(SpoolerContextHandle *handle, const char *datatype,
                           const SpoolerDevModeContainer *devmode, uint32_t flags) {
    SpoolerHandle *h = SpoolerCheckContextHandle(handle);
    if (!h)
        return 6;
    if (!devmode)
        return 87;
    const unsigned char *dm = devmode->devmode;
    // SPOOLER_RESET_DEFAULT is a marker recognised by its address. It has to be tested before
    // SpoolerCheckDevModeContainer, which could otherwise read through it as if it were a DEVMODE.
    bool dflt = static_cast<const void *>(dm) == SPOOLER_RESET_DEFAULT;
    if (!dflt && !SpoolerCheckDevModeContainer(devmode->count, dm))
        return 87;
    // Flag 0x1 turns a missing datatype into a request for the default; a datatype that was sent
    // wins over the flag.
    if (!datatype && (flags & 0x1))
        datatype = static_cast<const char *>(SPOOLER_RESET_DEFAULT);
    // An empty container becomes the default marker with flag 0x2 and null without it. The count
    // given to the worker is 0 in both cases, and also when the client sent the marker itself, so
    // a marker never travels with a length.
    if (!dflt && !devmode->count)
        dm = (flags & 0x2) ? static_cast<const unsigned char *>(SPOOLER_RESET_DEFAULT) : nullptr;
    SetLastError(0);
    return result(SpoolerResetPrinter(h, datatype, dm, dflt ? 0 : devmode->count));
}

// Takes levels 1 and 2 only. The answer is fixed in rc before the SMB error of the reply is
// cleared.
uint32_t RpcEnumPorts(const char *server, uint32_t level, unsigned char *buffer, uint32_t size,
                      uint32_t *needed, uint32_t *returned) {
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    if (level != 1 && level != 2)
        return 124;
    SetLastError(0);
    int ok = SpoolerEnumPorts(server, level, buffer, size, needed, returned);
    uint32_t rc = result(ok);
    clear_smb_error();
    return rc;
}

// Neither server nor environment is checked here; null ones go on to the worker as they are.
uint32_t RpcEnumPrintProcessors(const char *server, const char *environment, uint32_t level,
                                unsigned char *buffer, uint32_t size, uint32_t *needed,
                                uint32_t *returned) {
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    if (level != 1)
        return 124;
    SetLastError(0);
    int ok = SpoolerEnumPrintProcessors(server, environment, level, buffer, size, needed, returned);
    uint32_t rc = result(ok);
    clear_smb_error();
    return rc;
}

uint32_t RpcEnumPrintProcessorDatatypes(const char *server, const char *processor, uint32_t level,
                                        unsigned char *buffer, uint32_t size, uint32_t *needed,
                                        uint32_t *returned) {
    // Tested before the buffer, so a call with a null processor, a null buffer and a nonzero size
    // answers 87 and not 1784.
    if (!processor)
        return 87;
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    if (level != 1)
        return 124;
    SetLastError(0);
    int ok = SpoolerEnumDatatypes(server, processor, level, buffer, size, needed, returned);
    uint32_t rc = result(ok);
    clear_smb_error();
    return rc;
}

// Takes the address of the handle: on success it is nulled, which tells the RPC runtime that the
// context is gone. On failure the client keeps its handle and gets the worker's error, or 1906 if
// there was none.
uint32_t RpcClosePrinter(SpoolerContextHandle **handle) {
    if (!handle || !*handle)
        return 6;
    SetLastError(0);
    if (!SpoolerClosePrinter(handle))
        return result(0);
    *handle = nullptr;
    return 0;
}

// Meant for the RPC runtime, which calls a rundown routine when a client goes away with a context
// still open. It gets the context itself and not its address, and as no one is left to answer, no
// error is reported.
void SpoolerContextRundown(void *context) {
    SpoolerReleaseHandle(static_cast<SpoolerContextHandle *>(context));
}

// Answers success with zero monitors. Both counts are optional and cleared when given; the other
// arguments are ignored.
uint32_t RpcEnumMonitors(const char *, uint32_t, unsigned char *, uint32_t, uint32_t *needed,
                         uint32_t *returned) {
    if (needed)
        *needed = 0;
    if (returned)
        *returned = 0;
    return 0;
}

// ---- Managers over the job side's workers ----------------------------------------------------

#define HANDLE_OR_6()                                                                              \
    SpoolerHandle *h = SpoolerCheckContextHandle(handle);                                          \
    if (!h)                                                                                        \
        return 6;

uint32_t RpcSetJob(SpoolerContextHandle *handle, uint32_t job, const SpoolerPrinterContainer *info,
                   uint32_t command) {
    // HANDLE_OR_6 declares h in this scope and may return 6 (ERROR_INVALID_HANDLE) from the
    // manager itself, so it needs a parameter named handle and must come before any use of h.
    HANDLE_OR_6();
    if (info && info->level && !info->info)
        return 87;
    // Refused here because SpoolerSetJob answers success for a job it cannot find, which would
    // hide a job number of 0.
    if (job == 0)
        return 87;
    SetLastError(0);
    // A null info becomes level 0, which makes SpoolerSetJob carry out the command without
    // changing any field.
    return result(
        SpoolerSetJob(h, job, info ? info->level : 0, info ? info->info : nullptr, command));
}

// *needed is cleared before the level is tested, so a bad level answers 124 with a count of 0.
// SpoolerGetJob makes the same level test again for its other callers.
uint32_t RpcGetJob(SpoolerContextHandle *handle, uint32_t job, uint32_t level,
                   unsigned char *buffer, uint32_t size, uint32_t *needed) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed)
        return 87;
    *needed = 0;
    if (level != 1 && level != 2)
        return 124;
    SetLastError(0);
    return result(SpoolerGetJob(h, job, level, buffer, size, needed));
}

// first counts from 0. A first beyond the end of the queue is not an error: SpoolerEnumJobs then
// builds no entries and returns success with both counts 0.
uint32_t RpcEnumJobs(SpoolerContextHandle *handle, uint32_t first, uint32_t count, uint32_t level,
                     unsigned char *buffer, uint32_t size, uint32_t *needed, uint32_t *returned) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    *needed = 0;
    *returned = 0;
    if (level != 1 && level != 2)
        return 124;
    SetLastError(0);
    return result(SpoolerEnumJobs(h, first, count, level, buffer, size, needed, returned));
}

uint32_t RpcAddPrinterDriver(const char *server, const SpoolerPrinterContainer *info) {
    if (!info)
        return 87;
    // The level is tested before the info pointer, so level 1 without a structure answers 124 and
    // not 87.
    if (info->level != 2 && info->level != 3)
        return 124;
    if (!info->info)
        return 87;
    SpoolerDriverInfo d = *static_cast<const SpoolerDriverInfo *>(info->info);
    // Level 2 does not carry these four fields, so the worker is given nulls for them. The change
    // is made in the copy and leaves the request as it came.
    if (info->level == 2)
        d.help_file = d.dependent_files = d.monitor = d.default_datatype = nullptr;
    // These four must be present and non-empty at both levels; the server name and the other
    // fields of d are left to the worker.
    for (const char *s : {d.name, d.driver_path, d.data_file, d.config_file})
        if (!s || !*s)
            return 87;
    SetLastError(0);
    uint32_t rc = result(SpoolerAddPrinterDriver(server, info->level, &d));
    clear_smb_error();
    return rc;
}

uint32_t RpcEnumPrinterDrivers(const char *server, const char *environment, uint32_t level,
                               unsigned char *buffer, uint32_t size, uint32_t *needed,
                               uint32_t *returned) {
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    *needed = 0;
    // The lower bound is needed because level is unsigned and 0 would pass a test for the upper
    // bound alone.
    if (level < 1 || level > 3)
        return 124;
    SetLastError(0);
    uint32_t rc = result(
        SpoolerEnumPrinterDrivers(server, environment, level, buffer, size, needed, returned));
    clear_smb_error();
    return rc;
}

// Passes 0 for both client version numbers; RpcGetPrinterDriver2 calls the same worker with the
// numbers its client sent.
uint32_t RpcGetPrinterDriver(SpoolerContextHandle *handle, const char *environment, uint32_t level,
                             unsigned char *buffer, uint32_t size, uint32_t *needed) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed)
        return 87;
    *needed = 0;
    if (level < 1 || level > 3)
        return 124;
    SetLastError(0);
    return result(SpoolerGetPrinterDriver(h, environment, level, buffer, size, needed, 0, 0));
}

// Level 1 is the only one accepted, and *needed is already 0 when another level is refused.
uint32_t RpcGetPrinterDriverDirectory(const char *server, const char *environment, uint32_t level,
                                      unsigned char *buffer, uint32_t size, uint32_t *needed) {
    if (!buffer && size)
        return 1784;
    if (!needed)
        return 87;
    *needed = 0;
    if (level != 1)
        return 124;
    SetLastError(0);
    uint32_t rc =
        result(SpoolerGetDriverDirectory(server, environment, level, buffer, size, needed));
    clear_smb_error();
    return rc;
}

// No argument is tested here; a null or empty name is for the worker to judge.
uint32_t RpcDeletePrinterDriver(const char *server, const char *environment, const char *driver) {
    SetLastError(0);
    uint32_t rc = result(SpoolerDeletePrinterDriver(server, environment, driver));
    clear_smb_error();
    return rc;
}

uint32_t RpcStartDocPrinter(SpoolerContextHandle *handle, const SpoolerPrinterContainer *doc,
                            uint32_t *job) {
    HANDLE_OR_6();
    // A level other than 1 is an invalid parameter here, not an invalid level.
    if (!job || !doc || doc->level != 1 || !doc->info)
        return 87;
    SetLastError(0);
    // The cast relies on the test above: doc->info is read as a SpoolerDocInfo1 only once level 1
    // is confirmed.
    return result(SpoolerStartDoc(h, static_cast<const SpoolerDocInfo1 *>(doc->info), job));
}

// Only the handle is checked here; whether a document is open on it is left to the worker.
uint32_t RpcStartPagePrinter(SpoolerContextHandle *handle) {
    HANDLE_OR_6();
    SetLastError(0);
    return result(SpoolerStartPage(h));
}

uint32_t RpcWritePrinter(SpoolerContextHandle *handle, const unsigned char *data, uint32_t size,
                         uint32_t *written) {
    HANDLE_OR_6();
    // An empty write is refused with 87 before the worker runs, so a client cannot use a size of 0
    // as a probe.
    if (!data || !size || !written)
        return 87;
    *written = 0;
    SetLastError(0);
    return result(SpoolerWritePrinter(h, data, size, written));
}

uint32_t RpcEndPagePrinter(SpoolerContextHandle *handle) {
    HANDLE_OR_6();
    SetLastError(0);
    return result(SpoolerEndPage(h));
}

// Concerns the document and not the handle, which stays with the client until RpcClosePrinter.
uint32_t RpcAbortPrinter(SpoolerContextHandle *handle) {
    HANDLE_OR_6();
    SetLastError(0);
    return result(SpoolerAbortPrinter(h));
}

uint32_t RpcEndDocPrinter(SpoolerContextHandle *handle) {
    HANDLE_OR_6();
    SetLastError(0);
    return result(SpoolerEndDoc(h));
}

uint32_t RpcAddJob(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                   uint32_t size, uint32_t *needed) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed)
        return 87;
    // Tested before *needed is cleared, so a call with level 2 leaves the caller's value alone.
    // The trace line is written only when tracing is on and its filter accepts it.
    if (level != 1) {
        RPCSPOOL_TRACE("RpcAddJob: Invalid level is %d\n", int(level));
        return 124;
    }
    *needed = 0;
    SetLastError(0);
    return result(SpoolerAddJob(h, level, buffer, size, needed));
}

// The job number in the second parameter is not used; the worker gets the handle alone.
uint32_t RpcScheduleJob(SpoolerContextHandle *handle, uint32_t) {
    HANDLE_OR_6();
    SetLastError(0);
    return result(SpoolerScheduleJob(h));
}

// A null data pointer passes with size 0, so a client can ask for the size of a value first. The
// type pointer is required even then.
uint32_t RpcGetPrinterData(SpoolerContextHandle *handle, const char *value, uint32_t *type,
                           unsigned char *data, uint32_t size, uint32_t *needed) {
    HANDLE_OR_6();
    if (!data && size)
        return 1784;
    if (!value || !type || !needed)
        return 87;
    *needed = 0;
    SetLastError(0);
    return exactly_one(SpoolerGetPrinterData(h, value, type, data, size, needed));
}

uint32_t RpcSetPrinterData(SpoolerContextHandle *handle, const char *value, uint32_t type,
                           const unsigned char *data, uint32_t size) {
    HANDLE_OR_6();
    // A null data pointer is refused only with a nonzero size, so a value without data still
    // reaches the worker.
    if (!data && size)
        return 1784;
    if (!value)
        return 87;
    SetLastError(0);
    uint32_t rc = exactly_one(SpoolerSetPrinterData(h, value, type, data, size));
    clear_smb_error();
    return rc;
}

uint32_t RpcAddForm(SpoolerContextHandle *handle, const SpoolerPrinterContainer *form) {
    HANDLE_OR_6();
    // A missing container is 1784 here, not 87 as in RpcSetPrinter; 87 is kept for a container
    // without a structure, and that is tested before the level.
    if (!form)
        return 1784;
    if (!form->info)
        return 87;
    if (form->level != 1)
        return 124;
    SetLastError(0);
    uint32_t rc = exactly_one(SpoolerAddForm(h, form->level, form->info));
    clear_smb_error();
    return rc;
}

uint32_t RpcDeleteForm(SpoolerContextHandle *handle, const char *form) {
    HANDLE_OR_6();
    // An empty form name is refused like a null one.
    if (!form || !*form)
        return 87;
    SetLastError(0);
    uint32_t rc = exactly_one(SpoolerDeleteForm(h, form));
    clear_smb_error();
    return rc;
}

// Unlike RpcGetJob this does not clear *needed, so after an answer of 124 the caller's old value
// is still there.
uint32_t RpcGetForm(SpoolerContextHandle *handle, const char *form, uint32_t level,
                    unsigned char *buffer, uint32_t size, uint32_t *needed) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!form || !*form || !needed)
        return 87;
    if (level != 1)
        return 124;
    SetLastError(0);
    return exactly_one(SpoolerGetForm(h, form, level, buffer, size, needed));
}

uint32_t RpcSetForm(SpoolerContextHandle *handle, const char *form,
                    const SpoolerPrinterContainer *info) {
    HANDLE_OR_6();
    if (!info)
        return 1784;
    // Only a null form name is refused; an empty one goes on to the worker, unlike in RpcGetForm
    // and RpcDeleteForm.
    if (!info->info || !form)
        return 87;
    if (info->level != 1)
        return 124;
    SetLastError(0);
    uint32_t rc = exactly_one(SpoolerSetForm(h, form, info->level, info->info));
    clear_smb_error();
    return rc;
}

// Both count pointers are required, and they go to the worker without being cleared first.
uint32_t RpcEnumForms(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                      uint32_t size, uint32_t *needed, uint32_t *returned) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed || !returned)
        return 87;
    if (level != 1)
        return 124;
    SetLastError(0);
    return exactly_one(SpoolerEnumForms(h, level, buffer, size, needed, returned));
}

uint32_t RpcGetPrinterDriver2(SpoolerContextHandle *handle, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed,
                              uint32_t client_major, uint32_t client_minor, uint32_t *server_major,
                              uint32_t *server_minor) {
    HANDLE_OR_6();
    if (!buffer && size)
        return 1784;
    if (!needed || !server_major || !server_minor)
        return 87;
    *needed = 0;
    if (level < 1 || level > 3)
        return 124;
    SetLastError(0);
    return result(SpoolerGetPrinterDriver(h, environment, level, buffer, size, needed, client_major,
                                          client_minor));
}

// A value buffer is required even when value_size is 0, whereas data may be null when data_size is
// 0, so a client asking only for sizes still has to supply the former.
uint32_t RpcEnumPrinterData(SpoolerContextHandle *handle, uint32_t index, char *value,
                            uint32_t value_size, uint32_t *value_needed, uint32_t *type,
                            unsigned char *data, uint32_t data_size, uint32_t *data_needed) {
    HANDLE_OR_6();
    if (!data && data_size)
        return 1784;
    if (!value || !value_needed || !type || !data_needed)
        return 87;
    SetLastError(0);
    return exactly_one(SpoolerEnumPrinterData(h, index, value, value_size, value_needed, type, data,
                                              data_size, data_needed));
}

uint32_t RpcDeletePrinterData(SpoolerContextHandle *handle, const char *value) {
    HANDLE_OR_6();
    // Only null is refused, so an empty value name reaches the worker.
    if (!value)
        return 87;
    SetLastError(0);
    uint32_t rc = exactly_one(SpoolerDeletePrinterData(h, value));
    clear_smb_error();
    return rc;
}

// The operations answered without a worker: nothing is read, nothing is written.
uint32_t RpcAddPrintProcessor(const char *, const char *, const char *, const char *) {
    return 0;
}

uint32_t RpcGetPrintProcessorDirectory(const char *, const char *, uint32_t, unsigned char *,
                                       uint32_t, uint32_t *) {
    return 0;
}

uint32_t RpcReadPrinter(SpoolerContextHandle *, unsigned char *, uint32_t, uint32_t *) {
    return 0;
}

// Answers at once instead of waiting, and since the handle is not looked up, a null one gets 0 as
// well.
uint32_t RpcWaitForPrinterChange(SpoolerContextHandle *, uint32_t, uint32_t *) {
    return 0;
}

uint32_t RpcAddPort(const char *, uint32_t, const char *) {
    return 0;
}

uint32_t RpcConfigurePort(const char *, uint32_t, const char *) {
    return 0;
}

uint32_t RpcDeletePort(const char *, uint32_t, const char *) {
    return 0;
}

uint32_t RpcCreatePrinterIC(SpoolerContextHandle *, void **, const SpoolerDevModeContainer *) {
    return 0;
}

uint32_t RpcPlayGdiScriptOnPrinterIC(void *, const unsigned char *, uint32_t, unsigned char *,
                                     uint32_t, uint32_t) {
    return 0;
}

uint32_t RpcDeletePrinterIC(void **) {
    return 0;
}

uint32_t RpcPrinterMessageBox(SpoolerContextHandle *, uint32_t, uint32_t, const char *,
                              const char *, uint32_t) {
    return 0;
}

uint32_t RpcAddMonitor(const char *, const void *) {
    return 0;
}

uint32_t RpcDeleteMonitor(const char *, const char *, const char *) {
    return 0;
}

uint32_t RpcDeletePrintProcessor(const char *, const char *, const char *) {
    return 0;
}

uint32_t RpcAddPrintProvidor(const char *, const void *) {
    return 0;
}

uint32_t RpcDeletePrintProvidor(const char *, const char *, const char *) {
    return 0;
}

// No watch is registered, so the find-next and find-close operations below have no state to
// consult and answer 0 too.
uint32_t RpcClientFindFirstPrinterChangeNotification(SpoolerContextHandle *, uint32_t, uint32_t,
                                                     uint32_t, const void *, uint32_t *) {
    return 0;
}

uint32_t RpcFindNextPrinterChangeNotification(SpoolerContextHandle *, uint32_t, uint32_t *,
                                              const void *, void **) {
    return 0;
}

uint32_t RpcFindClosePrinterChangeNotification(SpoolerContextHandle *) {
    return 0;
}

uint32_t RpcRouterFindFirstPrinterChangeNotificationOld(SpoolerContextHandle *, uint32_t, uint32_t,
                                                        const char *, uint32_t) {
    return 0;
}

uint32_t RpcReplyOpenPrinter(const char *, void **, uint32_t, uint32_t, uint32_t,
                             const unsigned char *) {
    return 0;
}

uint32_t RpcRouterReplyPrinter(void *, uint32_t, uint32_t, const unsigned char *) {
    return 0;
}

uint32_t RpcReplyClosePrinter(void **) {
    return 0;
}

uint32_t RpcAddPortEx(const char *, const void *, const void *, const char *) {
    return 0;
}

uint32_t RpcRemoteFindFirstPrinterChangeNotification(SpoolerContextHandle *, uint32_t, uint32_t,
                                                     const char *, uint32_t, uint32_t,
                                                     const unsigned char *) {
    return 0;
}

uint32_t RpcSpoolerInit(const char *) {
    return 0;
}

uint32_t RpcRemoteFindFirstPrinterChangeNotificationEx(SpoolerContextHandle *, uint32_t, uint32_t,
                                                       const char *, uint32_t, const void *) {
    return 0;
}

uint32_t RpcRouterReplyPrinterEx(void *, uint32_t, uint32_t, uint32_t *, uint32_t, const void *) {
    return 0;
}

uint32_t RpcRouterRefreshPrinterChangeNotification(SpoolerContextHandle *, uint32_t, const void *,
                                                   void **) {
    return 0;
}

uint32_t RpcSetPort(const char *, const char *, const void *) {
    return 0;
}

// Answers 123 (ERROR_INVALID_NAME) whatever the name is.
uint32_t RpcAddPrinterConnection(const char *) {
    return 123;
}

uint32_t RpcDeletePrinterConnection(const char *) {
    return 123;
}

// Answers 120 (ERROR_CALL_NOT_IMPLEMENTED) and leaves the three output words untouched, so a
// client must not read them.
uint32_t RpcSetAllocFailCount(void *, uint32_t, uint32_t *, uint32_t *, uint32_t *) {
    return 120;
}

} // extern "C"
