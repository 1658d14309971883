// The eventlog client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/elfstub.h"

#include "bind/bindsel.h"
#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Ceventlog_ClientIfHandle = &eventlog::ClientRecord;
}

extern "C" uint32_t CElfrClearELFW(void *log, UNICODE_STRING *backup) {
    void *args[] = {&log, &backup, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrClearELFW_op, args);
}

extern "C" uint32_t CElfrBackupELFW(void *log, UNICODE_STRING *backup) {
    void *args[] = {&log, &backup, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrBackupELFW_op, args);
}

extern "C" uint32_t CElfrCloseEL(void **log) {
    void *args[] = {&log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrCloseEL_op, args);
}

extern "C" uint32_t CElfrDeregisterEventSource(void **log) {
    void *args[] = {&log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrDeregisterEventSource_op, args);
}

extern "C" uint32_t CElfrNumberOfRecords(void *log, uint32_t *count) {
    void *args[] = {&log, &count, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrNumberOfRecords_op, args);
}

extern "C" uint32_t CElfrOldestRecord(void *log, uint32_t *number) {
    void *args[] = {&log, &number, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrOldestRecord_op, args);
}

extern "C" uint32_t CElfrChangeNotify(void *log, eventlog::RPC_CLIENT_ID *client, uint32_t event) {
    void *args[] = {&log, &client, &event, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrChangeNotify_op, args);
}

extern "C" uint32_t CElfrOpenELW(uint16_t *server, UNICODE_STRING *module,
                                 UNICODE_STRING *reg_module, uint32_t major, uint32_t minor,
                                 void **log) {
    void *args[] = {&server, &module, &reg_module, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrOpenELW_op, args);
}

extern "C" uint32_t CElfrRegisterEventSourceW(uint16_t *server, UNICODE_STRING *module,
                                              UNICODE_STRING *reg_module, uint32_t major,
                                              uint32_t minor, void **log) {
    void *args[] = {&server, &module, &reg_module, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrRegisterEventSourceW_op, args);
}

extern "C" uint32_t CElfrOpenBELW(uint16_t *server, UNICODE_STRING *file, uint32_t major,
                                  uint32_t minor, void **log) {
    void *args[] = {&server, &file, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrOpenBELW_op, args);
}

extern "C" uint32_t CElfrReadELW(void *log, uint32_t flags, uint32_t record, uint32_t size,
                                 unsigned char *buffer, uint32_t *read, uint32_t *needed) {
    void *args[] = {&log, &flags, &record, &size, &buffer, &read, &needed, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrReadELW_op, args);
}

extern "C" uint32_t CElfrReportEventW(void *log, uint32_t time, uint16_t type, uint16_t category,
                                      uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                                      UNICODE_STRING *computer, SID *sid, UNICODE_STRING **strings,
                                      unsigned char *data, uint16_t flags, uint32_t *record_number,
                                      uint32_t *time_written) {
    void *args[] = {&log,      &time,      &type,          &category,     &event_id,
                    &nstrings, &data_size, &computer,      &sid,          &strings,
                    &data,     &flags,     &record_number, &time_written, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrReportEventW_op, args);
}

extern "C" uint32_t CElfrClearELFA(void *log, MBSCHAR_STRING *backup) {
    void *args[] = {&log, &backup, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrClearELFA_op, args);
}

extern "C" uint32_t CElfrBackupELFA(void *log, MBSCHAR_STRING *backup) {
    void *args[] = {&log, &backup, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrBackupELFA_op, args);
}

extern "C" uint32_t CElfrOpenELA(char *server, MBSCHAR_STRING *module, MBSCHAR_STRING *reg_module,
                                 uint32_t major, uint32_t minor, void **log) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &module, &reg_module, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrOpenELA_op, args);
}

extern "C" uint32_t CElfrRegisterEventSourceA(char *server, MBSCHAR_STRING *module,
                                              MBSCHAR_STRING *reg_module, uint32_t major,
                                              uint32_t minor, void **log) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &module, &reg_module, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrRegisterEventSourceA_op, args);
}

extern "C" uint32_t CElfrOpenBELA(char *server, MBSCHAR_STRING *file, uint32_t major,
                                  uint32_t minor, void **log) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &file, &major, &minor, &log, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrOpenBELA_op, args);
}

extern "C" uint32_t CElfrReadELA(void *log, uint32_t flags, uint32_t record, uint32_t size,
                                 unsigned char *buffer, uint32_t *read, uint32_t *needed) {
    void *args[] = {&log, &flags, &record, &size, &buffer, &read, &needed, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrReadELA_op, args);
}

extern "C" uint32_t CElfrReportEventA(void *log, uint32_t time, uint16_t type, uint16_t category,
                                      uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                                      MBSCHAR_STRING *computer, SID *sid, MBSCHAR_STRING **strings,
                                      unsigned char *data, uint16_t flags, uint32_t *record_number,
                                      uint32_t *time_written) {
    void *args[] = {&log,      &time,      &type,          &category,     &event_id,
                    &nstrings, &data_size, &computer,      &sid,          &strings,
                    &data,     &flags,     &record_number, &time_written, nullptr};
    return ndrstub::call(eventlog::stubs(), eventlog::ElfrReportEventA_op, args);
}
