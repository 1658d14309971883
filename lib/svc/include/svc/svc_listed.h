// Whether a service is among the ones the server runs (lanman.ini srvservices of [server]).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 when name is listed, else -1.
int svc_listed(const char *name);

#ifdef __cplusplus
}
#endif
