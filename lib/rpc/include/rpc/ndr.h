// The NDR engine: the stub descriptor and stub message every stub works with, the format-string
// characters, the routine tables the engine dispatches through, the call frame (buffers,
// allocation, status mapping), correlation evaluation, full-pointer tables, marshalling and
// buffer sizing, memory sizing, data representation and floating-point conversion. Memory records
// are native (8-byte pointers); wire ids and counts are 4 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rpc/rpcint.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Statuses the engine raises -------------------------------------------------------------

#define RPC_X_NO_MORE_ENTRIES 1772
#define RPC_S_CALL_FAILED 1726
#define RPC_S_COMM_FAILURE 1745
#define RPC_X_SS_CONTEXT_MISMATCH 6
#define RPC_X_INVALID_BOUND 1734
#define RPC_S_INVALID_TAG 1733
#define RPC_X_NULL_REF_POINTER 1780
#define RPC_X_ENUM_VALUE_OUT_OF_RANGE 1781
#define RPC_X_BYTE_COUNT_TOO_SMALL 1782
#define RPC_X_BAD_STUB_DATA 1783
#define RPC_X_INVALID_BUFFER 1784
#define RPC_X_SS_HANDLES_MISMATCH 1775
#define RPC_X_WRONG_STUB_VERSION 1829

// ---- Format characters ----------------------------------------------------------------------

#define FC_ZERO 0x00
#define FC_BYTE 0x01
#define FC_CHAR 0x02
#define FC_SMALL 0x03
#define FC_USMALL 0x04
#define FC_WCHAR 0x05
#define FC_SHORT 0x06
#define FC_USHORT 0x07
#define FC_LONG 0x08
#define FC_ULONG 0x09
#define FC_FLOAT 0x0A
#define FC_HYPER 0x0B
#define FC_DOUBLE 0x0C
#define FC_ENUM16 0x0D
#define FC_ENUM32 0x0E
#define FC_IGNORE 0x0F
#define FC_ERROR_STATUS_T 0x10
#define FC_RP 0x11
#define FC_UP 0x12
#define FC_OP 0x13
#define FC_FP 0x14
#define FC_STRUCT 0x15
#define FC_PSTRUCT 0x16
#define FC_CSTRUCT 0x17
#define FC_CPSTRUCT 0x18
#define FC_CVSTRUCT 0x19
#define FC_BOGUS_STRUCT 0x1A
#define FC_CARRAY 0x1B
#define FC_CVARRAY 0x1C
#define FC_SMFARRAY 0x1D
#define FC_LGFARRAY 0x1E
#define FC_SMVARRAY 0x1F
#define FC_LGVARRAY 0x20
#define FC_BOGUS_ARRAY 0x21
#define FC_C_CSTRING 0x22
#define FC_C_BSTRING 0x23
#define FC_C_SSTRING 0x24
#define FC_C_WSTRING 0x25
#define FC_CSTRING 0x26
#define FC_BSTRING 0x27
#define FC_SSTRING 0x28
#define FC_WSTRING 0x29
#define FC_ENCAPSULATED_UNION 0x2A
#define FC_NON_ENCAPSULATED_UNION 0x2B
#define FC_BYTE_COUNT_POINTER 0x2C
#define FC_TRANSMIT_AS 0x2D
#define FC_REPRESENT_AS 0x2E
#define FC_IP 0x2F
#define FC_BIND_CONTEXT 0x30
#define FC_BIND_GENERIC 0x31
#define FC_BIND_PRIMITIVE 0x32
#define FC_AUTO_HANDLE 0x33
#define FC_CALLBACK_HANDLE 0x34
#define FC_POINTER 0x36
#define FC_ALIGNM2 0x37
#define FC_ALIGNM4 0x38
#define FC_ALIGNM8 0x39
#define FC_STRUCTPAD1 0x3D
#define FC_STRUCTPAD7 0x43
#define FC_STRING_SIZED 0x44
#define FC_NO_REPEAT 0x46
#define FC_FIXED_REPEAT 0x47
#define FC_VARIABLE_REPEAT 0x48
#define FC_FIXED_OFFSET 0x49
#define FC_VARIABLE_OFFSET 0x4A
#define FC_PP 0x4B
#define FC_EMBEDDED_COMPLEX 0x4C
#define FC_IN_PARAM 0x4D
#define FC_IN_PARAM_BASETYPE 0x4E
#define FC_IN_PARAM_NO_FREE_INST 0x4F
#define FC_IN_OUT_PARAM 0x50
#define FC_OUT_PARAM 0x51
#define FC_RETURN_PARAM 0x52
#define FC_RETURN_PARAM_BASETYPE 0x53
#define FC_DEREFERENCE 0x54
#define FC_DIV_2 0x55
#define FC_MULT_2 0x56
#define FC_ADD_1 0x57
#define FC_SUB_1 0x58
#define FC_CALLBACK 0x59
#define FC_CONSTANT_IID 0x5A
#define FC_END 0x5B
#define FC_PAD 0x5C
#define FC_HARD_STRUCT 0xB1
#define FC_TRANSMIT_AS_PTR 0xB2
#define FC_REPRESENT_AS_PTR 0xB3
#define FC_USER_MARSHAL 0xB4

