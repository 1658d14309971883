// The print spooler interface (spoolss 1.0, operations 0 to 73): its container and level records
// as memory structures and its one description for the stub kit. Strings are multibyte text in
// memory ([string] wide strings on the wire); the counted wide-character arrays inside records
// (driver dependent files, notify strings) travel unconverted. Device-mode and descriptor
// addresses inside printer and job records are plain 32-bit values, never followed.
#pragma once

#include <stdint.h>

#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace spoolss {

// ---- Records ------------------------------------------------------------------------------

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// Level 0, the stress record: the two names are pointers to a single character.
struct PRINTER_INFO_STRESS {
    char *pPrinterName;
    char *pServerName;
    uint32_t cJobs, cTotalJobs, cTotalBytes;
    SYSTEMTIME stUpTime;
    // MaxcRef ... cAddNetPrinters in the published order.
    uint32_t counters[18];
    uint16_t wProcessorArchitecture, wProcessorLevel;
    uint32_t cRefIC, dwReserved2, dwReserved3;
};
struct PRINTER_INFO_1 {
    uint32_t Flags;
    char *pDescription, *pName, *pComment;
};
struct PRINTER_INFO_2 {
    char *pServerName, *pPrinterName, *pShareName, *pPortName, *pDriverName, *pComment, *pLocation;
    uint32_t pDevMode;
    char *pSepFile, *pPrintProcessor, *pDatatype, *pParameters;
    uint32_t pSecurityDescriptor;
    uint32_t Attributes, Priority, DefaultPriority, StartTime, UntilTime, Status, cJobs, AveragePPM;
};
// Levels 3 (descriptor address) and 6 (status) share this shape.
struct PRINTER_INFO_3 {
    uint32_t value;
};
struct PRINTER_INFO_4 {
    char *pPrinterName, *pServerName;
    uint32_t Attributes;
};
struct PRINTER_INFO_5 {
    char *pPrinterName, *pPortName;
    uint32_t Attributes, DeviceNotSelectedTimeout, TransmissionRetryTimeout;
};

struct JOB_INFO_1 {
    uint32_t JobId;
    char *pPrinterName, *pMachineName, *pUserName, *pDocument, *pDatatype, *pStatus;
    uint32_t Status, Priority, Position, TotalPages, PagesPrinted;
    SYSTEMTIME Submitted;
};
struct JOB_INFO_2 {
    uint32_t JobId;
    char *pPrinterName, *pMachineName, *pUserName, *pDocument, *pNotifyName, *pDatatype,
        *pPrintProcessor, *pParameters, *pDriverName;
    uint32_t pDevMode;
    char *pStatus;
    uint32_t pSecurityDescriptor;
    uint32_t Status, Priority, Position, StartTime, UntilTime, TotalPages, Size;
    SYSTEMTIME Submitted;
    uint32_t Time, PagesPrinted;
};
struct JOB_INFO_3 {
    uint32_t JobId, NextJobId, Reserved;
};

struct DRIVER_INFO_1 {
    char *pName;
};
struct DRIVER_INFO_2 {
    uint32_t cVersion;
    char *pName, *pEnvironment, *pDriverPath, *pDataFile, *pConfigFile;
};
struct DRIVER_INFO_3 {
    uint32_t cVersion;
    char *pName, *pEnvironment, *pDriverPath, *pDataFile, *pConfigFile, *pHelpFile, *pMonitorName,
        *pDefaultDataType;
    uint32_t cchDependentFiles;
    uint16_t *pDependentFiles; // UTF-16, cchDependentFiles characters
};

struct DOC_INFO_1 {
    char *pDocName, *pOutputFile, *pDatatype;
};

struct FORM_INFO_1 {
    uint32_t Flags;
    char *pName;
    int32_t cx, cy;                   // size
    int32_t left, top, right, bottom; // imageable area
};

struct MONITOR_INFO_1 {
    char *pName;
};
struct MONITOR_INFO_2 {
    char *pName, *pEnvironment, *pDLLName;
};
struct PROVIDOR_INFO_1 {
    char *pName, *pEnvironment, *pDLLName;
};

