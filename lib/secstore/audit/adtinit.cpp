// The audit framework: policy, the subject of the current task, marshalling of the audit
// parameter array, and the writer that turns it into one record of the Security log.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/audit.h"

// Decides whether an event is audited and writes its parameters to the Security log. AdtInitialize
// must run first: it points the control pointer at the policy words that the query functions read
// on each call, and until then they read zero, auditing off. AdtLogAuditRecord marshals the
// caller's parameters into one self-relative heap block, then queues it on the session's list or
// hands it to AdtWriteAuditRecord, which opens the log on first use, turns offsets into pointers
// and has LsapAdtDemarshallAuditInfo build the strings and report them. Text builders return a
// status and a flag saying whether the caller frees.
extern "C" void *task_QuerySStructPtr(void);

extern "C" {
uint32_t AdtAuditRecordsWritten;
ELF_LOG_HANDLE *LsapAdtLogHandle;
}

namespace {

// Word 0 is the on/off switch and word 1 + category holds that category's success and failure
// bits, so category 2 lives at byte offset 12.
uint8_t *control;         // the policy control in use
uint8_t *private_control; // the process's own, when no segment was given
bool initialised;
int buffering;

// Reads the live control each time, so a change in the shared block takes effect at once. The
// index is not checked here; policy() does that for categories.
uint32_t word(uint32_t index) {
    uint32_t v = 0;
    if (control)
        memcpy(&v, control + 4 * index, 4);
    return v;
}

uint32_t policy(uint32_t category) {
    return category < AUDIT_CATEGORY_COUNT ? word(1 + category) : 0;
}

inline uint32_t round4(uint64_t n) {
    return uint32_t((n + 3) & ~uint64_t(3));
}

uint32_t privilege_set_size(const PRIVILEGE_SET *p) {
    if (!p)
        return 0;
    // The fixed 8 bytes are followed by 12 for each entry: one entry takes 20 and two take 32.
    return p->PrivilegeCount ? 20 + 12 * (p->PrivilegeCount - 1) : 8;
}

// The string a marshalled parameter holds: the 8-byte header and its characters.
bool block_string(const AUDIT_PARAMETER_ARRAY *b, const void *address, MBSCHAR_STRING *s) {
    const uint8_t *base = (const uint8_t *)b, *p = (const uint8_t *)address;
    // The header must lie past the array structure and wholly inside the block. The address is a
    // real pointer here, so the block has to be normalised first.
    if (!p || p < base + sizeof(AUDIT_PARAMETER_ARRAY) || p + 8 > base + b->Length)
        return false;
    uint16_t len, max;
    uint32_t chars;
    memcpy(&len, p, 2);
    memcpy(&max, p + 2, 2);
    memcpy(&chars, p + 4, 4);
    // The characters' offset counts from the block start and stays an offset after normalising.
    // The 64-bit sum keeps a large offset from wrapping past the length test.
    if (chars < sizeof(AUDIT_PARAMETER_ARRAY) || uint64_t(chars) + len > b->Length)
        return false;
    s->Length = len;
    s->MaximumLength = len;
    s->Buffer = (char *)base + chars;
    return true;
}

} // namespace

