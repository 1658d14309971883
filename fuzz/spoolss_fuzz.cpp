// spoolss behind the connection-oriented server: the rpcif target's bed (the SMB target's world)
// with the real spooler over a print driver double of two printers in one class, its queue
// shared as "PRINTQ". The input is that of rpcif_fuzz with spoolss as the only interface: byte 0
// is read and ignored, the bed binds and opens the server's own printer handle, then the
// records {flags, u16 length, opnum + stub} (flags bit 0: the stub starts with that handle).
#define RPCIF_SPOOLER 1
#include "rpcif_fuzz.cpp"
