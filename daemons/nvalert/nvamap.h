// ozk.nvalert's alert mapping: the checks of an alert record, the message-to-descriptor map, the
// 25 alert descriptors, code page 037 and the NMVT generic alert record built from them.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#define NVA_DESCRIPTORS 25
#define NVA_WORKSIZE 1024 // the summary's work buffer
#define NVA_RECORDSIZE 512

// The workstation facts the records carry.
struct NvaWksta {
    std::string computer;
    std::string root;       // "C:\VAR\OPT\LANMAN"
    unsigned char ver[4]{}; // major and minor version as two EBCDIC digits each
};

// The alert summary: what the record is built from.
struct NvaSummary {
    int descriptor = 0;
    uint16_t code = 0;    // error code, or the job status of a PRINTING alert
    uint16_t message = 0; // the message number the details depend on (0 for PRINTING)
    uint32_t when = 0;
    std::string service;
    std::vector<std::string> strings;
};

// Why an alert made no record.
enum NvaResult {
    NVA_OK = 0,
    NVA_DROPPED,     // failed a check, another class, or nvalert's own ERRORLOG
    NVA_NODESC,      // no descriptor for its code or status
    NVA_SUMMARYFAIL, // the strings do not fit the work buffer (event 9006)
};

// The descriptor of a message number from the map, 0 when it has none.
int nva_message_descriptor(uint16_t message);

// Code page 037 of a character, 0 when it is not one of the translatable characters.
unsigned char nva_ebcdic(unsigned char ch);
// text in code page 037 when every character translates (true), else unchanged (false).
bool nva_translate(std::string *text);

// A path for a record: "\" becomes "/", and a path over 44 characters keeps the text up to its
// second "/", then "...", then its tail.
std::string nva_path(const std::string &path);

// Checks a raw alert record of len bytes and builds its summary; msg3037 is message 3037's text.
NvaResult nva_summarize(const unsigned char *rec, int len, const std::string &msg3037,
                        NvaSummary *out);

// The NMVT record of a summary.
std::vector<unsigned char> nva_record(const NvaSummary &s, const NvaWksta &w);

// Reads a configuration value for detail selector 15 (NetConfigGet2 on this server by default):
// 0 and the value, or a failure.
extern unsigned (*nva_config_get)(const char *component, const char *parameter, std::string *out);
