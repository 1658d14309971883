// Remote administration of user accounts: NetUserEnum (53), NetUserAdd (54, 113), NetUserDel
// (55), NetUserGetInfo (56), NetUserSetInfo (57, 114), NetUserPasswordSet (58, 115),
// NetUserGetGroups (59), NetUserSetGroups (109), NetUserModalsGet (110), NetUserModalsSet (111),
// the resumable enumeration (131), NetUserValidate2 (146) and the challenge response check
// (159).
#pragma once

struct SmbRequest;

int user_enum(SmbRequest *req);
int user_enum2(SmbRequest *req);
int user_add(SmbRequest *req);
int user_add2(SmbRequest *req);
int user_del(SmbRequest *req);
int user_getinfo(SmbRequest *req);
int user_setinfo(SmbRequest *req);
int user_setinfo2(SmbRequest *req);
int user_passwordset(SmbRequest *req);
int user_passwordset2(SmbRequest *req);
int user_getgroups(SmbRequest *req);
int user_setgroups(SmbRequest *req);
int user_modalsget(SmbRequest *req);
int user_modalsset(SmbRequest *req);
int user_validate2(SmbRequest *req);
int user_checkresponse(SmbRequest *req);
