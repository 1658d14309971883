// The table store over gdbm: schema.gdb keeps the table definitions, the rows file the rows of
// every table keyed by column 0. Indexes live in memory (index.cpp) and are rebuilt at open.
#include "storeint.h"

#include "core/debug.h"
#include "core/ini.h"
#include "wins/winscnf.h"
#include "wins/winsglob.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Offers JET-style calls over gdbm files, with one row buffer and one search key per table.
// JetCreateDatabase opens the files, JetCreateTable or JetOpenTable supplies the definitions, and
// StoreLoadIndexes then fills the index trees from the stored rows. A record is written through
// JetPrepareUpdate, JetSetColumn and JetUpdate, and found with JetSetCurrentIndex, JetMakeKey,
// JetSeek and JetMove. The calls that change the catalog take catalog_lock themselves; the record
// calls take no lock and share the cursor and the table's buffers, so a sequence of them has to
// run under StoreLock.
int (*StoreCopyWriteHook)(int count) = nullptr;
void (*StoreCallHook)(void) = nullptr;

// Where a test may stop the process: at the start of every call that reads or changes records.
#define STORE_CALL_POINT()                                                                         \
    do {                                                                                           \
        if (StoreCallHook)                                                                         \
            StoreCallHook();                                                                       \
    } while (0)

namespace {

// Owns the definition. JetOpenTable looks tables up by this name, and StoreReset frees slot and
// definition together.
struct TableSlot {
    TableDef *def;
    char name[100];
};

// After JetDetachDatabase the entry keeps inuse, path and slots, so only rows tells whether the
// file is open.
struct StoreDatabase {
    GDBM_FILE rows;
    int inuse;
    char path[STORE_PATH_MAX];
    TableSlot *slots[STORE_MAX_TABLES];
};

StoreDatabase databases[STORE_MAX_DATABASES];
// Borrowed from the entry in databases that the record calls work on. It has to be cleared before
// that handle is closed.
GDBM_FILE current_rows;
// One schema file serves all databases, so it is opened once and stays open when a database is
// detached.
GDBM_FILE schema;
UxCriticalSection catalog_lock = UX_CRITICAL_SECTION_INIT;
// Guards the cursor and the row buffers. Where both locks are needed, as in JetBackup and
// JetRestore, this one is taken before catalog_lock; the opposite order elsewhere could deadlock.
UxCriticalSection access_lock = UX_CRITICAL_SECTION_INIT;

std::string root_path(const char *tail) {
    return std::string(getozkpath()) + tail;
}

std::string schema_path() {
    return root_path("/wins/schema.gdb");
}

// Keeps the slash, so the result can be appended to a directory: /wins/wins.gdb gives /wins.gdb.
const char *base_name(const char *path) {
    const char *s = strrchr(path, '/');
    return s ? s : path;
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

void give_owner(const char *path) {
    UxLockHolder hold(&OwnershipLock);
    lmstrperm(path, "lanman", "DOS----");
}

GDBM_FILE open_gdbm(const char *path) {
    return gdbm_open(path, 1024, GDBM_WRCREAT, 0644, nullptr);
}

StoreDatabase *current_entry() {
    if (!current_rows)
        return nullptr;
    for (auto &d : databases)
        if (d.inuse && d.rows == current_rows)
            return &d;
    return nullptr;
}

// Writes the lowest byte first whatever the host's byte order, so 300 becomes 2C 01 00 00. get32
// is the inverse, also for negative values.
void put32(uint8_t *p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}

int32_t get32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

// Replaces the table's schema record as a whole and has to run after each change of the
// definition. The key is the name without its terminator, the same bytes with which JetOpenTable
// fetches it.
int store_def(TableDef *t) {
    if (!schema)
        return JET_errFailure;
    uint8_t rec[STORE_TABLEDEF_SIZE];
    StorePackTableDef(t, rec);
    datum key = {t->name, (int)strnlen(t->name, sizeof t->name)};
    datum val = {(char *)rec, STORE_TABLEDEF_SIZE};
    return gdbm_store(schema, key, val, GDBM_REPLACE) == 0 ? 0 : JET_errFailure;
}

// Allocates the buffer for the old row on first use. It fails for a table without columns, whose
// rowlen is 0.
bool ensure_saved(TableDef *t) {
    if (t->rowlen <= 0)
        return false;
    if (!t->saved)
        t->saved = (uint8_t *)calloc(1, (size_t)t->rowlen);
    return t->saved != nullptr;
}

void free_row(TableDef *t) {
    free(t->row);
    t->row = nullptr;
}

void free_segments(TableDef *t) {
    for (auto &s : t->seg) {
        free(s.value);
        s = KeySegment{nullptr, 0, 0};
    }
    t->nseg = 0;
}

// Looks through all indexes, not just the current one, because a changed value has to move in each
// tree that contains the column.
bool is_key_column(const TableDef *t, int column) {
    for (int i = 0; i < t->nidx; i++)
        for (int k = 0; k < t->idx[i].ncols && k < STORE_MAX_KEYCOLS; k++)
            if (t->idx[i].cols[k] == column)
                return true;
    return false;
}

bool column_ok(const TableDef *t, JET_COLUMNID column) {
    return t && column < (JET_COLUMNID)t->ncols;
}

// Copies source over destination through a temporary file in the destination's directory, so
// an interrupted copy leaves the previous destination whole and a planted link is replaced, not
// followed.
int copy_file(const std::string &source, const std::string &destination) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return JET_errDatabaseNotFound;
    std::string tmpl = destination + ".XXXXXX";
    // mkstemp creates the file readable by its owner alone, which is why the mode is set with
    // fchmod before the rename.
    int out = mkstemp(tmpl.data());
    if (out < 0) {
        close(in);
        return JET_errDatabaseNotFound;
    }
    int result = 0;
    char block[1024];
    for (int count = 1;; count++) {
        ssize_t n = read(in, block, sizeof block);
        if (n == 0)
            break;
        // A nonzero answer from the hook is handled like a failed write, which lets a caller break
        // off the copy at a chosen block. A short write counts as a failure too.
        if (n < 0 || (StoreCopyWriteHook && StoreCopyWriteHook(count)) ||
            write(out, block, (size_t)n) != n) {
            result = JET_errFailure;
            break;
        }
    }
    // The data is forced to disk before the rename, so that the final name can't come to stand for
    // a file whose content was lost in a crash.
    if (result == 0 && (fchmod(out, 0644) != 0 || fsync(out) != 0))
        result = JET_errFailure;
    close(in);
    // A delayed write error may show up only at close, so its result decides as well.
    if (close(out) != 0)
        result = JET_errFailure;
    if (result == 0) {
        // The owner is set while the file still has its temporary name, so the destination doesn't
        // appear with the wrong one in between.
        give_owner(tmpl.c_str());
        if (rename(tmpl.c_str(), destination.c_str()) != 0)
            result = JET_errFailure;
    }
    if (result != 0)
        unlink(tmpl.c_str());
    return result;
}

// Brings both files back from the configured backup directory; 1 when both came back.
int recover_files(const char *path) {
    const char *dir = WinsCnf.BackupDirPath;
    if (!dir || !*dir)
        return 0;
    std::string rows_src = std::string(dir) + base_name(path);
    std::string schema_src = std::string(dir) + "/schema.gdb";
    if (!exists(rows_src) || copy_file(rows_src, path) != 0)
        return 0;
    if (exists(schema_src) && copy_file(schema_src, schema_path()) == 0)
        return 1;
    // The rows can't be used without their schema, so the rows file just restored is removed again
    // and the caller starts with a new pair.
    unlink(path);
    return 0;
}

// Keeps a file whose partner is missing for the administrator instead of deleting it.
void set_aside(const std::string &path) {
    // The time in the name keeps files set aside at different seconds from replacing one another.
    std::string aside = path + ".orphan." + std::to_string((long long)time(nullptr));
    if (rename(path.c_str(), aside.c_str()) == 0)
        OZK_TRACE("table store: %s kept as %s (its partner file is missing)\n", path.c_str(),
                  aside.c_str());
    else
        unlink(path.c_str());
}

// Overwrites the pointers without freeing them, so it is meant for a definition that owns nothing
// yet. A keylen of -1 means that no key is known, a curidx of -1 that no index is chosen.
void clear_table_state(TableDef *t) {
    t->row = t->saved = nullptr;
    t->changed = 0;
    t->mode = 0;
    t->keylen = -1;
    t->curidx = -1;
    t->nseg = 0;
    t->enddir = 0;
    for (auto &s : t->seg)
        s = KeySegment{nullptr, 0, 0};
    for (auto &i : t->idx)
        i.root = nullptr;
    for (auto &c : t->col)
        c.appended = 0;
}

} // namespace

