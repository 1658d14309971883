// The spoolss server stubs: the stub kit's server frame over the interface's description, one
// stub per operation calling the spooler manager of the same name. Most managers take the
// decoded parameters as they are; the printer, driver and client containers are handed over in
// the spooler's own record forms, the reply union by value.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "splsvc.h"
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

SpoolssManagers spoolss_default_managers() {
    SpoolssManagers m;
#define SPOOLSS_DEFAULT(n) m.n = &::n;
    SPOOLSS_MANAGERS(SPOOLSS_DEFAULT)
#undef SPOOLSS_DEFAULT
    m.PrinterRundown = SpoolerContextRundown;
    return m;
}

SpoolssManagers spoolss_managers = spoolss_default_managers();

extern "C" {

void PRINTER_HANDLE_rundown(void *context) {
    if (spoolss_managers.PrinterRundown)
        spoolss_managers.PrinterRundown(context);
}

void GDI_HANDLE_rundown(void *) {}
}

namespace {

using namespace spoolss;

// Calls a manager of the table with parameter i read from the variable args[i] points at.
template <class R, class... A> uint32_t call_with(R (*f)(A...), void **args) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return (uint32_t)f(*static_cast<A *>(args[I])...);
    }
    (std::index_sequence_for<A...>{});
}

template <auto M> uint32_t via(void **args) {
    return call_with(spoolss_managers.*M, args);
}

template <class T> T &arg(void **args, int i) {
    return *static_cast<T *>(args[i]);
}

// A printer container in the spooler's form: level 2 as SpoolerPrinterInfo2 (the device mode
// and descriptor come from their own containers), every other level's record as received.
struct PrinterArg {
    SpoolerPrinterContainer c;
    SpoolerPrinterInfo2 two;
};
const SpoolerPrinterContainer *printer_arg(const LEVEL_CONTAINER *w, PrinterArg *a) {
    a->c = {w->Level, w->pInfo};
    if (w->Level == 2 && w->pInfo) {
        const auto *p = static_cast<const PRINTER_INFO_2 *>(w->pInfo);
        a->two = {p->pServerName,
                  p->pPrinterName,
                  p->pShareName,
                  p->pPortName,
                  p->pDriverName,
                  p->pComment,
                  p->pLocation,
                  nullptr,
                  0,
                  p->pSepFile,
                  p->pPrintProcessor,
                  p->pDatatype,
                  p->pParameters,
                  nullptr,
                  0,
                  p->Attributes,
                  p->Priority,
                  p->DefaultPriority,
                  p->StartTime,
                  p->UntilTime,
                  p->Status,
                  p->cJobs,
                  p->AveragePPM};
        a->c.info = &a->two;
    }
    return &a->c;
}

// The client container (level 1 only reaches a stub) as SpoolerClientInfo1.
struct ClientArg {
    SpoolerClientContainer c;
    SpoolerClientInfo1 one;
};
const SpoolerClientContainer *client_arg(const LEVEL_CONTAINER *w, ClientArg *a) {
    a->c = {w->Level, nullptr};
    if (w->pInfo) {
        const auto *p = static_cast<const SPLCLIENT_INFO_1 *>(w->pInfo);
        a->one = {p->dwSize,
                  p->pMachineName,
                  p->pUserName,
                  p->dwBuildNum,
                  p->dwMajorVersion,
                  p->dwMinorVersion,
                  p->wProcessorArchitecture};
        a->c.info = &a->one;
    }
    return &a->c;
}

uint32_t add_printer(void **args) {
    PrinterArg p;
    return spoolss_managers.RpcAddPrinter(
        arg<char *>(args, 0), printer_arg(arg<LEVEL_CONTAINER *>(args, 1), &p),
        arg<SpoolerDevModeContainer *>(args, 2), arg<SpoolerSecurityContainer *>(args, 3),
        arg<SpoolerContextHandle **>(args, 4));
}

uint32_t set_printer(void **args) {
    PrinterArg p;
    return spoolss_managers.RpcSetPrinter(
        arg<SpoolerContextHandle *>(args, 0), printer_arg(arg<LEVEL_CONTAINER *>(args, 1), &p),
        arg<SpoolerDevModeContainer *>(args, 2), arg<SpoolerSecurityContainer *>(args, 3),
        arg<uint32_t>(args, 4));
}

uint32_t add_printer_ex(void **args) {
    PrinterArg p;
    ClientArg c;
    return spoolss_managers.RpcAddPrinterEx(
        arg<char *>(args, 0), printer_arg(arg<LEVEL_CONTAINER *>(args, 1), &p),
        arg<SpoolerDevModeContainer *>(args, 2), arg<SpoolerSecurityContainer *>(args, 3),
        client_arg(arg<LEVEL_CONTAINER *>(args, 4), &c), arg<SpoolerContextHandle **>(args, 5));
}

