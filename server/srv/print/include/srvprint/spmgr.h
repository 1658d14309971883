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
uint32_t RpcAddPrinterConnection(const char *name);
uint32_t RpcDeletePrinterConnection(const char *name);
uint32_t RpcSetAllocFailCount(void *handle, uint32_t count, uint32_t *allocs, uint32_t *frees,
                              uint32_t *fails);
}
