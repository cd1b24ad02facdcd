// The protocol's value types that the editor uses, the conversions between
// paths and file URIs and between character and UTF-16 columns, and the
// decoders of the server's answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.h"
#include "core/base/units.h"

namespace velto::lsp {

struct Position {
  int Line = 0;
  UTF16Col Character;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position Start, End;
  bool operator==(const Range&) const = default;
};

struct Location {
  std::string URI;
  lsp::Range Range;
  bool operator==(const Location&) const = default;
};

// A diagnostic's message is kept to this many bytes (cut at a character,
// then "…"): it is drawn and compared on every keystroke.
inline constexpr std::size_t MaxDiagnosticMessage = 4096;

struct Diagnostic {
  lsp::Range Range;
  int Severity = 0;  // 1 error, 2 warning, 3 information, 4 hint, 0 absent
  std::string Source;
  std::string Message;
};

enum class CompletionItemKind : int {};
enum class SymbolKind : int {};
// The short names shown beside completion entries and symbols.
std::string_view String(CompletionItemKind k);
std::string_view String(SymbolKind k);

struct CompletionItem {
  std::string Label;
  CompletionItemKind Kind{0};
  std::string Detail;
  std::string SortText;
  std::string FilterText;
  std::string InsertText;
  int InsertTextFormat = 0;  // 2: InsertText is a snippet; else plain text
  // Insertion is the text to insert: InsertText, else Label.
  const std::string& Insertion() const { return InsertText.empty() ? Label : InsertText; }
};

// Symbol is a flattened document or workspace symbol.
struct Symbol {
  std::string Name;
  SymbolKind Kind{0};
  std::string Container;
  int Depth = 0;
  Location Loc;
};

// Paths and URIs.
std::string CanonicalPath(std::string_view path);
std::string PathToURI(std::string_view path);
std::string URIToPath(std::string_view uri);

// Columns: code points against UTF-16 units in one line's text.
UTF16Col RuneToUTF16(std::string_view line, CharCol column);
CharCol UTF16ToRune(std::string_view line, UTF16Col column);

// TextPosition is a place in a document as the editor has it: a line, and a
// column in characters of that line's text, which the client sends in
// UTF-16 units. LineText need only live as long as the call it is given to.
struct TextPosition {
  std::string Path;
  int Line = 0;
  CharCol Column;
  std::string_view LineText;
};

// stripSnippetPlaceholders reduces snippet syntax to plain text: tab stops
// vanish, placeholders leave their default text.
std::string stripSnippetPlaceholders(std::string_view text);

// Decoders of raw results (the raw JSON value the connection returned).
Result<std::vector<CompletionItem>> decodeCompletion(const nlohmann::json& raw);
Result<std::vector<Location>> decodeLocations(const nlohmann::json& raw);
Result<std::string> decodeHover(const nlohmann::json& raw);
Result<std::vector<Symbol>> decodeDocumentSymbols(const nlohmann::json& raw, const std::string& uri);
Result<std::vector<Symbol>> decodeWorkspaceSymbols(const nlohmann::json& raw);
Result<std::vector<Diagnostic>> decodeDiagnostics(const nlohmann::json& list);

}  // namespace velto::lsp
