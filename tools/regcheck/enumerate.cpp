// regcheck -E: the full path of every key, in key-id order. The path is built by walking up the
// parent ids to the first key of the sorted table, the root; the walk is bounded by the number
// of keys, so a cycle of parents ends it with a failure.
#include "regcheck.h"

#include <stdio.h>

#include <string>

namespace regcheck {

namespace {

// The names from the key up to the root, or false when the chain does not reach the root.
bool path_of(const KeyTable &t, size_t i, std::string *path) {
    std::vector<size_t> chain;
    size_t cur = i;
    while (cur != 0) {
        if (chain.size() >= t.keys.size())
            return false;
        chain.push_back(cur);
        long p = find_key(t, t.keys[cur].key->parent_id);
        if (p < 0)
            return false;
        cur = size_t(p);
    }
    chain.push_back(0);
    path->clear();
    for (size_t k = chain.size(); k-- > 0;) {
        *path += '\\';
        *path += t.keys[chain[k]].key->name;
    }
    return true;
}

} // namespace

bool enumerate(bool lock) {
    if (RegInit(1) != 0) {
        fprintf(stderr, "Failed to initialize registry.\n");
        return false;
    }
    if (lock && !take_lock())
        return true;
    bool ok = false;
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(RegpFilePath(), &h) != 0) {
        fprintf(stderr, "The registry could not be opened.\n");
    } else {
        KeyTable t;
        if (!load_keys(h, &t)) {
            fprintf(stderr, "A registry key could not be read.\n");
        } else {
            sort_keys(&t);
            ok = true;
            std::string path;
            for (size_t i = 0; ok && i < t.keys.size(); i++) {
                if (!t.keys[i].key || !path_of(t, i, &path)) {
                    fprintf(stderr, "The path of the key in blob %u cannot be built.\n",
                            t.keys[i].blob_key);
                    ok = false;
                } else if (printf("%s\n", path.c_str()) < 0) {
                    ok = false;
                }
            }
            if (fflush(stdout) != 0)
                ok = false;
        }
        BlobFileClose(h);
    }
    if (lock)
        release_lock();
    return ok;
}

} // namespace regcheck
