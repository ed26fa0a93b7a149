// The Unix-only file calls: symbolic links, owners and the root directory.
// The other Unix extensions (modes, stat fields, positioned reads and
// writes, custom open flags) are members of the fs types themselves.
#pragma once

#include "vesk/std/fs.hpp"

namespace vesk::std::os::unix::fs {

using path::Path;

// A symbolic link named link whose target is original (not checked).
VESK_API io::Result<Unit> symlink(Path original, Path link);
// chown, fchown and lchown; None leaves that id as it is.
VESK_API io::Result<Unit> chown(Path path, core::Option<u32> uid, core::Option<u32> gid);
VESK_API io::Result<Unit> fchown(fd::BorrowedFd fd, core::Option<u32> uid, core::Option<u32> gid);
VESK_API io::Result<Unit> lchown(Path path, core::Option<u32> uid, core::Option<u32> gid);
VESK_API io::Result<Unit> chroot(Path path);

}  // namespace vesk::std::os::unix::fs
