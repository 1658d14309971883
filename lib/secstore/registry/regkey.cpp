// Registry key records: the in-memory key object with its sorted sub-key and value sets, and the
// flattened key blob they are stored as. A blob read from the file is checked field by field
// against its own length before any offset in it is followed.
#include "regint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"

#include <new>
#include <type_traits>
#include <string.h>

using namespace reg;

namespace {

// Runs Debug with the trace switched on, for a structure that failed its check.
template <class T> bool report_invalid(const T *obj) {
    int old = Debug_chgstate(1);
    obj->Debug();
    Debug_chgstate(old);
    return false;
}

const char *nz(const char *s) {
    return s ? s : "";
}

// Length of a NUL-terminated string lying in blob[off, len); false when it does not end inside.
bool blob_string(const unsigned char *blob, uint64_t len, uint64_t off, uint32_t *slen) {
    if (off >= len)
        return false;
    const void *nul = memchr(blob + off, 0, size_t(len - off));
    if (!nul)
        return false;
    *slen = uint32_t(static_cast<const unsigned char *>(nul) - (blob + off));
    return true;
}

template <class D> D *new_array(uint32_t n) {
    D *a = static_cast<D *>(lmmalloc(size_t(n ? n : 1) * sizeof(D)));
    if (a)
        for (uint32_t i = 0; i < n; i++)
            new (&a[i]) D();
    return a;
}

template <class D> void delete_array(D *a, uint32_t n) {
    if (!a)
        return;
    for (uint32_t i = 0; i < n; i++)
        a[i].~D();
    lmfree(a);
}

char *copy_sd(PSECURITY_DESCRIPTOR sd, bool *failed) {
    *failed = false;
    if (!sd)
        return nullptr;
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    char *c = static_cast<char *>(lmmalloc(len ? len : 1));
    if (!c) {
        *failed = true;
        return nullptr;
    }
    memcpy(c, sd, len);
    return c;
}

} // namespace

// ---- Descriptors -----------------------------------------------------------------------------

SUBKEY_DESCRIPTOR::SUBKEY_DESCRIPTOR(const char *n, const char *c, REG_KEY_ID id) {
    char *nn = lmstrdup(nz(n));
    char *cc = lmstrdup(nz(c));
    if (!nn || !cc) {
        lmfree(nn);
        lmfree(cc);
        return;
    }
    name = nn;
    class_name = cc;
    key_id = id;
    name_length = uint32_t(strlen(nn));
    class_length = uint32_t(strlen(cc));
}

SUBKEY_DESCRIPTOR::~SUBKEY_DESCRIPTOR() {
    Clear();
}

void *SUBKEY_DESCRIPTOR::operator new(size_t size) noexcept {
    return lmmalloc(size);
}
void SUBKEY_DESCRIPTOR::operator delete(void *p) {
    lmfree(p);
}

void SUBKEY_DESCRIPTOR::Clear() {
    if (!in_blob) {
        lmfree(name);
        lmfree(class_name);
    }
    name = class_name = nullptr;
    key_id = 0;
    name_length = class_length = 0;
    in_blob = 0;
}

void SUBKEY_DESCRIPTOR::Take(SUBKEY_DESCRIPTOR &o) {
    if (&o == this)
        return;
    Clear();
    name = o.name;
    class_name = o.class_name;
    key_id = o.key_id;
    name_length = o.name_length;
    class_length = o.class_length;
    in_blob = o.in_blob;
    o.name = o.class_name = nullptr;
    o.key_id = 0;
    o.name_length = o.class_length = 0;
    o.in_blob = 0;
}

void SUBKEY_DESCRIPTOR::Store(unsigned char *entry, unsigned char *&strings,
                              const unsigned char *array) const {
    put32(entry + SKE_NAME, uint32_t(strings - array));
    memcpy(strings, nz(name), name_length + 1);
    strings += name_length + 1;
    put32(entry + SKE_CLASS, uint32_t(strings - array));
    memcpy(strings, nz(class_name), class_length + 1);
    strings += class_length + 1;
    put64(entry + SKE_KEY_ID, key_id);
    put32(entry + SKE_NAME_LENGTH, name_length);
    put32(entry + SKE_CLASS_LENGTH, class_length);
    entry[SKE_INBLOB] = 0;
}

