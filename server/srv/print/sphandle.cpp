// Printer handles: the handle and context records, their check and their release (close, or
// rundown when the client goes away without closing).
#include "srvprint/spool.h"

#include "core/messages.h"
#include "secstore/audit.h"
#include "secstore/security.h"

#include <new>
#include <unordered_set>

namespace {

uint32_t g_handles;
// The context records handed out: a closed or foreign pointer is refused without being read.
std::unordered_set<const SpoolerContextHandle *> g_contexts;

void free_printer(SpoolerPrinter *p) {
    if (!p)
        return;
    if (p->driver_data_key)
        T_RegCloseKey(p->driver_data_key);
    if (p->key)
        T_RegCloseKey(p->key);
    delete p;
}

// Frees what a handle owns, deleting the job of a document or added job left open.
void release(SpoolerHandle *h) {
    free_printer(h->printer);
    h->printer = nullptr;
    if ((h->doc_state & (SPD_STARTED | SPD_ADDJOB)) && h->job_id)
        SpoolerControlJob(h->job_id, 0, 0x4000000D, h->document.c_str(), h->client_user.c_str());
    if (h->generate_on_close)
        AdtCloseObjectAuditAlarm(AdtCurrentSubject(), &SePrintSubsystemName, h);
    h->tag = 0;
    delete h;
    g_handles--;
}

} // namespace

SpoolerHandle *SpoolerNewHandleRecord(void) {
    auto *h = new (std::nothrow) SpoolerHandle{};
    if (!h) {
        SetLastError(14);
        return nullptr;
    }
    h->tag = SPOOLER_HANDLE_TAG;
    g_handles++;
    return h;
}

uint32_t SpoolerHandleCount(void) {
    return g_handles;
}

int SpoolerCheckHandle(const SpoolerHandle *h, uint32_t excluded) {
    if (!h || h->tag != SPOOLER_HANDLE_TAG || (h->kind & excluded) ||
        ((h->kind & SPH_PRINTER) && !h->printer)) {
        SetLastError(6);
        return 0;
    }
    return 1;
}

SpoolerContextHandle *SpoolerWrapHandle(SpoolerHandle *handle) {
    auto *ctx = new (std::nothrow) SpoolerContextHandle{};
    if (!ctx) {
        SetLastError(14);
        return nullptr;
    }
    try {
        g_contexts.insert(ctx);
    } catch (...) {
        delete ctx;
        SetLastError(14);
        return nullptr;
    }
    ctx->tag = SPOOLER_CONTEXT_TAG;
    ctx->handle = handle;
    return ctx;
}

int SpoolerReleaseHandle(SpoolerContextHandle *ctx) {
    if (!ctx || !g_contexts.count(ctx) || ctx->tag != SPOOLER_CONTEXT_TAG || !ctx->handle ||
        ctx->handle->tag != SPOOLER_HANDLE_TAG) {
        SetLastError(6);
        return 0;
    }
    release(ctx->handle);
    g_contexts.erase(ctx);
    ctx->tag = 0;
    ctx->handle = nullptr;
    delete ctx;
    return 1;
}

int SpoolerClosePrinter(SpoolerContextHandle **ctx) {
    if (!ctx) {
        SetLastError(6);
        return 0;
    }
    return SpoolerReleaseHandle(*ctx);
}

void SpoolerDiscardHandle(SpoolerHandle **handle) {
    if (!handle || !*handle)
        return;
    SpoolerHandle *h = *handle;
    // Never handed out: no document, no job and no audit of its own.
    h->doc_state = 0;
    h->generate_on_close = 0;
    release(h);
    *handle = nullptr;
}
