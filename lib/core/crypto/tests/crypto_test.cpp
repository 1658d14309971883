// Digests, DES, crypt, password one-way functions, NTLMv2 and SMB signing: published vectors,
// cross-checks between the two DES implementations, libcrypt as the crypt oracle and impacket as
// a live NTLM peer.
#include <gtest/gtest.h>

#include <crypt.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "testsupport/support.h"

#include "../des_tables.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t k = 0; k < n; k++) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
    }
    return s;
}
std::string hex(const Bytes &b) {
    return hex(b.data(), b.size());
}

Bytes unhex(const std::string &s) {
    Bytes b;
    for (size_t k = 0; k + 1 < s.size(); k += 2)
        b.push_back((unsigned char)std::stoi(s.substr(k, 2), nullptr, 16));
    return b;
}

const unsigned char *u8(const char *s) {
    return (const unsigned char *)s;
}

// A counted UTF-16 string over a std::u16string that outlives it.
UNICODE_STRING ustr(const std::u16string &s) {
    UNICODE_STRING u;
    u.Length = u.MaximumLength = (uint16_t)(2 * s.size());
    u.Buffer = (uint16_t *)s.data();
    return u;
}

// Latin-1 bytes to UTF-16 (what the Western code set does outside 0xA4).
std::u16string latin1(const std::string &s) {
    std::u16string u;
    for (unsigned char c : s)
        u += (char16_t)c;
    return u;
}

MBSCHAR_STRING mstr(const std::string &s) {
    MBSCHAR_STRING m;
    m.Length = (uint16_t)s.size();
    m.MaximumLength = (uint16_t)(s.size() + 1);
    m.Buffer = (char *)s.c_str();
    return m;
}

void set_level(int level) {
    ASSERT_EQ(0, Ini_kadd(INI_LMCOMPATIBILITYLEVEL, std::to_string(level).c_str()));
    ASSERT_EQ(level, CompatibilityLevel());
}

// ---- Digests ------------------------------------------------------------------------------

struct DigestCase {
    const char *text;
    const char *md4;
    const char *md5;
};

const DigestCase DIGESTS[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Digest, PublishedVectorsOneShotAndByteByByte) {
    for (const auto &c : DIGESTS) {
        unsigned int n = (unsigned)strlen(c.text);
        MD4_CTX m4;
        MD4Init(&m4);
        MD4Update(&m4, u8(c.text), n);
        MD4Final(&m4);
        EXPECT_EQ(c.md4, hex(m4.digest, 16)) << c.text;

        MD5_CTX m5, b5;
        MD5Init(&m5);
        MD5Update(&m5, u8(c.text), n);
        MD5Final(&m5);
        EXPECT_EQ(c.md5, hex(m5.digest, 16)) << c.text;

        MD5Init(&b5);
        for (unsigned k = 0; k < n; k++)
            MD5Update(&b5, u8(c.text) + k, 1);
        MD5Final(&b5);
        EXPECT_EQ(c.md5, hex(b5.digest, 16)) << c.text;
    }
}

TEST(Digest, CopiedContextContinuesIndependently) {
    MD5_CTX a;
    MD5Init(&a);
    MD5Update(&a, u8("message "), 8);
    MD5_CTX b = a;
    MD5Update(&a, u8("digest"), 6);
    MD5Final(&a);
    MD5Update(&b, u8("digest"), 6);
    MD5Final(&b);
    EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", hex(a.digest, 16));
    EXPECT_EQ(hex(a.digest, 16), hex(b.digest, 16));
}

TEST(Digest, LongInputAcrossBlockBoundaries) {
    // Lengths around the 56- and 64-byte padding edges, split unevenly.
    for (unsigned len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(len, 'x');
        for (unsigned k = 0; k < len; k++)
            text[k] = (char)('a' + k % 26);
        MD5_CTX one, split;
        MD5Init(&one);
        MD5Update(&one, u8(text.c_str()), len);
        MD5Final(&one);
        MD5Init(&split);
        MD5Update(&split, u8(text.c_str()), len / 3);
        MD5Update(&split, u8(text.c_str()) + len / 3, len - len / 3);
        MD5Final(&split);
        EXPECT_EQ(hex(one.digest, 16), hex(split.digest, 16)) << len;
    }
}

