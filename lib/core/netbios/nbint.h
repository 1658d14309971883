// Internals shared by the transports of the NetBIOS switch.
#pragma once

// Waits for a call on the listening endpoint fd and accepts it on a new endpoint of the network's
// session device, the caller's name into buf. fields: what t_alloc makes room for in the call
// (T_ALL or T_ADDR). The new descriptor, -2 when an event other than a disconnect interrupted the
// listen, else -1 with nb_errno set.
int nb_dolisten_with(int net, int fd, char *buf, int fields);
