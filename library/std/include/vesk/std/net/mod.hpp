// Networking: IP and socket addresses with their parser and printer, name
// resolution, and TCP and UDP sockets.
#pragma once

#include "vesk/std/net/ip_addr.hpp"
#include "vesk/std/net/parser.hpp"
#include "vesk/std/net/socket_addr.hpp"
#include "vesk/std/net/to_socket_addrs.hpp"
#include "vesk/std/net/shutdown.hpp"
#include "vesk/std/net/tcp.hpp"
#include "vesk/std/net/udp.hpp"

namespace vesk::std::net {

using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using ip_addr::Ipv6MulticastScope;
using parser::AddrKind;
using parser::AddrParseError;
using socket_addr::SocketAddr;
using socket_addr::SocketAddrV4;
using socket_addr::SocketAddrV6;

}  // namespace vesk::std::net
