// The spoolss server: the stub frame over the interface's description with one stub per
// operation number, calling the spooler's managers through a table that tests replace.
#pragma once

#include "rpcifs/spoolss.h"
#include "srvspool/spmgr.h"

// The managers the stubs call, one per operation and named like it, and the printer handle's
// rundown. Filled with the spooler's routines; a test puts its own in.
#define SPOOLSS_MANAGERS(X)                                                                        \
    X(RpcEnumPrinters)                                                                             \
    X(RpcOpenPrinter)                                                                              \
    X(RpcSetJob)                                                                                   \
    X(RpcGetJob)                                                                                   \
    X(RpcEnumJobs)                                                                                 \
    X(RpcAddPrinter)                                                                               \
    X(RpcDeletePrinter)                                                                            \
    X(RpcSetPrinter)                                                                               \
    X(RpcGetPrinter)                                                                               \
    X(RpcAddPrinterDriver)                                                                         \
    X(RpcEnumPrinterDrivers)                                                                       \
    X(RpcGetPrinterDriver)                                                                         \
    X(RpcGetPrinterDriverDirectory)                                                                \
    X(RpcDeletePrinterDriver)                                                                      \
    X(RpcAddPrintProcessor)                                                                        \
    X(RpcEnumPrintProcessors)                                                                      \
    X(RpcGetPrintProcessorDirectory)                                                               \
    X(RpcStartDocPrinter)                                                                          \
    X(RpcStartPagePrinter)                                                                         \
    X(RpcWritePrinter)                                                                             \
    X(RpcEndPagePrinter)                                                                           \
    X(RpcAbortPrinter)                                                                             \
    X(RpcReadPrinter)                                                                              \
    X(RpcEndDocPrinter)                                                                            \
    X(RpcAddJob)                                                                                   \
    X(RpcScheduleJob)                                                                              \
    X(RpcGetPrinterData)                                                                           \
    X(RpcSetPrinterData)                                                                           \
    X(RpcWaitForPrinterChange)                                                                     \
    X(RpcClosePrinter)                                                                             \
    X(RpcAddForm)                                                                                  \
    X(RpcDeleteForm)                                                                               \
    X(RpcGetForm)                                                                                  \
    X(RpcSetForm)                                                                                  \
    X(RpcEnumForms)                                                                                \
    X(RpcEnumPorts)                                                                                \
    X(RpcEnumMonitors)                                                                             \
    X(RpcAddPort)                                                                                  \
    X(RpcConfigurePort)                                                                            \
    X(RpcDeletePort)                                                                               \
    X(RpcCreatePrinterIC)                                                                          \
    X(RpcPlayGdiScriptOnPrinterIC)                                                                 \
    X(RpcDeletePrinterIC)                                                                          \
    X(RpcAddPrinterConnection)                                                                     \
    X(RpcDeletePrinterConnection)                                                                  \
    X(RpcPrinterMessageBox)                                                                        \
    X(RpcAddMonitor)                                                                               \
    X(RpcDeleteMonitor)                                                                            \
    X(RpcDeletePrintProcessor)                                                                     \
    X(RpcAddPrintProvidor)                                                                         \
    X(RpcDeletePrintProvidor)                                                                      \
    X(RpcEnumPrintProcessorDatatypes)                                                              \
    X(RpcResetPrinter)                                                                             \
    X(RpcGetPrinterDriver2)                                                                        \
    X(RpcClientFindFirstPrinterChangeNotification)                                                 \
    X(RpcFindNextPrinterChangeNotification)                                                        \
    X(RpcFindClosePrinterChangeNotification)                                                       \
    X(RpcRouterFindFirstPrinterChangeNotificationOld)                                              \
    X(RpcReplyOpenPrinter)                                                                         \
    X(RpcRouterReplyPrinter)                                                                       \
    X(RpcReplyClosePrinter)                                                                        \
    X(RpcAddPortEx)                                                                                \
    X(RpcRemoteFindFirstPrinterChangeNotification)                                                 \
    X(RpcSpoolerInit)                                                                              \
    X(RpcResetPrinterEx)                                                                           \
    X(RpcRemoteFindFirstPrinterChangeNotificationEx)                                               \
    X(RpcRouterReplyPrinterEx)                                                                     \
    X(RpcRouterRefreshPrinterChangeNotification)                                                   \
    X(RpcSetAllocFailCount)                                                                        \
    X(RpcOpenPrinterEx)                                                                            \
    X(RpcAddPrinterEx)                                                                             \
    X(RpcSetPort)                                                                                  \
    X(RpcEnumPrinterData)                                                                          \
    X(RpcDeletePrinterData)

struct SpoolssManagers {
#define SPOOLSS_MEMBER(n) decltype(&::n) n;
    SPOOLSS_MANAGERS(SPOOLSS_MEMBER)
#undef SPOOLSS_MEMBER
    void (*PrinterRundown)(void *context);
};

// The table in use; spoolss_default_managers() gives the spooler's own.
extern SpoolssManagers spoolss_managers;
SpoolssManagers spoolss_default_managers();

extern "C" {
// The two handle kinds' rundowns: a printer handle is released as RpcClosePrinter releases it,
// an information context needs nothing.
void PRINTER_HANDLE_rundown(void *context);
void GDI_HANDLE_rundown(void *context);
}

// The server side of spoolss (its dispatch table in opnum order), made on first use.
ndrstub::Server &spoolss_server();
// Its interface record, which the registration table takes.
RpcInterfaceRecord *spoolss_server_record(void);