// Pointer attributes.
#define FC_ALLOCATE_ALL_NODES 0x01
#define FC_DONT_FREE 0x02
#define FC_ALLOCED_ON_STACK 0x04
#define FC_SIMPLE_POINTER 0x08
#define FC_POINTER_DEREF 0x10

// Correlation kinds (high nibble of the descriptor's first byte).
#define FC_NORMAL_CONFORMANCE 0x00
#define FC_POINTER_CONFORMANCE 0x10
#define FC_TOP_LEVEL_CONFORMANCE 0x20
#define FC_CONSTANT_CONFORMANCE 0x40
#define FC_TOP_LEVEL_MULTID_CONFORMANCE 0x80

// Type flags.
#define NDR_SIMPLE_TYPE 0x01
#define NDR_POINTER 0x02
#define NDR_STRUCT 0x04
#define NDR_ARRAY 0x08
#define NDR_STRING 0x10
#define NDR_UNION 0x20
#define NDR_XMIT_AS 0x40
#define NDR_BY_VALUE 0x80
#define NDR_HANDLE 0x100
#define NDR_REFID_POINTER 0x200

// Full-pointer operation bits.
#define FULL_POINTER_MARSHALLED 0x01
#define FULL_POINTER_UNMARSHALLED 0x02
#define FULL_POINTER_BUF_SIZED 0x04
#define FULL_POINTER_MEM_SIZED 0x08
#define FULL_POINTER_CONVERTED 0x10
#define FULL_POINTER_FREED 0x20

#define NDR_STUB_VERSION 0x10001u
#define NDR_GENERATOR_VERSION 0x02000066u

// ---- Records --------------------------------------------------------------------------------

typedef struct NdrStubMessage NdrStubMessage;
typedef struct NdrFullPtrXlat NdrFullPtrXlat;

typedef void *(*NdrAllocFn)(size_t count, size_t size);
typedef void (*NdrFreeFn)(void *ptr);
typedef void (*NdrExprFn)(NdrStubMessage *msg);
typedef void (*NdrXmitFn)(NdrStubMessage *msg);

typedef struct NdrMallocFree {
    NdrAllocFn alloc;
    NdrFreeFn free;
} NdrMallocFree;

// Transmit/represent-as routines: to-transmitted, from-transmitted, free-transmitted,
// free-instance.
typedef struct NdrXmitRoutines {
    NdrXmitFn to_xmit;
    NdrXmitFn from_xmit;
    NdrXmitFn free_xmit;
    NdrXmitFn free_inst;
} NdrXmitRoutines;

