// Remote administration of the server's own configuration: NetServerGetInfo (13),
// NetServerSetInfo (14), NetServerDiskEnum (15), NetRemoteTOD (91) and NetWkstaGetInfo (63).
#pragma once

struct SmbRequest;

int rap_servergetinfo(SmbRequest *req);
int rap_serversetinfo(SmbRequest *req);
int rap_serverdiskenum(SmbRequest *req);
int rap_remotetod(SmbRequest *req);
int rap_wkstagetinfo(SmbRequest *req);