bool SUBKEY_DESCRIPTOR::IsValid() const {
    bool empty = !name && !class_name && !name_length && !class_length && (key_id >> 32) == 0;
    bool ok = empty || (name && name_length && strlen(name) == name_length && class_name &&
                        strlen(class_name) == class_length && (key_id >> 32) != 0);
    return ok || report_invalid(this);
}

VALUE_DESCRIPTOR::VALUE_DESCRIPTOR(const char *n, const void *d, uint32_t length, uint32_t t) {
    char *nn = lmstrdup(nz(n));
    unsigned char *dd = nullptr;
    if (nn && length) {
        dd = static_cast<unsigned char *>(lmmalloc(length));
        if (dd && d)
            memcpy(dd, d, length);
        else if (dd)
            memset(dd, 0, length);
    }
    if (!nn || (length && !dd)) {
        lmfree(nn);
        lmfree(dd);
        return;
    }
    name = nn;
    data = dd;
    name_length = uint32_t(strlen(nn));
    data_length = length;
    type = t;
}

VALUE_DESCRIPTOR::~VALUE_DESCRIPTOR() {
    Clear();
}

void *VALUE_DESCRIPTOR::operator new(size_t size) noexcept {
    return lmmalloc(size);
}
void VALUE_DESCRIPTOR::operator delete(void *p) {
    lmfree(p);
}

void VALUE_DESCRIPTOR::Clear() {
    if (!in_blob) {
        lmfree(name);
        lmfree(data);
    }
    name = nullptr;
    data = nullptr;
    name_length = data_length = type = 0;
    in_blob = 0;
}

void VALUE_DESCRIPTOR::Take(VALUE_DESCRIPTOR &o) {
    if (&o == this)
        return;
    Clear();
    name = o.name;
    data = o.data;
    name_length = o.name_length;
    data_length = o.data_length;
    type = o.type;
    in_blob = o.in_blob;
    o.name = nullptr;
    o.data = nullptr;
    o.name_length = o.data_length = o.type = 0;
    o.in_blob = 0;
}

uint32_t VALUE_DESCRIPTOR::Alignment(uint32_t type) {
    switch (type) {
    case REG_NONE:
    case REG_BINARY:
        return 1;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK:
    case REG_MULTI_SZ:
        return 2;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        return 4;
    default:
        return 8;
    }
}

void VALUE_DESCRIPTOR::Store(unsigned char *entry, unsigned char *&strings,
                             const unsigned char *array) const {
    // The array starts on a multiple of 8 of the blob, so alignment from the array start is
    // alignment in the blob.
    unsigned char *p = strings;
    uint32_t a = Alignment(type);
    put32(entry + VE_NAME, uint32_t(p - array));
    memcpy(p, nz(name), name_length + 1);
    uint64_t doff = align_up(uint64_t(p - array) + name_length + 1, a);
    put32(entry + VE_DATA, data_length ? uint32_t(doff) : 0);
    if (data_length)
        memcpy(const_cast<unsigned char *>(array) + doff, data, data_length);
    put32(entry + VE_NAME_LENGTH, name_length);
    put32(entry + VE_DATA_LENGTH, data_length);
    put32(entry + VE_TYPE, type);
    entry[VE_INBLOB] = 0;
    strings = p + name_length + a + data_length;
}

bool VALUE_DESCRIPTOR::IsValid() const {
    bool empty = !name && !data && !name_length && !data_length;
    bool ok =
        empty || (name && strlen(name) == name_length && (data != nullptr) == (data_length != 0));
    return ok || report_invalid(this);
}

// ---- Sorted sets -----------------------------------------------------------------------------

