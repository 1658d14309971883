// Text forms of masks, ACE flags and SIDs.
#include "sectest.h"

#include <functional>

namespace {

using sectest::sid;

std::string capture(const std::function<void(FILE *)> &fn) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fn(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

class SecText : public ::testing::Test {
protected:
    void SetUp() override { sectest::init_security(); }
};

TEST_F(SecText, MasksAndFlags) {
    const struct {
        ACCESS_MASK mask;
        const char *text;
    } rows[] = {
        {0x001F01FF, "rwaxdgsGSDcpoY"},
        {0x001200A9, "r--x-g-G--c--Y"},
        {0, "--------------"},
        {0x80000000, "--------------"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(capture([&](FILE *f) { DisplayAccessMask(f, r.mask); }), r.text);
    EXPECT_EQ(capture([](FILE *f) { DisplayAceFlags(f, 0xB); }), "oc-i");

    ACCESS_MASK m = 7;
    EXPECT_EQ(ParseMask("", AccessData, &m), STATUS_SUCCESS);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(ParseMask("rwaxdgsGSDcpoY", AccessData, &m), STATUS_SUCCESS);
    EXPECT_EQ(m, 0x001F01FFu);
    EXPECT_EQ(ParseMask("oci", AceFlagData, &m), STATUS_SUCCESS);
    EXPECT_EQ(m, 0xBu);

    testing::internal::CaptureStderr();
    NTSTATUS st = ParseMask("rwX", AccessData, &m);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m, 0x3u);
    EXPECT_EQ(err.rfind("Invalid Access Mask string.: valid characters:\n\tr\tfile read\n", 0), 0u)
        << err;
    EXPECT_NE(err.find("\tY\tsynchronize\n"), std::string::npos);
    EXPECT_EQ(capture([](FILE *f) { DisplayMaskHelp(f, AceFlagData, nullptr); }),
              "\to\tobject inherit\n\tc\tcontainer inherit\n\tn\tno propagate inherit\n"
              "\ti\tinherit only\n");
}

TEST_F(SecText, Sids) {
    EXPECT_EQ(capture([](FILE *f) { DisplaySid(f, SeAliasAdminsSid); }), "S-1-5-32-544");
    EXPECT_EQ(capture([](FILE *f) { DisplaySid(f, nullptr); }), "");
    auto hex = sid(0x010203040506ull, {7});
    EXPECT_EQ(capture([&](FILE *f) { DisplaySid(f, hex.data()); }), "S-1-0x010203040506-7");
    auto big = sid(0x0000FFFFFFFFull, {1});
    EXPECT_EQ(capture([&](FILE *f) { DisplaySid(f, big.data()); }), "S-1-4294967295-1");
    EXPECT_EQ(capture([](FILE *f) { DisplayNameFromSid(f, SeWorldSid, 1); }), "S-1-1-0\n");
    EXPECT_EQ(capture([](FILE *f) { DisplayNameFromSid(f, SeWorldSid, 0); }), "S-1-1-0");

    auto long13 = sid(5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    EXPECT_EQ(capture([&](FILE *f) { SepRawDumpSidToFile(f, long13.data()); }),
              "S-1-5-1-2-3-4-5-6\n     -7-8-9-10-11-12\n     -13");
    EXPECT_EQ(capture([](FILE *f) { SepRawDumpSidToFile(f, nullptr); }), "Sid is NULL\n");
    EXPECT_EQ(capture([](FILE *f) { SepDumpSidToFile(f, SeLocalSystemSid); }),
              "LOCAL-SYSTEM   S-1-5-18\n");
    EXPECT_EQ(capture([&](FILE *f) { SepDumpSidToFile(f, long13.data()); }).substr(0, 6), "   S-1");
    SepRawDumpSidToFile(nullptr, SeWorldSid);
    SepDumpSidToFile(nullptr, SeWorldSid);

    EXPECT_STREQ(SepSidTranslation(SeAliasUsersSid), "USERS");
    EXPECT_STREQ(SepSidTranslation(SeLogonSid), "LOGON");
    EXPECT_STREQ(SepSidTranslation(SeNullSid), "NULL SID");
    EXPECT_STREQ(SepSidTranslation(hex.data()), "");
}

TEST_F(SecText, ParseStringToSid) {
    const struct {
        const char *name;
        PSID *sid;
    } rows[] = {
        {"Everyone", &SeWorldSid},
        {"Authenticated Users", &SeAuthUsersSid},
        {"SYSTEM", &SeLocalSystemSid},
        {"CREATOR OWNER", &SeCreatorOwnerSid},
        {"NT AUTHORITY", &SeNtAuthoritySid},
        {"ANONYMOUS LOGON", &SeAnonymousSid},
        {"AliasAdmins", &SeAliasAdminsSid},
        {"AliasBackupOps", &SeAliasBackupOpsSid},
        {"NULL SID", &SeNullSid},
    };
    for (const auto &r : rows) {
        PSID s = nullptr;
        EXPECT_EQ(ParseStringToSid(r.name, &s), STATUS_SUCCESS) << r.name;
        EXPECT_EQ(s, *r.sid) << r.name << ": the global itself";
    }
    for (const char *name : {"AliasUsers", "everyone", "BUILTIN", "", "Administrators"}) {
        PSID s = nullptr;
        EXPECT_EQ(ParseStringToSid(name, &s), STATUS_NONE_MAPPED) << name;
        EXPECT_EQ(s, SeNullSid);
    }
    std::string long_name(5000, 'A');
    PSID s;
    EXPECT_EQ(ParseStringToSid(long_name.c_str(), &s), STATUS_NONE_MAPPED);
    EXPECT_EQ(ParseStringToSid(nullptr, &s), STATUS_NONE_MAPPED);
}

} // namespace
