// Unix-domain sockets: streams, listeners, datagrams, their addresses, peer
// credentials and ancillary data.
#pragma once

#include "vesk/std/os/unix/net/addr.hpp"
#include "vesk/std/os/unix/net/ancillary.hpp"
#include "vesk/std/os/unix/net/datagram.hpp"
#include "vesk/std/os/unix/net/stream.hpp"
#include "vesk/std/os/unix/net/ucred.hpp"
