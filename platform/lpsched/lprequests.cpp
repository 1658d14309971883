// Requests: numbering, the request files read from the LP temporary directory, the scheduler's
// own copy in the request area, the queue and its printing through an interface program or into
// the printer's out directory.
#include "lpsched.h"

#include "svr5/lp.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lpsched {

namespace {

// Bounds both the numbers handed out and those accepted in file names; after it, numbering returns
// to 1.
constexpr int kHighestNumber = 999999;

// Part 0 is the request file itself: number 12 gives "12-0" in the temporary directory. The result
// may be empty when the path cannot be mapped, which callers check.
std::string tmp_file(int num, int part) {
    return mapped(D.tmpdir + "/" + std::to_string(num) + "-" + std::to_string(part));
}

// Uses the same "<n>-0" form as the temporary directory, so reload_requests can get the number
// back from the name.
std::string copy_path(int num) {
    return mapped(std::string(Lp_Requests) + "/" + D.node + "/" + std::to_string(num) + "-0");
}

// lstat does not follow links, so even a dangling link counts as present and keeps its number from
// being handed out.
bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Number of a file name "<n>-<part>" (n without leading zeros; the part in *part); -1 else.
int name_number(const char *name, int *part) {
    // "12-3" gives 12 with part 3, while "012-0", "12-", "12-3x" and "1000000-0" give -1. *part is
    // written only on success.
    long n = 0, p = 0;
    const char *s = name;
    if (*s < '1' || *s > '9')
        return -1;
    while (*s >= '0' && *s <= '9') {
        n = n * 10 + (*s++ - '0');
        // Tested after each digit, so a long run of digits is refused before n can overflow.
        if (n > kHighestNumber)
            return -1;
    }
    if (s == name || *s++ != '-' || !*s)
        return -1;
    while (*s >= '0' && *s <= '9') {
        p = p * 10 + (*s++ - '0');
        if (p > 1000)
            return -1;
    }
    if (*s || n <= 0)
        return -1;
    *part = (int)p;
    return (int)n;
}

// May the request's owner read this file? Root may read any regular file; others by the mode
// bits of owner, group or others.
bool owner_may_read(const Request &r, const struct stat &st) {
    // Directories, devices and pipes are refused even for root.
    if (!S_ISREG(st.st_mode))
        return false;
    if (r.owner == 0)
        return true;
    // The first class that fits decides alone, as in the kernel: an owner is refused a file of
    // mode 0044 although others may read it. Only the request's one group is compared, not
    // supplementary groups.
    if (st.st_uid == r.owner)
        return st.st_mode & S_IRUSR;
    if (st.st_gid == r.group)
        return st.st_mode & S_IRGRP;
    return st.st_mode & S_IROTH;
}

// The request's files that exist and that its owner may read, as mapped paths.
std::vector<std::string> printable_files(const Request &r) {
    // A file that is missing or unreadable is logged and left out, and the rest of the request
    // still prints.
    std::vector<std::string> out;
    for (auto &f : r.files) {
        std::string m = mapped(f);
        struct stat st;
        // stat follows links, so the check applies to the file that a link leads to.
        if (m.empty() || stat(m.c_str(), &st) != 0) {
            logmsg("%s: file %s missing", r.id.c_str(), f.c_str());
            continue;
        }
        if (!owner_may_read(r, st)) {
            logmsg("%s: file %s not readable by uid %ld", r.id.c_str(), f.c_str(), (long)r.owner);
            continue;
        }
        out.push_back(m);
    }
    return out;
}

// Copies one file into dir as name; false on failure.
bool copy_file(const Request &r, const std::string &from, const std::string &dir,
               const std::string &name) {
    // O_NONBLOCK keeps the daemon from hanging if the path turns out to be a pipe without a
    // writer.
    int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat st;
    // Checked again on the open descriptor, so the file judged is the one that will be read, even
    // if the path was replaced after printable_files looked.
    if (fstat(in, &st) != 0 || !owner_may_read(r, st)) {
        close(in);
        return false;
    }
    // Written under a temporary name and renamed at the end, so the final name never shows a
    // half-written file.
    std::string to = dir + "/" + name, tmp = to + ".new";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // write may take less than asked: if 40000 of 65536 bytes go out, the next round starts at
        // 40000 with 25536 left.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok)
            break;
    }
    close(in);
    // close comes first in the test so that it runs even after a failed write; its own error also
    // counts, as delayed write errors can show up there.
    if (close(out) != 0 || !ok || rename(tmp.c_str(), to.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Runs the printer's interface program for the request; its pid, or -1.
pid_t run_interface(const Request &r, const Printer &p, const std::vector<std::string> &files) {
    std::string prog = mapped(p.interface);
    if (prog.empty())
        return -1;
    // The interface gets the id, user, title, copies (at least 1) and options, then the files.
    // argv below points into these strings, so args must not change once argv is filled.
    std::vector<std::string> args = {
        prog, r.id, r.user, r.title, std::to_string(r.copies > 0 ? r.copies : 1), r.options};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string term = "TERM=" + (p.type.empty() ? std::string("unknown") : p.type);
    char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("HOME=/"),
                    const_cast<char *>("LANG=C"), const_cast<char *>(term.c_str()), nullptr};
    // The output goes to the printer's device when it has one, else nowhere.
    std::string dev = p.device.empty() ? std::string() : mapped(p.device);
    pid_t pid = fork();
    if (pid > 0)
        setpgid(pid, pid); // also here, so that a stop right after the fork reaches the group
    // The parent returns here with the child's pid, or with -1 if the fork failed.
    if (pid != 0)
        return pid;
    // Parent and child both set the group, so it exists whichever runs first; stop_interface
    // signals the whole group.
    setpgid(0, 0);
    // Default actions before unblocking, so that a stop sent right away is not taken by the
    // daemon's handlers.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE})
        signal(sig, SIG_DFL);
    // The signal mask survives execve, so a signal left blocked here would stay blocked in the
    // interface program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    // If the device cannot be opened, the program still runs and its output is discarded.
    int out = dev.empty() ? -1 : open(dev.c_str(), O_WRONLY | O_APPEND | O_NOCTTY);
    if (out < 0)
        out = open("/dev/null", O_WRONLY);
    int err = open("/dev/null", O_WRONLY);
    // _exit skips the exit handlers and buffered output inherited from the daemon. child_ended
    // then logs exit code 127.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    execve(prog.c_str(), argv.data(), envp);
    _exit(127);
}

// The request's alert, split at blanks and run without a shell as the submitter, detached (the
// middle child exits at once, so the daemon reaps only it).
void run_alert(const Request &r) {
    // Quotes have no special meaning: "/bin/mail -s x" gives three words, and a quoted phrase is
    // split at its blanks too.
    std::vector<std::string> args;
    for (size_t i = 0; i < r.alert.size();) {
        size_t j = r.alert.find_first_of(" \t", i);
        if (j == std::string::npos)
            j = r.alert.size();
        // Skips the empty words that leading or repeated blanks would give.
        if (j > i)
            args.push_back(r.alert.substr(i, j - i));
        i = j + 1;
    }
    // The program needs a full path, since PATH is not searched.
    if (args.empty() || args[0][0] != '/')
        return;
    std::string prog = mapped(args[0]);
    if (prog.empty())
        return;
    args[0] = prog;
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("HOME=/"),
                    const_cast<char *>("LANG=C"), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        logmsg("%s: cannot run alert: %s", r.id.c_str(), strerror(errno));
        return;
    }
    if (pid > 0) {
        // The wait is short because the middle child only forks and exits; a signal arriving
        // meanwhile just restarts it.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        logmsg("%s: alert %s run", r.id.c_str(), args[0].c_str());
        return;
    }
    if (fork() != 0)
        _exit(0);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
        err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    // The order matters: supplementary groups, then gid, then uid, because after setuid the
    // process may no longer change its groups. A setgroups failure is tolerated only when not
    // running as root, where there is no such right to begin with.
    if (setgroups(0, nullptr) != 0 && geteuid() == 0)
        _exit(127);
    if (setgid(r.group) != 0 || setuid(r.owner) != 0)
        _exit(127);
    execve(argv[0], argv.data(), envp);
    _exit(127);
}

// Unless an interface program was started, finish_request has erased r from D.requests by the time
// this returns, so the caller must not use r afterwards.
void start_print(Request &r, Printer &p) {
    r.state |= RS_PRINTING;
    r.printer = p.name;
    p.printing = r.num;
    std::vector<std::string> files = printable_files(r);
    if (!p.interface.empty()) {
        pid_t pid = run_interface(r, p, files);
        if (pid > 0) {
            // The request now stays in D until child_ended finds it by this pid.
            r.child = pid;
            logmsg("%s: printing on %s (interface pid %d)", r.id.c_str(), p.name.c_str(), (int)pid);
            return;
        }
        logmsg("%s: cannot run interface %s of %s: %s", r.id.c_str(), p.interface.c_str(),
               p.name.c_str(), strerror(errno));
        // No child will end to free the printer, so it is freed here.
        p.printing = 0;
        finish_request(r.num, false);
        return;
    }
    std::string dir = mapped("/var/spool/lp/out/" + p.name);
    bool ok = make_dirs(dir, 0755);
    // Request lp1-12 with two files gives "lp1-12-1" and "lp1-12-2". The loop stops at the first
    // failure, and files copied before it stay.
    for (size_t k = 0; ok && k < files.size(); k++)
        ok = copy_file(r, files[k], dir, r.id + "-" + std::to_string(k + 1));
    logmsg("%s: %s %s", r.id.c_str(), ok ? "copied to" : "could not be copied to", dir.c_str());
    p.printing = 0;
    finish_request(r.num, false);
}

// Printers a request may print on, in the order they are tried.
std::vector<std::string> candidates(const Request &r) {
    // A printer is preferred to a class of the same name. An unknown destination gives an empty
    // list, so the request simply goes on waiting.
    if (find_printer(r.dest))
        return {r.dest};
    if (Class *c = find_class(r.dest))
        return c->members;
    return {};
}

// Hold is tested twice, as a state bit and as the handling asked for; either one keeps the request
// back.
bool waiting(const Request &r) {
    return !(r.state & (RS_HELD | RS_CHANGING | RS_PRINTING)) && r.handling != H_HOLD;
}

} // namespace

