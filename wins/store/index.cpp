// The index trees of the table store: height-balanced trees in memory, one per index (two levels
// for a two-column index), with parent links, and the single cursor that walks them.
#include "storeint.h"

#include <stdlib.h>
#include <string.h>

// Keeps the indexes of a table as height-balanced trees and moves one cursor over them.
// IndexInsertRow and IndexDeleteRow take a row's column values into and out of the trees through
// TreeInsert and TreeDelete, which restore the balance with tree_rebalance. The Cursor functions
// choose a node with TreeSearch, TreeStep or index_scan and record it in StoreCursor;
// CursorLoadRow then fetches the row from gdbm by the key kept in the node. StoreCursor is shared
// by all tables and nothing here takes a lock, so callers have to serialise their calls.
StoreCursorState StoreCursor;

namespace {

int height(const IndexNode *n) {
    return n ? n->height : 0;
}

void set_parent(IndexNode *child, IndexNode *parent) {
    if (child)
        child->parent = parent;
}

// Rebalances bottom-up along the recorded links; each link points at a node of the path.
void tree_rebalance(IndexNode ***path, int n) {
    // Runs from the deepest link up to the root, because the heights below a node must be right
    // before its own balance can be judged.
    for (int i = n - 1; i >= 0; i--) {
        IndexNode **link = path[i];
        IndexNode *node = *link;
        int hl = height(node->left);
        int hr = height(node->right);
        if (hl > hr + 1) {
            IndexNode *l = node->left;
            int hll = height(l->left);
            int hlr = height(l->right);
            // A single rotation is enough when the outer grandchild is at least as high as the
            // inner one. With hl 2, hr 0, hll 1 and hlr 0, l moves up, node gets height 1 and l
            // height 2.
            if ((l->left && hlr <= hll) || (!l->left && hlr == 0)) {
                *link = l;
                l->parent = node->parent;
                node->left = l->right;
                set_parent(node->left, node);
                l->right = node;
                node->parent = l;
                node->height = hlr + 1;
                l->height = hlr + 2;
            } else {
                // The inner grandchild is the higher one, so it moves up over both l and node.
                // With hl 2, hr 0 and hlr 1, l and node end at height 1 and lr at 2.
                IndexNode *lr = l->right;
                *link = lr;
                lr->parent = node->parent;
                // Both sub-trees of lr are handed over before lr->left and lr->right are
                // overwritten; the other order would lose them.
                l->right = lr->left;
                set_parent(l->right, l);
                node->left = lr->right;
                set_parent(node->left, node);
                lr->left = l;
                l->parent = lr;
                lr->right = node;
                node->parent = lr;
                l->height = hlr;
                node->height = hlr;
                lr->height = hl;
            }
        } else if (hr > hl + 1) {
            IndexNode *r = node->right;
            int hrr = height(r->right);
            int hrl = height(r->left);
            if ((r->right && hrl <= hrr) || (!r->right && hrl == 0)) {
                *link = r;
                r->parent = node->parent;
                node->right = r->left;
                set_parent(node->right, node);
                r->left = node;
                node->parent = r;
                node->height = hrl + 1;
                r->height = hrl + 2;
            } else {
                IndexNode *rl = r->left;
                *link = rl;
                rl->parent = node->parent;
                r->left = rl->right;
                set_parent(r->left, r);
                node->right = rl->left;
                set_parent(node->right, node);
                rl->right = r;
                r->parent = rl;
                rl->left = node;
                node->parent = rl;
                r->height = hrl;
                node->height = hrl;
                rl->height = hr;
            }
        } else {
            int h = (hl > hr ? hl : hr) + 1;
            // An unchanged height can't affect the nodes above, so the walk ends early. This
            // relies on node->height still holding the value from before the change.
            if (h == node->height)
                return;
            node->height = h;
        }
    }
}

// Gives null for a column number outside the table, and the row functions then leave that index
// level out.
const ColumnDef *index_column(const TableDef *t, const IndexDef *idx, int level) {
    int c = idx->cols[level];
    if (c < 0 || c >= t->ncols)
        return nullptr;
    return &t->col[c];
}

int index_type(const TableDef *t, const IndexDef *idx, int level) {
    const ColumnDef *c = index_column(t, idx, level);
    return c ? c->type : 0;
}

// Walks from start in direction, classifying (node value, key) by the flags' table.
IndexNode *index_scan(const KeySegment *key, IndexNode *start, int type, uint32_t flags,
                      int direction, int *status) {
    *status = 1;
    // Status 0 is a match, 1 means there was no start node or the nodes ran out, 2 that the walk
    // stopped at a node that doesn't match. That node is returned too, so callers have to test the
    // status as well as the pointer.
    if (!start)
        return nullptr;
    if (flags == 0) {
        *status = 0;
        return start;
    }
    bool fwd = direction == 1;
    for (IndexNode *n = start; n; n = TreeStep(n, direction)) {
        int r = IndexCompare(type, n->value, n->value_len, key->value, (uint32_t)key->length);
        bool accept = false, stop = false;
        switch (flags) {
        case JET_bitSeekEQ:
            accept = r == 3 || r == 0;
            // Nodes come in value order, so the walk can stop once it has passed the key. Looking
            // forward for 15 over 10, 20 and 30, node 10 is passed over and node 20 gives r 2,
            // which ends the walk with status 2.
            stop = fwd ? r == 2 : r == 1;
            break;
        case JET_bitSeekLT:
            accept = r == 1 || r == 0;
            stop = fwd && (r == 3 || r == 2);
            break;
        case JET_bitSeekLE:
            accept = r == 3 || r == 1;
            stop = fwd ? (r == 2 || r == 0) : r == 0;
            break;
        case JET_bitSeekGE:
            accept = r == 3 || r == 2;
            stop = fwd ? r == 0 : (r == 1 || r == 0);
            break;
        case JET_bitSeekGT:
            accept = r == 2 || r == 0;
            stop = !fwd && (r == 3 || r == 1);
            break;
        default:
            break;
        }
        if (accept) {
            *status = 0;
            return n;
        }
        if (stop) {
            *status = 2;
            return n;
        }
    }
    return nullptr;
}

// In a two-column index the first-level node is shared by the rows with the same first value and
// keeps the key of the row that created it, so the current row has to be taken from the second
// level.
IndexNode *row_node(const TableDef *t) {
    const IndexDef *idx = &t->idx[t->curidx];
    return idx->ncols == 2 ? StoreCursor.sub : StoreCursor.node;
}

} // namespace

