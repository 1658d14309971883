// lpsched on the test's own root: the messages and their refusals, requests printed through an
// interface program and into the out directory, holds, changes and cancels, many clients at
// once, malformed records, numbering resets, stop and restart.
#include "svr5/lp.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The name comes back as a std::string, so it is copied before buf goes out of scope. When lp_path
// yields null the result is the empty string, and callers that open or read it then fail on an
// empty name rather than on a null pointer.
std::string mapped(const std::string &p) {
    char buf[4096];
    const char *m = lp_path(p.c_str(), buf, sizeof buf);
    return m ? m : "";
}

std::string node() {
    struct utsname u;
    uname(&u);
    return u.nodename;
}

std::string tmpdir() {
    char buf[1024];
    return lp_tmpdir(buf, sizeof buf);
}

// The arguments must match in number and type what putmessage expects for this message type,
// because they pass through unchecked. Taking them by value turns a literal such as "p1" into a
// plain char pointer. A message that cannot be built comes back empty, which ExchangeTable tests
// for before it sends. The string is made with an explicit length because records hold NUL bytes.
template <typename... A> std::string put(short type, A... args) {
    char b[LP_MSGMAX];
    int n = putmessage(b, type, args...);
    return n > 0 ? std::string(b, n) : std::string();
}

// One connection of its own to the scheduler.
struct Client {
    // -1 means not connected. The object owns the descriptor and closes it in the destructor.
    int fd = -1;
    Client() {
        // SOCK_SEQPACKET keeps record borders: one send is one message, and one read takes one
        // record at the most. No code here has to put a message together from pieces.
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un su = {};
        su.sun_family = AF_UNIX;
        std::string p = mapped(LP_FIFO);
        memcpy(su.sun_path, p.c_str(), p.size() + 1);
        if (connect(fd, (struct sockaddr *)&su, sizeof su) != 0) {
            close(fd);
            // The constructor cannot return an error, so a failed connect is left as fd -1. Tests
            // that depend on the connection check for it, and a send on such a client simply
            // reports false.
            fd = -1;
        }
        // A blocking receive on this socket gives up after ten seconds, so that a reply that does
        // not come fails the test instead of hanging it.
        struct timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd >= 0)
            close(fd);
    }
    bool send(const std::string &m) {
        // MSG_NOSIGNAL makes a send on a connection closed by the scheduler fail with an error.
        // Without it SIGPIPE would kill the whole test process, and several tests provoke just
        // such a close. A short count is a failure too.
        return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == (ssize_t)m.size();
    }
    // One reply record; empty when the scheduler closed the connection.
    std::string recv() {
        char b[LP_MSGMAX];
        int n = mread(fd, b, sizeof b);
        return n > 0 ? std::string(b, n) : std::string();
    }
    // Reads exactly one reply. An inquiry that matches several entries sends more, so such a
    // caller uses send and then recv until the last one; replies left unread would be taken for
    // the answer to the next exchange.
    std::string exchange(const std::string &m) { return send(m) ? recv() : std::string(); }
};

// The status word of a reply, -1 when it is none.
int status_of(const std::string &r) {
    if (r.size() < 6)
        return -1;
    // The status follows two bytes of length and two of type, low byte first: bytes 05 01 give 5 |
    // 1 << 8, that is 261. The casts stop a byte above 0x7F from being sign-extended.
    return (unsigned char)r[4] | (unsigned char)r[5] << 8;
}

int type_of(const std::string &r) {
    return r.size() >= 4 ? mtype(r.data()) : -1;
}

struct InqRequest {
    // Stays -1 when no reply of the right type was decoded, which tells a lost or wrong answer
    // from a refusal such as MNOINFO.
    int status = -1;
    std::string id, user, printer;
    long size = 0, when = 0;
    int state = 0;
};

// Takes the record by value because getmessage is given a writable buffer. The strings are copied
// into the result before that buffer is destroyed.
InqRequest decode_inq_request(std::string r) {
    InqRequest q;
    short st = 0, state = 0;
    char *id, *user, *printer, *form, *wheel;
    // An empty record is caught first, since there is nothing in it to decode. A record of another
    // type leaves q with its defaults, status -1 included.
    if (r.empty() || getmessage(&r[0], R_INQUIRE_REQUEST, &st, &id, &user, &q.size, &q.when, &state,
                                &printer, &form, &wheel) != R_INQUIRE_REQUEST)
        return q;
    q.status = st;
    // The state travels as a short but is a set of bits. Without the cast a set top bit would
    // spread: 0x8000 would become 0xFFFF8000 as an int instead of 0x8000.
    q.state = (unsigned short)state;
    q.id = id;
    q.user = user;
    q.printer = printer;
    return q;
}

struct InqPrinter {
    int status = -1;
    std::string name, disreason, rejreason, reqid;
    int state = 0;
    long distime = 0, rejtime = 0;
};

// Works as decode_inq_request does. The form and wheel are decoded because the message carries
// them, but no test looks at them, so they are dropped.
InqPrinter decode_inq_printer(std::string r) {
    InqPrinter q;
    short st, state;
    char *name, *form, *wheel, *dis, *rej, *req;
    if (r.empty() ||
        getmessage(&r[0], R_INQUIRE_PRINTER_STATUS, &st, &name, &form, &wheel, &dis, &rej, &state,
                   &req, &q.distime, &q.rejtime) != R_INQUIRE_PRINTER_STATUS)
        return q;
    q.status = st;
    q.state = (unsigned short)state;
    q.name = name;
    q.disreason = dis;
    q.rejreason = rej;
    q.reqid = req;
    return q;
}

// Polls every ten milliseconds, so the default of 5000 gives 500 tries. The time spent in cond
// itself is not counted, so a condition that talks to the scheduler can make the wait longer than
// ms.
bool wait_for(const std::function<bool()> &cond, int ms = 5000) {
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        usleep(10000);
    }
    // One more look after the last sleep, so that a condition that came true during it still
    // counts.
    return cond();
}

// Finds the running scheduler by its lock rather than by a child pid: the process started by
// run_lpsched has exited by the time the scheduler is ready.
pid_t lock_holder() {
    int fd = open(ozktest::root_path(".LCK.lpsched").c_str(), O_RDWR);
    if (fd < 0)
        return -1;
    struct flock q = {};
    // F_GETLK takes no lock. It asks whether a write lock on the whole file (start 0, length 0)
    // could be had: if not, the kernel fills in the holder's pid; if so, it sets l_type to F_UNLCK
    // and the result is -1.
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    pid_t pid = fcntl(fd, F_GETLK, &q) == 0 && q.l_type != F_UNLCK ? q.l_pid : -1;
    close(fd);
    return pid;
}

// Shell lines that wait, ten seconds at the most, until the file go exists.
std::string wait_script(const std::string &go) {
    // The count of tries, 1000 times 0.01 seconds, lets the script end by itself when a test fails
    // before it creates the file. After the limit the script goes on with whatever lines follow.
    return "i=0\nwhile [ ! -e " + go +
           " ] && [ $i -lt 1000 ]; do\n  sleep 0.01; i=$((i+1))\ndone\n";
}

bool gone(pid_t pid) {
    // Signal 0 sends nothing and just checks that the process can be signalled.
    if (kill(pid, 0) != 0)
        return true;
    std::string st = ozktest::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t p = st.rfind(')');
    // A process that has ended but has not been waited for still answers signal 0, so its state
    // letter is read as well. The search is for the last ')' because the command name may itself
    // contain one. In "42 (lpsched) Z" it stands at index 11 and the letter at 13. If the file has
    // vanished meanwhile the answer is false, and the next poll gets it from kill.
    return p != std::string::npos && p + 2 < st.size() && st[p + 2] == 'Z';
}

