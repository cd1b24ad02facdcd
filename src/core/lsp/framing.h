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
// The longest header line and the most lines in one header block: a server
// that sends more is not speaking the protocol.
inline constexpr std::size_t MaxHeaderLine = 8u << 10;
inline constexpr int MaxHeaderLines = 32;

class Framing : public jsonrpc::Framer {
 public:
  Result<std::string> ReadMessage(jsonrpc::Reader& r) override;
  Status WriteMessage(jsonrpc::Stream& w, std::string_view body) override;
};

}  // namespace velto::lsp
