// Messages with priorities on FIFOs, standing in for STREAMS messages at a priority band on the
// mailslot FIFOs. A message is one write(2) of a frame {u16 magic, u16 body length, u16
// priority} and its body, at most PIPE_BUF bytes in all, so writers never interleave and a full
// FIFO refuses the whole message (EAGAIN) instead of taking part of it.
//
// The reader drains every complete frame into a queue of its descriptor, ordered by priority
// (higher first, arrival order within one priority). A frame that is not one of ours (magic,
// length, priority) makes the reader drop what it holds unparsed and what is readable now, so
// the FIFO starts at a write boundary again. Queued messages are read without waiting.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FIFOMSG_MAGIC 0x534D
#define FIFOMSG_HDR 6
#define FIFOMSG_MAXFRAME 4096
#define FIFOMSG_MAXBODY (FIFOMSG_MAXFRAME - FIFOMSG_HDR)
#define FIFOMSG_MAXPRI 9

// Sends one message at a priority: 0, or -1 with errno (EAGAIN the FIFO is full, nothing sent;
// ERANGE body or priority too large; EPIPE no reader, without raising SIGPIPE).
int fifo_send(int fd, const void *body, size_t len, int priority);

// Moves every complete frame readable now into the queue of fd (non-blocking descriptor): the
// number of messages queued, or -1 with errno for a read failure other than EAGAIN.
int fifo_fill(int fd);

// Takes the first message (fills the queue first): up to room bytes go to buf and the rest of
// the message is discarded. The bytes copied, or -1 with EAGAIN when no message is queued.
ssize_t fifo_recv(int fd, void *buf, size_t room, int *priority);

// Looks at the first queued message without taking it (the FIFO is not read): 1 with its full
// length and priority (up to room bytes copied to buf, which may be null), 0 when none.
int fifo_peek(int fd, void *buf, size_t room, size_t *len, int *priority);

// Number of queued messages (the FIFO is not read; fifo_fill first to count it too).
int fifo_nmsg(int fd);

// 1 when fd has queued messages, without reading the FIFO. fifo_heldcount is the number of
// descriptors with queued messages (a cheap test for poll loops).
int fifo_held(int fd);
int fifo_heldcount(void);

// Forgets the queue of fd; call before closing it.
void fifo_forget(int fd);

#ifdef __cplusplus
}
#endif
