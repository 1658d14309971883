// The installation key of the secrets at rest: 16 random bytes in datafiles/.ledger.key, owned
// by root with no group or other bits, read without following links and made once, at
// provisioning or at the first need, with O_EXCL so that two makers never mix their keys.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/ini.h"
#include "lsap.h"

namespace ledger {

namespace {

std::string key_path() {
    return std::string(getozkpath()) + "/datafiles/.ledger.key";
}

NTSTATUS read_key(int fd, uint8_t key[16]) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0 ||
        st.st_size != 16) {
        OZK_TRACE("ledger: the secret key file is refused (owner, mode or size)\n");
        return kUnsuccessful;
    }
    size_t got = 0;
    while (got < 16) {
        ssize_t n = read(fd, key + got, 16 - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            explicit_bzero(key, 16);
            return kUnsuccessful;
        }
        got += (size_t)n;
    }
    return 0;
}

NTSTATUS make_key(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? 0 : kUnsuccessful;
    uint8_t key[16];
    size_t got = 0;
    while (got < 16) {
        ssize_t n = getrandom(key + got, 16 - got, 0);
        if (n > 0)
            got += (size_t)n;
        else if (errno != EINTR)
            break;
    }
    bool ok = got == 16 && fchmod(fd, 0600) == 0 && write(fd, key, 16) == 16 && fsync(fd) == 0;
    explicit_bzero(key, sizeof key);
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return kUnsuccessful;
    }
    return 0;
}

} // namespace

NTSTATUS lsa_key(uint8_t key[16], bool create) {
    std::string path = key_path();
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            NTSTATUS s = read_key(fd, key);
            close(fd);
            return s;
        }
        if (errno != ENOENT || !create)
            return kUnsuccessful;
        NTSTATUS s = make_key(path);
        if (s)
            return s;
    }
    return kUnsuccessful;
}

} // namespace ledger
