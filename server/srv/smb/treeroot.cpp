// The directory a tree's share stands for and the access the tree was granted: the accessors the
// file layer reads (see treeacc.cpp).
#include "srvsmb/oplock.h"
#include "srvsmb/trees.h"

extern "C" {

const char *tree_root(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->physname : nullptr;
}

uint32_t tree_granted(const TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->granted : 0;
}

} // extern "C"
