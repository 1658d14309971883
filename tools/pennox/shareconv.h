// The share record in the forms the administrator reads and types: permission and type letters,
// byte sequences as hexadecimal text, the quoted line of a share entry, the field texts of a
// listing, and the checks a new share passes before it is stored.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "secstore/share.h"

// Fields of a share entry line, in line order.
enum {
    SF_NAME,
    SF_TYPE,
    SF_REMARK,
    SF_PERM,
    SF_MAXUSERS,
    SF_PATH,
    SF_PASSWD,
    SF_CMDSTRING,
    SF_PRESET_CNT,
    SF_PRESET,
    SF_POST_CNT,
    SF_POST,
    SF_PRIORITY,
    SF_START,
    SF_STOP,
    SF_SEPARATOR,
    SF_PARAMETERS,
    SF_QREMARK,
    SF_COUNT
};

struct ShareFields {
    std::string field[SF_COUNT];
};

constexpr int SHARE_NFIELDS = 20;     // the field numbers of a listing
constexpr size_t SHARE_SEQ_MAX = 300; // bytes of a preset or postset sequence
constexpr size_t SHARE_LINE_MAX = 999;
extern const char kDefaultParameters[];

// 0 disk, 1 printer, 2 character device, 3 IPC from the first letter; -1 for any other.
int share_type_of(const char *text);
// The letters of a permission value; false when one is not a permission letter.
bool share_perm_parse(const char *text, uint16_t *flags);
std::string share_perm_text(uint16_t flags);
// A decimal number of at most max; an empty text is 0.
bool share_number(const char *text, unsigned long max, unsigned long *value);
// Tokens of one or two hexadecimal digits separated by blanks, commas, semicolons, colons or tabs;
// false for a bad token or more than SHARE_SEQ_MAX bytes.
bool share_seq_parse(const char *text, unsigned char *bytes, size_t *count);
std::string share_seq_text(const unsigned char *bytes, uint32_t count);
// The name check of the network client, and "." and ".." refused.
bool share_name_valid(const char *name);
// The access mask of the Everyone entry of a share's ACL for its permission flags (the entry
// denies when no permission bit is set).
uint32_t share_acl_mask(uint16_t flags);

// Splits one line of eighteen quoted fields; false (with the reason) for a line that was longer
// than SHARE_LINE_MAX characters (whole false) or whose quotes are not paired.
bool share_parse_line(const char *line, bool whole, ShareFields *out, std::string *why);
// The checked record of a new share: fields bounded, upper-cased, defaults applied and validated
// in order. keep_password stores the password as given. False with the message to print.
bool share_from_fields(const ShareFields &f, bool keep_password, const char *admin_home,
                       SHAREENTRY *out, std::string *why);
// Field n (1-20) as a listing shows it (listing) or as a single field prints it.
std::string share_field_text(const SHAREENTRY *e, int n, bool listing);
