// The remote-boot database. rpl.map is read under an open-file-description lock on the
// operation's own descriptor (never waiting) and replaced whole by a rewrite: the new file is
// written and synced under a fresh name, the old one kept as "-o" until the rename has put the
// new one in its place, so a crash at any step leaves the old or the new file whole.
#include "core/rpl.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Keeps workstation and profile records as lines of one text map, and boot configurations as "key
// = value" groups in rplmgr.ini. The small wrappers turn each call into a code for Rpl_operation
// or Rpl_configure, which scan their file line by line. Enumerations leave a stream open between
// calls and hand the position back through *index; -1 there marks the end, with result 0. Changes
// to the map are gathered in memory as a whole new text and reach the disk only after the scan has
// met no error. The explicit lock in lockfd is shared state: while it is held, map operations take
// no lock of their own.
RplStepHook rpl_replace_hook = nullptr;

namespace {

constexpr int kBadParameter = 87;
constexpr int kAccess = 5;
constexpr int kWkstaNotFound = 2617;
constexpr int kProfileNotFound = 2620;
constexpr int kWkstaExists = 6492;
constexpr int kProfileExists = 6493;
constexpr int kLocked = 6494;
constexpr int kProfileInUse = 6495;
constexpr int kBadMap = 6496;
constexpr int kBadIni = 6497;
constexpr int kConfigNotFound = 6499;

constexpr int kAdd = 0x10;
constexpr int kRecord = 0x08;
constexpr size_t kMaxLine = 511;
// Fields 0 to 17 are read by position, so a record line needs at least 18 of them; further ones
// are ignored on reading.
constexpr int kFields = 18;
// Ctrl-Z counts as a separator here, so one at the end of a line never becomes part of the last
// field.
const char kSeparators[] = " \t\r\x1a";
const char kProfileId[] = "000000000000";

// The explicit lock of RplLock, and the streams enumerations keep between calls.
int lockfd = -1;
// One stream serves workstations and profiles alike. When a caller switches kind, the stream is
// closed and the records are counted again from the top up to the wanted index, so interleaved
// enumerations still get the right record.
struct MapStream {
    FILE *f = nullptr;
    // How many records of the current kind have been passed since the open, which is also the
    // number of the next one.
    int32_t index = 0;
    bool profile = false;
} mapenum;
struct IniStream {
    FILE *f = nullptr;
    int32_t index = 0;
    // True while a "[configuration]" header has been read and its group is still open; it carries
    // over between calls because an enumeration stops just after the next group's header.
    bool started = false;
    RplConfigRec rec;
} inienum;

// An unset or empty setting means "rpl". A relative directory is placed below getozkpath(), and
// one that begins with '/' is used as it stands.
std::string rpl_dir() {
    const char *d = Ini_str_value(INI_RPLDIR);
    std::string dir = d && d[0] ? d : "rpl";
    if (dir[0] == '/')
        return dir;
    return std::string(getozkpath()) + "/" + dir;
}

std::string map_path() {
    return rpl_dir() + "/rpl.map";
}

// Start and length stay zero, which covers the whole file however long it grows, and the zeroed
// l_pid is required for this kind of lock. A conflicting lock makes the call fail at once; callers
// report every failure as kLocked.
bool lock_fd(int fd, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void unlock_fd(int fd) {
    lock_fd(fd, F_UNLCK);
}

void close_map_stream() {
    if (mapenum.f)
        fclose(mapenum.f);
    mapenum.f = nullptr;
    mapenum.index = 0;
}

// Opens rpl.map and, unless this process holds the explicit lock, locks it without waiting. A
// file replaced between the open and the lock is opened again.
int open_map(const std::string &path, bool write, int *out) {
    for (int tries = 0; tries < 8; tries++) {
        Fdfuncs_use(1);
        // A write lock needs a descriptor open for writing, hence O_RDWR, although the new
        // contents go to another file and never through this one.
        int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            return kBadMap;
        // Locks of this kind belong to the open file, not to the process, so a lock on this fresh
        // descriptor would conflict with the process's own write lock on lockfd.
        if (lockfd >= 0) {
            *out = fd;
            return 0;
        }
        if (!lock_fd(fd, write ? F_WRLCK : F_RDLCK)) {
            close(fd);
            return kLocked;
        }
        struct stat a, b;
        // If a writer renamed a new map into place after the open, the lock just gained is on the
        // old file, which the path no longer names. Comparing inode and device shows this; going
        // on would read outdated records or overwrite the writer's change.
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev) {
            *out = fd;
            return 0;
        }
        close(fd);
    }
    // After eight replacements in a row the map counts as busy.
    return kLocked;
}

// Runs of separators count as one, so no returned field is ever empty. The readers rely on this
// when they take the first character of a field.
std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(kSeparators, i);
        if (i == std::string::npos)
            break;
        size_t e = line.find_first_of(kSeparators, i);
        if (e == std::string::npos)
            e = line.size();
        f.push_back(line.substr(i, e - i));
        i = e;
    }
    return f;
}