TEST(Digest, HmacMd5Vectors) {
    struct {
        Bytes key;
        std::string data;
        const char *mac;
    } cases[] = {
        {Bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // A key longer than a block is replaced by its digest.
        {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto &c : cases) {
        HMACMD5_CTX ctx;
        unsigned char out[16];
        HMACMD5Init(&ctx, c.key.data(), (unsigned)c.key.size());
        HMACMD5Update(&ctx, u8(c.data.c_str()), (unsigned)c.data.size());
        HMACMD5Final(&ctx, out);
        EXPECT_EQ(c.mac, hex(out, 16)) << c.data;
        EXPECT_EQ(std::string(32, '0'), hex(ctx.ctx.digest, 16));
        EXPECT_EQ(std::string(32, '0'), hex(ctx.outer.digest, 16));
    }
}

// ---- DES ------------------------------------------------------------------------------------

TEST(Des, FipsVectorsBothDirections) {
    struct {
        const char *key, *clear, *cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    };
    for (const auto &c : cases) {
        Bytes key = unhex(c.key), clear = unhex(c.clear);
        unsigned char out[8], back[8];
        EXPECT_EQ(0, DES_ECB(DES_ENCRYPT, key.data(), clear.data(), out));
        EXPECT_EQ(c.cipher, hex(out, 8));
        EXPECT_EQ(0, DES_ECB(DES_DECRYPT, key.data(), out, back));
        EXPECT_EQ(c.clear, hex(back, 8));
        // The parity bits do not take part.
        Bytes flipped = key;
        for (auto &b : flipped)
            b ^= 1;
        EXPECT_EQ(0, DES_ECB(DES_ENCRYPT, flipped.data(), clear.data(), out));
        EXPECT_EQ(c.cipher, hex(out, 8));
    }
}

TEST(Des, CbcModeAndChainingValue) {
    Bytes key = unhex("0123456789abcdef"), iv = unhex("1234567890abcdef");
    const char *clear = "Now is the time for all ";
    const char *cipher = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    unsigned char out[24], back[24];
    EXPECT_EQ(0, DES_CBC(DES_ENCRYPT, key.data(), iv.data(), u8(clear), out, 24));
    EXPECT_EQ(cipher, hex(out, 24));
    EXPECT_EQ(0, DES_CBC(DES_DECRYPT, key.data(), iv.data(), out, back, 24));
    EXPECT_EQ(std::string(clear), std::string((char *)back, 24));

    MSDES_CTX ctx;
    msdesInitialize(key.data(), iv.data(), &ctx);
    EXPECT_EQ(0, msdesEncrypt(&ctx, u8(clear), out, 24));
    EXPECT_EQ(hex(iv), hex(ctx.iv, 8)) << "encryption leaves the chaining value";
    // In place, and in two calls: decryption carries the chaining value on.
    EXPECT_EQ(0, msdesDecrypt(&ctx, out, out, 16));
    EXPECT_EQ(std::string(cipher + 16, 16), hex(ctx.iv, 8));
    EXPECT_EQ(0, msdesDecrypt(&ctx, out + 16, out + 16, 12)); // the remainder is ignored
    EXPECT_EQ(std::string(clear), std::string((char *)out, 24));
}

TEST(Des, EncryptRefusesPartialBlocks) {
    Bytes key = unhex("0123456789abcdef");
    MSDES_CTX ctx;
    msdesInitialize(key.data(), nullptr, &ctx);
    unsigned char in[16] = {1, 2, 3}, out[16];
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(1, msdesEncrypt(&ctx, in, out, 12));
    EXPECT_EQ("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a", hex(out, 16));
    EXPECT_EQ(1, DES_CBC(DES_ENCRYPT, key.data(), in, in, out, 9));
}

TEST(Des, SevenByteKeyForms) {
    const unsigned char ones[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char k1[8], k2[8];
    ozk_crypto::des_key7_to_key8(ones, k1);
    ozk_crypto::des2_key7_to_key8(ones, k2);
    EXPECT_EQ("fefefefefefefefe", hex(k1, 8));
    EXPECT_EQ("ffffffffffffffff", hex(k2, 8));

    // 56 bits, 7 per key byte, most significant first.
    const unsigned char k7[7] = {0x81, 0x02, 0x04, 0x08, 0x10, 0x20, 0x41};
    ozk_crypto::des_key7_to_key8(k7, k1);
    EXPECT_EQ("8080808080808082", hex(k1, 8));
}

TEST(Des, BothImplementationsAgree) {
    unsigned char key[7], data[8], a[8], b[8];
    for (int round = 0; round < 200; round++) {
        SspGenerateRandomBits(key, 7);
        SspGenerateRandomBits(data, 8);
        ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, key, data, a));
        ASSERT_EQ(0, libozkFunction220(1, key, data, b));
        ASSERT_EQ(hex(a, 8), hex(b, 8));
        ASSERT_EQ(0, libozkFunction220(3, key, data, b));
        ASSERT_EQ(hex(a, 8), hex(b, 8));
        ASSERT_EQ(0, DES_ECB_LM(DES_DECRYPT, key, data, a));
        ASSERT_EQ(0, libozkFunction220(0, key, data, b));
        ASSERT_EQ(hex(a, 8), hex(b, 8));
    }
}

TEST(Des, SecondImplementationTypes) {
    const unsigned char key[7] = {1, 2, 3, 4, 5, 6, 7};
    const unsigned char zero[8] = {};
    unsigned char a[16], b[16];

    // Type 2 ignores its data and encrypts the LM constant; null data is zeros.
    ASSERT_EQ(0, libozkFunction220(2, key, zero, a));
    ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, key, ozk_des::LM_MAGIC, b));
    EXPECT_EQ(hex(b, 8), hex(a, 8));
    ASSERT_EQ(0, libozkFunction220(1, key, nullptr, a));
    ASSERT_EQ(0, libozkFunction220(1, key, zero, b));
    EXPECT_EQ(hex(b, 8), hex(a, 8));

    // Type 4: the first seven bytes of the name, zero-filled, after an optional "\\".
    struct {
        const char *name;
        int rc;
    } names[] = {
        {"SERVER", 0},
        {"\\\\SERVER", 0},
        {"ABCDEFGHIJKLMNO", 0},
        {"\\\\ABCDEFGHIJKLMNO", 0},
        {"ABCDEFGHIJKLMNOP", 2351},
        {"\\\\ABCDEFGHIJKLMNOP", 2351},
        {"\\ABCDEFGHIJKLMNO", 2351},
    };
    for (const auto &n : names) {
        memset(a, 0x77, 8);
        EXPECT_EQ(n.rc, libozkFunction220(4, u8(n.name), zero, a)) << n.name;
        if (n.rc) {
            EXPECT_EQ("7777777777777777", hex(a, 8)) << n.name;
        }
    }
    const unsigned char server_key[7] = {'S', 'E', 'R', 'V', 'E', 'R', 0};
    ASSERT_EQ(0, libozkFunction220(4, u8("\\\\SERVER"), zero, a));
    ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, server_key, zero, b));
    EXPECT_EQ(hex(b, 8), hex(a, 8));
    EXPECT_EQ(1, libozkFunction220(7, key, zero, a)) << "unknown type";

    // 002: both blocks under the name; 221 stops at the first failure.
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(0, libozkFunction002("SERVER", data, a));
    ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, server_key, data + 8, b + 8));
    EXPECT_EQ(hex(b + 8, 8), hex(a + 8, 8));
    EXPECT_EQ(2351, libozkFunction002("ABCDEFGHIJKLMNOPQ", data, a));

    // 222: the index repeated as key material.
    const unsigned char index_key[7] = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34};
    ASSERT_EQ(0, libozkFunction222(1, 0x1234, data, a));
    ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, index_key, data, b));
    ASSERT_EQ(0, DES_ECB_LM(DES_ENCRYPT, index_key, data + 8, b + 8));
    EXPECT_EQ(hex(b, 16), hex(a, 16));
}

// ---- One-way forms and responses ------------------------------------------------------------

const char *LM_EMPTY = "aad3b435b51404eeaad3b435b51404ee";

TEST(Owf, LmAndNtOneWayForms) {
    unsigned char owf[16], other[16];
    ASSERT_EQ(0u, SystemFunction006("", owf));
    EXPECT_EQ(LM_EMPTY, hex(owf, 16));
    ASSERT_EQ(0u, SystemFunction006("PASSWORD", owf));
    EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", hex(owf, 16));
    ASSERT_EQ(0, libozkFunction232("PASSWORD", other));
    EXPECT_EQ(hex(owf, 16), hex(other, 16));
    // Only the first 14 characters count.
    ASSERT_EQ(0u, SystemFunction006("ABCDEFGHIJKLMNOPQRST", owf));
    ASSERT_EQ(0u, SystemFunction006("ABCDEFGHIJKLMN", other));
    EXPECT_EQ(hex(other, 16), hex(owf, 16));

    std::u16string pw = u"Password";
    UNICODE_STRING u = ustr(pw);
    ASSERT_EQ(0u, SystemFunction007(&u, owf));
    EXPECT_EQ("a4f49c406510bdcab6824ee7c30fd852", hex(owf, 16));
    ASSERT_EQ(0u, SystemFunction010(owf, other));
    EXPECT_EQ("d87262b0cde4b1cb7499becccdf10784", hex(other, 16));
}

