// Base64 (RFC 4648, the standard alphabet with padding), as the terminal
// clipboard sequence (OSC 52) carries its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

std::string Base64Encode(std::string_view bytes);
// Base64Decode answers nothing for text that is not base64 (padding may be
// left out).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace velto
