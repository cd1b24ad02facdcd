#include "core/lsp/types.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/jsonrpc/conn.h"

namespace velto::lsp {

using nlohmann::json;

// Every kind the protocol has, each in a word short enough for the
// completion box and the symbol lists.
std::string_view String(CompletionItemKind k) {
  switch (static_cast<int>(k)) {
    case 1: return "text";
    case 2: return "method";
    case 3: return "func";
    case 4: return "new";
    case 5: return "field";
    case 6: return "var";
    case 7: return "class";
    case 8: return "iface";
    case 9: return "module";
    case 10: return "prop";
    case 11: return "unit";
    case 12: return "value";
    case 13: return "enum";
    case 14: return "kw";
    case 15: return "snip";
    case 16: return "color";
    case 17: return "file";
    case 18: return "ref";
    case 19: return "folder";
    case 20: return "member";
    case 21: return "const";
    case 22: return "struct";
    case 23: return "event";
    case 24: return "op";
    case 25: return "typar";
    default: return "?";
  }
}

std::string_view String(SymbolKind k) {
  switch (static_cast<int>(k)) {
    case 1: return "file";
    case 2: return "module";
    case 3: return "namespace";
    case 4: return "package";
    case 5: return "class";
    case 6: return "method";
    case 7: return "property";
    case 8: return "field";
    case 9: return "new";
    case 10: return "enum";
    case 11: return "interface";
    case 12: return "func";
    case 13: return "var";
    case 14: return "const";
    case 15: return "string";
    case 16: return "number";
    case 17: return "boolean";
    case 18: return "array";
    case 19: return "object";
    case 20: return "key";
    case 21: return "null";
    case 22: return "case";
    case 23: return "struct";
    case 24: return "event";
    case 25: return "operator";
    case 26: return "type param";
    default: return "";
  }
}

std::string CanonicalPath(std::string_view p) { return path::CanonicalPath(p); }

namespace {

// Bytes that may stand in a URI as they are. '/' and ':' are kept so the path stays readable,
// while '%', '#' and '?' are not, since URIToPath gives them a meaning. Bytes above 127 are
// refused too, so UTF-8 text is escaped byte by byte.
bool unreserved(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ',':
    case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PathToURI(std::string_view p) {
  std::string c = CanonicalPath(p);
  // A file URI needs a rooted path, so "C:/x" becomes "/C:/x"; URIToPath takes that slash off
  // again.
  if (c.empty() || c[0] != '/') c.insert(c.begin(), '/');
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + c.size());
  // The byte must be unsigned: a negative char would make ch >> 4 a negative index into hex. A
  // space, 0x20, gives the digits 2 and 0, so "%20".
  for (unsigned char ch : c) {
    if (unreserved(ch)) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string URIToPath(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  std::string scheme = LowerASCII(uri.substr(0, colon));
  if (scheme != "file") return std::string(uri);
  std::string_view rest = uri.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  auto decoded = PercentDecode(rest);
  if (!decoded) return std::string(uri);
  std::string path = std::move(*decoded);
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  return path;
}

// Counts the UTF-16 units of the characters before column: for an emoji followed by "a", column 1
// gives 2. A column past the end gives the length of the whole line, and a negative one gives 0.
UTF16Col RuneToUTF16(std::string_view line, CharCol column) {
  int units = 0;
  for (int i = 0; i < column.value && !line.empty(); ++i) {
    auto d = utf8::DecodeRune(line);
    units += utf8::UTF16Len(d.rune);
    line.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return UTF16Col(units);
}

CharCol UTF16ToRune(std::string_view line, UTF16Col column) {
  int units = 0, runes = 0;
  while (!line.empty()) {
    // A column inside a surrogate pair moves to the character after it: with an emoji first, unit
    // 1 gives 1, the same as unit 2.
    if (units >= column.value) return CharCol(runes);
    auto d = utf8::DecodeRune(line);
    units += utf8::UTF16Len(d.rune);
    line.remove_prefix(static_cast<std::size_t>(d.size));
    ++runes;
  }
  return CharCol(runes);
}

// Reduces a snippet to the text to insert, keeping the defaults of its placeholders: "foo(${1:x},
// $2)$0" becomes "foo(x, )".
std::string stripSnippetPlaceholders(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '$') {
      out += t[i];
      continue;
    }
    if (i + 1 >= t.size() || t[i + 1] != '{') {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      // Steps back by one because the loop adds one. With no digits after it only the '$' is
      // dropped, so "$name" gives "name".
      i = j - 1;
      continue;
    }
    auto close = t.find('}', i + 2);
    // An unclosed placeholder ends the text; what came before it is kept.
    if (close == std::string_view::npos) break;
    auto colon = t.find(':', i + 2);
    // The colon must come before the closing brace: in "${1} a:b" it belongs to later text, and
    // the placeholder has no default.
    if (colon != std::string_view::npos && colon < close) out.append(t.substr(colon + 1, close - colon - 1));
    i = close;
  }
  return out;
}

std::string FileOperation::Describe() const {
  switch (Op) {
    case Kind::Create: return "create " + Path;
    case Kind::Rename: return "rename " + Path + " to " + NewPath;
    case Kind::Delete: return "delete " + Path;
  }
  return "";
}

// Decoding follows the usual JSON-to-record rules: missing keys and nulls
// leave the zero value, a value of the wrong type is an error.
namespace {

Error typeError(std::string_view key, std::string_view want, const json& got) {
  return Errorf("{}: expected {}, found {}", key, want, got.type_name());
}

Status getString(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(typeError(key, "a string", *it));
  out = it->get<std::string>();
  return {};
}

Status getInt(const json& o, const char* key, int& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  // A number written as 1.0 is a float to the JSON library and is refused.
  if (!it->is_number_integer()) return Fail(typeError(key, "an integer", *it));
  // Read as 64 bits first, so 3000000000 is reported as out of range and not cut to another
  // number.
  auto v = it->get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return Fail(Errorf("{}: {} is out of range", key, v));
  out = static_cast<int>(v);
  return {};
}

Status getBool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Fail(typeError(key, "true or false", *it));
  out = it->get<bool>();
  return {};
}

// find on a value that is not an object just answers end(), so without this check a number or a
// list would pass for an empty record.
Status needObject(const json& v, std::string_view what) {
  if (!v.is_object()) return Fail(typeError(what, "an object", v));
  return {};
}

// Leaves the enclosing function, or lambda, with the error if expr failed. The do/while makes it a
// single statement, so it can follow an if without braces.
#define TRY(expr)                          \
  do {                                     \
    if (auto st_ = (expr); !st_) return Fail(st_.error()); \
  } while (0)

Status decodePosition(const json& v, Position& p) {
  if (v.is_null()) return {};
  TRY(needObject(v, "position"));
  TRY(getInt(v, "line", p.Line));
  // The column is stored in UTF-16 units as sent; converting it needs the text of the line, which
  // is not at hand here.
  return getInt(v, "character", p.Character.value);
}

Status decodeRange(const json& o, const char* key, Range& r) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  TRY(needObject(*it, key));
  if (auto s = it->find("start"); s != it->end()) TRY(decodePosition(*s, r.Start));
  if (auto e = it->find("end"); e != it->end()) TRY(decodePosition(*e, r.End));
  return {};
}

Status decodeLocation(const json& v, Location& l) {
  if (v.is_null()) return {};
  TRY(needObject(v, "location"));
  TRY(getString(v, "uri", l.URI));
  return decodeRange(v, "range", l.Range);
}

Status decodeTextEdit(const json& v, TextEdit& e) {
  TRY(needObject(v, "text edit"));
  TRY(decodeRange(v, "range", e.Range));
  return getString(v, "newText", e.NewText);
}

template <typename T, typename F>
Result<std::vector<T>> decodeList(const json& raw, F one);

Status decodeItem(const json& v, CompletionItem& c) {
  if (v.is_null()) return {};
  TRY(needObject(v, "completion item"));
  int kind = 0;
  TRY(getString(v, "label", c.Label));
  TRY(getInt(v, "kind", kind));
  c.Kind = CompletionItemKind{kind};
  TRY(getString(v, "detail", c.Detail));
  TRY(getString(v, "sortText", c.SortText));
  TRY(getString(v, "filterText", c.FilterText));
  TRY(getInt(v, "insertTextFormat", c.InsertTextFormat));
  TRY(getString(v, "insertText", c.InsertText));
  if (auto it = v.find("additionalTextEdits"); it != v.end() && !it->is_null()) {
    auto edits = decodeList<TextEdit>(*it, decodeTextEdit);
    if (!edits) return Fail(edits.error());
    c.AdditionalEdits = std::move(*edits);
  }
  // Kept only where the server has more to say of the item on resolving.
  if (v.contains("data")) c.Raw = jsonrpc::DumpJSON(v);
  return {};
}

Status decodeSymbolInformation(const json& v, Symbol& s) {
  if (v.is_null()) return {};
  TRY(needObject(v, "symbol"));
  int kind = 0;
  TRY(getString(v, "name", s.Name));
  TRY(getInt(v, "kind", kind));
  s.Kind = SymbolKind{kind};
  TRY(getString(v, "containerName", s.Container));
  if (auto it = v.find("location"); it != v.end()) TRY(decodeLocation(*it, s.Loc));
  return {};
}

// A range equal to the default one is taken as not given.
bool zero(const Range& r) { return r == Range{}; }

Status flatten(const json& nodes, const std::string& uri, const std::string& parent, int depth,
               std::vector<Symbol>& out) {
  if (nodes.is_null()) return {};
  if (!nodes.is_array()) return Fail(typeError("children", "a list", nodes));
  if (depth > 256) return Fail(NewError("symbols nested too deeply"));
  // Siblings go in the order of the text (servers sort them by name), by
  // the place each is shown at.
  std::vector<std::pair<Position, const json*>> order;
  for (const json& n : nodes) {
    if (n.is_null()) continue;
    TRY(needObject(n, "symbol"));
    Range range, selection;
    TRY(decodeRange(n, "range", range));
    TRY(decodeRange(n, "selectionRange", selection));
    order.emplace_back(zero(selection) ? range.Start : selection.Start, &n);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first.Line != b.first.Line ? a.first.Line < b.first.Line
                                        : a.first.Character.value < b.first.Character.value;
  });
  for (const auto& [start, node] : order) {
    const json& n = *node;
    Symbol s;
    int kind = 0;
    TRY(getString(n, "name", s.Name));
    TRY(getInt(n, "kind", kind));
    s.Kind = SymbolKind{kind};
    std::string detail;
    TRY(getString(n, "detail", detail));
    Range range, selection;
    TRY(decodeRange(n, "range", range));
    TRY(decodeRange(n, "selectionRange", selection));
    s.Container = parent;
    s.Depth = depth;
    s.Loc = Location{uri, zero(selection) ? range : selection};
    // A child's container is its parent's whole name (Outer.Inner), so
    // that two members of one name in two classes tell apart.
    std::string qualified = parent.empty() ? s.Name : parent + "." + s.Name;
    out.push_back(std::move(s));
    if (auto c = n.find("children"); c != n.end()) TRY(flatten(*c, uri, qualified, depth + 1, out));
  }
  return {};
}

template <typename T, typename F>
Result<std::vector<T>> decodeList(const json& raw, F one) {
  std::vector<T> out;
  // A null result means nothing was found and gives an empty list, not an error.
  if (raw.is_null()) return out;
  if (!raw.is_array()) return Fail(typeError("result", "a list", raw));
  out.reserve(raw.size());
  for (const json& v : raw) {
    T item;
    // A null entry succeeds in the decoders used here and leaves a blank item, so the list keeps
    // its length; flatten skips such entries instead.
    if (auto st = one(v, item); !st) return Fail(st.error());
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

Result<std::vector<CompletionItem>> decodeCompletion(const json& raw) {
  // The lambda gathers the early returns, so one place below adds the context to whichever error
  // occurs.
  auto r = [&]() -> Result<std::vector<CompletionItem>> {
    if (raw.is_null() || raw.is_array()) return decodeList<CompletionItem>(raw, decodeItem);
    if (!raw.is_object()) return Fail(typeError("result", "a completion list", raw));
    // The flag is checked for its type but not passed on, so callers cannot tell a partial list
    // from a full one.
    if (auto it = raw.find("isIncomplete"); it != raw.end() && !it->is_null() && !it->is_boolean()) {
      return Fail(typeError("isIncomplete", "a boolean", *it));
    }
    auto it = raw.find("items");
    if (it == raw.end()) return std::vector<CompletionItem>{};
    return decodeList<CompletionItem>(*it, decodeItem);
  }();
  if (!r) return Fail(Wrap(r.error(), "lsp: unreadable completion result"));
  return r;
}

Result<std::vector<Location>> decodeLocations(const json& raw) {
  Result<std::vector<Location>> r;
  if (raw.is_null() || raw.is_array()) {
    r = decodeList<Location>(raw, decodeLocation);
  } else {
    // A single location may come without a list around it and becomes a list of one.
    Location l;
    if (auto st = decodeLocation(raw, l); !st) {
      r = Fail(st.error());
    } else {
      r = std::vector<Location>{std::move(l)};
    }
  }
  if (!r) return Fail(Wrap(r.error(), "lsp: unreadable definition result"));
  return r;
}

Result<std::string> decodeHover(const json& raw) {
  if (raw.is_null()) return std::string();
  auto r = [&]() -> Result<std::string> {
    TRY(needObject(raw, "hover"));
    auto c = raw.find("contents");
    if (c == raw.end() || c->is_null()) return std::string();
    // Only the object form is read; contents given as a plain string or a list is an error.
    TRY(needObject(*c, "contents"));
    std::string kind, value;
    TRY(getString(*c, "kind", kind));
    TRY(getString(*c, "value", value));
    Range ignored;
    TRY(decodeRange(raw, "range", ignored));
    return value;
  }();
  if (!r) return Fail(jsonrpc::UnreadableResult(r.error()));
  return r;
}

Result<std::vector<Symbol>> decodeDocumentSymbols(const json& raw, const std::string& uri) {
  // Servers answer with either a tree or a flat list, and selectionRange on the first entry marks
  // the tree. The empty test must come before front(), which needs an element.
  bool nested = raw.is_array() && !raw.empty() && raw.front().is_object() && raw.front().contains("selectionRange");
  if (nested) {
    // A single entry that is not an object sends the whole list to the flat decoder.
    for (const json& v : raw) nested = nested && v.is_object();
  }
  std::vector<Symbol> out;
  Status st;
  if (nested) {
    // Tree entries carry no URI of their own, so the one passed in is given to each symbol.
    st = flatten(raw, uri, "", 0, out);
  } else {
    auto r = decodeList<Symbol>(raw, decodeSymbolInformation);
    if (r) {
      out = std::move(*r);
    } else {
      st = Fail(r.error());
    }
  }
  if (!st) return Fail(Wrap(st.error(), "lsp: unreadable document symbols"));
  return out;
}

Result<std::vector<Symbol>> decodeWorkspaceSymbols(const json& raw) {
  auto r = decodeList<Symbol>(raw, decodeSymbolInformation);
  if (!r) return Fail(Wrap(r.error(), "lsp: unreadable workspace symbols"));
  return r;
}

Result<std::vector<Diagnostic>> decodeDiagnostics(const json& list) {
  return decodeList<Diagnostic>(list, [](const json& v, Diagnostic& d) -> Status {
    if (v.is_null()) return {};
    TRY(needObject(v, "diagnostic"));
    TRY(decodeRange(v, "range", d.Range));
    TRY(getInt(v, "severity", d.Severity));
    TRY(getString(v, "source", d.Source));
    TRY(getString(v, "message", d.Message));
    if (d.Message.size() > MaxDiagnosticMessage) d.Message = std::string(utf8::Prefix(d.Message, MaxDiagnosticMessage)) + "\u2026";
    if (std::string raw = jsonrpc::DumpJSON(v); raw.size() <= MaxDiagnosticRaw) d.Raw = std::move(raw);
    return {};
  });
}

namespace {

Status decodeDocumentEdit(const json& v, WorkspaceEdit& out) {
  TRY(needObject(v, "document change"));
  std::string kind;
  TRY(getString(v, "kind", kind));
  if (kind == "create" || kind == "delete" || kind == "rename") {
    FileOperation op;
    op.At = out.Documents.size();
    if (kind == "rename") {
      op.Op = FileOperation::Kind::Rename;
      std::string from, to;
      TRY(getString(v, "oldUri", from));
      TRY(getString(v, "newUri", to));
      op.Path = URIToPath(from);
      op.NewPath = URIToPath(to);
    } else {
      op.Op = kind == "create" ? FileOperation::Kind::Create : FileOperation::Kind::Delete;
      std::string uri;
      TRY(getString(v, "uri", uri));
      op.Path = URIToPath(uri);
    }
    if (auto o = v.find("options"); o != v.end() && !o->is_null()) {
      TRY(needObject(*o, "options"));
      TRY(getBool(*o, "overwrite", op.Overwrite));
      TRY(getBool(*o, "ignoreIfExists", op.IgnoreIfExists));
      TRY(getBool(*o, "recursive", op.Recursive));
      TRY(getBool(*o, "ignoreIfNotExists", op.IgnoreIfNotExists));
    }
    out.FileOperations.push_back(std::move(op));
    return {};
  }
  if (!kind.empty()) return Fail(Errorf("kind: unknown document change {}", Quote(kind)));
  DocumentEdit d;
  auto doc = v.find("textDocument");
  if (doc == v.end()) return Fail(NewError("textDocument: missing"));
  TRY(needObject(*doc, "textDocument"));
  TRY(getString(*doc, "uri", d.URI));
  TRY(getInt(*doc, "version", d.Version));
  auto edits = v.find("edits");
  if (edits != v.end()) {
    auto list = decodeList<TextEdit>(*edits, decodeTextEdit);
    if (!list) return Fail(list.error());
    d.Edits = std::move(*list);
  }
  out.Documents.push_back(std::move(d));
  return {};
}

Status decodeCommand(const json& v, Command& c) {
  TRY(needObject(v, "command"));
  TRY(getString(v, "title", c.Title));
  TRY(getString(v, "command", c.Name));
  if (auto a = v.find("arguments"); a != v.end() && !a->is_null()) {
    if (!a->is_array()) return Fail(typeError("arguments", "a list", *a));
    c.Arguments = jsonrpc::DumpJSON(*a);
  }
  return {};
}

}  // namespace

Result<WorkspaceEdit> decodeWorkspaceEdit(const json& raw) {
  WorkspaceEdit out;
  auto st = [&]() -> Status {
    if (raw.is_null()) return {};
    TRY(needObject(raw, "workspace edit"));
    // documentChanges, where given, is the whole edit, in order.
    if (auto dc = raw.find("documentChanges"); dc != raw.end() && !dc->is_null()) {
      if (!dc->is_array()) return Fail(typeError("documentChanges", "a list", *dc));
      for (const json& c : *dc) TRY(decodeDocumentEdit(c, out));
      return {};
    }
    if (auto ch = raw.find("changes"); ch != raw.end() && !ch->is_null()) {
      TRY(needObject(*ch, "changes"));
      for (const auto& [uri, edits] : ch->items()) {
        auto list = decodeList<TextEdit>(edits, decodeTextEdit);
        if (!list) return Fail(list.error());
        out.Documents.push_back({uri, 0, std::move(*list)});
      }
    }
    return {};
  }();
  if (!st) return Fail(Wrap(st.error(), "lsp: unreadable workspace edit"));
  return out;
}

Result<std::vector<TextEdit>> decodeTextEdits(const json& raw) {
  auto r = decodeList<TextEdit>(raw, decodeTextEdit);
  if (!r) return Fail(Wrap(r.error(), "lsp: unreadable edits"));
  return r;
}

Result<std::vector<CodeAction>> decodeCodeActions(const json& raw) {
  auto r = decodeList<CodeAction>(raw, [](const json& v, CodeAction& a) -> Status {
    TRY(needObject(v, "code action"));
    TRY(getString(v, "title", a.Title));
    // A bare command stands for an action that only runs it.
    if (auto c = v.find("command"); c != v.end() && c->is_string()) {
      Command cmd;
      TRY(decodeCommand(v, cmd));
      a.Run = std::move(cmd);
      return {};
    }
    TRY(getString(v, "kind", a.Kind));
    if (auto e = v.find("edit"); e != v.end() && !e->is_null()) {
      auto edit = decodeWorkspaceEdit(*e);
      if (!edit) return Fail(edit.error());
      a.Edit = std::move(*edit);
      a.HasEdit = true;
    }
    if (auto c = v.find("command"); c != v.end() && !c->is_null()) {
      Command cmd;
      TRY(decodeCommand(*c, cmd));
      a.Run = std::move(cmd);
    }
    if (auto d = v.find("disabled"); d != v.end() && d->is_object()) {
      TRY(getString(*d, "reason", a.Disabled));
      if (a.Disabled.empty()) a.Disabled = "not now";
    }
    return {};
  });
  if (!r) return Fail(Wrap(r.error(), "lsp: unreadable code actions"));
  return r;
}

Result<CompletionItem> decodeCompletionItem(const json& raw) {
  CompletionItem c;
  if (auto st = decodeItem(raw, c); !st) return Fail(Wrap(st.error(), "lsp: unreadable completion item"));
  return c;
}

Result<SignatureHelp> decodeSignatureHelp(const json& raw) {
  SignatureHelp out;
  auto st = [&]() -> Status {
    if (raw.is_null()) return {};
    TRY(needObject(raw, "signature help"));
    auto sigs = raw.find("signatures");
    if (sigs == raw.end() || sigs->is_null()) return {};
    if (!sigs->is_array()) return Fail(typeError("signatures", "a list", *sigs));
    if (sigs->empty()) return {};
    int active = 0, param = 0;
    TRY(getInt(raw, "activeSignature", active));
    TRY(getInt(raw, "activeParameter", param));
    if (active < 0 || static_cast<std::size_t>(active) >= sigs->size()) active = 0;
    const json& sig = (*sigs)[static_cast<std::size_t>(active)];
    TRY(needObject(sig, "signature"));
    TRY(getString(sig, "label", out.Label));
    // A signature's own active parameter wins over the answer's.
    TRY(getInt(sig, "activeParameter", param));
    auto params = sig.find("parameters");
    if (params == sig.end() || !params->is_array() || param < 0 || static_cast<std::size_t>(param) >= params->size())
      return {};
    const json& p = (*params)[static_cast<std::size_t>(param)];
    TRY(needObject(p, "parameter"));
    auto label = p.find("label");
    if (label == p.end()) return {};
    if (label->is_string()) {
      // A label given as text is found in the signature's label.
      std::string text = label->get<std::string>();
      auto at = text.empty() ? std::string::npos : out.Label.find(text);
      if (at != std::string::npos) {
        out.ParamStart = at;
        out.ParamEnd = at + text.size();
      }
    } else if (label->is_array() && label->size() == 2 && (*label)[0].is_number_integer() &&
               (*label)[1].is_number_integer()) {
      // Offsets in UTF-16 units of the signature's label.
      auto from = (*label)[0].get<std::int64_t>(), to = (*label)[1].get<std::int64_t>();
      if (from < 0 || to < from || to > static_cast<std::int64_t>(out.Label.size()) * 2) return {};
      auto byteAt = [&](std::int64_t units) {
        std::string_view rest = out.Label;
        std::int64_t n = 0;
        while (!rest.empty() && n < units) {
          auto d = utf8::DecodeRune(rest);
          n += utf8::UTF16Len(d.rune);
          rest.remove_prefix(static_cast<std::size_t>(d.size));
        }
        return out.Label.size() - rest.size();
      };
      out.ParamStart = byteAt(from);
      out.ParamEnd = byteAt(to);
    }
    return {};
  }();
  if (!st) return Fail(Wrap(st.error(), "lsp: unreadable signature help"));
  return out;
}

Result<PrepareRename> decodePrepareRename(const json& raw) {
  PrepareRename out;
  auto st = [&]() -> Status {
    if (raw.is_null()) return {};
    TRY(needObject(raw, "prepare rename"));
    out.Ok = true;
    if (raw.contains("start")) {
      // A bare range.
      TRY(decodeRange(json{{"range", raw}}, "range", out.Range));
      return {};
    }
    TRY(decodeRange(raw, "range", out.Range));
    return getString(raw, "placeholder", out.Placeholder);
  }();
  if (!st) return Fail(Wrap(st.error(), "lsp: unreadable rename answer"));
  return out;
}

}  // namespace velto::lsp
