// Remote administration of user accounts: NetUserEnum (53), NetUserDel (55), NetUserGetInfo
// (56), NetUserGetGroups (59), NetUserModalsGet (110) and the resumable enumeration (131).
#pragma once

struct SmbRequest;

int user_enum(SmbRequest *req);
int user_enum2(SmbRequest *req);
int user_del(SmbRequest *req);
int user_getinfo(SmbRequest *req);
int user_getgroups(SmbRequest *req);
int user_modalsget(SmbRequest *req);
