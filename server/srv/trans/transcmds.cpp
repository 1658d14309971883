// The transaction commands' rows of the SMB core's command table.
#include "srvsmb/upcalls.h"
#include "srvtrans/ntcreate.h"
#include "srvtrans/nttrans.h"
#include "srvtrans/trans.h"
#include "srvtrans/trans2.h"
#include "srvtrans/xsmb.h"

const SmbTransCommands smb_transcommands = {
    trans_primary,     trans_secondary, trans2_handler, trans2_secondary, nttrans_primary,
    nttrans_secondary, ntcreate_andx,   ntcancel,       xsmb_dispatch,
};