struct PORT_INFO_1 {
    char *pPortName;
};
struct PORT_INFO_2 {
    char *pPortName, *pMonitorName, *pDescription;
    uint32_t fPortType, Reserved;
};
struct PORT_INFO_3 {
    uint32_t dwStatus;
    char *pszStatus;
    uint32_t dwSeverity;
};
// Level 0xFFFFFFFF: the monitor data is a pointer to a single byte.
struct PORT_INFO_FF {
    char *pPortName;
    uint32_t cbMonitorData;
    unsigned char *pMonitorData;
};

struct SPLCLIENT_INFO_1 {
    uint32_t dwSize;
    char *pMachineName, *pUserName;
    uint32_t dwBuildNum, dwMajorVersion, dwMinorVersion;
    uint16_t wProcessorArchitecture;
};

// ---- Containers -----------------------------------------------------------------------------

// DEVMODE_CONTAINER, SECURITY_CONTAINER and PORT_VAR_CONTAINER: {byte count, bytes}.
struct BYTE_CONTAINER {
    uint32_t cbBuf;
    unsigned char *pBuf;
};
using DEVMODE_CONTAINER = BYTE_CONTAINER;
using SECURITY_CONTAINER = BYTE_CONTAINER;
using PORT_VAR_CONTAINER = BYTE_CONTAINER;

// {level, record of that level}; a level without an arm arrives with no record.
struct LEVEL_CONTAINER {
    uint32_t Level;
    void *pInfo;
};
using PRINTER_CONTAINER = LEVEL_CONTAINER;
using JOB_CONTAINER = LEVEL_CONTAINER;
using DRIVER_CONTAINER = LEVEL_CONTAINER;
using DOC_INFO_CONTAINER = LEVEL_CONTAINER;
using FORM_CONTAINER = LEVEL_CONTAINER;
using MONITOR_CONTAINER = LEVEL_CONTAINER;
using PROVIDOR_CONTAINER = LEVEL_CONTAINER;
using PORT_CONTAINER = LEVEL_CONTAINER;
using SPLCLIENT_CONTAINER = LEVEL_CONTAINER; // level 1 only: any other is refused (1733)

// ---- Change notification --------------------------------------------------------------------

struct RPC_V2_NOTIFY_OPTIONS_TYPE {
    uint16_t Type, Reserved0;
    uint32_t Reserved1, Reserved2;
    uint32_t Count;
    uint16_t *pFields;
};
struct RPC_V2_NOTIFY_OPTIONS {
    uint32_t Version, Flags, Count;
    RPC_V2_NOTIFY_OPTIONS_TYPE *pTypes;
};

struct NOTIFY_DWORDS {
    uint32_t adwData[2];
};
struct STRING_CONTAINER {
    uint32_t cbBuf;
    uint16_t *pszString; // UTF-16, cbBuf / 2 characters
};
struct SYSTEMTIME_CONTAINER {
    uint32_t cbBuf;
    SYSTEMTIME *pSystemTime;
};
// The notify-data union, selected by the low 16 bits of the record's Reserved word.
union RPC_V2_NOTIFY_INFO_DATA_DATA {
    NOTIFY_DWORDS Dwords;            // 1
    STRING_CONTAINER String;         // 2
    BYTE_CONTAINER Bytes;            // 3 device mode, 5 security descriptor
    SYSTEMTIME_CONTAINER SystemTime; // 4
};
struct RPC_V2_NOTIFY_INFO_DATA {
    uint16_t Type, Field;
    uint32_t Reserved;
    uint32_t Id;
    RPC_V2_NOTIFY_INFO_DATA_DATA Data;
};
// A conformant structure: Count records follow inline.
struct RPC_V2_NOTIFY_INFO {
    uint32_t Version, Flags, Count;
    RPC_V2_NOTIFY_INFO_DATA aData[1];
};

