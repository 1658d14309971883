// The remote call of the Net API calls that do not act locally.
#include <stdarg.h>

// Placeholder until the RAP client engine (remote) replaces it: every server answers that it does
// not know the call.
extern "C" unsigned NetRemoteApi(unsigned, const char *, const char *, const char *, unsigned,
                                 unsigned, const char *, ...) {
    return 2142;
}
