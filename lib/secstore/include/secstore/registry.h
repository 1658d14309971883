// The registry of libqvusec: keys kept as self-contained blobs in the registry blob file, a
// key-id table in its hash area 0, one transaction per process under the registry write lock,
// the private Regp layer, the Internal* server operations on REGISTRY_HANDLEs (Win32 error
// numbers), and the T_Reg* local API shaped like the Win32 registry calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "secstore/blob.h"

// The registry file under the installation root, and its blob type.
#define REGISTRY_FILE "datafiles/registry"
#define REGISTRY_BLOB_TYPE 4

// NT status of a starting key that cannot be read.
#define REG_STATUS_KEY_DELETED STATUS_KEY_DELETED

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7

// Win32 error numbers of the Internal* and T_Reg* calls.
#define REG_ERROR_FILE_NOT_FOUND 2
#define REG_ERROR_ACCESS_DENIED 5
#define REG_ERROR_INVALID_HANDLE 6
#define REG_ERROR_NOT_ENOUGH_MEMORY 8
#define REG_ERROR_OUTOFMEMORY 14
#define REG_ERROR_INVALID_PARAMETER 87
#define REG_ERROR_BUFFER_OVERFLOW 111
#define REG_ERROR_INSUFFICIENT_BUFFER 122
#define REG_ERROR_BAD_PATHNAME 161
#define REG_ERROR_MORE_DATA 234
#define REG_ERROR_NO_MORE_ITEMS 259
#define REG_ERROR_BADKEY 1010
#define REG_ERROR_REGISTRY_CORRUPT 1015
#define REG_ERROR_KEY_DELETED 1018

// Predefined handle values; they are not REGISTRY_HANDLE objects.
#define HKEY_CLASSES_ROOT ((REGISTRY_HANDLE *)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((REGISTRY_HANDLE *)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((REGISTRY_HANDLE *)(uintptr_t)0x80000002u)
#define HKEY_USERS ((REGISTRY_HANDLE *)(uintptr_t)0x80000003u)
#define HKEY_PERFORMANCE_DATA ((REGISTRY_HANDLE *)(uintptr_t)0x80000004u)
#define HKEY_CURRENT_CONFIG ((REGISTRY_HANDLE *)(uintptr_t)0x80000005u)
#define HKEY_PERFORMANCE_TEXT ((REGISTRY_HANDLE *)(uintptr_t)0x80000050u)
#define HKEY_PERFORMANCE_NLSTEXT ((REGISTRY_HANDLE *)(uintptr_t)0x80000060u)

#define REG_KEY_ALL_ACCESS 0xF003Fu
#define REG_HANDLE_ACCESS_MASK 0x010F003Fu
#define REG_OPTION_MASK 0x7u

// Lock flags of the Internal* calls.
#define REG_LOCK 1u
#define REG_UNLOCK 2u

// Registry key ids: 0 is the root "Registry"; every other id is at least 2^32.
typedef uint64_t REG_KEY_ID;
#define REG_FIRST_KEY_ID 0x0000000100000000ull

