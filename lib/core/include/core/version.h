// The product's version text. It starts with the four-character what-string marker "@(#)" so
// that what(1)-style tools find it in a binary; programs that print it leave the marker and the
// blanks after it out.
#pragma once

#define OZKID "@(#)  LAN Manager server for Linux, version 1.0"
