// The fields of a tree connection that the other units read, one small unit per group that the
// unit tests put doubles in place of (here the share's name and the tree's flags; the root and the
// granted access, the key and the open-file map, and the share type are units of their own). Kept
// apart from the connect code so that a unit needing only these does not bring the tree layer.
#include "srvsmb/oplock.h"
#include "srvsmb/trees.h"

extern "C" {

const char *tree_sharename(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->sharename : nullptr;
}

uint8_t *tree_flagsp(TreeConnect *tp) {
    return tp && tp != MAP_NONE ? &tp->flags : nullptr;
}

} // extern "C"
