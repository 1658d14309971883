// Remote administration of names and path names: NetPathType (136), NetPathCanonicalize (137),
// NetPathCompare (138), NetNameValidate (139), NetNameCanonicalize (140), NetNameCompare (141).
#pragma once

struct SmbRequest;

int canon_pathtype(SmbRequest *req);
int canon_path(SmbRequest *req);
int canon_pathcompare(SmbRequest *req);
int canon_namevalidate(SmbRequest *req);
int canon_name(SmbRequest *req);
int canon_namecompare(SmbRequest *req);