// Reads one line without its line end into line (raw: with it); false at the end. A line over
// kMaxLine characters sets *toolong.
bool next_line(FILE *f, std::string &line, std::string &raw, bool *toolong) {
    // The last line may lack its line end: it still counts as a line, and only a read that yields
    // no character at all reports the end. A carriage return stays in line and counts towards the
    // length, so 511 characters pass and 512 set *toolong.
    line.clear();
    raw.clear();
    int c;
    while ((c = getc(f)) != EOF) {
        raw.push_back((char)c);
        if (c == '\n')
            break;
        line.push_back((char)c);
    }
    if (raw.empty())
        return false;
    *toolong = line.size() > kMaxLine;
    return true;
}

// Empty lines (a lone carriage return too) and lines that begin with ';'; a line of other
// separators only is a bad line.
bool comment_line(const std::string &line) {
    // line[0] may be read only after the test for an empty line.
    return line.empty() || line == "\r" || line[0] == ';';
}

// A field into a member of size n, cut to fit.
void copy_cut(char *dst, size_t n, const std::string &s) {
    // One byte is kept for the terminator: a member of size 16 takes at most 15 characters.
    size_t k = s.size() < n - 1 ? s.size() : n - 1;
    memcpy(dst, s.data(), k);
    dst[k] = 0;
}

// The tilde rule on reading: a lone "~" is empty, every other '~' a blank.
std::string untilde(const std::string &s) {
    if (s == "~")
        return "";
    std::string t = s;
    for (char &c : t)
        if (c == '~')
            c = ' ';
    return t;
}

// And on writing, in the record itself: blanks become '~', an empty text "~".
void tilde(char *s, size_t n) {
    // Blanks separate fields, so a text must become a single word: "New PC" is stored as "New~PC".
    // An empty text would leave no field at all and shift the later ones, hence the lone "~". A
    // '~' typed by the user reads back as a blank.
    if (!s[0] && n >= 2) {
        s[0] = '~';
        s[1] = 0;
        return;
    }
    for (char *p = s; *p; p++)
        if (*p == ' ')
            *p = '~';
}

// Needs the kFields check to have been made by the caller, since it indexes up to f[17]. Only the
// free texts go through untilde; the other fields are single words and keep a '~' as it stands.
void read_wksta(const std::vector<std::string> &f, RplWkstaRec *r) {
    memset(r, 0, sizeof *r);
    copy_cut(r->adapter, sizeof r->adapter, f[0]);
    copy_cut(r->name, sizeof r->name, f[1]);
    r->code2 = toupper((unsigned char)f[2][0]);
    copy_cut(r->text3, sizeof r->text3, f[3]);
    copy_cut(r->text4, sizeof r->text4, f[4]);
    r->code5 = toupper((unsigned char)f[5][0]);
    copy_cut(r->text11, sizeof r->text11, f[11]);
    copy_cut(r->profile, sizeof r->profile, f[13]);
    copy_cut(r->comment, sizeof r->comment, untilde(f[14]));
    copy_cut(r->text15, sizeof r->text15, untilde(f[15]));
    copy_cut(r->text16, sizeof r->text16, untilde(f[16]));
    copy_cut(r->text17, sizeof r->text17, untilde(f[17]));
}

