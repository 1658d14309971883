// -p's LSA query against rpctestsrv -X lsarpc: the primary's account domain name and SID taken
// from its answer, and the failures that leave the caller with nothing.
#include <gtest/gtest.h>

#include <string>

#include "fakesrv.h"
#include "fsck.h"

namespace {

// LsarOpenPolicy2 gives a handle, LsarClose ends it; LsarQueryInformationPolicy answers with
// the body given.
std::string script(const std::string &query_reply) {
    return "44 handle 3\n7 reply " + query_reply + "\n0 nohandle 0\n";
}

// Class 5: the name "PDOM" and the SID S-1-5-21-1-2-3, status 0.
const char *kAnswer = "00000200"
                      "05000000"
                      "08000800"
                      "04000200"
                      "08000200"
                      "04000000"
                      "00000000"
                      "04000000"
                      "500044004f004d00"
                      "04000000"
                      "0104000000000005"
                      "15000000"
                      "01000000"
                      "02000000"
                      "03000000"
                      "00000000";
// Class 5 with a null SID.
const char *kNoSid = "00000200"
                     "05000000"
                     "08000800"
                     "04000200"
                     "00000000"
                     "04000000"
                     "00000000"
                     "04000000"
                     "500044004f004d00"
                     "00000000";

TEST(PrimaryIdentity, NameAndSidFromThePrimarysAnswer) {
    FakeServer srv("lsarpc", script(kAnswer).c_str());
    ASSERT_TRUE(srv.ready);
    std::string name;
    fsck::Bytes sid;
    ASSERT_EQ(fsck::primary_identity("PDC", name, sid), 0u);
    EXPECT_EQ(name, "PDOM");
    fsck::Bytes want = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(sid, want);
    EXPECT_STREQ(netstub_test_last_server(), "\\\\PDC");
    EXPECT_EQ(srv.call(), "call 44");
    EXPECT_EQ(srv.call(), "call 7");
    EXPECT_EQ(srv.call(), "call 0") << "the policy handle is closed";
}

TEST(PrimaryIdentity, FailuresGiveTheirStatus) {
    struct Row {
        const char *what;
        std::string script;
        NTSTATUS want;
    } rows[] = {
        {"the open refused", "44 status 3221225506\n", 0xC0000022},
        {"the query refused", "44 handle 3\n7 status 3221225506\n0 nohandle 0\n", 0xC0000022},
        {"an answer without a SID", script(kNoSid), 0xC0000001},
    };
    for (const Row &r : rows) {
        FakeServer srv("lsarpc", r.script.c_str());
        ASSERT_TRUE(srv.ready) << r.what;
        std::string name;
        fsck::Bytes sid;
        EXPECT_EQ(fsck::primary_identity("\\\\PDC", name, sid), r.want) << r.what;
        EXPECT_TRUE(name.empty()) << r.what;
        EXPECT_TRUE(sid.empty()) << r.what;
        EXPECT_STREQ(netstub_test_last_server(), "\\\\PDC") << r.what;
    }
}

} // namespace
