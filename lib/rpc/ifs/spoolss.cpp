// The spoolss description: the level records, the containers with the levels the stubs accept
// (an empty default arm everywhere but the client container, which refuses other levels), the
// change-notification types with their one expression routine, and the 74 operations.
#include "rpcifs/spoolss.h"

#include <stddef.h>
#include <string.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace spoolss {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x12345678, 0x1234, 0xabcd, 0xef, 0x00, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "spoolss"};

void notify_data_discriminant(NdrStubMessage *msg) {
    // The engine points the stack top at the record's data union; the reserved word is the
    // record's third field (8 bytes before the union on the wire, further in memory).
    constexpr size_t back =
        offsetof(RPC_V2_NOTIFY_INFO_DATA, Data) - offsetof(RPC_V2_NOTIFY_INFO_DATA, Reserved);
    uint32_t reserved;
    memcpy(&reserved, msg->stack_top - back, sizeof reserved);
    msg->offset = 0;
    msg->max_count = reserved & 0xFFFF;
}

namespace {

NdrRundownFn PrinterRundown, GdiRundown;

void printer_rundown(void *user) {
    if (PrinterRundown)
        PrinterRundown(user);
}
void gdi_rundown(void *user) {
    if (GdiRundown)
        GdiRundown(user);
}

const NdrExprFn Expressions[] = {notify_data_discriminant};

const Type *u32() {
    return simple(FC_ULONG);
}
const Type *u16() {
    return simple(FC_USHORT);
}
const Type *str() {
    static const Type *t = unique(wstring());
    return t;
}
const Type *u32s(uint32_t n) {
    return fixed_array(simple(FC_ULONG), n);
}
const Type *bytes_by(Correl count) {
    return unique(conformant_array(simple(FC_BYTE), count));
}
const Type *wchars_by(Correl count) {
    return unique(conformant_array(simple(FC_WCHAR), count));
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

// ---- Records --------------------------------------------------------------------------------

const Type *systemtime() {
    static const Type *t =
        NDRDESC_STRUCT(SYSTEMTIME, F(SYSTEMTIME, wYear, u16()), F(SYSTEMTIME, wMonth, u16()),
                       F(SYSTEMTIME, wDayOfWeek, u16()), F(SYSTEMTIME, wDay, u16()),
                       F(SYSTEMTIME, wHour, u16()), F(SYSTEMTIME, wMinute, u16()),
                       F(SYSTEMTIME, wSecond, u16()), F(SYSTEMTIME, wMilliseconds, u16()));
    return t;
}

const Type *printer0() {
    static const Type *one = unique(simple(FC_CHAR));
    static const Type *t = NDRDESC_STRUCT(
        PRINTER_INFO_STRESS, F(PRINTER_INFO_STRESS, pPrinterName, one),
        F(PRINTER_INFO_STRESS, pServerName, one), F(PRINTER_INFO_STRESS, cJobs, u32()),
        F(PRINTER_INFO_STRESS, cTotalJobs, u32()), F(PRINTER_INFO_STRESS, cTotalBytes, u32()),
        F(PRINTER_INFO_STRESS, stUpTime, systemtime()), F(PRINTER_INFO_STRESS, counters, u32s(18)),
        F(PRINTER_INFO_STRESS, wProcessorArchitecture, u16()),
        F(PRINTER_INFO_STRESS, wProcessorLevel, u16()), F(PRINTER_INFO_STRESS, cRefIC, u32()),
        F(PRINTER_INFO_STRESS, dwReserved2, u32()), F(PRINTER_INFO_STRESS, dwReserved3, u32()));
    return t;
}
const Type *printer1() {
    static const Type *t = NDRDESC_STRUCT(
        PRINTER_INFO_1, F(PRINTER_INFO_1, Flags, u32()), F(PRINTER_INFO_1, pDescription, str()),
        F(PRINTER_INFO_1, pName, str()), F(PRINTER_INFO_1, pComment, str()));
    return t;
}
const Type *printer2() {
    static const Type *t = NDRDESC_STRUCT(
        PRINTER_INFO_2, F(PRINTER_INFO_2, pServerName, str()),
        F(PRINTER_INFO_2, pPrinterName, str()), F(PRINTER_INFO_2, pShareName, str()),
        F(PRINTER_INFO_2, pPortName, str()), F(PRINTER_INFO_2, pDriverName, str()),
        F(PRINTER_INFO_2, pComment, str()), F(PRINTER_INFO_2, pLocation, str()),
        F(PRINTER_INFO_2, pDevMode, u32()), F(PRINTER_INFO_2, pSepFile, str()),
        F(PRINTER_INFO_2, pPrintProcessor, str()), F(PRINTER_INFO_2, pDatatype, str()),
        F(PRINTER_INFO_2, pParameters, str()), F(PRINTER_INFO_2, pSecurityDescriptor, u32()),
        F(PRINTER_INFO_2, Attributes, u32()), F(PRINTER_INFO_2, Priority, u32()),
        F(PRINTER_INFO_2, DefaultPriority, u32()), F(PRINTER_INFO_2, StartTime, u32()),
        F(PRINTER_INFO_2, UntilTime, u32()), F(PRINTER_INFO_2, Status, u32()),
        F(PRINTER_INFO_2, cJobs, u32()), F(PRINTER_INFO_2, AveragePPM, u32()));
    return t;
}
const Type *printer3() {
    static const Type *t = NDRDESC_STRUCT(PRINTER_INFO_3, F(PRINTER_INFO_3, value, u32()));
    return t;
}
const Type *printer4() {
    static const Type *t =
        NDRDESC_STRUCT(PRINTER_INFO_4, F(PRINTER_INFO_4, pPrinterName, str()),
                       F(PRINTER_INFO_4, pServerName, str()), F(PRINTER_INFO_4, Attributes, u32()));
    return t;
}
const Type *printer5() {
    static const Type *t = NDRDESC_STRUCT(
        PRINTER_INFO_5, F(PRINTER_INFO_5, pPrinterName, str()), F(PRINTER_INFO_5, pPortName, str()),
        F(PRINTER_INFO_5, Attributes, u32()), F(PRINTER_INFO_5, DeviceNotSelectedTimeout, u32()),
        F(PRINTER_INFO_5, TransmissionRetryTimeout, u32()));
    return t;
}
const Type *job1() {
    static const Type *t = NDRDESC_STRUCT(
        JOB_INFO_1, F(JOB_INFO_1, JobId, u32()), F(JOB_INFO_1, pPrinterName, str()),
        F(JOB_INFO_1, pMachineName, str()), F(JOB_INFO_1, pUserName, str()),
        F(JOB_INFO_1, pDocument, str()), F(JOB_INFO_1, pDatatype, str()),
        F(JOB_INFO_1, pStatus, str()), F(JOB_INFO_1, Status, u32()), F(JOB_INFO_1, Priority, u32()),
        F(JOB_INFO_1, Position, u32()), F(JOB_INFO_1, TotalPages, u32()),
        F(JOB_INFO_1, PagesPrinted, u32()), F(JOB_INFO_1, Submitted, systemtime()));
    return t;
}
const Type *job2() {
    static const Type *t =
        NDRDESC_STRUCT(JOB_INFO_2, F(JOB_INFO_2, JobId, u32()), F(JOB_INFO_2, pPrinterName, str()),
                       F(JOB_INFO_2, pMachineName, str()), F(JOB_INFO_2, pUserName, str()),
                       F(JOB_INFO_2, pDocument, str()), F(JOB_INFO_2, pNotifyName, str()),
                       F(JOB_INFO_2, pDatatype, str()), F(JOB_INFO_2, pPrintProcessor, str()),
                       F(JOB_INFO_2, pParameters, str()), F(JOB_INFO_2, pDriverName, str()),
                       F(JOB_INFO_2, pDevMode, u32()), F(JOB_INFO_2, pStatus, str()),
                       F(JOB_INFO_2, pSecurityDescriptor, u32()), F(JOB_INFO_2, Status, u32()),
                       F(JOB_INFO_2, Priority, u32()), F(JOB_INFO_2, Position, u32()),
                       F(JOB_INFO_2, StartTime, u32()), F(JOB_INFO_2, UntilTime, u32()),
                       F(JOB_INFO_2, TotalPages, u32()), F(JOB_INFO_2, Size, u32()),
                       F(JOB_INFO_2, Submitted, systemtime()), F(JOB_INFO_2, Time, u32()),
                       F(JOB_INFO_2, PagesPrinted, u32()));
    return t;
}
const Type *job3() {
    static const Type *t =
        NDRDESC_STRUCT(JOB_INFO_3, F(JOB_INFO_3, JobId, u32()), F(JOB_INFO_3, NextJobId, u32()),
                       F(JOB_INFO_3, Reserved, u32()));
    return t;
}
const Type *driver1() {
    static const Type *t = NDRDESC_STRUCT(DRIVER_INFO_1, F(DRIVER_INFO_1, pName, str()));
    return t;
}
const Type *driver2() {
    static const Type *t = NDRDESC_STRUCT(
        DRIVER_INFO_2, F(DRIVER_INFO_2, cVersion, u32()), F(DRIVER_INFO_2, pName, str()),
        F(DRIVER_INFO_2, pEnvironment, str()), F(DRIVER_INFO_2, pDriverPath, str()),
        F(DRIVER_INFO_2, pDataFile, str()), F(DRIVER_INFO_2, pConfigFile, str()));
    return t;
}
const Type *driver3() {
    static const Type *t = NDRDESC_STRUCT(
        DRIVER_INFO_3, F(DRIVER_INFO_3, cVersion, u32()), F(DRIVER_INFO_3, pName, str()),
        F(DRIVER_INFO_3, pEnvironment, str()), F(DRIVER_INFO_3, pDriverPath, str()),
        F(DRIVER_INFO_3, pDataFile, str()), F(DRIVER_INFO_3, pConfigFile, str()),
        F(DRIVER_INFO_3, pHelpFile, str()), F(DRIVER_INFO_3, pMonitorName, str()),
        F(DRIVER_INFO_3, pDefaultDataType, str()), F(DRIVER_INFO_3, cchDependentFiles, u32()),
        F(DRIVER_INFO_3, pDependentFiles, wchars_by(field("cchDependentFiles"))));
    return t;
}
const Type *doc1() {
    static const Type *t =
        NDRDESC_STRUCT(DOC_INFO_1, F(DOC_INFO_1, pDocName, str()),
                       F(DOC_INFO_1, pOutputFile, str()), F(DOC_INFO_1, pDatatype, str()));
    return t;
}
const Type *form1() {
    static const Type *l = simple(FC_LONG);
    static const Type *t =
        NDRDESC_STRUCT(FORM_INFO_1, F(FORM_INFO_1, Flags, u32()), F(FORM_INFO_1, pName, str()),
                       F(FORM_INFO_1, cx, l), F(FORM_INFO_1, cy, l), F(FORM_INFO_1, left, l),
                       F(FORM_INFO_1, top, l), F(FORM_INFO_1, right, l), F(FORM_INFO_1, bottom, l));
    return t;
}
const Type *monitor1() {
    static const Type *t = NDRDESC_STRUCT(MONITOR_INFO_1, F(MONITOR_INFO_1, pName, str()));
    return t;
}
const Type *monitor2() {
    static const Type *t =
        NDRDESC_STRUCT(MONITOR_INFO_2, F(MONITOR_INFO_2, pName, str()),
                       F(MONITOR_INFO_2, pEnvironment, str()), F(MONITOR_INFO_2, pDLLName, str()));
    return t;
}
const Type *providor1() {
    static const Type *t = NDRDESC_STRUCT(PROVIDOR_INFO_1, F(PROVIDOR_INFO_1, pName, str()),
                                          F(PROVIDOR_INFO_1, pEnvironment, str()),
                                          F(PROVIDOR_INFO_1, pDLLName, str()));
    return t;
}
const Type *port1() {
    static const Type *t = NDRDESC_STRUCT(PORT_INFO_1, F(PORT_INFO_1, pPortName, str()));
    return t;
}
const Type *port2() {
    static const Type *t =
        NDRDESC_STRUCT(PORT_INFO_2, F(PORT_INFO_2, pPortName, str()),
                       F(PORT_INFO_2, pMonitorName, str()), F(PORT_INFO_2, pDescription, str()),
                       F(PORT_INFO_2, fPortType, u32()), F(PORT_INFO_2, Reserved, u32()));
    return t;
}
const Type *port3() {
    static const Type *t =
        NDRDESC_STRUCT(PORT_INFO_3, F(PORT_INFO_3, dwStatus, u32()),
                       F(PORT_INFO_3, pszStatus, str()), F(PORT_INFO_3, dwSeverity, u32()));
    return t;
}
const Type *port_ff() {
    static const Type *t = NDRDESC_STRUCT(PORT_INFO_FF, F(PORT_INFO_FF, pPortName, str()),
                                          F(PORT_INFO_FF, cbMonitorData, u32()),
                                          F(PORT_INFO_FF, pMonitorData, unique(simple(FC_BYTE))));
    return t;
}
const Type *client1() {
    static const Type *t = NDRDESC_STRUCT(
        SPLCLIENT_INFO_1, F(SPLCLIENT_INFO_1, dwSize, u32()),
        F(SPLCLIENT_INFO_1, pMachineName, str()), F(SPLCLIENT_INFO_1, pUserName, str()),
        F(SPLCLIENT_INFO_1, dwBuildNum, u32()), F(SPLCLIENT_INFO_1, dwMajorVersion, u32()),
        F(SPLCLIENT_INFO_1, dwMinorVersion, u32()),
        F(SPLCLIENT_INFO_1, wProcessorArchitecture, u16()));
    return t;
}

// ---- Containers -----------------------------------------------------------------------------

// DEVMODE, SECURITY and PORT_VAR containers: one simple structure.
const Type *byte_container() {
    static const Type *t = NDRDESC_STRUCT(BYTE_CONTAINER, F(BYTE_CONTAINER, cbBuf, u32()),
                                          F(BYTE_CONTAINER, pBuf, bytes_by(field("cbBuf"))));
    return t;
}

// {level, [switch_is(level)] union of unique record pointers}.
const Type *level_container(const char *name, std::initializer_list<Arm> arms, Default dflt) {
    const Type *u = union_of(sizeof(void *), alignof(void *), FC_ULONG, field("Level"), arms, dflt);
    return structure(name, sizeof(LEVEL_CONTAINER), alignof(LEVEL_CONTAINER),
                     {Field{"Level", offsetof(LEVEL_CONTAINER, Level), 4, 4, false, u32()},
                      Field{"Info", offsetof(LEVEL_CONTAINER, pInfo), sizeof(void *),
                            alignof(void *), false, u}});
}
// Arms of levels whose record comes in one allocation with its strings.
const Type *all_nodes(const Type *record) {
    return unique(record, FC_ALLOCATE_ALL_NODES);
}

const Type *printer_container() {
    static const Type *t = level_container("PRINTER_CONTAINER",
                                           {{0, unique(printer0())},
                                            {1, all_nodes(printer1())},
                                            {2, all_nodes(printer2())},
                                            {3, unique(printer3())},
                                            {4, all_nodes(printer4())},
                                            {5, unique(printer5())},
                                            {6, unique(printer3())}},
                                           Default::Empty);
    return t;
}
const Type *job_container() {
    static const Type *t = level_container(
        "JOB_CONTAINER", {{1, unique(job1())}, {2, unique(job2())}, {3, unique(job3())}},
        Default::Empty);
    return t;
}
const Type *driver_container() {
    static const Type *t =
        level_container("DRIVER_CONTAINER",
                        {{1, all_nodes(driver1())}, {2, unique(driver2())}, {3, unique(driver3())}},
                        Default::Empty);
    return t;
}
const Type *doc_container() {
    static const Type *t =
        level_container("DOC_INFO_CONTAINER", {{1, unique(doc1())}}, Default::Empty);
    return t;
}
const Type *form_container() {
    static const Type *t =
        level_container("FORM_CONTAINER", {{1, unique(form1())}}, Default::Empty);
    return t;
}
const Type *monitor_container() {
    static const Type *t = level_container(
        "MONITOR_CONTAINER", {{1, unique(monitor1())}, {2, unique(monitor2())}}, Default::Empty);
    return t;
}
const Type *providor_container() {
    static const Type *t =
        level_container("PROVIDOR_CONTAINER", {{1, unique(providor1())}}, Default::Empty);
    return t;
}
const Type *port_container() {
    static const Type *t = level_container(
        "PORT_CONTAINER",
        {{1, unique(port1())}, {2, unique(port2())}, {3, unique(port3())}, {-1, unique(port_ff())}},
        Default::Empty);
    return t;
}
const Type *client_container() {
    static const Type *t =
        level_container("SPLCLIENT_CONTAINER", {{1, unique(client1())}}, Default::None);
    return t;
}

// ---- Change notification --------------------------------------------------------------------

const Type *notify_options_type() {
    static const Type *t = NDRDESC_STRUCT(
        RPC_V2_NOTIFY_OPTIONS_TYPE, F(RPC_V2_NOTIFY_OPTIONS_TYPE, Type, u16()),
        F(RPC_V2_NOTIFY_OPTIONS_TYPE, Reserved0, u16()),
        F(RPC_V2_NOTIFY_OPTIONS_TYPE, Reserved1, u32()),
        F(RPC_V2_NOTIFY_OPTIONS_TYPE, Reserved2, u32()),
        F(RPC_V2_NOTIFY_OPTIONS_TYPE, Count, u32()),
        F(RPC_V2_NOTIFY_OPTIONS_TYPE, pFields, unique(conformant_array(u16(), field("Count")))));
    return t;
}
const Type *notify_options() {
    static const Type *t = NDRDESC_STRUCT(
        RPC_V2_NOTIFY_OPTIONS, F(RPC_V2_NOTIFY_OPTIONS, Version, u32()),
        F(RPC_V2_NOTIFY_OPTIONS, Flags, u32()), F(RPC_V2_NOTIFY_OPTIONS, Count, u32()),
        F(RPC_V2_NOTIFY_OPTIONS, pTypes,
          unique(conformant_array(notify_options_type(), field("Count")))));
    return t;
}
const Type *notify_data() {
    static const Type *dwords = NDRDESC_STRUCT(NOTIFY_DWORDS, F(NOTIFY_DWORDS, adwData, u32s(2)));
    static const Type *string =
        NDRDESC_STRUCT(STRING_CONTAINER, F(STRING_CONTAINER, cbBuf, u32()),
                       F(STRING_CONTAINER, pszString, wchars_by(field("cbBuf").div2())));
    static const Type *time =
        NDRDESC_STRUCT(SYSTEMTIME_CONTAINER, F(SYSTEMTIME_CONTAINER, cbBuf, u32()),
                       F(SYSTEMTIME_CONTAINER, pSystemTime, unique(systemtime())));
    using U = RPC_V2_NOTIFY_INFO_DATA_DATA;
    static const Type *data = union_of(
        sizeof(U), alignof(U), FC_ULONG, expr(0),
        {{1, dwords}, {2, string}, {3, byte_container()}, {4, time}, {5, byte_container()}});
    static const Type *t = NDRDESC_STRUCT(
        RPC_V2_NOTIFY_INFO_DATA, F(RPC_V2_NOTIFY_INFO_DATA, Type, u16()),
        F(RPC_V2_NOTIFY_INFO_DATA, Field, u16()), F(RPC_V2_NOTIFY_INFO_DATA, Reserved, u32()),
        F(RPC_V2_NOTIFY_INFO_DATA, Id, u32()), F(RPC_V2_NOTIFY_INFO_DATA, Data, data));
    return t;
}
const Type *notify_info() {
    static const Type *t = NDRDESC_STRUCT(
        RPC_V2_NOTIFY_INFO, F(RPC_V2_NOTIFY_INFO, Version, u32()),
        F(RPC_V2_NOTIFY_INFO, Flags, u32()), F(RPC_V2_NOTIFY_INFO, Count, u32()),
        F(RPC_V2_NOTIFY_INFO, aData, conformant_array(notify_data(), field("Count"))));
    return t;
}

// ---- Operations -----------------------------------------------------------------------------

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "spoolss";
    d.record = &ClientRecord;
    d.expressions = Expressions;
    const Type *name = str();     // [in, string, unique]
    const Type *rstr = wstring(); // [in, string]
    const Type *value = u32();
    const Type *dword = ref(u32()); // [out] DWORD*
    const Type *handle = context_handle(0x40);
    const Type *new_handle = context_handle(0xA0);
    const Type *end_handle = context_handle(0xE0);
    const Type *byte = simple(FC_BYTE);
    const Type *devmode = ref(byte_container());
    const Type *options = unique(notify_options());
    const Type *info = ref(unique(notify_info()));
    // The sized buffer counted by parameter n: sent back whole.
    auto buf = [&](int n) { return inout(unique(conformant_array(byte, param((uint16_t)n))), n); };
    auto in_bytes = [&](int n) { return in(conformant_array(byte, param((uint16_t)n)), n); };
    auto out_bytes = [&](int n) { return out(conformant_array(byte, param((uint16_t)n)), n); };
    auto in_unique_bytes = [&](int n) {
        return in(unique(conformant_array(byte, param((uint16_t)n))), n);
    };
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p,
                  NdrRundownFn rundown = nullptr) {
        p.push_back(result());
        d.ops.emplace_back(n, std::move(p), ndrstub::Binding{}, rundown);
    };
    // flags or server ..., level, buffer, size, needed, returned.
    auto enum_op = [&](const char *n, std::vector<ndrstub::Parameter> head, bool returned) {
        int at = (int)head.size();
        head.push_back(buf(at + 1));
        head.push_back(in(value));
        head.push_back(out(dword));
        if (returned)
            head.push_back(out(dword));
        op(n, std::move(head));
    };

