// Forms: the 41 built-in paper sizes (names from the message module) and the forms clients add,
// one 32-byte value each under the Forms key, listed built-ins first and then by order.
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

#include "core/messages.h"
#include "secstore/eventlog.h"
#include "svc/srvreg.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// Sizes in thousandths of a millimetre; the imageable area is the whole sheet.
struct BuiltIn {
    uint32_t msg;
    int32_t width, height;
};
const BuiltIn kBuiltIn[SPOOLER_FORM_COUNT] = {
    {200, 215900, 279400}, {201, 215900, 279400},  {202, 279400, 431800}, {203, 431800, 279400},
    {204, 215900, 355600}, {205, 139700, 215900},  {206, 184150, 266700}, {207, 297000, 420000},
    {208, 210000, 297000}, {209, 210000, 297000},  {210, 148000, 210000}, {211, 257000, 364000},
    {212, 182000, 257000}, {213, 215900, 330200},  {214, 215000, 275000}, {215, 254000, 355600},
    {216, 279400, 431800}, {217, 215900, 279400},  {218, 98425, 225425},  {219, 104775, 241300},
    {220, 114300, 263525}, {221, 120650, 279400},  {222, 127000, 292100}, {223, 431800, 558800},
    {224, 558800, 863600}, {225, 863600, 1117600}, {226, 110000, 220000}, {227, 162000, 229000},
    {228, 324000, 458000}, {229, 229000, 324000},  {230, 114000, 162000}, {231, 114000, 229000},
    {232, 250000, 353000}, {233, 176000, 250000},  {234, 176000, 125000}, {235, 110000, 230000},
    {236, 98425, 190500},  {237, 92075, 165100},   {238, 377825, 279400}, {239, 215900, 304800},
    {240, 215900, 330200},
};

const uint32_t kFormSize = 32, kFixed = 32, kMaxName = 31;

struct Form {
    std::string name;
    int32_t width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
    uint32_t flags = 0, order = 0;
};

bool fail(uint32_t err) {
    SetLastError(err);
    return false;
}

Form from_builtin(const BuiltIn &b, const char *name) {
    Form f;
    f.name = name;
    f.width = f.right = b.width;
    f.height = f.bottom = b.height;
    f.flags = 1;
    return f;
}

Form from_value(const char *name, const unsigned char *v) {
    Form f;
    f.name = name;
    f.width = int32_t(get32(v));
    f.height = int32_t(get32(v + 4));
    f.left = int32_t(get32(v + 8));
    f.top = int32_t(get32(v + 12));
    f.right = int32_t(get32(v + 16));
    f.bottom = int32_t(get32(v + 20));
    f.order = get32(v + 24);
    f.flags = get32(v + 28);
    return f;
}

void to_value(const SpoolerFormInfo1 *i, uint32_t order, uint32_t flags, unsigned char *v) {
    const int32_t sizes[6] = {i->width, i->height, i->left, i->top, i->right, i->bottom};
    for (int k = 0; k < 6; k++)
        le32(v + 4 * k, uint32_t(sizes[k]));
    le32(v + 24, order);
    le32(v + 28, flags);
}

bool builtin_name(const char *name) {
    for (const BuiltIn &b : kBuiltIn) {
        const char *n = SpoolerFormName(b.msg);
        if (n && strcmp(n, name) == 0)
            return true;
    }
    return false;
}

bool valid_form(const SpoolerFormInfo1 *i) {
    if (!i->name || strlen(i->name) > kMaxName)
        return fail(1902);
    if (i->width <= 0 || i->height <= 0 || i->right <= i->left || i->bottom <= i->top)
        return fail(1903);
    return true;
}

bool administer() {
    char user[300];
    if (!SpoolerAccessCheck(0, 0x1, SpoolerCallerName(user, sizeof user), "/print", nullptr,
                            nullptr, nullptr))
        return fail(5);
    return true;
}

uint32_t open_forms(uint32_t access, REGISTRY_HANDLE **key, bool create) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    *key = nullptr;
    if (!g)
        return 1906;
    if (create)
        return T_RegCreateKeyEx(srvreg_hklm(), g->forms_key.c_str(), 0, nullptr, 0, access, nullptr,
                                key, nullptr);
    return T_RegOpenKeyEx(srvreg_hklm(), g->forms_key.c_str(), 0, access, key);
}

// The stored value of a form: 0 with its 32 bytes, or the registry's error (13 for another
// type or size).
uint32_t read_form(REGISTRY_HANDLE *k, const char *name, unsigned char *v) {
    uint32_t type = 0, size = kFormSize;
    uint32_t rc = T_RegQueryValueEx(k, name, nullptr, &type, v, &size);
    if (rc == 0 && (type != REG_BINARY || size != kFormSize))
        rc = 13;
    return rc;
}

// Every form, built-ins first in table order, then the stored ones by order.
bool list_forms(std::vector<Form> *out) {
    out->clear();
    SpoolerGlobals *g = SpoolerGetGlobals();
    for (const BuiltIn &b : kBuiltIn) {
        const char *n = SpoolerFormName(b.msg);
        out->push_back(from_builtin(b, n ? n : ""));
    }
    REGISTRY_HANDLE *k = nullptr;
    if (open_forms(0x2001F, &k, false) != 0)
        return true;
    for (uint32_t i = 0;; i++) {
        char name[261];
        unsigned char v[kFormSize];
        uint32_t n = 260, type = 0, size = kFormSize;
        // A value longer than a form ends the list here.
        if (T_RegEnumValue(k, i, name, &n, nullptr, &type, v, &size) != 0)
            break;
        name[n < 260 ? n : 260] = 0;
        if (size < kFormSize)
            memset(v + size, 0, kFormSize - size);
        Form f = from_value(name, v);
        auto at = out->begin() + 1;
        while (at != out->end() && at->order <= f.order)
            ++at;
        if (g && f.order > g->form_order)
            g->form_order = f.order;
        out->insert(at, std::move(f));
    }
    T_RegCloseKey(k);
    return true;
}