// Runs lpsched; its exit code (0 once it is ready) and what it wrote on stderr.
int run_lpsched(std::string *err) {
    int pfd[2];
    if (pipe(pfd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Descriptor 2 now refers to the pipe, so both original ends are closed. A read end left
        // open here would serve no purpose, and a spare write end would keep the parent from
        // seeing the end of the output.
        dup2(pfd[1], 2);
        close(pfd[0]);
        close(pfd[1]);
        execl(LPSCHED, LPSCHED, (char *)nullptr);
        // Reached when the exec failed. _exit leaves without running the test program's exit
        // handlers or flushing its buffers a second time.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would not come to an end.
    close(pfd[1]);
    std::string out;
    char b[512];
    ssize_t n;
    // Reads until all holders of the write end have closed it. That includes a scheduler that
    // stays in the background, so this returns when it has let go of its inherited stderr. Reading
    // comes before waitpid so that a child blocked on a full pipe cannot deadlock with us.
    while ((n = read(pfd[0], b, sizeof b)) > 0)
        out.append(b, n);
    close(pfd[0]);
    int status;
    waitpid(pid, &status, 0);
    if (err)
        *err = out;
    // -1 stands for death by a signal, apart from any exit code; 127 means that the program could
    // not be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class lpsched : public ::testing::Test {
protected:
    // The scheduler under test, or -1 when none is known to run. It is set by start and cleared by
    // stop.
    pid_t pid = -1;
    void SetUp() override {
        // A variable of the test's environment that the interface program must not see.
        setenv("LPSCHED_TEST_MARK", "leaked", 1);
        // The variable above has to be set before this, as the scheduler inherits the environment
        // at its start.
        ASSERT_TRUE(start());
    }
    void TearDown() override {
        // Stopping first lets the log printed below include the shutdown. A test that has already
        // stopped the scheduler leaves pid at -1, and the call then does nothing.
        stop(SIGTERM);
        if (HasFailure())
            fprintf(stderr, "lpsched log:\n%s\n", log().c_str());
    }
    bool start() {
        std::string err;
        int rc = run_lpsched(&err);
        // Asked after run_lpsched has returned, when a scheduler that is ready holds the lock. A
        // second instance that finds one running also exits with 0, so the code alone does not
        // tell who is serving.
        pid = lock_holder();
        EXPECT_EQ(rc, 0) << err;
        return rc == 0 && pid > 0;
    }
    bool stop(int sig) {
        // This guard matters: kill with -1 would signal every process the test may signal, and
        // with 0 the test's own process group.
        if (pid <= 0)
            return true;
        kill(pid, sig);
        bool ok = wait_for([&] { return gone(pid); });
        // Cleared even when the wait timed out, so that a later stop does not wait again. The
        // failure is reported through the return value.
        pid = -1;
        return ok;
    }
    std::string log() { return ozktest::read_file(ozktest::root_path("debug/lpsched.log")); }

    // A printer configuration; interface may be empty. Loaded, accepting and enabled.
    void add_printer(Client &c, const char *name, const std::string &interface = "",
                     std::vector<const char *> types = {}, bool ready = true) {
        PRINTER p = {};
        p.name = const_cast<char *>(name);
        // The structure has plain char pointers, hence the casts. The pointers and the vector
        // below are borrowed from this call and need to live until putprinter returns.
        p.interface = interface.empty() ? nullptr : const_cast<char *>(interface.c_str());
        std::vector<char *> t;
        for (auto s : types)
            t.push_back(const_cast<char *>(s));
        // Lists in these structures end with a null pointer. An empty list of types is passed as a
        // null list, not as a list of nothing.
        t.push_back(nullptr);
        p.content_types = types.empty() ? nullptr : t.data();
        ASSERT_EQ(putprinter(name, &p), 0) << strerror(errno);
        ASSERT_EQ(status_of(c.exchange(put(S_LOAD_PRINTER, name))), MOK);
        if (ready) {
            ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, name))), MOK);
            ASSERT_EQ(status_of(c.exchange(put(S_ENABLE_DEST, name))), MOK);
        }
    }
    // A class is loaded and accepting afterwards but is not enabled: enabling applies to printers,
    // and the scheduler answers MNODEST for a class. QueueOrder calls this again to put back a
    // class it has unloaded.
    void add_class(Client &c, const char *name, std::vector<const char *> members) {
        CLASS cl = {};
        cl.name = const_cast<char *>(name);
        std::vector<char *> m;
        for (auto s : members)
            m.push_back(const_cast<char *>(s));
        m.push_back(nullptr);
        cl.members = m.data();
        ASSERT_EQ(putclass(name, &cl), 0) << strerror(errno);
        ASSERT_EQ(status_of(c.exchange(put(S_LOAD_CLASS, name))), MOK);
        ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, name))), MOK);
    }

    int alloc(Client &c) {
        // Two files are asked for because submit uses two names with one number: n-0 for the
        // request and n-1 for its data. The reply carries the number as text, and -1 stands for
        // every kind of failure.
        std::string r = c.exchange(put(S_ALLOC_FILES, 2));
        short st;
        char *text;
        if (r.empty() || getmessage(&r[0], R_ALLOC_FILES, &st, &text) != R_ALLOC_FILES || st != MOK)
            return -1;
        return atoi(text);
    }

    // Writes request n (data file n-1 holding data) and sends the print request; the reply
    // status, the id in *id.
    int submit(Client &c, int n, const char *dest, const std::string &data,
               unsigned short actions = 0, const char *ctype = nullptr, std::string *id = nullptr,
               long *chk = nullptr, short priority = 20) {
        // The request lists the data file by its untranslated name, while the test itself writes
        // through mapped. With n equal to 7 the files are 7-1 for the data and 7-0 for the
        // request.
        std::string dfile = tmpdir() + "/" + std::to_string(n) + "-1";
        EXPECT_TRUE(ozktest::write_file(mapped(dfile), data));
        std::string rname = std::to_string(n) + "-0";
        REQUEST q = {};
        // InterfaceProgram expects this 2, the user, the title and the options below as arguments
        // of the interface program, so a change here must be made there too.
        q.copies = 2;
        q.destination = const_cast<char *>(dest);
        char *files[] = {const_cast<char *>(dfile.c_str()), nullptr};
        q.file_list = files;
        q.actions = actions;
        q.options = const_cast<char *>("nobanner");
        q.title = const_cast<char *>("report one");
        q.input_type = const_cast<char *>(ctype);
        q.user = const_cast<char *>("alice");
        q.priority = priority;
        EXPECT_EQ(putrequest(rname.c_str(), &q), 0) << strerror(errno);
        std::string r = c.exchange(put(S_PRINT_REQUEST, rname.c_str()));
        short st = -1;
        char *rid = nullptr;
        long ck = 0;
        // On an undecodable reply *id and *chk are left untouched. Callers that preset them, as
        // PrintRequestRefusals does with -1, can then see that no value arrived.
        if (r.empty() || getmessage(&r[0], R_PRINT_REQUEST, &st, &rid, &ck) != R_PRINT_REQUEST)
            return -1;
        if (id)
            *id = rid;
        if (chk)
            *chk = ck;
        return st;
    }

    InqRequest inquire(Client &c, const std::string &id) {
        // The second, third and fourth fields select by destination, request id and user; an empty
        // one selects nothing in particular. An id matches a single request, so one reply is
        // enough.
        return decode_inq_request(c.exchange(put(S_INQUIRE_REQUEST, "", "", id.c_str(), "", "")));
    }
};

