// What the transport's units share among themselves.
#pragma once

#include <stdint.h>

#include "wins/comm.h"

uint32_t comm_be32(const uint8_t *p);
// Releases the connection's association, closes the socket and drops the connection count.
void comm_close_connection(int socket, Association *a);
