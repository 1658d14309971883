// Directory searches of the redirector.
#include "redirpriv.h"

namespace {

// The old-style search buffer: entries of the last SEARCH response not yet handed out.
int Bigbuf_dircount;
unsigned char *Bigbuf_p;
void *Bigbuf_find_t;

} // namespace

namespace redir {

void forget_search_buffer() {
    Bigbuf_dircount = 0;
    Bigbuf_p = nullptr;
    Bigbuf_find_t = nullptr;
}

} // namespace redir