// Returns 1 when a sorts before b, 2 when it sorts after, 3 when they are equal and 0 for a type
// without an order here.
int IndexCompare(int type, const uint8_t *a, uint32_t alen, const uint8_t *b, uint32_t blen) {
    switch (type) {
    case JET_coltypUnsignedByte: {
        unsigned x = alen ? a[0] : 0, y = blen ? b[0] : 0;
        return x < y ? 1 : x > y ? 2 : 3;
    }
    case JET_coltypCurrency: {
        uint64_t ux = 0, uy = 0;
        // The bytes are read lowest first and missing ones count as 0. The compare is signed, so
        // eight bytes of FF are -1 and sort before 0.
        for (uint32_t i = 0; i < 8; i++) {
            ux |= (uint64_t)(i < alen ? a[i] : 0) << (8 * i);
            uy |= (uint64_t)(i < blen ? b[i] : 0) << (8 * i);
        }
        int64_t x = (int64_t)ux, y = (int64_t)uy;
        return x < y ? 1 : x > y ? 2 : 3;
    }
    case JET_coltypBinary: {
        uint32_t n = alen < blen ? alen : blen;
        int r = n ? memcmp(a, b, n) : 0;
        if (r < 0)
            return 1;
        if (r > 0)
            return 2;
        // With an equal common part the shorter value sorts first: AB comes before ABC.
        return alen < blen ? 1 : alen > blen ? 2 : 3;
    }
    default:
        return 0;
    }
}

