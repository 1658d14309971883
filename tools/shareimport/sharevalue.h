// The share definition the registry holds under ...\LanmanServer\Shares\<share name>: its unnamed
// value, a fixed part of 68 bytes (little-endian) whose string offsets count from the start of
// the value, then the NUL-terminated strings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "secstore/share.h"

constexpr size_t SHAREVALUE_FIXED = 68;
constexpr size_t SHAREVALUE_MAX = 1525;

// The record of share name from a value of size bytes: strings cut to their fields, the two
// sequences copied up to their zero byte (at most 300 bytes) with their lengths as stored.
// False when the value is shorter than its fixed part, an offset lies outside it or a string
// does not end inside it.
bool sharevalue_unpack(const unsigned char *value, size_t size, const char *name, SHAREENTRY *e);

// The value of a record, strings in field order after the fixed part (for tests and for
// writing definitions).
std::string sharevalue_pack(const SHAREENTRY *e);
