// The fields of a tree connection that the other units read. Kept apart from the connect code so
// that a unit needing only these does not bring the whole tree layer along.
#include "srvsmb/oplock.h"
#include "srvsmb/trees.h"

// Weak: the unit tests of the worker and file layers link fake trees of their own.
#define TREE_FAKEABLE __attribute__((weak))

extern "C" {

TREE_FAKEABLE const char *tree_sharename(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->sharename : nullptr;
}

TREE_FAKEABLE uint8_t *tree_flagsp(TreeConnect *tp) {
    return tp && tp != MAP_NONE ? &tp->flags : nullptr;
}

TREE_FAKEABLE const char *tree_root(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->physname : nullptr;
}

TREE_FAKEABLE uint32_t tree_granted(const TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->granted : 0;
}

TREE_FAKEABLE void *tree_filemap(TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->filemap : nullptr;
}

TREE_FAKEABLE int tree_sharetype(const TreeConnect *tp) {
    return tp && tp != MAP_NONE && tp->share ? tp->share->type : -1;
}

} // extern "C"

TREE_FAKEABLE uint32_t tree_key(const TreeConnect *tp) {
    return tp && tp != MAP_NONE ? tp->serial : 0;
}