// RPC_V2_UREPLY_PRINTER by value: arm 0, the only one, is a unique notify-information pointer.
union RPC_V2_UREPLY_PRINTER {
    RPC_V2_NOTIFY_INFO *pInfo;
};

// ---- Operations -----------------------------------------------------------------------------

enum Opnum : uint32_t {
    RpcEnumPrinters_op = 0,
    RpcOpenPrinter_op,
    RpcSetJob_op,
    RpcGetJob_op,
    RpcEnumJobs_op,
    RpcAddPrinter_op,
    RpcDeletePrinter_op,
    RpcSetPrinter_op,
    RpcGetPrinter_op,
    RpcAddPrinterDriver_op,
    RpcEnumPrinterDrivers_op,
    RpcGetPrinterDriver_op,
    RpcGetPrinterDriverDirectory_op,
    RpcDeletePrinterDriver_op,
    RpcAddPrintProcessor_op,
    RpcEnumPrintProcessors_op,
    RpcGetPrintProcessorDirectory_op,
    RpcStartDocPrinter_op,
    RpcStartPagePrinter_op,
    RpcWritePrinter_op,
    RpcEndPagePrinter_op,
    RpcAbortPrinter_op,
    RpcReadPrinter_op,
    RpcEndDocPrinter_op,
    RpcAddJob_op,
    RpcScheduleJob_op,
    RpcGetPrinterData_op,
    RpcSetPrinterData_op,
    RpcWaitForPrinterChange_op,
    RpcClosePrinter_op,
    RpcAddForm_op,
    RpcDeleteForm_op,
    RpcGetForm_op,
    RpcSetForm_op,
    RpcEnumForms_op,
    RpcEnumPorts_op,
    RpcEnumMonitors_op,
    RpcAddPort_op,
    RpcConfigurePort_op,
    RpcDeletePort_op,
    RpcCreatePrinterIC_op,
    RpcPlayGdiScriptOnPrinterIC_op,
    RpcDeletePrinterIC_op,
    RpcAddPrinterConnection_op,
    RpcDeletePrinterConnection_op,
    RpcPrinterMessageBox_op,
    RpcAddMonitor_op,
    RpcDeleteMonitor_op,
    RpcDeletePrintProcessor_op,
    RpcAddPrintProvidor_op,
    RpcDeletePrintProvidor_op,
    RpcEnumPrintProcessorDatatypes_op,
    RpcResetPrinter_op,
    RpcGetPrinterDriver2_op,
    RpcClientFindFirstPrinterChangeNotification_op,
    RpcFindNextPrinterChangeNotification_op,
    RpcFindClosePrinterChangeNotification_op,
    RpcRouterFindFirstPrinterChangeNotificationOld_op,
    RpcReplyOpenPrinter_op,
    RpcRouterReplyPrinter_op,
    RpcReplyClosePrinter_op,
    RpcAddPortEx_op,
    RpcRemoteFindFirstPrinterChangeNotification_op,
    RpcSpoolerInit_op,
    RpcResetPrinterEx_op,
    RpcRemoteFindFirstPrinterChangeNotificationEx_op,
    RpcRouterReplyPrinterEx_op,
    RpcRouterRefreshPrinterChangeNotification_op,
    RpcSetAllocFailCount_op,
    RpcOpenPrinterEx_op,
    RpcAddPrinterEx_op,
    RpcSetPort_op,
    RpcEnumPrinterData_op,
    RpcDeletePrinterData_op,
    OperationCount
};

// The operation names in number order (the trace and the counters use them).
inline constexpr const auto &OperationNames = rpcopnames::spoolss;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The one description: operations in number order. The rundowns of the two handle kinds are
// set by the server before first use (null: none).
ndrstub::Stubs &stubs();
void set_rundowns(NdrRundownFn printer, NdrRundownFn gdi);

// The notify-data expression routine (entry 0 of the expression table).
void notify_data_discriminant(NdrStubMessage *msg);

// Types that the tests look at by name.
const ndrdesc::Type *printer_container_type();
const ndrdesc::Type *notify_info_type();

} // namespace spoolss