// Column 0 is the record key and may be filled only in part, so its length comes from the keylen
// of the row in hand; an unset keylen of -1 gives 0.
uint32_t StoreColumnValueLength(const TableDef *t, int column) {
    if (column == 0)
        return t->keylen < 0 ? 0 : (uint32_t)t->keylen;
    return (uint32_t)t->col[column].width;
}

IndexNode *IndexNewNode(const TableDef *t, int column) {
    const ColumnDef *c = &t->col[column];
    uint32_t vlen = StoreColumnValueLength(t, column);
    uint32_t klen = t->keylen < 0 ? 0 : (uint32_t)t->keylen;
    // Node, value and record key share one block, so a single free releases them. Both byte runs
    // are copied from t->row, which has to hold the row being entered.
    IndexNode *n = (IndexNode *)calloc(1, sizeof(IndexNode) + vlen + klen);
    if (!n)
        return nullptr;
    n->value = (uint8_t *)(n + 1);
    n->value_len = vlen;
    memcpy(n->value, t->row + c->offset, vlen);
    n->key = n->value + vlen;
    n->key_len = klen;
    memcpy(n->key, t->row, klen);
    n->height = 1;
    return n;
}

// Doesn't follow node->sub; a caller has to empty or free the second level first.
void IndexFreeNode(IndexNode *node) {
    // A node the cursor stands on leaves the cursor without a position rather than dangling.
    if (StoreCursor.node == node || StoreCursor.sub == node) {
        StoreCursor.node = nullptr;
        StoreCursor.sub = nullptr;
    }
    free(node);
}

// Returns 1 when the node was linked in and now belongs to the tree. Returns 0 when the value is
// already there: *equal is then the existing node, and the caller still owns its own.
int TreeInsert(IndexNode *node, IndexNode **root, int type, IndexNode **equal) {
    IndexNode **path[STORE_MAX_DEPTH + 8];
    int n = 0;
    IndexNode **link = root;
    IndexNode *parent = nullptr;
    *equal = nullptr;
    while (*link) {
        IndexNode *cur = *link;
        int r = IndexCompare(type, node->value, node->value_len, cur->value, cur->value_len);
        if (r != 1 && r != 2) {
            *equal = cur;
            return 0;
        }
        if (n < STORE_MAX_DEPTH + 8)
            path[n++] = link;
        parent = cur;
        link = r == 1 ? &cur->left : &cur->right;
    }
    node->left = node->right = nullptr;
    node->parent = parent;
    node->height = 1;
    *link = node;
    tree_rebalance(path, n);
    return 1;
}

// Unlinks the node with an equal value and hands it to the caller to free, or returns null. The
// value is read only during the descent, so it may lie inside the removed node itself.
IndexNode *TreeDelete(const uint8_t *value, uint32_t len, IndexNode **root, int type) {
    IndexNode **path[2 * STORE_MAX_DEPTH + 8];
    int n = 0;
    IndexNode **link = root;
    while (*link) {
        int r = IndexCompare(type, value, len, (*link)->value, (*link)->value_len);
        if (r == 3)
            break;
        if (n < STORE_MAX_DEPTH + 8)
            path[n++] = link;
        link = r == 1 ? &(*link)->left : &(*link)->right;
    }
    IndexNode *f = *link;
    if (!f)
        return nullptr;
    if (!f->left) {
        *link = f->right;
        set_parent(f->right, f->parent);
    } else {
        // The rightmost node of the left sub-tree takes the found node's place.
        IndexNode *passed[STORE_MAX_DEPTH + 8];
        int np = 0;
        IndexNode **rlink = &f->left;
        while ((*rlink)->right) {
            if (np < STORE_MAX_DEPTH + 8)
                passed[np++] = *rlink;
            rlink = &(*rlink)->right;
        }
        IndexNode *r = *rlink;
        *rlink = r->left;
        // Taking r out of its old place first also covers the case where r is f's own left child:
        // f->left then holds r's former left child, and r can't become its own child below.
        set_parent(r->left, r->parent);
        r->left = f->left;
        r->right = f->right;
        r->parent = f->parent;
        // The old height of the place is kept so that tree_rebalance can tell whether the sub-tree
        // changed height.
        r->height = f->height;
        set_parent(r->left, r);
        set_parent(r->right, r);
        *link = r;
        path[n++] = link;
        // The first link below now lies in r instead of f. With A as the former f->left and B as
        // A->right above r, the recorded links are link, &r->left and &A->right, which point to r,
        // A and B.
        for (int i = 0; i < np; i++)
            path[n++] = i == 0 ? &r->left : &passed[i - 1]->right;
    }
    tree_rebalance(path, n);
    f->left = f->right = f->parent = nullptr;
    return f;
}

