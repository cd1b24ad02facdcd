// ReadConfigFile reads a configuration file that a cloned repository or
// another user may control: only a regular file, and only up to a bound, so
// a FIFO cannot block start-up and a link to a device cannot fill memory.
#pragma once

#include <cstddef>
#include <string>

#include "core/base/error.h"

namespace velto {

inline constexpr std::size_t MaxConfigBytes = 4 << 20;

// The error of a missing file matches ErrNotExist; the others name the
// problem without the path (callers wrap it with theirs).
Result<std::string> ReadConfigFile(const std::string& path, std::size_t limit = MaxConfigBytes);
// ReadOpenedFile is the same for a file already opened (O_NONBLOCK, so that
// a FIFO did not block the open); name only goes into messages.
Result<std::string> ReadOpenedFile(int fd, const std::string& name, std::size_t limit = MaxConfigBytes);

}  // namespace velto
