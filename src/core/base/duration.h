// Durations written as "500ms", "2s", "1m30s": parsing and canonical text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace velto {

using Duration = std::chrono::nanoseconds;

Result<Duration> ParseDuration(std::string_view s);
std::string FormatDuration(Duration d);

}  // namespace velto