// What user-marshal routines get as their first argument.
typedef struct NdrUserMarshalFlags {
    uint32_t flags; // destination context & 0xFF
    NdrStubMessage *msg;
    const unsigned char *format; // the data at +10 when flag 0x20, else null
} NdrUserMarshalFlags;

typedef struct NdrUserMarshalRoutines {
    uint32_t (*size)(NdrUserMarshalFlags *flags, uint32_t length, void *memory);
    unsigned char *(*marshal)(NdrUserMarshalFlags *flags, unsigned char *buffer, void *memory);
    unsigned char *(*unmarshal)(NdrUserMarshalFlags *flags, unsigned char *buffer, void *memory);
    void (*free)(NdrUserMarshalFlags *flags, void *memory);
} NdrUserMarshalRoutines;

typedef struct NdrGenericBindPair {
    void *(*bind)(void *object);
    void (*unbind)(void *object, RPC_BINDING_HANDLE binding);
} NdrGenericBindPair;

typedef void (*NdrRundownFn)(void *context);

// One per stub file, read-only.
typedef struct NdrStubDescriptor {
    const RpcInterfaceRecord *interface_record;
    NdrAllocFn alloc;
    NdrFreeFn free;
    void *implicit_handle;
    const NdrRundownFn *rundowns;
    const NdrGenericBindPair *bind_pairs;
    const NdrExprFn *expressions;
    const NdrXmitRoutines *xmit_routines;
    const unsigned char *format; // first type format byte (past the 2-byte pad)
    int32_t check_bounds;
    uint32_t version;
    const NdrMallocFree *malloc_free;
    uint32_t generator_version;
    const void *comm_fault_offsets;
    const NdrUserMarshalRoutines *user_marshal;
} NdrStubDescriptor;

// State of a multi-dimensional complex array.
typedef struct NdrArrayInfo {
    int dimension;
    unsigned char *max_counts_pos; // the dimensions' max counts in the buffer
    unsigned char *variance_pos;   // their (offset, actual count) pairs in the buffer
    uint32_t *max_counts;
    uint32_t *offsets;
    uint32_t *actual_counts;
} NdrArrayInfo;

// Deepest nesting of pointees and members the engine follows before it raises 1734.
#define NDR_MAX_DEPTH 200

struct NdrStubMessage {
    RpcMessage *message;
    unsigned char *buffer;
    unsigned char *buffer_start;
    unsigned char *buffer_end;
    unsigned char *buffer_mark;
    uint32_t buffer_length;
    uint32_t memory_size;
    unsigned char *memory;
    int is_client;
    int reuse_buffer;
    unsigned char *all_nodes;
    unsigned char *all_nodes_end;
    int ignore_embedded;
    unsigned char *pointer_mark;
    uint8_t buffer_valid;
    uint32_t max_count;
    uint32_t offset;
    uint32_t actual_count;
    NdrAllocFn alloc;
    NdrFreeFn free;
    unsigned char *stack_top;
    unsigned char *presented;
    unsigned char *transmitted;
    RpcBindingRecord *saved_binding;
    const NdrStubDescriptor *descriptor;
    NdrFullPtrXlat *full_ptrs;
    uint32_t full_ptr_ref_id;
    int check_bounds;
    uint8_t flags;
    uint32_t dest_context;
    void *dest_context_ptr;
    void **saved_contexts;
    uint32_t param_number;
    NdrArrayInfo *array_info;
    uint32_t *size_ptr_counts;
    uint32_t *size_ptr_offsets;
    uint32_t *size_ptr_lengths;
    uint8_t conformance_flags;
    // Nesting depth of the routines that follow pointees and members.
    uint32_t depth;
    // The last referent id given to a unique pointer in this call.
    uint32_t last_ref_id;
};

