// Remote administration of resource permissions: NetAccessGetInfo (43), NetAccessSetInfo (44),
// NetAccessAdd (45) and NetAccessDel (46). A resource name is mapped to the path its security
// descriptor is stored under, and LAN Manager permission lists are translated to and from the
// descriptor.
#pragma once

#include <stdint.h>

#include <string>

#include "core/fsi.h"
#include "secstore/security.h"
#include "srvsmb/paths.h"

struct SmbRequest;

int access_get(SmbRequest *req);
int access_set(SmbRequest *req);
int access_add(SmbRequest *req);
int access_del(SmbRequest *req);

// What a resource name resolves to: the descriptor's path, whether it is a container, the
// mapping of its generic rights, the name shown to the client and, for a file or directory,
// its path id.
struct AccessTarget {
    char path[SRV_PATHSIZE];
    int container;
    int printer; // a print queue: the printer mapping and rights
    int file;    // a file or directory: pid holds its path id when it was wanted
    FSI_pathid pid;
    std::string display;
    const GENERIC_MAPPING *mapping() const;
};

// Resolves a resource name ("C:\dir\f", "\\server\share[\path]", "\PIPE\x", "\PRINT\q"). The
// path id and the display name are resolved only when asked for. 0, 5, 53, 87, 2161, 2222 or
// 2310.
int access_resolve(SmbRequest *req, const char *name, AccessTarget *t, bool want_pid,
                   bool want_display);

// LAN Manager permission bits to the NT access mask of the resource's ACEs, and back.
uint32_t access_tomask(const AccessTarget &t, uint16_t bits);
uint16_t access_tobits(const AccessTarget &t, uint32_t mask);