TEST(Owf, ComputeOwfPasswordsByLength) {
    struct {
        std::string password;
        const char *nt; // null: not checked
        bool lm_empty;
    } cases[] = {
        {"Password", "a4f49c406510bdcab6824ee7c30fd852", false},
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0", true},
        {"abcdefghijklmn", nullptr, false},
        {"abcdefghijklmno", nullptr, true},
    };
    for (const auto &c : cases) {
        MBSCHAR_STRING m = mstr(c.password);
        BOOLEAN ntp = 9, lmp = 9;
        unsigned char nt[16], lm[16], expect[16];
        ASSERT_EQ(0u, ComputeOwfPasswords(&m, &ntp, nt, &lmp, lm)) << c.password;
        EXPECT_EQ(1, ntp);
        EXPECT_EQ(1, lmp);
        if (c.nt) {
            EXPECT_EQ(c.nt, hex(nt, 16));
        }
        std::u16string u16 = latin1(c.password);
        UNICODE_STRING u = ustr(u16);
        SystemFunction007(&u, expect);
        EXPECT_EQ(hex(expect, 16), hex(nt, 16));
        if (c.lm_empty) {
            EXPECT_EQ(LM_EMPTY, hex(lm, 16)) << c.password;
        } else {
            std::string upper = c.password;
            for (auto &ch : upper)
                ch = (char)toupper((unsigned char)ch);
            SystemFunction006(upper.c_str(), expect);
            EXPECT_EQ(hex(expect, 16), hex(lm, 16)) << c.password;
        }
    }
}

TEST(Owf, CalculateLmPassword) {
    std::string pw = "ab1Cd";
    MBSCHAR_STRING m = mstr(pw);
    char *text = nullptr;
    ASSERT_EQ(0u, CalculateLmPassword(&m, &text));
    EXPECT_STREQ("AB1CD", text);
    lmfree(text);

    std::string longpw(15, 'a');
    m = mstr(longpw);
    ASSERT_EQ(0x4000000Du, CalculateLmPassword(&m, &text));
    EXPECT_EQ(std::string(30, '0'), hex((unsigned char *)text, 15));
    lmfree(text);
}

TEST(Owf, ChallengeResponses) {
    // The published NTLMv1 example (password "Password", challenge 0123456789abcdef).
    Bytes chal = unhex("0123456789abcdef");
    Bytes lm = unhex("e52cac67419a9a224a3b108f3fa6cb6d");
    Bytes nt = unhex("a4f49c406510bdcab6824ee7c30fd852");
    unsigned char r[24], r2[24];
    ASSERT_EQ(0u, SystemFunction008(chal.data(), lm.data(), r));
    EXPECT_EQ("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", hex(r, 24));
    ASSERT_EQ(0u, SystemFunction009(chal.data(), nt.data(), r));
    EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", hex(r, 24));
    ASSERT_EQ(0, libozkFunction535(nt.data(), r2, chal.data()));
    EXPECT_EQ(hex(r, 24), hex(r2, 24));

    // An OWF ending in two zero bytes: the third key is seven zero bytes.
    Bytes owf = nt;
    owf[14] = owf[15] = 0;
    const unsigned char zero_key[7] = {};
    unsigned char third[8];
    ASSERT_EQ(0u, SystemFunction008(chal.data(), owf.data(), r));
    ASSERT_EQ(0u, SystemFunction001(chal.data(), zero_key, third));
    EXPECT_EQ(hex(third, 8), hex(r + 16, 8));
}

TEST(Owf, EncryptedOwfsUnderKeysAndIndexes) {
    Bytes owf = unhex("a4f49c406510bdcab6824ee7c30fd852");
    Bytes key = unhex("00112233445566778899aabbccddeeff");
    unsigned char enc[16], dec[16], half[8];
    ASSERT_EQ(0u, SystemFunction012(owf.data(), key.data(), enc));
    ASSERT_EQ(0u, SystemFunction001(owf.data() + 8, key.data() + 7, half));
    EXPECT_EQ(hex(half, 8), hex(enc + 8, 8));
    ASSERT_EQ(0u, SystemFunction013(enc, key.data(), dec));
    EXPECT_EQ(hex(owf), hex(dec, 16));

    ASSERT_EQ(0u, SystemFunction016(owf.data(), key.data(), enc));
    ASSERT_EQ(0u, SystemFunction001(owf.data() + 8, key.data(), half));
    EXPECT_EQ(hex(half, 8), hex(enc + 8, 8));
    ASSERT_EQ(0u, SystemFunction017(enc, key.data(), dec));
    EXPECT_EQ(hex(owf), hex(dec, 16));

    uint32_t rid = 0x3E8;
    Bytes ridkey = unhex("e8030000e8030000e8030000e803");
    unsigned char byrid[16];
    ASSERT_EQ(0u, SystemFunction024(owf.data(), &rid, byrid));
    ASSERT_EQ(0u, SystemFunction012(owf.data(), ridkey.data(), enc));
    EXPECT_EQ(hex(enc, 16), hex(byrid, 16));
    ASSERT_EQ(0u, SystemFunction025(byrid, &rid, dec));
    EXPECT_EQ(hex(owf), hex(dec, 16));

    EXPECT_EQ(1, SystemFunction030(owf.data(), dec));
    dec[15] ^= 1;
    EXPECT_EQ(0, SystemFunction031(owf.data(), dec));
}