template <class D> NAMED_SORTED_SET<D>::~NAMED_SORTED_SET() {
    delete_array(elements, count);
    elements = nullptr;
    count = 0;
}

template <class D>
NTSTATUS NAMED_SORTED_SET<D>::FindElementIndex(const char *name, uint32_t *index) const {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int c = strcmpi(nz(name), nz(elements[mid].name));
        if (c == 0) {
            if (index)
                *index = mid;
            return STATUS_SUCCESS;
        }
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return STATUS_NONE_MAPPED;
}

template <class D> NTSTATUS NAMED_SORTED_SET<D>::FindElement(const char *name, D **element) const {
    uint32_t i;
    NTSTATUS s = FindElementIndex(name, &i);
    if (element)
        *element = s == STATUS_SUCCESS ? &elements[i] : nullptr;
    return s;
}

template <class D>
NTSTATUS NAMED_SORTED_SET<D>::GetIndexedElement(uint32_t index, D **element) const {
    if (index >= count) {
        if (element)
            *element = nullptr;
        return STATUS_NONE_MAPPED;
    }
    if (element)
        *element = &elements[index];
    return STATUS_SUCCESS;
}

template <class D> NTSTATUS NAMED_SORTED_SET<D>::AddElements(D *d, uint32_t n) {
    if (uint64_t(count) + n > 0xFFFFFFFu)
        return STATUS_UNSUCCESSFUL;
    D *a = new_array<D>(count + n);
    if (!a)
        return STATUS_UNSUCCESSFUL;
    for (uint32_t i = 0; i < count; i++)
        a[i].Take(elements[i]);
    for (uint32_t i = 0; i < n; i++)
        a[count + i].Take(d[i]);
    delete_array(elements, count);
    elements = a;
    count += n;
    in_blob = 0;
    Sort();
    return STATUS_SUCCESS;
}

template <class D> void NAMED_SORTED_SET<D>::Sort() {
    for (uint32_t i = 1; i < count; i++) {
        D tmp;
        tmp.Take(elements[i]);
        uint32_t j = i;
        while (j > 0 && strcmpi(nz(elements[j - 1].name), nz(tmp.name)) > 0) {
            elements[j].Take(elements[j - 1]);
            j--;
        }
        elements[j].Take(tmp);
    }
}

template <class D>
NTSTATUS NAMED_SORTED_SET<D>::DeleteElements(const char *const *names, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
        uint32_t i;
        if (FindElementIndex(names[k], &i) != STATUS_SUCCESS)
            return STATUS_UNSUCCESSFUL;
        elements[i].Clear();
        for (uint32_t j = i; j + 1 < count; j++)
            elements[j].Take(elements[j + 1]);
        count--;
        if (count == 0) {
            delete_array(elements, 1);
            elements = nullptr;
            in_blob = 0;
        }
    }
    return STATUS_SUCCESS;
}

template <class D> NTSTATUS NAMED_SORTED_SET<D>::SetElements(D *d, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
        uint32_t i;
        if (FindElementIndex(d[k].name, &i) != STATUS_SUCCESS)
            return STATUS_UNSUCCESSFUL;
        elements[i].Take(d[k]);
    }
    return STATUS_SUCCESS;
}

template <class D> uint32_t NAMED_SORTED_SET<D>::RequiredSize() const {
    uint64_t size = uint64_t(count) * (std::is_same_v<D, SUBKEY_DESCRIPTOR> ? uint32_t(SKE_SIZE)
                                                                            : uint32_t(VE_SIZE)) +
                    7;
    for (uint32_t i = 0; i < count; i++)
        size += elements[i].RequiredSize();
    return uint32_t(size);
}