// Every message against a known state, answered and refused. Rows run in order.
TEST_F(lpsched, ExchangeTable) {
    Client c;
    ASSERT_GE(c.fd, 0);
    PRINTER p = {};
    // Written to disk but not yet loaded: the scheduler first hears of p1 and c1 through the load
    // rows below.
    ASSERT_EQ(putprinter("p1", &p), 0);
    CLASS cl = {};
    char *members[] = {const_cast<char *>("p1"), nullptr};
    cl.members = members;
    ASSERT_EQ(putclass("c1", &cl), 0);

    // The messages are built here and sent in the loop below, so each expected status depends on
    // the rows before it. The first accept of p1 gives MOK and the second MERRDEST because nothing
    // has changed in between. Moving, adding or removing a row can alter what later rows should
    // expect. The last rows unload what was loaded, which is why the final inquiry finds no
    // printer.
    struct Row {
        const char *what;
        std::string msg;
        int reply_type;
        int status;
    } rows[] = {
        {"load unknown printer", put(S_LOAD_PRINTER, "nosuch"), R_LOAD_PRINTER, MNODEST},
        {"load printer", put(S_LOAD_PRINTER, "p1"), R_LOAD_PRINTER, MOK},
        {"load printer again", put(S_LOAD_PRINTER, "p1"), R_LOAD_PRINTER, MOK},
        {"inquire printer", put(S_INQUIRE_PRINTER_STATUS, "p1"), R_INQUIRE_PRINTER_STATUS, MOK},
        {"inquire unknown printer", put(S_INQUIRE_PRINTER_STATUS, "nosuch"),
         R_INQUIRE_PRINTER_STATUS, MNODEST},
        {"accept printer", put(S_ACCEPT_DEST, "p1"), R_ACCEPT_DEST, MOK},
        {"accept again", put(S_ACCEPT_DEST, "p1"), R_ACCEPT_DEST, MERRDEST},
        {"accept unknown", put(S_ACCEPT_DEST, "nosuch"), R_ACCEPT_DEST, MNODEST},
        {"reject printer", put(S_REJECT_DEST, "p1", "paper jam"), R_REJECT_DEST, MOK},
        {"reject again", put(S_REJECT_DEST, "p1", "x"), R_REJECT_DEST, MERRDEST},
        {"reject unknown", put(S_REJECT_DEST, "nosuch", "x"), R_REJECT_DEST, MNODEST},
        {"enable printer", put(S_ENABLE_DEST, "p1"), R_ENABLE_DEST, MOK},
        {"enable again", put(S_ENABLE_DEST, "p1"), R_ENABLE_DEST, MERRDEST},
        {"enable unknown", put(S_ENABLE_DEST, "nosuch"), R_ENABLE_DEST, MNODEST},
        {"disable printer", put(S_DISABLE_DEST, "p1", "service", DIS_WAIT), R_DISABLE_DEST, MOK},
        {"disable again", put(S_DISABLE_DEST, "p1", "x", DIS_NOW), R_DISABLE_DEST, MERRDEST},
        {"disable unknown", put(S_DISABLE_DEST, "nosuch", "x", DIS_NOW), R_DISABLE_DEST, MNODEST},
        {"probe class null", put(S_INQUIRE_CLASS, "null"), R_INQUIRE_CLASS, MNODEST},
        {"inquire all classes, none", put(S_INQUIRE_CLASS, ""), R_INQUIRE_CLASS, MNODEST},
        {"load unknown class", put(S_LOAD_CLASS, "nosuch"), R_LOAD_CLASS, MNODEST},
        {"load class", put(S_LOAD_CLASS, "c1"), R_LOAD_CLASS, MOK},
        {"inquire class", put(S_INQUIRE_CLASS, "c1"), R_INQUIRE_CLASS, MOK},
        {"enable a class", put(S_ENABLE_DEST, "c1"), R_ENABLE_DEST, MNODEST},
        {"accept class", put(S_ACCEPT_DEST, "c1"), R_ACCEPT_DEST, MOK},
        {"accept class again", put(S_ACCEPT_DEST, "c1"), R_ACCEPT_DEST, MERRDEST},
        {"reject class", put(S_REJECT_DEST, "c1", "moving"), R_REJECT_DEST, MOK},
        {"start change unknown", put(S_START_CHANGE_REQUEST, "p1-77"), R_START_CHANGE_REQUEST,
         MUNKNOWN},
        {"end change unknown", put(S_END_CHANGE_REQUEST, "p1-77"), R_END_CHANGE_REQUEST, MUNKNOWN},
        {"cancel unknown", put(S_CANCEL_REQUEST, "p1-77"), R_CANCEL_REQUEST, MUNKNOWN},
        {"cancel without number", put(S_CANCEL_REQUEST, "p1"), R_CANCEL_REQUEST, MUNKNOWN},
        {"inquire requests, none", put(S_INQUIRE_REQUEST, "", "", "", "", ""), R_INQUIRE_REQUEST,
         MNOINFO},
        {"allocate files", put(S_ALLOC_FILES, 2), R_ALLOC_FILES, MOK},
        {"allocate no files", put(S_ALLOC_FILES, 0), R_ALLOC_FILES, MNOSPACE},
        {"print request, path name", put(S_PRINT_REQUEST, "../1-0"), R_PRINT_REQUEST, MERRDEST},
        {"print request, not a request name", put(S_PRINT_REQUEST, "1-1"), R_PRINT_REQUEST,
         MERRDEST},
        {"print request, no file", put(S_PRINT_REQUEST, "1-0"), R_PRINT_REQUEST, MERRDEST},

        {"print request, empty name", put(S_PRINT_REQUEST, ""), R_PRINT_REQUEST, MERRDEST},
        {"unload unknown class", put(S_UNLOAD_CLASS, "nosuch"), R_UNLOAD_CLASS, MNODEST},
        {"unload class", put(S_UNLOAD_CLASS, "c1"), R_UNLOAD_CLASS, MOK},
        {"inquire unloaded class", put(S_INQUIRE_CLASS, "c1"), R_INQUIRE_CLASS, MNODEST},
        {"unload unknown printer", put(S_UNLOAD_PRINTER, "nosuch"), R_UNLOAD_PRINTER, MNODEST},
        {"unload printer", put(S_UNLOAD_PRINTER, "p1"), R_UNLOAD_PRINTER, MOK},
        {"inquire all printers, none", put(S_INQUIRE_PRINTER_STATUS, ""), R_INQUIRE_PRINTER_STATUS,
         MNODEST},
    };
    for (auto &row : rows) {
        // An empty message means that putmessage could not build it. The test ends here, as the
        // rows that follow count on this one having taken effect.
        ASSERT_FALSE(row.msg.empty()) << row.what;
        std::string r = c.exchange(row.msg);
        EXPECT_EQ(type_of(r), row.reply_type) << row.what;
        EXPECT_EQ(status_of(r), row.status) << row.what;
    }
}

