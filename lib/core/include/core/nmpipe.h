// DOS-style named pipes: server instances brokered by the control daemon, pipes opened by name
// through the redirector, data transfer, queries and handle states. Handles below 5000 are
// descriptors of this process; 5000 and above are redirector handles.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pipe mode bits.
#define NP_NOWAIT 0x8000
#define NP_SERVER_END 0x4000
#define NP_MSG_TYPE 0x0400
#define NP_MSG_READ 0x0100
#define NP_ICOUNT 0x00FF

// NetHandleGetInfo records (native: pointers are machine pointers to the names behind them).
typedef struct handle_info_1 {
    uint32_t hdli1_chartime;
    uint16_t hdli1_charcount;
} handle_info_1;

typedef struct handle_info_2 {
    char *hdli2_username;
} handle_info_2;

typedef struct handle_info_3 {
    char *hdli3_username;
    char *hdli3_wksta;
    uint16_t hdli3_sesval1;
    uint32_t hdli3_sesval2;
} handle_info_3;

uint16_t DosMakeNmPipe(const char *name, uint16_t *handle, uint16_t openmode, uint16_t pipemode,
                       uint16_t outsize, uint16_t insize, uint32_t timeout);
uint16_t DosConnectNmPipe(uint16_t handle);
uint16_t DosDisConnectNmPipe(uint16_t handle);
uint16_t DosDisconnectNmPipe(uint16_t handle);
uint16_t DosOpen(const char *name, uint16_t *handle, uint16_t *action, uint32_t size, uint16_t attr,
                 uint16_t openflag, uint16_t openmode, uint32_t reserved);
uint16_t DosClose(uint16_t handle);
uint16_t DosDupHandle(uint16_t handle, uint16_t *newhandle);
void close_ctrl_pipe(void);
uint16_t rpterror(uint16_t handle);

uint16_t DosRead(uint16_t handle, void *buf, uint16_t length, uint16_t *count);
uint16_t DosWrite(uint16_t handle, const void *buf, uint16_t length, uint16_t *count);
// avail: bytes in the pipe, bytes in the current message.
uint16_t DosPeekNmPipe(uint16_t handle, void *buf, uint16_t length, uint16_t *nread,
                       uint16_t avail[2], uint16_t *state);
uint16_t DosTransactNmPipe(uint16_t handle, const void *wbuf, uint16_t wlen, void *rbuf,
                           uint16_t rlen, uint16_t *count);
uint16_t DosCallNmPipe(const char *name, const void *wbuf, uint16_t wlen, void *rbuf, uint16_t rlen,
                       uint16_t *count, uint32_t timeout);
uint16_t DosWaitNmPipe(const char *name, uint32_t timeout);
uint16_t DosQNmPHandState(uint16_t handle, uint16_t *state);
uint16_t DosQNmpHandState(uint16_t handle, uint16_t *state);
uint16_t DosSetNmPHandState(uint16_t handle, uint16_t state);
uint16_t DosSetNmpHandState(uint16_t handle, uint16_t state);
uint16_t DosQNmPipeInfo(uint16_t handle, uint16_t level, void *buf, uint16_t size);
uint16_t DosQFHandState(uint16_t handle, uint16_t *mode);
uint16_t DosSetFHandState(uint16_t handle, uint16_t mode);
uint16_t DosQHandType(uint16_t handle, uint16_t *type, uint16_t *attr);
uint16_t DosBufReset(void);
uint16_t _DosBufReset(uint16_t handle);
uint16_t DosReadAsync(void);
uint16_t DosWriteAsync(void);
uint16_t DosQNmPipeSemState(void);
uint16_t DosSetNmPipeSem(void);
uint16_t NetHandleGetInfo(uint16_t handle, uint16_t level, void *buf, uint16_t size,
                          uint16_t *needed);
uint16_t NetHandleSetInfo(uint16_t handle, uint16_t level, const void *buf, uint16_t size,
                          uint16_t parmnum);
// Client handles: the 16-byte user session key of the SMB session behind the handle; else null.
unsigned char *_pipe_UserSessionKey(uint16_t handle);

#ifdef __cplusplus
}
#endif
