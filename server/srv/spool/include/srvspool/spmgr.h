// The spoolss managers the server stubs call, one per operation, and the context rundown.
#pragma once

#include <stdint.h>

struct SpoolerContextHandle;

// {byte count, DEVMODE}: valid when the count is 0 or equals dmSize + dmDriverExtra (>= 72).
struct SpoolerDevModeContainer {
    uint32_t count;
    const unsigned char *devmode;
};

// {level, PRINTER_INFO structure of that level}.
struct SpoolerPrinterContainer {
    uint32_t level;
    void *info;
};

// {byte count, self-relative security descriptor}: both present or both absent.
struct SpoolerSecurityContainer {
    uint32_t count;
    const unsigned char *sd;
};

// {level, client information of that level}.
struct SpoolerClientContainer {
    uint32_t level;
    const void *info;
};

extern "C" {
// 1 when the DEVMODE container's count is 0 (no DEVMODE), or is at least 72 and equals
// dmSize + dmDriverExtra (the 16-bit words at 68 and 70).
int SpoolerCheckDevModeContainer(uint32_t count, const unsigned char *devmode);

uint32_t RpcOpenPrinter(const char *name, SpoolerContextHandle **handle, const char *datatype,
                        const SpoolerDevModeContainer *devmode, uint32_t access);
uint32_t RpcOpenPrinterEx(const char *name, SpoolerContextHandle **handle, const char *datatype,
                          const SpoolerDevModeContainer *devmode, uint32_t access,
                          const SpoolerClientContainer *client);
uint32_t RpcEnumPrinters(uint32_t flags, const char *name, uint32_t level, unsigned char *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned);
uint32_t RpcGetPrinter(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                       uint32_t size, uint32_t *needed);
uint32_t RpcSetPrinter(SpoolerContextHandle *handle, const SpoolerPrinterContainer *info,
                       const SpoolerDevModeContainer *devmode,
                       const SpoolerSecurityContainer *security, uint32_t command);
uint32_t RpcAddPrinter(const char *server, const SpoolerPrinterContainer *info,
                       const SpoolerDevModeContainer *devmode,
                       const SpoolerSecurityContainer *security, SpoolerContextHandle **handle);
uint32_t RpcAddPrinterEx(const char *server, const SpoolerPrinterContainer *info,
                         const SpoolerDevModeContainer *devmode,
                         const SpoolerSecurityContainer *security,
                         const SpoolerClientContainer *client, SpoolerContextHandle **handle);
uint32_t RpcDeletePrinter(SpoolerContextHandle *handle);
uint32_t RpcResetPrinter(SpoolerContextHandle *handle, const char *datatype,
                         const SpoolerDevModeContainer *devmode);
uint32_t RpcResetPrinterEx(SpoolerContextHandle *handle, const char *datatype,
                           const SpoolerDevModeContainer *devmode, uint32_t flags);
uint32_t RpcEnumPorts(const char *server, uint32_t level, unsigned char *buffer, uint32_t size,
                      uint32_t *needed, uint32_t *returned);
uint32_t RpcEnumPrintProcessors(const char *server, const char *environment, uint32_t level,
                                unsigned char *buffer, uint32_t size, uint32_t *needed,
                                uint32_t *returned);
uint32_t RpcEnumPrintProcessorDatatypes(const char *server, const char *processor, uint32_t level,
                                        unsigned char *buffer, uint32_t size, uint32_t *needed,
                                        uint32_t *returned);
uint32_t RpcClosePrinter(SpoolerContextHandle **handle);
void SpoolerContextRundown(void *context);
uint32_t RpcEnumMonitors(const char *server, uint32_t level, unsigned char *buffer, uint32_t size,
                         uint32_t *needed, uint32_t *returned);
// Managers over the job side's workers (jobs, documents, drivers, forms, printer data).
uint32_t RpcSetJob(SpoolerContextHandle *handle, uint32_t job, const SpoolerPrinterContainer *info,
                   uint32_t command);
uint32_t RpcGetJob(SpoolerContextHandle *handle, uint32_t job, uint32_t level,
                   unsigned char *buffer, uint32_t size, uint32_t *needed);
uint32_t RpcEnumJobs(SpoolerContextHandle *handle, uint32_t first, uint32_t count, uint32_t level,
                     unsigned char *buffer, uint32_t size, uint32_t *needed, uint32_t *returned);
uint32_t RpcAddPrinterDriver(const char *server, const SpoolerPrinterContainer *info);
uint32_t RpcEnumPrinterDrivers(const char *server, const char *environment, uint32_t level,
                               unsigned char *buffer, uint32_t size, uint32_t *needed,
                               uint32_t *returned);
uint32_t RpcGetPrinterDriver(SpoolerContextHandle *handle, const char *environment, uint32_t level,
                             unsigned char *buffer, uint32_t size, uint32_t *needed);
uint32_t RpcGetPrinterDriverDirectory(const char *server, const char *environment, uint32_t level,
                                      unsigned char *buffer, uint32_t size, uint32_t *needed);
uint32_t RpcDeletePrinterDriver(const char *server, const char *environment, const char *driver);
uint32_t RpcStartDocPrinter(SpoolerContextHandle *handle, const SpoolerPrinterContainer *doc,
                            uint32_t *job);
uint32_t RpcStartPagePrinter(SpoolerContextHandle *handle);
uint32_t RpcWritePrinter(SpoolerContextHandle *handle, const unsigned char *data, uint32_t size,
                         uint32_t *written);
uint32_t RpcEndPagePrinter(SpoolerContextHandle *handle);
uint32_t RpcAbortPrinter(SpoolerContextHandle *handle);
uint32_t RpcEndDocPrinter(SpoolerContextHandle *handle);
uint32_t RpcAddJob(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                   uint32_t size, uint32_t *needed);
uint32_t RpcScheduleJob(SpoolerContextHandle *handle, uint32_t job);
uint32_t RpcGetPrinterData(SpoolerContextHandle *handle, const char *value, uint32_t *type,
                           unsigned char *data, uint32_t size, uint32_t *needed);
uint32_t RpcSetPrinterData(SpoolerContextHandle *handle, const char *value, uint32_t type,
                           const unsigned char *data, uint32_t size);
uint32_t RpcAddForm(SpoolerContextHandle *handle, const SpoolerPrinterContainer *form);
uint32_t RpcDeleteForm(SpoolerContextHandle *handle, const char *form);
uint32_t RpcGetForm(SpoolerContextHandle *handle, const char *form, uint32_t level,
                    unsigned char *buffer, uint32_t size, uint32_t *needed);
uint32_t RpcSetForm(SpoolerContextHandle *handle, const char *form,
                    const SpoolerPrinterContainer *info);
uint32_t RpcEnumForms(SpoolerContextHandle *handle, uint32_t level, unsigned char *buffer,
                      uint32_t size, uint32_t *needed, uint32_t *returned);
uint32_t RpcGetPrinterDriver2(SpoolerContextHandle *handle, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed,
                              uint32_t client_major, uint32_t client_minor, uint32_t *server_major,
                              uint32_t *server_minor);
uint32_t RpcEnumPrinterData(SpoolerContextHandle *handle, uint32_t index, char *value,
                            uint32_t value_size, uint32_t *value_needed, uint32_t *type,
                            unsigned char *data, uint32_t data_size, uint32_t *data_needed);
uint32_t RpcDeletePrinterData(SpoolerContextHandle *handle, const char *value);
// The operations that answer 0 and look at none of their arguments.
uint32_t RpcAddPrintProcessor(const char *server, const char *environment, const char *path,
                              const char *name);
uint32_t RpcGetPrintProcessorDirectory(const char *server, const char *environment, uint32_t level,
                                       unsigned char *buffer, uint32_t size, uint32_t *needed);
uint32_t RpcReadPrinter(SpoolerContextHandle *handle, unsigned char *buffer, uint32_t size,
                        uint32_t *read);
uint32_t RpcWaitForPrinterChange(SpoolerContextHandle *handle, uint32_t flags, uint32_t *changed);
uint32_t RpcAddPort(const char *server, uint32_t window, const char *monitor);
uint32_t RpcConfigurePort(const char *server, uint32_t window, const char *port);
uint32_t RpcDeletePort(const char *server, uint32_t window, const char *port);
uint32_t RpcCreatePrinterIC(SpoolerContextHandle *handle, void **ic,
                            const SpoolerDevModeContainer *devmode);
uint32_t RpcPlayGdiScriptOnPrinterIC(void *ic, const unsigned char *in, uint32_t in_size,
                                     unsigned char *out, uint32_t out_size, uint32_t ul);
uint32_t RpcDeletePrinterIC(void **ic);
uint32_t RpcPrinterMessageBox(SpoolerContextHandle *handle, uint32_t error, uint32_t window,
                              const char *text, const char *caption, uint32_t type);
uint32_t RpcAddMonitor(const char *server, const void *container);
uint32_t RpcDeleteMonitor(const char *server, const char *environment, const char *monitor);
uint32_t RpcDeletePrintProcessor(const char *server, const char *environment,
                                 const char *processor);
uint32_t RpcAddPrintProvidor(const char *server, const void *container);
uint32_t RpcDeletePrintProvidor(const char *server, const char *environment, const char *provider);
uint32_t RpcClientFindFirstPrinterChangeNotification(SpoolerContextHandle *handle, uint32_t flags,
                                                     uint32_t options, uint32_t pid,
                                                     const void *container, uint32_t *event);
uint32_t RpcFindNextPrinterChangeNotification(SpoolerContextHandle *handle, uint32_t flags,
                                              uint32_t *changed, const void *options, void **info);
uint32_t RpcFindClosePrinterChangeNotification(SpoolerContextHandle *handle);
uint32_t RpcRouterFindFirstPrinterChangeNotificationOld(SpoolerContextHandle *handle,
                                                        uint32_t flags, uint32_t options,
                                                        const char *client, uint32_t local);
uint32_t RpcReplyOpenPrinter(const char *machine, void **handle, uint32_t local, uint32_t type,
                             uint32_t size, const unsigned char *buffer);
uint32_t RpcRouterReplyPrinter(void *handle, uint32_t flags, uint32_t size,
                               const unsigned char *buffer);
uint32_t RpcReplyClosePrinter(void **handle);
uint32_t RpcAddPortEx(const char *server, const void *port, const void *monitor_data,
                      const char *monitor);
uint32_t RpcRemoteFindFirstPrinterChangeNotification(SpoolerContextHandle *handle, uint32_t flags,
                                                     uint32_t options, const char *client,
                                                     uint32_t local, uint32_t size,
                                                     const unsigned char *buffer);
uint32_t RpcSpoolerInit(const char *server);
uint32_t RpcRemoteFindFirstPrinterChangeNotificationEx(SpoolerContextHandle *handle, uint32_t flags,
                                                       uint32_t options, const char *client,
                                                       uint32_t local, const void *container);
uint32_t RpcRouterReplyPrinterEx(void *handle, uint32_t color, uint32_t flags, uint32_t *result,
                                 uint32_t type, const void *info);
uint32_t RpcRouterRefreshPrinterChangeNotification(SpoolerContextHandle *handle, uint32_t color,
                                                   const void *options, void **info);
uint32_t RpcSetPort(const char *server, const char *port, const void *container);
uint32_t RpcAddPrinterConnection(const char *name);
uint32_t RpcDeletePrinterConnection(const char *name);
uint32_t RpcSetAllocFailCount(void *handle, uint32_t count, uint32_t *allocs, uint32_t *frees,
                              uint32_t *fails);
}