// Reasons, times and state bits as the inquiries report them; the class status file changes
// with every class status change.
TEST_F(lpsched, DestinationStatus) {
    Client c;
    PRINTER p = {};
    ASSERT_EQ(putprinter("p1", &p), 0);
    ASSERT_EQ(status_of(c.exchange(put(S_LOAD_PRINTER, "p1"))), MOK);
    // A new printer rejects requests and is disabled.
    InqPrinter q = decode_inq_printer(c.exchange(put(S_INQUIRE_PRINTER_STATUS, "p1")));
    ASSERT_EQ(q.status, MOK);
    EXPECT_EQ(q.name, "p1");
    EXPECT_EQ(q.state, PS_REJECTED | PS_DISABLED);

    ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, "p1"))), MOK);
    ASSERT_EQ(status_of(c.exchange(put(S_ENABLE_DEST, "p1"))), MOK);
    // Taken before the two refusals are sent, so the times reported for them cannot be earlier
    // than this.
    time_t before = time(nullptr);
    // The accept and enable above are needed first: rejecting or disabling a printer already in
    // that state is answered MERRDEST.
    ASSERT_EQ(status_of(c.exchange(put(S_REJECT_DEST, "p1", "paper jam"))), MOK);
    ASSERT_EQ(status_of(c.exchange(put(S_DISABLE_DEST, "p1", "toner", DIS_WAIT))), MOK);
    q = decode_inq_printer(c.exchange(put(S_INQUIRE_PRINTER_STATUS, "p1")));
    EXPECT_EQ(q.state, PS_REJECTED | PS_DISABLED);
    EXPECT_EQ(q.rejreason, "paper jam");
    EXPECT_EQ(q.disreason, "toner");
    EXPECT_GE(q.rejtime, (long)before);
    EXPECT_GE(q.distime, (long)before);
    EXPECT_EQ(q.reqid, "");

    // All printers: one reply each, MOKMORE before the last.
    ASSERT_EQ(putprinter("p2", &p), 0);
    ASSERT_EQ(status_of(c.exchange(put(S_LOAD_PRINTER, "p2"))), MOK);
    ASSERT_TRUE(c.send(put(S_INQUIRE_PRINTER_STATUS, "")));
    // The two declarators are initialised from left to right, so a holds the first reply and b the
    // second.
    InqPrinter a = decode_inq_printer(c.recv()), b = decode_inq_printer(c.recv());
    EXPECT_EQ(a.status, MOKMORE);
    EXPECT_EQ(b.status, MOK);
    EXPECT_EQ(a.name + "," + b.name, "p1,p2");

    CLASS cl = {};
    char *members[] = {const_cast<char *>("p1"), nullptr};
    cl.members = members;
    ASSERT_EQ(putclass("c1", &cl), 0);
    std::string cstatus = mapped(LP_CSTATUS);
    struct stat st0, st1;
    ASSERT_EQ(stat(cstatus.c_str(), &st0), 0);
    // Gives the clock time to move on, so that a rewrite cannot carry the same modification time
    // as the state before it.
    usleep(20000);
    ASSERT_EQ(status_of(c.exchange(put(S_LOAD_CLASS, "c1"))), MOK);
    ASSERT_EQ(stat(cstatus.c_str(), &st1), 0);
    // The seconds decide first and the nanoseconds count just when they are equal: 11 s and 100 ns
    // is later than 10 s and 900000000 ns, though its nanosecond part is smaller.
    EXPECT_TRUE(
        st1.st_mtim.tv_sec > st0.st_mtim.tv_sec ||
        (st1.st_mtim.tv_sec == st0.st_mtim.tv_sec && st1.st_mtim.tv_nsec > st0.st_mtim.tv_nsec));
    for (auto msg : {put(S_ACCEPT_DEST, "c1"), put(S_REJECT_DEST, "c1", "closed")}) {
        // The last time seen becomes the new baseline, so each of the two changes must touch the
        // file by itself.
        st0 = st1;
        usleep(20000);
        ASSERT_EQ(status_of(c.exchange(msg)), MOK);
        ASSERT_EQ(stat(cstatus.c_str(), &st1), 0);
        // Joins both parts into one number of nanoseconds, 1.5 seconds being 1500000000. The LL
        // factor makes the product 64 bits wide whatever the size of time_t.
        EXPECT_NE(st1.st_mtim.tv_nsec + st1.st_mtim.tv_sec * 1000000000LL,
                  st0.st_mtim.tv_nsec + st0.st_mtim.tv_sec * 1000000000LL);
    }
    std::string r = c.exchange(put(S_INQUIRE_CLASS, "c1"));
    short s, state;
    char *name, *reason;
    long when;
    ASSERT_EQ(getmessage(&r[0], R_INQUIRE_CLASS, &s, &name, &state, &reason, &when),
              R_INQUIRE_CLASS);
    EXPECT_EQ(s, MOK);
    EXPECT_EQ(state, CS_REJECTED);
    EXPECT_STREQ(reason, "closed");

    // The status survives a restart of the scheduler.
    ASSERT_TRUE(stop(SIGTERM));
    ASSERT_TRUE(start());
    // The old connection ended with the old scheduler, so the restarted one needs a new client.
    Client c2;
    q = decode_inq_printer(c2.exchange(put(S_INQUIRE_PRINTER_STATUS, "p1")));
    EXPECT_EQ(q.state, PS_REJECTED | PS_DISABLED);
    EXPECT_EQ(q.rejreason, "paper jam");
    r = c2.exchange(put(S_INQUIRE_CLASS, "c1"));
    ASSERT_EQ(getmessage(&r[0], R_INQUIRE_CLASS, &s, &name, &state, &reason, &when),
              R_INQUIRE_CLASS);
    EXPECT_EQ(state, CS_REJECTED);
    EXPECT_STREQ(reason, "closed");
}

// The destination checks of a new request.
TEST_F(lpsched, PrintRequestRefusals) {
    Client c;
    add_printer(c, "plain");
    add_printer(c, "ps", "", {"postscript"});
    add_printer(c, "closed", "", {}, false);
    // Accepted and then rejected again, so that the refusal comes from a reject with a reason and
    // not just from the state of a new printer.
    ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, "closed"))), MOK);
    ASSERT_EQ(status_of(c.exchange(put(S_REJECT_DEST, "closed", "full"))), MOK);
    add_class(c, "mixed", {"plain", "ps"});
    // A printer without a list takes requests without a type, and ps takes postscript alone. A
    // class is good for a type if one member is: mixed takes postscript through ps and simple
    // through plain, but pcl through neither. Type refusals carry PCK_TYPE in chk; the other rows
    // carry 0.
    struct Row {
        const char *dest, *ctype;
        int status;
        long chk;
    } rows[] = {
        {"nosuch", nullptr, MNODEST, 0},      {"closed", nullptr, MERRDEST, 0},
        {"ps", nullptr, MDENYDEST, PCK_TYPE}, {"plain", "postscript", MDENYDEST, PCK_TYPE},
        {"ps", "postscript", MOK, 0},         {"mixed", "postscript", MOK, 0},
        {"mixed", "simple", MOK, 0},          {"mixed", "pcl", MDENYDEST, PCK_TYPE},
    };
    for (auto &row : rows) {
        int n = alloc(c);
        ASSERT_GT(n, 0);
        std::string id;
        long chk = -1;
        // ACT_HOLD keeps the accepted requests in the queue, so that none is printed while the
        // rows run. A new number for each row keeps the files of one from meeting those of
        // another.
        int st = submit(c, n, row.dest, "x", ACT_HOLD, row.ctype, &id, &chk);
        EXPECT_EQ(st, row.status) << row.dest << " " << (row.ctype ? row.ctype : "-");
        EXPECT_EQ(chk, row.chk) << row.dest;
        std::string want = std::string(row.dest) + "-" + std::to_string(n);
        // A refused request is not held: asking for it finds nothing.
        if (row.status == MOK) {
            EXPECT_EQ(id, want);
        } else {
            EXPECT_EQ(inquire(c, want).status, MNOINFO);
        }
    }
    // The same request file cannot be queued twice.
    int n = alloc(c);
    ASSERT_EQ(submit(c, n, "plain", "x", ACT_HOLD), MOK);
    // Sent by hand because submit would write both files anew before asking. Here the request file
    // that is already queued is named a second time.
    EXPECT_EQ(status_of(c.exchange(put(S_PRINT_REQUEST, (std::to_string(n) + "-0").c_str()))),
              MERRDEST);
}