    enum_op("RpcEnumPrinters", {in(value), in(name), in(value)}, true);
    op("RpcOpenPrinter", {in(name), out(new_handle), in(name), in(devmode), in(value)},
       printer_rundown);
    op("RpcSetJob", {in(handle), in(value), in(unique(job_container())), in(value)});
    enum_op("RpcGetJob", {in(handle), in(value), in(value)}, false);
    enum_op("RpcEnumJobs", {in(handle), in(value), in(value), in(value)}, true);
    op("RpcAddPrinter",
       {in(name), in(ref(printer_container())), in(devmode), in(devmode), out(new_handle)},
       printer_rundown);
    op("RpcDeletePrinter", {in(handle)});
    op("RpcSetPrinter",
       {in(handle), in(ref(printer_container())), in(devmode), in(devmode), in(value)});
    enum_op("RpcGetPrinter", {in(handle), in(value)}, false);
    op("RpcAddPrinterDriver", {in(name), in(ref(driver_container()))});
    enum_op("RpcEnumPrinterDrivers", {in(name), in(name), in(value)}, true);
    enum_op("RpcGetPrinterDriver", {in(handle), in(name), in(value)}, false);
    enum_op("RpcGetPrinterDriverDirectory", {in(name), in(name), in(value)}, false);
    op("RpcDeletePrinterDriver", {in(name), in(rstr), in(rstr)});
    op("RpcAddPrintProcessor", {in(name), in(rstr), in(rstr), in(rstr)});
    enum_op("RpcEnumPrintProcessors", {in(name), in(name), in(value)}, true);
    enum_op("RpcGetPrintProcessorDirectory", {in(name), in(name), in(value)}, false);
    op("RpcStartDocPrinter", {in(handle), in(ref(doc_container())), out(dword)});
    op("RpcStartPagePrinter", {in(handle)});
    op("RpcWritePrinter", {in(handle), in_bytes(2), in(value), out(dword)});
    op("RpcEndPagePrinter", {in(handle)});
    op("RpcAbortPrinter", {in(handle)});
    op("RpcReadPrinter", {in(handle), out_bytes(2), in(value), out(dword)});
    op("RpcEndDocPrinter", {in(handle)});
    enum_op("RpcAddJob", {in(handle), in(value)}, false);
    op("RpcScheduleJob", {in(handle), in(value)});
    op("RpcGetPrinterData",
       {in(handle), in(rstr), out(dword), out_bytes(4), in(value), out(dword)});
    op("RpcSetPrinterData", {in(handle), in(rstr), in(value), in_bytes(4), in(value)});
    op("RpcWaitForPrinterChange", {in(handle), in(value), out(dword)});
    op("RpcClosePrinter", {inout(end_handle)}, printer_rundown);
    op("RpcAddForm", {in(handle), in(ref(form_container()))});
    op("RpcDeleteForm", {in(handle), in(rstr)});
    enum_op("RpcGetForm", {in(handle), in(rstr), in(value)}, false);
    op("RpcSetForm", {in(handle), in(rstr), in(ref(form_container()))});
    enum_op("RpcEnumForms", {in(handle), in(value)}, true);
    enum_op("RpcEnumPorts", {in(name), in(value)}, true);
    enum_op("RpcEnumMonitors", {in(name), in(value)}, true);
    op("RpcAddPort", {in(name), in(value), in(rstr)});
    op("RpcConfigurePort", {in(name), in(value), in(rstr)});
    op("RpcDeletePort", {in(name), in(value), in(rstr)});
    op("RpcCreatePrinterIC", {in(handle), out(new_handle), in(devmode)}, gdi_rundown);
    op("RpcPlayGdiScriptOnPrinterIC",
       {in(handle), in_bytes(2), in(value), out_bytes(4), in(value), in(value)});
    op("RpcDeletePrinterIC", {inout(end_handle)}, gdi_rundown);
    op("RpcAddPrinterConnection", {in(rstr)});
    op("RpcDeletePrinterConnection", {in(rstr)});
    op("RpcPrinterMessageBox", {in(handle), in(value), in(value), in(name), in(name), in(value)});
    op("RpcAddMonitor", {in(name), in(ref(monitor_container()))});
    op("RpcDeleteMonitor", {in(name), in(name), in(rstr)});
    op("RpcDeletePrintProcessor", {in(name), in(name), in(rstr)});
    op("RpcAddPrintProvidor", {in(name), in(ref(providor_container()))});
    op("RpcDeletePrintProvidor", {in(name), in(name), in(rstr)});
    enum_op("RpcEnumPrintProcessorDatatypes", {in(name), in(name), in(value)}, true);
    op("RpcResetPrinter", {in(handle), in(name), in(devmode)});
    op("RpcGetPrinterDriver2", {in(handle), in(name), in(value), buf(4), in(value), out(dword),
                                in(value), in(value), out(dword), out(dword)});
    op("RpcClientFindFirstPrinterChangeNotification",
       {in(handle), in(value), in(value), in(value), in(options), out(dword)});
    op("RpcFindNextPrinterChangeNotification",
       {in(handle), in(value), out(dword), in(options), out(info)});
    op("RpcFindClosePrinterChangeNotification", {in(handle)});
    op("RpcRouterFindFirstPrinterChangeNotificationOld",
       {in(handle), in(value), in(value), in(name), in(value)});
    op("RpcReplyOpenPrinter",
       {in(rstr), out(new_handle), in(value), in(value), in(value), in_unique_bytes(4)},
       printer_rundown);
    op("RpcRouterReplyPrinter", {in(handle), in(value), in(value), in_unique_bytes(2)});
    op("RpcReplyClosePrinter", {inout(end_handle)}, printer_rundown);
    op("RpcAddPortEx", {in(name), in(ref(port_container())), in(ref(byte_container())), in(rstr)});
    op("RpcRemoteFindFirstPrinterChangeNotification",
       {in(handle), in(value), in(value), in(name), in(value), in(value), buf(5)});
    op("RpcSpoolerInit", {in(name)});
    op("RpcResetPrinterEx", {in(handle), in(name), in(devmode), in(value)});
    op("RpcRemoteFindFirstPrinterChangeNotificationEx",
       {in(handle), in(value), in(value), in(name), in(value), in(options)});
    {
        // The reply union by value, switched by the reply type: arm 0 only.
        using U = RPC_V2_UREPLY_PRINTER;
        const Type *reply =
            union_of(sizeof(U), alignof(U), FC_ULONG, param(4), {{0, unique(notify_info())}});
        op("RpcRouterReplyPrinterEx",
           {in(handle), in(value), in(value), out(dword), in(value), in(reply, 4)});
    }
    op("RpcRouterRefreshPrinterChangeNotification",
       {in(handle), in(value), in(options), out(info)});
    op("RpcSetAllocFailCount", {in(handle), in(value), out(dword), out(dword), out(dword)});
    op("RpcOpenPrinterEx",
       {in(name), out(new_handle), in(name), in(devmode), in(value), in(ref(client_container()))},
       printer_rundown);
    op("RpcAddPrinterEx",
       {in(name), in(ref(printer_container())), in(devmode), in(devmode),
        in(ref(client_container())), out(new_handle)},
       printer_rundown);
    op("RpcSetPort", {in(name), in(name), in(ref(port_container()))});
    // The value name: (size / 2) wide characters, copied without conversion.
    op("RpcEnumPrinterData",
       {in(handle), in(value),
        ndrstub::halved(out(conformant_array(simple(FC_WCHAR), param(3)), 3)), in(value),
        out(dword), out(dword), out_bytes(7), in(value), out(dword)});
    op("RpcDeletePrinterData", {in(handle), in(rstr)});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_rundowns(NdrRundownFn printer, NdrRundownFn gdi) {
    PrinterRundown = printer;
    GdiRundown = gdi;
}

const Type *printer_container_type() {
    return printer_container();
}

const Type *notify_info_type() {
    return notify_info();
}

} // namespace spoolss
