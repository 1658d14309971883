// Remote administration of the global groups of this server's accounts database: NetGroupEnum
// (47), NetGroupAdd (48), NetGroupDel (49), NetGroupAddUser (50), NetGroupDelUser (51),
// NetGroupGetUsers (52), NetGroupGetInfo (106), NetGroupSetInfo (107) and NetGroupSetUsers (108).
#pragma once

struct SmbRequest;

int group_enum(SmbRequest *req);
int group_add(SmbRequest *req);
int group_del(SmbRequest *req);
int group_adduser(SmbRequest *req);
int group_deluser(SmbRequest *req);
int group_getusers(SmbRequest *req);
int group_getinfo(SmbRequest *req);
int group_setinfo(SmbRequest *req);
int group_setusers(SmbRequest *req);
