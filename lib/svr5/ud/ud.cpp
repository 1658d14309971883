// ud: the output filter of the server administration command. Copies standard input to
// standard output; -d turns each line feed into carriage return and line feed; -z is accepted
// and changes nothing.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    bool dos = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-d") == 0)
            dos = true;
        else if (strcmp(argv[i], "-z") != 0) {
            fprintf(stderr, "usage: ud [-d] [-z]\n");
            return 2;
        }
    }
    char in[4096], out[8192];
    for (;;) {
        ssize_t n = read(0, in, sizeof in);
        if (n == 0)
            return 0;
        if (n < 0)
            return 1;
        size_t m = 0;
        for (ssize_t i = 0; i < n; i++) {
            if (dos && in[i] == '\n')
                out[m++] = '\r';
            out[m++] = in[i];
        }
        for (size_t done = 0; done < m;) {
            ssize_t w = write(1, out + done, m - done);
            if (w <= 0)
                return 1;
            done += size_t(w);
        }
    }
}