uint32_t open_printer_ex(void **args) {
    ClientArg c;
    return spoolss_managers.RpcOpenPrinterEx(
        arg<char *>(args, 0), arg<SpoolerContextHandle **>(args, 1), arg<char *>(args, 2),
        arg<SpoolerDevModeContainer *>(args, 3), arg<uint32_t>(args, 4),
        client_arg(arg<LEVEL_CONTAINER *>(args, 5), &c));
}

// Driver levels 2 and 3 as SpoolerDriverInfo; the dependent files, UTF-16 on the wire, reach it
// in the server code set with their separators (a level-1 record goes as received).
uint32_t add_printer_driver(void **args) {
    const LEVEL_CONTAINER *w = arg<LEVEL_CONTAINER *>(args, 1);
    SpoolerPrinterContainer c = {w->Level, w->pInfo};
    SpoolerDriverInfo d = {};
    std::string files;
    if ((w->Level == 2 || w->Level == 3) && w->pInfo) {
        // Level 2's fields are level 3's first six.
        const auto *p2 = static_cast<const DRIVER_INFO_2 *>(w->pInfo);
        d.version = p2->cVersion;
        d.name = p2->pName;
        d.environment = p2->pEnvironment;
        d.driver_path = p2->pDriverPath;
        d.data_file = p2->pDataFile;
        d.config_file = p2->pConfigFile;
        if (w->Level == 3) {
            const auto *p3 = static_cast<const DRIVER_INFO_3 *>(w->pInfo);
            d.help_file = p3->pHelpFile;
            d.monitor = p3->pMonitorName;
            d.default_datatype = p3->pDefaultDataType;
            if (p3->pDependentFiles && p3->cchDependentFiles) {
                // The run time converts a wide array in place to the server code set: the names,
                // each with its NUL, then an empty one, within the array's 2 x count bytes.
                const char *p = reinterpret_cast<const char *>(p3->pDependentFiles);
                size_t room = size_t(p3->cchDependentFiles) * 2, at = 0;
                while (at < room && p[at])
                    at += strnlen(p + at, room - at) + 1;
                if (at >= room)
                    return 87;
                files.assign(p, at + 1);
                d.dependent_files = files.c_str();
            }
        }
        c.info = &d;
    }
    return spoolss_managers.RpcAddPrinterDriver(arg<char *>(args, 0), &c);
}

// The value name buffer holds (size / 2) wide characters: the manager is told that many bytes.
uint32_t enum_printer_data(void **args) {
    return spoolss_managers.RpcEnumPrinterData(
        arg<SpoolerContextHandle *>(args, 0), arg<uint32_t>(args, 1), arg<char *>(args, 2),
        arg<uint32_t>(args, 3) & ~1u, arg<uint32_t *>(args, 4), arg<uint32_t *>(args, 5),
        arg<unsigned char *>(args, 6), arg<uint32_t>(args, 7), arg<uint32_t *>(args, 8));
}

// The reply union goes by value: its one arm's pointer.
uint32_t router_reply_printer_ex(void **args) {
    const auto *reply = arg<RPC_V2_UREPLY_PRINTER *>(args, 5);
    return spoolss_managers.RpcRouterReplyPrinterEx(
        arg<void *>(args, 0), arg<uint32_t>(args, 1), arg<uint32_t>(args, 2),
        arg<uint32_t *>(args, 3), arg<uint32_t>(args, 4), reply ? reply->pInfo : nullptr);
}

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m;
#define SPOOLSS_STUB(n) m.push_back(via<&SpoolssManagers::n>);
    SPOOLSS_MANAGERS(SPOOLSS_STUB)
#undef SPOOLSS_STUB
    m[RpcAddPrinter_op] = add_printer;
    m[RpcSetPrinter_op] = set_printer;
    m[RpcAddPrinterDriver_op] = add_printer_driver;
    m[RpcOpenPrinterEx_op] = open_printer_ex;
    m[RpcAddPrinterEx_op] = add_printer_ex;
    m[RpcEnumPrinterData_op] = enum_printer_data;
    m[RpcRouterReplyPrinterEx_op] = router_reply_printer_ex;
    return m;
}

} // namespace

ndrstub::Server &spoolss_server() {
    static bool rundowns =
        (spoolss::set_rundowns(PRINTER_HANDLE_rundown, GDI_HANDLE_rundown), true);
    (void)rundowns;
    static ndrstub::Server s(spoolss::stubs(), spoolss::ClientRecord, managers());
    return s;
}

RpcInterfaceRecord *spoolss_server_record(void) {
    return spoolss_server().record();
}
