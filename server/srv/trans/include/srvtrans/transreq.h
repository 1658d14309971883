// The transaction being executed, shared by the intake, the remote-administration engine and the
// reply sender, and the layout of the staged reply words of a transaction response.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

// TransRequest.flags
#define TR_RECVBUF 0x01 // the parameter descriptor has an r item (reply data)
#define TR_SENDBUF 0x02 // it has an s item (request data)
#define TR_SMB 0x04     // the request came over SMB
#define TR_RELAYED 0x08 // relayed by ozk.ctrl; never relayed again

#define TR_NOAPI 0xFFFF

struct TransRequest {
    uint16_t api;
    uint8_t flags;
    char *pdesc;           // parameter descriptor as sent (possibly replaced)
    unsigned char *params; // parameter values, just after the data descriptor
    uint16_t paramlen;     // bytes of the values by the parameter descriptor
    uint16_t paramrest;    // bytes from params to the end of the parameter block
    uint16_t maxparam;
    char *ddesc;
    unsigned char *data;
    uint16_t datalen;
    uint16_t maxdata;
    char *adesc; // auxiliary descriptor; null unless its text ends inside the parameter block
    uint8_t ownpdesc, ownddesc; // the descriptor texts are owned copies (freed with the record)
};

// Staged reply words of a transaction response (SmbRequest.rwords). Until the reply is sent, the
// DataOffset slot carries the converter of a remote-administration reply and the DataDisplacement
// slot the length of the fixed part of its data.
enum {
    TRW_TOTALPARAM = 0,
    TRW_TOTALDATA = 1,
    TRW_RESERVED = 2,
    TRW_PARAMCOUNT = 3,
    TRW_PARAMOFFSET = 4,
    TRW_PARAMDISP = 5,
    TRW_DATACOUNT = 6,
    TRW_DATAOFFSET = 7,
    TRW_DATADISP = 8,
    TRW_SETUPCOUNT = 9,
    TRW_SETUP = 10,
};
#define TRW_CONVERTER TRW_DATAOFFSET
#define TRW_FIXEDLEN TRW_DATADISP
