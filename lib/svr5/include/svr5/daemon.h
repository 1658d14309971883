// Start-up and log of the host daemons. A daemon detaches only once it is ready: its start
// function reports a failed start through a readiness pipe, whose first byte tells the waiting
// parent how to end: 'R' exits 0 showing the text as it is (another copy already runs), 'E' exits
// 1 showing it after the daemon's name. The child closing the pipe without a report means ready.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens <root>/debug/<name>.log for appending (making <root>/debug first when make_dir), refusing
// anything but a regular file and never blocking on a FIFO. The descriptor, or -1.
int svr5_daemon_log_open(const char *name, int make_dir);

// Puts a log descriptor opened anew in *logfd, closing the one there; a failed open (fd < 0)
// keeps the old log.
void svr5_daemon_log_replace(int *logfd, int fd);

// Writes "<date> <time> <name>[<pid>]: <text>" as one line to logfd (when >= 0) and to standard
// error when to_stderr. Best effort: a failed write is ignored.
void svr5_daemon_log(int logfd, int to_stderr, const char *name, const char *text);

// Reports a start outcome of kind 'R' or 'E': as kind and text on the readiness pipe readyfd, or,
// with readyfd < 0, on standard error (after "<name>: " for 'E').
void svr5_daemon_report(int readyfd, const char *name, char kind, const char *text);

// Opens and write-locks the daemon's lock file path. The descriptor; -1 with errno when the file
// cannot be opened; -2 when another process holds the lock, after reporting
// "<name> already running (pid <pid>)" as 'R'.
int svr5_daemon_lock(const char *path, const char *name, int readyfd);

// Ignores SIGPIPE, blocks the count signals of sigs (for the loop to take them only inside its
// poll wait) and catches each with handler.
void svr5_daemon_signals(void (*handler)(int), const int *sigs, int count);

// Runs the daemon; the exit status for main. In the foreground: start(-1), then loop() when it
// returned 0. Otherwise forks; the parent waits for the readiness report and returns its status;
// the child runs child_init (when not null) and start(readyfd), exits 0 when start returned 2
// (another copy runs) and 1 on any other failure, else detaches (new session, "/" as working
// directory, standard descriptors on /dev/null), closes the pipe and runs loop().
int svr5_daemon_run(const char *name, int foreground, int (*start)(int readyfd), void (*loop)(void),
                    void (*child_init)(void));

#ifdef __cplusplus
}
#endif
