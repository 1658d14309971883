// A request context with a reply buffer and a session of a chosen dialect row, installed as the
// running task's structure.
#pragma once

#include <string.h>

#include "srvsmb/smbsrv.h"
#include "tasks/task.h"

struct FakeRequest {
    unsigned char reply[128] = {};
    SmbSession ses{};
    SmbRequest req{};
    DialectRow row{};

    explicit FakeRequest(int dialect = 0) {
        static bool main_task = false;
        if (!main_task) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            main_task = true;
        }
        use_row(dialect);
        req.reply = reply;
        req.replysize = sizeof reply;
        req.session = &ses;
        task_SetSStructPtr(&req);
    }
    ~FakeRequest() { task_SetSStructPtr(nullptr); }
    void use_row(int dialect) {
        static const DialectRow rows[] = {
            {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"},
            {"LANMAN2.1", 4, 0x19, 3, "OS/2 LM 2.1"},
            {"DOS LANMAN2.1", 4, 0x0A, 3, "DOS LM 2.1"},
            {"LM1.2X002", 3, 0x19, 3, "OS/2 LM 2.0"},
            {"LANMAN1.0", 2, 0x18, 3, "OS/2 LM 1.0"},
            {"DOS LM1.2X002", 3, 0x0E, 3, "DOS LM 2.0"},
            {"MICROSOFT NETWORKS 3.0", 2, 0x0E, 3, "DOS LM"},
            {"MICROSOFT NETWORKS 1.03", 1, 0x26, 3, "DOWN LEVEL"},
            {"PC NETWORK PROGRAM 1.0", 0, 0x26, 3, "DOWN LEVEL"},
        };
        row = rows[dialect];
        ses.dialect = &row;
        ses.caps = row.caps;
    }
    void clear() { memset(reply, 0, sizeof reply); }
    uint32_t status() const {
        return reply[5] | reply[6] << 8 | reply[7] << 16 | uint32_t(reply[8]) << 24;
    }
    int errclass() const { return reply[5]; }
    int errcode() const { return reply[7] | reply[8] << 8; }
    bool nt() const { return (reply[10] | reply[11] << 8) & 0x4000; }
};
