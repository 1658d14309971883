// Private hooks of the name and datagram units, for their tests: the rules applied to a given
// node name and process id.
#pragma once

// The server's name for node (as getozkname builds it from uname) into out (16 bytes), and the
// listen-name count into *err.
void ozkname_compute(const char *node, char *out, int *err);

// The process's own datagram name for node and pid: 16 bytes, blank-padded, suffix 0.
void dg_ownname(char *out, const char *node, unsigned long pid);