IndexNode *TreeLeftmost(IndexNode *node) {
    while (node && node->left)
        node = node->left;
    return node;
}

IndexNode *TreeRightmost(IndexNode *node) {
    while (node && node->right)
        node = node->right;
    return node;
}

IndexNode *TreeStep(IndexNode *node, int direction) {
    if (!node)
        return nullptr;
    if (direction == 1) {
        if (node->right)
            return TreeLeftmost(node->right);
        // Without a right sub-tree the next node is the first ancestor reached from its left side;
        // null means the end of the tree.
        while (node->parent && node->parent->right == node)
            node = node->parent;
        return node->parent;
    }
    if (node->left)
        return TreeRightmost(node->left);
    while (node->parent && node->parent->left == node)
        node = node->parent;
    return node->parent;
}

IndexNode *TreeSearch(const uint8_t *key, uint32_t len, IndexNode *root, int type, uint32_t flags) {
    // Holds the closest node so far on the wanted side. With 10, 20 and 30 under root 20 and key
    // 25, going right at 20 records 20 for LE and LT, and going left at 30 records 30 for GE and
    // GT. For EQ it stays null.
    IndexNode *best = nullptr;
    IndexNode *n = root;
    while (n) {
        int r = IndexCompare(type, key, len, n->value, n->value_len);
        if (r == 1) {
            if (flags == JET_bitSeekGE || flags == JET_bitSeekGT)
                best = n;
            n = n->left;
        } else if (r == 2) {
            if (flags == JET_bitSeekLE || flags == JET_bitSeekLT)
                best = n;
            n = n->right;
        } else {
            if (flags == JET_bitSeekEQ || flags == JET_bitSeekLE || flags == JET_bitSeekGE)
                return n;
            if (flags == JET_bitSeekLT)
                return TreeStep(n, -1);
            return TreeStep(n, 1);
        }
    }
    return best;
}

void IndexInsertRow(TableDef *t) {
    for (int i = 0; i < t->nidx; i++) {
        IndexDef *idx = &t->idx[i];
        if (idx->ncols < 1 || !index_column(t, idx, 0))
            continue;
        IndexNode *eq;
        IndexNode *n = IndexNewNode(t, idx->cols[0]);
        if (!n)
            continue;
        if (!TreeInsert(n, &idx->root, index_type(t, idx, 0), &eq)) {
            // The new node was never linked, so plain free is enough. In a two-column index the
            // existing node's second level then takes the row; a one-column index keeps the entry
            // it has.
            free(n);
            n = eq;
        }
        if (idx->ncols == 2 && index_column(t, idx, 1)) {
            IndexNode *m = IndexNewNode(t, idx->cols[1]);
            if (m && !TreeInsert(m, &n->sub, index_type(t, idx, 1), &eq))
                free(m);
        }
    }
}

