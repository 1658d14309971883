// Server settings kept in the registry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "secstore/registry.h"

// The module's HKEY_LOCAL_MACHINE handle, connected on first use (HKEY_LOCAL_MACHINE itself when
// the connection fails).
REGISTRY_HANDLE *srvreg_hklm(void);
// The module's start-up for a process of its own: srvreg_load. 0, or 1 when an allocation fails.
extern "C" int SrvLocalRegistryInit(void);
int srvreg_load(void);
int srvreg_triggers(void);
void srvreg_default_nativeos(char *out, size_t size);
const char *srvreg_nativeos(void);
const char *srvreg_nativelm(void);
const char *srvreg_netadminpath(void);
const char *srvreg_userpath(void);
const char *srvreg_softext(void);
const char *srvreg_nullsessionshares(void);
void srvreg_getalertnames(char *buf, uint32_t size);
int srvreg_setcomment(const char *text);
int srvreg_setautodisconnect(uint32_t n);
int srvreg_setalertnames(const char *text);
int srvreg_sethidden(uint32_t n);
int srvreg_setannounce(uint32_t n);
int srvreg_seterroralert(uint32_t n);
int srvreg_setlogonalert(uint32_t n);
int srvreg_setaccessalert(uint32_t n);
int srvreg_setauditsize(uint32_t kilobytes);
