#include "jslang/scanners.h"

#include "core/base/unicode.h"
#include "core/syntax/words.h"

namespace velto::jslang {

using syntax::Carry;
using syntax::Class;
using syntax::LineScanner;

namespace {

const syntax::WordTable& known() {
  static const syntax::WordTable t = [] {
    syntax::WordTable w;
    w.Add({"as",     "async",   "await",   "break",     "case",      "catch",     "class",    "const",
           "continue", "debugger", "default", "delete",  "do",        "else",      "export",   "extends",
           "finally", "for",     "from",    "function",  "get",       "if",        "import",   "in",
           "instanceof", "let",  "new",     "of",        "return",    "set",       "static",   "super",
           "switch",  "throw",   "try",       "typeof",    "var",       "void",     "while",
           "with",    "yield",   "enum",    "implements", "interface", "package",  "private",  "protected",
           "public"},
          Class::Keyword);
    w.Add({"true", "false", "null", "undefined", "NaN", "Infinity", "this"}, Class::Constant);
    w.Add({"Array", "ArrayBuffer", "BigInt", "Boolean", "DataView", "Date", "Error", "EvalError", "Function",
           "Intl", "JSON", "Map", "Math", "Number", "Object", "Promise", "Proxy", "RangeError", "ReferenceError",
           "Reflect", "RegExp", "Set", "String", "Symbol", "SyntaxError", "TypeError", "URIError", "WeakMap",
           "WeakRef", "WeakSet", "globalThis", "parseInt", "parseFloat", "isNaN", "isFinite", "encodeURIComponent",
           "decodeURIComponent", "structuredClone", "queueMicrotask", "setTimeout", "clearTimeout", "setInterval",
           "clearInterval", "process", "Buffer", "console", "require", "module", "exports", "__dirname",
           "__filename", "setImmediate", "clearImmediate", "fetch", "URL", "URLSearchParams", "TextEncoder",
           "TextDecoder", "AbortController", "AbortSignal", "Blob", "Event", "EventTarget", "performance", "crypto",
           "navigator", "document", "window"},
          Class::Builtin);
    return w;
  }();
  return t;
}

bool contextual(std::u32string_view w) {
  return w == U"get" || w == U"set" || w == U"static" || w == U"of" || w == U"from" || w == U"as";
}

bool isWordStart(char32_t c) { return c == U'_' || c == U'$' || syntax::IsLetter(c); }
bool isWordRune(char32_t c) { return isWordStart(c) || syntax::IsDigit(c); }

// callFollows: after position p, skipping spaces and tabs, an opening parenthesis.
bool callFollows(const LineScanner& s, int p) {
  while (p < s.Len() && (s.At(p) == U' ' || s.At(p) == U'\t')) ++p;
  return s.At(p) == U'(';
}

enum class Kw { None, Function, Class };

struct lineState {
  bool regexAllowed = true;
  bool afterDot = false;
  Kw afterKeyword = Kw::None;
  void operand() {
    regexAllowed = false;
    afterDot = false;
    afterKeyword = Kw::None;
  }
  void opening() {
    regexAllowed = true;
    afterDot = false;
    afterKeyword = Kw::None;
  }
  void dot() {
    regexAllowed = false;
    afterDot = true;
    afterKeyword = Kw::None;
  }
};

bool takeRegex(LineScanner& s) {
  int start = s.Pos();
  int p = start + 1;
  bool inClass = false;
  while (p < s.Len()) {
    char32_t c = s.At(p);
    if (c == U'\\') {
      p += 2;
      continue;
    }
    if (c == U'[') inClass = true;
    else if (c == U']') inClass = false;
    else if (c == U'/' && !inClass) break;
    ++p;
  }
  if (p >= s.Len()) return false;
  ++p;
  while (p < s.Len() && isWordRune(s.At(p))) ++p;
  s.Emit(start, p, Class::Char);
  s.SetPos(p);
  return true;
}

void takeNumber(LineScanner& s) {
  int start = s.Pos();
  int p = start;
  bool hex = s.At(p) == U'0' && (s.At(p + 1) == U'x' || s.At(p + 1) == U'X');
  while (p < s.Len()) {
    char32_t c = s.At(p);
    if (syntax::IsDigit(c) || syntax::IsASCIILetter(c) || c == U'_') {
      ++p;
    } else if (c == U'.' && syntax::IsDigit(s.At(p + 1))) {
      ++p;
    } else if ((c == U'+' || c == U'-') && !hex && p > start && (s.At(p - 1) == U'e' || s.At(p - 1) == U'E')) {
      ++p;
    } else {
      break;
    }
  }
  s.Emit(start, p, Class::Number);
  s.SetPos(p);
}

void takeWord(LineScanner& s, lineState& st) {
  int start = s.Pos();
  int p = start;
  while (p < s.Len() && isWordRune(s.At(p))) ++p;
  std::u32string_view w = s.Line().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
  s.SetPos(p);
  Class c;
  if (st.afterDot) {
    c = callFollows(s, p) ? Class::Function : Class::Identifier;
  } else if (st.afterKeyword == Kw::Function) {
    c = Class::Function;
  } else if (st.afterKeyword == Kw::Class) {
    c = Class::Type;
  } else if (int k = known().Lookup(w); k >= 0) {
    c = static_cast<Class>(k);
    if (c == Class::Keyword && contextual(w) && callFollows(s, p)) c = Class::Function;
  } else if (w[0] >= U'A' && w[0] <= U'Z') {
    c = Class::Type;
  } else {
    c = callFollows(s, p) ? Class::Function : Class::Identifier;
  }
  s.Emit(start, p, c);
  if (c == Class::Keyword) {
    st.opening();
    if (w == U"function") st.afterKeyword = Kw::Function;
    if (w == U"class") st.afterKeyword = Kw::Class;
  } else {
    st.operand();
  }
}

// scanToken handles one token; answers false when a comment or template
// stays open at the end of the line (carry set through open).
void scanToken(LineScanner& s, lineState& st, Carry& carry) {
  char32_t c = s.Peek();
  if (c == U' ' || c == U'\t') {
    s.SkipSpaces();
    return;
  }
  if (c == U'/' && s.Peek(1) == U'/') {
    s.TakeRest(Class::Comment);
    return;
  }
  if (c == U'/' && s.Peek(1) == U'*') {
    if (!syntax::OpenBlockComment(s, U"/*", U"*/", Class::Comment)) carry |= InComment;
    return;
  }
  if (c == U'"' || c == U'\'') {
    syntax::TakeQuoted(s, c, Class::String);
    st.operand();
    return;
  }
  if (c == U'/' && st.regexAllowed && takeRegex(s)) {
    st.operand();
    return;
  }
  if (c == U'`') {
    int start = s.Pos();
    s.Advance(1);
    if (!syntax::TakeTemplate(s, start)) carry |= InTemplate;
    st.operand();
    return;
  }
  if (syntax::IsDigit(c) || (c == U'.' && syntax::IsDigit(s.Peek(1)))) {
    takeNumber(s);
    st.operand();
    return;
  }
  if (isWordStart(c)) {
    takeWord(s, st);
    return;
  }
  if (c == U'#' && isWordStart(s.Peek(1))) {
    int start = s.Pos();
    int p = start + 1;
    while (p < s.Len() && isWordRune(s.At(p))) ++p;
    s.SetPos(p);
    s.Emit(start, p, callFollows(s, p) ? Class::Function : Class::Identifier);
    st.operand();
    return;
  }
  if (c == U'@' && isWordStart(s.Peek(1))) {
    int start = s.Pos();
    int p = start + 1;
    while (p < s.Len() && (isWordRune(s.At(p)) || s.At(p) == U'.')) ++p;
    s.SetPos(p);
    s.Emit(start, p, Class::Attribute);
    st.opening();
    return;
  }
  if (s.HasPrefix(U"...")) {
    s.Take(3, Class::Punctuation);
    st.opening();
    return;
  }
  if (s.HasPrefix(U"?.")) {
    s.Take(2, Class::Operator);
    st.dot();
    return;
  }
  if (c == U'.') {
    s.Take(1, Class::Punctuation);
    st.dot();
    return;
  }
  if (syntax::IsOperatorRune(c)) {
    int start = s.Pos();
    int p = start;
    while (p < s.Len() && syntax::IsOperatorRune(s.At(p))) ++p;
    s.SetPos(p);
    s.Emit(start, p, Class::Operator);
    bool keepFunction = st.afterKeyword == Kw::Function && p - start == 1 && c == U'*';
    st.opening();
    if (keepFunction) st.afterKeyword = Kw::Function;
    return;
  }
  if (syntax::IsPunctuationRune(c)) {
    s.Take(1, Class::Punctuation);
    st.regexAllowed = !(c == U')' || c == U']');
    st.afterDot = false;
    st.afterKeyword = Kw::None;
    return;
  }
  s.Advance(1);
}

bool isJSONPunct(char32_t c) { return c == U':' || syntax::IsPunctuationRune(c); }

}  // namespace

Carry ScanJavaScript(std::u32string_view line, Carry in, syntax::Spans& out) {
  LineScanner s(line, out);
  lineState st;
  Carry carry = in;
  if (carry & InComment) {
    if (!syntax::FinishBlockComment(s, U"*/", Class::Comment)) return carry | Past;
    carry &= ~InComment;
  } else if (carry & InTemplate) {
    if (!syntax::TakeTemplate(s, 0)) return carry | Past;
    carry &= ~InTemplate;
    st.operand();
  }
  if (!(in & Past) && s.HasPrefix(U"#!")) {
    s.TakeRest(Class::Comment);
    return carry | Past;
  }
  while (!s.AtEnd()) scanToken(s, st, carry);
  return carry | Past;
}

Carry ScanJSON(std::u32string_view line, Carry in, syntax::Spans& out) {
  LineScanner s(line, out);
  Carry carry = in;
  if (carry & InComment) {
    if (!syntax::FinishBlockComment(s, U"*/", Class::Comment)) return carry;
    carry &= ~InComment;
  }
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (s.HasPrefix(U"//")) {
      s.TakeRest(Class::Comment);
    } else if (s.HasPrefix(U"/*")) {
      if (!syntax::OpenBlockComment(s, U"/*", U"*/", Class::Comment)) carry |= InComment;
    } else if (c == U'"') {
      int start = s.Pos();
      int p = start + 1;
      bool closed = false;
      while (p < s.Len()) {
        if (s.At(p) == U'\\') {
          p += 2;
          continue;
        }
        if (s.At(p) == U'"') {
          closed = true;
          ++p;
          break;
        }
        ++p;
      }
      p = std::min(p, s.Len());
      Class cls = Class::String;
      if (closed) {
        int q = p;
        while (q < s.Len() && (s.At(q) == U' ' || s.At(q) == U'\t')) ++q;
        if (s.At(q) == U':') cls = Class::Attribute;
      }
      s.Emit(start, p, cls);
      s.SetPos(p);
    } else if (syntax::IsDigit(c) || (c == U'-' && syntax::IsDigit(s.Peek(1)))) {
      int start = s.Pos();
      int p = start + 1;
      while (p < s.Len()) {
        char32_t d = s.At(p);
        if (syntax::IsDigit(d) || d == U'.' || d == U'e' || d == U'E' ||
            ((d == U'+' || d == U'-') && (s.At(p - 1) == U'e' || s.At(p - 1) == U'E'))) {
          ++p;
        } else {
          break;
        }
      }
      s.Emit(start, p, Class::Number);
      s.SetPos(p);
    } else if (syntax::IsASCIILetter(c)) {
      int start = s.Pos();
      int p = start;
      while (p < s.Len() && (syntax::IsASCIILetter(s.At(p)) || syntax::IsDigit(s.At(p)) || s.At(p) == U'_')) ++p;
      std::u32string_view w = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
      s.Emit(start, p, w == U"true" || w == U"false" || w == U"null" ? Class::Constant : Class::Identifier);
      s.SetPos(p);
    } else if (isJSONPunct(c)) {
      s.Take(1, Class::Punctuation);
    } else {
      s.Advance(1);
    }
  }
  return carry;
}

std::vector<syntax::Spans> Highlight(std::string_view text) { return syntax::ScanLines(text, ScanJavaScript); }
std::vector<syntax::Spans> HighlightJSON(std::string_view text) { return syntax::ScanLines(text, ScanJSON); }

void RegisterLanguages() {
  syntax::Register({"javascript", {".js", ".mjs", ".cjs"}, {}, {"node"}, ScanJavaScript});
  syntax::Register({"json", {".json", ".jsonc"}, {}, {}, ScanJSON});
}

}  // namespace velto::jslang
