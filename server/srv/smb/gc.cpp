// The compacting buffer pool: one block carved into buffers reached through their owner's handle,
// so that buffers can be moved to close gaps.
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"

// Hands out buffers from one block that the first allocation creates. Blocks lie back to back from
// pool up to top, each a header followed by its data, and the walks step from one to the next by
// the stored size. An allocation tries ever costlier means: the space above top, a free block,
// merging, the reclaim callbacks, and last compaction. Compaction moves data and rewrites the
// owner's handle, so a caller must reread its handle after any later allocation unless the buffer
// is pinned.
GcStats gc_stats;

namespace {

constexpr uint32_t kMovable = 0x77EE88C0;
constexpr uint32_t kPinned = 0x77EE88C1;
constexpr uint32_t kHdr = 16; // owner handle address, magic, size in words
constexpr int kMaxReclaim = 5;

unsigned char *pool, *pool_end, *top;
GcReclaim reclaim[kMaxReclaim];

// Sizes are multiples of 4 bytes, so a header may sit off an 8-byte boundary; memcpy keeps the
// access valid.
uintptr_t owner(const unsigned char *b) {
    uintptr_t v;
    memcpy(&v, b, sizeof v);
    return v;
}
uint32_t magic(const unsigned char *b) {
    uint32_t v;
    memcpy(&v, b + 8, 4);
    return v;
}
uint32_t words(const unsigned char *b) {
    uint32_t v;
    memcpy(&v, b + 12, 4);
    return v;
}
void set_hdr(unsigned char *b, uintptr_t own, uint32_t mg, uint32_t w) {
    memcpy(b, &own, sizeof own);
    memcpy(b + 8, &mg, 4);
    memcpy(b + 12, &w, 4);
}
// A handle is an aligned pointer variable, so its address is even; the odd owner value 1 can only
// mean free.
bool is_free(const unsigned char *b) {
    return owner(b) & 1;
}
// The stored size counts data words only, so a block of 0 words still takes 16 bytes.
unsigned char *after(unsigned char *b) {
    return b + kHdr + size_t(words(b)) * 4;
}
void make_free(unsigned char *b, uint32_t w) {
    set_hdr(b, 1, kMovable, w);
}
void give(unsigned char *b, void **handle, uint32_t mg, uint32_t w) {
    set_hdr(b, reinterpret_cast<uintptr_t>(handle), mg, w);
    *handle = b + kHdr;
}

bool create() {
    if (pool)
        return true;
    // The size is read only when the pool is created, so a later change has no effect until
    // gc_reset.
    uint32_t kb = srv_param(SC_SIZEGCBUFFERPOOLINKB, 200);
    if (kb < 1)
        kb = 1;
    pool = static_cast<unsigned char *>(lmcalloc(kb, 1024));
    if (!pool) {
        OZK_TRACE("\tGC malloc big buffer FAILED!!!\n");
        return false;
    }
    pool_end = pool + size_t(kb) * 1024;
    top = pool;
    gc_stats.exists = 1;
    return true;
}

void coalesce() {
    unsigned char *b = pool;
    while (b < top) {
        if (is_free(b)) {
            unsigned char *n = after(b);
            while (n < top && is_free(n)) {
                // The neighbour's header becomes data too: free blocks of 10 and 6 words merge
                // into 20.
                make_free(b, words(b) + kHdr / 4 + words(n));
                n = after(b);
            }
            // A free run that reaches top goes back to the unused space instead of staying a
            // block.
            if (n >= top) {
                top = b;
                return;
            }
        }
        b = after(b);
    }
}

// Bytes available in free blocks and above the top together.
bool enough(uint32_t w) {
    size_t have = size_t(pool_end - top);
    for (unsigned char *b = pool; b < top; b = after(b))
        if (is_free(b))
            have += kHdr + size_t(words(b)) * 4;
    return have >= kHdr + size_t(w) * 4;
}

void *first_fit(uint32_t w, void **handle) {
    for (unsigned char *b = pool; b < top; b = after(b)) {
        if (!is_free(b))
            continue;
        uint32_t bw = words(b);
        if (bw == w) {
            give(b, handle, kMovable, w);
            gc_stats.exactfits++;
            return *handle;
        }
        // The rest must hold a header of its own. For 10 words, a block of 14 splits and leaves a
        // free block of 0 words, while one of 12 is passed over.
        if (bw >= w + kHdr / 4) {
            give(b, handle, kMovable, w);
            // after(b) relies on the size that give has just stored.
            make_free(after(b), bw - w - kHdr / 4);
            gc_stats.firstfits++;
            return *handle;
        }
    }
    return nullptr;
}

void *place(uint32_t w, void **handle) {
    if (size_t(pool_end - top) >= kHdr + size_t(w) * 4) {
        unsigned char *b = top;
        give(b, handle, kMovable, w);
        top = after(b);
        gc_stats.allocs++;
        return *handle;
    }
    void *r = first_fit(w, handle);
    if (r)
        gc_stats.allocs++;
    return r;
}

void compact() {
    gc_stats.compactions++;
    for (unsigned char *b = pool; b < top; b = after(b)) {
        if (is_free(b) || magic(b) == kPinned || b == pool)
            continue;
        uint32_t bw = words(b);
        // Takes the lowest free block that fits exactly or can be split. It lies wholly below b,
        // so the copy cannot overwrite b's header.
        for (unsigned char *f = pool; f < b; f = after(f)) {
            if (!is_free(f))
                continue;
            uint32_t fw = words(f);
            if (fw != bw && fw < bw + kHdr / 4)
                continue;
            void **handle = reinterpret_cast<void **>(owner(b));
            memmove(f + kHdr, b + kHdr, size_t(bw) * 4);
            give(f, handle, kMovable, bw);
            if (fw != bw)
                make_free(after(f), fw - bw - kHdr / 4);
            // The old place keeps its size, so the outer walk can still step over it.
            make_free(b, bw);
            break;
        }
    }
    coalesce();
}

// The block header of a buffer handed out by the pool, or null.
unsigned char *check(void *buf) {
    unsigned char *p = static_cast<unsigned char *>(buf);
    if (!pool || p < pool + kHdr || p >= top)
        return nullptr;
    unsigned char *b = p - kHdr;
    uint32_t mg = magic(b);
    if (mg != kMovable && mg != kPinned) {
        OZK_TRACE("\tData in buffer INSANE!!\n");
        abort();
    }
    uintptr_t own = owner(b);
    // The low bit is tested before the dereference because a free block's owner is 1. The handle
    // must still hold buf, so it has to stay at the address given to gc_alloc while the buffer
    // lives.
    if (own & 1 || !own || *reinterpret_cast<void **>(own) != buf)
        return nullptr;
    return b;
}

void *gc_alloc(uint32_t size, void **handle) {
    if (!create())
        return nullptr;
    uint32_t w = (size + 3) / 4;
    if (size_t(w) * 4 > size_t(pool_end - pool) - kHdr) {
        OZK_TRACE("\tRequested buffer size too big!\n");
        return nullptr;
    }
    if (void *r = place(w, handle))
        return r;
    coalesce();
    if (void *r = place(w, handle))
        return r;
    if (gc_stats.nreclaim > 0 && enough(w)) {
        int freed = 0;
        // The callbacks' reported bytes need not be adjacent, so placing can still fail and fall
        // through to compaction.
        for (int i = 0; i < gc_stats.nreclaim && freed < int(size); i++)
            freed += reclaim[i](int(size));
        if (freed > 0) {
            coalesce();
            if (void *r = place(w, handle))
                return r;
        }
    }
    compact();
    if (void *r = place(w, handle))
        return r;
    gc_stats.failures++;
    Put_error_nores(4);
    OZK_TRACE("\tGC buffer allocation failed --out of space!\n");
    return nullptr;
}

void *gc_trimhead(void *buf, uint32_t bytes) {
    unsigned char *b = check(buf);
    if (!b || bytes % 4 || bytes >= words(b) * 4 || bytes < kHdr)
        return nullptr;
    void **handle = reinterpret_cast<void **>(owner(b));
    uint32_t mg = magic(b), w = words(b);
    // The new header overwrites the last 16 dropped bytes, so no data is copied. Trimming 32 bytes
    // from 40 words leaves a free block of 4 words and a buffer of 32.
    unsigned char *nb = b + bytes;
    make_free(b, bytes / 4 - kHdr / 4);
    give(nb, handle, mg, w - bytes / 4);
    gc_stats.trims++;
    return *handle;
}

void *gc_trimtail(void *buf, uint32_t bytes) {
    unsigned char *b = check(buf);
    if (!b || bytes % 4 || bytes >= words(b) * 4)
        return nullptr;
    // Here bytes is the length to keep, whereas gc_trimhead takes the length to drop.
    uint32_t w = words(b), keep = bytes / 4;
    // A tail too short to carry a block header stays with the buffer.
    if ((w - keep) * 4 >= kHdr) {
        set_hdr(b, owner(b), magic(b), keep);
        make_free(after(b), w - keep - kHdr / 4);
        gc_stats.trims++;
    }
    return buf;
}

int gc_pin(void *buf) {
    unsigned char *b = check(buf);
    if (!b)
        return -1;
    // Trimming preserves the mark, and only freeing the buffer ends it.
    set_hdr(b, owner(b), kPinned, words(b));
    return 0;
}

int gc_addreclaim(GcReclaim fn) {
    if (gc_stats.nreclaim >= kMaxReclaim)
        return -1;
    reclaim[gc_stats.nreclaim++] = fn;
    return 0;
}

int gc_free(void *buf) {
    unsigned char *b = check(buf);
    if (!b)
        return -1;
    *reinterpret_cast<void **>(owner(b)) = nullptr;
    // Neighbours are not merged here; that waits until an allocation finds no room.
    make_free(b, words(b));
    gc_stats.frees++;
    return 0;
}

} // namespace

// Outstanding handles are left dangling, and reclaim callbacks must be registered again.
void gc_reset(void) {
    lmfree(pool);
    pool = pool_end = top = nullptr;
    gc_stats = GcStats{};
}

const GcOps Gc = {gc_alloc, gc_trimhead, gc_trimtail, gc_pin, gc_addreclaim, gc_free};