template <class D>
void NAMED_SORTED_SET<D>::Store(unsigned char *buffer, const unsigned char *base,
                                uint32_t *array_offset) const {
    const uint32_t esize =
        std::is_same_v<D, SUBKEY_DESCRIPTOR> ? uint32_t(SKE_SIZE) : uint32_t(VE_SIZE);
    uint64_t off = align_up(uint64_t(buffer - base), 8);
    unsigned char *array = const_cast<unsigned char *>(base) + off;
    *array_offset = uint32_t(off);
    unsigned char *strings = array + size_t(count) * esize;
    for (uint32_t i = 0; i < count; i++)
        elements[i].Store(array + size_t(i) * esize, strings, array);
}

template <class D> bool NAMED_SORTED_SET<D>::IsValid() const {
    bool ok = (count == 0) == (elements == nullptr);
    for (uint32_t i = 0; ok && i < count; i++) {
        ok = elements[i].IsValid() && elements[i].name;
        if (ok && i > 0)
            ok = strcmpi(nz(elements[i - 1].name), nz(elements[i].name)) < 0;
    }
    return ok || report_invalid(this);
}

template struct NAMED_SORTED_SET<SUBKEY_DESCRIPTOR>;
template struct NAMED_SORTED_SET<VALUE_DESCRIPTOR>;

NTSTATUS REG_SUBKEY_SET::AddSubkeys(SUBKEY_DESCRIPTOR *d, uint32_t n) {
    uint32_t mn = max_name_length, mc = max_class_length;
    for (uint32_t i = 0; i < n; i++) {
        mn = d[i].name_length > mn ? d[i].name_length : mn;
        mc = d[i].class_length > mc ? d[i].class_length : mc;
    }
    NTSTATUS s = AddElements(d, n);
    if (s == STATUS_SUCCESS) {
        max_name_length = mn;
        max_class_length = mc;
    }
    return s;
}

NTSTATUS REG_SUBKEY_SET::DeleteSubkeys(const char *const *names, uint32_t n) {
    NTSTATUS s = DeleteElements(names, n);
    max_name_length = max_class_length = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (elements[i].name_length > max_name_length)
            max_name_length = elements[i].name_length;
        if (elements[i].class_length > max_class_length)
            max_class_length = elements[i].class_length;
    }
    return s;
}

NTSTATUS REG_SUBKEY_SET::SetSubkeyValues(SUBKEY_DESCRIPTOR *d, uint32_t n) {
    NTSTATUS s = SetElements(d, n);
    max_class_length = 0;
    for (uint32_t i = 0; i < count; i++)
        if (elements[i].class_length > max_class_length)
            max_class_length = elements[i].class_length;
    return s;
}

bool REG_SUBKEY_SET::IsValid() const {
    if (!NAMED_SORTED_SET<SUBKEY_DESCRIPTOR>::IsValid())
        return false;
    uint32_t mn = 0, mc = 0;
    for (uint32_t i = 0; i < count; i++) {
        mn = elements[i].name_length > mn ? elements[i].name_length : mn;
        mc = elements[i].class_length > mc ? elements[i].class_length : mc;
    }
    return (mn == max_name_length && mc == max_class_length) || report_invalid(this);
}

NTSTATUS REG_VALUE_SET::AddValues(VALUE_DESCRIPTOR *d, uint32_t n) {
    uint32_t mn = max_name_length, md = max_data_length;
    for (uint32_t i = 0; i < n; i++) {
        mn = d[i].name_length > mn ? d[i].name_length : mn;
        md = d[i].data_length > md ? d[i].data_length : md;
    }
    NTSTATUS s = AddElements(d, n);
    if (s == STATUS_SUCCESS) {
        max_name_length = mn;
        max_data_length = md;
    }
    return s;
}

NTSTATUS REG_VALUE_SET::DeleteValues(const char *const *names, uint32_t n) {
    NTSTATUS s = DeleteElements(names, n);
    max_name_length = max_data_length = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (elements[i].name_length > max_name_length)
            max_name_length = elements[i].name_length;
        if (elements[i].data_length > max_data_length)
            max_data_length = elements[i].data_length;
    }
    return s;
}

