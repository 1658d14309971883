// Client paths into UNIX paths below a share root: normalisation, length and escape refusals,
// case, name mode and the share-relative part.
#include "files_fixture.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "srvsmb/paths.h"

namespace {

using files::FileRequest;

// Drives buildpath and the smaller path helpers with client strings and checks the UNIX path, the
// refusal status and the stored error. Most cases need no file, because buildpath works on text
// alone; the escape test also resolves its results on a real scratch share to see where they lead.
// The request's dialect row decides both whether case is kept and whether an error is stored in NT
// or DOS form. CaseRule puts its own settings block behind the global Scnts and has to restore it
// before it ends.
constexpr uint32_t kSyntax = 0xC000003B;
constexpr uint32_t kTooLong = 0xC0000106;

struct Built {
    uint32_t rc;
    std::string path;
};

// The target is filled with X first, so a missing terminator or an unwritten result shows up in
// the comparison. The path is returned just for rc 0; after a refusal the buffer's content means
// nothing.
Built build(FileRequest &f, const char *client, const char *root) {
    char dst[SRV_PATHSIZE];
    memset(dst, 'X', sizeof dst);
    f.reset();
    uint32_t rc = buildpath(&f.req, client, dst, root);
    return {rc, rc == 0 ? std::string(dst) : std::string()};
}

struct Case {
    const char *root;
    const char *client;
    int dialect; // 0: NT LM 0.12 (case-preserving), 6: MICROSOFT NETWORKS 3.0 (not)
    const char *want;
};

TEST(Buildpath, Results) {
    // In the first row "a" and "b" are added, ".." takes "b" away, and "c." loses its dot, which
    // gives "/data/a/c". One trailing dot is dropped and no more, so "a.." becomes "a.".
    const Case cases[] = {
        {"/data", "\\a\\b\\..\\c.", 0, "/data/a/c"},
        {"/", "\\A\\B", 6, "/a/b"},
        {"/", "\\A\\B", 0, "/A/B"},
        {"/data", "", 0, "/data"},
        {"/data", "\\", 0, "/data"},
        {"/", "\\", 0, "/"},
        {"/", "", 0, "/"},
        {"/data/", "x", 0, "/data/x"},
        {"/data", "x\\", 0, "/data/x"},
        {"/data", "a\\\\b//c", 0, "/data/a/b/c"},
        {"/data", "a\\.\\b\\.", 0, "/data/a/b"},
        {"/data", ".profile", 0, "/data/.profile"},
        {"/data", "a\\..", 0, "/data"},
        {"/data", "a/b\\../c", 0, "/data/a/c"},
        // The root keeps its case; the client's part is lowered for a non-preserving client.
        {"/Data", "\\Sub\\File.TXT", 6, "/Data/sub/file.txt"},
        {"/Data", "\\Sub\\File.TXT", 0, "/Data/Sub/File.TXT"},
        // Only dots, or dots with blanks, stay names of their own.
        {"/data", "...", 0, "/data/..."},
        {"/data", ".. ", 0, "/data/.. "},
        {"/data", ". .", 0, "/data/. "},
        {"/data", "a..", 0, "/data/a."},
    };
    for (const Case &c : cases) {
        FileRequest f(c.dialect);
        Built b = build(f, c.client, c.root);
        EXPECT_EQ(b.rc, 0u) << c.root << " + " << c.client;
        EXPECT_EQ(b.path, c.want) << c.root << " + " << c.client;
    }
}

TEST(Buildpath, LeavingTheShareIsRefused) {
    // What counts is the depth at each step and not the final result: in the last input a and b
    // raise it to 2, two ".." bring it to 0 and the third is refused, although another name
    // follows.
    const char *inputs[] = {
        "..\\x",     "a\\..\\..\\x",         "\\..", "..", "..\\..\\etc\\passwd",
        "a/../../x", "\\a\\b\\..\\..\\..\\c"};
    for (const char *in : inputs) {
        FileRequest nt(0);
        Built b = build(nt, in, "/data");
        EXPECT_EQ(b.rc, kSyntax) << in;
        EXPECT_EQ(nt.status(), kSyntax) << in;
        FileRequest dos(1);
        build(dos, in, "/data");
        EXPECT_EQ(dos.errclass(), 2) << in;
        EXPECT_EQ(dos.errcode(), 4) << in;
    }
}

TEST(Buildpath, TooLong) {
    std::string root = "/012345678"; // 10 characters
    std::string longname(1020, 'a');
    FileRequest nt(0);
    // The root, a separator and the name make 10 + 1 + 1020 = 1031 characters, more than the
    // buffer takes.
    EXPECT_EQ(build(nt, longname.c_str(), root.c_str()).rc, kTooLong);
    EXPECT_EQ(nt.status(), kTooLong);
    FileRequest dos(1);
    build(dos, longname.c_str(), root.c_str());
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 206);
    // The longest that fits: root, separator and client path leave room for the NUL.
    std::string fits(SRV_PATHSIZE - 1 - root.size() - 1, 'b');
    Built b = build(nt, fits.c_str(), root.c_str());
    EXPECT_EQ(b.rc, 0u);
    EXPECT_EQ(b.path.size(), size_t(SRV_PATHSIZE - 1));
    std::string over = fits + "b";
    EXPECT_EQ(build(nt, over.c_str(), root.c_str()).rc, kTooLong);
    // ".." components do not make room before the length is checked.
    std::string dotted;
    // Each round adds 5 characters and leads back to the root, so the normalised path would be as
    // short as the root itself; the 1100 raw characters are what gets refused.
    while (dotted.size() < 1100)
        dotted += "a\\..\\";
    EXPECT_EQ(build(nt, dotted.c_str(), root.c_str()).rc, kTooLong);
}