// A profile shares the workstation's field layout, with its own name in field 13, where a
// workstation names the profile it uses. That shared position lets a delete compare both kinds of
// line against one key.
void read_profile(const std::vector<std::string> &f, RplProfileRec *r) {
    memset(r, 0, sizeof *r);
    copy_cut(r->text3, sizeof r->text3, f[3]);
    copy_cut(r->text4, sizeof r->text4, f[4]);
    copy_cut(r->text10, sizeof r->text10, f[10]);
    copy_cut(r->text11, sizeof r->text11, f[11]);
    copy_cut(r->name, sizeof r->name, f[13]);
    copy_cut(r->comment, sizeof r->comment, untilde(f[14]));
}

// A field a remote administrator gave: it must end inside its member, hold no control
// character (no line end or Ctrl-Z that would add or split lines) and, as a single word, be
// neither empty nor hold a blank or a tab (that would shift every later field).
bool good_field(const char *s, size_t n, bool word) {
    // strnlen stops at the member's size, so a text without a terminator gives len == n and is
    // refused without reading past the member.
    size_t len = strnlen(s, n);
    if (len == n || (word && len == 0))
        return false;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7F || (word && c == ' '))
            return false;
    }
    return true;
}

// Printable, non-blank ASCII only, because the code is written as a one-character field of its
// own.
bool good_code(int32_t c) {
    return c > 0x20 && c < 0x7F;
}

#define WORD(r, m) good_field((r)->m, sizeof(r)->m, true)
#define TEXT(r, m) good_field((r)->m, sizeof(r)->m, false)

bool good_wksta(const RplWkstaRec *r) {
    return WORD(r, adapter) && WORD(r, name) && good_code(r->code2) && WORD(r, text3) &&
           WORD(r, text4) && good_code(r->code5) && WORD(r, text11) && WORD(r, profile) &&
           TEXT(r, comment) && TEXT(r, text15) && TEXT(r, text16) && TEXT(r, text17);
}

bool good_profile(const RplProfileRec *r) {
    return WORD(r, text3) && WORD(r, text4) && WORD(r, text10) && WORD(r, text11) &&
           WORD(r, name) && TEXT(r, comment);
}

// Changes the caller's record: its texts come back with '~' for blanks and its codes in upper
// case. Formatting the same record twice gives the same line, so a rewrite may use it for more
// than one matching line.
std::string format_wksta(RplWkstaRec *r) {
    tilde(r->comment, sizeof r->comment);
    tilde(r->text15, sizeof r->text15);
    tilde(r->text16, sizeof r->text16);
    tilde(r->text17, sizeof r->text17);
    r->code2 = toupper(r->code2);
    r->code5 = toupper(r->code5);
    char line[kMaxLine * 2];
    // The fixed "~" and ",,," words hold the places of fields 6 to 10 and 12, so that text11 lands
    // in field 11 and profile in field 13, where read_wksta looks for them.
    snprintf(line, sizeof line, "%s %s %c %s %s %c ~ ~ ~ ,,, ~ %s ~ %s %s %s %s %s\n", r->adapter,
             r->name, (char)r->code2, r->text3, r->text4, (char)r->code5, r->text11, r->profile,
             r->comment, r->text15, r->text16, r->text17);
    return line;
}

std::string format_profile(RplProfileRec *r) {
    tilde(r->comment, sizeof r->comment);
    char line[kMaxLine * 2];
    // The leading zeros are kProfileId, by which the scans tell a profile from a workstation. The
    // "~" words fill the line up to the required 18 fields.
    snprintf(line, sizeof line,
             "000000000000 ProfileLine ~ %s %s ~ ~ ~ ~ ,,, %s %s ~ %s %s ~ ~ ~\n", r->text3,
             r->text4, r->text10, r->text11, r->name, r->comment);
    return line;
}

