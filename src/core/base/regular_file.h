// ReadRegularFile reads a file that a cloned repository, another user or
// another process may control (project files, themes, /proc entries): only a
// regular file, and only up to a bound, so a FIFO cannot block the caller and
// a link to a device cannot fill memory.
#pragma once

#include <cstddef>
#include <string>

#include "core/base/error.h"

namespace velto {

inline constexpr std::size_t MaxRegularFileBytes = 4 << 20;

// The error of a missing file matches ErrNotExist; the others name the
// problem without the path (callers wrap it with theirs).
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit = MaxRegularFileBytes);
// ReadOpenedFile is the same for a file already opened (O_NONBLOCK, so that
// a FIFO did not block the open); name only goes into messages.
Result<std::string> ReadOpenedFile(int fd, const std::string& name, std::size_t limit = MaxRegularFileBytes);

}  // namespace velto