// Accepts only request files: "12-0" gives 12, but the data file "12-1" gives -1.
int request_file_number(const char *name) {
    int part;
    int n = name_number(name, &part);
    return n > 0 && part == 0 ? n : -1;
}

// Only the last kFinishedKept finished numbers are remembered, so false does not prove that a
// number was never used.
bool lately_finished(int num) {
    return std::find(D.finished.begin(), D.finished.end(), num) != D.finished.end();
}

int id_number(const std::string &id) {
    // The last dash is taken because destination names may contain dashes: "big-lp-12" gives 12.
    size_t dash = id.rfind('-');
    if (dash == std::string::npos || dash + 1 >= id.size())
        return -1;
    int num = 0;
    for (size_t i = dash + 1; i < id.size(); i++) {
        // num is checked before it is multiplied, so it is at most 999999 * 10 + 9 = 9999999 and
        // cannot overflow.
        if (id[i] < '0' || id[i] > '9' || num > kHighestNumber)
            return -1;
        num = num * 10 + (id[i] - '0');
    }
    return num;
}

// Requests still known keep their numbers; allocate_number steps over them.
void reset_numbering() {
    D.next_number = 1;
    logmsg("request numbers start again at 1");
}

int allocate_number() {
    std::string reset = mapped("/var/spool/lp/system/reset");
    if (exists(reset)) {
        // Removed so that one reset file restarts the numbering once.
        unlink(reset.c_str());
        reset_numbering();
    }
    // Creates the directory in which write_request_copy will later place the copy.
    make_dirs(mapped(std::string(Lp_Requests) + "/" + D.node), 0755);
    // Enough rounds to try each number from 1 to 999999; -1 means that all of them are taken.
    for (int tries = 0; tries <= kHighestNumber; tries++) {
        int n = D.next_number++;
        // After 999999 has been tried, the next is 1. The counter moves on for skipped numbers
        // too, so later calls do not test them again at once.
        if (D.next_number > kHighestNumber)
            D.next_number = 1;
        // Numbers in use are skipped: held requests, request files written, copies kept.
        if (D.requests.count(n) || exists(tmp_file(n, 0)) || exists(tmp_file(n, 1)) ||
            exists(copy_path(n)))
            continue;
        return n;
    }
    return -1;
}

