// The message-library generator: the layout of the files it writes, an outside reader's view of
// its DLLs, and its refusal of bad sources.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "core/alloc.h"
#include "core/messages.h"
#include "testsupport/support.h"

namespace {

uint32_t get16(const std::string &b, size_t at) {
    return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
uint32_t get32(const std::string &b, size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}

// Runs a command and returns its standard output; *status gets its exit code.
std::string run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

int generate(const std::string &source, const std::string &out) {
    std::string src = ozktest::root_path("src.txt");
    ozktest::write_file(src, source);
    int status;
    run(std::string(MSG_GEN) + " " + src + " " + out + " 2>/dev/null", &status);
    return status;
}

std::string library(const char *name) {
    return ozktest::read_file(std::string(MSG_DLL_DIR) + "/" + name);
}

// The headers a loader checks, and the message-table entries as message compilers write them.
TEST(MsgGen, DllLayout) {
    std::string d = library("samsrv.dll");
    ASSERT_GT(d.size(), 0x200u);
    EXPECT_EQ(d.substr(0, 2), "MZ");
    EXPECT_GE(get16(d, 24), 64u);
    uint32_t pe = get32(d, 60);
    EXPECT_EQ(d.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(get16(d, pe + 4), 0x14Cu);     // i386
    EXPECT_EQ(get16(d, pe + 20), 224u);      // optional header
    EXPECT_TRUE(get16(d, pe + 22) & 0x2000); // DLL
    EXPECT_EQ(get16(d, pe + 24), 0x10Bu);    // PE32
    size_t sec = pe + 248;
    EXPECT_EQ(d.substr(sec, 8), std::string(".rsrc\0\0\0", 8));
    EXPECT_EQ(get32(d, sec + 20) % 0x200, 0u);
    EXPECT_EQ(get32(d, sec + 16) % 0x200, 0u);
    EXPECT_EQ(d.size(), (size_t)get32(d, sec + 20) + get32(d, sec + 16));

    void *data = nullptr;
    uint32_t size = 0;
    std::string path = std::string(MSG_DLL_DIR) + "/samsrv.dll";
    ASSERT_EQ(LoadResourceSized(path.c_str(), RT_MESSAGETABLE, 1, 0x409, &data, &size), 0u);
    std::string t((const char *)data, size);
    lmfree(data);
    ASSERT_EQ(get32(t, 0), 2u); // 0x2000-0x200E and 0x2100-0x210E
    EXPECT_EQ(get32(t, 4), 0x2000u);
    EXPECT_EQ(get32(t, 8), 0x200Eu);
    EXPECT_EQ(get32(t, 16), 0x2100u);
    EXPECT_EQ(get32(t, 20), 0x210Eu);
    uint32_t pos = get32(t, 12);
    EXPECT_EQ(get16(t, pos), 4u + 16u); // "Administrator\r\n" + NUL, padded to 4
    EXPECT_EQ(get16(t, pos + 2), 0u);   // ANSI
    EXPECT_EQ(t.substr(pos + 4, 16), std::string("Administrator\r\n\0", 16));
    for (uint32_t id = 0x2000; id <= 0x200E; ++id) {
        uint32_t len = get16(t, pos);
        EXPECT_EQ(len % 4, 0u) << id;
        std::string text = t.substr(pos + 4, len - 4);
        size_t nul = text.find('\0');
        ASSERT_NE(nul, std::string::npos) << id;
        EXPECT_EQ(text.substr(nul - 2, 2), "\r\n") << id;
        pos += len;
    }
    EXPECT_EQ(pos, get32(t, 24)); // the second block follows the first
}

TEST(MsgGen, MsgFileLayout) {
    std::string m = ozktest::read_file(MSG_FIXTURE_DIR "/test.msg");
    ASSERT_GT(m.size(), 36u);
    EXPECT_EQ(get16(m, 0), 100u);
    EXPECT_EQ(get16(m, 2), 110u);
    EXPECT_EQ(m.substr(4, 4), std::string("TST\0", 4));
    EXPECT_EQ(m.substr(8, 4), std::string(4, '\0'));
    EXPECT_EQ(m.substr(12, 4), std::string("ALT\0", 4));
    EXPECT_EQ(get32(m, 36 + 4 * 5), 0u); // 105 has no record
    uint32_t off = get32(m, 36 + 4 * 10);
    EXPECT_EQ(get16(m, off), 11u);
    EXPECT_EQ(get16(m, off + 2), 110u);
    EXPECT_EQ(get16(m, off + 4), 2u); // after ".type 2"
    EXPECT_EQ(m.substr(off + 6), "abcdefghij\n");
    uint32_t off108 = get32(m, 36 + 4 * 8);
    EXPECT_EQ(get16(m, off108 + 4), 2u);
    EXPECT_EQ(get16(m, get32(m, 36) + 4), 0u);
}

// An outside reader sees a PE32 DLL with a resource section, a message table and string tables.
TEST(MsgGen, OutsideToolsReadOurDlls) {
    if (!*MSG_OBJDUMP)
        GTEST_SKIP() << "the i686 binutils are not installed";
    for (const char *name :
         {"samsrv.dll", "lsasrv.dll", "qvumsg.dll", "netmsg.dll", "kernel32.dll", "localspl.dll"}) {
        int status;
        std::string out =
            run(std::string(MSG_OBJDUMP) + " -x " + MSG_DLL_DIR + "/" + name + " 2>&1", &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_NE(out.find("file format pei-i386"), std::string::npos) << name;
        EXPECT_NE(out.find("Magic\t\t\t010b\t(PE32)"), std::string::npos) << name;
        EXPECT_NE(out.find(".rsrc"), std::string::npos) << name;
    }
    if (!*MSG_WINDRES)
        return;
    int status;
    std::string rc =
        run(std::string(MSG_WINDRES) + " -i " + MSG_DLL_DIR + "/samsrv.dll -O rc", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(rc.find("MessageId = 0x2000\n   Administrator\\r\\n"), std::string::npos) << rc;
    EXPECT_NE(rc.find("MessageId = 0x210e"), std::string::npos);
    rc = run(std::string(MSG_WINDRES) + " -i " + MSG_FIXTURE_DIR + "/strings.dll -O rc", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(rc.find("17, \"Seventeen\""), std::string::npos) << rc;
    EXPECT_NE(rc.find("40, \"Forty\""), std::string::npos) << rc;
    EXPECT_NE(rc.find("1, \"One\""), std::string::npos) << rc;
}

TEST(MsgGen, BadSourcesAreRefused) {
    std::string dll = ozktest::root_path("out.dll"), msg = ozktest::root_path("out.msg");
    struct Case {
        const char *what;
        const char *source;
        bool to_msg;
        int status;
    } cases[] = {
        {"good", "1 one\n0xFFFFFFFF last\n", false, 0},
        {"duplicate id", "1 one\n1 again\n", false, 1},
        {"id too large", "0x100000000 x\n", false, 1},
        {"not a number", "abc x\n", false, 1},
        {"negative", "-1 x\n", false, 1},
        {"continuation first", " text\n", false, 1},
        {"unknown directive", ".colour red\n", false, 1},
        {"string id above 16 bits", ".strings\n65536 x\n", false, 1},
        {"empty library", "; nothing\n", false, 1},
        {"message file number above 16 bits", "65536 x\n", true, 1},
        {"long prefix", ".prefix 0 ABCD\n1 x\n", true, 1},
        {"prefix out of range", ".prefix 8 AB\n1 x\n", true, 1},
        {"strings in a message file", ".strings\n1 x\n", true, 1},
        {"good message file", ".prefix 0 AB\n.type 7\n1 x\n", true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(generate(c.source, c.to_msg ? msg : dll), c.status) << c.what;
}

} // namespace
