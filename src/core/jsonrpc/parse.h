// ParseJSON reads JSON text that came from outside (a peer's message, a
// value a peer sent earlier) into a value, refusing nesting deeper than
// MaxDepth before it is built: the value's copy, comparison and dump recurse
// once per level, and a long run of "[" would overflow the thread's stack.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.h"

namespace velto::jsonrpc {

inline constexpr int MaxDepth = 512;

// ParseJSON fails with "not JSON" or "nested deeper than 512 levels". Bytes
// that are not UTF-8 and escapes of half a surrogate pair are read as U+FFFD.
Result<nlohmann::json> ParseJSON(std::string_view text);

// RepairText is JSON text with each byte that is not UTF-8 and each
// escape of half a surrogate pair replaced by U+FFFD.
std::string RepairText(std::string_view text);

}  // namespace velto::jsonrpc
