// The spooler's bridge to the print model: printers are print queues, ports are destinations;
// LAN Manager print errors become the Win32 errors spoolss clients expect.
#include "srvprint/print.h"
#include "srvprint/spool.h"

#include "core/messages.h"

uint32_t SpoolerMapPrintError(uint32_t lmerror) {
    switch (lmerror) {
    case 2150: // queue not found
    case 2151: // job not found
        return 1801;
    case 2152: // destination not found
        return 1796;
    case 2153: // destination exists
    case 2154: // queue exists
        return 1802;
    case 2155: // queue full
    case 2156: // no room for the job
    case 2157: // no room for the destination
        return 61;
    case 2160: // print processor not responding
    case 2168: // print processor not found
        return 1798;
    case 2165: // spooler out of memory
        return 14;
    case 2166: // driver not found
        return 1797;
    case 2167: // datatype invalid
        return 1804;
    default:
        return 1906;
    }
}

void SpoolerSetPrintError(uint32_t lmerror) {
    SetLastError(SpoolerMapPrintError(lmerror));
}

uint32_t SpoolerUsualFailure(void) {
    return PrintSpoolerCheck(0) == -1 ? 2161 : 2140;
}

std::string SpoolerJoinDestNames(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
        if (!out.empty())
            out += ',';
        out += n == "ozknul" ? "FILE:" : n;
    }
    return out;
}
