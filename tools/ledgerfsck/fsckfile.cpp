// The database files of ledgerfsck: their live paths, the work directory and its copies, the
// families of a file (the file and its "<file>.<suffix>" side files) copied, moved and removed
// as one, and the probe of a file's format version.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "fsck.h"

namespace fsck {

namespace {

// This server's name as the accounts library takes it: lanman.ini's listen name, else the host
// name, upper case, at most 15 characters.
std::string server_name() {
    const char *v = Ini_str_value(INI_LISTENNAME);
    std::string n = v ? v : "";
    if (n.empty()) {
        struct utsname u;
        if (uname(&u) == 0)
            n = u.nodename;
        size_t dot = n.find('.');
        if (dot != std::string::npos)
            n.resize(dot);
    }
    if (n.size() > 15)
        n.resize(15);
    for (char &c : n)
        c = (char)toupper((unsigned char)c);
    return n;
}

std::string base_name(const std::string &p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// A work directory: made root-owned 0700 when missing; an existing one must be a real
// directory owned by root and closed to everyone else, or the password hashes copied into it
// could be read or replaced.
int work_directory(const std::string &path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 077) != 0) {
        fprintf(stderr, "ledgerfsck: %s must be a directory owned by root with mode 0700\n",
                path.c_str());
        return -1;
    }
    return 0;
}

int copy_one(const std::string &from, const std::string &to, bool keep) {
    FSI_pathid src, dst;
    if (FSI_getpathid(from.c_str(), nullptr, 0, &src) != 0)
        return -1;
    unlink(to.c_str());
    if (FSI_getpathid(to.c_str(), nullptr, 0, &dst) < 0)
        return -1;
    if (FSI_copyfile(&src, &dst, 0, 0) != 0)
        return -1;
    if (!keep && chmod(to.c_str(), 0600) != 0)
        return -1;
    int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = fsync(fd);
    close(fd);
    return r == 0 ? 0 : -1;
}

} // namespace

std::string this_server_name() {
    return server_name();
}

std::string live_path(FileId f, bool controller) {
    std::string root = getozkpath();
    switch (f) {
    case kAccountFile: {
        std::string name;
        if (controller) {
            const char *v = Ini_str_value(INI_DOMAIN);
            name = v ? v : "";
        } else {
            name = server_name();
        }
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return std::string();
        return root + "/domains/" + name;
    }
    case kBuiltinFile:
        return root + "/datafiles/Builtin";
    case kLsaFile:
        return root + "/datafiles/lsa";
    case kChangeLog:
        return root + "/datafiles/chglog.ozk";
    }
    return std::string();
}

std::string work_dir() {
    return std::string(getozkpath()) + "/samsave";
}

std::string work_subdir() {
    return work_dir() + "/X";
}

std::string work_copy(FileId f, const std::string &path) {
    switch (f) {
    case kAccountFile:
        return work_dir() + "/" + base_name(path);
    case kBuiltinFile:
        return work_subdir() + "/Builtin";
    case kLsaFile:
        return work_subdir() + "/lsa";
    case kChangeLog:
        return work_subdir() + "/chglog.ozk";
    }
    return std::string();
}

std::string saved_copy(FileId f) {
    std::string pid = std::to_string((long)getpid());
    switch (f) {
    case kAccountFile:
        return work_dir() + "/Account" + pid;
    case kBuiltinFile:
        return work_subdir() + "/BuiltIn" + pid;
    case kLsaFile:
        return work_subdir() + "/Lsa" + pid;
    case kChangeLog:
        break;
    }
    return std::string();
}

int make_work_dirs() {
    return work_directory(work_dir()) == 0 && work_directory(work_subdir()) == 0 ? 0 : -1;
}

std::vector<std::string> family_suffixes(const std::string &path) {
    std::vector<std::string> out;
    size_t s = path.rfind('/');
    std::string dir = s == std::string::npos ? "." : path.substr(0, s);
    std::string prefix = base_name(path) + ".";
    DIR *d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0)
            out.push_back(n.substr(prefix.size()));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int copy_family(const std::string &path, const std::string &target, bool keep) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 1 : -1;
    if (!S_ISREG(st.st_mode))
        return -1;
    if (copy_one(path, target, keep) != 0)
        return -1;
    for (const std::string &sfx : family_suffixes(path))
        if (copy_one(path + "." + sfx, target + "." + sfx, keep) != 0)
            return -1;
    return 0;
}

int remove_family(const std::string &path) {
    int r = 0;
    for (const std::string &sfx : family_suffixes(path))
        if (unlink((path + "." + sfx).c_str()) != 0 && errno != ENOENT)
            r = -1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        r = -1;
    return r;
}

uint32_t probe_version(BLOB_HANDLE h, bool *failed) {
    *failed = false;
    uint32_t pos = 0;
    for (;;) {
        uint32_t key = BlobEnum(h, &pos);
        if (key == BLOB_NOKEY)
            break;
        uint32_t type = 0;
        if (BlobPeekType(h, (int32_t)key, &type) != 0) {
            *failed = true;
            continue;
        }
        if (type > SampDomainObjectType)
            continue;
        void *data = nullptr;
        uint32_t length = 0;
        if (BlobFetch(h, (int32_t)key, &length, &data, &type, 0) != 0) {
            *failed = true;
            continue;
        }
        uint32_t v = 0;
        if (length <= 3)
            *failed = true;
        else
            v = SampProbeRecordVersion(type, data, length);
        BlobFree(h, data);
        if (v != 0)
            return v;
    }
    *failed = true;
    return SAMP_REVISION_CURRENT;
}

} // namespace fsck
