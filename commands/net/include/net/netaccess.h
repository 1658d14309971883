// net access: the routines behind the handlers, for the unit tests and the benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// An audit word of /SUCCESS or /FAILURE: an exclusive word must stand alone.
struct AuditWord {
    const char *word;
    int exclusive;
    unsigned bits;
};
extern const AuditWord success_table[], failure_table[];

// The network name of a typed resource ("/" made "\", a redirected drive replaced by its
// remote name); out holds size bytes.
void expand_path(char *resource, char *out, size_t size);
// 1 (/TRAIL or /TRAIL:YES), -1 (/TRAIL:NO) or 0 (no /TRAIL); another value ends with 3952.
int check_audit(void);
// The audit attribute of the /SUCCESS and /FAILURE switches.
unsigned assemble_audit(void);
// The OR of the bits of a ";" or "," separated list of table words; a bad list ends with 3505.
unsigned parse_acc_args(const char *list, const AuditWord *table);
// The permission word of a setting's letters ("Y" the resource's default, "N" or "" none).
unsigned set_perm_bits(const char *resource, const char *value);
// The text of an attribute's success and failure audits, in a buffer the caller frees
// (lmfree).
char *audit_str(unsigned attribute);
// Prints the records of a listing that lie in buf (len bytes, count records as NetAccessEnum
// places them), sorted, under the typed resource; a malformed record ends with 2140.
void access_print_tree(const char *typed, const char *buf, size_t len, unsigned count);

} // extern "C"
