// Inside the name database: helpers that its units share.
#pragma once

#include "wins/nmsdb.h"

namespace nmsdb {

uint32_t Get32(const uint8_t *p);
uint64_t Get64(const uint8_t *p);
void Put32(uint8_t *p, uint32_t v);
void Put64(uint8_t *p, uint64_t v);

// Event 0xC001106C with the table store's code.
void StoreFailed(JET_ERR e, const char *file, int line);
// A stored name as an event insert: the first 15 bytes up to a NUL, trailing blanks cut, and the
// 16th byte in hexadecimal ("HOST[20]").
void NameText(const uint8_t *name, uint32_t length, char out[64]);
// Event 0xC00110B6 with the name as insert.
void ReportBadRow(const uint8_t *name, uint32_t length, const char *file, int line);

// The current NamAddTbl row of the session, unpacked; the flag bits above 7 are cleared.
JET_ERR CurrentRow(NameDbSession *s, NmsDbRow *row);
// Positions NamAddTbl (NETBIOSNAME current) on the row of the stored name.
JET_ERR SeekName(NameDbSession *s, const uint8_t *name, uint32_t length);

// What a walk over many rows makes of a row it meets.
enum RowKind { ROW_NAME, ROW_MARKER, ROW_DAMAGED };
// A name row has a sound stored name and an owner id below 100; the marker row is the marker
// name under owner 250; everything else is damaged.
RowKind ClassifyRow(const NmsDbRow &row);

} // namespace nmsdb