// ---- Schema records -----------------------------------------------------------------------------

void StorePackTableDef(const TableDef *t, uint8_t *out) {
    // Gaps, unused entries and the rest of short names stay zero, so equal definitions give equal
    // records.
    memset(out, 0, STORE_TABLEDEF_SIZE);
    memcpy(out, t->name, strnlen(t->name, sizeof t->name));
    put32(out + STORE_OFF_ROWLEN, t->rowlen);
    put32(out + STORE_OFF_NCOLS, t->ncols);
    put32(out + STORE_OFF_KEYLEN, t->ncols > 0 ? t->col[0].width : 0);
    put32(out + STORE_OFF_NIDX, t->nidx);
    for (int i = 0; i < STORE_MAX_INDEXES; i++) {
        uint8_t *p = out + STORE_OFF_IDX + i * STORE_INDEXDEF_SIZE;
        const IndexDef *x = &t->idx[i];
        memcpy(p, x->name, strnlen(x->name, sizeof x->name));
        put32(p + 20, x->ncols);
        put32(p + 28, x->cols[0]);
        put32(p + 32, x->cols[1]);
    }
    for (int i = 0; i < STORE_MAX_COLUMNS; i++) {
        uint8_t *p = out + STORE_OFF_COL + i * STORE_COLUMNDEF_SIZE;
        const ColumnDef *c = &t->col[i];
        memcpy(p, c->name, strnlen(c->name, sizeof c->name));
        put32(p + 52, c->id);
        put32(p + 56, c->offset);
        put32(p + 64, c->width);
        put32(p + 68, c->type);
    }
}

