// A tree's key in the shared open-file table and its map of FIDs (see treeacc.cpp).
#include "srvsmb/oplock.h"
#include "srvsmb/trees.h"

extern "C" void *tree_filemap(TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->filemap : nullptr;
}

uint32_t tree_key(const TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->serial : 0;
}
