// Stand-ins for what the administration routines call outside the name database and the name
// handling: the replicators' request queue, the configuration's blocks and the static loader.
#include "intfkit.h"

#include <sys/stat.h>

#include "wins/winsprs.h"

namespace intfkit {
Fakes fakes;
}

UxCriticalSection CnfConfigurationLock = UX_CRITICAL_SECTION_INIT;
uint32_t PrsRunningLoads;
thread_local PrsLoadedFile PrsLastLoaded;

uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *, void *message, uint32_t length,
                          void *context1, void *context2) {
    // The three empty initializers fill range, temporary and partner, which stay zero when the
    // request brings no pull range or no partner record.
    intfkit::Posted p{kind, length, context1, context2, {}, false, {}};
    if (kind == RPL_KIND_PULL_RANGE && message)
        p.range = *static_cast<WinsIntfPullRange *>(message);
    // Address and Temporary are copied before the record is freed. A temporary record belongs to
    // the request and ends here, while a configured one stays with the configuration.
    if (context1) {
        auto *r = static_cast<PartnerRecord *>(context1);
        p.temporary = r->Temporary != 0;
        p.partner = r->Address;
        if (r->Temporary)
            MscFree(r);
    }
    // The request takes over its message, so the range had to be copied into p above.
    if (message)
        MscFree(message);
    intfkit::fakes.posted.push_back(p);
    return 0;
}

CnfBlock *cnf_new_block(void) {
    auto *b = static_cast<CnfBlock *>(MscAlloc(sizeof(CnfBlock), nullptr));
    memset(b, 0, sizeof *b);
    return b;
}

void cnf_free(CnfBlock *block) {
    if (block) {
        MscFree(block->StaticFiles);
        MscFree(block);
    }
}

void cnf_read_datafiles(CnfBlock *block) {
    intfkit::fakes.datafiles_read++;
    auto *e = static_cast<DataFileEntry *>(MscAlloc(sizeof(DataFileEntry), nullptr));
    memset(e, 0, sizeof *e);
    snprintf(e->Path, sizeof e->Path, "%s", intfkit::fakes.datafile.c_str());
    block->StaticFiles = e;
    block->StaticFileCount = 1;
}

void prs_unix_path(char *path) {
    for (char *p = path; *p; p++)
        if (*p == '\\')
            *p = '/';
}

// "Loads" a file by reading its identity, as the real loader does through the descriptor.
uint32_t prs_static_init(DataFileEntry *files, uint32_t count, int) {
    // The path is recorded before the array is freed below; a call with no files is recorded as an
    // empty string.
    intfkit::fakes.loads.push_back(count ? files[0].Path : "");
    uint32_t r = 0;
    for (uint32_t i = 0; i < count; i++) {
        struct stat st;
        // stat follows symbolic links, so a link yields the device and inode of its target. A file
        // that fails sets the result, but the files after it are still read.
        if (stat(files[i].Path, &st) != 0 || !S_ISREG(st.st_mode)) {
            r = WINS_EXC_FAILURE;
            continue;
        }
        PrsLastLoaded = PrsLoadedFile{true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    }
    // The loader takes over the array, so a block must no longer point to it when cnf_free runs.
    MscFree(files);
    return r;
}