#define NDR_FLAG_DONT_FREE 0x01
#define NDR_FLAG_DONT_FREE_PRESENTED 0x02
#define NDR_FLAG_CONFORMANT_STRUCT 0x04

// Per thread: a call start with an allocate/free pair overwrites them.
extern thread_local NdrMallocFree RpcSsDefaults;
extern thread_local NdrMallocFree *pRpcSsDefaults;

// ---- Routine tables -------------------------------------------------------------------------

typedef void (*NdrSizeFn)(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
typedef unsigned char *(*NdrMarshallFn)(NdrStubMessage *msg, unsigned char *memory,
                                        const unsigned char *format);
typedef unsigned char *(*NdrUnmarshallFn)(NdrStubMessage *msg, unsigned char **memory,
                                          const unsigned char *format, unsigned char must_alloc);
typedef void (*NdrFreeRoutineFn)(NdrStubMessage *msg, unsigned char *memory,
                                 const unsigned char *format);
typedef void (*NdrConvertFn)(NdrStubMessage *msg, const unsigned char *format,
                             unsigned char embedded);
typedef uint32_t (*NdrMemSizeFn)(NdrStubMessage *msg, const unsigned char *format);

extern const NdrSizeFn SizeRoutinesTable[53];
extern const NdrMarshallFn MarshallRoutinesTable[53];
extern const NdrUnmarshallFn UnmarshallRoutinesTable[53];
extern const NdrFreeRoutineFn FreeRoutinesTable[53];
extern const NdrConvertFn ConvertRoutinesTable[53];
extern const NdrMemSizeFn MemSizeRoutinesTable[36];
extern const NdrSizeFn *const pfnSizeRoutines;
extern const NdrMarshallFn *const pfnMarshallRoutines;
extern const NdrUnmarshallFn *const pfnUnmarshallRoutines;
extern const NdrFreeRoutineFn *const pfnFreeRoutines;
extern const NdrConvertFn *const pfnConvertRoutines;
// Set 17 entries before MemSizeRoutinesTable: reached as pfnMemSizeRoutines[character & 0x7F].
extern const NdrMemSizeFn *const pfnMemSizeRoutines;

extern const unsigned char SimpleTypeAlignment[17];
extern const unsigned char SimpleTypeBufferSize[17];
extern const unsigned char SimpleTypeMemorySize[17];
extern const uint32_t NdrTypeFlags[181];

// ---- Frame ----------------------------------------------------------------------------------

void NdrClientInitializeNew(RpcMessage *message, NdrStubMessage *msg,
                            const NdrStubDescriptor *descriptor, uint32_t procnum);
void NdrClientInitialize(RpcMessage *message, NdrStubMessage *msg,
                         const NdrStubDescriptor *descriptor, uint32_t procnum);
unsigned char *NdrServerInitializeNew(RpcMessage *message, NdrStubMessage *msg,
                                      const NdrStubDescriptor *descriptor);
void NdrServerInitialize(RpcMessage *message, NdrStubMessage *msg,
                         const NdrStubDescriptor *descriptor);
unsigned char *NdrGetBuffer(NdrStubMessage *msg, uint32_t length, RPC_BINDING_HANDLE binding);
unsigned char *NdrSendReceive(NdrStubMessage *msg, unsigned char *end);
void NdrFreeBuffer(NdrStubMessage *msg);
void *NdrAllocate(NdrStubMessage *msg, size_t size);
void NdrClearOutParameters(NdrStubMessage *msg, const unsigned char *format, void *memory);
RPC_STATUS NdrMapCommAndFaultStatus(NdrStubMessage *msg, RPC_STATUS *comm, RPC_STATUS *fault,
                                    RPC_STATUS status);
int FixWireRepForDComVerGTE54(NdrStubMessage *msg);

// ---- Correlations and type walks ------------------------------------------------------------

uint32_t NdrpComputeConformance(NdrStubMessage *msg, unsigned char *memory,
                                const unsigned char *format);
void NdrpComputeVariance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
unsigned char *NdrpMemoryIncrement(NdrStubMessage *msg, unsigned char *memory,
                                   const unsigned char *format);
uint32_t NdrpArrayDimensions(const unsigned char *format, int for_variance);
uint32_t NdrpArrayElements(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrpArrayVariance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format,
                       int32_t *offset, int32_t *count);
const unsigned char *NdrpSkipPointerLayout(const unsigned char *format);
uint32_t NdrpStringStructLen(const unsigned char *memory, uint32_t element_size);
void NdrpCheckBound(uint32_t value, int type);

// ---- Full pointers --------------------------------------------------------------------------

NdrFullPtrXlat *NdrFullPointerXlatInit(uint32_t expected, int side);
void NdrFullPointerXlatFree(NdrFullPtrXlat *tables);
int NdrFullPointerQueryPointer(NdrFullPtrXlat *tables, void *pointer, unsigned char op,
                               uint32_t *ref_id);
int NdrFullPointerQueryRefId(NdrFullPtrXlat *tables, uint32_t ref_id, unsigned char op,
                             void **pointer);
void NdrFullPointerInsertRefId(NdrFullPtrXlat *tables, uint32_t ref_id, void *pointer);
int NdrFullPointerFree(NdrFullPtrXlat *tables, void *pointer);

// ---- Marshalling ----------------------------------------------------------------------------

void NdrSimpleTypeMarshall(NdrStubMessage *msg, unsigned char *memory, unsigned char type);
unsigned char *NdrUDTSimpleTypeMarshall1(NdrStubMessage *msg, unsigned char *memory,
                                         const unsigned char *format);
#define NDR_MARSHALL(name)                                                                         \
    unsigned char *name(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format)
NDR_MARSHALL(NdrPointerMarshall);
void NdrpPointerMarshall(NdrStubMessage *msg, unsigned char *slot, unsigned char *pointer,
                         const unsigned char *format);
NDR_MARSHALL(NdrSimpleStructMarshall);
NDR_MARSHALL(NdrConformantStructMarshall);
NDR_MARSHALL(NdrConformantVaryingStructMarshall);
NDR_MARSHALL(NdrHardStructMarshall);
NDR_MARSHALL(NdrComplexStructMarshall);
NDR_MARSHALL(NdrFixedArrayMarshall);
NDR_MARSHALL(NdrConformantArrayMarshall);
NDR_MARSHALL(NdrpConformantArrayMarshall);
NDR_MARSHALL(NdrConformantVaryingArrayMarshall);
NDR_MARSHALL(NdrpConformantVaryingArrayMarshall);
NDR_MARSHALL(NdrVaryingArrayMarshall);
NDR_MARSHALL(NdrComplexArrayMarshall);
NDR_MARSHALL(NdrpComplexArrayMarshall);
NDR_MARSHALL(NdrConformantStringMarshall);
NDR_MARSHALL(NdrpConformantStringMarshall);
NDR_MARSHALL(NdrNonConformantStringMarshall);
NDR_MARSHALL(NdrEncapsulatedUnionMarshall);
NDR_MARSHALL(NdrNonEncapsulatedUnionMarshall);
void NdrpUnionMarshall(NdrStubMessage *msg, unsigned char *memory, const unsigned char *arms,
                       int32_t discriminant, unsigned char discriminant_type);
NDR_MARSHALL(NdrByteCountPointerMarshall);
NDR_MARSHALL(NdrXmitOrRepAsMarshall);
NDR_MARSHALL(NdrUserMarshalMarshall);
NDR_MARSHALL(NdrInterfacePointerMarshall);
NDR_MARSHALL(NdrMarshallHandle);
void NdrpEmbeddedPointerMarshall(NdrStubMessage *msg, unsigned char *memory,
                                 const unsigned char *layout);
void NdrpEmbeddedRepeatPointerMarshall(NdrStubMessage *msg, unsigned char *memory,
                                       const unsigned char *layout);

// ---- Buffer sizing --------------------------------------------------------------------------

#define NDR_SIZE(name)                                                                             \
    void name(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format)
NDR_SIZE(NdrUDTSimpleTypeSize);
NDR_SIZE(NdrPointerBufferSize);
void NdrpPointerBufferSize(NdrStubMessage *msg, unsigned char *pointer,
                           const unsigned char *format);
NDR_SIZE(NdrSimpleStructBufferSize);
NDR_SIZE(NdrConformantStructBufferSize);
NDR_SIZE(NdrConformantVaryingStructBufferSize);
NDR_SIZE(NdrHardStructBufferSize);
NDR_SIZE(NdrComplexStructBufferSize);
NDR_SIZE(NdrFixedArrayBufferSize);
NDR_SIZE(NdrConformantArrayBufferSize);
NDR_SIZE(NdrpConformantArrayBufferSize);
NDR_SIZE(NdrConformantVaryingArrayBufferSize);
NDR_SIZE(NdrpConformantVaryingArrayBufferSize);
NDR_SIZE(NdrVaryingArrayBufferSize);
NDR_SIZE(NdrComplexArrayBufferSize);
NDR_SIZE(NdrpComplexArrayBufferSize);
NDR_SIZE(NdrConformantStringBufferSize);
NDR_SIZE(NdrpConformantStringBufferSize);
NDR_SIZE(NdrNonConformantStringBufferSize);
NDR_SIZE(NdrEncapsulatedUnionBufferSize);
NDR_SIZE(NdrNonEncapsulatedUnionBufferSize);
void NdrpUnionBufferSize(NdrStubMessage *msg, unsigned char *memory, const unsigned char *arms,
                         int32_t discriminant, unsigned char discriminant_type);
NDR_SIZE(NdrByteCountPointerBufferSize);
NDR_SIZE(NdrXmitOrRepAsBufferSize);
NDR_SIZE(NdrUserMarshalBufferSize);
NDR_SIZE(NdrInterfacePointerBufferSize);
NDR_SIZE(NdrContextHandleSize);
void NdrpEmbeddedPointerBufferSize(NdrStubMessage *msg, unsigned char *memory,
                                   const unsigned char *layout);
void NdrpEmbeddedRepeatPointerBufferSize(NdrStubMessage *msg, unsigned char *memory,
                                         const unsigned char *layout);

// ---- Unmarshalling ---------------------------------------------------------------------------

void NdrSimpleTypeUnmarshall(NdrStubMessage *msg, unsigned char *memory, unsigned char type);
#define NDR_UNMARSHALL_DECL(name)                                                                  \
    unsigned char *name(NdrStubMessage *msg, unsigned char **memory, const unsigned char *format,  \
                        unsigned char must_alloc)
NDR_UNMARSHALL_DECL(NdrUDTSimpleTypeUnmarshall1);
NDR_UNMARSHALL_DECL(NdrPointerUnmarshall);
// result receives the pointee; current is the pointer's present value; id the received id.
void NdrpPointerUnmarshall(NdrStubMessage *msg, unsigned char **result, unsigned char *current,
                           const unsigned char *format, uint32_t id);
NDR_UNMARSHALL_DECL(NdrSimpleStructUnmarshall);
NDR_UNMARSHALL_DECL(NdrConformantStructUnmarshall);
NDR_UNMARSHALL_DECL(NdrFixedArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrConformantArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrpConformantArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrConformantVaryingArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrpConformantVaryingArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrVaryingArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrConformantStringUnmarshall);
NDR_UNMARSHALL_DECL(NdrpConformantStringUnmarshall);
NDR_UNMARSHALL_DECL(NdrNonConformantStringUnmarshall);
NDR_UNMARSHALL_DECL(NdrInterfacePointerUnmarshall);
NDR_UNMARSHALL_DECL(NdrComplexStructUnmarshall);
NDR_UNMARSHALL_DECL(NdrComplexArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrConformantVaryingStructUnmarshall);
NDR_UNMARSHALL_DECL(NdrHardStructUnmarshall);
NDR_UNMARSHALL_DECL(NdrByteCountPointerUnmarshall);
NDR_UNMARSHALL_DECL(NdrXmitOrRepAsUnmarshall);
NDR_UNMARSHALL_DECL(NdrUserMarshalUnmarshall);
NDR_UNMARSHALL_DECL(NdrpComplexArrayUnmarshall);
NDR_UNMARSHALL_DECL(NdrEncapsulatedUnionUnmarshall);
NDR_UNMARSHALL_DECL(NdrNonEncapsulatedUnionUnmarshall);
void NdrpUnionUnmarshall(NdrStubMessage *msg, unsigned char *body, const unsigned char *arms,
                         unsigned char discriminant_type);

// ---- Freeing --------------------------------------------------------------------------------

void NdrUDTSimpleTypeFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrPointerFree(NdrStubMessage *msg, unsigned char *pointer, const unsigned char *format);
void NdrComplexStructFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrComplexArrayFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrEncapsulatedUnionFree(NdrStubMessage *msg, unsigned char *memory,
                              const unsigned char *format);
void NdrNonEncapsulatedUnionFree(NdrStubMessage *msg, unsigned char *memory,
                                 const unsigned char *format);
void NdrpUnionFree(NdrStubMessage *msg, unsigned char *body, const unsigned char *arms,
                   int32_t discriminant);
void NdrHardStructFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrByteCountPointerFree(NdrStubMessage *msg, unsigned char *memory,
                             const unsigned char *format);
void NdrXmitOrRepAsFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrUserMarshalFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);
void NdrInterfacePointerFree(NdrStubMessage *msg, unsigned char *memory,
                             const unsigned char *format);