// write may take only part of the data, so the loop goes on from off. A signal before any byte was
// written is retried; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string &s) {
    for (size_t off = 0; off < s.size();) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

// Puts the new contents in place of rpl.map. The new file is locked before it takes the
// name; with the explicit lock held, its descriptor becomes the lock.
int replace_map(const std::string &path, int tfd, const std::string &tpath,
                const std::string &text) {
    // The data must be on disk before the rename, or a crash could leave the map's name on a file
    // with missing contents. On any error tfd and tpath are left for the caller to close and
    // remove.
    if (!write_all(tfd, text) || fsync(tfd) != 0)
        return kBadMap;
    if (!lock_fd(tfd, F_WRLCK))
        return kLocked;
    // Lets a hook observe the stages: 1, the new file is synced and locked but the map untouched;
    // 2, the old map also has its "-o" name; 3, the new file bears the map's name.
    auto step = [](int n) {
        if (rpl_replace_hook)
            rpl_replace_hook(n);
    };
    step(1);
    std::string opath = path + "-o";
    // link fails if the name exists, so an "-o" left by an interrupted run has to go first.
    unlink(opath.c_str());
    if (link(path.c_str(), opath.c_str()) != 0)
        return kAccess;
    step(2);
    // rename swaps the name in one step, so a reader opening the path finds either the old map or
    // the new one, never a gap.
    if (rename(tpath.c_str(), path.c_str()) != 0) {
        unlink(opath.c_str());
        return kBadMap;
    }
    step(3);
    // Syncing the directory makes the rename itself durable before the old copy is dropped.
    // Failure here is not reported, since the new map is already in place.
    int dfd = open(rpl_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    unlink(opath.c_str());
    return 0;
}

// Returns record number *index of the wanted kind and sets *index to the next number. Starting
// from 0, the first call yields record 0 and sets 1; passing 1 goes on from the open stream, while
// passing 0 again starts over.
int map_enum(bool profile, void *record, int32_t *index) {
    if (*index < mapenum.index || (mapenum.f && mapenum.profile != profile))
        close_map_stream();
    // The caller can end an enumeration early by passing a negative index, which closes the
    // stream.
    if (*index < 0) {
        close_map_stream();
        return 0;
    }
    if (!mapenum.f) {
        int fd;
        int rc = open_map(map_path(), false, &fd);
        if (rc)
            return rc;
        // The lock is held only during each call, so a caller pausing between records does not
        // keep writers out. A map replaced meanwhile does not disturb the enumeration: the stream
        // keeps reading the old file.
        if (lockfd < 0)
            unlock_fd(fd);
        mapenum.f = fdopen(fd, "r");
        if (!mapenum.f) {
            close(fd);
            return kBadMap;
        }
        mapenum.index = 0;
        mapenum.profile = profile;
    }
    int fd = fileno(mapenum.f);
    if (lockfd < 0 && !lock_fd(fd, F_RDLCK)) {
        close_map_stream();
        return kLocked;
    }
    std::string line, raw;
    bool toolong = false;
    int rc = 0;
    bool found = false;
    while (next_line(mapenum.f, line, raw, &toolong)) {
        if (toolong) {
            rc = kBadMap;
            break;
        }
        std::vector<std::string> f = split(line);
        if (comment_line(line) || (!f.empty() && strcasecmp(f[0].c_str(), "yyyyyyyyyyyy") == 0))
            continue;
        // A short line ends the whole enumeration with kBadMap; it is not skipped.
        if ((int)f.size() < kFields) {
            rc = kBadMap;
            break;
        }
        bool isprof = f[0] == kProfileId;
        // Workstation lines with a '?' in the adapter field are left out of the enumeration and
        // take no number, though a lookup by name still finds them.
        if (isprof != profile || (!profile && f[0].find('?') != std::string::npos))
            continue;
        // Counts every record of the kind, also those passed over. On a fresh stream with *index
        // 3, records 0 to 2 go by and the fourth is returned.
        int32_t pos = mapenum.index++;
        if (pos != *index)
            continue;
        if (profile)
            read_profile(f, (RplProfileRec *)record);
        else
            read_wksta(f, (RplWkstaRec *)record);
        *index = mapenum.index;
        found = true;
        break;
    }
    if (lockfd < 0)
        unlock_fd(fd);
    // Running out of records is not an error: the result is 0 and *index becomes -1, so callers
    // must test the index before they use the record.
    if (rc || !found) {
        close_map_stream();
        if (!rc)
            *index = -1;
    }
    return rc;
}

} // namespace