// A held request waits; a change releases it; it is copied into the printer's out directory and
// is then gone from the tables, the request area and the temporary directory.
TEST_F(lpsched, HeldChangedAndSpooled) {
    Client c;
    add_printer(c, "p1");
    int n = alloc(c);
    ASSERT_GT(n, 0);
    std::string id;
    ASSERT_EQ(submit(c, n, "p1", "hello printer\n", ACT_HOLD, nullptr, &id), MOK);
    ASSERT_EQ(id, "p1-" + std::to_string(n));
    std::string copy =
        mapped(std::string(Lp_Requests) + "/" + node() + "/" + std::to_string(n) + "-0");
    std::string text = ozktest::read_file(copy);
    // The first line of the scheduler's own copy of the request is the request id. Had the file no
    // line end, the whole text would be compared.
    EXPECT_EQ(text.substr(0, text.find('\n')), id);

    InqRequest q = inquire(c, id);
    ASSERT_EQ(q.status, MOK);
    EXPECT_EQ(q.id, id);
    EXPECT_EQ(q.user, "alice");
    // "hello printer" has 13 characters and the line end makes 14. The two copies asked for do not
    // double the size.
    EXPECT_EQ(q.size, 14);
    // Masks both bits and expects one, which proves that held is set and printing is clear while
    // other bits are free to vary.
    EXPECT_EQ(q.state & (RS_HELD | RS_PRINTING), RS_HELD);
    EXPECT_LE(labs(q.when - (long)time(nullptr)), 5);
    // By destination and by user too; another user's filter finds nothing.
    EXPECT_EQ(decode_inq_request(c.exchange(put(S_INQUIRE_REQUEST, "", "p1", "", "", ""))).id, id);
    EXPECT_EQ(decode_inq_request(c.exchange(put(S_INQUIRE_REQUEST, "", "", "", "alice", ""))).id,
              id);
    EXPECT_EQ(decode_inq_request(c.exchange(put(S_INQUIRE_REQUEST, "", "", "", "bob", ""))).status,
              MNOINFO);

    std::string out = mapped("/var/spool/lp/out/p1/" + id + "-1");
    // The absence of an effect cannot be polled for. The pause gives the scheduler time to print
    // the request wrongly before the check.
    usleep(200000);
    EXPECT_FALSE(ozktest::file_exists(out)) << "a held request was printed";

    std::string r = c.exchange(put(S_START_CHANGE_REQUEST, id.c_str()));
    short st;
    char *fname;
    // The reply names the request file to edit, n-0, which getrequest and putrequest below take as
    // it is.
    ASSERT_EQ(getmessage(&r[0], R_START_CHANGE_REQUEST, &st, &fname), R_START_CHANGE_REQUEST);
    EXPECT_EQ(st, MOK);
    EXPECT_EQ(std::string(fname), std::to_string(n) + "-0");
    EXPECT_TRUE(inquire(c, id).state & RS_CHANGING);

    REQUEST *req = getrequest(fname);
    ASSERT_NE(req, nullptr);
    // Assigning replaces the old actions, so ACT_HOLD is gone and the request will be free to
    // print when the change ends.
    req->actions = ACT_RESUME;
    ASSERT_EQ(putrequest(fname, req), 0);
    // getrequest hands over an allocated request, so the caller releases it once it has been
    // written back.
    freerequest(req);
    // Still being changed: not printed before the end of the change.
    usleep(200000);
    EXPECT_FALSE(ozktest::file_exists(out));
    EXPECT_EQ(status_of(c.exchange(put(S_END_CHANGE_REQUEST, id.c_str()))), MOK);

    // MNOINFO is the sign that the request has left the tables. The output and the removal of the
    // files are checked after that, not while the printer may still be at work.
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    EXPECT_EQ(ozktest::read_file(out), "hello printer\n");
    EXPECT_FALSE(ozktest::file_exists(copy));
    EXPECT_FALSE(ozktest::file_exists(mapped(tmpdir() + "/" + std::to_string(n) + "-0")));
    EXPECT_FALSE(ozktest::file_exists(mapped(tmpdir() + "/" + std::to_string(n) + "-1")));
    // Finished: too late to cancel or change.
    EXPECT_EQ(status_of(c.exchange(put(S_CANCEL_REQUEST, id.c_str()))), M2LATE);
    EXPECT_EQ(status_of(c.exchange(put(S_START_CHANGE_REQUEST, id.c_str()))), M2LATE);

    // A request to a class prints on a member that is enabled.
    add_printer(c, "off", "", {}, false);
    ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, "off"))), MOK);
    // The disabled member comes first in the list, so the request must pass over it to reach p1.
    // The id is made from the class name, but the output lands in the directory of the printer
    // that did the work.
    add_class(c, "grp", {"off", "p1"});
    n = alloc(c);
    ASSERT_EQ(submit(c, n, "grp", "via class", 0, nullptr, &id), MOK);
    EXPECT_EQ(id, "grp-" + std::to_string(n));
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    EXPECT_EQ(ozktest::read_file(mapped("/var/spool/lp/out/p1/" + id + "-1")), "via class");

    // A cancelled request is never printed.
    n = alloc(c);
    ASSERT_EQ(submit(c, n, "p1", "never", ACT_HOLD, nullptr, &id), MOK);
    // Cancelling works because the request is held and not yet printing; InterfaceProgram shows
    // the refusal in the other case.
    EXPECT_EQ(status_of(c.exchange(put(S_CANCEL_REQUEST, id.c_str()))), MOK);
    EXPECT_EQ(inquire(c, id).status, MNOINFO);
    EXPECT_FALSE(ozktest::file_exists(mapped(tmpdir() + "/" + std::to_string(n) + "-1")));
    EXPECT_FALSE(ozktest::file_exists(mapped("/var/spool/lp/out/p1/" + id + "-1")));
}

// The interface program gets the request's arguments and a fixed environment; while it runs
// the request cannot be cancelled or changed and its printer cannot be unloaded.
TEST_F(lpsched, InterfaceProgram) {
    std::string dir = ozktest::fresh_dir("iface");
    std::string go = dir + "/go", args = dir + "/args", env = dir + "/env", data = dir + "/data";
    std::string script = dir + "/model";
    // The data file comes last, so once it exists the args and env files are complete. The script
    // then waits for the go file, which holds the request in the printing state for as long as the
    // checks below need it.
    ASSERT_TRUE(ozktest::write_file(script,
                                    "#!/bin/sh\n"
                                    "for a in \"$@\"; do echo \"[$a]\"; done > " +
                                        args +
                                        "\n"
                                        "env | sort > " +
                                        env +
                                        "\n"
                                        "cat \"$6\" > " +
                                        data + "\n" + wait_script(go) + "exit 0\n",
                                    0755));
    Client c;
    add_printer(c, "lp2", script);
    int n = alloc(c);
    std::string id;
    ASSERT_EQ(submit(c, n, "lp2", "page one\n", 0, nullptr, &id), MOK);
    // The shell creates data before cat fills it, so at this point its existence is all that
    // counts. Its contents are compared after the request has ended.
    ASSERT_TRUE(wait_for([&] { return ozktest::file_exists(data); }));

    InqPrinter q = decode_inq_printer(c.exchange(put(S_INQUIRE_PRINTER_STATUS, "lp2")));
    EXPECT_EQ(q.state & PS_BUSY, PS_BUSY);
    EXPECT_EQ(q.reqid, id);
    InqRequest iq = inquire(c, id);
    EXPECT_EQ(iq.state & RS_PRINTING, RS_PRINTING);
    EXPECT_EQ(iq.printer, "lp2");
    // The two refusals differ: a cancel while printing is too late for good, while a change or an
    // unload meets something busy.
    EXPECT_EQ(status_of(c.exchange(put(S_CANCEL_REQUEST, id.c_str()))), M2LATE);
    EXPECT_EQ(status_of(c.exchange(put(S_START_CHANGE_REQUEST, id.c_str()))), MBUSY);
    EXPECT_EQ(status_of(c.exchange(put(S_UNLOAD_PRINTER, "lp2"))), MBUSY);

    ASSERT_TRUE(ozktest::write_file(go, ""));
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    std::string dfile = mapped(tmpdir() + "/" + std::to_string(n) + "-1");
    EXPECT_EQ(ozktest::read_file(args),
              "[" + id + "]\n[alice]\n[report one]\n[2]\n[nobanner]\n[" + dfile + "]\n");
    EXPECT_EQ(ozktest::read_file(data), "page one\n");
    std::string e = ozktest::read_file(env);
    EXPECT_NE(e.find("PATH=/usr/bin:/bin\n"), std::string::npos) << e;
    EXPECT_NE(e.find("TERM=unknown\n"), std::string::npos) << e;
    // The mark was set by SetUp before the scheduler started. Finding it here would mean that the
    // scheduler passes its own environment on.
    EXPECT_EQ(e.find("LPSCHED_TEST_MARK"), std::string::npos) << e;
    EXPECT_EQ(e.find("OZK_ROOT"), std::string::npos) << e;
    q = decode_inq_printer(c.exchange(put(S_INQUIRE_PRINTER_STATUS, "lp2")));
    EXPECT_EQ(q.state & PS_BUSY, 0);
    // The same message was answered MBUSY above. It succeeds now that nothing prints on lp2.
    EXPECT_EQ(status_of(c.exchange(put(S_UNLOAD_PRINTER, "lp2"))), MOK);
}