void IndexDeleteRow(TableDef *t, const uint8_t *row) {
    for (int i = 0; i < t->nidx; i++) {
        IndexDef *idx = &t->idx[i];
        const ColumnDef *c0 = idx->ncols >= 1 ? index_column(t, idx, 0) : nullptr;
        if (!c0)
            continue;
        int type0 = index_type(t, idx, 0);
        uint32_t len0 = StoreColumnValueLength(t, idx->cols[0]);
        const uint8_t *v0 = row + c0->offset;
        if (idx->ncols == 1) {
            if (IndexNode *n = TreeDelete(v0, len0, &idx->root, type0))
                IndexFreeNode(n);
            continue;
        }
        const ColumnDef *c1 = index_column(t, idx, 1);
        if (!c1)
            continue;
        // The segment borrows the bytes of row, which index_scan only reads, so nothing has to be
        // freed.
        KeySegment key = {(uint8_t *)v0, (int32_t)len0, idx->cols[0]};
        int status;
        IndexNode *first =
            index_scan(&key, TreeLeftmost(idx->root), type0, JET_bitSeekEQ, 1, &status);
        if (!first || status != 0)
            continue;
        if (IndexNode *m = TreeDelete(row + c1->offset, (uint32_t)c1->width, &first->sub,
                                      index_type(t, idx, 1)))
            IndexFreeNode(m);
        // The first-level node goes together with the last entry of its second level.
        if (!first->sub) {
            if (IndexNode *f = TreeDelete(first->value, first->value_len, &idx->root, type0))
                IndexFreeNode(f);
        }
    }
}

namespace {

void free_tree(IndexNode *n) {
    if (!n)
        return;
    free_tree(n->left);
    free_tree(n->right);
    free_tree(n->sub);
    IndexFreeNode(n);
}

} // namespace

void IndexClear(TableDef *t) {
    for (int i = 0; i < t->nidx; i++) {
        free_tree(t->idx[i].root);
        t->idx[i].root = nullptr;
    }
}

// Copies the node's row into t->row and takes keylen from the node. With a null rows only the
// position counts and nothing is loaded. On an error the old content of t->row stays.
int CursorLoadRow(GDBM_FILE rows, TableDef *t, IndexNode *node) {
    if (!node)
        return JET_errNoCurrentRecord;
    if (!rows)
        return 0;
    datum key = {(char *)node->key, (int)node->key_len};
    datum val = gdbm_fetch(rows, key);
    if (!val.dptr)
        return JET_errNoCurrentRecord;
    // A row of another length doesn't fit this table's layout, and copying rowlen bytes of a
    // shorter one would read past gdbm's buffer.
    if (val.dsize != t->rowlen) {
        free(val.dptr);
        return JET_errNoCurrentRecord;
    }
    if (!t->row) {
        t->row = (uint8_t *)malloc((size_t)t->rowlen);
        if (!t->row) {
            free(val.dptr);
            return JET_errFailure;
        }
    }
    memcpy(t->row, val.dptr, (size_t)t->rowlen);
    free(val.dptr);
    t->changed = 0;
    t->keylen = (int32_t)node->key_len;
    return 0;
}

int CursorMoveToEnd(GDBM_FILE rows, TableDef *t, int first) {
    IndexDef *idx = &t->idx[t->curidx];
    StoreCursor.before_first = StoreCursor.after_last = 0;
    // Remembers the end the walk started from; JetDelete uses it to choose the side to which the
    // cursor leaves a deleted row.
    t->enddir = first ? 1 : -1;
    StoreCursor.node = first ? TreeLeftmost(idx->root) : TreeRightmost(idx->root);
    StoreCursor.sub = nullptr;
    if (idx->ncols == 2 && StoreCursor.node)
        StoreCursor.sub =
            first ? TreeLeftmost(StoreCursor.node->sub) : TreeRightmost(StoreCursor.node->sub);
    return CursorLoadRow(rows, t, row_node(t));
}