Request *find_request(int num) {
    auto it = D.requests.find(num);
    return it == D.requests.end() ? nullptr : &it->second;
}

Request *find_request(const std::string &id) {
    int num = id_number(id);
    Request *r = num > 0 ? find_request(num) : nullptr;
    // The whole id must match, so "other-12" does not find the request "lp1-12".
    return r && r->id == id ? r : nullptr;
}

// Fills only what the request file holds. The id, owner, group, order and size are left for the
// caller to set.
bool read_request_file(int num, Request &r) {
    REQUEST *q = getrequest((D.tmpdir + "/" + std::to_string(num) + "-0").c_str());
    if (!q)
        return false;
    r.num = num;
    r.dest = q->destination ? q->destination : "";
    r.user = q->user ? q->user : "";
    r.title = q->title ? q->title : "";
    r.options = q->options ? q->options : "";
    r.ctype = q->input_type ? q->input_type : "";
    r.alert = q->alert ? q->alert : "";
    r.copies = q->copies > 0 ? q->copies : 1;
    r.priority = q->priority;
    r.files.clear();
    for (char **f = q->file_list; f && *f; f++)
        r.files.push_back(*f);
    // If several actions are set, immediate wins over hold, and hold over resume.
    if (q->actions & ACT_IMMEDIATE)
        r.handling = H_IMMEDIATE;
    else if (q->actions & ACT_HOLD)
        r.handling = H_HOLD;
    else if (q->actions & ACT_RESUME)
        r.handling = H_RESUME;
    else
        r.handling = H_NONE;
    freerequest(q);
    return true;
}