// ---- Memory sizing --------------------------------------------------------------------------

#define NDR_MEMSIZE(name) uint32_t name(NdrStubMessage *msg, const unsigned char *format)
NDR_MEMSIZE(NdrPointerMemorySize);
void NdrpPointerMemorySize(NdrStubMessage *msg, unsigned char *id, const unsigned char *format);
NDR_MEMSIZE(NdrSimpleStructMemorySize);
NDR_MEMSIZE(NdrConformantStructMemorySize);
NDR_MEMSIZE(NdrConformantVaryingStructMemorySize);
NDR_MEMSIZE(NdrFixedArrayMemorySize);
NDR_MEMSIZE(NdrConformantArrayMemorySize);
void NdrpConformantArrayMemorySize(NdrStubMessage *msg, const unsigned char *format);
NDR_MEMSIZE(NdrConformantVaryingArrayMemorySize);
void NdrpConformantVaryingArrayMemorySize(NdrStubMessage *msg, const unsigned char *format);
NDR_MEMSIZE(NdrVaryingArrayMemorySize);
NDR_MEMSIZE(NdrConformantStringMemorySize);
void NdrpConformantStringMemorySize(NdrStubMessage *msg, const unsigned char *format);
NDR_MEMSIZE(NdrNonConformantStringMemorySize);
NDR_MEMSIZE(NdrInterfacePointerMemorySize);
NDR_MEMSIZE(NdrComplexStructMemorySize);
NDR_MEMSIZE(NdrComplexArrayMemorySize);
void NdrpComplexArrayMemorySize(NdrStubMessage *msg, const unsigned char *format);
NDR_MEMSIZE(NdrEncapsulatedUnionMemorySize);
NDR_MEMSIZE(NdrNonEncapsulatedUnionMemorySize);
void NdrpUnionMemorySize(NdrStubMessage *msg, const unsigned char *arms, unsigned char type);
NDR_MEMSIZE(NdrHardStructMemorySize);
NDR_MEMSIZE(NdrXmitOrRepAsMemorySize);
NDR_MEMSIZE(NdrUserMarshalMemorySize);

