// ozk.netrun's request handling that needs no pipes: the run request's layout, the command line
// and its argument vector, the working directory below a share, the program's lookup in the run
// path, the line-end changes of the two directions, the signal codes, and the child's start.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Every message starts with the signature and version 1; the type follows.
#define NETRUN_HDRSIZE 9
#define NETRUN_TYPE 8
extern const unsigned char netrun_signature[8];

// Message types.
#define NETRUN_ERROR 1
#define NETRUN_EXIT 2
#define NETRUN_STARTING 3
#define NETRUN_REQUEST 5
#define NETRUN_PIPENAME 7

// Error codes of the replies.
#define NETRUN_EACCESS 5
#define NETRUN_ENOTFOUND 2
#define NETRUN_EBADREQ 87
#define NETRUN_EPAUSED 2385

struct NetrunRequest {
    std::string command;
    std::string arguments; // empty when the request names one text
    bool has_arguments = false;
    std::string share;
    std::string path; // below the share, may be empty
};

// True when msg starts with the signature and version 1.
bool netrun_header_ok(const unsigned char *msg, int len);

// The run request of a type 5 message: 0, or NETRUN_EBADREQ when a word, a position or a text
// does not lie inside the message.
int netrun_parse(const unsigned char *msg, int len, NetrunRequest *out);

// The command line of a request: 0 and the line, or NETRUN_EACCESS when the name is empty or has
// a character other than letters, digits, ".", "_" and "-". A name whose first "." begins ".exe"
// has those four characters made blanks.
int netrun_cmdline(const NetrunRequest &r, std::string *line);

// The command line split at blanks into the program's argument vector.
std::vector<std::string> netrun_argv(const std::string &line);

// The working directory: the share's path without a leading drive "C:", then "/" and the path
// below it, backslashes made slashes. NETRUN_EACCESS when that path has a "." or ".." part.
int netrun_workdir(const std::string &sharepath, const std::string &below, std::string *dir);

// The program name in the directories of runpath (colon-separated): the first regular file
// there that may be executed, else "".
std::string netrun_lookup(const std::string &runpath, const std::string &name);

// Output for the client: every line feed becomes carriage return and line feed.
std::string netrun_crlf(const char *data, size_t n);
// Input for the command: carriage returns dropped.
std::string netrun_nocr(const char *data, size_t n);

// The signal of a client's signal code (0 for none).
int netrun_signal(uint16_t code);

// What the child needs: its three descriptors, the run account, the limit, the program and its
// directory and environment.
struct NetrunChild {
    int in = -1, out = -1, err = -1;
    std::string user;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    uint64_t fsize = 0; // RLIMIT_FSIZE in bytes, 0 for none
    std::string program;
    std::vector<std::string> argv;
    std::string dir;
    std::vector<std::string> env;
};

// The environment of a run: HOME, LOGNAME, HZ, TZ, TERM=ansi and the search path.
std::vector<std::string> netrun_env(const std::string &dir, const std::string &user,
                                    const std::string &hz, const std::string &tz,
                                    const std::string &runpath);

// In the forked child: descriptors, default signals, a process group, the account's groups and
// ids (checked), the file size limit, the directory (or its lower-case form), then the program
// without a shell. Exit 255 descriptors, 254 group ids, 253 user id, 252 the program.
[[noreturn]] void netrun_child(const NetrunChild &c);