// A disable that stops the request being printed queues it again; it prints once the printer is
// enabled. A disable that cancels it ends it.
TEST_F(lpsched, DisableWhilePrinting) {
    std::string dir = ozktest::fresh_dir("iface");
    std::string runs = dir + "/runs", go = dir + "/go";
    std::string script = dir + "/model";
    ASSERT_TRUE(ozktest::write_file(script,
                                    "#!/bin/sh\n"
                                    "echo \"$1\" >> " +
                                        runs + "\n" + wait_script(go),
                                    0755));
    Client c;
    add_printer(c, "lp3", script);
    int n = alloc(c);
    std::string id;
    ASSERT_EQ(submit(c, n, "lp3", "x", 0, nullptr, &id), MOK);
    // The line, not the file: the shell creates the file before it writes to it.
    ASSERT_TRUE(wait_for([&] { return ozktest::read_file(runs) == id + "\n"; }));
    // The script is still waiting for the go file, so this disable meets a request in the middle
    // of printing. The reply names the request that was stopped.
    std::string r = c.exchange(put(S_DISABLE_DEST, "lp3", "stop", DIS_NOW));
    short st;
    char *rid;
    ASSERT_EQ(getmessage(&r[0], R_DISABLE_DEST, &st, &rid), R_DISABLE_DEST);
    EXPECT_EQ(st, MOK);
    EXPECT_EQ(std::string(rid), id);
    // The reply may come before the stopped program is gone, so wait until the request is back in
    // the queue. Asking for MOK as well rules out a request that has vanished, whose state would
    // also lack the bit.
    ASSERT_TRUE(wait_for([&] {
        InqRequest q = inquire(c, id);
        return q.status == MOK && !(q.state & RS_PRINTING);
    }));
    // Created before the enable, so that the second run finds it and ends at once.
    ASSERT_TRUE(ozktest::write_file(go, ""));
    ASSERT_EQ(status_of(c.exchange(put(S_ENABLE_DEST, "lp3"))), MOK);
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    // The id appears twice: one line from the run that was stopped and one from the full run after
    // the enable. Printing starts over and does not resume.
    EXPECT_EQ(ozktest::read_file(runs), id + "\n" + id + "\n");

    // Without this the next run would end at once, and there might be nothing left printing for
    // DIS_CANCEL to act on.
    unlink(go.c_str());
    n = alloc(c);
    ASSERT_EQ(submit(c, n, "lp3", "x", 0, nullptr, &id), MOK);
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).state & RS_PRINTING; }));
    ASSERT_EQ(status_of(c.exchange(put(S_DISABLE_DEST, "lp3", "cancel it", DIS_CANCEL))), MOK);
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    EXPECT_EQ(status_of(c.exchange(put(S_CANCEL_REQUEST, id.c_str()))), M2LATE);
}

// A client process that is not root cannot have the scheduler print a file it may not read.
TEST_F(lpsched, FilesReadWithTheOwnersRights) {
    OZK_REQUIRE_ROOT();
    Client c;
    add_printer(c, "p1");
    std::string secret = ozktest::root_path("secret");
    ASSERT_TRUE(ozktest::write_file(secret, "private\n", 0600));
    std::string open_file = ozktest::root_path("public");
    ASSERT_TRUE(ozktest::write_file(open_file, "public\n", 0644));
    int n = alloc(c);
    std::string rname = std::to_string(n) + "-0";
    REQUEST q = {};
    q.destination = const_cast<char *>("p1");
    // Two files, of which the other user can read just the second. Root writes the request itself,
    // so the test turns on who sends it and not on who made it.
    char *files[] = {const_cast<char *>(secret.c_str()), const_cast<char *>(open_file.c_str()),
                     nullptr};
    q.file_list = files;
    q.user = const_cast<char *>("nobody");
    ASSERT_EQ(putrequest(rname.c_str(), &q), 0);
    // The other user must reach the socket.
    chmod(ozktest::root().c_str(), 0711);
    chmod(ozktest::root_path("lp").c_str(), 0711);
    chmod(ozktest::root_path("lp/spool").c_str(), 0711);
    int st = ozktest::exit_code(ozktest::run_in_child([&] {
        // The group must go first: after setuid the process no longer has the right to change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 2;
        // Connected after the change of user, because the kernel notes the credentials of a local
        // socket's peer at connect time. The client c would still count as root's.
        Client u;
        return status_of(u.exchange(put(S_PRINT_REQUEST, rname.c_str())));
    }));
    ASSERT_EQ(st, MOK);
    std::string id = "p1-" + std::to_string(n);
    ASSERT_TRUE(wait_for([&] { return inquire(c, id).status == MNOINFO; }));
    EXPECT_FALSE(ozktest::file_exists(mapped("/var/spool/lp/out/p1/" + id + "-1")) &&
                 ozktest::read_file(mapped("/var/spool/lp/out/p1/" + id + "-1")) == "private\n");
    // The readable file was second in the list but is output number 1, and there is no number 2.
    // Outputs are numbered by what was printed, not by the place in the request.
    EXPECT_EQ(ozktest::read_file(mapped("/var/spool/lp/out/p1/" + id + "-1")), "public\n");
    EXPECT_FALSE(ozktest::file_exists(mapped("/var/spool/lp/out/p1/" + id + "-2")));
}

// Another local user may ask and print, and change or cancel its own requests, but administers
// no destination and touches no request of root's: each of those gets MNOPERM and changes
// nothing.
TEST_F(lpsched, OtherUsersMayNotAdminister) {
    OZK_REQUIRE_ROOT();
    Client c;
    // Left disabled on purpose. The last check enables p1 as root and expects MOK; had the other
    // user's enable worked, that would be MERRDEST.
    add_printer(c, "p1", "", {}, false);
    ASSERT_EQ(status_of(c.exchange(put(S_ACCEPT_DEST, "p1"))), MOK);
    std::string rootid;
    ASSERT_EQ(submit(c, alloc(c), "p1", "root's\n", ACT_HOLD, nullptr, &rootid), MOK);
    chmod(ozktest::root().c_str(), 0711);
    chmod(ozktest::root_path("lp").c_str(), 0711);
    chmod(ozktest::root_path("lp/spool").c_str(), 0711);
    int n = alloc(c);
    std::string rname = std::to_string(n) + "-0";
    // Has no file list and is held, so it needs no data and stays cancellable until the child
    // cancels it.
    REQUEST q = {};
    q.destination = const_cast<char *>("p1");
    q.actions = ACT_HOLD;
    q.user = const_cast<char *>("nobody");
    ASSERT_EQ(putrequest(rname.c_str(), &q), 0);
    int st = ozktest::exit_code(ozktest::run_in_child([&] {
        // The child reports through its exit code: 100 for a failed change of user, 1 to 11 for
        // the row that was not refused, 50 for a failed print request, 51 for a failed cancel and
        // 0 for success. Exit code 7, for example, is index 6, the enable.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 100;
        Client u;
        // The class c1 does not exist, and root would be told MNODEST. Expecting MNOPERM shows
        // that the right to ask is checked before the name is looked up.
        const std::string refused[] = {
            put(S_LOAD_PRINTER, "p1"),
            put(S_UNLOAD_PRINTER, "p1"),
            put(S_LOAD_CLASS, "c1"),
            put(S_UNLOAD_CLASS, "c1"),
            put(S_REJECT_DEST, "p1", "mine"),
            put(S_ACCEPT_DEST, "p1"),
            put(S_ENABLE_DEST, "p1"),
            put(S_DISABLE_DEST, "p1", "mine", 0),
            put(S_CANCEL_REQUEST, rootid.c_str()),
            put(S_START_CHANGE_REQUEST, rootid.c_str()),
            put(S_END_CHANGE_REQUEST, rootid.c_str()),
        };
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++)
            if (status_of(u.exchange(refused[i])) != MNOPERM)
                return 1 + int(i);
        short s = -1;
        char *id = nullptr;
        long chk = 0;
        std::string r = u.exchange(put(S_PRINT_REQUEST, rname.c_str()));
        if (r.empty() || getmessage(&r[0], R_PRINT_REQUEST, &s, &id, &chk) != R_PRINT_REQUEST ||
            s != MOK)
            return 50;
        // The id is the one just returned for the user's own request, which shows that the
        // refusals above depend on the owner and not on the message type.
        return status_of(u.exchange(put(S_CANCEL_REQUEST, id))) == MOK ? 0 : 51;
    }));
    EXPECT_EQ(st, 0) << "refused row " << st - 1 << " was let through";
    EXPECT_EQ(inquire(c, rootid).status, MOK) << "root's request was touched";
    // p1 is still disabled: enabling it stays root's business.
    EXPECT_EQ(status_of(c.exchange(put(S_ENABLE_DEST, "p1"))), MOK);
}