extern "C" {

char *rpl_dpath_to_upath(char *path) {
    // Works in place and accepts null. Letters are lowered as well as backslashes turned, so
    // "C:\BOOT" becomes "c:/boot".
    for (char *p = path; p && *p; p++)
        *p = *p == '\\' ? '/' : (char)tolower((unsigned char)*p);
    return path;
}

int Rpl_operation(int code, const char *name, void *record, int32_t *index) {
    bool profile = code & RPL_OP_PROFILE, rewrite = code & RPL_OP_REWRITE;
    if (code & RPL_OP_ENUM)
        return index && record ? map_enum(profile, record, index) : kBadParameter;
    bool add = code & kAdd, rec = code & kRecord;
    // A delete is the rewrite with neither kAdd nor kRecord, as in 0x22. kRecord alone reads
    // (0x28), and together with a rewrite it replaces (0x2A).
    bool del = rewrite && !add && !rec, get = rec && !rewrite, set = rec && rewrite;
    if (!record && !del)
        return kBadParameter;
    std::string key;
    if (code & RPL_OP_BYNAME)
        key = name ? name : "";
    else
        key = profile ? ((RplProfileRec *)record)->name : ((RplWkstaRec *)record)->name;
    // Records from remote administrators are checked before anything is written.
    if ((add || set) &&
        !(profile ? good_profile((RplProfileRec *)record) : good_wksta((RplWkstaRec *)record)))
        return kBadParameter;

    std::string path = map_path();
    int fd = -1;
    int rc = open_map(path, rewrite, &fd);
    if (rc)
        return rc;
    // From here the stream owns fd: fclose closes it and so releases the lock, which therefore has
    // to wait until the replacement is finished.
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return kBadMap;
    }
    std::string tpath = path + "-t";
    int tfd = -1;
    if (rewrite) {
        struct stat st;
        // The new file is created with the old map's permission bits, since the rename puts it in
        // that map's place.
        mode_t mode = fstat(fd, &st) == 0 ? st.st_mode & 0777 : 0644;
        unlink(tpath.c_str()); // a stale one, under the write lock
        tfd = open(tpath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (tfd < 0) {
            fclose(f);
            return kAccess;
        }
    }
    // out gathers the complete new text. Lines that are not changed are copied from raw, with
    // their original line ends and spacing.
    std::string out, line, raw;
    bool toolong = false, found = false, done = false;
    while (!done && next_line(f, line, raw, &toolong)) {
        if (toolong) {
            rc = kBadMap;
            break;
        }
        std::vector<std::string> fl = split(line);
        if (comment_line(line) || (!fl.empty() && strcasecmp(fl[0].c_str(), "yyyyyyyyyyyy") == 0)) {
            out += raw;
            continue;
        }
        if ((int)fl.size() < kFields) {
            rc = kBadMap;
            break;
        }
        bool isprof = fl[0] == kProfileId;
        if (isprof != profile) {
            // A profile may not be deleted while a workstation line names it. Such a line may come
            // after the profile's own, which is already left out of out by then; that does no
            // harm, because the error prevents the commit.
            if (profile && del && strcasecmp(fl[13].c_str(), key.c_str()) == 0) {
                rc = kProfileInUse;
                break;
            }
            out += raw;
            continue;
        }
        if (strcasecmp(fl[profile ? 13 : 1].c_str(), key.c_str()) != 0) {
            out += raw;
            continue;
        }
        found = true;
        // A name that is already present, in any letter case, stops an add before anything is
        // replaced.
        if (add) {
            rc = profile ? kProfileExists : kWkstaExists;
            break;
        }
        // Not copying the line is the deletion. The scan goes on to the end, to keep the remaining
        // lines and to look for workstations that use the profile.
        if (del)
            continue;
        if (get) {
            if (profile)
                read_profile(fl, (RplProfileRec *)record);
            else
                read_wksta(fl, (RplWkstaRec *)record);
            done = true;
            break;
        }
        out +=
            profile ? format_profile((RplProfileRec *)record) : format_wksta((RplWkstaRec *)record);
    }
    bool commit = false;
    if (!rc && !done) {
        if (add) {
            // A map whose last line has no line end would otherwise run together with the new
            // record.
            if (!out.empty() && out.back() != '\n')
                out.push_back('\n');
            out += profile ? format_profile((RplProfileRec *)record)
                           : format_wksta((RplWkstaRec *)record);
            commit = true;
        } else if (del) {
            if (found)
                commit = true;
            else
                rc = profile ? kProfileNotFound : kWkstaNotFound;
        } else if (get) {
            if (!profile)
                rc = kWkstaNotFound;
            else if (strcasecmp(key.c_str(), "NEW") == 0 ||
                     strcasecmp(key.c_str(), "DEFAULT") == 0) {
                RplProfileRec *p = (RplProfileRec *)record;
                memset(p, 0, sizeof *p);
                strcpy(p->name, "NEW");
                strcpy(p->comment, "* Newly booted workstations *");
            } else
                rc = kProfileNotFound;
        } else if (set)
            commit = found;
    }
    if (commit) {
        rc = replace_map(path, tfd, tpath, out);
        if (rc == 0 && lockfd >= 0) {
            // The explicit lock moves to the new file.
            close(lockfd);
            // tfd was write-locked before the rename, so the explicit lock passes over without a
            // moment in which another process could take the new map. Setting tfd to -1 keeps the
            // cleanup below from closing it.
            lockfd = tfd;
            tfd = -1;
        }
    }
    if (tfd >= 0) {
        close(tfd);
        unlink(tpath.c_str());
    }
    fclose(f);
    return rc;
}

int RplWksta_add(RplWkstaRec *record) {
    return Rpl_operation(0x12, nullptr, record, nullptr);
}
int RplWksta_delete(const char *name) {
    return Rpl_operation(0x22, name, nullptr, nullptr);
}
int RplWksta_getinfo(const char *name, RplWkstaRec *record) {
    return Rpl_operation(0x28, name, record, nullptr);
}
int RplWksta_setinfo(const char *name, RplWkstaRec *record) {
    return Rpl_operation(0x2A, name, record, nullptr);
}
int RplWksta_enum(RplWkstaRec *record, int32_t *index) {
    return Rpl_operation(0x24, nullptr, record, index);
}
int RplProfile_add(RplProfileRec *record) {
    return Rpl_operation(0x13, nullptr, record, nullptr);
}
int RplProfile_delete(const char *name) {
    return Rpl_operation(0x23, name, nullptr, nullptr);
}
int RplProfile_getinfo(const char *name, RplProfileRec *record) {
    return Rpl_operation(0x29, name, record, nullptr);
}
// Takes no separate name: the record's own name selects the line, so this call cannot rename a
// profile.
int RplProfile_setinfo(RplProfileRec *record) {
    return Rpl_operation(0x0B, nullptr, record, nullptr);
}
int RplProfile_enum(RplProfileRec *record, int32_t *index) {
    return Rpl_operation(0x25, nullptr, record, index);
}

int RplLock(void) {
    // A forked child is another process: it does not hold its parent's lock (closing its copy
    // of the descriptor leaves the parent's lock alone).
    static bool atfork = (pthread_atfork(nullptr, nullptr,
                                         [] {
                                             if (lockfd >= 0)
                                                 close(lockfd);
                                             lockfd = -1;
                                         }),
                          true);
    (void)atfork;
    // The lock does not nest: a second call from the holder fails just as one from another process
    // does.
    if (lockfd >= 0)
        return kLocked;
    Fdfuncs_use(1);
    int fd = open(map_path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kBadMap;
    if (!lock_fd(fd, F_WRLCK)) {
        close(fd);
        return kLocked;
    }
    lockfd = fd;
    return 0;
}

int RplUnlock(void) {
    if (lockfd >= 0) {
        // The explicit unlock matters when a forked child still has a copy of the descriptor:
        // closing this copy alone would leave the lock in force until the child closed its own.
        unlock_fd(lockfd);
        close(lockfd);
        lockfd = -1;
    }
    return 0;
}

} // extern "C"

// ---- Configurations ---------------------------------------------------------------------------

namespace {

// The boot-file directory ("" for a network path: every check answers present).
std::string boot_dir(bool *network) {
    static std::string built, from;
    static bool net = false;
    const char *rf = Ini_str_value(INI_RPLFILES), *bf = Ini_str_value(INI_BINFILES);
    std::string key = rpl_dir() + "|" + (rf ? rf : "") + "|" + (bf ? bf : "");
    // The paths are rebuilt only when one of the three settings changes. The key always holds its
    // two '|' marks, so it differs from the empty start value and the first call builds.
    if (key != from) {
        from = key;
        auto conv = [](std::string s) {
            rpl_dpath_to_upath(&s[0]);
            return s;
        };
        auto twosep = [](const char *s) {
            return s && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\');
        };
        std::string r = rf && rf[0] ? rf : "RPLFILES";
        // Two leading separators of either kind mark a network path. One such setting is enough to
        // switch off the check of the local boot files.
        net = twosep(r.c_str()) || twosep(bf);
        std::string dir = rpl_dir();
        if (r[0] == '/' || r[0] == '\\')
            dir = conv(r);
        else
            dir += "/" + conv(r);
        // With neither setting given and a base directory of /srv/rpl, this yields
        // /srv/rpl/rplfiles/binfiles: the default name is lowered by conv, the base directory is
        // not.
        built = bf && bf[0] ? conv(bf) : dir + "/binfiles";
    }
    *network = net;
    return built;
}

bool os_exists(const char *os) {
    bool network = false;
    std::string dir = boot_dir(&network);
    if (network)
        return true;
    // The directory name is matched in lower case, as the configured boot paths are lowered too.
    // Either of the two command interpreters is enough for the system to count as present.
    std::string sub = os;
    for (char &c : sub)
        c = (char)tolower((unsigned char)c);
    struct stat st;
    return stat((dir + "/" + sub + "/command.com").c_str(), &st) == 0 ||
           stat((dir + "/" + sub + "/cmd.exe").c_str(), &st) == 0;
}

struct ConfigKey {
    const char *key;
    size_t off, size;
};
#define CK(m)                                                                                      \
    { #m, offsetof(RplConfigRec, m), sizeof(((RplConfigRec *)nullptr)->m) }
// The member name doubles as the key in the file, compared without regard to case. A new entry
// needs a character-array member, because config_line copies text straight to the offset.
const ConfigKey kConfigKeys[] = {
    CK(name),     CK(os),     CK(dirname),       CK(dirname2),        CK(dirname3),
    CK(dirname4), CK(bblink), CK(fitfileshared), CK(fitfilepersonal), CK(comment),
    CK(adapter),
};
#undef CK

void close_ini_stream() {
    if (inienum.f)
        fclose(inienum.f);
    inienum.f = nullptr;
    inienum.index = 0;
    inienum.started = false;
    memset(&inienum.rec, 0, sizeof inienum.rec);
}

// "key = value": the key's member set. False for a line of another form.
bool config_line(const std::string &line, RplConfigRec *rec) {
    // The '=' needs a blank or tab on both sides: "name=DOS" is refused. In "comment = DOS 6 boot"
    // the key ends at the first blank, while the value keeps its inner blanks and loses those at
    // its ends.
    size_t k0 = line.find_first_not_of(" \t"), k1 = line.find_first_of(" \t", k0);
    if (k0 == std::string::npos || k1 == std::string::npos)
        return false;
    size_t e0 = line.find_first_not_of(" \t", k1);
    if (e0 == std::string::npos || line[e0] != '=' || e0 + 1 >= line.size() ||
        (line[e0 + 1] != ' ' && line[e0 + 1] != '\t'))
        return false;
    size_t v0 = line.find_first_not_of(" \t", e0 + 1);
    if (v0 == std::string::npos)
        return false;
    size_t v1 = line.find_last_not_of(" \t\r");
    std::string key = line.substr(k0, k1 - k0), value = line.substr(v0, v1 + 1 - v0);
    // An unknown key changes nothing and is still accepted, so it does not make the file bad.
    for (const ConfigKey &c : kConfigKeys)
        if (strcasecmp(c.key, key.c_str()) == 0)
            copy_cut((char *)rec + c.off, c.size, value);
    return true;
}

} // namespace

extern "C" {

int Rpl_configure(int code, const char *name, RplConfigRec *record, int32_t *index) {
    bool enumerate = code & RPL_OP_ENUM;
    if (!record || (enumerate && !index) || (!enumerate && !name))
        return kBadParameter;
    // A lookup by name always starts from the top, which also ends an enumeration in progress. An
    // enumeration starts over only when asked for an index it has already passed.
    if (!enumerate || *index < inienum.index)
        close_ini_stream();
    if (enumerate && *index < 0)
        return 0;
    if (!inienum.f) {
        Fdfuncs_use(1);
        inienum.f = fopen((rpl_dir() + "/rplmgr.ini").c_str(), "re");
        if (!inienum.f)
            return kBadIni;
    }
    // A closed configuration: whether it is the one asked for.
    auto wanted = [&]() {
        // A configuration whose system has no boot files is treated as absent: it cannot be found
        // by name, and it takes no number in an enumeration because the count below is not
        // reached.
        if (!os_exists(inienum.rec.os))
            return false;
        if (!enumerate)
            return strcasecmp(inienum.rec.name, name) == 0;
        return inienum.index++ == *index;
    };
    std::string line, raw;
    bool toolong = false;
    // -1 means still searching, 1 the end of an enumeration; neither leaves this function, as 1 is
    // turned into result 0 with *index -1.
    int rc = -1;
    while (rc < 0 && next_line(inienum.f, line, raw, &toolong)) {
        if (toolong) {
            rc = kBadIni;
            break;
        }
        std::vector<std::string> f = split(line);
        if (comment_line(line))
            continue;
        // A header ends the group before it, so a group is judged only once all its lines have
        // been read. The very first header has nothing to close, which is what started tells.
        if (!f.empty() && strcasecmp(f[0].c_str(), "[configuration]") == 0) {
            if (inienum.started && wanted())
                rc = 0;
            inienum.started = true;
            continue;
        }
        if (!config_line(line, &inienum.rec))
            rc = kBadIni;
    }
    if (rc < 0) {
        // The end of the file closes the last configuration.
        rc = inienum.started && wanted() ? 0 : enumerate ? 1 : kConfigNotFound;
        inienum.started = false;
    }
    if (rc == 0) {
        memcpy(record, &inienum.rec, sizeof *record);
        if (enumerate)
            *index = inienum.index;
    }
    if (rc == 1) {
        *index = -1;
        rc = 0;
    }
    // Closing at the end of the file resets the count. With two configurations, the second call
    // returns the last one, sets *index to 2 and closes; the third reopens the file, counts 0 and
    // 1, finds no number 2 and reports the end.
    if (!enumerate || rc != 0 || !inienum.f || feof(inienum.f))
        close_ini_stream();
    return rc;
}

int RplConfig_getinfo(const char *name, RplConfigRec *record) {
    return Rpl_configure(40, name, record, nullptr);
}

int RplConfig_enum(RplConfigRec *record, int32_t *index) {
    return Rpl_configure(36, nullptr, record, index);
}

} // extern "C"
