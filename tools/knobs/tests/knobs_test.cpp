// knobs and oldknobs as programs over a test root: each query, check and listing form, setting
// keywords in lanman.ini (and in lanman.old with the previous table, leaving lanman.ini as it
// was), the values a non-root caller is not shown; bootlist and msgprint beside them, as the
// other small configuration commands.
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tooltest::quote;
using tooltest::Result;

// maxclients and debugpat differ from their defaults, 100 and *, so a test can tell a value read
// from the file from a default.
const char kIni[] = "[server]\n"
                    "maxclients = 25\n"
                    "[ozkserver]\n"
                    "uxredirtrustpw = Secret99\n"
                    "debugpat = smb*\n";

// SetUp writes the root again before each test. The programs run as separate processes, so what
// one run sets reaches the next through the file.
class Knobs : public ::testing::Test {
protected:
    // Root is needed to start programs under another user id and to see the hidden keyword.
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(KNOBS_MSG_DLL_DIR,
                               {"netmsg.dll", "kernel32.dll", "localspl.dll", "qvumsg.dll"}, {},
                               kIni);
        // A lanman.old left by an earlier test would change what oldknobs reads and upset the
        // check that knobs doesn't create one.
        unlink(ozktest::root_path("lanman.old").c_str());
        // Read back from disk, not copied from kIni, so later comparisons are against the exact
        // bytes the programs start with.
        ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    }

    // With uid below 0 the program runs as the test's own user, root. Otherwise setpriv changes
    // user and group and clears the extra groups, through which the program would keep root's
    // group rights.
    static Result run(const char *prog, const std::vector<std::string> &args, int uid = -1) {
        std::string cmd;
        if (uid >= 0)
            cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                  " --clear-groups ";
        cmd += prog;
        // The arguments are joined into one command string; quoting keeps blanks, stars, line ends
        // and the empty argument intact.
        for (const std::string &a : args)
            cmd += " " + quote(a);
        return tooltest::run(cmd);
    }

    // A compiled-in path under /var/opt/lanman as this root shows it.
    static std::string rooted(const std::string &rest) { return ozktest::root() + rest; }

    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The checks use EXPECT, so a wrong row is reported under the command line that SCOPED_TRACE
    // adds, and the remaining rows still run.
    static void check_rows(const char *prog, const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            std::string line;
            for (const std::string &a : r.args)
                line += " " + a;
            SCOPED_TRACE(prog + line);
            Result got = run(prog, r.args);
            EXPECT_EQ(got.status, r.status);
            EXPECT_EQ(got.out, r.out);
        }
    }

    std::string ini;
};

// Section and key appear in the message as they were typed, and a lone key is reported under
// server.
std::string bad(const std::string &sec, const std::string &key) {
    return "Bad section: <" + sec + "> or keyword: <" + key + ">\n";
}

