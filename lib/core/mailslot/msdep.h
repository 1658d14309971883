// The datagram call of the NetBIOS unit that remote mailslot writes use. Weak until that unit is
// linked: without it a remote write fails with 111.
#pragma once

extern "C" void Datagram_send(const char *name, unsigned char suffix, const char *data, int length)
    __attribute__((weak));
