// The type of a tree's share, or -1 without one (see treeacc.cpp).
#include "srvsmb/oplock.h"
#include "srvsmb/trees.h"

extern "C" int tree_sharetype(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->type : -1;
}
