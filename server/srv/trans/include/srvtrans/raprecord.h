// One reply record of a remote-administration handler, built field by field in record order,
// and the reply that packs it behind the parameter cells.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SmbRequest;

// W and single B take one cell, D two, texts (B with a width, z) a reference to a copy in the
// reply's text block.
struct RapRecord {
    struct Field {
        char kind; // 'W', 'D', 'T' (text)
        uint32_t value;
        std::string text;
        uint32_t width; // B width (texts cut and padded to it); 0 for z
        bool null;
    };
    std::vector<Field> f;
    void w(uint32_t v) { f.push_back({'W', v, "", 0, false}); }
    void d(uint32_t v) { f.push_back({'D', v, "", 0, false}); }
    void b(const std::string &s, uint32_t width) { f.push_back({'T', 0, s, width, false}); }
    void z(const std::string &s) { f.push_back({'T', 0, s, 0, false}); }
    void znull() { f.push_back({'T', 0, "", 0, true}); }
};

// The reply: the parameter cells, then the record when given (one entry). 0, the packing's
// status, or -1 with the out-of-memory SMB error set.
int rap_replyrecord(SmbRequest *req, const std::vector<uint16_t> &params, const RapRecord *rec);
// The same with any number of records (entries).
int rap_replyrecords(SmbRequest *req, const std::vector<uint16_t> &params,
                     const std::vector<RapRecord> &recs);
// A reply of the status alone: status, or -1.
int rap_replystatus(SmbRequest *req, int status);