extern "C" {

void AdtInitializeControl(void *c) {
    uint8_t *p = (uint8_t *)c;
    memset(p, 0, AUDIT_POLICY_CONTROL_SIZE);
    for (uint32_t i = 0; i < AUDIT_CATEGORY_COUNT; i++) {
        uint32_t v = AUDIT_POLICY_SUCCESS | AUDIT_POLICY_FAILURE;
        memcpy(p + 4 + 4 * i, &v, 4);
    }
}

int AdtInitialize(void *base, int buffering_flag) {
    AclOpen(0);
    // Only the first successful call sets the buffering flag and runs InitElf. When the allocation
    // fails, initialised stays false and a later call can try again.
    if (!initialised) {
        if (!base) {
            private_control = (uint8_t *)lmmalloc(AUDIT_POLICY_CONTROL_SIZE);
            if (!private_control)
                return 0;
            AdtInitializeControl(private_control);
            control = private_control;
        } else {
            control = (uint8_t *)base + SC_AUDITPOLICY;
        }
        buffering = buffering_flag;
        initialised = true;
        InitElf();
        return 1;
    }
    // A later call can move the policy into a shared segment. The private copy is freed without
    // carrying its contents over; a later call without a base changes nothing.
    if (base) {
        if (private_control) {
            lmfree(private_control);
            private_control = nullptr;
        }
        control = (uint8_t *)base + SC_AUDITPOLICY;
    }
    return 1;
}

uint8_t *AdtPolicyControl(void) {
    return control;
}

BOOLEAN AdtAuditingEnabled(void) {
    return word(0) != 0;
}
BOOLEAN AdtAuditingDisabled(void) {
    return word(0) == 0;
}
BOOLEAN AdtEventOnSuccess(uint32_t category) {
    return AdtAuditingEnabled() && (policy(category) & AUDIT_POLICY_SUCCESS);
}
BOOLEAN AdtEventOnFailure(uint32_t category) {
    return AdtAuditingEnabled() && (policy(category) & AUDIT_POLICY_FAILURE);
}
// Looks at the category bits alone and ignores the master switch, so it can be true while
// AdtAuditThisEvent gives 0.
BOOLEAN AdtAuditingEvent(uint32_t category) {
    return (policy(category) & (AUDIT_POLICY_SUCCESS | AUDIT_POLICY_FAILURE)) != 0;
}
BOOLEAN AdtUseAuditBuffering(void) {
    return buffering != 0;
}
// The outcome picks the bit: with only the success bit set, a granted access is audited and a
// refused one is not.
BOOLEAN AdtAuditThisEvent(uint32_t category, const BOOLEAN *granted) {
    if (!AdtAuditingEnabled() || !granted)
        return 0;
    return *granted ? (policy(category) & AUDIT_POLICY_SUCCESS) != 0
                    : (policy(category) & AUDIT_POLICY_FAILURE) != 0;
}

void AdtSetSessionSubjectFunction(AclSessionSubjectFunction fn) {
    AclSetSessionSubjectFunction(fn);
}

SUBJECT_CONTEXT *AdtCurrentSubject(void) {
    return AclCurrentSubject();
}

LUID AdtSubjectLogonId(const SUBJECT_CONTEXT *subject) {
    LUID id = {};
    if (subject) {
        id.LowPart = subject->Reserved[0];
        id.HighPart = int32_t(subject->Reserved[1]);
    }
    return id;
}

uint32_t AdtSubjectLogonType(const SUBJECT_CONTEXT *subject) {
    return subject ? subject->Reserved[2] : 0;
}

// Copies the array and what its entries point to into one zeroed allocation, with string, SID and
// privilege addresses stored as offsets from the block start. The block can then outlive the
// caller's data and wait on a pending list. The caller frees it with lmfree; on failure *out is
// null.
NTSTATUS AdtMarshallAuditRecord(const AUDIT_PARAMETER_ARRAY *a, AUDIT_PARAMETER_ARRAY **out) {
    *out = nullptr;
    uint32_t count =
        a->ParameterCount < SE_MAX_AUDIT_PARAMETERS ? a->ParameterCount : SE_MAX_AUDIT_PARAMETERS;
    uint64_t size = sizeof(AUDIT_PARAMETER_ARRAY);
    // Room is reserved from each entry's declared Length, so a string with Length 13 gets 16
    // bytes. The copying loop below must not advance by more than this.
    for (uint32_t i = 0; i < count; i++)
        size += round4(a->Parameters[i].Length);
    if (size > 0x7FFFFFFF)
        return 0xC000009Au;
    uint8_t *b = (uint8_t *)lmcalloc(1, size_t(size));
    if (!b)
        return 0xC000009Au;
    AUDIT_PARAMETER_ARRAY *m = (AUDIT_PARAMETER_ARRAY *)b;
    memcpy(m, a, sizeof *m);
    m->ParameterCount = count;
    m->Length = uint32_t(size);
    m->Flags = SE_ADT_PARAMETERS_SELF_RELATIVE;
    // The caller's Link must not survive, because AdtLogAuditRecord walks its list until it meets
    // null.
    m->Link = nullptr;
    uint32_t at = sizeof(AUDIT_PARAMETER_ARRAY);
    for (uint32_t i = 0; i < count; i++) {
        const SE_ADT_PARAMETER_ARRAY_ENTRY &e = a->Parameters[i];
        SE_ADT_PARAMETER_ARRAY_ENTRY &d = m->Parameters[i];
        uint32_t room = round4(e.Length);
        switch (e.Type) {
        case SeAdtParmTypeString:
        case SeAdtParmTypeFileSpec: {
            const MBSCHAR_STRING *s = (const MBSCHAR_STRING *)e.Address;
            uint16_t len = s && s->Buffer ? s->Length : 0;
            // A string longer than its declared room is cut: a room of 16 holds the header and at
            // most 8 characters.
            if (len + 8u > room)
                len = uint16_t(room >= 8 ? room - 8 : 0);
            uint32_t chars = at + 8;
            memcpy(b + at, &len, 2);
            memcpy(b + at + 2, &len, 2);
            memcpy(b + at + 4, &chars, 4);
            if (len)
                memcpy(b + chars, s->Buffer, len);
            d.Address = (void *)(uintptr_t)at;
            break;
        }
        case SeAdtParmTypeSid:
            if (e.Address && room) {
                // Byte 1 of a SID is its count of sub-authorities, so a SID with one takes 12
                // bytes. The copy stops at the room reserved for it.
                uint32_t n = 8 + 4 * uint32_t(((const uint8_t *)e.Address)[1]);
                memcpy(b + at, e.Address, n < room ? n : room);
            }
            d.Address = (void *)(uintptr_t)at;
            break;
        case SeAdtParmTypePrivs: {
            uint32_t n = privilege_set_size((const PRIVILEGE_SET *)e.Address);
            if (n && room)
                memcpy(b + at, e.Address, n < room ? n : room);
            // A missing set keeps a null address, which the normaliser leaves alone and the
            // demarshaller turns into a dash.
            d.Address = n ? (void *)(uintptr_t)at : nullptr;
            break;
        }
        default:
            d.Address = nullptr;
            room = 0;
            break;
        }
        at += room;
    }
    *out = m;
    return 0;
}

void LsapAdtNormalizeAuditInfo(AUDIT_PARAMETER_ARRAY *b) {
    // The flag makes a second call do nothing; adding the base to an address that is already a
    // pointer would ruin it.
    if (!(b->Flags & SE_ADT_PARAMETERS_SELF_RELATIVE))
        return;
    for (uint32_t i = 0; i < b->ParameterCount && i < SE_MAX_AUDIT_PARAMETERS; i++) {
        SE_ADT_PARAMETER_ARRAY_ENTRY &e = b->Parameters[i];
        switch (e.Type) {
        case SeAdtParmTypeString:
        case SeAdtParmTypeFileSpec:
        case SeAdtParmTypeSid:
        case SeAdtParmTypePrivs:
            if (e.Address)
                e.Address = (uint8_t *)b + (uintptr_t)e.Address;
            break;
        default:
            break;
        }
    }
    b->Flags &= ~SE_ADT_PARAMETERS_SELF_RELATIVE;
}

NTSTATUS LsapAdtOpenLog(ELF_LOG_HANDLE **out) {
    // The audit handle belongs to the process, not to the client a task happens to serve.
    SUBJECT_CONTEXT *before = AclSetSubjectOverride(&SeSystemSubject);
    NTSTATUS st = ElfRegisterEventSourceW(nullptr, "Security", out);
    // Restored on success and failure alike, or the task would go on as the system subject.
    AclSetSubjectOverride(before);
    return st;
}

// Expects a normalised block. A value that can't be formatted becomes a dash, so that the strings
// after it keep their positions in the message. The result is the status of the report, not of the
// formatting.
NTSTATUS LsapAdtDemarshallAuditInfo(AUDIT_PARAMETER_ARRAY *b) {
    MBSCHAR_STRING strings[SE_MAX_AUDIT_STRINGS];
    BOOLEAN owned[SE_MAX_AUDIT_STRINGS] = {};
    uint32_t n = 0;
    auto dash = [&]() {
        if (n < SE_MAX_AUDIT_STRINGS)
            LsapAdtBuildDashString(&strings[n], &owned[n]), n++;
    };
    // Index 0 is meant for the user's SID and index 1 for the subsystem name; neither becomes a
    // string by itself, though both are used below.
    for (uint32_t i = 2; i < b->ParameterCount && i < SE_MAX_AUDIT_PARAMETERS; i++) {
        const SE_ADT_PARAMETER_ARRAY_ENTRY &e = b->Parameters[i];
        if (n >= SE_MAX_AUDIT_STRINGS)
            break;
        NTSTATUS st = 0;
        switch (e.Type) {
        case SeAdtParmTypeNone:
            dash();
            break;
        case SeAdtParmTypeString:
        case SeAdtParmTypeFileSpec: {
            MBSCHAR_STRING s;
            if (block_string(b, e.Address, &s)) {
                // The characters are copied so each string ends with a NUL.
                char *copy = (char *)lmmalloc(size_t(s.Length) + 1);
                if (copy) {
                    memcpy(copy, s.Buffer, s.Length);
                    copy[s.Length] = 0;
                    strings[n] = {s.Length, uint16_t(s.Length + 1), copy};
                    owned[n++] = 1;
                    if (e.Type == SeAdtParmTypeFileSpec)
                        LsapAdtSubstituteDriveLetter(&strings[n - 1]);
                    break;
                }
            }
            dash();
            break;
        }
        case SeAdtParmTypeUlong:
            st = LsapAdtBuildUlongString(e.Data[0], &strings[n], &owned[n]);
            if (st)
                dash();
            else
                n++;
            break;
        case SeAdtParmTypeSid:
            st = e.Address ? LsapAdtBuildSidString((PSID)e.Address, &strings[n], &owned[n])
                           : 0xC000000Du;
            if (st)
                dash();
            else
                n++;
            break;
        case SeAdtParmTypeLogonId: {
            // Account, domain and id text fill three slots at once, so the entry yields nothing
            // when fewer remain.
            if (n + 3 > SE_MAX_AUDIT_STRINGS)
                break;
            LUID id;
            id.LowPart = e.Data[0];
            id.HighPart = int32_t(e.Data[1]);
            st = LsapAdtBuildLogonIdStrings(id, &strings[n], &owned[n]);
            if (st) {
                dash();
                dash();
                dash();
            } else {
                n += 3;
            }
            break;
        }
        case SeAdtParmTypeNoLogonId:
            dash();
            dash();
            dash();
            break;
        case SeAdtParmTypeAccessMask: {
            MBSCHAR_STRING subsystem = {}, type = {};
            // What the low mask bits mean depends on subsystem and object type. The subsystem is
            // parameter 1, and Data[1] holds the index of the type parameter; if either is not a
            // usable string, its name stays empty.
            const SE_ADT_PARAMETER_ARRAY_ENTRY &sub = b->Parameters[1];
            if (sub.Type == SeAdtParmTypeString)
                block_string(b, sub.Address, &subsystem);
            uint32_t ti = e.Data[1];
            if (ti < b->ParameterCount && ti < SE_MAX_AUDIT_PARAMETERS &&
                b->Parameters[ti].Type == SeAdtParmTypeString)
                block_string(b, b->Parameters[ti].Address, &type);
            st = LsapAdtBuildAccessesString(&subsystem, &type, e.Data[0], &strings[n], &owned[n]);
            if (st)
                dash();
            else
                n++;
            break;
        }
        case SeAdtParmTypePrivs:
            st = e.Address ? LsapBuildPrivilegeAuditString((const PRIVILEGE_SET *)e.Address,
                                                           &strings[n], &owned[n])
                           : LsapAdtBuildDashString(&strings[n], &owned[n]);
            if (st)
                dash();
            else
                n++;
            break;
        default:
            break;
        }
    }
    const MBSCHAR_STRING *list[SE_MAX_AUDIT_STRINGS];
    for (uint32_t i = 0; i < n; i++)
        list[i] = &strings[i];
    PSID sid = b->Parameters[0].Type == SeAdtParmTypeSid ? (PSID)b->Parameters[0].Address : nullptr;
    NTSTATUS st = ElfReportEventW(LsapAdtLogHandle, b->Type, uint16_t(b->Category), b->AuditId, sid,
                                  uint16_t(n), 0, list, nullptr, 0);
    // Dashes point at a literal and carry a zero flag; passing one to lmfree would be wrong.
    for (uint32_t i = 0; i < n; i++)
        if (owned[i])
            lmfree(strings[i].Buffer);
    return st;
}

// Keeps the handle open for later records. The block is normalised in place but not freed, which
// is left to the caller.
NTSTATUS AdtWriteAuditRecord(AUDIT_PARAMETER_ARRAY *block) {
    bool was_open = LsapAdtLogHandle != nullptr;
    if (!was_open) {
        NTSTATUS st = LsapAdtOpenLog(&LsapAdtLogHandle);
        if (st || !LsapAdtLogHandle) {
            LsapAdtLogHandle = nullptr;
            return st ? st : 0xC0000001u;
        }
    }
    LsapAdtNormalizeAuditInfo(block);
    NTSTATUS st = LsapAdtDemarshallAuditInfo(block);
    // The counter goes from 0x7FFFFFFF back to 1, so wrapping does not make it read 0.
    if (!(st && was_open))
        AdtAuditRecordsWritten =
            AdtAuditRecordsWritten >= 0x7FFFFFFF ? 1 : AdtAuditRecordsWritten + 1;
    return st;
}

void AdtLogAuditRecord(AUDIT_PARAMETER_ARRAY *array) {
    AUDIT_PARAMETER_ARRAY *block = nullptr;
    if (AdtMarshallAuditRecord(array, &block) != 0)
        return;
    void *session = task_QuerySStructPtr();
    // Queued blocks belong to the list and are still self-relative. Without a session, or with
    // buffering off, the record is written at once and the block is freed here.
    if (session && buffering) {
        // The task's pending list: a list head pointer at the start of its session structure.
        AUDIT_PARAMETER_ARRAY **tail = (AUDIT_PARAMETER_ARRAY **)session;
        // Appending at the null Link keeps records in the order in which they were logged.
        while (*tail)
            tail = &(*tail)->Link;
        *tail = block;
        return;
    }
    AdtWriteAuditRecord(block);
    lmfree(block);
}

NTSTATUS LsapAdtBuildUlongString(uint32_t value, MBSCHAR_STRING *out, BOOLEAN *free_it) {
    // Ten digits for 4294967295 and the NUL.
    char *buf = (char *)lmmalloc(11);
    if (!buf)
        return 0xC0000017u;
    snprintf(buf, 11, "%u", value);
    RtlInitMbsCharString(out, buf);
    *free_it = 1;
    return 0;
}

NTSTATUS LsapAdtBuildSidString(PSID sid, MBSCHAR_STRING *out, BOOLEAN *free_it) {
    if (!RtlValidSid(sid))
        return 0xC000000Du;
    NTSTATUS st = RtlConvertSidToMbsCharString(sid, out);
    if (st)
        return st;
    *free_it = 1;
    return 0;
}

NTSTATUS LsapAdtBuildDashString(MBSCHAR_STRING *out, BOOLEAN *free_it) {
    RtlInitMbsCharString(out, "-");
    *free_it = 0;
    return 0;
}

NTSTATUS LsapAdtBuildLogonIdStrings(LUID id, MBSCHAR_STRING out[3], BOOLEAN free_it[3]) {
    // Account and domain are taken from a subject, not looked up by the id: a low part up to 999
    // means the system subject, a higher one the current subject. The high part plays no role in
    // the choice.
    SUBJECT_CONTEXT *subject = id.LowPart <= 999 ? &SeSystemSubject : AdtCurrentSubject();
    SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
    if (!token)
        token = SeSystemToken;
    char *text = (char *)lmmalloc(28);
    if (!text)
        return 0xC0000017u;
    snprintf(text, 28, "(0x%x, 0x%x)", uint32_t(id.HighPart), id.LowPart);
    auto copy = [](const MBSCHAR_STRING *s, MBSCHAR_STRING *d) -> bool {
        uint16_t len = s && s->Buffer ? s->Length : 0;
        char *b = (char *)lmmalloc(size_t(len) + 1);
        if (!b)
            return false;
        if (len)
            memcpy(b, s->Buffer, len);
        b[len] = 0;
        *d = {len, uint16_t(len + 1), b};
        return true;
    };
    if (!copy(token ? &token->AccountName : nullptr, &out[0])) {
        lmfree(text);
        return 0xC0000017u;
    }
    if (!copy(token ? &token->DomainName : nullptr, &out[1])) {
        // Each failure path frees what was made so far and leaves the flags alone, so the caller
        // owns nothing after an error.
        lmfree(out[0].Buffer);
        lmfree(text);
        return 0xC0000017u;
    }
    RtlInitMbsCharString(&out[2], text);
    free_it[0] = free_it[1] = free_it[2] = 1;
    return 0;
}

BOOLEAN LsapAdtLookupDriveLetter(const MBSCHAR_STRING *, uint16_t *, char *) {
    return 0;
}

NTSTATUS LsapAdtSubstituteDriveLetter(MBSCHAR_STRING *file) {
    uint16_t prefix = 0;
    char drive = 0;
    LsapAdtLookupDriveLetter(file, &prefix, &drive);
    return 0;
}

// A positive length is the buffer size. A negative one asks for a zero-padded field of that width:
// 5 in base 10 with -3 gives 005.
NTSTATUS RtlIntegerToChar(uint32_t value, uint32_t base, int32_t length, char *buffer) {
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return 0xC000000Du;
    static const char digits[] = "0123456789ABCDEF";
    char tmp[33];
    int n = 0;
    do {
        tmp[n++] = digits[value % base];
        value /= base;
    } while (value);
    uint32_t width = length < 0 ? uint32_t(-(int64_t)length) : uint32_t(length);
    uint32_t total = length < 0 && width > uint32_t(n) ? width : uint32_t(n);
    if (total > width)
        return 0x80000005u;
    uint32_t k = 0;
    for (; k + n < total; k++)
        buffer[k] = '0';
    while (n)
        buffer[k++] = tmp[--n];
    // A text that fills the width exactly gets no NUL, so callers must not count on one.
    if (k < width)
        buffer[k] = 0;
    return 0;
}

// Parsing stops at the first character that is no digit of the base, so 12z in base 10 gives 12
// and a text without digits gives 0, both with success. Values past 32 bits wrap.
NTSTATUS RtlCharToInteger(const char *text, uint32_t base, uint32_t *value) {
    // Bytes of 0x80 and above are negative as signed char, so the loop skips them along with
    // blanks and control characters.
    const signed char *p = (const signed char *)text;
    while (*p && *p <= 32)
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // Prefixes are recognised only with base 0. With base 16 given, 0x1A stops at the x and yields
    // 0.
    if (base == 0) {
        base = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) {
            base = 8;
            p += 2;
        } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
            base = 2;
            p += 2;
        }
    } else if (base != 2 && base != 8 && base != 10 && base != 16) {
        return 0xC000000Du;
    }
    uint32_t v = 0;
    for (;; p++) {
        uint32_t d;
        if (*p >= '0' && *p <= '9')
            d = uint32_t(*p - '0');
        else if (*p >= 'A' && *p <= 'F')
            d = uint32_t(*p - 'A' + 10);
        else if (*p >= 'a' && *p <= 'f')
            d = uint32_t(*p - 'a' + 10);
        else
            break;
        if (d >= base)
            break;
        v = v * base + d;
    }
    *value = negative ? uint32_t(0u - v) : v;
    return 0;
}

NTSTATUS RtlIntegerToMbsCharString(uint32_t value, uint32_t base, MBSCHAR_STRING *s) {
    char buf[40];
    NTSTATUS st = RtlIntegerToChar(value, base, sizeof buf, buf);
    if (st)
        return st;
    size_t n = strlen(buf);
    // n leaves out the NUL, so an equal size is refused too: 1537 needs a MaximumLength of at
    // least 5.
    if (!s->Buffer || n >= s->MaximumLength)
        return 0x80000005u;
    memcpy(s->Buffer, buf, n + 1);
    s->Length = uint16_t(n);
    return 0;
}

void AdtDumpAuditArray(void) {}

} // extern "C"
