// Message buffers of the name server's transport. A received message lies in a buffer whose
// 16-byte header holds the kind word, so comm_free_message finds the whole buffer from the
// message pointer alone:
//   kind 5, datagram: kind word, the 12-byte device header, then the 576-byte packet area (the
//           message);
//   kind 6, TCP: kind word, room, then the message body as read from the connection.
// A message handed to the send operations keeps MSGBUF_SEND_ROOM writable bytes in front of it
// for the association header and the frame length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/ux.h"

#define MSGBUF_KIND_DATAGRAM 5
#define MSGBUF_KIND_TCP 6
#define MSGBUF_HEADER 16
#define MSGBUF_DEVICE_HEADER 12
#define MSGBUF_PACKET_AREA 576
#define MSGBUF_SEND_ROOM 16

// The heaps the buffers come from (made by the transport's start-up).
extern UxHeap MsgBufDatagramHeap;
extern UxHeap MsgBufTcpHeap;

// A zeroed buffer of the kind with room for length message bytes; returns the message pointer
// (raises 0xC0000017 on exhaustion).
uint8_t *msgbuf_alloc(uint32_t kind, size_t length);
// The kind word of a received message.
uint32_t msgbuf_kind(const void *message);
// The device header in front of a datagram's packet area.
uint8_t *msgbuf_device_header(void *message);
// Releases the whole buffer of a received message; null does nothing.
void comm_free_message(void *message);