NTSTATUS REG_VALUE_SET::SetValueValues(VALUE_DESCRIPTOR *d, uint32_t n) {
    NTSTATUS s = SetElements(d, n);
    max_data_length = 0;
    for (uint32_t i = 0; i < count; i++)
        if (elements[i].data_length > max_data_length)
            max_data_length = elements[i].data_length;
    return s;
}

bool REG_VALUE_SET::IsValid() const {
    if (!NAMED_SORTED_SET<VALUE_DESCRIPTOR>::IsValid())
        return false;
    uint32_t mn = 0, md = 0;
    for (uint32_t i = 0; i < count; i++) {
        mn = elements[i].name_length > mn ? elements[i].name_length : mn;
        md = elements[i].data_length > md ? elements[i].data_length : md;
    }
    return (mn == max_name_length && md == max_data_length) || report_invalid(this);
}

// ---- Key object ------------------------------------------------------------------------------

REGISTRY_KEY::REGISTRY_KEY(const char *n, const char *c, REG_KEY_ID id, REG_KEY_ID parent,
                           PSECURITY_DESCRIPTOR sd, uint32_t lw, uint32_t sp)
    : key_id(id), parent_id(parent), last_write(lw), spare(sp) {
    bool failed;
    char *nn = lmstrdup(nz(n));
    char *cc = lmstrdup(nz(c));
    char *ss = copy_sd(sd, &failed);
    if (!nn || !cc || failed) {
        lmfree(nn);
        lmfree(cc);
        lmfree(ss);
        return;
    }
    name = nn;
    class_name = cc;
    security = ss;
}

REGISTRY_KEY::~REGISTRY_KEY() {
    if (!flattened) {
        lmfree(name);
        lmfree(class_name);
        lmfree(security);
    }
    // Descriptors loaded from the blob never free their strings, so the blob may go first.
    lmfree(blob);
}

void *REGISTRY_KEY::operator new(size_t size) noexcept {
    return lmmalloc(size);
}
void REGISTRY_KEY::operator delete(void *p) {
    lmfree(p);
}

uint32_t REGISTRY_KEY::NameLength() const {
    return uint32_t(strlen(nz(name)));
}
uint32_t REGISTRY_KEY::ClassLength() const {
    return uint32_t(strlen(nz(class_name)));
}

uint32_t REGISTRY_KEY::RequiredSize() const {
    uint64_t sdlen = security ? RtlLengthSecurityDescriptor(security) : 0;
    uint64_t size = uint64_t(NameLength()) + 1 + ClassLength() + 8 + sdlen +
                    subkeys.RequiredSize() + values.RequiredSize();
    return size > 0xFFFFFF00u ? 0xFFFFFF00u : uint32_t(size);
}