TEST(Owf, DataEncryptionSizes) {
    unsigned char clearbuf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, cipherbuf[40];
    unsigned char keybytes[7] = {1, 2, 3, 4, 5, 6, 7};
    DATA_KEY key = {7, 7, keybytes};
    struct {
        uint32_t clear_length, needed;
    } sizes[] = {{0, 8}, {8, 16}, {9, 24}, {16, 24}};
    for (const auto &s : sizes) {
        CLEAR_DATA clear = {s.clear_length, 16, clearbuf};
        CYPHER_DATA cipher = {0, sizeof cipherbuf, cipherbuf};
        ASSERT_EQ(0u, SystemFunction004(&clear, &key, &cipher));
        EXPECT_EQ(s.needed, cipher.Length);
        cipher.MaximumLength = s.needed - 1;
        cipher.Length = 0;
        EXPECT_EQ(0xC0000023u, SystemFunction004(&clear, &key, &cipher));
        EXPECT_EQ(s.needed, cipher.Length);
    }
    CLEAR_DATA clear = {8, 16, clearbuf};
    CYPHER_DATA cipher = {0, 15, cipherbuf};
    EXPECT_EQ(0xC0000023u, SystemFunction004(&clear, &key, &cipher));
    EXPECT_EQ(16u, cipher.Length);
    DATA_KEY nokey = {0, 0, keybytes};
    EXPECT_EQ(0xC00000F0u, SystemFunction004(&clear, &nokey, &cipher));
}

// Encrypts 40 clear bytes and checks block b against SystemFunction001 under window[b].
void check_windows(const Bytes &keybytes, const std::vector<Bytes> &windows) {
    unsigned char clearbuf[40], cipherbuf[48], block[8];
    for (int k = 0; k < 40; k++)
        clearbuf[k] = (unsigned char)(k * 7 + 1);
    DATA_KEY key = {(uint32_t)keybytes.size(), (uint32_t)keybytes.size(), (void *)keybytes.data()};
    CLEAR_DATA clear = {40, 40, clearbuf};
    CYPHER_DATA cipher = {0, sizeof cipherbuf, cipherbuf};
    ASSERT_EQ(0u, SystemFunction004(&clear, &key, &cipher));
    ASSERT_EQ(48u, cipher.Length);
    const unsigned char header[8] = {40, 0, 0, 0, 1, 0, 0, 0};
    for (int b = 0; b < 6; b++) {
        const unsigned char *in = b == 0 ? header : clearbuf + 8 * (b - 1);
        SystemFunction001(in, windows[b].data(), block);
        EXPECT_EQ(hex(block, 8), hex(cipherbuf + 8 * b, 8)) << "block " << b;
    }
    // And back.
    unsigned char out[40] = {};
    CLEAR_DATA back = {0, 40, out};
    ASSERT_EQ(0u, SystemFunction005(&cipher, &key, &back));
    EXPECT_EQ(40u, back.Length);
    EXPECT_EQ(0, memcmp(out, clearbuf, 40));
}

TEST(Owf, DataEncryptionKeyWindows) {
    Bytes k3 = {0xA1, 0xB2, 0xC3};
    Bytes k3x = {0xA1, 0xB2, 0xC3, 0xA1, 0xB2, 0xC3, 0xA1};
    check_windows(k3, std::vector<Bytes>(6, k3x));

    Bytes k16(16);
    for (int k = 0; k < 16; k++)
        k16[k] = (unsigned char)(0x10 + k);
    std::vector<Bytes> w;
    for (int off : {0, 7, 2, 9, 0, 7})
        w.emplace_back(k16.begin() + off, k16.begin() + off + 7);
    check_windows(k16, w);
}

