// The JavaScript and JSON colouring scanners, and their registration.
#pragma once

#include "core/syntax/syntax.h"

namespace velto::jslang {

// JavaScript carry bits.
inline constexpr syntax::Carry InComment = 1, InTemplate = 2, Past = 4;

syntax::Carry ScanJavaScript(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
syntax::Carry ScanJSON(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
std::vector<syntax::Spans> Highlight(std::string_view text);
std::vector<syntax::Spans> HighlightJSON(std::string_view text);
// RegisterLanguages registers javascript and json, replacing earlier entries.
void RegisterLanguages();

}  // namespace velto::jslang