// Many clients at once, each on its own connection: every answer comes back on the right
// connection and no number is handed out twice.
TEST_F(lpsched, ManyClients) {
    Client setup;
    add_printer(setup, "p1");
    constexpr int kClients = 32, kRounds = 40;
    // Sized in full before any thread starts and not resized later, so each thread can append to
    // its own element without a lock.
    std::vector<std::vector<int>> numbers(kClients);
    // The threads count failures here rather than use assertions, since an ASSERT in a thread
    // would end that thread's function and not the test.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run;
    // everything else is shared by reference and outlives them through the joins.
    for (int t = 0; t < kClients; t++)
        threads.emplace_back([&, t] {
            Client c;
            if (c.fd < 0) {
                bad++;
                return;
            }
            for (int i = 0; i < kRounds; i++) {
                std::string r = c.exchange(put(S_ALLOC_FILES, 1));
                short st;
                char *text;
                if (r.empty() || getmessage(&r[0], R_ALLOC_FILES, &st, &text) != R_ALLOC_FILES ||
                    st != MOK) {
                    bad++;
                    return;
                }
                numbers[t].push_back(atoi(text));
                // A second kind of message between the allocations shows up a reply sent to the
                // wrong connection: its type would not match and the decoded status would be -1.
                InqPrinter q = decode_inq_printer(c.exchange(put(S_INQUIRE_PRINTER_STATUS, "p1")));
                if (q.status != MOK || q.name != "p1")
                    bad++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    std::set<int> all;
    for (auto &v : numbers)
        all.insert(v.begin(), v.end());
    // A set drops duplicates, so 32 clients with 40 rounds must leave 1280 entries. One number
    // given out twice would leave fewer.
    EXPECT_EQ(all.size(), (size_t)kClients * kRounds);
    EXPECT_EQ(*all.begin(), 1);
}

// A malformed record gets no answer and closes its connection; the scheduler goes on serving
// the others.
TEST_F(lpsched, MalformedRecords) {
    Client other;
    ASSERT_EQ(status_of(other.exchange(put(S_INQUIRE_CLASS, "null"))), MNODEST);
    std::string good = put(S_LOAD_PRINTER, "p1");
    // Each variant spoils one thing in a message that is otherwise right. This one claims three
    // bytes more than it has.
    std::string wrong_len = good;
    wrong_len[0] = (char)(wrong_len.size() + 3);
    std::string past_end = good;
    past_end[4] = (char)0x7F; // string length beyond the record
    std::string no_nul = good;
    no_nul.back() = 'x';
    std::string extra = good + "zz";
    // The length is corrected to cover the two added bytes, so the record passes the length check
    // and must be refused for what is left after its last field.
    extra[0] = (char)extra.size();
    std::string reply_type = put(R_LOAD_PRINTER, MOK);
    std::string unknown_type = good;
    unknown_type[2] = 50;
    std::string huge(3000, 'A');
    // 3000 is 0xBB8, so the low byte is 0xB8 (184) and the high byte 0x0B (11 times 256, or 2816).
    // The length field is thus true, and the size itself is what must be refused.
    huge[0] = (char)(3000 & 0xFF);
    huge[1] = (char)(3000 >> 8);
    huge[2] = S_LOAD_PRINTER;
    huge[3] = 0;
    struct Row {
        const char *what;
        std::string rec;
    } rows[] = {
        {"two bytes", "\x02\x00"},
        {"length disagrees", wrong_len},
        {"string past the end", past_end},
        {"string without NUL", no_nul},
        {"bytes left over", extra},
        {"a reply type", reply_type},
        {"unknown type", unknown_type},
        {"record over 2048 bytes", huge},
        {"empty alloc", std::string("\x04\x00\x03\x00", 4)},
    };
    for (auto &row : rows) {
        // A new connection for each row, as a malformed record costs the client its connection.
        // The client other stays connected throughout and proves that the harm goes no further.
        Client c;
        ASSERT_GE(c.fd, 0) << row.what;
        ASSERT_TRUE(c.send(row.rec)) << row.what;
        EXPECT_EQ(c.recv(), "") << row.what << ": answered or left open";
        EXPECT_EQ(status_of(other.exchange(put(S_INQUIRE_CLASS, "null"))), MNODEST) << row.what;
    }
    // A client that goes away without reading its replies harms nobody.
    {
        Client c;
        for (int i = 0; i < 200; i++)
            c.send(put(S_INQUIRE_PRINTER_STATUS, ""));
    }
    EXPECT_EQ(status_of(other.exchange(put(S_INQUIRE_CLASS, "null"))), MNODEST);
    EXPECT_FALSE(gone(pid));
}

// Request numbers start again at 1 when the reset file is there or on SIGHUP; numbers in use
// are skipped.
TEST_F(lpsched, NumberingReset) {
    Client c;
    add_printer(c, "p1");
    ASSERT_EQ(alloc(c), 1);
    // Uses number 1 and keeps it in use. Numbers 2 and 3 are allocated without a request being
    // sent, so after the reset they count as free again.
    ASSERT_EQ(submit(c, 1, "p1", "x", ACT_HOLD), MOK);
    ASSERT_EQ(alloc(c), 2);
    ASSERT_EQ(alloc(c), 3);
    std::string reset = mapped("/var/spool/lp/system/reset");
    ASSERT_TRUE(ozktest::write_file(reset, ""));
    // 1 is held: 2 is the first free one.
    EXPECT_EQ(alloc(c), 2);
    // The reset file is used up by the allocation, so the next one goes on to 3 and does not start
    // over.
    EXPECT_FALSE(ozktest::file_exists(reset));
    EXPECT_EQ(alloc(c), 3);
    // Gives number 1 back, so that the reset by signal below can hand it out.
    EXPECT_EQ(status_of(c.exchange(put(S_CANCEL_REQUEST, "p1-1"))), MOK);
    // Counts the log lines that report a restart of the numbering. Moving on by one from each find
    // keeps the search from meeting the same line again.
    auto resets = [&] {
        std::string l = log();
        int k = 0;
        for (size_t p = l.find("start again at 1"); p != std::string::npos;
             p = l.find("start again at 1", p + 1))
            k++;
        return k;
    };
    ASSERT_EQ(resets(), 1);
    kill(pid, SIGHUP);
    // The signal is handled at some later moment. Allocating before the second line is in the log
    // could still get a number from the old sequence.
    ASSERT_TRUE(wait_for([&] { return resets() == 2; }));
    EXPECT_EQ(alloc(c), 1);
}

// SIGTERM stops it cleanly; a second one refuses to start while the first runs; a held request
// is still there after a restart.
TEST_F(lpsched, StopAndRestart) {
    Client c;
    add_printer(c, "p1");
    int n = alloc(c);
    std::string id;
    ASSERT_EQ(submit(c, n, "p1", "kept\n", ACT_HOLD, nullptr, &id), MOK);

    std::string err;
    // Called directly and not through start, so that pid keeps naming the first scheduler. The
    // second instance leaves with 0 and tells the reason on stderr, which is why the text is
    // checked too.
    EXPECT_EQ(run_lpsched(&err), 0);
    EXPECT_NE(err.find("lpsched already running (pid " + std::to_string(pid) + ")"),
              std::string::npos)
        << err;

    // Saved because stop clears pid and the log line is looked up by it.
    pid_t old = pid;
    ASSERT_TRUE(stop(SIGTERM));
    EXPECT_NE(log().find("lpsched[" + std::to_string(old) + "]: stopping on signal 15"),
              std::string::npos);
    EXPECT_FALSE(ozktest::file_exists(mapped(LP_FIFO)));
    EXPECT_EQ(c.recv(), "");

    ASSERT_TRUE(start());
    Client c2;
    InqRequest q = inquire(c2, id);
    EXPECT_EQ(q.status, MOK);
    EXPECT_EQ(q.state & RS_HELD, RS_HELD);
    EXPECT_EQ(q.size, 5);
    // Numbering goes on above the requests kept.
    EXPECT_GT(alloc(c2), n);
    EXPECT_EQ(status_of(c2.exchange(put(S_CANCEL_REQUEST, id.c_str()))), MOK);
}

} // namespace

namespace {

// Records mutated from every request type at random (fixed seed): whatever decodes is served,
// the rest closes its connection, and the scheduler stays up and keeps answering.
TEST_F(lpsched, MutatedRecordsNeverStopIt) {
    Client setup;
    add_printer(setup, "p1");
    // One sample for each request type, as a starting point near valid input. The unload names p9,
    // so that in its plain form it does not remove the p1 the others refer to.
    std::vector<std::string> seeds = {
        put(S_ALLOC_FILES, 1),
        put(S_PRINT_REQUEST, "1-0"),
        put(S_START_CHANGE_REQUEST, "p1-1"),
        put(S_END_CHANGE_REQUEST, "p1-1"),
        put(S_CANCEL_REQUEST, "p1-1"),
        put(S_INQUIRE_REQUEST, "", "p1", "", "", ""),
        put(S_LOAD_PRINTER, "p1"),
        put(S_UNLOAD_PRINTER, "p9"),
        put(S_INQUIRE_PRINTER_STATUS, ""),
        put(S_LOAD_CLASS, "c1"),
        put(S_UNLOAD_CLASS, "c1"),
        put(S_INQUIRE_CLASS, ""),
        put(S_ACCEPT_DEST, "p1"),
        put(S_REJECT_DEST, "p1", "why"),
        put(S_ENABLE_DEST, "p1"),
        put(S_DISABLE_DEST, "p1", "why", DIS_WAIT),
    };
    unsigned seed = 12345;
    // A linear congruential generator on unsigned arithmetic, where overflow wraps by definition.
    // It returns 15 bits from the upper half of the seed, 0 to 32767. From 12345 the first seed is
    // 3554416254 and the first number 21468; modulo 16 samples that picks index 12, the accept
    // message.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    auto c = std::make_unique<Client>();
    for (int i = 0; i < 3000; i++) {
        std::string m = seeds[rnd() % seeds.size()];
        int edits = 1 + rnd() % 3;
        for (int k = 0; k < edits; k++) {
            switch (rnd() % 4) {
            case 0:
                // An earlier edit may have cut the record to nothing, and a remainder by a size of
                // zero is undefined.
                if (!m.empty())
                    m[rnd() % m.size()] = (char)rnd();
                break;
            case 1:
                // Cuts to a length from 0 to the present size, so the record may become empty or
                // stay as it is.
                m.resize(rnd() % (m.size() + 1));
                break;
            case 2:
                m += std::string(rnd() % 8, (char)rnd());
                break;
            default:
                // Keep the length field right so that the fields themselves are tried.
                if (m.size() >= 2) {
                    m[0] = (char)(m.size() & 0xFF);
                    m[1] = (char)(m.size() >> 8);
                }
            }
        }
        if (m.empty())
            m = "x";
        std::string r;
        if (!c->send(m) || (r = c->recv()).empty()) {
            // Closed: start a new connection.
            c = std::make_unique<Client>();
            ASSERT_GE(c->fd, 0) << "record " << i;
            continue;
        }
        // The further replies of an inquiry.
        while (status_of(r) == MOKMORE)
            ASSERT_FALSE((r = c->recv()).empty()) << "record " << i;
    }
    Client after;
    EXPECT_EQ(status_of(after.exchange(put(S_INQUIRE_CLASS, "null"))), MNODEST);
    EXPECT_FALSE(gone(pid));
}

} // namespace

namespace {

// The queue order: an immediate request first, then by priority (0 highest), then first come.
// A class with a request printing cannot be unloaded.
TEST_F(lpsched, QueueOrder) {
    std::string dir = ozktest::fresh_dir("iface");
    std::string runs = dir + "/runs", script = dir + "/model";
    // Each request waits for a go file of its own, named after its id, so the test decides when a
    // given request ends. The runs file collects the ids in the order in which printing began.
    ASSERT_TRUE(ozktest::write_file(script,
                                    "#!/bin/sh\n"
                                    "echo \"$1\" >> " +
                                        runs + "\n" + wait_script(dir + "/go-$1"),
                                    0755));
    Client c;
    add_printer(c, "q1", script);
    add_class(c, "qc", {"q1"});
    std::string a, b, cc, d;
    ASSERT_EQ(submit(c, alloc(c), "q1", "a", 0, nullptr, &a), MOK);
    // Once a holds the only printer, the three requests sent next have to queue and can be
    // ordered.
    ASSERT_TRUE(wait_for([&] { return inquire(c, a).state & RS_PRINTING; }));
    ASSERT_EQ(submit(c, alloc(c), "q1", "b", 0, nullptr, &b), MOK);
    ASSERT_EQ(submit(c, alloc(c), "q1", "c", 0, nullptr, &cc, nullptr, 10), MOK);
    // By priority alone d with 30 would come last, after c with 10 and b with 20. Making it
    // immediate below moves it from the end to the front, so the two rules cannot be confused.
    ASSERT_EQ(submit(c, alloc(c), "qc", "d", 0, nullptr, &d, nullptr, 30), MOK);
    std::string r = c.exchange(put(S_START_CHANGE_REQUEST, d.c_str()));
    short st;
    char *fname;
    ASSERT_EQ(getmessage(&r[0], R_START_CHANGE_REQUEST, &st, &fname), R_START_CHANGE_REQUEST);
    ASSERT_EQ(st, MOK);
    REQUEST *req = getrequest(fname);
    ASSERT_NE(req, nullptr);
    req->actions = ACT_IMMEDIATE;
    ASSERT_EQ(putrequest(fname, req), 0);
    freerequest(req);
    ASSERT_EQ(status_of(c.exchange(put(S_END_CHANGE_REQUEST, d.c_str()))), MOK);
    // The inquiry lists the requests in the order they will print, not by number.
    ASSERT_TRUE(c.send(put(S_INQUIRE_REQUEST, "", "", "", "", "")));
    std::string listed;
    // MOKMORE announces another reply and MOK marks the last. Any other status, or a record that
    // cannot be decoded, ends the loop too and leaves the list short for the comparison.
    for (InqRequest q; (q = decode_inq_request(c.recv())).status == MOKMORE || q.status == MOK;) {
        listed += q.id + " ";
        if (q.status == MOK)
            break;
    }
    // The request being printed comes first, then the immediate d, then c and b by priority.
    EXPECT_EQ(listed, a + " " + d + " " + cc + " " + b + " ");
    EXPECT_EQ(status_of(c.exchange(put(S_UNLOAD_CLASS, "qc"))), MOK)
        << "nothing of the class prints yet";
    // Loaded again because d was sent to this class and the next check needs it to be known while
    // d prints.
    add_class(c, "qc", {"q1"});

    ASSERT_TRUE(ozktest::write_file(dir + "/go-" + a, ""));
    ASSERT_TRUE(wait_for([&] { return inquire(c, d).state & RS_PRINTING; }));
    // d runs on q1 but was sent to qc, and that is what makes the class busy.
    EXPECT_EQ(status_of(c.exchange(put(S_UNLOAD_CLASS, "qc"))), MBUSY);
    // All three may be released at once: with a single printer they still run one after another,
    // and b, which is waited for below, is the last.
    for (auto &id : {d, b, cc})
        ASSERT_TRUE(ozktest::write_file(dir + "/go-" + id, ""));
    ASSERT_TRUE(wait_for([&] { return inquire(c, b).status == MNOINFO; }));
    EXPECT_EQ(ozktest::read_file(runs), a + "\n" + d + "\n" + cc + "\n" + b + "\n");
}

} // namespace
