// The remote-boot calls of remote administration (APIs 186 to 197). The changing calls take
// part in a three-phase lock protocol: phase 0 locks the database for the calling session and
// checks, phase 1 checks and writes and releases, phase 2 releases.
#pragma once

struct SmbRequest;

// API 186: workstations, all or by profile (mode 0 that profile, 1 the others, 2 all).
int rplapi_wkstaenum(SmbRequest *req);
// API 187: one workstation.
int rplapi_wkstagetinfo(SmbRequest *req);
// API 188: changes a workstation.
int rplapi_wkstasetinfo(SmbRequest *req);
// API 189: adds a workstation.
int rplapi_wkstaadd(SmbRequest *req);
// API 190: deletes a workstation.
int rplapi_wkstadel(SmbRequest *req);
// API 191: profiles, all or by workstation.
int rplapi_profileenum(SmbRequest *req);
// API 192: one profile.
int rplapi_profilegetinfo(SmbRequest *req);
// API 193: changes a profile.
int rplapi_profilesetinfo(SmbRequest *req);
// API 194: adds a profile for a configuration.
int rplapi_profileadd(SmbRequest *req);
// API 195: deletes a profile.
int rplapi_profiledel(SmbRequest *req);
// API 196: copies a profile under a new name.
int rplapi_profileclone(SmbRequest *req);
// API 197: configurations.
int rplapi_configenum(SmbRequest *req);
