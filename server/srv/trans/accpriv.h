// What the units of the user accounts layer share (accounts.cpp, accuserget.cpp,
// accuserset.cpp, accpolicy.cpp, accgroups.cpp).
#pragma once

#include "srvtrans/accounts.h"

#include "ledger/sam.h"

constexpr NTSTATUS kNoneMapped = 0xC0000073;
constexpr uint32_t kDaclPart = 4; // the DACL of a security descriptor
constexpr NTSTATUS kMoreEntries = 0x105;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;

// A counted string over s (at most 0xFFFE bytes), not copied.
MBSCHAR_STRING mbs(const char *s);
void put32(unsigned char *p, uint32_t v);
void free_groups(SAMPR_GET_GROUPS_BUFFER *g);
void free_names(SAMPR_RETURNED_USTRING_ARRAY *n);
// One name looked up in a domain: its relative id and use.
NTSTATUS lookup_one(SAMPR_HANDLE domain, const char *name, uint32_t *rid, uint32_t *use);
// The DACL of a user's security descriptor (an lmmalloc'd copy, null when it has none).
int acc_getdacl(SAMPR_HANDLE user, PACL *dacl);
void free_batch(SAMPR_ENUMERATION_BUFFER *b);