// Rebuilds a definition from its record and returns -1 for one that doesn't hold together. The
// memset drops whatever t pointed to, so t has to be a fresh definition.
int StoreUnpackTableDef(const uint8_t *in, size_t size, TableDef *t) {
    if (size != STORE_TABLEDEF_SIZE)
        return -1;
    memset(t, 0, sizeof *t);
    memcpy(t->name, in, sizeof t->name);
    t->name[sizeof t->name - 1] = 0;
    t->rowlen = get32(in + STORE_OFF_ROWLEN);
    t->ncols = get32(in + STORE_OFF_NCOLS);
    t->nidx = get32(in + STORE_OFF_NIDX);
    // The counts are checked before they serve as loop bounds over the fixed arrays.
    if (t->ncols < 0 || t->ncols > STORE_MAX_COLUMNS || t->nidx < 0 || t->nidx > STORE_MAX_INDEXES)
        return -1;
    int32_t at = 0;
    for (int i = 0; i < t->ncols; i++) {
        const uint8_t *p = in + STORE_OFF_COL + i * STORE_COLUMNDEF_SIZE;
        ColumnDef *c = &t->col[i];
        memcpy(c->name, p, sizeof c->name);
        c->name[sizeof c->name - 1] = 0;
        c->id = get32(p + 52);
        c->offset = get32(p + 56);
        c->width = get32(p + 64);
        c->type = get32(p + 68);
        // Columns have to follow each other without gaps: widths 4 and 16 need offsets 0 and 4 and
        // a rowlen of 20. The code that copies column values relies on these offsets staying
        // inside the row.
        if (c->id != i || c->offset != at || c->width <= 0 || c->width > 65536)
            return -1;
        at += c->width;
    }
    if (at != t->rowlen)
        return -1;
    for (int i = 0; i < t->nidx; i++) {
        const uint8_t *p = in + STORE_OFF_IDX + i * STORE_INDEXDEF_SIZE;
        IndexDef *x = &t->idx[i];
        memcpy(x->name, p, sizeof x->name);
        x->name[sizeof x->name - 1] = 0;
        x->ncols = get32(p + 20);
        x->cols[0] = get32(p + 28);
        x->cols[1] = get32(p + 32);
        if (x->ncols < 0 || x->ncols > STORE_MAX_KEYCOLS)
            return -1;
        // The column numbers of an index are used as subscripts later, so one outside the table
        // rejects the whole record.
        for (int k = 0; k < x->ncols; k++)
            if (x->cols[k] < 0 || x->cols[k] >= t->ncols)
                return -1;
    }
    clear_table_state(t);
    return 0;
}

GDBM_FILE StoreCurrentRows(void) {
    return current_rows;
}

// ---- Instance, sessions, databases --------------------------------------------------------------

