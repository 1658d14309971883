// Documents, added jobs and spool files: the document state a printer handle keeps while a client
// sends a document (StartDoc, WritePrinter, EndDoc) or writes an added job's spool file itself,
// and the spool files of the caller's session those jobs print from.
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/fsi.h"
#include "core/messages.h"
#include "srvsmb/access.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/trees.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/smbsrv.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Spool-file open flags the submission reads.
const uint16_t kFailed = 0x2, kAbandon = 0x4;
// Client strings are copied up to this many bytes.
const size_t kClientString = 256;
// ADDJOB_INFO_1: the 8-byte structure and the path area at the end of the buffer.
const uint32_t kAddJobSize = 528, kPathArea = 520, kMaxPath = 259;

OpenFile *spool_object(SmbRequest *req, uint32_t file) {
    void *map = req && req->tree ? tree_filemap(req->tree) : nullptr;
    void *o = map ? PtrMap.getptr(map, int(file)) : MAP_NONE;
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

// Closes the spool file with its close audit; the close routine of the print job submits it, or
// with the failed or abandon flag set, does not.
void close_spool(SmbRequest *req, OpenFile *of) {
    auditclose(subject_of(req), of);
    if (FileHandle *fh = fo_handle(of, req->tree))
        fo_close(fh);
}

// A failed spool-file operation leaves its SMB error on the request that carries the RPC
// call; the document managers do not clear it, so the call's own status is all the client
// gets, not a failed pipe transaction.
void clear_spool_error() {
    if (srv_curreq())
        seterror(0, 0, 0);
}

bool pending_deletion(const SpoolerHandle *h) {
    return h->printer && (h->printer->status & 0x4);
}

} // namespace

int SpoolerOpenSpoolFile(const char *queue, const char *user, std::string *path, uint32_t *job,
                         uint32_t *file) {
    if (!queue || !*queue) {
        SetLastError(6);
        return 0;
    }
    SmbRequest *req = srv_curreq();
    if (!req) {
        SetLastError(6);
        return 0;
    }
    // The job open leaves the new job's id in the request's scratch word.
    unsigned char word[4] = {};
    void *saved = req->scratch;
    req->scratch = word;
    int fid = PrintJobOpen(1, 2, const_cast<char *>(queue), const_cast<char *>(user ? user : ""));
    req->scratch = saved;
    if (fid < 0) {
        seterror(0xC0000001, 2, 1);
        return 0;
    }
    OpenFile *of = spool_object(req, uint32_t(fid));
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return 0;
    }
    const char *name = fo_name(of);
    FSI_pathid pid;
    if (!name || FSI_getpathid(name, FSI_nullstr, 0, &pid) < 0) {
        fo_setflags(of, uint16_t(fo_getflags(of) | kAbandon));
        close_spool(req, of);
        seterror(0xC0000001, 2, 4);
        return 0;
    }
    try {
        *path = name;
    } catch (...) {
        fo_setflags(of, uint16_t(fo_getflags(of) | kAbandon));
        close_spool(req, of);
        SetLastError(14);
        return 0;
    }
    *job = uint32_t(word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24);
    *file = uint32_t(fid);
    return 1;
}

int SpoolerWriteSpoolFile(const unsigned char *data, uint32_t size, uint32_t *written,
                          uint32_t file) {
    *written = 0;
    SmbRequest *req = srv_curreq();
    OpenFile *of = spool_object(req, file);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return 0;
    }
    if (fo_getflags(of) & kFailed) {
        seterror(0xC0000222, 2, 1);
        return 0;
    }
    uint64_t at = of->pos;
    int n = fo_write(of, data, size, at, 0, 0);
    if (n < 0) {
        fo_setflags(of, uint16_t(fo_getflags(of) | kFailed));
        return 0;
    }
    of->pos = at + uint32_t(n);
    *written = uint32_t(n);
    return 1;
}

int SpoolerCloseSpoolFile(uint32_t file, int abandon) {
    SmbRequest *req = srv_curreq();
    OpenFile *of = spool_object(req, file);
    if (!of)
        return 0;
    if (abandon)
        fo_setflags(of, uint16_t(fo_getflags(of) | kAbandon));
    close_spool(req, of);
    return 1;
}

int SpoolerAddJob(SpoolerHandle *h, uint32_t level, unsigned char *buffer, uint32_t size,
                  uint32_t *needed) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    (void)level; // level 1, checked by the manager
    uint32_t err = 0;
    if (h->printer && (h->printer->attributes & SPA_DIRECT))
        err = 12;
    else if (!h->printer || h->printer->name.empty())
        err = 6;
    else if (!h->datatype.empty() && !SpoolerIsRawDatatype(h->datatype.c_str()))
        err = 1804;
    else if (pending_deletion(h))
        err = 1905;
    else if (h->doc_state & (SPD_STARTED | SPD_ADDJOB))
        err = 6; // the job of the open document would be left behind
    if (err) {
        SetLastError(err);
        return 0;
    }
    *needed = kAddJobSize;
    if (!buffer || size < kAddJobSize) {
        SetLastError(122);
        return 0;
    }
    std::string path;
    uint32_t job = 0, file = 0;
    if (!SpoolerJobs.open(h->printer->name.c_str(), h->client_user.c_str(), &path, &job, &file)) {
        clear_spool_error();
        SetLastError(87);
        return 0;
    }
    // A path that does not fit the answer's area is refused and its job is not left behind.
    std::vector<uint16_t> wide;
    uint32_t bytes = 0;
    bool fits = path.size() <= kMaxPath;
    if (fits) {
        wide.resize(path.size() + 1);
        fits = MbsCharToUnicodeString(path.c_str(), wide.data(), uint32_t(2 * wide.size()),
                                      &bytes) == 0 &&
               bytes + 2 <= kPathArea;
    }
    if (!fits) {
        SpoolerJobs.close(file, 1);
        SetLastError(87);
        return 0;
    }
    uint32_t at = (size - kPathArea) & ~1u;
    memset(buffer, 0, 8);
    memset(buffer + at, 0, kPathArea);
    for (uint32_t k = 0; k < bytes / 2; k++) {
        buffer[at + 2 * k] = uint8_t(wide[k]);
        buffer[at + 2 * k + 1] = uint8_t(wide[k] >> 8);
    }
    le32(buffer, at);
    le32(buffer + 4, job);
    h->doc_state = SPD_ADDJOB;
    h->job_id = job;
    h->file_id = file;
    return 1;
}