NTSTATUS REGISTRY_KEY::Store(unsigned char *buffer, unsigned char *base) const {
    uint32_t nl = NameLength(), cl = ClassLength();
    uint32_t sdlen = security ? RtlLengthSecurityDescriptor(security) : 0;
    memset(base, 0, size_t(RequiredSize()) + KB_HEAD);
    unsigned char *p = buffer;
    memcpy(p, nz(name), nl + 1);
    put32(base + KB_NAME, uint32_t(p - base));
    p += nl + 1;
    memcpy(p, nz(class_name), cl + 1);
    put32(base + KB_CLASS, uint32_t(p - base));
    p += cl + 1;
    uint64_t sdoff = align_up(uint64_t(p - base), 8);
    if (sdlen)
        memcpy(base + sdoff, security, sdlen);
    put32(base + KB_SECURITY, sdlen ? uint32_t(sdoff) : 0);
    unsigned char *sdend = base + sdoff + sdlen;

    uint32_t arr;
    subkeys.Store(sdend, base, &arr);
    base[KB_SUBKEY_INBLOB] = 1;
    put32(base + KB_SUBKEY_ARRAY, arr);
    put32(base + KB_SUBKEY_COUNT, subkeys.count);
    put32(base + KB_SUBKEY_MAXNAME, subkeys.max_name_length);
    put32(base + KB_SUBKEY_MAXCLASS, subkeys.max_class_length);
    values.Store(sdend + subkeys.RequiredSize(), base, &arr);
    base[KB_VALUE_INBLOB] = 1;
    put32(base + KB_VALUE_ARRAY, arr);
    put32(base + KB_VALUE_COUNT, values.count);
    put32(base + KB_VALUE_MAXNAME, values.max_name_length);
    put32(base + KB_VALUE_MAXDATA, values.max_data_length);
    put64(base + KB_KEY_ID, key_id);
    put64(base + KB_PARENT_ID, parent_id);
    put32(base + KB_LAST_WRITE, last_write);
    put32(base + KB_SPARE, spare);
    base[KB_FLATTENED] = 1;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_KEY::Load(const void *data, uint32_t length, REGISTRY_KEY **out) {
    *out = nullptr;
    if (!data || length < KB_HEAD)
        return STATUS_UNSUCCESSFUL;
    REGISTRY_KEY *k = new REGISTRY_KEY();
    if (!k)
        return STATUS_UNSUCCESSFUL;
    k->blob = static_cast<unsigned char *>(lmmalloc(length));
    if (!k->blob) {
        delete k;
        return STATUS_UNSUCCESSFUL;
    }
    memcpy(k->blob, data, length);
    k->flattened = 1;
    const unsigned char *b = k->blob;
    const uint64_t len = length;
    bool ok = true;
    uint32_t slen;

    ok = blob_string(b, len, get32(b + KB_NAME), &slen) && get32(b + KB_NAME) >= KB_HEAD;
    if (ok)
        k->name = reinterpret_cast<char *>(k->blob + get32(b + KB_NAME));
    ok = ok && blob_string(b, len, get32(b + KB_CLASS), &slen) && get32(b + KB_CLASS) >= KB_HEAD;
    if (ok)
        k->class_name = reinterpret_cast<char *>(k->blob + get32(b + KB_CLASS));
    uint32_t sdoff = get32(b + KB_SECURITY);
    if (ok && sdoff) {
        ok = sdoff >= KB_HEAD && sdoff % 8 == 0 &&
             uint64_t(sdoff) + SECURITY_DESCRIPTOR_MIN_LENGTH <= len &&
             RtlValidSelfRelativeSDLength(k->blob + sdoff, uint32_t(len - sdoff)) &&
             uint64_t(sdoff) + RtlLengthSecurityDescriptor(k->blob + sdoff) <= len &&
             // its parts must lie within its own length, the bytes a store copies
             RtlValidSelfRelativeSDLength(k->blob + sdoff,
                                          RtlLengthSecurityDescriptor(k->blob + sdoff));
        if (ok)
            k->security = k->blob + sdoff;
    }
    k->key_id = get64(b + KB_KEY_ID);
    k->parent_id = get64(b + KB_PARENT_ID);
    k->last_write = get32(b + KB_LAST_WRITE);
    k->spare = get32(b + KB_SPARE);

    // Sub-key entries.
    uint32_t n = get32(b + KB_SUBKEY_COUNT);
    uint64_t arr = get32(b + KB_SUBKEY_ARRAY);
    if (ok && n) {
        ok = arr >= KB_HEAD && arr + uint64_t(n) * SKE_SIZE <= len;
        if (ok && !(k->subkeys.elements = new_array<SUBKEY_DESCRIPTOR>(n)))
            ok = false;
        if (ok) {
            k->subkeys.count = n;
            k->subkeys.in_blob = 1;
        }
        for (uint32_t i = 0; ok && i < n; i++) {
            const unsigned char *e = b + arr + uint64_t(i) * SKE_SIZE;
            SUBKEY_DESCRIPTOR &d = k->subkeys.elements[i];
            uint64_t no = arr + get32(e + SKE_NAME), co = arr + get32(e + SKE_CLASS);
            uint32_t nl, cl;
            ok = blob_string(b, len, no, &nl) && nl == get32(e + SKE_NAME_LENGTH) &&
                 blob_string(b, len, co, &cl) && cl == get32(e + SKE_CLASS_LENGTH);
            if (ok) {
                d.in_blob = 1;
                d.name = reinterpret_cast<char *>(k->blob + no);
                d.class_name = reinterpret_cast<char *>(k->blob + co);
                d.name_length = nl;
                d.class_length = cl;
                d.key_id = get64(e + SKE_KEY_ID);
            }
        }
    }
    k->subkeys.max_name_length = get32(b + KB_SUBKEY_MAXNAME);
    k->subkeys.max_class_length = get32(b + KB_SUBKEY_MAXCLASS);

    // Value entries.
    n = get32(b + KB_VALUE_COUNT);
    arr = get32(b + KB_VALUE_ARRAY);
    if (ok && n) {
        ok = arr >= KB_HEAD && arr % 8 == 0 && arr + uint64_t(n) * VE_SIZE <= len;
        if (ok && !(k->values.elements = new_array<VALUE_DESCRIPTOR>(n)))
            ok = false;
        if (ok) {
            k->values.count = n;
            k->values.in_blob = 1;
        }
        for (uint32_t i = 0; ok && i < n; i++) {
            const unsigned char *e = b + arr + uint64_t(i) * VE_SIZE;
            VALUE_DESCRIPTOR &d = k->values.elements[i];
            uint64_t no = arr + get32(e + VE_NAME);
            uint32_t nl, dl = get32(e + VE_DATA_LENGTH), type = get32(e + VE_TYPE);
            ok = blob_string(b, len, no, &nl) && nl == get32(e + VE_NAME_LENGTH);
            uint64_t dof = arr + get32(e + VE_DATA);
            if (ok && dl)
                ok = get32(e + VE_DATA) != 0 && dof + dl <= len &&
                     dof % VALUE_DESCRIPTOR::Alignment(type) == 0;
            if (ok) {
                d.in_blob = 1;
                d.name = reinterpret_cast<char *>(k->blob + no);
                d.name_length = nl;
                d.data_length = dl;
                d.data = dl ? k->blob + dof : nullptr;
                d.type = type;
            }
        }
    }
    k->values.max_name_length = get32(b + KB_VALUE_MAXNAME);
    k->values.max_data_length = get32(b + KB_VALUE_MAXDATA);

    if (!ok || !k->IsValid()) {
        delete k;
        return STATUS_UNSUCCESSFUL;
    }
    *out = k;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_KEY::UnFlatten() {
    if (!flattened)
        return STATUS_SUCCESS;
    bool failed;
    char *nn = lmstrdup(nz(name));
    char *cc = lmstrdup(nz(class_name));
    char *ss = copy_sd(security, &failed);
    if (!nn || !cc || failed) {
        lmfree(nn);
        lmfree(cc);
        lmfree(ss);
        return STATUS_UNSUCCESSFUL;
    }
    name = nn;
    class_name = cc;
    security = ss;
    flattened = 0;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_KEY::SetSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    bool failed;
    char *ss = copy_sd(sd, &failed);
    if (failed || UnFlatten() != STATUS_SUCCESS) {
        lmfree(ss);
        return STATUS_UNSUCCESSFUL;
    }
    lmfree(security);
    security = ss;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_KEY::SetClass(const char *c) {
    char *cc = lmstrdup(nz(c));
    if (!cc || UnFlatten() != STATUS_SUCCESS) {
        lmfree(cc);
        return STATUS_UNSUCCESSFUL;
    }
    lmfree(class_name);
    class_name = cc;
    return STATUS_SUCCESS;
}

bool REGISTRY_KEY::IsValid() const {
    bool ok = subkeys.IsValid() && values.IsValid() && name &&
              (!security || RtlValidSecurityDescriptor(security)) && int64_t(key_id) >= 0 &&
              int64_t(parent_id) >= 0 && key_id >= parent_id;
    return ok || report_invalid(this);
}
