// The credentials of the process at the other end of a Unix-domain stream.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"

namespace vesk::std::os::unix::net {

struct UCred {
  u32 uid;
  u32 gid;
  core::Option<i32> pid;  // always present on Linux
  // UCred { uid: .., gid: .., pid: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::os::unix::net