TEST(Owf, DataDecryptionRefusesBadInput) {
    unsigned char keybytes[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    DATA_KEY key = {16, 16, keybytes};
    unsigned char clearbuf[20] = "nineteen bytes long", cipherbuf[32];
    CLEAR_DATA clear = {19, 20, clearbuf};
    CYPHER_DATA cipher = {0, sizeof cipherbuf, cipherbuf};
    ASSERT_EQ(0u, SystemFunction004(&clear, &key, &cipher));
    ASSERT_EQ(32u, cipher.Length);

    unsigned char out[20];
    CLEAR_DATA small = {0, 18, out};
    EXPECT_EQ(0xC0000023u, SystemFunction005(&cipher, &key, &small));
    EXPECT_EQ(19u, small.Length);

    // A cipher text shorter than its header announces is refused without reading past it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[24]);
    memcpy(exact.get(), cipherbuf, 24);
    CYPHER_DATA cut = {24, 24, exact.get()};
    CLEAR_DATA room = {0, 20, out};
    EXPECT_EQ(0xC000000Du, SystemFunction005(&cut, &key, &room));
    CYPHER_DATA tiny = {7, 7, exact.get()};
    EXPECT_EQ(0xC000000Du, SystemFunction005(&tiny, &key, &room));

    // A header whose version is not 1.
    unsigned char bad[8] = {19, 0, 0, 0, 2, 0, 0, 0};
    unsigned char badcipher[32];
    memcpy(badcipher, cipherbuf, 32);
    SystemFunction001(bad, keybytes, badcipher);
    CYPHER_DATA wrong = {32, 32, badcipher};
    EXPECT_EQ(0xC0000058u, SystemFunction005(&wrong, &key, &room));

    CLEAR_DATA good = {0, 20, out};
    ASSERT_EQ(0u, SystemFunction005(&cipher, &key, &good));
    EXPECT_EQ(std::string("nineteen bytes long"), std::string((char *)out, good.Length));
}

TEST(Owf, Rc4) {
    // RFC 6229, 40- and 128-bit keys, keystream bytes 0-31.
    struct {
        Bytes key;
        const char *stream;
    } cases[] = {
        {unhex("0102030405"), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {unhex("0102030405060708090a0b0c0d0e0f10"),
         "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const auto &c : cases) {
        RC4_KEYSTRUCT st;
        unsigned char buf[32] = {};
        ASSERT_EQ(0u, SystemFunction033(&st, (unsigned)c.key.size(), c.key.data()));
        // In two pieces: the state carries over.
        SystemFunction032(&st, 13, buf);
        SystemFunction032(&st, 19, buf + 13);
        EXPECT_EQ(c.stream, hex(buf, 32));
    }

    // The SAM password buffer: 516 bytes encrypted and back under a 16-byte session key.
    unsigned char key[16], buf[516], orig[516];
    SspGenerateRandomBits(key, 16);
    SspGenerateRandomBits(orig, 516);
    memcpy(buf, orig, 516);
    RC4_KEYSTRUCT st;
    SystemFunction033(&st, 16, key);
    SystemFunction032(&st, 516, buf);
    EXPECT_NE(0, memcmp(buf, orig, 516));
    SystemFunction033(&st, 16, key);
    SystemFunction032(&st, 516, buf);
    EXPECT_EQ(0, memcmp(buf, orig, 516));
    EXPECT_EQ(0xC000000Du, SystemFunction033(&st, 0, key));
}

TEST(Owf, RandomBits) {
    unsigned char a[32] = {}, b[32] = {};
    SspGenerateRandomBits(a, sizeof a);
    SspGenerateRandomBits(b, sizeof b);
    EXPECT_NE(hex(a, 32), hex(b, 32));
    // A large request is filled completely (short reads are continued).
    std::vector<unsigned char> big(1 << 20, 0);
    SspGenerateRandomBits(big.data(), big.size());
    size_t zeros = 0;
    for (size_t k = big.size() - 4096; k < big.size(); k++)
        zeros += big[k] == 0;
    EXPECT_LT(zeros, 64u);
    EXPECT_EQ(0u, SspInitializeRNG());
    EXPECT_EQ(0u, SspCleanupRNG());
}

// ---- crypt -----------------------------------------------------------------------------------

const char SALT_CHARS[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(Crypt, MatchesLibcryptForEverySalt) {
    auto data = std::make_unique<crypt_data>();
    int checked = 0;
    for (int s = 0; s < 4096; s++) {
        char salt[3] = {SALT_CHARS[s / 64], SALT_CHARS[s % 64], 0};
        for (int len : {0, 1, 8, 12}) {
            std::string pw;
            for (int k = 0; k < len; k++)
                pw += (char)(0x21 + (s * 7 + k * 13) % 94);
            if (s % 97 == 0 && len)
                pw[0] = '\xe9'; // a byte with the high bit: only its low 7 bits count
            memset(data.get(), 0, sizeof *data);
            const char *want = crypt_r(pw.c_str(), salt, data.get());
            ASSERT_NE(nullptr, want);
            char got[14];
            ASSERT_STREQ(want, lmcrypt_r(pw.c_str(), salt, got)) << salt << " " << len;
            checked++;
        }
    }
    EXPECT_EQ(4096 * 4, checked);
}

TEST(Crypt, AnySaltBytesAndShortSalts) {
    char a[14], b[14];
    // Punctuation salts are mapped, not refused.
    lmcrypt_r("secret", "!~", a);
    EXPECT_EQ(13u, strlen(a));
    EXPECT_EQ('!', a[0]);
    EXPECT_EQ('~', a[1]);
    for (int k = 2; k < 13; k++)
        EXPECT_NE(nullptr, strchr(SALT_CHARS, a[k])) << a;
    // A one-character salt repeats it.
    lmcrypt_r("secret", "x", a);
    lmcrypt_r("secret", "xx", b);
    EXPECT_STREQ(b, a);
}

TEST(Crypt, SharePasswordHash) {
    // A new hash: salt from the hash of the last 8 characters salted with the first two.
    const char *pw = "longsharepassword";
    char first[14], expect[14];
    lmcrypt_r("password", pw, first);
    char salt[3] = {first[2], first[3], 0};
    lmcrypt_r(pw, salt, expect);
    std::string made = libozkFunction001(pw, nullptr);
    EXPECT_EQ(std::string(expect), made);
    EXPECT_EQ(made, std::string(libozkFunction001(pw, nullptr))) << "deterministic";

    // Verifying: the right password reproduces the stored text, a wrong one does not.
    EXPECT_EQ(made, std::string(libozkFunction001(pw, made.c_str())));
    // Only the first eight characters take part in a traditional crypt.
    EXPECT_NE(made, std::string(libozkFunction001("longshaXepassword", made.c_str())));
    EXPECT_EQ(made, std::string(libozkFunction001("longsharepassworx", made.c_str())));

    // Short passwords: the password itself is the first salt.
    lmcrypt_r("s", "s", first);
    salt[0] = first[2];
    salt[1] = first[3];
    lmcrypt_r("s", salt, expect);
    EXPECT_STREQ(expect, libozkFunction001("s", nullptr));
    // A stored text of one character is a doubled salt.
    lmcrypt_r("pw", "QQ", expect);
    EXPECT_STREQ(expect, libozkFunction001("pw", "Q"));
}

TEST(Crypt, Hashname) {
    EXPECT_EQ(0x208, hashname("A"));
    EXPECT_EQ(0, hashname(""));
    EXPECT_EQ(0x252, hashname("AB"));
    EXPECT_EQ(0x74F, hashname("\xe9")) << "characters are sign-extended";
}

// ---- NTLMv2 ---------------------------------------------------------------------------------

// The AV list of the published NTLMv2 example: domain "Domain", computer "Server".
Bytes example_avlist() {
    Bytes av(76);
    std::u16string dom = u"Domain", srv = u"Server";
    UNICODE_STRING d = ustr(dom), s = ustr(srv);
    MsvpAvlInit(av.data());
    MsvpAvlAdd(av.data(), MSV_AV_NB_DOMAIN_NAME, &d, 76);
    MsvpAvlAdd(av.data(), MSV_AV_NB_COMPUTER_NAME, &s, 76);
    av.resize(MsvpAvlLen(av.data(), 76));
    return av;
}

TEST(Ntlm, PublishedNtlmv2Example) {
    Bytes nt = unhex("a4f49c406510bdcab6824ee7c30fd852");
    Bytes chal = unhex("0123456789abcdef");
    std::u16string user = u"User", dom = u"Domain";
    UNICODE_STRING u = ustr(user), d = ustr(dom);
    unsigned char owf3[16];
    ASSERT_EQ(0u, MsvpCalculateNtlm3Owf(nt.data(), &u, &d, owf3));
    EXPECT_EQ("0c868a403bfd7a93a3001ef22ef02e3f", hex(owf3, 16));

    Bytes av = example_avlist();
    ASSERT_EQ(36u, av.size());
    Bytes resp(48 + av.size()), lmv2(24);
    unsigned char usk[16], lmsk[8];
    ASSERT_EQ(0u,
              MsvpLm20GetNtlm3ChallengeResponse(nt.data(), &u, &d, av.data(), (uint32_t)av.size(),
                                                chal.data(), resp.data(), lmv2.data(), usk, lmsk));
    EXPECT_EQ(hex(resp.data() + 32, 8), hex(lmv2.data() + 16, 8));
    EXPECT_EQ("0101000000000000", hex(resp.data() + 16, 8));
    EXPECT_EQ(hex(av), hex(resp.data() + 44, av.size()));
    EXPECT_EQ("00000000", hex(resp.data() + 44 + av.size(), 4));
    int64_t stamp = Msv10Ntlm3Response_GetTimeStamp(resp.data());
    EXPECT_EQ(0, stamp % 10000000) << "whole seconds";
    EXPECT_GT(stamp, 116444736000000000LL);

    // The example's time 0 and client challenge aa x 8.
    Msv10Ntlm3Response_SetTimeStamp(resp.data(), 0);
    memset(resp.data() + 32, 0xaa, 8);
    memset(lmv2.data() + 16, 0xaa, 8);
    unsigned char proof[16];
    ASSERT_EQ(0u, MsvpNtlm3Response(nt.data(), &u, &d, (uint32_t)av.size(), chal.data(),
                                    resp.data(), proof, usk, lmsk));
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", hex(proof, 16));
    EXPECT_EQ("8de40ccadbc14a82f15cb0ad0de95ca3", hex(usk, 16));
    EXPECT_EQ(hex(usk, 8), hex(lmsk, 8));
    ASSERT_EQ(0u, MsvpLm3Response(nt.data(), &u, &d, chal.data(), lmv2.data(), proof));
    EXPECT_EQ("86c35097ac9cec102554764a57cccc19", hex(proof, 16));
}

TEST(Ntlm, UserCaseFoldsDomainCaseCounts) {
    Bytes nt = unhex("a4f49c406510bdcab6824ee7c30fd852");
    std::u16string u1 = u"someUser", u2 = u"SOMEuser", d1 = u"Domain", d2 = u"DOMAIN";
    UNICODE_STRING a = ustr(u1), b = ustr(u2), da = ustr(d1), db = ustr(d2);
    unsigned char x[16], y[16];
    ASSERT_EQ(0u, MsvpCalculateNtlm3Owf(nt.data(), &a, &da, x));
    ASSERT_EQ(0u, MsvpCalculateNtlm3Owf(nt.data(), &b, &da, y));
    EXPECT_EQ(hex(x, 16), hex(y, 16));
    ASSERT_EQ(0u, MsvpCalculateNtlm3Owf(nt.data(), &a, &db, y));
    EXPECT_NE(hex(x, 16), hex(y, 16));

    // 257 units fit the working buffer; 258 are refused.
    std::u16string fits(257, u'a'), over(258, u'a');
    UNICODE_STRING f = ustr(fits), o = ustr(over);
    EXPECT_EQ(0u, MsvpCalculateNtlm3Owf(nt.data(), &f, &da, x));
    EXPECT_EQ(0xC000000Du, MsvpCalculateNtlm3Owf(nt.data(), &o, &da, x));
}

TEST(Ntlm, AvListOperations) {
    unsigned char list[40];
    MsvpAvlInit(list);
    EXPECT_EQ(4u, MsvpAvlLen(list, 40));
    EXPECT_EQ(nullptr, MsvpAvlGet(list, 2, 40));
    std::u16string v = u"ABC";
    UNICODE_STRING s = ustr(v);
    unsigned char *pair = MsvpAvlAdd(list, 2, &s, 40);
    ASSERT_EQ(list, pair);
    EXPECT_EQ(2, Msv10AvPair_Id(pair));
    EXPECT_EQ(6, Msv10AvPair_Len(pair));
    EXPECT_EQ(0, memcmp(Msv10AvPair_Value(pair), v.data(), 6));
    EXPECT_EQ(14u, MsvpAvlLen(list, 40));
    EXPECT_EQ(MsvpAvlSize(1, 6), MsvpAvlLen(list, 40));
    EXPECT_EQ(list, MsvpAvlGet(list, 2, 40));
    EXPECT_EQ(nullptr, MsvpAvlGet(list, 1, 40));
    // A size that cannot hold the pair finds nothing.
    EXPECT_EQ(nullptr, MsvpAvlGet(list, 2, 10));
    EXPECT_EQ(0u, MsvpAvlLen(list, 12)) << "end pair outside the size";
    // No room: nothing is written.
    unsigned char *none = MsvpAvlAdd(list, 1, &s, 20);
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(14u, MsvpAvlLen(list, 40));

    Msv10AvPair_SetId(list, 0x0102);
    Msv10AvPair_SetLen(list, 0x0304);
    EXPECT_EQ("02010403", hex(list, 4));

    unsigned char resp[48] = {};
    Msv10Ntlm3Response_SetTimeStamp(resp, 0x0102030405060708LL);
    EXPECT_EQ("0807060504030201", hex(resp + 24, 8));
    EXPECT_EQ(0x0102030405060708LL, Msv10Ntlm3Response_GetTimeStamp(resp));
}

struct Responses {
    NTSTATUS status;
    Bytes nt, lm;
    unsigned char usk[16];
};

Responses respond(const std::u16string &user, const std::u16string &dom,
                  const std::u16string &targets, const char *password, const Bytes &chal) {
    Responses r;
    UNICODE_STRING u = ustr(user), d = ustr(dom), t = ustr(targets);
    STRING nt = {0, 0, nullptr}, lm = {0, 0, nullptr};
    r.status = Lm20GetChallengeResponse(chal.data(), &nt, &lm, &u, &d, &t, password, r.usk);
    if (r.status == 0) {
        r.nt.assign((unsigned char *)nt.Buffer, (unsigned char *)nt.Buffer + nt.Length);
        r.lm.assign((unsigned char *)lm.Buffer, (unsigned char *)lm.Buffer + lm.Length);
        lmfree(nt.Buffer);
        lmfree(lm.Buffer);
    }
    return r;
}

const std::u16string TARGETS(u"DOM\0SRV", 7);

TEST(Ntlm, ClassicLevels) {
    Bytes chal = unhex("0123456789abcdef");
    for (int level : {0, 1, 2}) {
        set_level(level);
        Responses r = respond(u"User", u"Domain", TARGETS, "Password", chal);
        ASSERT_EQ(0u, r.status);
        EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", hex(r.nt));
        if (level == 2) {
            EXPECT_EQ(hex(r.nt), hex(r.lm));
        } else {
            EXPECT_EQ("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", hex(r.lm));
        }
        EXPECT_EQ("d87262b0cde4b1cb7499becccdf10784", hex(r.usk, 16));
    }
    // Target names are not looked at below level 3.
    set_level(1);
    std::u16string long_targets(33, u'T');
    EXPECT_EQ(0u, respond(u"User", u"Domain", long_targets, "Password", chal).status);
}

TEST(Ntlm, Ntlmv2Levels) {
    Bytes chal = unhex("0123456789abcdef");
    set_level(3);
    Responses r = respond(u"User", u"Domain", TARGETS, "Password", chal);
    ASSERT_EQ(0u, r.status);
    ASSERT_EQ(72u, r.nt.size());
    ASSERT_EQ(24u, r.lm.size());
    EXPECT_EQ("020006004400"
              "4f004d00"
              "010006005300520056000000"
              "0000",
              hex(r.nt.data() + 44, 24));
    EXPECT_EQ(hex(r.nt.data() + 32, 8), hex(r.lm.data() + 16, 8));

    // The server's check: recomputing the proof over the received response matches.
    std::u16string user = u"User", dom = u"Domain";
    UNICODE_STRING u = ustr(user), d = ustr(dom);
    Bytes ntowf = unhex("a4f49c406510bdcab6824ee7c30fd852");
    unsigned char proof[16], usk[16], lmsk[8], lmv2[16];
    ASSERT_EQ(0u, MsvpNtlm3Response(ntowf.data(), &u, &d, 24, chal.data(), r.nt.data(), proof, usk,
                                    lmsk));
    EXPECT_EQ(hex(proof, 16), hex(r.nt.data(), 16));
    EXPECT_EQ(hex(usk, 16), hex(r.usk, 16));
    ASSERT_EQ(0u, MsvpLm3Response(ntowf.data(), &u, &d, chal.data(), r.lm.data(), lmv2));
    EXPECT_EQ(hex(lmv2, 16), hex(r.lm.data(), 16));

    // Two calls differ by their client challenge.
    Responses again = respond(u"User", u"Domain", TARGETS, "Password", chal);
    EXPECT_NE(hex(r.nt.data() + 32, 8), hex(again.nt.data() + 32, 8));

    // Without a zero unit only the domain pair; at level 5 that is refused.
    std::u16string domonly = u"DOM";
    r = respond(u"User", u"Domain", domonly, "Password", chal);
    ASSERT_EQ(0u, r.status);
    EXPECT_EQ(48u + 14u, r.nt.size());
    EXPECT_EQ("020006004400"
              "4f004d00"
              "00000000",
              hex(r.nt.data() + 44, 14));
    // A separator with nothing behind it is no computer name either.
    std::u16string trailing(u"DOM\0", 4);
    EXPECT_EQ(62u, respond(u"User", u"Domain", trailing, "Password", chal).nt.size());
    set_level(5);
    EXPECT_EQ(0xC000000Du, respond(u"User", u"Domain", domonly, "Password", chal).status);
    EXPECT_EQ(0u, respond(u"User", u"Domain", TARGETS, "Password", chal).status);

    // Target names of 1 to 64 bytes only.
    set_level(3);
    std::u16string t64(32, u'T'), t66(33, u'T'), empty;
    EXPECT_EQ(0u, respond(u"User", u"Domain", t64, "Password", chal).status);
    EXPECT_EQ(0xC000000Du, respond(u"User", u"Domain", t66, "Password", chal).status);
    EXPECT_EQ(0xC000000Du, respond(u"User", u"Domain", empty, "Password", chal).status);
    // A user name over the working buffer.
    std::u16string longuser(258, u'u');
    EXPECT_EQ(0xC000000Du, respond(longuser, u"Domain", TARGETS, "Password", chal).status);
}

// ---- SMB signing ------------------------------------------------------------------------------

TEST(Signing, SignAndCheck) {
    unsigned char key[16], response[24];
    SspGenerateRandomBits(key, 16);
    SspGenerateRandomBits(response, 24);
    SmbSigningState st = {nullptr, 77, 0};
    ASSERT_EQ(0u, SystemFunction034(key, response, 24, &st.SequenceNumber, &st.SigningActive,
                                    &st.SigningContext));
    ASSERT_NE(nullptr, st.SigningContext);
    EXPECT_EQ(0u, st.SequenceNumber);
    EXPECT_EQ(1, st.SigningActive);

    Bytes msg(100);
    for (size_t k = 0; k < msg.size(); k++)
        msg[k] = (unsigned char)(k * 3);
    msg[0] = 0xFF;
    uint32_t n = 6;
    ASSERT_EQ(0u, SystemFunction035(n, st.SigningContext, msg.data(), (unsigned)msg.size()));

    // The MAC: MD5 of key, response and the message with n and 0 in the signature field.
    Bytes plain = msg;
    memset(plain.data() + 14, 0, 8);
    plain[14] = (unsigned char)n;
    MD5_CTX m;
    MD5Init(&m);
    MD5Update(&m, key, 16);
    MD5Update(&m, response, 24);
    MD5Update(&m, plain.data(), (unsigned)plain.size());
    MD5Final(&m);
    EXPECT_EQ(hex(m.digest, 8), hex(msg.data() + 14, 8));

    Bytes before = msg;
    EXPECT_EQ(1, SystemFunction036(n, st.SigningContext, msg.data(), (unsigned)msg.size()));
    EXPECT_EQ(hex(before), hex(msg)) << "checking leaves the message as it was";
    EXPECT_EQ(0, SystemFunction036(n + 1, st.SigningContext, msg.data(), (unsigned)msg.size()));
    EXPECT_EQ(hex(before), hex(msg));
    msg[60] ^= 1;
    EXPECT_EQ(0, SystemFunction036(n, st.SigningContext, msg.data(), (unsigned)msg.size()));

    // Too short to hold a signature field.
    unsigned char tiny[21] = {};
    EXPECT_EQ(0xC000000Du, SystemFunction035(0, st.SigningContext, tiny, 21));
    EXPECT_EQ(0, SystemFunction036(0, st.SigningContext, tiny, 21));

    // Starting again reuses the context and restarts the numbering.
    MD5_CTX *ctx = st.SigningContext;
    st.SequenceNumber = 40;
    ASSERT_EQ(0u, SystemFunction034(key, nullptr, 0, &st.SequenceNumber, &st.SigningActive,
                                    &st.SigningContext));
    EXPECT_EQ(ctx, st.SigningContext);
    EXPECT_EQ(0u, st.SequenceNumber);
    EXPECT_EQ(0, SystemFunction036(n, st.SigningContext, msg.data(), (unsigned)msg.size()));
    lmfree(st.SigningContext);
}

// ---- Authentication-package handlers ------------------------------------------------------------

TEST(Msv10, HandlersWithoutLogons) {
    unsigned char req[16] = {};
    void *reply = nullptr;
    uint32_t length = 0;
    NTSTATUS ps = 0xFFFFFFFF;
    ASSERT_EQ(0u, MspLm20Challenge(nullptr, req, nullptr, 4, &reply, &length, &ps));
    ASSERT_EQ(12u, length);
    EXPECT_EQ("00000000", hex((unsigned char *)reply, 4));
    lmfree(reply);

    ASSERT_EQ(0u, MspLm20EnumUsers(nullptr, req, nullptr, 4, &reply, &length, &ps));
    ASSERT_EQ(16u, length);
    EXPECT_EQ("02000000000000001000000010000000", hex((unsigned char *)reply, 16));
    lmfree(reply);

    EXPECT_EQ(0xC000005Fu, MspLm20GetUserInfo(nullptr, req, nullptr, 12, &reply, &length, &ps));
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0xC000000Du, MspLm20GetUserInfo(nullptr, req, nullptr, 11, &reply, &length, &ps));
    EXPECT_EQ(0xC000000Du, MspLm20Challenge(nullptr, req, nullptr, 3, &reply, &length, &ps));
    EXPECT_EQ(0xC000000Du, MspLm20EnumUsers(nullptr, req, nullptr, 3, &reply, &length, &ps));

    ASSERT_EQ(0u, MspLm20ReLogonUsers(nullptr, req, nullptr, 4, &reply, &length, &ps));
    EXPECT_EQ(0xC0000002u, ps);
}

// ---- impacket as a live peer ------------------------------------------------------------------

const char PEER_SCRIPT[] = R"PY(
import sys
from impacket import ntlm
ntlm.TEST_CASE = True
for line in sys.stdin:
    user, dom, pw, sc, cc, av = [b'' if f == '-' else bytes.fromhex(f) for f in line.split()]
    user = user.decode('latin-1'); dom = dom.decode('latin-1'); pw = pw.decode('latin-1')
    # The LM text is upper-cased byte by byte as the C library does in the C locale (ASCII
    # letters only) and is empty from 15 characters on; the peer's own LM hash would upper-case
    # every Latin-1 letter, so its DES step is used on our text.
    lmtext = b'' if len(pw) >= 15 else pw.encode('latin-1').upper()
    des = getattr(ntlm, '__DES_block')
    lm = des(lmtext[:7], ntlm.KNOWN_DES_INPUT) + des(lmtext[7:14], ntlm.KNOWN_DES_INPUT)
    nt = ntlm.compute_nthash(pw)
    nt1, lm1, key1 = ntlm.computeResponseNTLMv1(0, sc, cc, b'', dom, user, pw, lm, nt)
    nt2, lm2, key2 = ntlm.computeResponseNTLMv2(0, sc, cc, av, dom, user, pw, '', nt)
    print(lm.hex(), nt.hex(), lm1.hex(), nt1.hex(), key1.hex(), nt2[:16].hex(), lm2.hex(),
          key2.hex())
)PY";

// Hex of a text, "-" for an empty one.
std::string field(const std::string &s) {
    return s.empty() ? "-" : hex(u8(s.c_str()), s.size());
}

std::string run_peer(const std::string &input) {
    std::string dir = ozktest::fresh_dir("peer");
    std::string script = dir + "/peer.py", in = dir + "/in.txt", out = dir + "/out.txt";
    ozktest::write_file(script, PEER_SCRIPT);
    ozktest::write_file(in, input);
    std::string cmd = "/usr/bin/python3 " + script + " < " + in + " > " + out + " 2>&1";
    int rc = system(cmd.c_str());
    std::string text = ozktest::read_file(out);
    return rc == 0 ? text : "FAILED: " + text;
}

TEST(Ntlm, AgreesWithImpacket) {
    if (system("/usr/bin/python3 -c 'import impacket.ntlm' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs /usr/bin/python3 with impacket (python3-impacket)";
    struct Row {
        std::string user, domain, password;
    } rows[] = {
        {"User", "Domain", "Password"},
        {"administrator", "WORKGROUP", ""},
        {"Bob", "dom", "fourteenchars!"},
        {"Bob", "dom", "fifteen chars!!"},
        {"J\xe9r\xf4me", "Caf\xe9", "m\xfcnchen\xc4rger"},
        {"MiXeD", "MiXeD", "MiXeD cAsE 12"},
        {"x", "", "a much longer password than fourteen"},
    };
    set_level(3);
    Bytes chal = unhex("1122334455667788");
    std::ostringstream input;
    std::vector<std::vector<std::string>> ours;
    for (const auto &r : rows) {
        std::u16string user = latin1(r.user), dom = latin1(r.domain);
        std::u16string targets = dom + u'\0' + u"PEERSRV";
        UNICODE_STRING u = ustr(user), d = ustr(dom);
        MBSCHAR_STRING pw = mstr(r.password);
        BOOLEAN ntp, lmp;
        unsigned char ntowf[16], lmowf[16];
        ASSERT_EQ(0u, ComputeOwfPasswords(&pw, &ntp, ntowf, &lmp, lmowf));
        unsigned char r1[24], l1[24], k1[16];
        SystemFunction009(chal.data(), ntowf, r1);
        SystemFunction008(chal.data(), lmowf, l1);
        SystemFunction011(ntowf, k1);

        // A level-3 response, then prepared with time 0 as the peer's test mode computes it.
        Responses v2 = respond(user, dom, targets, r.password.c_str(), chal);
        ASSERT_EQ(0u, v2.status) << r.user;
        uint32_t avlen = (uint32_t)v2.nt.size() - 48;
        Bytes av(v2.nt.begin() + 44, v2.nt.begin() + 44 + avlen);
        Msv10Ntlm3Response_SetTimeStamp(v2.nt.data(), 0);
        unsigned char proof[16], usk[16], lmsk[8], lmv2[24];
        ASSERT_EQ(0u, MsvpNtlm3Response(ntowf, &u, &d, avlen, chal.data(), v2.nt.data(), proof, usk,
                                        lmsk));
        memcpy(lmv2 + 16, v2.nt.data() + 32, 8);
        ASSERT_EQ(0u, MsvpLm3Response(ntowf, &u, &d, chal.data(), lmv2, lmv2));

        input << field(r.user) << " " << field(r.domain) << " " << field(r.password) << " "
              << hex(chal) << " " << hex(v2.nt.data() + 32, 8) << " " << hex(av) << "\n";
        ours.push_back({hex(lmowf, 16), hex(ntowf, 16), hex(l1, 24), hex(r1, 24), hex(k1, 16),
                        hex(proof, 16), hex(lmv2, 24), hex(usk, 16)});
    }
    std::string text = run_peer(input.str());
    ASSERT_EQ(std::string::npos, text.find("FAILED")) << text;
    std::istringstream res(text);
    const char *names[] = {"LM OWF", "NT OWF",     "LM resp", "NT resp",
                           "v1 key", "NTv2 proof", "LMv2",    "v2 key"};
    for (size_t k = 0; k < ours.size(); k++) {
        std::string line;
        ASSERT_TRUE((bool)std::getline(res, line)) << text;
        std::istringstream f(line);
        for (size_t c = 0; c < 8; c++) {
            std::string theirs;
            f >> theirs;
            EXPECT_EQ(theirs, ours[k][c]) << names[c] << " for " << rows[k].user;
        }
    }
}

} // namespace
