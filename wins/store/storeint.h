// Inside the table store: the in-memory definitions, the index trees and the cursor. The tests
// include it to check the trees.
#pragma once

#include <gdbm.h>
#include <stdint.h>

#include "wins/jet.h"
#include "wins/ux.h"

#define STORE_MAX_DATABASES 10
#define STORE_MAX_TABLES 2
#define STORE_MAX_COLUMNS 6
#define STORE_MAX_INDEXES 3
#define STORE_MAX_KEYCOLS 2
#define STORE_MAX_DEPTH 40
#define STORE_PATH_MAX 1024

// One allocation: the node, then the value bytes, then the row-key bytes.
struct IndexNode {
    IndexNode *sub; // second-level tree of a first-level node of a two-column index
    IndexNode *left;
    IndexNode *right;
    IndexNode *parent;
    int32_t height;
    uint8_t *value;
    uint32_t value_len;
    uint8_t *key;
    uint32_t key_len;
};

struct IndexDef {
    char name[20];
    int32_t ncols;
    IndexNode *root;
    int32_t cols[STORE_MAX_KEYCOLS];
};

struct ColumnDef {
    char name[52];
    int32_t id;
    int32_t offset;
    int32_t appended;
    int32_t width;
    int32_t type;
};

struct KeySegment {
    uint8_t *value;
    int32_t length;
    int32_t column;
};

struct TableDef {
    char name[100];
    int32_t rowlen;
    int32_t ncols;
    uint8_t *row;   // current row buffer, rowlen bytes, or null
    uint8_t *saved; // the row before an indexed column changed
    int32_t changed;
    int32_t mode;
    int32_t keylen; // length of column 0's value in the current row, -1 for none
    int32_t nidx;
    int32_t curidx; // -1 for none
    IndexDef idx[STORE_MAX_INDEXES];
    int32_t nseg;
    int32_t enddir; // 1 after a move to the first row, -1 after the last
    KeySegment seg[STORE_MAX_KEYCOLS];
    ColumnDef col[STORE_MAX_COLUMNS];
};

// The schema record: 708 bytes, little-endian, run-time pointers written 0.
#define STORE_TABLEDEF_SIZE 708
#define STORE_INDEXDEF_SIZE 36
#define STORE_COLUMNDEF_SIZE 72
#define STORE_OFF_ROWLEN 100
#define STORE_OFF_NCOLS 104
#define STORE_OFF_KEYLEN 124
#define STORE_OFF_NIDX 128
#define STORE_OFF_IDX 136
#define STORE_OFF_NSEG 244
#define STORE_OFF_SEG 252
#define STORE_OFF_COL 276
static_assert(STORE_OFF_IDX + STORE_MAX_INDEXES * STORE_INDEXDEF_SIZE == STORE_OFF_NSEG);
static_assert(STORE_OFF_SEG + STORE_MAX_KEYCOLS * 12 == STORE_OFF_COL);
static_assert(STORE_OFF_COL + STORE_MAX_COLUMNS * STORE_COLUMNDEF_SIZE == STORE_TABLEDEF_SIZE);
static_assert(20 + 4 + 4 + 4 + 4 == STORE_INDEXDEF_SIZE);
static_assert(52 + 5 * 4 == STORE_COLUMNDEF_SIZE);

void StorePackTableDef(const TableDef *t, uint8_t *out);
// 0, or -1 when the record is not a sound definition.
int StoreUnpackTableDef(const uint8_t *in, size_t size, TableDef *t);

// The one cursor of the process.
struct StoreCursorState {
    IndexNode *node; // first-level (or only-level) node
    IndexNode *sub;  // second-level node
    int before_first;
    int after_last;
};
extern StoreCursorState StoreCursor;

// Comparison of two values of a column type: 1 first before second, 2 after, 3 equal, 0 none.
int IndexCompare(int type, const uint8_t *a, uint32_t alen, const uint8_t *b, uint32_t blen);

IndexNode *IndexNewNode(const TableDef *t, int column);
void IndexFreeNode(IndexNode *node);
void IndexInsertRow(TableDef *t);
void IndexDeleteRow(TableDef *t, const uint8_t *row);
// Frees every node of every index of t.
void IndexClear(TableDef *t);
int TreeInsert(IndexNode *node, IndexNode **root, int type, IndexNode **equal);
IndexNode *TreeDelete(const uint8_t *value, uint32_t len, IndexNode **root, int type);
IndexNode *TreeSearch(const uint8_t *key, uint32_t len, IndexNode *root, int type, uint32_t flags);
IndexNode *TreeStep(IndexNode *node, int direction);
IndexNode *TreeLeftmost(IndexNode *node);
IndexNode *TreeRightmost(IndexNode *node);

int CursorMoveToEnd(GDBM_FILE rows, TableDef *t, int first);
int CursorSeek(GDBM_FILE rows, TableDef *t, uint32_t flags);
int CursorStep(TableDef *t, int direction);
int CursorFilter(GDBM_FILE rows, TableDef *t, uint32_t flags, int direction);
int CursorLoadRow(GDBM_FILE rows, TableDef *t, IndexNode *node);

// The value of the row's column as an index holds it: key-length bytes for column 0.
uint32_t StoreColumnValueLength(const TableDef *t, int column);
// The rows file of the current database, or null.
GDBM_FILE StoreCurrentRows(void);

// Test hooks of the file copy: called before each block write with the running count; a
// non-zero result fails the write.
extern int (*StoreCopyWriteHook)(int count);
// Test hook: called at the start of every record call (seek, move, key, column, update, delete,
// transaction), where a fault-injection test stops the process.
extern void (*StoreCallHook)(void);
// The access lock of StoreLock, for tests that check the order of locks.
UxCriticalSection *StoreAccessLock(void);

// Closes every file and frees every table: a fresh store for the next test.
void StoreReset(void);
