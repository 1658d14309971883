// Key records: the sorted name sets, the key blob layout and the checks on blobs read back.
#include "secstore/registry.h"
#include "secstore/security.h"

#include "core/alloc.h"
#include "testsupport/support.h"
#include "regtest.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace {

// A small self-relative descriptor: owner Administrators, one allowed ACE.
std::vector<unsigned char> test_sd() {
    // The messages and the well-known SIDs must be set up first, since the template below refers
    // to SeWorldSid and the owner and group SIDs are passed by value.
    regtest::init_messages();
    EXPECT_TRUE(SepVariableInitialization());
    ACE_TEMPLATE ace = {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0, 0xF003F, &SeWorldSid};
    PSECURITY_DESCRIPTOR abs = nullptr;
    EXPECT_EQ(NetpCreateSecurityDescriptor(&ace, 1, SeAliasAdminsSid, SeLocalSystemSid, &abs), 0u);
    uint32_t len = 0;
    // The first call has no buffer and is made only for the length, so its status is ignored. The
    // second fills a vector of exactly that size.
    RtlMakeSelfRelativeSD(abs, nullptr, &len);
    std::vector<unsigned char> sd(len);
    EXPECT_EQ(RtlMakeSelfRelativeSD(abs, sd.data(), &len), 0u);
    lmfree(abs);
    return sd;
}

// The fixed head takes the first 80 bytes and the names, descriptor and entries follow.
// RequiredSize counts only that second part. The vector starts zeroed, so bytes that Store skips
// as padding compare equal between two runs.
std::vector<unsigned char> flatten(const REGISTRY_KEY &k) {
    std::vector<unsigned char> b(k.RequiredSize() + 80u);
    EXPECT_EQ(k.Store(b.data() + 80, b.data()), 0u);
    return b;
}

// The caller deletes the key. It covers the awkward cases on purpose: names added out of order, an
// empty class, the default value with its empty name, a value without data and one with an odd
// length.
REGISTRY_KEY *sample_key(const std::vector<unsigned char> &sd) {
    // The key's own id comes before its parent's, and the parent's must be the smaller one for
    // IsValid to accept the key.
    auto *k = new REGISTRY_KEY("Services", "cls", (1ull << 32) + 7, 1ull << 32,
                               const_cast<unsigned char *>(sd.data()), 1000, 0);
    SUBKEY_DESCRIPTOR s[3] = {{"beta", "", (1ull << 32) + 9},
                              {"Alpha", "Class A", (1ull << 32) + 8},
                              {"gamma", "x", (1ull << 32) + 10}};
    EXPECT_EQ(k->subkeys.AddSubkeys(s, 3), 0u);
    uint32_t dw = 0x11223344;
    VALUE_DESCRIPTOR v[4] = {{"Start", &dw, 4, REG_DWORD},
                             {"", "d\0e\0f\0\0\0", 8, REG_SZ},
                             {"Empty", nullptr, 0, REG_BINARY},
                             {"Odd", "\x01\x02\x03", 3, 11}};
    EXPECT_EQ(k->values.AddValues(v, 4), 0u);
    return k;
}

// Builds the number byte by byte, low byte first, so it works at any offset. The cast on the top
// byte keeps the shift out of the sign bit of int.
uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

} // namespace

TEST(NameSet, SortedCaseInsensitiveAndFound) {
    REG_SUBKEY_SET set;
    const char *names[] = {"beta", "Alpha", "gamma"};
    for (const char *n : names) {
        // The set takes over the name and clears it in d, so the descriptor's end in each round
        // does not touch memory the set now holds.
        SUBKEY_DESCRIPTOR d(n, "", 1ull << 32);
        ASSERT_EQ(set.AddSubkeys(&d, 1), 0u);
        EXPECT_EQ(d.name, nullptr); // ownership passed
    }
    ASSERT_EQ(set.count, 3u);
    EXPECT_STREQ(set.elements[0].name, "Alpha");
    EXPECT_STREQ(set.elements[1].name, "beta");
    EXPECT_STREQ(set.elements[2].name, "gamma");
    uint32_t i = 9;
    EXPECT_EQ(set.FindElementIndex("ALPHA", &i), 0u);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(set.FindElementIndex("delta", &i), STATUS_NONE_MAPPED);
    SUBKEY_DESCRIPTOR *e;
    // Valid indexes run from 0 to count - 1, so 3 is the first one outside.
    EXPECT_EQ(set.GetIndexedElement(3, &e), STATUS_NONE_MAPPED);
    EXPECT_EQ(set.max_name_length, 5u);
    const char *gone[] = {"BETA", "nope"};
    // The call is not undone as a whole: a name that is not found makes the result a failure, but
    // what was deleted before it stays deleted.
    EXPECT_EQ(set.DeleteSubkeys(gone, 2), STATUS_UNSUCCESSFUL); // BETA stays deleted
    EXPECT_EQ(set.count, 2u);
    EXPECT_TRUE(set.IsValid());
}