// Adds up the sizes as they are now; files that are missing or not regular count as nothing.
void compute_size(Request &r) {
    r.size = 0;
    for (auto &f : r.files) {
        std::string m = mapped(f);
        struct stat st;
        if (!m.empty() && stat(m.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            r.size += (long)st.st_size;
    }
}

bool write_request_copy(const Request &r) {
    std::string from = tmp_file(r.num, 0), to = copy_path(r.num);
    if (from.empty() || to.empty())
        return false;
    int fd = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The id goes on a line of its own before the request text; reload_requests compares it to
    // tell a current copy from a stale one.
    std::string body = r.id + "\n";
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && body.size() < (1u << 20))
        body.append(buf, n);
    close(fd);
    if (n < 0 || !write_whole(to, body, 0644))
        return false;
    // The copy's ownership carries the submitter's uid and gid across a restart, as
    // reload_requests reads them from there.
    if (chown(to.c_str(), r.owner, r.group) != 0) {
        // Kept as the scheduler's own when the owner cannot be given.
    }
    return true;
}

// num is passed by value because callers hand in r.num from the very request that is erased here.
// An unknown number does nothing.
void finish_request(int num, bool cancelled) {
    Request *r = find_request(num);
    if (!r)
        return;
    logmsg("%s: %s", r->id.c_str(), cancelled ? "cancelled" : "done");
    // The alert must run before the erase below, since it takes its command, owner and group from
    // the request.
    if (!cancelled && !r->alert.empty())
        run_alert(*r);
    std::string copy = copy_path(num);
    if (!copy.empty())
        unlink(copy.c_str());
    // The request's own files in the temporary directory go with it; files it names elsewhere
    // stay.
    std::string dir = mapped(D.tmpdir);
    if (DIR *d = dir.empty() ? nullptr : opendir(dir.c_str())) {
        // Names are collected first so that the directory does not change while readdir walks
        // through it.
        std::vector<std::string> gone;
        while (struct dirent *e = readdir(d)) {
            int part;
            // Matches every part of this number: for 12 both "12-0" and "12-1", but not "112-0".
            if (name_number(e->d_name, &part) == num)
                gone.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
        for (auto &g : gone)
            unlink(g.c_str());
    }
    // From here on r points to nothing, and so do references that callers still hold.
    D.requests.erase(num);
    D.finished.push_back(num);
    if (D.finished.size() > kFinishedKept)
        D.finished.pop_front();
}

// Printing requests come first, then immediate ones, then the lower priority value, then the
// earlier order: priority 5 with order 9 precedes priority 20 with order 3. Equal requests give
// false, which std::sort requires.
bool queue_before(const Request &a, const Request &b) {
    bool pa = (a.state & RS_PRINTING) != 0, pb = (b.state & RS_PRINTING) != 0;
    if (pa != pb)
        return pa;
    bool ia = a.handling == H_IMMEDIATE, ib = b.handling == H_IMMEDIATE;
    if (ia != ib)
        return ia;
    if (a.priority != b.priority)
        return a.priority < b.priority;
    return a.order < b.order;
}

void schedule() {
    std::vector<Request *> queue;
    for (auto &kv : D.requests)
        if (waiting(kv.second))
            queue.push_back(&kv.second);
    if (queue.empty())
        return;
    std::sort(queue.begin(), queue.end(),
              [](const Request *a, const Request *b) { return queue_before(*a, *b); });
    // Collect the numbers first: printing into the out directory finishes (and erases) a
    // request at once.
    std::vector<int> nums;
    for (Request *r : queue)
        nums.push_back(r->num);
    for (int num : nums) {
        // Looked up afresh, because a request collected above may have been finished in the
        // meantime.
        Request *r = find_request(num);
        if (!r || !waiting(*r))
            continue;
        for (const std::string &name : candidates(*r)) {
            Printer *p = find_printer(name);
            // Takes the first listed printer that is enabled, idle and accepts the type. Rejecting
            // is not tested, so requests already queued still print on a rejecting printer.
            if (p && !p->disabled && !p->printing && accepts_type(*p, r->ctype)) {
                start_print(*r, *p);
                // Leaving the loop is required, not just quicker: start_print may have erased the
                // request behind r.
                break;
            }
        }
    }
}

// Finds the request by its child pid; a pid that belongs to no request is ignored.
void child_ended(pid_t pid, int status) {
    for (auto &kv : D.requests) {
        Request &r = kv.second;
        if (r.child != pid)
            continue;
        if (WIFEXITED(status))
            logmsg("%s: interface exited with %d", r.id.c_str(), WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            logmsg("%s: interface killed by signal %d", r.id.c_str(), WTERMSIG(status));
        if (Printer *p = find_printer(r.printer))
            if (p->printing == r.num)
                p->printing = 0;
        // Frees every other printer still marked with this number, so none stays busy for a
        // request that has ended.
        for (auto &pk : D.printers)
            if (pk.second.printing == r.num)
                pk.second.printing = 0;
        // The order value is left as it was, so the request keeps its place among those of equal
        // priority.
        if (r.stop == STOP_REQUEUE) {
            // Stopped by a disable: it waits to be printed again.
            r.state &= ~RS_PRINTING;
            r.printer.clear();
            r.child = 0;
            r.stop = STOP_NONE;
            logmsg("%s: stopped, queued again", r.id.c_str());
            return;
        }
        // This erases the entry the loop stands on, so the return must follow at once.
        finish_request(r.num, r.stop == STOP_CANCEL);
        return;
    }
}

// The negative pid signals the whole process group, including programs the interface started. If
// that fails, the process alone is signalled.
void stop_interface(pid_t pid) {
    if (kill(-pid, SIGTERM) != 0)
        kill(pid, SIGTERM);
}

// Only sends the signals and does not wait; the requests and printers are updated later in
// child_ended.
void stop_children() {
    for (auto &kv : D.requests)
        if (kv.second.child > 0)
            stop_interface(kv.second.child);
}

void reload_requests() {
    std::string dir = mapped(std::string(Lp_Requests) + "/" + D.node);
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::pair<int, std::string>> found;
    while (struct dirent *e = readdir(d)) {
        int part;
        int num = name_number(e->d_name, &part);
        if (num > 0 && part == 0)
            found.push_back({num, dir + "/" + e->d_name});
    }
    closedir(d);
    // readdir gives no useful order, so sorting by number makes the order values below follow the
    // request numbers.
    std::sort(found.begin(), found.end());
    for (auto &f : found) {
        Request r;
        struct stat st;
        std::string first;
        int fd = open(f.second.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf - 1);
            if (n > 0) {
                buf[n] = 0;
                first.assign(buf, strcspn(buf, "\n"));
            }
            if (fstat(fd, &st) != 0)
                st = {};
            close(fd);
        }
        // A copy counts only if the request file can still be read and the first line fits it:
        // copy "12-0" of a request for lp1 must begin with "lp1-12".
        if (first.empty() || !read_request_file(f.first, r) ||
            first != r.dest + "-" + std::to_string(f.first)) {
            logmsg("stale request copy %s removed", f.second.c_str());
            unlink(f.second.c_str());
            continue;
        }
        r.id = first;
        r.owner = st.st_uid;
        r.group = st.st_gid;
        // The copy's modification time stands in for the time of submission.
        r.submitted = st.st_mtime;
        r.order = D.next_order++;
        if (r.handling == H_HOLD)
            r.state |= RS_HELD;
        compute_size(r);
        D.requests[r.num] = r;
        // Moves numbering past the highest number found: copies 40 and 57 make the next number 58,
        // and 999999 makes it 1.
        if (f.first >= D.next_number)
            D.next_number = f.first + 1 > kHighestNumber ? 1 : f.first + 1;
    }
}

} // namespace lpsched
