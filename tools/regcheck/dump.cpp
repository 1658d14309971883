// regcheck -D: the key-id table and every key of the registry file in detail, in file order.
// Every key that can be printed is printed; the dump fails when a key was left out or a print
// failed.
#include "regcheck.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "core/ntbytes.h"
#include "secstore/security.h"

namespace regcheck {

namespace {

using ozkbytes::ld16;
using ozkbytes::ld32;

// Wraps vprintf so that a dump can issue many prints and test one sticky flag at the end; nothing
// resets failed once it is set. In the format attribute the implicit this counts as argument 1, so
// fmt is 2 and the variable arguments begin at 3.
struct Out {
    bool failed = false;
    void operator()(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Out::operator()(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (vprintf(fmt, ap) < 0)
        failed = true;
    va_end(ap);
}

// Ids are 64 bits wide but are printed as two signed 32-bit halves: 0x100000005 shows as HIGH 1,
// LOW 5, and a half of 0xFFFFFFFF shows as -1.
int hi(uint64_t v) {
    return int(uint32_t(v >> 32));
}
int lo(uint64_t v) {
    return int(uint32_t(v));
}

// Prints eight bytes to a row: offset, hex, then the same bytes as text. With n = 10 the second
// row has offset 00000008 and k = 2, and six blank cells keep its text column under the first
// row's. Zero bytes print nothing.
void hex_dump(Out &out, const unsigned char *p, uint32_t n) {
    for (uint32_t line = 0; line < n; line += 8) {
        out("                    %.8X    ", line);
        uint32_t k = n - line < 8 ? n - line : 8;
        for (uint32_t i = 0; i < 8; i++) {
            if (i < k)
                out("%.2X ", p[line + i]);
            else
                out("   ");
        }
        out("   ");
        for (uint32_t i = 0; i < k; i++) {
            // The byte comes from an unsigned char, so c is 0 to 255, the range the ctype
            // functions accept; a negative value would be undefined there.
            int c = p[line + i];
            out("%c", isalnum(c) || ispunct(c) || isblank(c) ? c : '.');
        }
        out("\n");
    }
}

// The SID at off of a buffer of len bytes, or null when it does not lie inside.
PSID sid_at(const unsigned char *base, uint32_t len, uint32_t off) {
    // An offset of 0 means the part is absent. off >= len must be tested before len - off, which
    // would otherwise wrap around. The 8 bytes are the fixed head of a SID, which holds the count
    // read next.
    if (off == 0 || off >= len || len - off < 8)
        return nullptr;
    uint32_t count = base[off + 1];
    // Each sub-authority adds 4 bytes to the head: a count of 2 at offset 8 needs 8 + 8 + 8 = 24
    // bytes, so len 24 passes and 23 gives null. The sum is done in 64 bits because a large stored
    // offset could wrap in 32.
    if (uint64_t(off) + 8 + 4 * uint64_t(count) > len)
        return nullptr;
    return const_cast<unsigned char *>(base + off);
}

void dump_sid(Out &out, PSID sid) {
    // This print goes to stdout without passing through Out, so a failure is picked up from the
    // stream's own error indicator and recorded in the same flag.
    SepDumpSidToFile(stdout, sid);
    if (ferror(stdout))
        out.failed = true;
}

// The caller must have checked that avail is at least 8, since the header fields are read without
// a further test.
void dump_acl(Out &out, const unsigned char *acl, uint32_t avail) {
    uint32_t size = ld16(acl + 2), count = ld16(acl + 4);
    out("                AclRevision:        %d\n", acl[0]);
    out("                Sbz1:               %d\n", acl[1]);
    out("                AclSize:            %d\n", int(size));
    out("                AceCount:           %d\n", int(count));
    out("                Sbz2:               %d\n", int(ld16(acl + 6)));
    // The stored size is printed above as it stands, then cut to the bytes really there, so that a
    // false size can't lead the walk past the descriptor.
    if (size > avail)
        size = avail;
    uint32_t off = 8;
    // An ACE needs its 8 bytes of header and mask inside the list before it is read. The walk
    // therefore ends at the count or at the size, whichever comes first, and may show fewer ACEs
    // than AceCount says.
    for (uint32_t i = 0; i < count && off + 8 <= size; i++) {
        const unsigned char *ace = acl + off;
        uint32_t ace_size = ld16(ace + 2);
        out("                Ace %d\n", int(i + 1));
        out("                    AceType:");
        // Indexed by the ACE type byte, so the order of the names matters and the bound tested
        // below must match their number.
        static const char *const types[] = {"ACCESS_ALLOWED_ACE_TYPE", "ACCESS_DENIED_ACE_TYPE",
                                            "SYSTEM_AUDIT_ACE_TYPE", "SYSTEM_ALARM_ACE_TYPE"};
        if (ace[0] < 4)
            out("        %s\n", types[ace[0]]);
        else
            out("        <unknown type> %d\n", ace[0]);
        out("                    AceFlags:       %d\n", ace[1]);
        static const struct {
            uint8_t bit;
            const char *name;
        } flags[] = {{0x1, "OBJECT_INHERIT_ACE"},          {0x2, "CONTAINER_INHERIT_ACE"},
                     {0x4, "NO_PROPAGATE_INHERIT_ACE"},    {0x8, "INHERIT_ONLY_ACE"},
                     {0x40, "SUCCESSFUL_ACCESS_ACE_FLAG"}, {0x80, "FAILED_ACCESS_ACE_FLAG"}};
        for (const auto &f : flags)
            if (ace[1] & f.bit)
                out("                        %s\n", f.name);
        out("                    AceSize:        %d\n", int(ace_size));
        out("                    Mask:           0x%x\n", ld32(ace + 4));
        out("                    SID:            ");
        // The SID follows the mask at offset 8 and is bounded by its own ACE, not just by the
        // list. For an ACE of 20 bytes at offset 8 in a list of 28, 8 + 20 fits, and a SID with
        // one sub-authority ends at 8 + 12 = 20, exactly inside.
        dump_sid(out,
                 ace_size >= 16 && off + ace_size <= size ? sid_at(ace, ace_size, 8) : nullptr);
        // A size below 8 can't cover the header just read, and a size of 0 would leave off
        // unchanged and print the same ACE again until the count ran out.
        if (ace_size < 8)
            break;
        off += ace_size;
    }
}

// The descriptor lies inside the key blob, self-relative (the key record's load checked it).
void dump_sd(Out &out, const unsigned char *sd, uint32_t len) {
    // 20 bytes is the fixed part of a self-relative descriptor: revision, Sbz1, control, and four
    // 32-bit offsets at 4, 8, 12 and 16. Anything shorter is shown as revision 0 alone.
    if (!sd || len < 20) {
        out("            Revision:               0\n");
        return;
    }
    uint32_t control = ld16(sd + 2);
    out("            Revision:               %d\n", sd[0]);
    out("            Sbz1:                   %d\n", sd[1]);
    out("            Control:                %d\n", int(control));
    // Bits without a name here still show in the Control number printed above.
    static const struct {
        uint32_t bit;
        const char *name;
    } bits[] = {{0x1, "SE_OWNER_DEFAULTED"}, {0x2, "SE_GROUP_DEFAULTED"},
                {0x4, "SE_DACL_PRESENT"},    {0x8, "SE_DACL_DEFAULTED"},
                {0x10, "SE_SACL_PRESENT"},   {0x20, "SE_SACL_DEFAULTED"},
                {0x8000, "SE_SELF_RELATIVE"}};
    for (const auto &b : bits)
        if (control & b.bit)
            out("                %s\n", b.name);
    // Only offsets can be followed in a stored descriptor; an absolute one shows no parts.
    bool rel = control & 0x8000;
    out("            Owner:                  ");
    dump_sid(out, rel ? sid_at(sd, len, ld32(sd + 4)) : nullptr);
    out("            Group:                  ");
    dump_sid(out, rel ? sid_at(sd, len, ld32(sd + 8)) : nullptr);
    const struct {
        const char *head, *null;
        uint32_t bit, off;
    } acls[] = {{"            Sacl:", "                   SACL is NULL\n", 0x10, 12},
                {"            Dacl:", "                   DACL is NULL\n", 0x4, 16}};
    for (const auto &a : acls) {
        out("%s", a.head);
        uint32_t off = rel ? ld32(sd + a.off) : 0;
        // An ACL is followed when its present bit is set and its offset leaves at least 8 bytes
        // for the header that dump_acl reads. A clear bit, a zero offset and an offset out of
        // range all print the same NULL line.
        if (!(control & a.bit) || off == 0 || off >= len || len - off < 8) {
            out("%s", a.null);
        } else {
            out("\n");
            dump_acl(out, sd + off, len - off);
        }
    }
}

// Needs a loaded key: e.key is dereferenced at once, and dump passes over entries where it is
// null.
void dump_key(Out &out, const KeyEntry &e) {
    const REGISTRY_KEY *k = e.key;
    out("\n    REGISTRY KEY:\n");
    out("        BlobKey:                    %d\n", int(e.blob_key));
    out("        BlobType:                   %d\n", int(e.blob_type));
    out("        KeyName:                    %s\n", k->name);
    out("        KeyClass:                   %s\n", k->class_name ? k->class_name : "");
    out("        KeyId:                      ((HIGH) %d, (LOW) %d)\n", hi(k->key_id),
        lo(k->key_id));
    out("        KeyParentId:                ((HIGH) %d, (LOW) %d)\n", hi(k->parent_id),
        lo(k->parent_id));
    out("        KeySecurityDescriptor:      (pointer) %p\n", k->security);
    const unsigned char *sd = static_cast<const unsigned char *>(k->security);
    // The length given is what remains of the blob from the descriptor on, an upper bound and not
    // the descriptor's own size: in a blob of 200 bytes with the descriptor at 120 it is 80.
    dump_sd(out, sd, sd ? uint32_t(e.length - (sd - k->blob)) : 0);
    time_t t = k->last_write;
    // The text from ctime already ends in a newline, so the format has none.
    out("        KeyLastWriteTime:           %s", ctime(&t));
    out("        KeyFlags:                   %ld\n", long(k->spare));
    out("        MaxKeyNameLen:              %ld\n", long(k->subkeys.max_name_length));
    out("        MaxClassLen:                %ld\n", long(k->subkeys.max_class_length));
    out("        Subkeys:                    %ld\n", long(k->subkeys.count));
    for (uint32_t i = 0; i < k->subkeys.count; i++) {
        const SUBKEY_DESCRIPTOR &d = k->subkeys.elements[i];
        out("            Subkey %d:\n", int(i));
        out("                Name:               %s\n", d.name ? d.name : "");
        out("                Class:              %s\n", d.class_name ? d.class_name : "");
        out("                Id:                 ((HIGH) %d, (LOW) %d)\n", hi(d.key_id),
            lo(d.key_id));
        out("                NameLength:         %ld\n", long(d.name_length));
        out("                ClassLength:        %ld\n", long(d.class_length));
    }
    out("        MaxValueNameLen:            %ld\n", long(k->values.max_name_length));
    out("        MaxValueDataLen:            %ld\n", long(k->values.max_data_length));
    out("        Values:                     %ld\n", long(k->values.count));
    for (uint32_t i = 0; i < k->values.count; i++) {
        const VALUE_DESCRIPTOR &v = k->values.elements[i];
        out("            Value %d:\n", int(i));
        out("                Name:\n");
        // Value names are dumped by length as raw bytes, like the data, so a NUL or an unprintable
        // character in one is visible.
        hex_dump(out, reinterpret_cast<const unsigned char *>(v.name), v.name_length);
        out("                Data:\n");
        hex_dump(out, v.data, v.data_length);
        out("                NameLength:         %ld\n", long(v.name_length));
        out("                DataLength:         %ld\n", long(v.data_length));
        out("                Type:               %ld\n", long(v.type));
    }
}

void dump_ids(Out &out, const IdTable &ids) {
    // The entries follow an 8-byte header. A smaller table counts as empty, as the subtraction
    // would wrap, and the division drops an incomplete entry at the end.
    uint32_t n = ids.size >= 8 ? (ids.size - 8) / RHE_SIZE : 0;
    uint32_t used = 0, freed = 0;
    for (uint32_t i = 0; i < n; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(ids.entry_bytes(), i);
        // The flags are counted independently, so an entry with both set adds to both totals. The
        // totals are printed beside the counts stored in the table, where a difference can be
        // seen.
        used += e.flags & RHE_IN_USE ? 1 : 0;
        freed += e.flags & RHE_DELETED ? 1 : 0;
    }
    REG_KEY_ID next = ids.next_id();
    out("REGISTRY HASH TABLE:\n\n");
    out("    Next Key ID:  ((HIGH) %d, (LOW) %d)\n", hi(next), lo(next));
    out("    HASH TABLE STATISTICS:\n");
    out("        ClaimedTableLength:         %ld\n", long(ids.size));
    out("        ComputedTableEntries:       %d\n", int(n));
    out("        ClaimedEntriesUsed:         %d\n", int(ids.word2));
    out("        ActualEntriesUsed:          %d\n", int(used));
    out("        ClaimedEntriesFreed:        %d\n", int(ids.word1));
    out("        ActualEntriesFreed:         %d\n\n", int(freed));
    for (uint32_t i = 0; i < n; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(ids.entry_bytes(), i);
        out("    ENTRY %d:\n", int(i));
        out("        Id:                         ((HIGH) %d, (LOW) %d)\n", hi(e.key_id),
            lo(e.key_id));
        out("        CurrentKey:                 %d\n", int(e.blob_key));
        out("        StartupKey:                 %d\n", int(e.reserved));
        out("        Flags:\n");
        if (e.flags & RHE_IN_USE)
            out("            HASH_ENTRY_IN_USE\n");
        if (e.flags & RHE_DELETED)
            out("            HASH_ENTRY_FREED\n");
    }
}

} // namespace

bool dump(bool lock) {
    // Comes before the lock is taken, so this early return has no lock to release.
    if (RegInit(1) != 0) {
        fprintf(stderr, "Failed to initialize registry.\n");
        return false;
    }
    if (lock && !take_lock())
        return true;
    bool ok = false;
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(RegpFilePath(), &h) != 0) {
        fprintf(stderr, "The registry could not be opened.\n");
    } else {
        IdTable ids;
        KeyTable t;
        if (!read_ids(h, &ids)) {
            fprintf(stderr, "The registry's key-id table could not be read.\n");
        } else if (!load_keys(h, &t)) {
            fprintf(stderr, "A registry key could not be read.\n");
        } else {
            Out out;
            dump_ids(out, ids);
            // A key without a loaded record doesn't stop the dump; it is remembered for the
            // result. Unlike check, this loop doesn't sort the keys first.
            bool left_out = false;
            for (const KeyEntry &e : t.keys) {
                if (e.key)
                    dump_key(out, e);
                else
                    left_out = true;
            }
            // Output is buffered, so a full disk may first show here, after each print has
            // succeeded. The flush has to come before ok is worked out.
            if (fflush(stdout) != 0)
                out.failed = true;
            ok = !left_out && !out.failed;
        }
        // Reached after a failed read as well as after a full dump, and before the lock is
        // released, so the file isn't held open outside the lock.
        BlobFileClose(h);
    }
    if (lock)
        release_lock();
    return ok;
}

} // namespace regcheck
