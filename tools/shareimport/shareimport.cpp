// shareimport: adds every share defined under the registry key ...\LanmanServer\Shares to the
// share database as a new share and, when every one was added, removes those definitions from
// the registry. Passwords are stored as the registry holds them, with its hashed-password flag.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/ini.h"
#include "svc/extinit.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "sharevalue.h"
#include "toolscommon/holdsig.h"

namespace {

const char kSharesKey[] = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// Guards the Shares key handle and the registry calls made on it in a process that declared
// itself threaded; a single-threaded process takes no lock.
pthread_mutex_t key_lock = PTHREAD_MUTEX_INITIALIZER;

struct KeyGuard {
    bool held;
    KeyGuard() : held(GetUseThread() != 0) {
        if (held)
            pthread_mutex_lock(&key_lock);
    }
    ~KeyGuard() {
        if (held)
            pthread_mutex_unlock(&key_lock);
    }
};

REGISTRY_HANDLE *hklm = nullptr;
bool locale_set = false;

REGISTRY_HANDLE *open_shares() {
    KeyGuard g;
    REGISTRY_HANDLE *key = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0 ||
        T_RegOpenKeyEx(hklm, kSharesKey, 0, REG_KEY_ALL_ACCESS, &key) != 0)
        return nullptr;
    if (!locale_set) {
        SetServerLocale();
        locale_set = true;
    }
    return key;
}

// Stores a new share without hashing its password. Share_write_new would clear the
// hashed-password flag of a record that holds a hash, which would make the hash itself the
// password; such a record is added through Share_write_entry once its name is known to be free.
bool add_share(SHAREENTRY *e) {
    hold_signals(1);
    int r;
    if (e->passwd[0] && e->passwd_encrypted)
        r = Share_match(e->sharename, nullptr) == 0 ? Share_write_entry(e, 0) : -1;
    else
        r = Share_write_new(e, 0);
    hold_signals(0);
    return r == 1;
}

enum Outcome { NONE_THERE, READ_ERROR, SOME_FAILED, ALL_WRITTEN };

Outcome import(REGISTRY_HANDLE *key, int *seen, int *written) {
    static unsigned char value[SHAREVALUE_MAX];
    SHAREENTRY e;
    for (uint32_t index = 0;; index++) {
        char name[SHARE_MAXNAME + 1];
        uint32_t name_size = sizeof name;
        REGISTRY_HANDLE *sub = nullptr;
        uint32_t type = 0, size = sizeof value;
        uint32_t r;
        {
            KeyGuard g;
            r = T_RegEnumKeyEx(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
            if (r == REG_ERROR_NO_MORE_ITEMS)
                break;
            if (r == 0 && index == 0)
                printf("Importing shares from the registry...\n");
            if (r == 0)
                r = T_RegOpenKeyEx(key, name, 0, REG_KEY_ALL_ACCESS, &sub);
        }
        if (r == 0) {
            r = T_RegQueryValueEx(sub, "", nullptr, &type, value, &size);
            T_RegCloseKey(sub);
        }
        if (r != 0 || !sharevalue_unpack(value, size, name, &e))
            return READ_ERROR;
        ++*seen;
        if (add_share(&e))
            ++*written;
    }
    if (*seen == 0)
        return NONE_THERE;
    return *written == *seen ? ALL_WRITTEN : SOME_FAILED;
}

// Deletes every sub-key of the Shares key (created when it went missing meanwhile); true when
// all went.
bool remove_definitions() {
    KeyGuard g;
    REGISTRY_HANDLE *key = nullptr;
    uint32_t disposition = 0;
    if (T_RegCreateKeyEx(hklm, kSharesKey, 0, "", 0, REG_KEY_ALL_ACCESS, nullptr, &key,
                         &disposition) != 0)
        return false;
    bool ok = true;
    if (disposition == 2) {
        // Index 0 again after each deletion; a sub-key that cannot be deleted is stepped over.
        for (uint32_t index = 0;;) {
            char name[256];
            uint32_t name_size = sizeof name;
            uint32_t r =
                T_RegEnumKeyEx(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
            if (r == REG_ERROR_NO_MORE_ITEMS)
                break;
            if (r != 0) {
                ok = false;
                break;
            }
            if (T_RegDeleteKey(key, name) != 0) {
                ok = false;
                index++;
            }
        }
    }
    T_RegCloseKey(key);
    return ok;
}

} // namespace

int main(int, char **argv) {
    if (geteuid() != 0) {
        printf("%s: Can only be run as 'root'.\n", argv[0]);
        return 255;
    }
    extinit();
    RegInit(1);
    REGISTRY_HANDLE *key = open_shares();
    if (!key)
        return 0;
    Share_open(SHARE_OPEN_CREATE_ON_FAIL);

    int seen = 0, written = 0;
    Outcome o = import(key, &seen, &written);
    switch (o) {
    case READ_ERROR:
        printf("Error reading shares from the registry. ");
        if (written)
            printf("Only %d", written);
        else
            printf("No");
        printf(" share entries imported.\n");
        break;
    case ALL_WRITTEN:
        printf("All of %d share entries imported.\n", seen);
        break;
    case SOME_FAILED:
        printf("Error writing share entries. ");
        if (written)
            printf("Only %d", written);
        else
            printf("None");
        printf(" of %d share entries imported.\n", seen);
        break;
    case NONE_THERE:
        break;
    }
    Share_close();
    {
        KeyGuard g;
        T_RegCloseKey(key);
    }
    if (o != ALL_WRITTEN)
        return 0;
    if (remove_definitions())
        printf("Share entries removed from the registry.\n");
    return 1;
}