uint64_t entry_size(const Form &f) {
    return kFixed + SpoolerStringSize(f.name.c_str());
}

unsigned char *pack_form(const Form &f, unsigned char *at, unsigned char *end,
                         const unsigned char *floor) {
    const char *s[] = {f.name.c_str()};
    static const int offsets[] = {4, -1};
    if (!(end = SpoolerPackStrings(s, at, offsets, end, floor)))
        return nullptr;
    le32(at, f.flags);
    const int32_t sizes[6] = {f.width, f.height, f.left, f.top, f.right, f.bottom};
    for (int k = 0; k < 6; k++)
        le32(at + 8 + 4 * k, uint32_t(sizes[k]));
    return end;
}

} // namespace

int SpoolerAddForm(SpoolerHandle *h, uint32_t level, const void *info) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (level != 1)
        return fail(124);
    auto *i = static_cast<const SpoolerFormInfo1 *>(info);
    if (!valid_form(i) || !administer())
        return 0;
    if (builtin_name(i->name))
        return fail(80);
    REGISTRY_HANDLE *k = nullptr;
    uint32_t rc = open_forms(0x20006, &k, true);
    if (rc)
        return fail(rc);
    unsigned char v[kFormSize];
    uint32_t type = 0, size = kFormSize;
    uint32_t q = T_RegQueryValueEx(k, i->name, nullptr, &type, v, &size);
    if ((q == 0 || q == 234) && type == REG_BINARY) {
        T_RegCloseKey(k);
        return fail(80);
    }
    SpoolerGlobals *g = SpoolerGetGlobals();
    uint32_t order = ++g->form_order;
    to_value(i, order, i->flags, v);
    rc = T_RegSetValueEx(k, i->name, 0, REG_BINARY, v, kFormSize);
    T_RegCloseKey(k);
    if (rc)
        return fail(rc);
    WriteSystemPrintLog(4, 0x4000000F, i->name, (char *)nullptr);
    return 1;
}

int SpoolerSetForm(SpoolerHandle *h, const char *form, uint32_t level, const void *info) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (level != 1)
        return fail(124);
    auto *i = static_cast<const SpoolerFormInfo1 *>(info);
    if (!valid_form(i))
        return 0;
    if (!form || strcmp(form, i->name) != 0)
        return fail(87);
    if (!administer())
        return 0;
    REGISTRY_HANDLE *k = nullptr;
    uint32_t rc = open_forms(0x2001F, &k, false);
    if (rc)
        return fail(rc);
    unsigned char v[kFormSize];
    if (read_form(k, form, v) != 0) {
        T_RegCloseKey(k);
        return fail(87); // not stored: built-in forms cannot be changed
    }
    to_value(i, get32(v + 24), i->flags, v);
    rc = T_RegSetValueEx(k, form, 0, REG_BINARY, v, kFormSize);
    T_RegCloseKey(k);
    return rc == 0 || fail(rc);
}

int SpoolerDeleteForm(SpoolerHandle *h, const char *form) {
    if (!SpoolerCheckHandle(h, SPH_SERVER) || !administer())
        return 0;
    REGISTRY_HANDLE *k = nullptr;
    uint32_t rc = open_forms(0x2001F, &k, false);
    if (rc)
        return fail(rc);
    rc = T_RegDeleteValue(k, form);
    T_RegCloseKey(k);
    if (rc)
        return fail(rc);
    WriteSystemPrintLog(4, 0x40000010, form, (char *)nullptr);
    return 1;
}

int SpoolerGetForm(SpoolerHandle *h, const char *form, uint32_t level, unsigned char *buffer,
                   uint32_t size, uint32_t *needed) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (level != 1)
        return fail(124);
    Form f;
    bool found = false;
    REGISTRY_HANDLE *k = nullptr;
    // A stored form first; the built-in rows also when there is no Forms key at all.
    if (open_forms(0x20019, &k, false) == 0) {
        unsigned char v[kFormSize];
        if (read_form(k, form, v) == 0) {
            f = from_value(form, v);
            found = true;
        }
        T_RegCloseKey(k);
    }
    for (size_t r = 0; !found && r < SPOOLER_FORM_COUNT; r++) {
        const char *n = SpoolerFormName(kBuiltIn[r].msg);
        if (n && strcmp(n, form) == 0) {
            f = from_builtin(kBuiltIn[r], n);
            found = true;
        }
    }
    if (!found)
        return fail(87);
    uint64_t need = entry_size(f);
    *needed = uint32_t(need);
    if (!buffer || size < need)
        return fail(122);
    return pack_form(f, buffer, buffer + size, buffer + kFixed) ? 1 : 0;
}

int SpoolerEnumForms(SpoolerHandle *h, uint32_t level, unsigned char *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    *returned = 0;
    if (level != 1)
        return fail(124);
    std::vector<Form> forms;
    try {
        list_forms(&forms);
    } catch (...) {
        return fail(14);
    }
    uint64_t need = 0;
    for (const Form &f : forms)
        need += entry_size(f);
    if (need > 0xFFFFFFFFu)
        return fail(14);
    *needed = uint32_t(need);
    if (!buffer || size < need)
        return fail(122);
    unsigned char *end = buffer + size;
    const unsigned char *floor = buffer + uint64_t(forms.size()) * kFixed;
    for (size_t i = 0; i < forms.size(); i++)
        if (!(end = pack_form(forms[i], buffer + i * kFixed, end, floor)))
            return 0;
    *returned = uint32_t(forms.size());
    return 1;
}