extern "C" {

// The entries are overwritten, not closed or freed, so a store still in use has to go through
// JetTerm first.
JET_ERR JetInit(JET_INSTANCE *) {
    UxLockHolder hold(&catalog_lock);
    for (auto &d : databases)
        d = StoreDatabase{};
    current_rows = nullptr;
    return 0;
}

// The end of the store: every file closed, so gdbm writes out what it still holds; a process
// that ended with them open could leave the schema without the tables' indexes.
JET_ERR JetTerm(JET_INSTANCE) {
    StoreReset();
    return 0;
}

JET_ERR JetSetSystemParameter(JET_INSTANCE *, JET_SESID, uint32_t, uintptr_t, const char *) {
    return 0;
}

JET_ERR JetBeginSession(JET_INSTANCE, JET_SESID *session, const char *, const char *) {
    // The session carries no state; the block only provides a distinct non-null handle, which
    // JetEndSession frees.
    void *s = calloc(1, 16);
    if (!s)
        return JET_errFailure;
    *session = (JET_SESID)s;
    return 0;
}

JET_ERR JetEndSession(JET_SESID session, uint32_t) {
    free((void *)session);
    return 0;
}

// Returns 0 for a new, empty database and JET_errDatabaseDuplicate when the files were already
// there or came back from the backup. In these cases the database is open and current afterwards,
// so the duplicate code isn't a failure.
JET_ERR JetCreateDatabase(JET_SESID, const char *path, const char *, JET_DBID *, uint32_t) {
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *free_entry = nullptr;
    for (auto &d : databases) {
        if (d.inuse && strcmp(d.path, path) == 0)
            return JET_errDatabaseDuplicate;
        if (!d.inuse && !free_entry)
            free_entry = &d;
    }
    if (!free_entry || strlen(path) >= STORE_PATH_MAX)
        return JET_errFailure;
    std::string spath = schema_path();
    bool rows_there = exists(path), schema_there = exists(spath);
    JET_ERR result = JET_errDatabaseDuplicate;
    // The two files are only usable as a pair. A lone one is set aside, and then the backup is
    // tried, also when both are missing.
    if (!rows_there || !schema_there) {
        if (rows_there)
            set_aside(path);
        if (schema_there)
            set_aside(spath);
        result = recover_files(path) ? JET_errDatabaseDuplicate : 0;
    }
    // Asked before the open, because gdbm_open creates a missing file and the owner is set only on
    // a new one.
    bool rows_new = !exists(path);
    GDBM_FILE rows = open_gdbm(path);
    if (!rows)
        return JET_errFailure;
    if (rows_new)
        give_owner(path);
    // Already open when another database was created before. If it can't be opened, the rows
    // handle is closed again so that no half-open entry remains.
    if (!schema) {
        bool schema_new = !exists(spath);
        schema = open_gdbm(spath.c_str());
        if (!schema) {
            gdbm_close(rows);
            current_rows = nullptr;
            return JET_errFailure;
        }
        if (schema_new)
            give_owner(spath.c_str());
    }
    snprintf(free_entry->path, sizeof free_entry->path, "%s", path);
    free_entry->rows = rows;
    free_entry->inuse = 1;
    current_rows = rows;
    return result;
}

JET_ERR JetAttachDatabase(JET_SESID, const char *, uint32_t) {
    return 0;
}

// Opens no file; it only makes a database that JetCreateDatabase has entered the current one.
JET_ERR JetOpenDatabase(JET_SESID, const char *path, const char *, JET_DBID *, uint32_t) {
    UxLockHolder hold(&catalog_lock);
    for (auto &d : databases)
        if (d.inuse && strcmp(d.path, path) == 0) {
            current_rows = d.rows;
            return 0;
        }
    return JET_errDatabaseNotFound;
}

JET_ERR JetDetachDatabase(JET_SESID, const char *path) {
    UxLockHolder hold(&catalog_lock);
    for (auto &d : databases)
        if (d.inuse && strcmp(d.path, path) == 0) {
            if (d.rows) {
                // Cleared first so that the record calls don't go on with a closed handle.
                if (current_rows == d.rows)
                    current_rows = nullptr;
                gdbm_close(d.rows);
                d.rows = nullptr;
            }
            return 0;
        }
    return JET_errFailure;
}

JET_ERR JetCloseDatabase(JET_SESID, JET_DBID, uint32_t) {
    return 0;
}

JET_ERR JetBeginTransaction(JET_SESID) {
    STORE_CALL_POINT();
    return 0;
}

JET_ERR JetCommitTransaction(JET_SESID, uint32_t) {
    STORE_CALL_POINT();
    return 0;
}

// Undoes nothing: JetUpdate and JetDelete change the rows file at once, and beginning or
// committing a transaction only passes the call point.
JET_ERR JetRollback(JET_SESID, uint32_t) {
    return 0;
}

// ---- Tables and columns -------------------------------------------------------------------------

JET_ERR JetCreateTable(JET_SESID, JET_DBID, const char *name, uint32_t, uint32_t,
                       JET_TABLEID *table) {
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *d = current_entry();
    if (!d)
        return JET_errFailure;
    TableDef *t = (TableDef *)calloc(1, sizeof(TableDef));
    if (!t)
        return JET_errFailure;
    snprintf(t->name, sizeof t->name, "%s", name);
    t->keylen = -1;
    t->curidx = -1;
    if (store_def(t) != 0) {
        free(t);
        return JET_errFailure;
    }
    // Through the slot JetOpenTable finds the definition again and StoreLoadIndexes finds the
    // table for a stored row.
    for (auto &s : d->slots)
        if (!s) {
            s = (TableSlot *)calloc(1, sizeof(TableSlot));
            if (s) {
                s->def = t;
                snprintf(s->name, sizeof s->name, "%s", name);
            }
            break;
        }
    *table = t;
    return 0;
}

JET_ERR JetOpenTable(JET_SESID, JET_DBID, const char *name, const void *, uint32_t, uint32_t,
                     JET_TABLEID *table) {
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *d = current_entry();
    if (!d)
        return JET_errFailure;
    // A table that already has a slot is handed out again as the same definition. Its users
    // therefore share the row buffer, the key and the chosen index, and the row held so far is
    // dropped.
    for (auto *s : d->slots)
        if (s && strcmp(s->name, name) == 0) {
            TableDef *t = s->def;
            free_row(t);
            ensure_saved(t);
            *table = t;
            return 0;
        }
    if (!schema)
        return JET_errObjectNotFound;
    datum key = {(char *)name, (int)strlen(name)};
    datum val = gdbm_fetch(schema, key);
    if (!val.dptr)
        return JET_errObjectNotFound;
    TableDef *t = (TableDef *)calloc(1, sizeof(TableDef));
    // A definition read from the schema starts with empty trees; StoreLoadIndexes has to run after
    // the tables are opened to fill them.
    int bad = !t || StoreUnpackTableDef((const uint8_t *)val.dptr, (size_t)val.dsize, t) != 0;
    free(val.dptr);
    if (bad) {
        free(t);
        return t ? JET_errObjectNotFound : JET_errFailure;
    }
    TableSlot **slot = nullptr;
    for (auto &s : d->slots)
        if (!s) {
            slot = &s;
            break;
        }
    if (!slot || !(*slot = (TableSlot *)calloc(1, sizeof(TableSlot)))) {
        free(t);
        return JET_errFailure;
    }
    (*slot)->def = t;
    snprintf((*slot)->name, sizeof(*slot)->name, "%s", name);
    ensure_saved(t);
    *table = t;
    return 0;
}

// Drops only the row. Definition and index trees stay in the slot for the next JetOpenTable.
JET_ERR JetCloseTable(JET_SESID, JET_TABLEID table) {
    if (table)
        free_row(table);
    return 0;
}

JET_ERR JetAddColumn(JET_SESID, JET_TABLEID t, const char *name, const JET_COLUMNDEF *def,
                     const void *, uint32_t, JET_COLUMNID *columnid) {
    UxLockHolder hold(&catalog_lock);
    // columnid works both ways: the caller passes the column's width in it and gets the column
    // number back.
    int32_t width = (int32_t)*columnid;
    if (!t || t->ncols >= STORE_MAX_COLUMNS || width <= 0 || width > 65536)
        return JET_errFailure;
    ColumnDef *c = &t->col[t->ncols];
    snprintf(c->name, sizeof c->name, "%s", name);
    c->id = t->ncols;
    // The new column is put at the end of the row: with a rowlen of 4 and a width of 16 it gets
    // offset 4 and the row grows to 20. Rows stored earlier then have the wrong length and are
    // refused on loading, so columns have to be added before rows.
    c->offset = t->rowlen;
    c->width = width;
    c->type = (int32_t)def->coltyp;
    c->appended = 0;
    t->rowlen += width;
    *columnid = (JET_COLUMNID)t->ncols;
    t->ncols++;
    // The buffer was sized for the shorter row; ensure_saved allocates it again at the new length.
    free(t->saved);
    t->saved = nullptr;
    return store_def(t);
}

JET_ERR JetGetTableColumnInfo(JET_SESID, JET_TABLEID t, const char *name, void *info, uint32_t size,
                              uint32_t level) {
    if (level != JET_ColInfo)
        return JET_errFailure;
    for (int i = 0; t && i < t->ncols; i++)
        if (strcmp(t->col[i].name, name) == 0) {
            uint32_t id = (uint32_t)i;
            // Only the column number is delivered, in the second four bytes of the caller's
            // structure; its other bytes are left untouched.
            if (info && size >= 8)
                memcpy((uint8_t *)info + 4, &id, 4);
            return 0;
        }
    return JET_errColumnNotFound;
}

JET_ERR JetCreateIndex(JET_SESID, JET_TABLEID t, const char *name, uint32_t, const char *key,
                       uint32_t keylen, uint32_t) {
    UxLockHolder hold(&catalog_lock);
    if (!t)
        return JET_errFailure;
    if (t->nidx >= STORE_MAX_INDEXES)
        return 0;
    IndexDef *x = &t->idx[t->nidx];
    *x = IndexDef{};
    snprintf(x->name, sizeof x->name, "%s", name);
    const char *p = key, *end = key + keylen;
    // The key is a run of parts, each a plus sign, a column name and a zero byte. For +a and +bc,
    // 7 bytes in all, the first step is 1 + 2 = 3 and the second 2 + 2 = 4, which ends exactly at
    // end.
    while (p < end && *p == '+') {
        size_t n = strnlen(p + 1, (size_t)(end - p - 1));
        std::string col(p + 1, n);
        if (x->ncols < STORE_MAX_KEYCOLS) {
            for (int i = 0; i < t->ncols; i++)
                if (col == t->col[i].name)
                    x->cols[x->ncols] = i;
            x->ncols++;
        }
        p += n + 2;
    }
    // The new index has an empty tree; rows already stored get into it only through
    // StoreLoadIndexes.
    t->nidx++;
    return store_def(t);
}

// ---- Index, key, seek, move ---------------------------------------------------------------------

JET_ERR JetSetCurrentIndex(JET_SESID, JET_TABLEID t, const char *name) {
    STORE_CALL_POINT();
    if (!t)
        return JET_errFailure;
    int found = -1;
    for (int i = 0; i < t->nidx; i++)
        if (strcmp(t->idx[i].name, name) == 0)
            found = i;
    if (found < 0)
        return JET_errFailure;
    t->curidx = found;
    t->keylen = -1;
    // Choosing an index also moves to its first record. An empty index is still a success, but
    // leaves no row in the buffer.
    if (CursorMoveToEnd(current_rows, t, 1) != 0) {
        free_row(t);
        return 0;
    }
    free_segments(t);
    IndexDef *x = &t->idx[found];
    // The values of the first row become the search key, so a JetMove with flags has something to
    // compare with even before JetMakeKey is called.
    for (int k = 0; k < x->ncols; k++) {
        int c = x->cols[k];
        uint32_t len = StoreColumnValueLength(t, c);
        KeySegment *s = &t->seg[k];
        // At least one byte is requested, so that null can only mean a failed allocation.
        s->value = (uint8_t *)malloc(len ? len : 1);
        if (!s->value)
            break;
        memcpy(s->value, t->row + t->col[c].offset, len);
        s->length = (int32_t)len;
        s->column = c;
        t->nseg = k + 1;
    }
    return 0;
}

JET_ERR JetMakeKey(JET_SESID, JET_TABLEID t, const void *data, uint32_t length, uint32_t flags) {
    STORE_CALL_POINT();
    if (!t)
        return JET_errFailure;
    // Without JET_bitNewKey the value is added as the next segment. Segments have to be made in
    // the order of the index columns, as segment k is compared with index column k.
    if (flags & JET_bitNewKey)
        free_segments(t);
    if (t->nseg >= STORE_MAX_KEYCOLS)
        return JET_errFailure;
    KeySegment *s = &t->seg[t->nseg];
    s->value = (uint8_t *)malloc(length ? length : 1);
    if (!s->value)
        return JET_errFailure;
    memcpy(s->value, data, length);
    s->length = (int32_t)length;
    s->column = t->curidx >= 0 ? t->idx[t->curidx].cols[t->nseg] : 0;
    t->nseg++;
    return 0;
}

JET_ERR JetSeek(JET_SESID, JET_TABLEID t, uint32_t flags) {
    STORE_CALL_POINT();
    if (!t)
        return JET_errRecordNotFound;
    // Stays -1 if nothing is found. JetUpdate and JetDelete refuse a keylen of 0 or less, so they
    // can't act on the row that is still in the buffer.
    t->keylen = -1;
    if (t->curidx < 0 || t->idx[t->curidx].ncols < 1 || t->nseg < 1)
        return JET_errRecordNotFound;
    IndexDef *x = &t->idx[t->curidx];
    // Rows are filed under column 0, so an exact search on it goes straight to gdbm without the
    // tree. The cursor doesn't move in this case.
    if (flags == JET_bitSeekEQ && t->seg[0].column == 0) {
        if (!current_rows)
            return JET_errRecordNotFound;
        datum key = {(char *)t->seg[0].value, t->seg[0].length};
        datum val = gdbm_fetch(current_rows, key);
        if (!val.dptr)
            return JET_errRecordNotFound;
        if (val.dsize != t->rowlen) {
            free(val.dptr);
            return JET_errRecordNotFound;
        }
        free_row(t);
        // gdbm_fetch returns a malloc block that belongs to the caller, so it becomes the row
        // buffer as it is and free_row releases it later.
        t->row = (uint8_t *)val.dptr;
        t->changed = 0;
        t->keylen = t->seg[0].length;
        return 0;
    }
    int r = CursorSeek(current_rows, t, flags);
    if (flags == JET_bitSeekEQ)
        return r;
    if (r != 0)
        return JET_errRecordNotFound;
    // The warning tells that the key covered fewer columns than the index has, not that the values
    // were compared and differ.
    return t->nseg < x->ncols ? JET_wrnSeekNotEqual : 0;
}

JET_ERR JetMove(JET_SESID, JET_TABLEID t, int32_t count, uint32_t flags) {
    STORE_CALL_POINT();
    if (!t)
        return JET_errRecordNotFound;
    t->keylen = -1;
    if (t->curidx < 0)
        return JET_errNoCurrentRecord;
    if (count == JET_MoveNext || count == JET_MovePrevious) {
        // The step only changes the position; CursorFilter then checks the flags' condition, going
        // on in the same direction if needed, and loads the row. The count doubles as the
        // direction, 1 or -1.
        if (CursorStep(t, count) != 0)
            return JET_errNoCurrentRecord;
        return CursorFilter(current_rows, t, flags, count);
    }
    if (count == JET_MoveFirst || count == JET_MoveLast)
        return CursorMoveToEnd(current_rows, t, count == JET_MoveFirst);
    return JET_errRecordNotFound;
}

// ---- Records ------------------------------------------------------------------------------------

JET_ERR JetPrepareUpdate(JET_SESID, JET_TABLEID t, uint32_t mode) {
    STORE_CALL_POINT();
    if (!t || t->rowlen <= 0)
        return JET_errFailure;
    if (mode == JET_prepInsert) {
        // Both buffers are obtained before the old row is given up, so a failed allocation leaves
        // the table as it was.
        uint8_t *row = (uint8_t *)calloc(1, (size_t)t->rowlen);
        if (!row || !ensure_saved(t)) {
            free(row);
            return JET_errFailure;
        }
        free_row(t);
        t->row = row;
        // An insert has no key until JetSetColumn fills column 0, and JetUpdate fails without one.
        t->keylen = -1;
    } else if (mode == JET_prepReplace) {
        // A replace edits the row in the buffer, so a seek or move has to load it first.
        if (!t->row || !ensure_saved(t))
            return JET_errFailure;
    } else {
        return JET_errFailure;
    }
    t->mode = (int32_t)mode;
    t->changed = 0;
    for (auto &c : t->col)
        c.appended = 0;
    return 0;
}

JET_ERR JetSetColumn(JET_SESID, JET_TABLEID t, JET_COLUMNID column, const void *data,
                     uint32_t length, uint32_t flags, JET_SETINFO *info) {
    STORE_CALL_POINT();
    if (!column_ok(t, column) || !t->row)
        return JET_errFailure;
    ColumnDef *c = &t->col[column];
    // The offset is kept in 64 bits so that adding length can't wrap round. With a width of 8, an
    // offset of 6 and a length of 4 the sum is 10 and the call fails without touching the row.
    uint64_t at = (flags & JET_bitSetAppendLV) && info ? info->ibLongValue : 0;
    if (at + length > (uint64_t)c->width)
        return JET_errFailure;
    uint8_t *target = t->row + c->offset + at;
    // Before the first real change to an indexed column the whole old row is kept, since JetUpdate
    // finds the old index entries by it. Once changed is set the copy isn't renewed, or it would
    // hold values that are already new. Writing the same bytes again sets nothing.
    if (t->mode == JET_prepReplace && flags == 0 && !t->changed && length &&
        memcmp(target, data, length) != 0 && is_key_column(t, (int)column) && t->saved) {
        t->changed = 1;
        memcpy(t->saved, t->row, (size_t)t->rowlen);
    }
    if ((flags & JET_bitSetAppendLV) && info)
        c->appended += (int32_t)length;
    if (length)
        memcpy(target, data, length);
    // Moves the caller's offset on, so that the next append continues behind this piece.
    if (info)
        info->ibLongValue += length;
    // The length given for column 0 becomes the length of the record key, which may be less than
    // the column's width.
    if (column == 0)
        t->keylen = (int32_t)length;
    return 0;
}

JET_ERR JetRetrieveColumn(JET_SESID, JET_TABLEID t, JET_COLUMNID column, void *buffer,
                          uint32_t length, uint32_t *actual, uint32_t, JET_RETINFO *info) {
    STORE_CALL_POINT();
    if (!t || !t->row)
        return JET_errNoCurrentRecord;
    if (!column_ok(t, column))
        return JET_errColumnNotFound;
    const ColumnDef *c = &t->col[column];
    uint32_t at = info ? info->ibLongValue : 0;
    // Counts the bytes from the offset to the end of the column, 0 when the offset lies beyond it.
    // With a width of 16, an offset of 12 and a buffer of 8, 4 bytes are copied.
    uint32_t inside = at < (uint32_t)c->width ? (uint32_t)c->width - at : 0;
    uint32_t n = length < inside ? length : inside;
    if (n)
        memcpy(buffer, t->row + c->offset + at, n);
    if (actual) {
        // Column 0 reports the length of its key instead of the bytes copied: a 5-byte key in a
        // column of 16 fills a 16-byte buffer but gives 5.
        if (column == 0) {
            uint32_t k = t->keylen < 0 ? 0 : (uint32_t)t->keylen;
            *actual = k < n ? k : n;
        } else {
            *actual = n;
        }
    }
    return 0;
}

namespace {

// After a replace freed the node the cursor stood on, the cursor follows the row to its new
// place in the current index.
void follow_row(TableDef *t) {
    if (t->curidx < 0)
        return;
    IndexDef *x = &t->idx[t->curidx];
    if (x->ncols < 1)
        return;
    const ColumnDef *c0 = &t->col[x->cols[0]];
    IndexNode *n = TreeSearch(t->row + c0->offset, StoreColumnValueLength(t, x->cols[0]), x->root,
                              c0->type, JET_bitSeekEQ);
    IndexNode *s = nullptr;
    if (n && x->ncols == 2) {
        const ColumnDef *c1 = &t->col[x->cols[1]];
        s = TreeSearch(t->row + c1->offset, (uint32_t)c1->width, n->sub, c1->type, JET_bitSeekEQ);
    }
    // Null when the row isn't found in the tree, which leaves the cursor without a position.
    StoreCursor.node = n;
    StoreCursor.sub = s;
    StoreCursor.before_first = StoreCursor.after_last = 0;
}

} // namespace

JET_ERR JetUpdate(JET_SESID, JET_TABLEID t, void *, uint32_t, uint32_t *actual) {
    STORE_CALL_POINT();
    if (actual)
        *actual = 0;
    if (!t || !t->row || t->keylen <= 0 || !current_rows)
        return JET_errFailure;
    bool replace = t->mode == JET_prepReplace;
    // The trees hold only indexed columns and the key, so a replace that changed none of these
    // columns needs no work on them.
    bool reindex = replace && t->changed;
    bool had_cursor = StoreCursor.node != nullptr;
    if (reindex) {
        // The old entries have to be looked up by their old values, so the saved row takes the
        // place of the new one for the removal and is swapped back before the file is written.
        std::swap(t->row, t->saved);
        IndexDeleteRow(t, t->row);
        std::swap(t->row, t->saved);
    }
    // IndexFreeNode clears the cursor when its node is freed, so a cursor that was set before and
    // is null now stood on this row.
    bool lost = had_cursor && !StoreCursor.node;
    datum key = {(char *)t->row, t->keylen};
    datum val = {(char *)t->row, t->rowlen};
    int r = gdbm_store(current_rows, key, val, replace ? GDBM_REPLACE : GDBM_INSERT);
    JET_ERR result = 0;
    // gdbm_store returns 1 when an insert meets an existing key. An insert hasn't touched the
    // trees at this point, so there is nothing to take back.
    if (r == 1) {
        result = JET_errKeyDuplicate;
    } else if (r != 0) {
        result = JET_errFailure;
        if (reindex) {
            // The file kept the old row: give it its index entries back.
            std::swap(t->row, t->saved);
            IndexInsertRow(t);
            std::swap(t->row, t->saved);
        }
    } else if (!replace || reindex) {
        // Entered only after the file has accepted the row, so that no node refers to a row that
        // isn't stored.
        IndexInsertRow(t);
        if (lost)
            follow_row(t);
    }
    // The buffer is dropped on success and on a failed store alike; the row has to be sought again
    // before it can be read.
    free_row(t);
    return result;
}

JET_ERR JetDelete(JET_SESID, JET_TABLEID t) {
    STORE_CALL_POINT();
    if (!t || !t->row || t->keylen <= 0 || !current_rows)
        return JET_errFailure;
    datum key = {(char *)t->row, t->keylen};
    if (gdbm_delete(current_rows, key) != 0)
        return JET_errFailure;
    // The cursor has to leave the node before IndexDeleteRow frees it. After a walk begun at the
    // first record it steps back, so that the next forward move lands on the row behind the
    // deleted one. If the deleted row was the first, before_first makes that move start at the new
    // first row.
    if (t->curidx >= 0)
        CursorStep(t, t->enddir == 1 ? -1 : 1);
    IndexDeleteRow(t, t->row);
    return 0;
}

// ---- Loading, backup, restore -------------------------------------------------------------------

JET_ERR StoreLoadIndexes(JET_SESID) {
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *d = current_entry();
    if (!d)
        return JET_errFailure;
    // A rows file without any record also ends here with JET_errFailure.
    datum key = gdbm_firstkey(d->rows);
    if (!key.dptr)
        return JET_errFailure;
    JET_ERR result = 0;
    while (key.dptr) {
        datum val = gdbm_fetch(d->rows, key);
        TableDef *t = nullptr;
        // A stored row doesn't name its table and is matched by its length alone, so the tables of
        // one database need different row lengths.
        for (auto *s : d->slots)
            if (s && val.dptr && s->def->rowlen == val.dsize)
                t = s->def;
        // A row must be of an open table and keyed by its own first bytes, within column 0. A
        // damaged row is left out of the indexes and the rows after it are still entered.
        if (!t || t->ncols < 1 || key.dsize <= 0 || key.dsize > t->col[0].width ||
            memcmp(key.dptr, val.dptr, (size_t)key.dsize) != 0) {
            free(val.dptr);
            result = JET_errFailure;
            // The next key is fetched before the current one is freed, because gdbm_nextkey finds
            // its place by it.
            datum next = gdbm_nextkey(d->rows, key);
            free(key.dptr);
            key = next;
            continue;
        }
        // IndexInsertRow reads the row from the definition, so the stored row is lent to it and
        // the table's own row and keylen are put back afterwards. The nodes hold copies, so the
        // fetched block can be freed.
        uint8_t *row = t->row;
        int32_t keylen = t->keylen;
        t->row = (uint8_t *)val.dptr;
        t->keylen = key.dsize;
        IndexInsertRow(t);
        free(val.dptr);
        t->row = row;
        t->keylen = keylen;
        datum next = gdbm_nextkey(d->rows, key);
        free(key.dptr);
        key = next;
    }
    return result;
}

void StoreLock(void) {
    UxEnterCriticalSection(&access_lock);
}

void StoreUnlock(void) {
    UxLeaveCriticalSection(&access_lock);
}

JET_ERR JetBackup(const char *directory, uint32_t, void *) {
    if (!directory)
        return 0;
    // Held for both copies, so that callers working under StoreLock can't change records between
    // them.
    UxLockHolder access(&access_lock);
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *d = current_entry();
    if (!d)
        return JET_errObjectNotFound;
    // Writes out what gdbm still holds, as the copy reads the file and not the open handle.
    gdbm_sync(d->rows);
    if (schema)
        gdbm_sync(schema);
    JET_ERR r = copy_file(d->path, std::string(directory) + base_name(d->path));
    if (r == 0)
        r = copy_file(schema_path(), std::string(directory) + "/schema.gdb");
    return r;
}

JET_ERR JetRestore(const char *directory, void *) {
    if (!directory)
        return JET_errFailure;
    UxLockHolder access(&access_lock);
    UxLockHolder hold(&catalog_lock);
    StoreDatabase *d = current_entry();
    bool was_open = d != nullptr;
    // With no open database only the files are put back, under the path of an entry without a
    // handle; a later JetCreateDatabase opens them.
    if (!d)
        for (auto &e : databases)
            if (!e.rows) {
                d = &e;
                break;
            }
    if (!d)
        return JET_errFailure;
    // copy_file renames new files over the old ones, and a handle left open would go on using the
    // replaced file.
    if (was_open) {
        gdbm_sync(d->rows);
        gdbm_close(d->rows);
        d->rows = nullptr;
        current_rows = nullptr;
        if (schema) {
            gdbm_close(schema);
            schema = nullptr;
        }
    }
    if (!d->path[0])
        snprintf(d->path, sizeof d->path, "%s", root_path("/wins/wins.gdb").c_str());
    JET_ERR r = copy_file(std::string(directory) + base_name(d->path), d->path);
    if (r == 0 && copy_file(std::string(directory) + "/schema.gdb", schema_path()) != 0)
        r = JET_errFailure;
    // The files are opened again even when a copy failed, so that the store doesn't stay closed.
    if (was_open) {
        d->rows = open_gdbm(d->path);
        schema = open_gdbm(schema_path().c_str());
        current_rows = d->rows;
        if (!d->rows || !schema)
            return JET_errFailure;
        // The trees describe the rows from before the restore and are emptied first. The
        // definitions of open tables stay as they are in memory. StoreLoadIndexes takes
        // catalog_lock again, so the lock has to allow a second entry by its owner.
        for (auto *s : d->slots)
            if (s)
                IndexClear(s->def);
        StoreLoadIndexes(0);
    }
    return r;
}

} // extern "C"

// The same lock that StoreLock enters, for callers that need the lock object itself.
UxCriticalSection *StoreAccessLock(void) {
    return &access_lock;
}

void StoreReset(void) {
    UxLockHolder hold(&catalog_lock);
    for (auto &d : databases) {
        for (auto *&s : d.slots) {
            if (!s)
                continue;
            // Has to come before the definition is freed, since the tree roots lie in it. Table
            // handles given out earlier are invalid after this loop.
            IndexClear(s->def);
            free_segments(s->def);
            free(s->def->row);
            free(s->def->saved);
            free(s->def);
            free(s);
            s = nullptr;
        }
        if (d.rows)
            gdbm_close(d.rows);
        d = StoreDatabase{};
    }
    if (schema)
        gdbm_close(schema);
    schema = nullptr;
    current_rows = nullptr;
    // Freeing the nodes clears only the position; the flags for standing before the first or after
    // the last entry are reset here.
    StoreCursor = StoreCursorState{};
}