TEST_F(Knobs, QueriesAndChecks) {
    // Holds just the start of the usage text. The loop below compares that much of the output, and
    // two later lines are searched for after it.
    std::string usage =
        std::string("\nUsage:\n") + "  " + KNOBS + " [-v] # turn on debugging for this command\n";
    // Exit codes differ by operation: an unknown keyword gives 2 for -g and -d, but 255 for -i, -a
    // and -l. Status 255 with empty output means a known keyword with a refused value. Names match
    // without regard to case, as SERVER,MaxClients shows. The maximum of maxclients is -1, no
    // upper limit, and 5 still passes. The rows with 40 added letters check that an overlong name
    // is unknown and comes back uncut in the message.
    check_rows(KNOBS, {
                          {{"-g", "maxclients"}, 0, "25"},
                          {{"-g", "server,maxclients"}, 0, "25"},
                          {{"-g", "SERVER,MaxClients"}, 0, "25"},
                          {{"-g", "ozkserver,debugpat"}, 0, "smb*"},
                          {{"-g", "server,listenname"}, 0, ""},
                          {{"-g", "ozkserver,nokey"}, 2, bad("ozkserver", "nokey")},
                          {{"-g", "nosection,maxclients"}, 2, bad("nosection", "maxclients")},
                          {{"-g", "ozkserver,Obsolete"}, 2, bad("ozkserver", "Obsolete")},
                          {{"-g", "maxclients" + std::string(40, 's')},
                           2,
                           bad("server", "maxclients" + std::string(40, 's'))},
                          {{"-g", std::string(40, 's') + ",maxclients"},
                           2,
                           bad(std::string(40, 's'), "maxclients")},
                          {{"-d", "server,srvservices"}, 0, "alerter,netlogon,browser"},
                          {{"-d", "maxclients"}, 0, "100"},
                          {{"-d", "ozkserver,debugpat"}, 0, "*"},
                          {{"-d", "ozkserver,nokey"}, 2, bad("ozkserver", "nokey")},
                          {{"-i", "server,maxclients"}, 0, "1"},
                          {{"-a", "server,maxclients"}, 0, "-1"},
                          {{"-a", "ozkserver,malcheck"}, 0, "4"},
                          {{"-i", "nokey"}, 255, bad("server", "nokey")},
                          {{"-a", "nokey"}, 255, bad("server", "nokey")},
                          // The value is the argument after the keyword, with or without -v.
                          {{"-l", "server,maxclients", "5"}, 0, ""},
                          {{"-v", "-l", "server,maxclients", "5"}, 0, ""},
                          {{"-l", "server,maxclients", "0"}, 255, ""},
                          {{"-v", "-l", "server,maxclients", "0"}, 255, ""},
                          {{"-l", "ozkserver,malcheck", "5"}, 255, ""},
                          {{"-l", "workstation,domain", ""}, 255, ""},
                          {{"-l", "workstation,domain", "x"}, 0, ""},
                          {{"-l", "nokey", "1"}, 255, bad("server", "nokey")},
                          // The first operation ends the command.
                          {{"-g", "maxclients", "-d", "maxclients"}, 0, "25"},
                          // Other options are ignored; no operation prints the usage.
                          {{"-x", "-g", "maxclients"}, 0, "25"},
                      });
    // Five ways to end up without an operation: -v alone, no argument, an unknown option, -g
    // without its keyword, and a bare word. The usage text goes to stdout with status 1.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-v"}, {}, {"-x"}, {"-g"}, {"maxclients"}}) {
        Result r = run(KNOBS, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    }
    Result r = run(KNOBS, {});
    EXPECT_NE(r.out.find("\t#set value of keyword\n"), std::string::npos);
    EXPECT_NE(r.out.find(" -g \"section,keyword\"  #display current value of keyword\n"),
              std::string::npos);
}

// The trusted-logon password is a setting: root sees it, another user sees an empty value.
TEST_F(Knobs, SecretValuesAreShownToRootOnly) {
    check_rows(KNOBS, {{{"-g", "ozkserver,uxredirtrustpw"}, 0, "Secret99"},
                       {{"-d", "ozkserver,uxredirtrustpw"}, 0, "KLOV"}});
    const std::string line = "uxredirtrustpw                 = ";
    Result r = run(KNOBS, {"-p"});
    EXPECT_NE(r.out.find(line + "KLOV\n"), std::string::npos);
    // User 65534 must be able to enter the root directory, or the runs below would fail for a
    // reason other than hiding.
    ASSERT_EQ(chmod(ozktest::root().c_str(), 0755), 0);
    for (const char *op : {"-g", "-d"}) {
        r = run(KNOBS, {op, "ozkserver,uxredirtrustpw"}, 65534);
        // Hiding is silent: the status is 0, as for a keyword that is really empty.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << op;
    }
    // The same user does get an ordinary value, so the empty answers above don't come from an
    // unreadable file.
    r = run(KNOBS, {"-g", "ozkserver,debugpat"}, 65534);
    EXPECT_EQ(r.out, "smb*");
    r = run(KNOBS, {"-p"}, 65534);
    EXPECT_EQ(r.status, 0);
    // The listing keeps the line of the hidden keyword and leaves its value blank; the next check
    // makes sure that the default appears nowhere else in the output.
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("KLOV"), std::string::npos);
}

