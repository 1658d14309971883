// The datagram call of the NetBIOS unit that remote mailslot writes use.
#pragma once

#include "core/netbios.h"
