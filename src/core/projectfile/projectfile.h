// Write saves a project file atomically: a temporary file beside it, then
// one rename, so a reader never sees half a file.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace velto::projectfile {

Status Write(const std::string& path, std::string_view data);

}  // namespace velto::projectfile