// Every input either is refused as leaving the share or gives a path that has no "." or ".."
// component below the root and that the file-system interface resolves inside the share or
// refuses.
TEST(Buildpath, EscapeList) {
    FileRequest f(0);
    files::clear_share();
    std::string share = f.share();
    ASSERT_EQ(mkdir((share + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((share + "/a/b").c_str(), 0755), 0);
    char realshare[PATH_MAX];
    // The share's own path may run through symbolic links, so it is resolved once here and the
    // resolved forms are compared below.
    ASSERT_NE(realpath(share.c_str(), realshare), nullptr);
    std::vector<std::string> inputs = {
        "..\\x",
        "a\\..\\..\\x",
        "\\..",
        "..\\..\\etc\\passwd",
        "a/..\\../x",
        "a\\b/..\\..\\..",
        ".. ",
        "...",
        ". .",
        "a\\...\\..",
        "a.",
        "a..",
        "a. ",
        "a \\..\\..",
        "\\.\\..",
        "./../x",
        ".\\.\\..",
        "a\\b\\.. ",
        "....\\..\\..",
        "a\\.",
        "\\\\..\\x",
        "//..//x",
        "a\\b.\\..\\..\\..",
    };
    // The same inputs as a Unicode client's strings arrive once converted: the separators and
    // dots are the same bytes; full-width forms are ordinary name characters.
    inputs.push_back("\xEF\xBC\x8E\xEF\xBC\x8E\\x");
    for (const std::string &in : inputs) {
        Built b = build(f, in.c_str(), share.c_str());
        // Refusal as leaving the share is a good answer for an input in this list. A different
        // error is not, and the next check catches it.
        if (b.rc == kSyntax)
            continue;
        ASSERT_EQ(b.rc, 0u) << in;
        ASSERT_EQ(b.path.compare(0, share.size(), share), 0) << in << " -> " << b.path;
        std::string below = b.path.substr(share.size());
        size_t start = 0;
        while (start < below.size()) {
            size_t end = below.find('/', start + 1);
            // For the last component end is npos; the length then becomes very large and substr
            // takes the rest. With "/a/b" the first round yields "a" from position 1 and the
            // second yields "b".
            std::string comp = below.substr(start + 1, end - start - 1);
            EXPECT_NE(comp, ".") << in << " -> " << b.path;
            EXPECT_NE(comp, "..") << in << " -> " << b.path;
            if (end == std::string::npos)
                break;
            start = end;
        }
        FSI_pathid *pid = static_cast<FSI_pathid *>(calloc(1, sizeof(FSI_pathid)));
        // Many of the names do not exist and do not resolve, which is accepted. When one does
        // resolve, its real location must begin with the real share path.
        if (FSI_getpathid(b.path.c_str(), nullptr, 2, pid) == 0) {
            char real[PATH_MAX];
            if (realpath(pid->fullpath, real)) {
                EXPECT_EQ(std::string(real).compare(0, strlen(realshare), realshare), 0)
                    << in << " -> " << real;
            }
        }
        free(pid);
    }
}

TEST(Paths, CaseRule) {
    unsigned char sc[SCNTS_SIZE] = {};
    unsigned char *old = Scnts;
    struct Row {
        int dialect;
        uint32_t mixed;
        bool attached;
        int want;
    } rows[] = {
        {0, 1, true, 1}, {0, 0, true, 0}, {0, 0, false, 1}, {6, 1, true, 0}, {1, 1, true, 1},
    };
    // Case is folded for dialect 6 whatever the setting says, and for dialect 0 when the setting
    // is 0. Without an attached block there is no setting to read, and dialect 0 keeps case.
    for (const Row &r : rows) {
        FileRequest f(r.dialect);
        shm_put32(sc + SC_MIXEDCASESUPPORT, r.mixed);
        Scnts = r.attached ? sc : nullptr;
        EXPECT_EQ(case_preserving(&f.req), r.want) << r.dialect << " " << r.mixed;
        // The helpers edit the string in place, so the samples are arrays and not literals. For a
        // folding client the two directions differ: towards UNIX the letters become lower case,
        // towards DOS upper case.
        char p[] = "A\\b\\C";
        tounixpath(&f.req, p);
        EXPECT_STREQ(p, r.want ? "A/b/C" : "a/b/c");
        char d[] = "A/b/C";
        todospath(&f.req, d);
        EXPECT_STREQ(d, r.want ? "A\\b\\C" : "A\\B\\C");
    }
    // Scnts may point at the local array, which ends with this function, so the old pointer has to
    // come back.
    Scnts = old;
    char p[] = "X\\Y";
    // With no request to ask for the dialect, the path is folded to lower case. A null path is
    // accepted and does nothing.
    tounixpath(nullptr, p);
    EXPECT_STREQ(p, "x/y");
    tounixpath(nullptr, nullptr);
    todospath(nullptr, nullptr);
}

TEST(Paths, NameMode) {
    FileRequest f(0);
    // The dialect is the same in both calls; flags2 alone moves the mode from 2 to 1.
    f.req.flags2 = 0x0001;
    EXPECT_EQ(name_mode(&f.req), 2);
    f.req.flags2 = 0xC000;
    EXPECT_EQ(name_mode(&f.req), 1);
}

TEST(Paths, ShareRelative) {
    FileRequest f(0);
    f.tree.root = "/data";
    // Compares addresses: the empty answer is the shared FSI_nullstr itself, not just an empty
    // string. A path shorter than the root gets the same answer.
    EXPECT_EQ(sharerelpath(&f.req, "/data"), FSI_nullstr);
    EXPECT_EQ(sharerelpath(&f.req, "/dat"), FSI_nullstr);
    EXPECT_STREQ(sharerelpath(&f.req, "/data/a/c"), "a/c");
    // A root of "/" already ends in the separator, so one character is skipped; for "/data" it is
    // six, the root and the slash after it.
    f.tree.root = "/";
    EXPECT_EQ(sharerelpath(&f.req, "/"), FSI_nullstr);
    EXPECT_STREQ(sharerelpath(&f.req, "/a/b"), "a/b");
}

} // namespace
