// The disconnection mark on this process's trees of a deleted share, set for share deletion here
// and for ozk.ctrl's notice of a deletion in another process.
#include <string.h>

#include "srvsmb/entry.h"
#include "srvsmb/sessions.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/trees.h"
#include "tasks/queue.h"

extern "C" {

void tree_markshare(const char *name) {
    if (!name)
        return;
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        if (!s->treemap || s->treemap == MAP_NONE)
            continue;
        int cur = 0, next = 0;
        for (;;) {
            void *o = PtrMap.nextptr(s->treemap, &cur, &next);
            if (o == MAP_NONE)
                break;
            TreeConnect *tp = static_cast<TreeConnect *>(o);
            const char *tn = tree_sharename(tp);
            if (tn && strcmp(tn, name) == 0) {
                if (uint8_t *tf = tree_flagsp(tp))
                    *tf |= TREE_DISCONNECT;
                s->flags |= SES_TREESMARKED;
            }
            if (next == 0)
                break;
            cur = next;
        }
        if ((s->flags & SES_TREESMARKED) && srv_smbq)
            queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    }
}

} // extern "C"
