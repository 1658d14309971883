// The NetBIOS transport switch: up to 10 transports (rows of 20 operations) and up to 6
// configured networks, each naming a session device, a datagram device and the transport that
// drives them. Callers use the nb_* calls with a network number; the shared session routines
// (shr_*) and the NetBIOS-over-TCP transport (row 2) are exported for add-on transports. On top
// of the switch: named datagram endpoints (Datagram_*) and the server's own names.
#pragma once

#include "svr5/xti.h"

#include <poll.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16 bytes, not NUL-terminated: bytes 0-14 the name in upper case padded with blanks, byte 15
// the suffix. The wildcard is "*" followed by a NUL byte.
typedef char NetBiosName[16];

#define NB_NAMELEN 16
#define NB_MAXTRANSPORTS 10
#define NB_MAXNETWORKS 6

// Flags of nb_postname: name kind in bits 0-1, listening, datagram endpoint.
#define NB_UNIQUE 1
#define NB_GROUP 2
#define NB_LISTEN 4
#define NB_DATAGRAM 8

// nb_errno values of the switch itself.
#define NB_EBADNET 30
#define NB_ECALLPENDING 31
#define NB_EDISCPENDING 32

// One transport: the operations in their fixed slot order. A row is in use when init is set.
typedef struct nbswitch {
    void (*init)(struct nbswitch *row);
    int (*postname)(const char *device, char *name, int flags);
    int (*getname)(int fd, struct netbuf *addr, char *buf);
    int (*putname)(int fd, struct netbuf *addr, char *name);
    int (*opendev)(const char *path, int seconds);
    int (*dolisten)(int net, int fd, char *buf);
    int (*listen)(int net, int fd, char *buf, int *seq);
    int (*accept)(int net, int lfd, int nfd, char *name, int seq);
    int (*call)(int net, int fd, char *calling, char *called, int keeplow);
    int (*dgrecv)(int fd, char *buf, int size, char *name);
    int (*dgsend)(int net, int fd, char *name, char *data, int length);
    int (*dgfdcheck)(int fd);
    int (*send)(int fd, char *data, int length, int flags);
    int (*recv)(int fd, char *buf, int size, int *flags);
    int (*sync)(int fd);
    int (*close)(int fd);
    int (*tsdusize)(int fd);
    int (*claim)(int fd);
    int (*status)(int fd);
    int (*rcvdis)(int net, int fd, int *reason, int *seq);
    // One session message of head and count bytes of a regular file at off, the file's bytes
    // sent without a copy; null in a transport that cannot (see nb_sendfile).
    int (*sendfile)(int fd, const char *head, int headlen, int filefd, long long off, int count);
} nbswitch;

// A configured network; the strings point into one private copy of the network key.
struct nwentry {
    char *name;
    char *sdev;
    char *ddev;
    short transport;
};
extern struct nwentry nws[NB_MAXNETWORKS];
extern int maxnws;

// Status of the last failed switch or transport call.
extern int nb_errno;

void nb_init(void);
nbswitch *getnbswitch(int *count);

int nb_postname(char *name, int flags, int *net);
int nb_getname(int net, int fd, struct netbuf *addr, char *buf);
int nb_putname(int net, int fd, struct netbuf *addr, char *name);
char *nb_devname(int net, int flags);
int nb_nwnum(const char *name);
int nb_opendev(int net, const char *path, int seconds);
int nb_call(int net, int fd, char *calling, char *called, int keeplow);
int nb_connect(char *called, int *net, int keeplow, char *calling);
char *nb_connect_name(void);
int nb_set_nwnum(int net);
int nb_dolisten(int net, int fd, char *buf);
int nb_listen(int net, int fd, char *buf, int *seq);
int nb_accept(int net, int lfd, int nfd, char *name, int seq);
int nb_rcvdis(int net, int fd, int *reason, int *seq);
int nb_send(int net, int fd, char *data, int length, int flags);
int nb_recv(int net, int fd, char *buf, int size, int *flags);
int nb_sync(int net, int fd);
int nb_close(int net, int fd);
int nb_tsdusize(int net, int fd);
// One whole session message of head (headlen bytes) and count bytes of the regular file filefd
// at off, which must exist. Returns headlen + count; -2 when the transport cannot send a file
// (nothing was sent: send a copy instead); -1 on failure (a file that shrank during the send
// breaks the session off).
int nb_sendfile(int net, int fd, const char *head, int headlen, int filefd, long long off,
                int count);
int nb_status(int net, int fd);
int nb_claim(int fd);
int nb_dgrecv(int net, int fd, char *buf, int size, char *name);
int nb_dgsend(int net, int fd, char *name, char *data, int length);
int nb_dgfdcheck(int net, int fd);
void nb_dgsendall(char *name, int suffix, char *data, int length);
void nb_dgbroadcast(char *data, int length);

