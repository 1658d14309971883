// Remote administration of workstation logons, handles, the domain controller and messages:
// NetWkstaUserLogon (132), NetWkstaUserLogoff (133), NetHandleGetInfo (120), NetHandleSetInfo
// (121), NetGetDCName (119) and NetMessageBufferSend (35).
#pragma once

struct SmbRequest;

int wksta_logon(SmbRequest *req);
int wksta_logoff(SmbRequest *req);
int handle_getinfo(SmbRequest *req);
int handle_setinfo(SmbRequest *req);
int getdcname(SmbRequest *req);
int msg_send(SmbRequest *req);

// True when name is the session's own user: the account of that name in the account domain is
// the user of the session's token.
bool wksta_sameuser(const SmbRequest *req, const char *name);