int SpoolerScheduleJob(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (!h->printer || h->printer->name.empty()) {
        SetLastError(6);
        return 0;
    }
    if (h->doc_state & SPD_STARTED) {
        SetLastError(3004);
        return 0;
    }
    if (h->doc_state & SPD_ABORTED) {
        SetLastError(0);
        return 1;
    }
    // The job is submitted when the client closes its spool file.
    h->doc_state &= ~uint32_t(SPD_ADDJOB);
    return 1;
}

int SpoolerStartDoc(SpoolerHandle *h, const SpoolerDocInfo1 *doc, uint32_t *job) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    *job = 0;
    uint32_t err = 0;
    if (doc->datatype && !SpoolerIsRawDatatype(doc->datatype))
        err = 1804;
    else if (h->doc_state & (SPD_STARTED | SPD_ADDJOB))
        err = 6;
    else if (!h->printer || !(h->kind & SPH_PRINTER) || !doc->document)
        err = 87;
    else if (pending_deletion(h))
        err = 1905;
    if (err) {
        SetLastError(err);
        return 0;
    }
    try {
        if (h->client_user.empty()) {
            char caller[300];
            h->client_user = SpoolerCallerName(caller, sizeof caller);
        }
        h->document.assign(doc->document, strnlen(doc->document, kClientString));
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    if (!h->job_id) {
        std::string path;
        uint32_t id = 0, file = 0;
        if (!SpoolerJobs.open(h->printer->name.c_str(), h->client_user.c_str(), &path, &id,
                              &file)) {
            clear_spool_error();
            h->document.clear();
            SetLastError(87);
            return 0;
        }
        h->job_id = id;
        h->file_id = file;
    }
    h->doc_state = (h->doc_state | SPD_STARTED) & ~uint32_t(SPD_ABORTED);
    h->pages = 0;
    *job = h->job_id;
    return 1;
}

int SpoolerStartPage(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (h->doc_state & SPD_ABORTED) {
        SetLastError(63);
        return 0;
    }
    h->pages++;
    return 1;
}

int SpoolerEndPage(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (h->doc_state & SPD_ABORTED) {
        SetLastError(63);
        return 0;
    }
    return 1;
}

int SpoolerWritePrinter(SpoolerHandle *h, const unsigned char *data, uint32_t size,
                        uint32_t *written) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    *written = 0;
    if (!(h->doc_state & SPD_STARTED) || (h->doc_state & SPD_ADDJOB)) {
        SetLastError(3003);
        return 0;
    }
    if (h->doc_state & SPD_ABORTED) {
        SetLastError(63);
        return 0;
    }
    if (size && data) {
        uint32_t n = 0;
        if (!SpoolerJobs.write(data, size, &n, h->file_id)) {
            clear_spool_error();
            SetLastError(63);
            return 0;
        }
        *written = n < size ? n : size;
    }
    return 1;
}

int SpoolerAbortPrinter(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (!(h->doc_state & SPD_STARTED)) {
        SetLastError(3003);
        return 0;
    }
    SpoolerJobs.close(h->file_id, 1);
    h->doc_state = (h->doc_state | SPD_ABORTED) & ~uint32_t(SPD_STARTED | SPD_ADDJOB);
    h->job_id = 0;
    return 1;
}

int SpoolerEndDoc(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (!(h->doc_state & SPD_STARTED) || (h->doc_state & SPD_ADDJOB)) {
        SetLastError(3003);
        return 0;
    }
    if (h->doc_state & SPD_ABORTED) {
        SetLastError(63);
        return 0;
    }
    SpoolerJobView *v = SpoolerJobs.get(h->job_id);
    if (!v)
        return 0;
    char *name = lmstrdup(h->document.c_str());
    if (!name) {
        SpoolerFreeJobViews(v);
        SetLastError(14);
        return 0;
    }
    lmfree(v->info.document);
    v->info.document = name;
    v->pages = h->pages;
    int ok = SpoolerJobs.set(h->job_id, v);
    SpoolerFreeJobViews(v);
    if (!ok)
        return 0; // the document stays started: the client may retry or abort
    if (!SpoolerJobs.close(h->file_id, 0)) {
        clear_spool_error();
        SetLastError(63);
        return 0;
    }
    h->doc_state &= ~uint32_t(SPD_STARTED | SPD_ADDJOB);
    h->job_id = 0;
    return 1;
}