// Shared routines of the built-in transports. The datagram ones take the caller's cell of a
// cached unit-data structure first.
int shr_opendev(const char *path, int seconds);
int shr_makehigh(int fd, int keeplow);
int shr_call(int net, int fd, char *calling, char *called, int keeplow);
int shr_dolisten(int net, int fd, char *buf);
int shr_listen(int net, int fd, char *buf, int *seq);
int shr_accept(int net, int lfd, int nfd, char *name, int seq);
int shr_dgfdcheck(struct t_unitdata **cell, int fd);
int shr_dgrecv(struct t_unitdata **cell, int fd, char *buf, int size);
int shr_dgsend(struct t_unitdata **cell, int net, int fd, char *name, char *data, int length);
int shr_send(int fd, char *data, int length, int flags);
int shr_recv(int fd, char *buf, int size, int *flags);
int shr_sync(int fd);
int shr_close(int fd);
int shr_tsdusize(int fd);
int shr_sendfile(int fd, const char *head, int headlen, int filefd, long long off, int count);
int shr_claim(int fd);
int shr_status(int fd);
int shr_rcvdis(int net, int fd, int *reason, int *seq);
void shr_sigcatch(int sig);

// The built-in transports: rows 0 (XTI), 1 (OEM driver) and 2 (NetBIOS over TCP).
void nbxtiinit(nbswitch *row);
void oemnbinit(nbswitch *row);
void nbtcpinit(nbswitch *row);
int nbtcppostname(const char *device, char *name, int flags);
int nbtcpgetname(int fd, struct netbuf *addr, char *buf);
int nbtcpputname(int fd, struct netbuf *addr, char *name);
int nbtcpdgrecv(int fd, char *buf, int size, char *name);
int nbtcpdgsend(int net, int fd, char *name, char *data, int length);
int nbtcpdgfdcheck(int fd);

// Rows 0 and 1 in full: the OEM routines are open to add-ons.
int oemnbpostname(const char *device, char *name, int flags);
int oemnbgetname(int fd, struct netbuf *addr, char *buf);
int oemnbputname(int fd, struct netbuf *addr, char *name);
int oemnbdolisten(int net, int fd, char *buf);
int oemnblisten(int net, int fd, char *buf, int *seq);
int oemnblisten2(int net, int fd, char *buf, int *seq, char *newname);
int oemnbaccept(int net, int lfd, int nfd, char *name, int seq);
int oemnbcall(int net, int fd, char *calling, char *called, int keeplow);
int oemnbdgrecv(int fd, char *buf, int size, char *name);
int oemnbdgsend(int net, int fd, char *name, char *data, int length);
int oemnbdgsend2(int net, int fd, char *name, char *data, int length);
int oemnbdgfdcheck(int fd);
int oemnbsend(int fd, char *data, int length, int flags);
int oemnbrecv(int fd, char *buf, int size, int *flags);

// ---- Datagrams --------------------------------------------------------------------------------

// One endpoint of a datagram name on one network; network -1: the pair is free, descriptor -1:
// closed, reopened on next use.
typedef struct DgPair {
    int fd;
    int network;
} DgPair;

// A handle on an entry of the per-process datagram name table; never freed.
typedef struct DgHandle DgHandle;

#define DG_MAXNAMES 10
#define DG_POLLSIZE 60

// Mode 1: the handle's endpoints are reported by Datagram_poll_fill.
DgHandle *Datagram_open_unique(const char *name, int suffix, int mode);
DgHandle *Datagram_open_group(const char *name, int suffix, int mode);
void Datagram_send(const char *name, int suffix, const char *data, int length);
void Datagram_broadcast(const char *data, int length);
DgPair *Datagram_nfd(DgHandle *handle, int *pos);
int Datagram_closeit(int fd);
int Datagram_poll_fill(int *stamp, struct pollfd *polls, int *networks);
int Datagram_poll_check(int count, struct pollfd *polls, int *networks);
void Datagram_set_network(int net);
void Datagram_set_nbname(const char *name);

// ---- The server's names -----------------------------------------------------------------------

char *getozkname(void);
char *getuncozkname(void);
int listenerr(void);
char **getextraozknames(int *count);
int getextraozknamecnt(void);
void free_name_list(char **list);
// Request 1 registers (once), 2 deletes, others add; type 1 unique, 2 group.
void PostName(int request, const char *name, int suffix, int type);

// One entry of the server's name table in the shared-memory header: 15 entries of
// NB_NAMEENTRY_SIZE bytes at SC_NAMETABLE.
#define NB_NAMETABLE_ENTRIES 15
#define NB_NAMEENTRY_SIZE 20
typedef struct NbNameEntry {
    unsigned char flags;   // bits 0-1: 1 unique, 2 group
    char name[NB_NAMELEN]; // free when name[0] is 0; suffix 0x1B stored with bytes 0, 15 swapped
    char nul;
    char pad[2];
} NbNameEntry;

#ifdef __cplusplus
}
#endif