TEST(NameSet, MaximaFollowDeletesAndReplacements) {
    REG_SUBKEY_SET subs;
    SUBKEY_DESCRIPTOR only("only", "classname", 1ull << 32);
    ASSERT_EQ(subs.AddSubkeys(&only, 1), 0u);
    const char *n[] = {"only"};
    ASSERT_EQ(subs.DeleteSubkeys(n, 1), 0u);
    // Removing the last element also gives up the array, and both maxima go back to 0 instead of
    // keeping the lengths of "only" and "classname".
    EXPECT_EQ(subs.count, 0u);
    EXPECT_EQ(subs.elements, nullptr);
    EXPECT_EQ(subs.max_name_length, 0u);
    EXPECT_EQ(subs.max_class_length, 0u);

    REG_VALUE_SET vals;
    VALUE_DESCRIPTOR a("a", "0123456789", 10, REG_BINARY), b("b", "xy", 2, REG_BINARY);
    ASSERT_EQ(vals.AddValues(&a, 1), 0u);
    ASSERT_EQ(vals.AddValues(&b, 1), 0u);
    EXPECT_EQ(vals.max_data_length, 10u);
    // "A" replaces "a", as names match without regard to case. The old maximum of 10 belonged to
    // the replaced data, so it has to be worked out again from what remains: 3 here and 2 in b.
    VALUE_DESCRIPTOR shorter("A", "123", 3, REG_BINARY);
    ASSERT_EQ(vals.SetValueValues(&shorter, 1), 0u);
    EXPECT_EQ(vals.max_data_length, 3u);
    EXPECT_TRUE(vals.IsValid());
    VALUE_DESCRIPTOR absent("zz", "1", 1, REG_BINARY);
    // SetValueValues only replaces; a name that is not in the set is refused rather than added.
    EXPECT_EQ(vals.SetValueValues(&absent, 1), STATUS_UNSUCCESSFUL);
}

TEST(NameSet, DefaultValueAndEmptyData) {
    REG_VALUE_SET vals;
    VALUE_DESCRIPTOR def("", "v", 1, REG_BINARY), none("none", nullptr, 0, REG_NONE);
    ASSERT_EQ(vals.AddValues(&def, 1), 0u);
    ASSERT_EQ(vals.AddValues(&none, 1), 0u);
    VALUE_DESCRIPTOR *v;
    // The empty string is a real name here, that of the default value, and is found like any
    // other.
    ASSERT_EQ(vals.FindElement("", &v), 0u);
    EXPECT_EQ(v->data_length, 1u);
    EXPECT_TRUE(vals.IsValid());
}

