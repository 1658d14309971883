// The table store of ozk.wins and nsdbtool: databases of two gdbm files (schema.gdb with the table
// definitions, a rows file with the rows of every table), tables of typed columns, indexes of one
// or two columns kept as trees in memory, one make-key/seek/move cursor for the process, prepared
// inserts and replaces, and backup and restore by file copy. Results are 0, a negative error or a
// positive warning (JET_err*, JET_wrn*).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t JET_ERR;
typedef uintptr_t JET_INSTANCE;
typedef uintptr_t JET_SESID;
typedef uint32_t JET_DBID;
typedef uint32_t JET_COLUMNID;
typedef struct TableDef *JET_TABLEID;

#define JET_errSuccess 0
#define JET_errFailure (-1)
#define JET_errDatabaseDuplicate (-1201)
#define JET_errObjectNotFound (-1305)
#define JET_errColumnNotFound (-1507)
#define JET_errRecordNotFound (-1601)
#define JET_errNoCurrentRecord (-1603)
#define JET_errKeyDuplicate (-1605)
#define JET_errDatabaseNotFound (-1804)
#define JET_wrnSeekNotEqual 1039

// Seek flags.
#define JET_bitSeekEQ 0x1u
#define JET_bitSeekLT 0x2u
#define JET_bitSeekLE 0x4u
#define JET_bitSeekGE 0x8u
#define JET_bitSeekGT 0x10u

// Move counts.
#define JET_MoveFirst ((int32_t)0x80000000)
#define JET_MoveLast 0x7FFFFFFF
#define JET_MoveNext 1
#define JET_MovePrevious (-1)

// Key and set flags, update modes.
#define JET_bitNewKey 0x1u
#define JET_bitSetAppendLV 0x1u
#define JET_prepInsert 0
#define JET_prepReplace 2

// Column types that the store knows; only 2, 5 and 9 are ordered in an index.
#define JET_coltypUnsignedByte 2
#define JET_coltypLong 4
#define JET_coltypCurrency 5
#define JET_coltypBinary 9
#define JET_coltypLongBinary 11

#define JET_ColInfo 0

// The column definition of JetAddColumn and JetGetTableColumnInfo (28 bytes); the store reads
// coltyp and writes columnid.
struct JET_COLUMNDEF {
    uint32_t cbStruct;
    JET_COLUMNID columnid;
    uint32_t coltyp;
    uint16_t wCountry;
    uint16_t langid;
    uint16_t cp;
    uint16_t wCollate;
    uint32_t cbMax;
    uint32_t grbit;
};
static_assert(sizeof(JET_COLUMNDEF) == 28);

// Offset inside a column for JetSetColumn (moves on by each length written).
struct JET_SETINFO {
    uint32_t cbStruct;
    uint32_t ibLongValue;
    uint32_t itagSequence;
};

// Offset inside a column for JetRetrieveColumn (size 16).
struct JET_RETINFO {
    uint32_t cbStruct;
    uint32_t ibLongValue;
    uint32_t itagSequence;
    JET_COLUMNID columnidNextTagged;
};
static_assert(sizeof(JET_RETINFO) == 16);

extern "C" {

JET_ERR JetInit(JET_INSTANCE *instance);
JET_ERR JetTerm(JET_INSTANCE instance);
JET_ERR JetSetSystemParameter(JET_INSTANCE *instance, JET_SESID session, uint32_t param,
                              uintptr_t number, const char *text);
JET_ERR JetBeginSession(JET_INSTANCE instance, JET_SESID *session, const char *user,
                        const char *password);
JET_ERR JetEndSession(JET_SESID session, uint32_t flags);

// 0 with new files, -1201 when they exist (or were brought back from the backup directory).
JET_ERR JetCreateDatabase(JET_SESID session, const char *path, const char *connect, JET_DBID *dbid,
                          uint32_t flags);
JET_ERR JetAttachDatabase(JET_SESID session, const char *path, uint32_t flags);
JET_ERR JetOpenDatabase(JET_SESID session, const char *path, const char *connect, JET_DBID *dbid,
                        uint32_t flags);
JET_ERR JetDetachDatabase(JET_SESID session, const char *path);
JET_ERR JetCloseDatabase(JET_SESID session, JET_DBID dbid, uint32_t flags);

JET_ERR JetBeginTransaction(JET_SESID session);
JET_ERR JetCommitTransaction(JET_SESID session, uint32_t flags);
JET_ERR JetRollback(JET_SESID session, uint32_t flags);

JET_ERR JetCreateTable(JET_SESID session, JET_DBID dbid, const char *name, uint32_t pages,
                       uint32_t density, JET_TABLEID *table);
JET_ERR JetOpenTable(JET_SESID session, JET_DBID dbid, const char *name, const void *params,
                     uint32_t paramlen, uint32_t flags, JET_TABLEID *table);
JET_ERR JetCloseTable(JET_SESID session, JET_TABLEID table);

// *columnid brings the column's width in bytes and returns its id.
JET_ERR JetAddColumn(JET_SESID session, JET_TABLEID table, const char *name,
                     const JET_COLUMNDEF *def, const void *defval, uint32_t deflen,
                     JET_COLUMNID *columnid);
JET_ERR JetGetTableColumnInfo(JET_SESID session, JET_TABLEID table, const char *name, void *info,
                              uint32_t size, uint32_t level);
// key: entries "+name\0" ended by a further '\0'; at most 2 columns, at most 3 indexes.
JET_ERR JetCreateIndex(JET_SESID session, JET_TABLEID table, const char *name, uint32_t flags,
                       const char *key, uint32_t keylen, uint32_t density);
JET_ERR JetSetCurrentIndex(JET_SESID session, JET_TABLEID table, const char *name);

JET_ERR JetMakeKey(JET_SESID session, JET_TABLEID table, const void *data, uint32_t length,
                   uint32_t flags);
JET_ERR JetSeek(JET_SESID session, JET_TABLEID table, uint32_t flags);
JET_ERR JetMove(JET_SESID session, JET_TABLEID table, int32_t count, uint32_t flags);

JET_ERR JetPrepareUpdate(JET_SESID session, JET_TABLEID table, uint32_t mode);
// -1 and nothing written when the value (at the set record's offset) would leave the column.
JET_ERR JetSetColumn(JET_SESID session, JET_TABLEID table, JET_COLUMNID column, const void *data,
                     uint32_t length, uint32_t flags, JET_SETINFO *info);
// Copies what lies inside the column; *actual says how much (the key length for column 0).
// -1603 with no current row.
JET_ERR JetRetrieveColumn(JET_SESID session, JET_TABLEID table, JET_COLUMNID column, void *buffer,
                          uint32_t length, uint32_t *actual, uint32_t flags, JET_RETINFO *info);
JET_ERR JetUpdate(JET_SESID session, JET_TABLEID table, void *bookmark, uint32_t size,
                  uint32_t *actual);
JET_ERR JetDelete(JET_SESID session, JET_TABLEID table);

// Copies the rows file and schema.gdb into directory (null: nothing, 0).
JET_ERR JetBackup(const char *directory, uint32_t flags, void *status);
// Copies them back from directory; reopens and reloads a database that was open.
JET_ERR JetRestore(const char *directory, void *status);

// Enters every row of the current rows file into the indexes of the open tables.
JET_ERR StoreLoadIndexes(JET_SESID session);
// The access lock (recursive) around every sequence of record operations.
void StoreLock(void);
void StoreUnlock(void);

} // extern "C"
