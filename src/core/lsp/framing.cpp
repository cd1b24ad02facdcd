/*
 * Reads and writes single messages framed by a Content-Length header. A read collects header lines
 * up to the blank one, checks the announced size, and only then asks the reader for the body, so a
 * bad or oversized claim is refused before any of it is read. It keeps no state between calls; a
 * refused frame leaves the reader partway through the stream.
 */
#include "core/lsp/framing.h"

#include <charconv>
#include <optional>

#include "core/base/text.h"

namespace velto::lsp {

namespace {

constexpr std::string_view kLength = "Content-Length";

// parseSize accepts an optionally signed decimal integer.
std::optional<long long> parseSize(std::string_view v) {
  // from_chars takes a minus but no plus, so one plus is dropped here.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be used up: "1e3" stops after the 1 and is refused.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<std::string> Framing::ReadMessage(jsonrpc::Reader& r) {
  std::optional<std::string> length;
  for (int lines = 0;; ++lines) {
    // Allows 32 fields and the blank line after them, which is read with lines at 32.
    if (lines > MaxHeaderLines) {  // that many fields and still no blank line
      return Fail(Errorf("lsp: reading the header: more than {} header lines", MaxHeaderLines));
    }
    std::string line;
    if (auto st = r.ReadLine(line, MaxHeaderLine); !st) {
      // End of stream before or inside the header is a plain end.
      if (Is(st.error(), jsonrpc::ErrEOF)) return Fail(st.error());
      return Fail(Wrap(st.error(), "lsp: reading the header"));
    }
    std::string_view l(line);
    // The line still ends with its line feed; the carriage return before it is optional.
    l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) break;
    auto colon = l.find(':');
    if (colon == std::string_view::npos) {
      return Fail(Wrap(Errorf("malformed MIME header line: {}", Quote(l)), "lsp: reading the header"));
    }
    // The first length wins and later ones are ignored.
    if (!length && EqualFoldASCII(Trim(l.substr(0, colon), " \t"), kLength)) {
      length = std::string(Trim(l.substr(colon + 1), " \t"));
    }
  }
  if (!length || length->empty()) return Fail(Errorf("lsp: the frame has no {} header", kLength));
  auto n = parseSize(*length);
  if (!n || *n < 0) return Fail(Errorf("lsp: {} is {}, which is not a size", kLength, Quote(*length)));
  if (static_cast<unsigned long long>(*n) > MaxMessage) {
    return Fail(Error(fmt::format("{}: {} bytes", ErrMessageTooLarge.Text(), *n), ErrMessageTooLarge));
  }
  std::string body;
  if (auto st = r.ReadFull(static_cast<std::size_t>(*n), body); !st) {
    return Fail(Wrap(st.error(), "lsp: reading a {}-byte body", *n));
  }
  return body;
}

Status Framing::WriteMessage(jsonrpc::Stream& w, std::string_view body) {
  // If this write fails, the body is not attempted.
  if (auto st = w.Write(fmt::format("{}: {}\r\n\r\n", kLength, body.size())); !st) {
    return Fail(Wrap(st.error(), "lsp: writing the header"));
  }
  if (auto st = w.Write(body); !st) return Fail(Wrap(st.error(), "lsp: writing the body"));
  return {};
}

}  // namespace velto::lsp
