// A print-spooler driver for the tests: two entries (types 0 and 1); every slot records its
// number and arguments in psidrv_state, GetDestID serves "served", and psidrv_state.fail makes
// the GetAll slots answer 1.
#include "core/alloc.h"
#include "core/psi.h"

#include <stdint.h>
#include <string.h>

extern "C" {
// The test program reads this record through its own copy of the struct, so a change of order or
// type must be made in both. The test sets fail to steer the slots; rec() and PSI_libinit fill the
// rest.
struct PsiDrvState {
    int slot;
    intptr_t args[4];
    int fail;
    int inits;
};
// It needs external linkage and this plain name, because the test finds it with dlsym.
PsiDrvState psidrv_state;
}

namespace {

// The overloads bring pointers, longs and ints to one type, so any slot argument fits args. The
// sign is kept: -3 is recorded as -3.
intptr_t iv(const void *p) {
    return reinterpret_cast<intptr_t>(p);
}
intptr_t iv(long v) {
    return intptr_t(v);
}
intptr_t iv(int v) {
    return intptr_t(v);
}

// Unused arguments are stored as 0, so nothing of an earlier call remains. The result names the
// slot: 100 + 25 gives 125.
int rec(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0) {
    psidrv_state.slot = slot;
    psidrv_state.args[0] = a;
    psidrv_state.args[1] = b;
    psidrv_state.args[2] = c;
    psidrv_state.args[3] = d;
    return 100 + slot;
}

template <typename T> int chain(int slot, T **cell, int word = 0) {
    rec(slot, iv(cell));
    // Tested after rec() and before the allocation: a refused call is still recorded, but
    // allocates nothing and leaves the cell alone.
    if (psidrv_state.fail)
        return 1;
    auto *r = static_cast<T *>(lmcalloc(1, sizeof(T)));
    if (!r)
        return 1;
    // Record and text are separate allocations that pass to the caller; word selects the field
    // that gets the text.
    r->w[word].text = lmstrdup("first");
    *cell = r;
    return 0;
}

// The position in this table is the slot number, counted from 1 after the leading value. Each
// lambda repeats its position in rec(), so moving an entry means changing its number too.
PSI_funcptrs table = {
    1,
    [](const char *d) {
        rec(1, iv(d));
        return strcmp(d, "served") == 0 ? 0 : 1;
    },
    [](void *r, long v, char *b) { return rec(2, iv(r), iv(v), iv(b)); },
    [](void *r, const char *d, long l) { return rec(3, iv(r), iv(d), iv(l)); },
    [](void *r) { return rec(4, iv(r)); },
    [](const char *d, long n) { return rec(5, iv(d), iv(n)); },
    [](const char *r, PSI_jobinfo **c) { return rec(6, iv(r), iv(c)); },
    [](void *r, long v) { return rec(7, iv(r), iv(v)); },
    [](void *r, long *s, time_t *t) { return rec(8, iv(r), iv(s), iv(t)); },
    [](PSI_classstatus **c) { return chain(9, c); },
    [](const char *n, PSI_classstatus **c) { return rec(10, iv(n), iv(c)); },
    [](const char *n, char ***m) { return rec(11, iv(n), iv(m)); },
    [](const char *n, const char *p) { return rec(12, iv(n), iv(p)); },
    [](const char *n) { return rec(13, iv(n)); },
    [](const char *n, PSI_classinfo **c) {
        // The call is recorded before the name is tested, so a refused class still shows slot and
        // arguments.
        rec(14, iv(n), iv(c));
        if (strcmp(n, "cls") != 0)
            return 1;
        auto *r = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
        r->w[0].text = lmstrdup("cls");
        *c = r;
        return 0;
    },
    [](PSI_classinfo **c) { return chain(15, c); },
    [](const char *d, PSI_jobstatus **c) { return rec(16, iv(d), iv(c)); },
    [](PSI_jobstatus **c) { return chain(17, c, 2); },
    [](const char *r) { return rec(18, iv(r)); },
    [](const char *r, char **d) { return rec(19, iv(r), iv(d)); },
    [](PSI_printerstatus **c) { return chain(20, c); },
    [](const char *p, PSI_printerinfo **c) { return rec(21, iv(p), iv(c)); },
    [](PSI_printerinfo **c) { return chain(22, c); },
    [](void *p) { return rec(23, iv(p)); },
    [](const char *p, PSI_printerstatus **c) { return rec(24, iv(p), iv(c)); },
    [](const char *p, const char *r, int m) { return rec(25, iv(p), iv(r), iv(m)); },
    [](const char *p) { return rec(26, iv(p)); },
    [](const char *d, const char *r) { return rec(27, iv(d), iv(r)); },
    [](const char *d) { return rec(28, iv(d)); },
    [](void *a, void *b, void *c) {
        rec(29, iv(a), iv(b), iv(c));
        return 0;
    },
    [](void *c) {
        rec(30, iv(c));
        return 0;
    },
    []() {
        rec(31);
        return 0;
    },
    []() {
        rec(32);
        return 0;
    },
    [](const char *d, long n) { return rec(33, iv(d), iv(n)); },
    [](const char *d, long n) { return rec(34, iv(d), iv(n)); },
    [](void *v, long n) { return rec(35, iv(v), iv(n)); },
    [](void *v, long n) { return rec(36, iv(v), iv(n)); },
    [](const char *d, long *c) { return rec(37, iv(d), iv(c)); },
    [](const char *p) { return rec(38, iv(p)); },
    [](time_t *c) {
        // The sense is reversed here: 1 is the normal answer, and fail turns it into 0.
        rec(39, iv(c));
        return psidrv_state.fail ? 0 : 1;
    },
    {nullptr, nullptr},
};

// Both named entries share one table, so a call through either would be recorded alike. The last
// entry has no table and closes the list.
PSI_libent entries[] = {
    {0, "PSI test driver", &table, {}},
    {1, "PSI test driver, second entry", &table, {}},
    {4, "", nullptr, {}},
};

} // namespace

extern "C" int PSI_libinit(PSI_libent **cell) {
    // Counts per loaded copy, which lets the test prove that a second PSI_init does not initialise
    // the driver again.
    psidrv_state.inits++;
    *cell = entries;
    return 0;
}
