// The password prompt of the accounts tools: a password comes from the terminal (asked twice,
// without echo) or from a file that root owns and only root may read, never from the command
// line; the buffer is wiped when it goes.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ledger_secret {

struct Secret {
    char buf[512];
    size_t len = 0;
    Secret() { memset(buf, 0, sizeof buf); }
    ~Secret() { explicit_bzero(buf, sizeof buf); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
};

inline void read_line_fd(int fd, Secret &s) {
    s.len = 0;
    char c = 0;
    while (s.len + 1 < sizeof s.buf) {
        ssize_t n = read(fd, &c, 1);
        if (n <= 0 || c == '\n')
            break;
        s.buf[s.len++] = c;
    }
    if (s.len > 0 && s.buf[s.len - 1] == '\r')
        s.len--;
    s.buf[s.len] = '\0';
    c = 0;
}

inline bool from_file(const char *prog, const char *path, Secret &s) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "%s: cannot open the password file\n", prog);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        fprintf(stderr,
                "%s: the password file must be a regular file owned by root with mode "
                "0600 or stricter\n",
                prog);
        close(fd);
        return false;
    }
    read_line_fd(fd, s);
    close(fd);
    return true;
}

inline bool prompt(const char *text, Secret &s) {
    struct termios old, quiet;
    if (tcgetattr(STDIN_FILENO, &old) != 0)
        return false;
    quiet = old;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    fputs(text, stderr);
    fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    read_line_fd(STDIN_FILENO, s);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    fputs("\n", stderr);
    return true;
}

// From the file when one is named, else from the terminal.
inline bool get_password(const char *prog, const char *file, Secret &s) {
    if (file)
        return from_file(prog, file, s);
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr, "%s: no terminal to ask the password on; use --password-file\n", prog);
        return false;
    }
    Secret again;
    if (!prompt("New password: ", s) || !prompt("Retype new password: ", again))
        return false;
    if (s.len != again.len || memcmp(s.buf, again.buf, s.len) != 0) {
        fprintf(stderr, "%s: the passwords do not match\n", prog);
        return false;
    }
    return true;
}

} // namespace ledger_secret
