// The JavaScript and JSON colouring scanners, and their registration.
#pragma once

#include "core/syntax/syntax.h"

namespace velto::jslang {

// JavaScript carry bits. FlatTemplate: inside a template literal nested
// deeper than the carry holds, coloured as string up to its backtick. The
// higher bits hold the open template literals and JSX elements.
inline constexpr syntax::Carry InComment = 1, FlatTemplate = 2, Past = 4;

// JavaScript, with JSX.
syntax::Carry ScanJavaScript(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
// TypeScript: JavaScript's scan with TypeScript's words, without JSX (where
// <T> is a type argument), and with JSX for .tsx.
syntax::Carry ScanTypeScript(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
syntax::Carry ScanTSX(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
// The carries alone, for lines stored together (syntax::RunCarries).
void CarriesJavaScript(std::string_view text, int lines, syntax::Carry in, syntax::Carry* out);
void CarriesTypeScript(std::string_view text, int lines, syntax::Carry in, syntax::Carry* out);
void CarriesTSX(std::string_view text, int lines, syntax::Carry in, syntax::Carry* out);
syntax::Carry ScanJSON(std::u32string_view line, syntax::Carry in, syntax::Spans& out);
std::vector<syntax::Spans> Highlight(std::string_view text);
std::vector<syntax::Spans> HighlightJSON(std::string_view text);
// RegisterLanguages registers javascript and json, replacing earlier entries.
void RegisterLanguages();

}  // namespace velto::jslang