// ---- Data representation conversion ---------------------------------------------------------

extern const unsigned char EbcdicToAscii[256];
void NdrConvert(NdrStubMessage *msg, const unsigned char *params);
void NdrSimpleTypeConvert(NdrStubMessage *msg, unsigned char type);
unsigned char *NdrUserMarshalSimpleTypeConvert(uint32_t *flags, unsigned char *buffer,
                                               unsigned char type);
#define NDR_CONVERT(name)                                                                          \
    void name(NdrStubMessage *msg, const unsigned char *format, unsigned char embedded)
NDR_CONVERT(NdrUDTSimpeTypeConvert);
NDR_CONVERT(NdrPointerConvert);
void NdrpPointerConvert(NdrStubMessage *msg, unsigned char *id, const unsigned char *format);
NDR_CONVERT(NdrConformantStringConvert);
NDR_CONVERT(NdrNonConformantStringConvert);
NDR_CONVERT(NdrContextHandleConvert);
NDR_CONVERT(NdrSimpleStructConvert);
NDR_CONVERT(NdrConformantStructConvert);
NDR_CONVERT(NdrHardStructConvert);
NDR_CONVERT(NdrComplexStructConvert);
void NdrpStructConvert(NdrStubMessage *msg, const unsigned char *members,
                       const unsigned char *pointers, unsigned char embedded);
