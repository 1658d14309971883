// Core directory searches: SEARCH, FIND and FIND_UNIQUE hand out 43-byte 8.3 entries, each with
// the 21-byte resume key by which the client continues; FIND_CLOSE and FIND_CLOSE2 end searches.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

#define SEARCH_KEYSIZE 21
#define SEARCH_ENTRYSIZE 43

// Resume key fields.
#define SEARCH_KEY_COUNTER 0
#define SEARCH_KEY_PATTERN 1 // 8 + 3 bytes, blank padded, upper case
#define SEARCH_KEY_SID 12
#define SEARCH_KEY_INDEX 13
#define SEARCH_KEY_DIRINO 15
#define SEARCH_KEY_CLIENT 17

// Entry fields after the key.
#define SEARCH_ENT_ATTR 21
#define SEARCH_ENT_TIME 22
#define SEARCH_ENT_DATE 24
#define SEARCH_ENT_SIZE 26
#define SEARCH_ENT_NAME 30

// The most entries one reply of the request can carry (the reply buffer and the one-byte resume
// index bound it).
int search_capacity(const SmbRequest *req);

void smb_search(SmbRequest *req); // 0x81 SEARCH, 0x82 FIND, 0x83 FIND_UNIQUE
void smb_findclose(SmbRequest *req);
void smb_findclose2(SmbRequest *req);
