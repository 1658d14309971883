// A lister of local directories with opendir and lstat for the tests and the bench: 0x10 for a
// directory, 0x20 for a file, 0x01 when the owner may not write; other kinds are skipped. A
// directory named in refuse is not listed (status 5), as one the server cannot enter.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "replsum.h"

namespace posixlister {

inline std::set<std::string> &refuse() {
    static std::set<std::string> r;
    return r;
}

struct Search {
    DIR *d;
    std::string dir, name;
};

inline int fill(Search *s, FindEntry *e) {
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

inline int first(void *, const char *dir, FindEntry *e, void **out) {
    *out = nullptr;
    if (refuse().count(dir))
        return 5;
    DIR *d = opendir(dir);
    if (!d)
        return 3;
    Search *s = new Search{d, dir, {}};
    *out = s;
    return fill(s, e);
}

inline int next(void *search, FindEntry *e) {
    return fill((Search *)search, e);
}

inline void done(void *search) {
    Search *s = (Search *)search;
    closedir(s->d);
    delete s;
}

inline const ReplLister *lister() {
    static const ReplLister l = {nullptr, first, next, done, '/'};
    return &l;
}

} // namespace posixlister
