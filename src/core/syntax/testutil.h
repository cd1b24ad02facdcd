// Test helper: describe the spans of lines as "class:text" words.
#pragma once

#include <string>

#include "core/base/utf8.h"
#include "core/syntax/syntax.h"

namespace velto::syntax::testing {

inline std::string Describe(std::string_view line, const Spans& spans) {
  std::u32string l = utf8::Decode(line);
  std::string out;
  for (const auto& sp : spans) {
    if (!out.empty()) out += ' ';
    out += std::string(ClassName(sp.Class)) + ":" +
           utf8::Encode(std::u32string_view(l).substr(static_cast<std::size_t>(sp.Start),
                                                       static_cast<std::size_t>(sp.End - sp.Start)));
  }
  return out;
}

// Lines runs a scanner over text and describes every line, joined by " | ".
inline std::string Lines(std::string_view text, const LineScan& scan) {
  auto all = ScanLines(text, scan);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (i) out += " | ";
    out += Describe(line, all[i]);
    pos = nl + 1;
  }
  return out;
}

}  // namespace velto::syntax::testing