TEST(KeyBlob, RoundTripsByteForByte) {
    auto sd = test_sd();
    REGISTRY_KEY *k = sample_key(sd);
    ASSERT_TRUE(k->IsValid());
    std::vector<unsigned char> b = flatten(*k);
    // Length formula: head + name + class + descriptor + both areas.
    uint32_t sub_area = 28 * 3 + 7 + (5 + 1 + 7 + 1) + (4 + 1 + 0 + 1) + (5 + 1 + 1 + 1);
    // Per value: a 24-byte entry, the name, the data and the data's alignment, which pays for the
    // NUL and the padding after it. "Start" needs 4 + 4 + 5 = 13, and the area 96 + 7 + 43 = 146.
    uint32_t val_area = 24 * 4 + 7 + (4 + 4 + 5) + (2 + 8 + 0) + (1 + 0 + 5) + (8 + 3 + 3);
    EXPECT_EQ(b.size(), 80u + 8 + 1 + 3 + 8 + sd.size() + sub_area + val_area);
    EXPECT_EQ(get32(b.data() + 8), 3u);
    EXPECT_EQ(get32(b.data() + 28), 4u);
    EXPECT_EQ(get32(b.data() + 40), 80u);
    // The name fills 80 to 87 and its NUL 88, so the class starts at 89. The class and its NUL end
    // at 92, and the descriptor moves up to 96.
    EXPECT_EQ(get32(b.data() + 44), 89u);
    EXPECT_EQ(get32(b.data() + 64), 96u); // next multiple of 8 after the class
    EXPECT_EQ(memcmp(b.data() + 96, sd.data(), sd.size()), 0);

    REGISTRY_KEY *r = nullptr;
    ASSERT_EQ(REGISTRY_KEY::Load(b.data(), uint32_t(b.size()), &r), 0u);
    EXPECT_STREQ(r->name, "Services");
    // Set by Load and cleared by the first change, as SetClass shows below.
    EXPECT_EQ(r->flattened, 1u);
    EXPECT_EQ(r->key_id, (1ull << 32) + 7);
    // Storing the loaded key again must give the same bytes, so entry order, offsets and padding
    // may depend only on the key's contents.
    EXPECT_EQ(flatten(*r), b);

    // Value entries: data offsets and alignment.
    uint32_t va = get32(b.data() + 24);
    EXPECT_EQ(va % 8, 0u);
    for (uint32_t i = 0; i < 4; i++) {
        // In a value entry the data offset is at 4, the data length at 12 and the type at 16. The
        // offset counts from the start of the value area, so va is added before the alignment is
        // checked.
        const unsigned char *e = b.data() + va + 24 * i;
        uint32_t type = get32(e + 16), dl = get32(e + 12), doff = get32(e + 4);
        if (dl == 0)
            EXPECT_EQ(doff, 0u);
        else
            EXPECT_EQ((va + doff) % VALUE_DESCRIPTOR::Alignment(type), 0u) << "type " << type;
    }
    VALUE_DESCRIPTOR *e;
    ASSERT_EQ(r->values.FindElement("Empty", &e), 0u);
    EXPECT_EQ(e->data, nullptr);
    ASSERT_EQ(r->values.FindElement("start", &e), 0u);
    EXPECT_EQ(get32(e->data), 0x11223344u);

    // Changing a loaded key in place and adding entries keeps it storable.
    ASSERT_EQ(r->SetClass("new class"), 0u);
    EXPECT_EQ(r->flattened, 0u);
    // Sorts between beta and gamma, so an entry that came from the blob has to move to make room.
    SUBKEY_DESCRIPTOR more("delta", "", (1ull << 32) + 11);
    ASSERT_EQ(r->subkeys.AddSubkeys(&more, 1), 0u);
    std::vector<unsigned char> b2 = flatten(*r);
    REGISTRY_KEY *r2 = nullptr;
    ASSERT_EQ(REGISTRY_KEY::Load(b2.data(), uint32_t(b2.size()), &r2), 0u);
    EXPECT_STREQ(r2->class_name, "new class");
    EXPECT_EQ(r2->subkeys.count, 4u);
    delete r2;
    delete r;
    delete k;
}

TEST(KeyBlob, DwordAfterOddNameIsAlignedAndLengthFollowsFormula) {
    REGISTRY_KEY k("k", "", 1ull << 32, 0, nullptr, 0, 0);
    uint32_t dw = 7;
    VALUE_DESCRIPTOR v("abcd", &dw, 4, REG_DWORD); // name ends at an odd position
    ASSERT_EQ(k.values.AddValues(&v, 1), 0u);
    std::vector<unsigned char> b = flatten(k);
    // The size is an upper bound reserved before the padding is known: the value area is given 24
    // + 7 + 4 + 4 + 4 = 43 bytes, while the data ends at 36 within it. The separate 7 belongs to
    // the empty subkey area.
    EXPECT_EQ(b.size(), 80u + 1 + 1 + 0 + 8 + 0 + 7 + (24 + 7 + 4 + 4 + 4));
    uint32_t va = get32(b.data() + 24);
    uint32_t doff = get32(b.data() + va + 4);
    EXPECT_EQ(doff, 24u + 8u); // name at 24 .. 28, NUL at 28, data at the next multiple of 4
    EXPECT_EQ((va + doff) % 4, 0u);
}

TEST(KeyBlob, IsValidRejectsBadIdsAndMaxima) {
    // Fails because the parent's id is larger than the key's own.
    REGISTRY_KEY child("c", "", 1ull << 32, (1ull << 32) + 1, nullptr, 0, 0);
    EXPECT_FALSE(child.IsValid());
    REGISTRY_KEY k("k", "", (1ull << 32) + 1, 1ull << 32, nullptr, 0, 0);
    EXPECT_TRUE(k.IsValid());
    SUBKEY_DESCRIPTOR d("sub", "cl", (1ull << 32) + 2);
    ASSERT_EQ(k.subkeys.AddSubkeys(&d, 1), 0u);
    // The real longest class is "cl", 2 characters. Each wrong maximum is put right before the
    // next check, so every failure has one cause.
    k.subkeys.max_class_length = 9;
    EXPECT_FALSE(k.IsValid());
    k.subkeys.max_class_length = 2;
    k.values.max_data_length = 1;
    EXPECT_FALSE(k.IsValid());
    k.values.max_data_length = 0;
    EXPECT_TRUE(k.IsValid());
    SUBKEY_DESCRIPTOR low("x", "", 5); // an id below 2^32 names no key
    EXPECT_FALSE(low.IsValid());
}

