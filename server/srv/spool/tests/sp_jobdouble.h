// A print model of jobs for the job and document workers: jobs kept in a table, spool files as
// byte strings, and every control, change and close the workers asked for.
#pragma once

#include <strings.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/messages.h"
#include "srvspool/spjob.h"
#include "srvspool/spool.h"
#include "srvsmb/smbsrv.h"

namespace jobdouble {

// Replaces the spooler's table of job functions for the life of a Use object and runs them against
// one shared global model. Tests preset jobs and failure flags in that model, then read back the
// log, the jobs and the written bytes. open adds a job and an empty data entry together and hands
// out the file id that write needs. Views are separate heap copies, so an edited view changes a
// job only when it is passed to set.
struct Job {
    uint16_t id = 0;
    std::string queue = "Q1", user = "ALICE", client = "PC1", document, notify, driver = "HP";
    uint16_t status = 0, priority = 5, position = 0;
    uint32_t size = 0, submitted = 0;
    int32_t pages = 0;
};

struct Model {
    std::vector<Job> jobs;
    std::vector<std::string> log;  // "control 7 0 0x4000000d", "set 7", "close 3 1", ...
    std::vector<std::string> data; // by file id - 1
    bool open_fails = false, write_fails = false, set_fails = false, list_fails = false;
    std::string path = "/var/opt/lanman/lp/spool/temp/9-0";
    uint16_t next_job = 40;
    // The pointer aims into the vector, so adding or erasing a job can leave it dangling; use it
    // at once.
    Job *find(uint32_t id) {
        for (Job &j : jobs)
            if (j.id == id)
                return &j;
        return nullptr;
    }
};
inline Model model;

// Empty document and notify strings become null here, and set turns null back into an empty
// string, so a view survives the round trip.
inline SpoolerJobView *view_of(const Job &j) {
    auto *v = new SpoolerJobView{};
    v->info.jobid = j.id;
    v->info.priority = j.priority;
    v->info.user = lmstrdup(j.user.c_str());
    v->info.position = j.position;
    v->info.status = j.status;
    v->info.submitted = j.submitted;
    v->info.size = j.size;
    v->info.document = j.document.empty() ? nullptr : lmstrdup(j.document.c_str());
    v->info.notify = j.notify.empty() ? nullptr : lmstrdup(j.notify.c_str());
    v->info.queue = lmstrdup(j.queue.c_str());
    v->info.driver = lmstrdup(j.driver.c_str());
    v->client = j.client;
    v->pages = j.pages;
    return v;
}

inline int list(const char *queue, SpoolerJobView **out) {
    *out = nullptr;
    if (model.list_fails) {
        SetLastError(1906);
        return 0;
    }
    // tail is the address of the link to fill next, so views keep the table's order and the first
    // needs no special case.
    SpoolerJobView **tail = out;
    for (const Job &j : model.jobs)
        if (strcasecmp(j.queue.c_str(), queue) == 0) {
            *tail = view_of(j);
            tail = &(*tail)->next;
        }
    return 1;
}
inline SpoolerJobView *get(uint32_t id) {
    Job *j = model.find(id);
    if (!j) {
        SetLastError(1801);
        return nullptr;
    }
    return view_of(*j);
}
inline int set(uint32_t id, const SpoolerJobView *v) {
    // Logged before the lookup, so refused changes show up too.
    model.log.push_back("set " + std::to_string(id));
    Job *j = model.find(id);
    if (model.set_fails || !j) {
        SetLastError(1801);
        return 0;
    }
    // Only these six fields are taken over; an edited status, size or queue in the view is
    // ignored.
    j->priority = v->info.priority;
    j->position = v->info.position;
    j->document = v->info.document ? v->info.document : "";
    j->user = v->info.user ? v->info.user : "";
    j->notify = v->info.notify ? v->info.notify : "";
    j->pages = v->pages;
    return 1;
}
inline int control(uint32_t id, int c, uint32_t event, const char *, const char *) {
    // The longest line has 41 characters, with a ten-digit id, an eleven-character command and
    // eight hex digits, so it fits.
    char line[64];
    snprintf(line, sizeof line, "control %u %d 0x%x", id, c, event);
    model.log.push_back(line);
    // Command 0 removes the job. Other commands are only logged, and an unknown id still succeeds.
    if (c == 0)
        for (size_t i = 0; i < model.jobs.size(); i++)
            if (model.jobs[i].id == id)
                model.jobs.erase(model.jobs.begin() + long(i));
    return 1;
}
inline int restart(const SpoolerJobView *v) {
    model.log.push_back("restart " + std::to_string(v->info.jobid));
    return 1;
}
inline int open(const char *queue, const char *user, std::string *path, uint32_t *job,
                uint32_t *file) {
    model.log.push_back(std::string("open ") + queue + " " + user);
    if (model.open_fails) {
        seterror(0xC0000001, 2, 1); // as the job open of the model does
        return 0;
    }
    Job j;
    j.id = model.next_job++;
    j.queue = queue;
    j.user = user;
    model.jobs.push_back(j);
    // The id is the size after this append, so the first file is 1 and 0 is never valid.
    model.data.emplace_back();
    *path = model.path;
    *job = j.id;
    *file = uint32_t(model.data.size());
    return 1;
}
inline int write(const unsigned char *data, uint32_t size, uint32_t *written, uint32_t file) {
    if (model.write_fails || file == 0 || file > model.data.size()) {
        seterror(0xC0000222, 2, 1);
        return 0;
    }
    model.data[file - 1].append(reinterpret_cast<const char *>(data), size);
    *written = size;
    return 1;
}
inline int close(uint32_t file, int abandon) {
    // Neither the job nor its data is dropped, so tests can inspect both after the close.
    model.log.push_back("close " + std::to_string(file) + " " + std::to_string(abandon));
    return 1;
}

// Puts the double in place for the life of the object.
struct Use {
    // Initialised before the constructor body runs, so it holds the previous table.
    SpoolerJobModel saved = SpoolerJobs;
    Use() {
        model = Model{};
        // Filled by position: the order must match the members of SpoolerJobModel.
        SpoolerJobs = {list, get, set, control, restart, open, write, close};
    }
    ~Use() { SpoolerJobs = saved; }
};

} // namespace jobdouble
