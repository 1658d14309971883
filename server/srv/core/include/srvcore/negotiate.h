// NEGOTIATE: the dialect of a connection, its parameters and the logon challenge.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

#define NEG_NDIALECTS 11

void smb_negotiate(SmbRequest *req);
void negotiate_reply(const DialectRow *row, int index, SmbRequest *req);
void make_challenge(SmbRequest *req);
// Sends the negotiate response for a connection whose request ozk.ctrl read before the hand-off.
void negotiate_passed(int fd, SmbSession *s, int client_index, int row, uint16_t pid, uint16_t mid);

// SecurityMode of an NT response for the signing settings.
uint8_t negotiate_secmode(void);
