// The winreg client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/regstub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Cwinreg_ClientIfHandle = &winreg::ClientRecord;
}

extern "C" uint32_t COpenClassesRoot(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenClassesRoot_op, args);
}

extern "C" uint32_t COpenCurrentUser(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenCurrentUser_op, args);
}

extern "C" uint32_t COpenLocalMachine(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenLocalMachine_op, args);
}

extern "C" uint32_t COpenPerformanceData(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenPerformanceData_op, args);
}

extern "C" uint32_t COpenUsers(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenUsers_op, args);
}

extern "C" uint32_t CBaseRegCloseKey(void **key) {
    void *args[] = {&key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegCloseKey_op, args);
}

extern "C" uint32_t CBaseRegCreateKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *class_name,
                                      uint32_t options, uint32_t desired,
                                      RPC_SECURITY_ATTRIBUTES *sa, void **new_key,
                                      uint32_t *disposition) {
    void *args[] = {&key, &subkey,  &class_name,  &options, &desired,
                    &sa,  &new_key, &disposition, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegCreateKey_op, args);
}

extern "C" uint32_t CBaseRegDeleteKey(void *key, MBSCHAR_STRING *subkey) {
    void *args[] = {&key, &subkey, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegDeleteKey_op, args);
}

extern "C" uint32_t CBaseRegDeleteValue(void *key, MBSCHAR_STRING *name) {
    void *args[] = {&key, &name, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegDeleteValue_op, args);
}

extern "C" uint32_t CBaseRegEnumKey(void *key, uint32_t index, MBSCHAR_STRING *name,
                                    MBSCHAR_STRING *class_name, winreg::FILETIME *last_write) {
    void *args[] = {&key, &index, &name, &class_name, &last_write, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegEnumKey_op, args);
}

extern "C" uint32_t CBaseRegEnumValue(void *key, uint32_t index, MBSCHAR_STRING *name,
                                      uint32_t *type, uint8_t *data, uint32_t *size,
                                      uint32_t *length) {
    void *args[] = {&key, &index, &name, &type, &data, &size, &length, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegEnumValue_op, args);
}

extern "C" uint32_t CBaseRegFlushKey(void *key) {
    void *args[] = {&key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegFlushKey_op, args);
}

extern "C" uint32_t CBaseRegGetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd) {
    void *args[] = {&key, &info, &sd, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegGetKeySecurity_op, args);
}

extern "C" uint32_t CBaseRegLoadKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *file) {
    void *args[] = {&key, &subkey, &file, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegLoadKey_op, args);
}

extern "C" uint32_t CBaseRegNotifyChangeKeyValue(void *key, uint8_t subtree, uint32_t filter,
                                                 uint32_t event, MBSCHAR_STRING *name,
                                                 MBSCHAR_STRING *class_name,
                                                 RPC_SECURITY_ATTRIBUTES *sa) {
    void *args[] = {&key, &subtree, &filter, &event, &name, &class_name, &sa, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegNotifyChangeKeyValue_op, args);
}

extern "C" uint32_t CBaseRegOpenKey(void *key, MBSCHAR_STRING *subkey, uint32_t options,
                                    uint32_t desired, void **new_key) {
    void *args[] = {&key, &subkey, &options, &desired, &new_key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegOpenKey_op, args);
}

extern "C" uint32_t CBaseRegQueryInfoKey(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys,
                                         uint32_t *max_subkey, uint32_t *max_class,
                                         uint32_t *values, uint32_t *max_value_name,
                                         uint32_t *max_value_data, uint32_t *sd_size,
                                         winreg::FILETIME *last_write) {
    void *args[] = {&key,       &class_name, &subkeys,        &max_subkey,
                    &max_class, &values,     &max_value_name, &max_value_data,
                    &sd_size,   &last_write, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegQueryInfoKey_op, args);
}

extern "C" uint32_t CBaseRegQueryValue(void *key, MBSCHAR_STRING *name, uint32_t *type,
                                       uint8_t *data, uint32_t *size, uint32_t *length) {
    void *args[] = {&key, &name, &type, &data, &size, &length, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegQueryValue_op, args);
}

extern "C" uint32_t CBaseRegReplaceKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *new_file,
                                       MBSCHAR_STRING *old_file) {
    void *args[] = {&key, &subkey, &new_file, &old_file, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegReplaceKey_op, args);
}

extern "C" uint32_t CBaseRegRestoreKey(void *key, MBSCHAR_STRING *file, uint32_t flags) {
    void *args[] = {&key, &file, &flags, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegRestoreKey_op, args);
}

extern "C" uint32_t CBaseRegSaveKey(void *key, MBSCHAR_STRING *file, RPC_SECURITY_ATTRIBUTES *sa) {
    void *args[] = {&key, &file, &sa, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegSaveKey_op, args);
}

extern "C" uint32_t CBaseRegSetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd) {
    void *args[] = {&key, &info, &sd, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegSetKeySecurity_op, args);
}

extern "C" uint32_t CBaseRegSetValue(void *key, MBSCHAR_STRING *name, uint32_t type, uint8_t *data,
                                     uint32_t size) {
    void *args[] = {&key, &name, &type, &data, &size, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegSetValue_op, args);
}

extern "C" uint32_t CBaseRegUnLoadKey(void *key, MBSCHAR_STRING *subkey) {
    void *args[] = {&key, &subkey, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegUnLoadKey_op, args);
}

extern "C" int32_t CBaseInitiateSystemShutdown(uint16_t *server, MBSCHAR_STRING *message,
                                               uint32_t timeout, uint8_t force, uint8_t reboot) {
    void *args[] = {&server, &message, &timeout, &force, &reboot, nullptr};
    return (int32_t)ndrstub::call(winreg::stubs(), winreg::BaseInitiateSystemShutdown_op, args);
}

extern "C" int32_t CBaseAbortSystemShutdown(uint16_t *server) {
    void *args[] = {&server, nullptr};
    return (int32_t)ndrstub::call(winreg::stubs(), winreg::BaseAbortSystemShutdown_op, args);
}

extern "C" uint32_t CBaseRegGetVersion(void *key, uint32_t *version) {
    void *args[] = {&key, &version, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegGetVersion_op, args);
}

extern "C" uint32_t COpenCurrentConfig(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenCurrentConfig_op, args);
}

extern "C" uint32_t COpenDynData(uint16_t *server, uint32_t access, void **key) {
    void *args[] = {&server, &access, &key, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::OpenDynData_op, args);
}

extern "C" uint32_t CBaseRegQueryMultipleValues(void *key, REG_VALUE_ENTRY *entries, uint32_t count,
                                                uint8_t *buffer, uint32_t *total) {
    void *args[] = {&key, &entries, &count, &buffer, &total, nullptr};
    return ndrstub::call(winreg::stubs(), winreg::BaseRegQueryMultipleValues_op, args);
}