int CursorSeek(GDBM_FILE rows, TableDef *t, uint32_t flags) {
    IndexDef *idx = &t->idx[t->curidx];
    const KeySegment *s0 = &t->seg[0];
    IndexNode *n =
        TreeSearch(s0->value, (uint32_t)s0->length, idx->root, index_type(t, idx, 0), flags);
    if (!n)
        return JET_errNoCurrentRecord;
    StoreCursor.node = n;
    StoreCursor.sub = nullptr;
    StoreCursor.before_first = StoreCursor.after_last = 0;
    if (idx->ncols == 2) {
        bool low = flags == JET_bitSeekLT || flags == JET_bitSeekLE;
        StoreCursor.sub = low ? TreeRightmost(n->sub) : TreeLeftmost(n->sub);
        int type0 = index_type(t, idx, 0);
        // The second segment counts only when the first level hit the first one exactly. If GE for
        // (5, 7) lands on first value 6, the smallest second value under 6 is taken and 7 plays no
        // part.
        if (t->nseg >= 2 &&
            (flags == JET_bitSeekEQ || flags == JET_bitSeekLE || flags == JET_bitSeekGE) &&
            IndexCompare(type0, s0->value, (uint32_t)s0->length, n->value, n->value_len) == 3) {
            const KeySegment *s1 = &t->seg[1];
            StoreCursor.sub =
                TreeSearch(s1->value, (uint32_t)s1->length, n->sub, index_type(t, idx, 1), flags);
        }
    }
    return CursorLoadRow(rows, t, row_node(t));
}

// Moves the position without loading a row; JetMove loads it afterwards through CursorFilter.
int CursorStep(TableDef *t, int direction) {
    IndexDef *idx = &t->idx[t->curidx];
    if (StoreCursor.before_first)
        return direction == 1 ? CursorMoveToEnd(nullptr, t, 1) : JET_errNoCurrentRecord;
    if (StoreCursor.after_last)
        return direction == -1 ? CursorMoveToEnd(nullptr, t, 0) : JET_errNoCurrentRecord;
    if (!StoreCursor.node)
        return JET_errNoCurrentRecord;
    if (idx->ncols == 2) {
        IndexNode *s = TreeStep(StoreCursor.sub, direction);
        if (s) {
            StoreCursor.sub = s;
            return 0;
        }
    }
    IndexNode *n = TreeStep(StoreCursor.node, direction);
    if (!n) {
        // Past an end only a flag is left, so a step back enters at the last or first entry again,
        // and a further step the same way fails.
        if (direction == 1)
            StoreCursor.after_last = 1;
        else
            StoreCursor.before_first = 1;
        StoreCursor.node = StoreCursor.sub = nullptr;
        return JET_errNoCurrentRecord;
    }
    StoreCursor.node = n;
    if (idx->ncols == 2)
        StoreCursor.sub = direction == 1 ? TreeLeftmost(n->sub) : TreeRightmost(n->sub);
    return 0;
}

int CursorFilter(GDBM_FILE rows, TableDef *t, uint32_t flags, int direction) {
    IndexDef *idx = &t->idx[t->curidx];
    if (flags != 0 && t->nseg >= 1) {
        int status;
        IndexNode *n = index_scan(&t->seg[0], StoreCursor.node, index_type(t, idx, 0), flags,
                                  direction, &status);
        if (!n || status != 0)
            return JET_errNoCurrentRecord;
        StoreCursor.node = n;
        if (idx->ncols == 2) {
            bool low = flags == JET_bitSeekLT || flags == JET_bitSeekLE;
            StoreCursor.sub = low ? TreeRightmost(n->sub) : TreeLeftmost(n->sub);
            if (t->nseg >= 2) {
                IndexNode *s = index_scan(&t->seg[1], StoreCursor.sub, index_type(t, idx, 1), flags,
                                          direction, &status);
                if (!s || status != 0)
                    return JET_errNoCurrentRecord;
                StoreCursor.sub = s;
            }
        }
    }
    return CursorLoadRow(rows, t, row_node(t));
}
