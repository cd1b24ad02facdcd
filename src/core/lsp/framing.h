// Framing cuts Language Server Protocol messages out of a byte stream: a
// Content-Length header block, a blank line, then that many bytes of JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/jsonrpc/conn.h"

namespace velto::lsp {

inline const Error ErrMessageTooLarge = NewError("lsp: message too large");
inline const Error& ErrClosed = jsonrpc::ErrClosed;

// The largest body accepted (64 MiB).
inline constexpr std::size_t MaxMessage = 64u << 20;

class Framing : public jsonrpc::Framer {
 public:
  Result<std::string> ReadMessage(jsonrpc::Reader& r) override;
  Status WriteMessage(jsonrpc::Stream& w, std::string_view body) override;
};

}  // namespace velto::lsp
