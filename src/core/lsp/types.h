// The protocol's value types that the editor uses, the conversions between
// paths and file URIs and between character and UTF-16 columns, and the
// decoders of the server's answers.
#pragma once

#include <cstdint>
#include <optional>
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
  // Raw is the diagnostic as the server sent it (its code, its data), given
  // back when asking for the fixes of it; empty when it was too large to keep.
  std::string Raw;
};
// A diagnostic larger than this is not kept whole for code actions.
inline constexpr std::size_t MaxDiagnosticRaw = 16384;

// TextEdit replaces Range (in the text as the server knows it) with NewText.
struct TextEdit {
  lsp::Range Range;
  std::string NewText;
  bool operator==(const TextEdit&) const = default;
};

// DocumentEdit is one file's part of a workspace edit: Version is the
// document's version the edits were made for (0 when the server gave none).
struct DocumentEdit {
  std::string URI;
  int Version = 0;
  std::vector<TextEdit> Edits;
};

// FileOperation is a file a workspace edit creates, renames or deletes,
// with the server's options for a file that is, or is not, there.
struct FileOperation {
  enum class Kind { Create, Rename, Delete };
  Kind Op = Kind::Create;
  std::string Path;     // the file created, renamed or deleted (a path, not a URI)
  std::string NewPath;  // a rename's new path
  bool Overwrite = false, IgnoreIfExists = false;      // create, rename
  bool Recursive = false, IgnoreIfNotExists = false;  // delete
  // At is how many of the edit's Documents come before it.
  std::size_t At = 0;
  // Describe is the operation in words: "create P", "rename A to B", "delete P".
  std::string Describe() const;
  bool operator==(const FileOperation&) const = default;
};

// WorkspaceEdit is what a rename or a code action changes: text edits by
// file, and the files it creates, renames or deletes, in their order.
struct WorkspaceEdit {
  std::vector<DocumentEdit> Documents;
  std::vector<FileOperation> FileOperations;
  bool Empty() const { return Documents.empty() && FileOperations.empty(); }
};

// Command is a command the server runs for the client (workspace/executeCommand).
struct Command {
  std::string Title;
  std::string Name;       // the command's id
  std::string Arguments;  // raw JSON list, empty for none
};

// CodeAction is a quick fix or a source action offered at a place.
struct CodeAction {
  std::string Title;
  std::string Kind;  // "quickfix", "source.organizeImports", ...
  bool HasEdit = false;
  WorkspaceEdit Edit;
  std::optional<lsp::Command> Run;
  std::string Disabled;  // why it cannot be applied now, if so
};

// SignatureHelp is the signature of the call around the cursor, with the
// parameter being typed marked by its place in Label (bytes).
struct SignatureHelp {
  std::string Label;
  std::size_t ParamStart = 0, ParamEnd = 0;  // empty when no parameter is active
  bool Empty() const { return Label.empty(); }
};

// PrepareRename says whether a symbol at a place can be renamed, and its
// current name.
struct PrepareRename {
  bool Ok = false;
  lsp::Range Range;
  std::string Placeholder;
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
  // Edits elsewhere that go with the insertion (an import), once resolved.
  std::vector<TextEdit> AdditionalEdits;
  // Raw is the item as the server sent it, for completionItem/resolve.
  std::string Raw;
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
Result<WorkspaceEdit> decodeWorkspaceEdit(const nlohmann::json& raw);
Result<std::vector<TextEdit>> decodeTextEdits(const nlohmann::json& raw);
Result<std::vector<CodeAction>> decodeCodeActions(const nlohmann::json& raw);
Result<CompletionItem> decodeCompletionItem(const nlohmann::json& raw);
Result<SignatureHelp> decodeSignatureHelp(const nlohmann::json& raw);
Result<PrepareRename> decodePrepareRename(const nlohmann::json& raw);

}  // namespace velto::lsp
