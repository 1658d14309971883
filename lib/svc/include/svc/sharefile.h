// The share file /var/opt/lanman/sharefile (under the installation root): a header record whose
// first byte is zero and which holds the version tag from byte 1, then share records of the
// version's size back to back. A record whose first byte is zero is a free slot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "secstore/share.h"

constexpr size_t SHAREFILE_V1_RECORD = 1400; // "sharefile"
constexpr size_t SHAREFILE_V2_RECORD = 1500; // "ShareQvu4.0"

std::string sharefile_path();
// The byte image of a share record (little-endian, field by field).
void sharefile_pack(const SHAREENTRY *e, unsigned char rec[SHAREFILE_V2_RECORD]);
// A record of 1400 or 1500 bytes into e: strings end inside their fields and a sequence count
// above 300 counts the bytes up to the first zero byte.
void sharefile_unpack(const unsigned char *rec, size_t size, SHAREENTRY *e);
// 1 or 2 for a header record, else 0.
int sharefile_version(const unsigned char *rec, size_t size);

// Calls fn for every used record of the file (fn false stops the walk): 0, or -1 when the file
// cannot be read, has no known header or ends inside a record.
int sharefile_read(const char *path, const std::function<bool(const SHAREENTRY &)> &fn);
// Writes a new file of version 1 or 2 with the entries: 0 or -1.
int sharefile_write(const char *path, int version, const SHAREENTRY *entries, size_t count);
