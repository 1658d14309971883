// Prints the replicator checksum and count of a local directory, listed with opendir and lstat:
// "replsum_tool DIR FILE|TREE Z ZS" -> "xxxxxxxx count". Attributes: 0x10 for a directory, 0x20
// for a file, with 0x01 when the owner may not write. The known-answer script reads it.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "replsum.h"

namespace {

struct Search {
    DIR *d;
    std::string dir;
    std::string name;
};

int fill(Search *s, FindEntry *e) {
    for (;;) {
        struct dirent *de = readdir(s->d);
        if (!de)
            return 18;
        struct stat st;
        std::string path = s->dir + "/" + de->d_name;
        if (lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        s->name = de->d_name;
        e->attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
        if (!(st.st_mode & S_IWUSR))
            e->attributes |= 0x01;
        e->size = S_ISDIR(st.st_mode) ? 0 : uint32_t(st.st_size);
        e->time = uint32_t(st.st_mtime);
        e->milliseconds = 0;
        e->name = s->name.data();
        return 0;
    }
}

int first(void *, const char *dir, FindEntry *e, void **out) {
    DIR *d = opendir(dir);
    if (!d)
        return 3;
    Search *s = new Search{d, dir, {}};
    *out = s;
    return fill(s, e);
}

int next(void *search, FindEntry *e) {
    return fill((Search *)search, e);
}

void done(void *search) {
    Search *s = (Search *)search;
    closedir(s->d);
    delete s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: replsum_tool DIR FILE|TREE Z ZS\n");
        return 2;
    }
    ReplLister lister = {nullptr, first, next, done, '/'};
    int extent = strcmp(argv[2], "TREE") == 0 ? REPL_EXTENT_TREE : REPL_EXTENT_FILE;
    uint32_t sum = 0;
    int16_t count = 0;
    int rc = repl_checksum(&lister, argv[1], extent, atol(argv[3]), atol(argv[4]), &sum, &count);
    if (rc) {
        fprintf(stderr, "replsum_tool: status %d\n", rc);
        return 1;
    }
    printf("%08x %d\n", sum, count);
    return 0;
}