NDR_CONVERT(NdrFixedArrayConvert);
NDR_CONVERT(NdrConformantArrayConvert);
NDR_CONVERT(NdrpConformantArrayConvert);
NDR_CONVERT(NdrConformantVaryingArrayConvert);
NDR_CONVERT(NdrpConformantVaryingArrayConvert);
NDR_CONVERT(NdrVaryingArrayConvert);
NDR_CONVERT(NdrComplexArrayConvert);
NDR_CONVERT(NdrpComplexArrayConvert);
void NdrpArrayConvert(NdrStubMessage *msg, const unsigned char *element, uint32_t count,
                      unsigned char embedded);
NDR_CONVERT(NdrEncapsulatedUnionConvert);
NDR_CONVERT(NdrNonEncapsulatedUnionConvert);
void NdrpUnionConvert(NdrStubMessage *msg, const unsigned char *arms, unsigned char type,
                      unsigned char embedded);
NDR_CONVERT(NdrByteCountPointerConvert);
NDR_CONVERT(NdrXmitOrRepAsConvert);
NDR_CONVERT(NdrUserMarshalConvert);
NDR_CONVERT(NdrInterfacePointerConvert);

// ---- Floating-point format conversion -------------------------------------------------------

// Special values (quiet NaN or reserved, +0, -0, +max, -max, +infinity, -infinity), each in
// little-endian then big-endian form.
extern const unsigned char ieee_s[7][2][4];
extern const unsigned char ieee_t[7][2][8];
extern const unsigned char vax_c[7][2][4];
extern const unsigned char ibm_s[7][2][4];
extern const unsigned char ibm_l[7][2][8];
extern const unsigned char cray[7][2][8];
extern const unsigned char int_c[7][2][4];
extern const uint32_t floatMin;
extern const uint32_t floatMax;
// Options: at most one of 0x01 nearest, 0x02 truncate, 0x04 up, 0x08 down, 0x10 VAX rounding
// (0: nearest); 0x20 big-endian result; 0x40 raise on underflow.
void cvt_vax_f_to_ieee_single(const void *source, uint32_t options, void *destination);
void cvt_vax_g_to_ieee_double(const void *source, uint32_t options, void *destination);
void cvt_ibm_f_to_ieee_single(void *word);
void cvt_ibm_d_to_ieee_double(void *words);

#ifdef __cplusplus
}
#endif
