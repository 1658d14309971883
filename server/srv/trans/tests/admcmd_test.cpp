// The administration command's text rules: trimming and the shell escapes.
#include "srvtrans/admcmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AdmCmd, Trim) {
    struct {
        const char *in, *want;
    } rows[] = {
        {"  echo a  ", "echo a"},
        {"\t\necho\t\n", "echo"},
        {"\\bin\\echo a\\b", "/bin/echo a\\b"},
        {"   ", nullptr},
        {"", nullptr},
        {"x", "x"},
    };
    for (auto &r : rows) {
        std::string buf = r.in;
        char *got = admcmd_trim(buf.data());
        if (!r.want)
            EXPECT_EQ(got, nullptr) << r.in;
        else
            EXPECT_STREQ(got, r.want) << r.in;
    }
    EXPECT_EQ(admcmd_trim(nullptr), nullptr);
}

TEST(AdmCmd, Escape) {
    struct {
        const char *in, *want;
    } rows[] = {
        {"net use x?", "net use x\\?"}, {"NET view *", "NET view \\*"},
        {"Net view *", "Net view *"},   {"ls a\\b *?", "ls a\\\\b *?"},
        {"net a\\b", "net a\\\\b"},     {"\\\\\\", "\\\\\\\\\\\\"},
    };
    for (auto &r : rows) {
        std::string in = r.in;
        std::string out(2 * in.size() + 1, 'X');
        admcmd_escape(in.c_str(), out.data());
        EXPECT_STREQ(out.c_str(), r.want) << r.in;
    }
}

} // namespace