TEST_F(Knobs, ListsTheDefaultsPerSection) {
    Result r = run(KNOBS, {"-p"});
    EXPECT_EQ(r.status, 0);
    // An empty stderr also shows that no section ran into the limit of 199 keys, which would print
    // an error there.
    EXPECT_EQ(r.err, "");
    // Sorted by name in byte order, names in 30 columns; sections without keys print nothing.
    const std::string head = "[ server ]\n"
                             "ProductType                    = LanmanNT\n"
                             "listenname                     = \n"
                             "maxclients                     = 100\n"
                             "srvservices                    = alerter,netlogon,browser\n"
                             "\n"
                             "[ workstation ]\n"
                             "domain                         = domain\n"
                             "\n"
                             "[ ozkserver ]\n";
    // Comparing from position 0 also checks that no blank line precedes the first section.
    // maxclients shows 100 although the file says 25, because -p lists defaults.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // Starts at the blank line before the heading and runs up to the next heading, so a missing,
    // extra or misplaced key breaks the match.
    const std::string services = "\n[ services ]\n"
                                 "alerter                        = ozk.alerter\n"
                                 "browser                        = ozk.browser\n"
                                 "netlogon                       = ozk.dmn\n"
                                 "netrun                         = ozk.netrun\n"
                                 "novell                         = \n"
                                 "nvalert                        = ozk.nvalert\n"
                                 "remoteaccess                   = \n"
                                 "remoteboot                     = \n"
                                 "replicator                     = ozk.repl\n"
                                 "server                         = ozk.ctrl\n"
                                 "snmp                           = \n"
                                 "sqlserver                      = \n"
                                 "ups                            = \n"
                                 "wins                           = ozk.wins\n"
                                 "\n[ remoteaccess ]\n";
    EXPECT_NE(r.out.find(services), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Obsolete"), std::string::npos);
    EXPECT_NE(r.out.find("\nLMCompatibilityLevel           = 0\n"), std::string::npos);
    // The built-in path begins with /var/opt/lanman, which is shown here as the test root.
    EXPECT_NE(r.out.find("\ndll_dir                        = " + rooted("/shares/qvu/system32")),
              std::string::npos);
}

TEST_F(Knobs, SetsKeywordsInTheFile) {
    const std::string path = ozktest::root_path("lanman.ini");
    // A lone keyword belongs to the section of the argument before it.
    Result r = run(KNOBS, {"-s", "ozkserver,debug=yes", "debugpat=*"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::string text = ozktest::read_file(path);
    size_t sec = text.find("[ozkserver]");
    // The search begins at the [ozkserver] heading, so a line written into the section before it
    // would not count.
    EXPECT_NE(text.find("debug=yes\n", sec), std::string::npos) << text;
    EXPECT_NE(text.find("debugpat=*\n", sec), std::string::npos) << text;
    // The old debugpat line must be replaced, not followed by a second one.
    EXPECT_EQ(text.find("smb*"), std::string::npos);
    check_rows(KNOBS,
               {{{"-g", "ozkserver,debug"}, 0, "yes"}, {{"-g", "ozkserver,debugpat"}, 0, "*"}});

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string get; // -g argument afterwards, and its value
        std::string value;
    };
    // The cases share one file and depend on their order: the first two leave maxclients at 8, and
    // the refused settings after them expect that 8 to be still there.
    const Case cases[] = {
        // No comma: [server]; "-v" first does not matter; arguments without "=" are skipped.
        {{"-s", "maxclients=7"}, 0, "", "maxclients", "7"},
        {{"-v", "-s", "maxclients=8", "junk"}, 0, "", "maxclients", "8"},
        // Newlines are taken out of the value.
        {{"-s", "ozkserver,debugpat=sm\nb\n"}, 0, "", "ozkserver,debugpat", "smb"},
        // Out of range, unknown keyword or section: the message, the file keeps its value.
        {{"-s", "maxclients=0"}, 255, bad("server", "maxclients"), "maxclients", "8"},
        {{"-s", "nokey=1"}, 255, bad("server", "nokey"), "maxclients", "8"},
        {{"-s", "nosection,maxclients=3"}, 255, bad("nosection", "maxclients"), "maxclients", "8"},
        // A carriage return would start a line of its own: the rewrite refuses it.
        {{"-s", "ozkserver,debugpat=a\rb"},
         255,
         "Error occured when trying to update lanman.ini\n",
         "ozkserver,debugpat",
         "smb"},
        // One failure does not stop the others.
        {{"-s", "maxclients=0", "srvservices=alerter"},
         255,
         bad("server", "maxclients"),
         "srvservices",
         "alerter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string before = ozktest::read_file(path);
        r = run(KNOBS, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Two arguments mean -s and a single setting, so a failure must leave the file byte for
        // byte the same. The last case has a second, valid setting that does change it.
        if (c.status != 0 && c.args.size() == 2) {
            EXPECT_EQ(ozktest::read_file(path), before);
        }
        // A new process reads the value back, so it comes from the file and not from the memory of
        // the run that set it.
        r = run(KNOBS, {"-g", c.get});
        EXPECT_EQ(r.out, c.value);
    }
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.old")), "");
}

// Another user may read lanman.ini but not replace it: the update is refused and the file
// stays as it was.
TEST_F(Knobs, OtherUsersCannotSet) {
    ASSERT_EQ(chmod(ozktest::root().c_str(), 0755), 0);
    // 7 is a valid value, so the command passes the keyword check and fails at the file update, as
    // the message shows.
    Result r = run(KNOBS, {"-s", "maxclients=7"}, 65534);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Error occured when trying to update lanman.ini\n");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.ini")), ini);
}

// ---- oldknobs -----------------------------------------------------------------------------------

TEST_F(Knobs, OldKnobsKnowsThePreviousTable) {
    // The maximum of maxclients is 100 here and -1 in the current table, which shows that the
    // other table is in use. A missing integer default prints as -1, a missing string default as
    // nothing. Names whose places are held by Obsolete rows, such as lang, give status 2 like an
    // unknown name.
    std::vector<Row> rows = {
        // The values the previous release gave differently.
        {{"-d", "server,maxclients"}, 0, "100"},
        {{"-a", "server,maxclients"}, 0, "100"},
        {{"-i", "server,maxclients"}, 0, "1"},
        {{"-d", "uidrules,minuid"}, 0, "30001"},
        {{"-a", "uidrules,minuid"}, 0, "60002"},
        {{"-i", "uidrules,minuid"}, 0, "0"},
        {{"-d", "uidrules,maxuid"}, 0, "60002"},
        {{"-a", "ozkserver,maxfilesize"}, 0, "-1"},
        {{"-i", "ozkserver,maxfilesize"}, 0, "100"},
        {{"-d", "ozkserver,maxfilesize"}, 0, "20000"},
        {{"-d", "ozkserver,malcheck"}, 0, "0"},
        {{"-a", "ozkserver,malcheck"}, 0, "4"},
        {{"-d", "ozkserver,netmsgwait"}, 0, "300"},
        {{"-a", "ozkserver,netmsgwait"}, 0, "-1"},
        {{"-d", "ozkserver,dirperms"}, 0, "0775"},
        {{"-d", "ozkserver,fileperms"}, 0, "02664"},
        {{"-l", "uidrules,usrcomment", "abc"}, 255, ""},
        {{"-l", "uidrules,usrcomment", "abcd"}, 0, ""},
        // Keys both tables know keep the current values.
        {{"-d", "ozkserver,getapipe"}, 0, "10"},
        {{"-a", "ozkserver,getapipe"}, 0, "1000"},
        {{"-d", "ozkserver,debugpat"}, 0, "*"},
        {{"-d", "workstation,domain"}, 0, "domain"},
        // Keys only the previous table knew: no range, no default.
        {{"-d", "netlogon,pulse"}, 0, "-1"},
        {{"-i", "netlogon,pulse"}, 0, "-1"},
        {{"-a", "netlogon,pulse"}, 0, "-1"},
        {{"-d", "netlogon,scripts"}, 0, ""},
        {{"-d", "services,afp"}, 0, ""},
        // Keys of the current table only, and Obsolete entries, are unknown.
        {{"-d", "server,ProductType"}, 2, bad("server", "ProductType")},
        {{"-d", "ozkserver,lang"}, 2, bad("ozkserver", "lang")},
        {{"-d", "ozkserver,uxredirtrustpw"}, 2, bad("ozkserver", "uxredirtrustpw")},
        {{"-d", "services,wins"}, 2, bad("services", "wins")},
        {{"-d", "ozkserver,Obsolete"}, 2, bad("ozkserver", "Obsolete")},
    };
    // rooted marks the defaults that lie under /var/opt/lanman and are shown under the test root;
    // /home/lanman and /dev/spx stay as they are in the table. In adminpath just the first of the
    // three directories changes.
    const std::pair<const char *, std::string> strings[] = {
        {"server,srvcomment", "Quorvane Server"},
        {"server,userpath", "/home/lanman"},
        {"server,enable_soft_file_ext", "bat,com,exe,dll,cmd"},
        {"uidrules,exclude", "0-100"},
        {"uidrules,usrcomment", "Quorvane Server for UNIX user"},
        {"ozkserver,listennamechk", "yes"},
        {"ozkserver,debugsignal", "yes"},
        {"ozkserver,mapsamblob", "yes"},
        {"ozkserver,maplsablob", "yes"},
        {"ozkserver,mapregistryblob", "yes"},
        {"ozkserver,mapchangelogblob", "yes"},
        {"ozkserver,nethelpfile", ""},
        {"ozkserver,srvstathelpfile", "/dev/null"},
        {"ozkserver,ozksrv", rooted("/bin/ozk.srv")},
        {"ozkserver,startscript", rooted("/bin/ozkstart")},
        {"ozkserver,svcscript", rooted("/bin/ozksvc")},
        {"ozkserver,cpipname", rooted("/.ctrlpipe")},
        {"ozkserver,controllock", rooted("/.LCK.ctrl")},
        {"ozkserver,msdirname", rooted("/mailslot")},
        {"ozkserver,sharefile", rooted("/sharefile")},
        {"ozkserver,accessfile", rooted("/datafiles/accounts.ozk")},
        {"ozkserver,aclfile", rooted("/datafiles/acl")},
        {"ozkserver,lsafile", rooted("/datafiles/lsa")},
        {"ozkserver,samdir", rooted("/domains")},
        {"ozkserver,schedlogfilename", rooted("/datafiles/sched.log")},
        {"ozkserver,adminpath", rooted("/bin:/bin:/usr/bin")},
        {"ozkserver,adminuserid", "ozkadmin"},
        {"ozkserver,admingroupid", "DOS----"},
        {"ozkserver,spipe", "/dev/spx"},
        {"ozkserver,eafileprefix", ".EA@"},
        {"ozkserver,vcdistribution", "1,2,12 20,2,20 35,2,24 50,3,28 85,4,28 100,5,32 130,6,36 "
                                     "180,8,42 250,9,44 350,10,50 500,10,60 750,10,80 1000,10,101"},
        {"ozkserver,locale", "en_US"},
        {"ups,powermessage", "The server has suffered a power failure. Please contact your "
                             "administrator for further instructions."},
        {"replicator,exportpath", rooted("/shares/qvu/repl/export")},
        {"replicator,importpath", rooted("/shares/qvu/repl/import")},
        {"replicator,logon", "LocalSystem"},
        {"replicator,repl_dirowner", "ozkadmin"},
        {"replicator,repl_fileowner", "ozkadmin"},
        {"version,lan_manager", "4.0.3 - Thu Oct 21 01:36:35 PDT 2004"},
        {"services,server", "ozk.ctrl"},
        {"services,timesource", "ozk.ctrl"},
        {"services,alerter", "ozk.alerter"},
        {"services,netlogon", "ozk.dmn"},
        {"services,netrun", "ozk.netrun"},
        {"services,replicator", "ozk.repl"},
        {"services,nvalert", "ozk.nvalert"},
        {"services,browser", "ozk.browser"},
    };
    for (auto &[key, value] : strings)
        rows.push_back({{"-d", key}, 0, value});
    check_rows(OLDKNOBS, rows);

    Result r = run(OLDKNOBS, {"-p"});
    EXPECT_EQ(r.status, 0);
    // Integer and string keys of a section are sorted together: maxuid and minuid stand between
    // forceunique and usrcomment. The match reaches the netlogon heading, so it covers the whole
    // section.
    EXPECT_NE(r.out.find("\n\n[ uidrules ]\n"
                         "exclude                        = 0-100\n"
                         "forceunique                    = \n"
                         "maxuid                         = 60002\n"
                         "minuid                         = 30001\n"
                         "usrcomment                     = Quorvane Server for UNIX user\n"
                         "\n[ netlogon ]\n"),
              std::string::npos)
        << r.out;
    // The default is the number 509, printed in octal because the name ends in "perms".
    EXPECT_NE(r.out.find("\ndirperms                       = 0775\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Obsolete"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // The usage names the program it is.
    r = run(OLDKNOBS, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("  ") + OLDKNOBS + " [-v] -p"), std::string::npos);
}

// oldknobs reads and rewrites lanman.old; lanman.ini stays byte for byte as it was.
TEST_F(Knobs, OldKnobsSetsLanmanOld) {
    const std::string old = ozktest::root_path("lanman.old");
    // The 500 lies within 0 to 60002 and differs from the default 30001. maxclients is left out,
    // so it reads as its default of 100.
    ASSERT_TRUE(ozktest::write_file(old, "[ozkserver]\ndirperms = 0755\n[uidrules]\nminuid=500\n"));
    check_rows(OLDKNOBS, {{{"-g", "ozkserver,dirperms"}, 0, "0755"},
                          {{"-g", "uidrules,minuid"}, 0, "500"},
                          {{"-g", "maxclients"}, 0, "100"}});
    // maxclients has no comma and goes into server, the section of the argument before it. The
    // last setting is above the limit of 60002 and fails alone: the first two are kept, yet the
    // status is 255.
    Result r = run(OLDKNOBS,
                   {"-s", "server,srvcomment=Old box", "maxclients=50", "uidrules,minuid=70000"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, bad("uidrules", "minuid"));
    std::string text = ozktest::read_file(old);
    EXPECT_NE(text.find("srvcomment=Old box\n"), std::string::npos) << text;
    EXPECT_NE(text.find("maxclients=50\n"), std::string::npos) << text;
    EXPECT_NE(text.find("minuid=500\n"), std::string::npos) << text;
    check_rows(OLDKNOBS,
               {{{"-g", "server,srvcomment"}, 0, "Old box"}, {{"-g", "maxclients"}, 0, "50"}});
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.ini")), ini);
    // knobs still reads 25 from its own file and doesn't know srvcomment, a key of the previous
    // table.
    check_rows(KNOBS, {{{"-g", "maxclients"}, 0, "25"},
                       {{"-g", "server,srvcomment"}, 2, bad("server", "srvcomment")}});

    // A missing lanman.old is made.
    unlink(old.c_str());
    // With no file to start from, the program writes the section heading as well as the line.
    r = run(OLDKNOBS, {"-s", "version,lan_manager=4.0.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ozktest::read_file(old), "[ version ]\nlan_manager=4.0.3\n");
    struct stat st;
    // ASSERT ends the test on failure, because st would then hold no valid data for the mode
    // check.
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.ini")), ini);
}

// ---- bootlist and msgprint ----------------------------------------------------------------------

// bootlist takes a service program: the [services] key naming it must be listed in srvservices.
TEST_F(Knobs, BootlistTellsWhetherAServiceStarts) {
    // srvservices isn't in the file, so its default of alerter,netlogon,browser decides. Status
    // 255 means that a service names the program but is not listed; an unknown program or no
    // argument gives 0.
    check_rows(BOOTLIST, {
                             {{"ozk.alerter"}, 0, ""},       // alerter is listed
                             {{"-v", "ozk.browser"}, 0, ""}, // browser is listed
                             {{"ozk.repl"}, 255, ""},        // replicator is not
                             {{"ozk.nosuch"}, 0, ""},        // no service names it
                             {{"alerter"}, 0, ""},           // a key name is no program
                             {{}, 0, ""},
                             {{"-v"}, 0, ""},
                         });
    // Appends a second [server] section. Its srvservices line is still found, the capital in
    // Replicator and the blank after the comma do not matter, and alerter, no longer listed, now
    // gives 255.
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                    ini + "[server]\nsrvservices = Replicator, netlogon\n"));
    check_rows(BOOTLIST, {{{"ozk.repl"}, 0, ""}, {{"ozk.alerter"}, 255, ""}});
}

TEST_F(Knobs, MsgprintPrintsOneMessage) {
    Result r = run(MSGPRINT, {"6016"});
    EXPECT_EQ(r.status, 0);
    // The text as the message file holds it, its line end included.
    EXPECT_EQ(r.out, "This program must be run by root.\n");
    EXPECT_EQ(r.err, "");
    // The extra arguments are put into the message: the first lands in the brackets, the second
    // after the full stop.
    r = run(MSGPRINT, {"6311", "file gone", "!"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The ACL data store could not be opened (file gone).!\n");
    std::string usage = std::string("Usage: ") + MSGPRINT + " msgno [ args ]\n";
    // None of these is a usable message number: missing, zero, letters, digits followed by a
    // letter, negative, and too large. The usage goes to stderr here, while knobs prints its own
    // to stdout.
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"0"}, {"abc"}, {"12x"}, {"-5"}, {"99999999999999"}}) {
        r = run(MSGPRINT, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
    // An unknown number: nothing printed, the lookup's status (317) as the shell sees it.
    r = run(MSGPRINT, {"6999"});
    // An exit status keeps just its low eight bits, so 317 arrives as 317 - 256 = 61.
    EXPECT_EQ(r.status, 317 & 0xFF);
    EXPECT_EQ(r.out, "");
}

} // namespace