#ifdef __cplusplus
extern "C" {
#endif

// A handle names its key by id; it stays usable across other processes' commits.
typedef struct REGISTRY_HANDLE {
    struct REGISTRY_HANDLE *next; // free-list link, 0 while in use
    REG_KEY_ID parent_id;
    REG_KEY_ID key_id;
    uint32_t access;
    uint32_t references;
    uint32_t flags; // bit 0: closing writes an audit record
} REGISTRY_HANDLE;

typedef enum _TRIGGER_ACTION {
    TRIGGER_KEY_CREATED = 0,
    TRIGGER_KEY_DELETED = 1,
    TRIGGER_VALUE_SET = 2,
    TRIGGER_VALUE_DELETED = 3,
} TRIGGER_ACTION;

typedef void (*REG_TRIGGER_CALLBACK)(REGISTRY_HANDLE *key, uint32_t trigger, TRIGGER_ACTION action,
                                     const char *name, uint32_t size);

// RPC form of security attributes.
typedef struct RPC_SECURITY_DESCRIPTOR {
    uint8_t *lpSecurityDescriptor;
    uint32_t cbInSecurityDescriptor;
    uint32_t cbOutSecurityDescriptor;
} RPC_SECURITY_DESCRIPTOR;

typedef struct RPC_SECURITY_ATTRIBUTES {
    uint32_t nLength;
    RPC_SECURITY_DESCRIPTOR RpcSecurityDescriptor;
    uint8_t bInheritHandle;
} RPC_SECURITY_ATTRIBUTES;

// Win32 form.
typedef struct T_SECURITY_ATTRIBUTES {
    uint32_t nLength;
    PSECURITY_DESCRIPTOR lpSecurityDescriptor;
    uint32_t bInheritHandle;
} T_SECURITY_ATTRIBUTES;

// One entry of InternalRegQueryMultipleValues.
typedef struct REG_VALUE_ENTRY {
    MBSCHAR_STRING *name;
    uint32_t data_length;
    uint32_t data_offset;
    uint32_t type;
} REG_VALUE_ENTRY;

// One entry of T_RegQueryMultipleValues.
typedef struct T_VALENT {
    char *ve_valuename;
    uint32_t ve_valuelen;
    void *ve_valueptr;
    uint32_t ve_type;
} T_VALENT;

// ---- Start-up, predefined keys, triggers ---------------------------------------------------

NTSTATUS RegInit(int must_exist);
NTSTATUS CreatePredefinedKeys(void);
extern REGISTRY_HANDLE *RegpClassesRootHandle, *RegpLocalMachineHandle, *RegpUsersHandle,
    *RegpCurrentUserHandle, *RegpCurrentConfigHandle, *RegpPerformanceDataHandle;
uint32_t CheckCanonicalKeyName(const MBSCHAR_STRING *name);
NTSTATUS RegisterTriggerKey(const char *path, REG_TRIGGER_CALLBACK callback, uint32_t *handle);
NTSTATUS FindTriggerRecord(REG_KEY_ID id, REG_TRIGGER_CALLBACK *callback, uint32_t *handle);

// ---- Private layer -------------------------------------------------------------------------

extern uint8_t RegistryIsLocked;
NTSTATUS RegpLockRegistry(void);
NTSTATUS RegpUnlockRegistry(int commit);
char *RegpBuildFullKeyName(REG_KEY_ID id, char *buffer, uint32_t size);

// ---- Server API ----------------------------------------------------------------------------

uint32_t InternalOpenClassesRoot(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalOpenCurrentUser(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalOpenLocalMachine(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalOpenUsers(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalOpenCurrentConfig(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalRegOpenKey(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *path,
                            uint32_t access, REGISTRY_HANDLE **out);
uint32_t InternalRegCloseKey(REGISTRY_HANDLE **h);
struct _SUBJECT_CONTEXT;
uint32_t InternalRegCreateKey(uint32_t lock, struct _SUBJECT_CONTEXT *subject, REGISTRY_HANDLE *h,
                              const MBSCHAR_STRING *path, const MBSCHAR_STRING *class_name,
                              uint32_t options, uint32_t access, const RPC_SECURITY_ATTRIBUTES *sa,
                              REGISTRY_HANDLE **out, uint32_t *disposition);
uint32_t InternalRegDeleteKey(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *path);
uint32_t InternalRegDeleteValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name);
uint32_t InternalRegEnumKey(uint32_t lock, REGISTRY_HANDLE *h, uint32_t index, MBSCHAR_STRING *name,
                            MBSCHAR_STRING *class_name, uint32_t *last_write);
uint32_t InternalRegEnumValue(uint32_t lock, REGISTRY_HANDLE *h, uint32_t index,
                              MBSCHAR_STRING *name, uint32_t *type, void *data, uint32_t *size,
                              uint32_t *length);
uint32_t InternalRegQueryValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name,
                               uint32_t *type, void *data, uint32_t *size, uint32_t *length);
uint32_t InternalRegQueryMultipleValues(uint32_t lock, REGISTRY_HANDLE *h, REG_VALUE_ENTRY *entries,
                                        uint32_t count, void *buffer, uint32_t *size);
uint32_t InternalRegQueryInfoKey(uint32_t lock, REGISTRY_HANDLE *h, MBSCHAR_STRING *class_name,
                                 uint32_t *subkeys, uint32_t *max_subkey, uint32_t *max_class,
                                 uint32_t *values, uint32_t *max_value_name,
                                 uint32_t *max_value_data, uint32_t *sd_length,
                                 uint32_t *sd_length_nosacl, uint32_t *last_write);
uint32_t InternalRegGetKeySecurity(uint32_t lock, REGISTRY_HANDLE *h, uint32_t info,
                                   PSECURITY_DESCRIPTOR buffer, uint32_t *size);
uint32_t InternalRegSetKeySecurity(uint32_t lock, struct _SUBJECT_CONTEXT *subject,
                                   REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd);
uint32_t InternalRegSetValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name,
                             uint32_t type, const void *data, uint32_t size);
void RPC_HKEY_rundown(REGISTRY_HANDLE *h);

// ---- Local API -----------------------------------------------------------------------------

uint32_t T_RegConnectRegistry(const char *machine, REGISTRY_HANDLE *key, REGISTRY_HANDLE **out);
uint32_t T_RegCloseKey(REGISTRY_HANDLE *h);
uint32_t T_RegOpenKeyEx(REGISTRY_HANDLE *h, const char *subkey, uint32_t options, uint32_t access,
                        REGISTRY_HANDLE **out);
uint32_t T_RegCreateKeyEx(REGISTRY_HANDLE *h, const char *subkey, uint32_t reserved,
                          const char *class_name, uint32_t options, uint32_t access,
                          const T_SECURITY_ATTRIBUTES *sa, REGISTRY_HANDLE **out,
                          uint32_t *disposition);
uint32_t T_RegDeleteKey(REGISTRY_HANDLE *h, const char *subkey);
uint32_t T_RegQueryValueEx(REGISTRY_HANDLE *h, const char *name, uint32_t *reserved, uint32_t *type,
                           void *data, uint32_t *size);
uint32_t T_RegQueryValueInMicrosoftFormat(REGISTRY_HANDLE *h, const char *name, uint32_t *reserved,
                                          uint32_t *type, void *data, uint32_t *size);
uint32_t T_RegSetValueEx(REGISTRY_HANDLE *h, const char *name, uint32_t reserved, uint32_t type,
                         const void *data, uint32_t size);
uint32_t T_RegSetValueInMicrosoftFormat(REGISTRY_HANDLE *h, const char *name, uint32_t reserved,
                                        uint32_t type, const void *data, uint32_t size);
uint32_t T_RegDeleteValue(REGISTRY_HANDLE *h, const char *name);
uint32_t T_RegEnumKeyEx(REGISTRY_HANDLE *h, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t *reserved, char *class_name, uint32_t *class_size,
                        uint32_t *last_write);
uint32_t T_RegEnumValue(REGISTRY_HANDLE *h, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t *reserved, uint32_t *type, void *data, uint32_t *size);
uint32_t T_RegEnumValueInMicrosoftFormat(REGISTRY_HANDLE *h, uint32_t index, char *name,
                                         MBSCHAR_STRING *name_head, uint32_t *reserved,
                                         uint32_t *type, void *data, uint32_t *size);
uint32_t T_RegQueryInfoKey(REGISTRY_HANDLE *h, char *class_name, uint32_t *class_size,
                           uint32_t *reserved, uint32_t *subkeys, uint32_t *max_subkey,
                           uint32_t *max_class, uint32_t *values, uint32_t *max_value_name,
                           uint32_t *max_value_data, uint32_t *sd_length, uint32_t *last_write);
uint32_t T_RegGetKeySecurity(REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd,
                             uint32_t *size);
uint32_t T_RegSetKeySecurity(REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd);
uint32_t T_RegQueryMultipleValues(REGISTRY_HANDLE *h, T_VALENT *entries, uint32_t count,
                                  char *buffer, uint32_t *size);
uint32_t TMapSAToRpcSA(const T_SECURITY_ATTRIBUTES *sa, RPC_SECURITY_ATTRIBUTES *rpc);
uint32_t TMapSDToRpcSD(PSECURITY_DESCRIPTOR sd, RPC_SECURITY_DESCRIPTOR *rpc);

#ifdef __cplusplus
}

// ---- Key records and sorted name sets ------------------------------------------------------

// Fixed layout of a key blob: the 80-byte head, 28-byte sub-key entries, 24-byte value entries.
enum {
    KB_SUBKEY_INBLOB = 0,
    KB_SUBKEY_ARRAY = 4,
    KB_SUBKEY_COUNT = 8,
    KB_SUBKEY_MAXNAME = 12,
    KB_SUBKEY_MAXCLASS = 16,
    KB_VALUE_INBLOB = 20,
    KB_VALUE_ARRAY = 24,
    KB_VALUE_COUNT = 28,
    KB_VALUE_MAXNAME = 32,
    KB_VALUE_MAXDATA = 36,
    KB_NAME = 40,
    KB_CLASS = 44,
    KB_KEY_ID = 48,
    KB_PARENT_ID = 56,
    KB_SECURITY = 64,
    KB_LAST_WRITE = 68,
    KB_SPARE = 72,
    KB_FLATTENED = 76,
    KB_HEAD = 80,
};
enum {
    SKE_NAME = 0,
    SKE_CLASS = 4,
    SKE_KEY_ID = 8,
    SKE_NAME_LENGTH = 16,
    SKE_CLASS_LENGTH = 20,
    SKE_INBLOB = 24,
    SKE_SIZE = 28,
};
enum {
    VE_NAME = 0,
    VE_DATA = 4,
    VE_NAME_LENGTH = 8,
    VE_DATA_LENGTH = 12,
    VE_TYPE = 16,
    VE_INBLOB = 20,
    VE_SIZE = 24,
};
static_assert(KB_HEAD == 80 && SKE_SIZE == 28 && VE_SIZE == 24);

struct SUBKEY_DESCRIPTOR {
    char *name = nullptr;
    char *class_name = nullptr;
    REG_KEY_ID key_id = 0;
    uint32_t name_length = 0;
    uint32_t class_length = 0;
    uint8_t in_blob = 0;

    SUBKEY_DESCRIPTOR() = default;
    SUBKEY_DESCRIPTOR(const char *name, const char *class_name, REG_KEY_ID id);
    ~SUBKEY_DESCRIPTOR();
    SUBKEY_DESCRIPTOR(const SUBKEY_DESCRIPTOR &) = delete;
    SUBKEY_DESCRIPTOR &operator=(const SUBKEY_DESCRIPTOR &) = delete;
    // Class allocators: null when memory runs out (the new-expression then yields null).
    static void *operator new(size_t size) noexcept;
    static void *operator new(size_t, void *p) noexcept { return p; }
    static void operator delete(void *p);

    const char *Name() const { return name; }
    // Frees owned strings and empties the descriptor.
    void Clear();
    // Moves the content of other here; other becomes empty.
    void Take(SUBKEY_DESCRIPTOR &other);
    uint32_t RequiredSize() const { return name_length + 1 + class_length + 1; }
    // Writes the 28-byte entry at entry and the strings at *strings (offsets from array).
    void Store(unsigned char *entry, unsigned char *&strings, const unsigned char *array) const;
    bool IsValid() const;
    void Debug() const {}
};

struct VALUE_DESCRIPTOR {
    char *name = nullptr;
    unsigned char *data = nullptr;
    uint32_t name_length = 0;
    uint32_t data_length = 0;
    uint32_t type = 0;
    uint8_t in_blob = 0;

    VALUE_DESCRIPTOR() = default;
    VALUE_DESCRIPTOR(const char *name, const void *data, uint32_t length, uint32_t type);
    ~VALUE_DESCRIPTOR();
    VALUE_DESCRIPTOR(const VALUE_DESCRIPTOR &) = delete;
    VALUE_DESCRIPTOR &operator=(const VALUE_DESCRIPTOR &) = delete;
    // Class allocators: null when memory runs out (the new-expression then yields null).
    static void *operator new(size_t size) noexcept;
    static void *operator new(size_t, void *p) noexcept { return p; }
    static void operator delete(void *p);

    const char *Name() const { return name; }
    void Clear();
    void Take(VALUE_DESCRIPTOR &other);
    static uint32_t Alignment(uint32_t type);
    uint32_t RequiredSize() const { return Alignment(type) + data_length + name_length; }
    // Writes the 24-byte entry and the name and aligned data from *strings on.
    void Store(unsigned char *entry, unsigned char *&strings, const unsigned char *array) const;
    bool IsValid() const;
    void Debug() const {}
};

template <class D> struct NAMED_SORTED_SET {
    uint8_t in_blob = 0; // the descriptors were loaded from a key blob
    D *elements = nullptr;
    uint32_t count = 0;

    NAMED_SORTED_SET() = default;
    ~NAMED_SORTED_SET();
    NAMED_SORTED_SET(const NAMED_SORTED_SET &) = delete;
    NAMED_SORTED_SET &operator=(const NAMED_SORTED_SET &) = delete;

    NTSTATUS FindElementIndex(const char *name, uint32_t *index) const;
    NTSTATUS FindElement(const char *name, D **element) const;
    NTSTATUS GetIndexedElement(uint32_t index, D **element) const;
    NTSTATUS AddElements(D *descriptors, uint32_t n);
    NTSTATUS DeleteElements(const char *const *names, uint32_t n);
    NTSTATUS SetElements(D *descriptors, uint32_t n);
    void Sort();
    // The set's share of the blob: its array and what follows it.
    uint32_t RequiredSize() const;
    // Writes the array at the next multiple of 8 from buffer (offsets from base); returns the
    // array's offset from base through *array_offset.
    void Store(unsigned char *buffer, const unsigned char *base, uint32_t *array_offset) const;
    bool IsValid() const;
    void Debug() const {}
};

struct REG_SUBKEY_SET : NAMED_SORTED_SET<SUBKEY_DESCRIPTOR> {
    uint32_t max_name_length = 0;
    uint32_t max_class_length = 0;
    NTSTATUS AddSubkeys(SUBKEY_DESCRIPTOR *d, uint32_t n);
    NTSTATUS DeleteSubkeys(const char *const *names, uint32_t n);
    NTSTATUS SetSubkeyValues(SUBKEY_DESCRIPTOR *d, uint32_t n);
    bool IsValid() const;
    void Debug() const {}
};

struct REG_VALUE_SET : NAMED_SORTED_SET<VALUE_DESCRIPTOR> {
    uint32_t max_name_length = 0;
    uint32_t max_data_length = 0;
    NTSTATUS AddValues(VALUE_DESCRIPTOR *d, uint32_t n);
    NTSTATUS DeleteValues(const char *const *names, uint32_t n);
    NTSTATUS SetValueValues(VALUE_DESCRIPTOR *d, uint32_t n);
    bool IsValid() const;
    void Debug() const {}
};

struct REGISTRY_KEY {
    enum FETCH_TYPE { FETCH_CREATE = 0, FETCH_OPEN = 1, FETCH_NEAREST = 2 };
    enum RELEASE_TYPE { RELEASE_UNCHANGED = 0, RELEASE_CHANGED = 1, RELEASE_DELETED = 2 };

    REG_SUBKEY_SET subkeys;
    REG_VALUE_SET values;
    char *name = nullptr;
    char *class_name = nullptr;
    REG_KEY_ID key_id = 0;
    REG_KEY_ID parent_id = 0;
    PSECURITY_DESCRIPTOR security = nullptr;
    uint32_t last_write = 0;
    uint32_t spare = 0;
    uint8_t flattened = 0;         // name, class and security point into blob
    unsigned char *blob = nullptr; // the key blob this key was read from, owned

    REGISTRY_KEY() = default;
    // Copies name, class and descriptor; a failed copy leaves name null (IsValid false).
    REGISTRY_KEY(const char *name, const char *class_name, REG_KEY_ID id, REG_KEY_ID parent,
                 PSECURITY_DESCRIPTOR sd, uint32_t last_write, uint32_t spare);
    ~REGISTRY_KEY();
    REGISTRY_KEY(const REGISTRY_KEY &) = delete;
    REGISTRY_KEY &operator=(const REGISTRY_KEY &) = delete;
    // Class allocators: null when memory runs out (the new-expression then yields null).
    static void *operator new(size_t size) noexcept;
    static void *operator new(size_t, void *p) noexcept { return p; }
    static void operator delete(void *p);

    uint32_t NameLength() const;
    uint32_t ClassLength() const;
    // Bytes of the variable part; the blob is RequiredSize() + 80 bytes.
    uint32_t RequiredSize() const;
    // Writes the whole blob at base; buffer = base + 80.
    NTSTATUS Store(unsigned char *buffer, unsigned char *base) const;
    // Reads a key blob: the data is copied and every offset, length and string checked against
    // the blob first. 0 or STATUS_UNSUCCESSFUL (the blob is corrupt or memory ran out).
    static NTSTATUS Load(const void *data, uint32_t length, REGISTRY_KEY **out);
    NTSTATUS UnFlatten();
    NTSTATUS SetSecurityDescriptor(PSECURITY_DESCRIPTOR sd);
    NTSTATUS SetClass(const char *class_name);
    bool IsValid() const;
    void Debug() const {}
};

// ---- File, key-id table and transactions ---------------------------------------------------

enum { RHE_KEY_ID = 0, RHE_BLOB_KEY = 8, RHE_RESERVED = 12, RHE_FLAGS = 16, RHE_SIZE = 20 };
static_assert(RHE_SIZE == 20);
#define RHE_IN_USE 1u
#define RHE_DELETED 2u

// One key-id table entry, unpacked.
struct REGISTRY_HASH_ENTRY {
    REG_KEY_ID key_id;
    uint32_t blob_key;
    uint32_t reserved;
    uint32_t flags;
};

struct TRANSACTION_ENTRY {
    TRANSACTION_ENTRY *next;
    unsigned char *data;
    REG_KEY_ID key_id;
    uint32_t data_length;
    uint32_t table_index; // 0xFFFFFFFF for a key not yet in the table
    uint32_t flags;       // bit 0 new, bit 1 changed, bit 2 deleted
    static TRANSACTION_ENTRY *Allocate();
    static void Free(TRANSACTION_ENTRY *e);
};
#define TE_NEW 1u
#define TE_CHANGED 2u
#define TE_DELETED 4u

struct BLOB_QUEUE {
    BLOB_QUEUE *next;
    uint32_t blob_key;
    static BLOB_QUEUE *Allocate();
    static void Free(BLOB_QUEUE *q);
};

struct REGISTRY_TRANSACTION {
    uint32_t state = 1;
    BLOB_HANDLE blob = nullptr;
    unsigned char *table = nullptr;
    uint32_t table_size = 0;
    unsigned char *header = nullptr;
    unsigned char *table_entries = nullptr;
    uint8_t reload = 0;
    uint8_t corrupt = 0; // the table read from the file failed its checks
    uint32_t entry_count = 0;
    uint32_t deleted_count = 0;
    uint32_t used_count = 0;
    TRANSACTION_ENTRY *key_list = nullptr;
    BLOB_QUEUE *old_blobs = nullptr;
    BLOB_QUEUE *new_blobs = nullptr;

    REGISTRY_TRANSACTION();
    ~REGISTRY_TRANSACTION();
    REGISTRY_TRANSACTION(const REGISTRY_TRANSACTION &) = delete;
    REGISTRY_TRANSACTION &operator=(const REGISTRY_TRANSACTION &) = delete;

    // 0; STATUS_REGISTRY_CORRUPT for a table that fails its checks; STATUS_UNSUCCESSFUL.
    NTSTATUS InitiateNewTransaction();
    NTSTATUS GetStoredKeyData(REG_KEY_ID id, unsigned char **data, uint32_t *length);
    NTSTATUS SetStoredKeyData(REG_KEY_ID id, unsigned char *data, uint32_t length,
                              REGISTRY_KEY::RELEASE_TYPE type);
    REG_KEY_ID AllocateNewKeyId();
    NTSTATUS Commit();
    void Abort();
    NTSTATUS FindBlobThroughHashTable(REG_KEY_ID id, unsigned char **data, uint32_t *length,
                                      uint32_t *index);
    static NTSTATUS FindFreeHashTableEntry(const unsigned char *entries, uint32_t n, REG_KEY_ID id,
                                           uint32_t *index);
    static void AddBlobToQueue(BLOB_QUEUE **queue, uint32_t blob_key);
    void PurgeBlobQueue(BLOB_QUEUE **queue, int delete_blobs);
    bool IsValid() const;
    void Debug() const {}

    // Reads and checks hash area 0 into the in-memory table.
    NTSTATUS ReadTable();
    // After a commit that never finished: repairs the blob file and deletes every key blob the
    // table does not name, which leaves the tree the table names. Caller holds the lock.
    NTSTATUS ClearInterruptedChange();
};

extern REGISTRY_TRANSACTION *CurrentRegistryTransaction;

// Packs and unpacks table entries.
REGISTRY_HASH_ENTRY RegpGetHashEntry(const unsigned char *entries, uint32_t i);
void RegpPutHashEntry(unsigned char *entries, uint32_t i, const REGISTRY_HASH_ENTRY &e);
// The first probe position and the step for a key id in a table of n entries.
void RegpProbe(REG_KEY_ID id, uint32_t n, uint32_t *start, uint32_t *step);
// The initial key-id table: counter 2^32 and 16 empty entries (328 bytes).
#define REG_INITIAL_TABLE_SIZE 328u
void RegpBuildInitialTable(unsigned char table[REG_INITIAL_TABLE_SIZE]);
// Full path of the registry file.
const char *RegpFilePath();
// The file that marks a commit in progress: present from a commit's first blob write to its
// last, so that the next lock after a kill finds it.
const char *RegpCommitMarkPath();

// ---- Key fetch and release -----------------------------------------------------------------

NTSTATUS RegpFetchRegistryKey(REG_KEY_ID id, const char *path, const char *class_name,
                              PSECURITY_DESCRIPTOR sd, REGISTRY_KEY::FETCH_TYPE type,
                              REGISTRY_KEY **out);
NTSTATUS RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_TYPE type, REGISTRY_KEY **key);
NTSTATUS RegpCreateNewRegistryKey(REG_KEY_ID parent_id, const char *name, const char *class_name,
                                  PSECURITY_DESCRIPTOR sd, REGISTRY_KEY *parent,
                                  REGISTRY_KEY **out);
// As RegpFetchRegistryKey; *corrupt tells that a key blob on the way failed its checks.
NTSTATUS RegpFetchRegistryKeyEx(REG_KEY_ID id, const char *path, size_t path_length,
                                const char *class_name, PSECURITY_DESCRIPTOR sd,
                                REGISTRY_KEY::FETCH_TYPE type, REGISTRY_KEY **out, bool *corrupt);

// Handle objects from the class free list.
REGISTRY_HANDLE *RegpAllocateHandle(REG_KEY_ID parent, REG_KEY_ID id, uint32_t access);
bool RegpHandleIsValid(const REGISTRY_HANDLE *h);
#endif
