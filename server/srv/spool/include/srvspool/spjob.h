// The workers of the job, document, driver, form and printer-data operations (the job side of
// the spooler emulation, library srvspool). Each returns 1, or
// 0 with the last error; the printer-data and form workers count as successful only when they
// return 1.
#pragma once

#include <stdint.h>

#include <string>

struct SpoolerHandle;
struct SpoolerJobView;

// DRIVER_INFO_2 and _3 as the stubs receive them (level 3 adds the last four).
struct SpoolerDriverInfo {
    uint32_t version;
    const char *name, *environment, *driver_path, *data_file, *config_file;
    const char *help_file, *dependent_files, *monitor, *default_datatype;
};

// DOC_INFO_1.
struct SpoolerDocInfo1 {
    const char *document, *output_file, *datatype;
};

// JOB_INFO_1 and _2 as the stubs receive them (submitted: the eight SYSTEMTIME words).
struct SpoolerJobInfo1 {
    uint32_t job;
    const char *printer, *machine, *user, *document, *datatype, *status_text;
    uint32_t status, priority, position, total_pages, pages_printed;
    uint16_t submitted[8];
};
struct SpoolerJobInfo2 {
    uint32_t job;
    const char *printer, *machine, *user, *document, *notify, *datatype, *processor, *parameters,
        *driver;
    const unsigned char *devmode;
    const char *status_text;
    const unsigned char *sd;
    uint32_t status, priority, position, start, until, total_pages, size;
    uint16_t submitted[8];
    uint32_t time, pages_printed;
};

// FORM_INFO_1 (sizes in thousandths of a millimetre).
struct SpoolerFormInfo1 {
    uint32_t flags;
    const char *name;
    int32_t width, height, left, top, right, bottom;
};

// The print model as the job and document workers reach it; tests put doubles in place.
struct SpoolerJobModel {
    int (*list)(const char *queue, SpoolerJobView **out);
    SpoolerJobView *(*get)(uint32_t job);
    int (*set)(uint32_t job, const SpoolerJobView *view);
    int (*control)(uint32_t job, int control, uint32_t event, const char *document,
                   const char *user);
    int (*restart)(const SpoolerJobView *view);
    // A new spool-file job on the queue, opened as a file of the caller's session: 1 with the
    // path, job id and file id, or 0 with the SMB error of the request set.
    int (*open)(const char *queue, const char *user, std::string *path, uint32_t *job,
                uint32_t *file);
    // Appends at the file's position: 1 with *written, or 0.
    int (*write)(const unsigned char *data, uint32_t size, uint32_t *written, uint32_t file);
    // Closes the file; abandon 1 keeps its job from being submitted. 0 when there is no file.
    int (*close)(uint32_t file, int abandon);
};
extern SpoolerJobModel SpoolerJobs;

int SpoolerOpenSpoolFile(const char *queue, const char *user, std::string *path, uint32_t *job,
                         uint32_t *file);
int SpoolerWriteSpoolFile(const unsigned char *data, uint32_t size, uint32_t *written,
                          uint32_t file);
int SpoolerCloseSpoolFile(uint32_t file, int abandon);

struct SpoolerPrinter;
// Creates or opens the printer's key and its "PrinterDriverData" sub-key and keeps both in the
// record: 0, or a registry error.
uint32_t SpoolerOpenPrinterDataKey(SpoolerPrinter *printer);

// JOB_INFO status of a LAN Manager job status word.
uint32_t SpoolerJobStatus(uint16_t lmstatus);

int SpoolerSetJob(SpoolerHandle *h, uint32_t job, uint32_t level, const void *info,
                  uint32_t command);
int SpoolerGetJob(SpoolerHandle *h, uint32_t job, uint32_t level, unsigned char *buffer,
                  uint32_t size, uint32_t *needed);
int SpoolerEnumJobs(SpoolerHandle *h, uint32_t first, uint32_t count, uint32_t level,
                    unsigned char *buffer, uint32_t size, uint32_t *needed, uint32_t *returned);
int SpoolerAddPrinterDriver(const char *server, uint32_t level, const SpoolerDriverInfo *info);
int SpoolerEnumPrinterDrivers(const char *server, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed,
                              uint32_t *returned);
int SpoolerGetPrinterDriver(SpoolerHandle *h, const char *environment, uint32_t level,
                            unsigned char *buffer, uint32_t size, uint32_t *needed,
                            uint32_t client_major, uint32_t client_minor);
int SpoolerGetDriverDirectory(const char *server, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed);
int SpoolerDeletePrinterDriver(const char *server, const char *environment, const char *driver);
int SpoolerStartDoc(SpoolerHandle *h, const SpoolerDocInfo1 *doc, uint32_t *job);
int SpoolerStartPage(SpoolerHandle *h);
int SpoolerWritePrinter(SpoolerHandle *h, const unsigned char *data, uint32_t size,
                        uint32_t *written);
int SpoolerEndPage(SpoolerHandle *h);
int SpoolerAbortPrinter(SpoolerHandle *h);
int SpoolerEndDoc(SpoolerHandle *h);
int SpoolerAddJob(SpoolerHandle *h, uint32_t level, unsigned char *buffer, uint32_t size,
                  uint32_t *needed);
int SpoolerScheduleJob(SpoolerHandle *h);
int SpoolerGetPrinterData(SpoolerHandle *h, const char *value, uint32_t *type, unsigned char *data,
                          uint32_t size, uint32_t *needed);
int SpoolerSetPrinterData(SpoolerHandle *h, const char *value, uint32_t type,
                          const unsigned char *data, uint32_t size);
int SpoolerEnumPrinterData(SpoolerHandle *h, uint32_t index, char *value, uint32_t value_size,
                           uint32_t *value_needed, uint32_t *type, unsigned char *data,
                           uint32_t data_size, uint32_t *data_needed);
int SpoolerDeletePrinterData(SpoolerHandle *h, const char *value);
int SpoolerAddForm(SpoolerHandle *h, uint32_t level, const void *info);
int SpoolerDeleteForm(SpoolerHandle *h, const char *form);
int SpoolerGetForm(SpoolerHandle *h, const char *form, uint32_t level, unsigned char *buffer,
                   uint32_t size, uint32_t *needed);
int SpoolerSetForm(SpoolerHandle *h, const char *form, uint32_t level, const void *info);
int SpoolerEnumForms(SpoolerHandle *h, uint32_t level, unsigned char *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned);