// Valid blobs written to a file and read back are mutated at random: offsets, counts, lengths,
// truncation and NULs. Loading must either refuse or give a key that stores again.
TEST(KeyBlob, SeededMutatorNeverCrashes) {
    auto sd = test_sd();
    std::vector<std::vector<unsigned char>> corpus;
    REGISTRY_KEY *k = sample_key(sd);
    corpus.push_back(flatten(*k));
    delete k;
    REGISTRY_KEY plain("p", "", 1ull << 32, 0, nullptr, 0, 0);
    corpus.push_back(flatten(plain));
    // Each blob is written after its 4-byte length, which is how the reading loop finds where the
    // next one starts.
    std::string file;
    for (auto &b : corpus) {
        uint32_t n = uint32_t(b.size());
        file.append(reinterpret_cast<char *>(&n), 4);
        file.append(b.begin(), b.end());
    }
    std::string path = ozktest::root_path("keyblobs");
    ASSERT_TRUE(ozktest::write_file(path, file));
    std::string in = ozktest::read_file(path);
    std::vector<std::vector<unsigned char>> blobs;
    for (size_t p = 0; p + 4 <= in.size();) {
        uint32_t n;
        memcpy(&n, in.data() + p, 4);
        blobs.emplace_back(in.begin() + long(p) + 4, in.begin() + long(p) + 4 + n);
        p += 4 + n;
    }
    ASSERT_EQ(blobs.size(), 2u);

    // A fixed seed repeats the same edits in every run, so a failing iteration can be reached
    // again.
    std::mt19937 rng(20240611);
    const uint32_t fields[] = {4, 8, 12, 16, 24, 28, 32, 36, 40, 44, 64};
    int refused = 0;
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<unsigned char> b = blobs[iter % 2];
        int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; e++) {
            switch (rng() % 5) {
            case 0: { // a head offset or count
                uint32_t f = fields[rng() % (sizeof fields / 4)];
                // Three times in four the value lies between 15 below and 7 above the blob's size,
                // where a bounds check that is off by a few bytes would show; otherwise it is any
                // 32-bit number.
                uint32_t v = rng() % 4 == 0 ? rng() : uint32_t(b.size()) - rng() % 16 + rng() % 8;
                memcpy(b.data() + f, &v, 4);
                break;
            }
            case 1: // truncation
                // Any length from 0 to the full size can result, so later edits in the same round
                // may meet an empty blob.
                b.resize(rng() % (b.size() + 1));
                break;
            case 2: // an entry field somewhere in the variable part
                // More than 84 bytes means that a 4-byte write after the head fits, and it keeps
                // the divisor below from being 0.
                if (b.size() > 84) {
                    size_t at = 80 + rng() % (b.size() - 84);
                    // Half of the values stay below 512, close to real offsets and lengths, so
                    // that they get past coarse range checks.
                    uint32_t v = rng() % 2 ? rng() % 512 : rng();
                    memcpy(b.data() + at, &v, 4);
                }
                break;
            case 3: // NULs removed
                // Turns about a quarter of the zero bytes into letters. That hits string
                // terminators but also zero bytes inside ids, counts and offsets.
                for (auto &c : b)
                    if (c == 0 && rng() % 4 == 0)
                        c = 'x';
                break;
            default: // a random byte
                if (!b.empty())
                    b[rng() % b.size()] = uint8_t(rng());
            }
        }
        REGISTRY_KEY *r = nullptr;
        NTSTATUS s = REGISTRY_KEY::Load(b.data(), uint32_t(b.size()), &r);
        // A refusal has one status and leaves the output null, so there is nothing to delete.
        if (s != 0) {
            EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
            EXPECT_EQ(r, nullptr);
            refused++;
            continue;
        }
        // An accepted blob need not equal its stored form, since an edit may have touched padding
        // or moved data. What must hold is that the key can be stored and that the result loads.
        std::vector<unsigned char> again = flatten(*r);
        REGISTRY_KEY *r2 = nullptr;
        EXPECT_EQ(REGISTRY_KEY::Load(again.data(), uint32_t(again.size()), &r2), 0u);
        delete r2;
        delete r;
    }
    // More than half of the 20000 rounds must be refused; a Load that let nearly everything
    // through would otherwise pass unnoticed.
    EXPECT_GT(refused, 10000);
}
