// Internals shared by the transports of the NetBIOS switch.
#pragma once

// Waits for a call on the listening endpoint fd and accepts it on a new endpoint of the network's
// session device, the caller's name into buf. fields: what t_alloc makes room for in the call
// (T_ALL or T_ADDR). The new descriptor, -2 when an event other than a disconnect interrupted the
// listen, else -1 with nb_errno set.
int nb_dolisten_with(int net, int fd, char *buf, int fields);
// Waits for a call on fd (a t_call allocated with fields), puts the caller's name into buf and its
// sequence into *seq, and opens a new endpoint on the network's device: the new descriptor, with
// the call in *callp for the caller to free. -1 on failure (-2: an event other than a disconnect
// is pending, the listener is no use), nb_errno set.
struct t_call;
int nb_listen_open(int net, int fd, int fields, char *buf, int *seq, struct t_call **callp);
