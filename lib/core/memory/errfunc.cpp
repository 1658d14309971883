// The error and no-resource callbacks through which libozk reports to the program that loaded it.
#include "core/util.h"

namespace {
ErrFunc errfunc;
NrErrFunc nrerrfunc;
} // namespace

extern "C" {

ErrFunc seterrfunc(ErrFunc fn) {
    if (fn)
        errfunc = fn;
    return fn;
}

NrErrFunc setnrerrfunc(NrErrFunc fn) {
    if (fn)
        nrerrfunc = fn;
    return fn;
}

void Put_error(uint32_t ntstatus, int errclass, int errcode) {
    if (errfunc)
        errfunc(ntstatus, errclass, errcode);
}

int Put_error_nores(int kind) {
    return nrerrfunc ? nrerrfunc(kind) : 0;
}

int LMSnoop(void) {
    return -1;
}

} // extern "C"
