#include "jslang/scanners.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/syntax/words.h"

namespace velto::jslang {

using syntax::Carry;
using syntax::Class;
using syntax::LineScanner;

namespace {

// Built on first use and shared by the dialects: JavaScript uses it directly, and typeScriptWords
// starts from a copy.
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

// sameWord compares a word of either width with an ASCII literal.
template <typename View>
bool sameWord(View w, std::string_view lit) {
  if (w.size() != lit.size()) return false;
  for (std::size_t i = 0; i < lit.size(); ++i)
    if (static_cast<char32_t>(static_cast<unsigned char>(lit[i])) != static_cast<char32_t>(w[i])) return false;
  return true;
}

// Lets takeWord, which holds 32-bit characters, and codeCarry, which holds bytes, share one word
// list, so that the two cannot drift apart.
template <typename View>
bool anyWord(View w, std::initializer_list<std::string_view> words) {
  for (auto lit : words)
    if (sameWord(w, lit)) return true;
  return false;
}

// These words are keywords in some places and plain names in others; the callers treat one as a
// function name when a parenthesis follows, so "get size()" keeps its keyword while "from(x)" is a
// call.
template <typename View>
bool contextual(View w) {
  return anyWord(w, {"get", "set", "static", "of", "from", "as"});
}

bool isWordStart(char32_t c) { return c == U'_' || c == U'$' || syntax::IsLetter(c); }
bool isWordRune(char32_t c) { return isWordStart(c) || syntax::IsDigit(c); }

// callFollows: after position p, skipping spaces and tabs, an opening parenthesis.
bool callFollows(const LineScanner& s, int p) {
  while (p < s.Len() && (s.At(p) == U' ' || s.At(p) == U'\t')) ++p;
  return s.At(p) == U'(';
}

// Which keyword came just before, so that the next word can be taken as the name being declared.
enum class Kw { None, Function, Class };

// What the previous token on this line means for the next one. It starts afresh on each line and
// is not part of the carry, so a line's first slash is taken as a regular expression if one closes
// on that line.
struct lineState {
  bool regexAllowed = true;
  bool afterDot = false;
  Kw afterKeyword = Kw::None;
  // After a value: a slash now divides and "<" compares.
  void operand() {
    regexAllowed = false;
    afterDot = false;
    afterKeyword = Kw::None;
  }
  // After something that expects a value, such as an operator, an opening bracket or a keyword: a
  // slash may start a regular expression and "<" an element.
  void opening() {
    regexAllowed = true;
    afterDot = false;
    afterKeyword = Kw::None;
  }
  // After "." or "?." the next word is a member name, even when it is spelled like a keyword, as
  // in "a.delete".
  void dot() {
    regexAllowed = false;
    afterDot = true;
    afterKeyword = Kw::None;
  }
};

// What a dialect adds to the scan: JSX, and its table of known words.
struct dialect {
  bool jsx;
  bool typescript;
  // A reference: the table has to outlive the dialect, which holds here because both are
  // function-local statics.
  const syntax::WordTable& words;
};

// Nesting. Every level is a template literal or a JSX element opened in
// code; inside each there may be code again (a ${...} substitution, a
// {...} expression), which may open the next level. The top level is
// either in its text (template characters; JSX children or a tag) or in
// its code.
enum class Kind : std::uint8_t { Template, Jsx };
// In an opening tag, an attribute string may run on over lines.
enum class TagState : std::uint8_t { None, Open, Closing, InDouble, InSingle };

// Left uninitialised in the array below: most lines open nothing.
struct level {
  Kind kind;
  TagState tag;  // JSX: inside an opening or closing tag
  // Tells a "}" that closes an inner block or object from the one that ends the substitution or
  // expression; reset to 0 each time code begins.
  int braces;    // open braces in this level's code
  // Goes up at the ">" of an opening tag and down at the ">" of a closing one, so it is still 0
  // while the first tag is being read.
  int elements;  // JSX: elements whose children we are in
};

struct nest {
  static constexpr int kMax = 32;  // within a line; what a line end can carry is less
  std::array<level, kMax> lv;
  int n = 0;
  bool text = false;     // the top level is in its text, not its code
  bool flat = false;     // a template that could not nest: string to its backtick
  bool comment = false;  // in a block comment in code
  level& top() { return lv[static_cast<std::size_t>(n - 1)]; }
  // Returns false with the stack unchanged when 32 levels are open; the callers then fall back to
  // a flat template, or to "<" as an operator. A new level begins in its text, and a JSX one
  // inside its opening tag.
  bool push(Kind k) {
    if (n == kMax) return false;
    lv[static_cast<std::size_t>(n++)] = level{k, k == Kind::Jsx ? TagState::Open : TagState::None, 0, 0};
    text = true;
    return true;
  }
  // A level is opened from code, so the one beneath is in its code too and text goes back to
  // false. The same holds when the stack becomes empty.
  void pop() {
    --n;
    text = false;
  }
};

// The carry: bits 0-3 flags, bits 4-31 the levels from the outermost, as a
// bit string under a leading 1 (0 when nothing is open). A level is its
// kind bit; for JSX the element count (3 bits, 7 = 5 more bits follow) and
// the tag state; then its open braces in unary (n ones, a 0).
constexpr syntax::Carry kText = 8;
constexpr int kStackShift = 4;
// 27 bits remain for the levels. The smallest level, a template with no open braces, takes 2 bits,
// so at most 13 levels fit.
constexpr int kStackBits = 32 - kStackShift - 1;  // one bit for the leading 1

// Fills bits from the lowest up. A put that does not fit returns false and writes nothing, but a
// caller that makes several puts may already have written part of a level.
struct bitWriter {
  std::uint32_t v = 0;
  int n = 0;
  bool put(std::uint32_t bits, int count) {
    if (n + count > kStackBits) return false;
    v |= bits << n;
    n += count;
    return true;
  }
  // k ones and a closing zero: 3 is written as 1, 1, 1, 0. The length is checked before the shift,
  // so k stays below the width of the word.
  bool unary(int k) {
    if (k < 0 || n + k + 1 > kStackBits) return false;
    v |= ((1u << k) - 1) << n;
    n += k + 1;
    return true;
  }
};

// Must read fields in the order and widths that putLevel writes them, since nothing in the bits
// marks where a field begins.
struct bitReader {
  std::uint32_t v;
  int n;
  int pos = 0;
  std::uint32_t get(int count) {
    // A carry made elsewhere may end early: read zeros past the end.
    std::uint32_t r = pos < n ? (v >> pos) & ((1u << count) - 1) : 0;
    pos += count;
    return r;
  }
  int unary() {
    int k = 0;
    while (pos < n && ((v >> pos) & 1)) {
      ++k;
      ++pos;
    }
    ++pos;
    return k;
  }
};

// Returns false when the level does not fit or has more than 38 elements open. An element count of
// 10 is written as 7 in three bits and then 3 in five bits; the reader adds them up again.
bool putLevel(bitWriter& w, const level& l) {
  if (!w.put(l.kind == Kind::Jsx ? 1 : 0, 1)) return false;
  if (l.kind == Kind::Jsx) {
    if (l.elements < 7) {
      if (!w.put(static_cast<std::uint32_t>(l.elements), 3)) return false;
    } else if (l.elements < 7 + 32) {
      if (!w.put(7, 3) || !w.put(static_cast<std::uint32_t>(l.elements - 7), 5)) return false;
    } else {
      return false;
    }
    // 0, 10, 110, 1110 or 1111 (first bit first).
    static constexpr std::uint32_t code[] = {0, 1, 3, 7, 15};
    // InSingle is the last state and needs no closing zero, because the reader stops after four
    // ones.
    static constexpr int len[] = {1, 2, 3, 4, 4};
    auto t = static_cast<std::size_t>(l.tag);
    if (!w.put(code[t], len[t])) return false;
  }
  return w.unary(l.braces);
}

// For one template left in its text with no braces open, the level is two zero bits; the leading 1
// makes that 4, shifted by four it is 64, and kText brings it to 72, plus the flags in past.
Carry encode(const nest& nx, Carry past) {
  Carry c = past | (nx.comment ? InComment : 0) | (nx.flat ? FlatTemplate : 0);
  // With no level open the stack bits stay 0, without even the leading 1, so the result can equal
  // plain Past, which is what runCarries tests for.
  if (nx.n == 0) return c;
  bitWriter w;
  for (int i = 0; i < nx.n; ++i) {
    // Kept because putLevel can fail after writing some of its bits; going back to this copy
    // removes the half-written level.
    bitWriter before = w;
    if (!putLevel(w, nx.lv[static_cast<std::size_t>(i)])) {
      // Deeper than the carry holds: the levels that fit stay, and the one
      // that does not degrades, a template to plain string up to its next
      // backtick, a JSX element to code.
      w = before;
      // kText is left out here: the levels that fit are the outer ones, and each of those was in
      // its code when the next one opened.
      c = past | (nx.lv[static_cast<std::size_t>(i)].kind == Kind::Template ? FlatTemplate : 0);
      if (i == 0) return c;
      return c | ((w.v | (1u << w.n)) << kStackShift);
    }
  }
  if (nx.text) c |= kText;
  return c | ((w.v | (1u << w.n)) << kStackShift);
}

// Expects an empty nest. The inverse of encode: it finds the leading 1 by the width of the number,
// clears it and reads levels from the outermost until the bits run out or the nest is full.
void decode(Carry in, nest& nx) {
  nx.comment = (in & InComment) != 0;
  nx.flat = (in & FlatTemplate) != 0;
  std::uint32_t stack = in >> kStackShift;
  if (stack == 0) return;
  int len = std::bit_width(stack) - 1;
  bitReader r{stack & ~(1u << len), len};
  while (r.pos < len && nx.n < nest::kMax) {
    level l{Kind::Template, TagState::None, 0, 0};
    l.kind = r.get(1) ? Kind::Jsx : Kind::Template;
    if (l.kind == Kind::Jsx) {
      l.elements = static_cast<int>(r.get(3));
      if (l.elements == 7) l.elements += static_cast<int>(r.get(5));
      // Counting ones gives the TagState directly, as the codes follow the order of the enum: 0 is
      // None, 10 is Open, 110 is Closing.
      int t = 0;
      while (t < 4 && r.get(1)) ++t;
      l.tag = static_cast<TagState>(t);
    }
    l.braces = r.unary();
    nx.lv[static_cast<std::size_t>(nx.n++)] = l;
  }
  nx.text = nx.n > 0 && (in & kText) != 0;
}

// Looks for the closing slash on this line and returns false without moving if there is none, so
// the caller can treat the slash as an operator. In "/[/]x/g" the slash at 2 sits in a class and
// is passed over, the one at 5 closes, and the flag is taken along, up to 7.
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
  // An escape at the end of the line can push p past Len, hence ">=" and not "==".
  if (p >= s.Len()) return false;
  ++p;
  while (p < s.Len() && isWordRune(s.At(p))) ++p;
  s.Emit(start, p, Class::Char);
  s.SetPos(p);
  return true;
}

// Letters are taken freely, which covers prefixes, exponents and suffixes. A sign belongs to the
// number only after an e that is not a hex digit: "1e+5" is one number, but "0xe+1" stops after
// "0xe". A dot needs a digit behind it, so "1.toFixed" ends at the 1.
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

// TypeScript words that are names as well: keywords only when a name follows.
template <typename View>
bool typeScriptContextual(View w) {
  return anyWord(w, {"type", "namespace", "declare", "abstract", "readonly", "keyof", "satisfies", "is", "infer",
                     "asserts", "unique", "override", "accessor", "module", "global"});
}

bool nameFollows(const LineScanner& s, int p) {
  while (p < s.Len() && (s.At(p) == U' ' || s.At(p) == U'\t')) ++p;
  // Opening braces and quotes count as well as names, for forms such as "global {" and "module
  // 'x'".
  return isWordStart(s.At(p)) || s.At(p) == U'{' || s.At(p) == U'\'' || s.At(p) == U'"';
}

// Needs a word start at the position, since w[0] is read below. The order of the tests matters:
// what came before the word decides first, then the TypeScript words that depend on what follows,
// then the table, and last its capital letter or a following parenthesis.
void takeWord(LineScanner& s, lineState& st, const dialect& d) {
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
  } else if (d.typescript && typeScriptContextual(w)) {
    int js = known().Lookup(w);  // module.exports stays a built-in
    c = nameFollows(s, p) ? Class::Keyword
        : js >= 0         ? static_cast<Class>(js)
        : callFollows(s, p) ? Class::Function
                            : Class::Identifier;
  } else if (int k = d.words.Lookup(w); k >= 0) {
    c = static_cast<Class>(k);
    // Lookahead settles words like "get" and "of"; as a Function the word then also counts as an
    // operand below.
    if (c == Class::Keyword && contextual(w) && callFollows(s, p)) c = Class::Function;
  } else if (w[0] >= U'A' && w[0] <= U'Z') {
    c = Class::Type;
  } else {
    c = callFollows(s, p) ? Class::Function : Class::Identifier;
  }
  s.Emit(start, p, c);
  // A keyword expects a value or a name next, so "return /x/" finds a regular expression.
  // opening() clears afterKeyword and must therefore run before the two assignments.
  if (c == Class::Keyword) {
    st.opening();
    if (w == U"function") st.afterKeyword = Kw::Function;
    if (w == U"class" || w == U"interface") st.afterKeyword = Kw::Class;
  } else {
    st.operand();
  }
}

// templateText walks template characters from the position, the span
// starting at start: to the closing backtick (the level ends), to a ${
// (its code begins), or to the line end.
void templateText(LineScanner& s, int start, nest& nx, lineState& st) {
  // Expects a template on top of the nest. On Substitution the position is still at "${", which is
  // coloured apart from the string; the level stays on the stack, now in its code, and its brace
  // count starts again at 0.
  switch (syntax::TakeTemplatePart(s, start, true)) {
    case syntax::TemplateEnd::Closed:
      nx.pop();
      st.operand();
      break;
    case syntax::TemplateEnd::Substitution:
      s.Take(2, Class::Punctuation);
      nx.text = false;
      nx.top().braces = 0;
      st.opening();
      break;
    case syntax::TemplateEnd::LineEnd:
      break;
  }
}

bool isJSXNameRune(char32_t c) { return isWordRune(c) || c == U'-' || c == U'.' || c == U':'; }

// attributeString goes on with an attribute string from the position, its
// span starting at start, to its closing quote or over the line end.
// Attribute strings have no escapes.
void attributeString(LineScanner& s, level& l, int start, char32_t quote) {
  // The search starts at the position, so an opening quote has to be stepped over first.
  int at = s.Find(std::u32string_view(&quote, 1), s.Pos());
  s.SetPos(at < 0 ? s.Len() : at + 1);
  s.Emit(start, s.Pos(), Class::String);
  // With a closing quote the tag goes on; without one the state remembers which quote to look for,
  // and the next line resumes in jsxStep.
  l.tag = at >= 0 ? TagState::Open : quote == U'"' ? TagState::InDouble : TagState::InSingle;
}

// jsxStep takes one step inside the top JSX level while it is in its text.
void jsxStep(LineScanner& s, nest& nx, lineState& st) {
  // Taking "<a><b/></a>": ">" after "<a" makes elements 1, "<b" and "/>" leave it at 1, and the
  // ">" after "</a" makes it 0, which closes the level. A lone "<br/>" never counts and closes at
  // once.
  level& l = nx.top();
  char32_t c = s.Peek();
  if (l.tag == TagState::None) {
    if (c == U'{') {
      s.Take(1, Class::Punctuation);
      nx.text = false;
      l.braces = 0;
      st.opening();
    } else if (c == U'<' && (s.Peek(1) == U'/' || s.Peek(1) == U'>' || isWordStart(s.Peek(1)))) {
      int start = s.Pos();
      bool closing = s.Peek(1) == U'/';
      s.Advance(closing ? 2 : 1);
      while (!s.AtEnd() && isJSXNameRune(s.Peek())) s.Advance(1);
      s.Emit(start, s.Pos(), Class::Tag);
      l.tag = closing ? TagState::Closing : TagState::Open;
    } else {
      // Text: nothing in it opens a string or a comment.
      do s.Advance(1);
      while (!s.AtEnd() && s.Peek() != U'{' && s.Peek() != U'<');
    }
    return;
  }
  if (l.tag == TagState::InDouble || l.tag == TagState::InSingle) {
    attributeString(s, l, s.Pos(), l.tag == TagState::InDouble ? U'"' : U'\'');
  } else if (c == U' ' || c == U'\t') {
    s.SkipSpaces();
  } else if (c == U'/' && s.Peek(1) == U'/') {
    s.TakeRest(Class::Comment);
  } else if (c == U'/' && s.Peek(1) == U'*') {
    // The comment flag stands apart from the stack, so the tag is still open when the next line
    // has finished the comment.
    if (!syntax::OpenBlockComment(s, U"/*", U"*/", Class::Comment)) nx.comment = true;
  } else if (c == U'>' || (c == U'/' && s.Peek(1) == U'>' && l.tag == TagState::Open)) {
    bool selfClosing = c == U'/';
    s.Take(selfClosing ? 2 : 1, Class::Tag);
    if (l.tag == TagState::Open && !selfClosing) ++l.elements;
    if (l.tag == TagState::Closing) --l.elements;
    l.tag = TagState::None;
    // The outermost element is complete, and the whole of it counts as a value: a slash after it
    // divides.
    if (l.elements <= 0) {
      nx.pop();
      st.operand();
    }
  } else if (l.tag == TagState::Closing) {
    if (isJSXNameRune(c)) {
      s.TakeWhile(isJSXNameRune, Class::Tag);
    } else {
      s.Advance(1);
    }
  } else if (c == U'{') {
    s.Take(1, Class::Punctuation);
    nx.text = false;
    l.braces = 0;
    st.opening();
  } else if (c == U'"' || c == U'\'') {
    // Past the opening quote, or attributeString would find it as the closing one; the span still
    // begins at the quote.
    s.Advance(1);
    attributeString(s, l, s.Pos() - 1, c);
  } else if (c == U'=') {
    s.Take(1, Class::Operator);
  } else if (isWordStart(c)) {
    s.TakeWhile([](char32_t d) { return isWordRune(d) || d == U'-' || d == U':'; }, Class::Attribute);
  } else {
    s.Advance(1);
  }
}

// startsJSX: a "<" where an operand may stand opens an element, unless (in
// TypeScript) it is a generic arrow function's parameters: <T,> or <T extends U>.
bool startsJSX(const LineScanner& s, const dialect& d) {
  char32_t n = s.Peek(1);
  if (n == U'>') return true;
  if (!isWordStart(n)) return false;
  if (!d.typescript) return true;
  int p = s.Pos() + 1;
  while (p < s.Len() && isJSXNameRune(s.At(p))) ++p;
  while (p < s.Len() && (s.At(p) == U' ' || s.At(p) == U'\t')) ++p;
  // The 7 below is the length of "extends": the character after it must not continue the word, so
  // an attribute named "extendsX" still makes an element.
  std::u32string_view rest = s.Line().substr(static_cast<std::size_t>(p));
  return !(rest.starts_with(U",") || (rest.starts_with(U"extends") && !isWordRune(s.At(p + 7))));
}

// Takes one token of code, and each path through it must move the position or scanLine would not
// end. The order of the branches matters: comments come before regular expressions, numbers before
// the dot, and elements before operators.
void scanToken(LineScanner& s, lineState& st, nest& nx, const dialect& d) {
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
    if (!syntax::OpenBlockComment(s, U"/*", U"*/", Class::Comment)) nx.comment = true;
    return;
  }
  if (c == U'"' || c == U'\'') {
    syntax::TakeQuoted(s, c, Class::String);
    st.operand();
    return;
  }
  // When no closing slash is found the test fails without side effects, and the slash goes on to
  // the branches below.
  if (c == U'/' && st.regexAllowed && takeRegex(s)) {
    st.operand();
    return;
  }
  if (c == U'`') {
    int start = s.Pos();
    s.Advance(1);
    if (nx.push(Kind::Template)) {
      templateText(s, start, nx, st);
    } else {
      // No room for another level: the template is taken as one string up to its backtick, and
      // flat carries it on if the line ends first.
      if (!syntax::TakeTemplate(s, start)) nx.flat = true;
      st.operand();
    }
    return;
  }
  if (syntax::IsDigit(c) || (c == U'.' && syntax::IsDigit(s.Peek(1)))) {
    takeNumber(s);
    st.operand();
    return;
  }
  if (isWordStart(c)) {
    takeWord(s, st, d);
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
    // An expression or declaration follows a decorator, so it is not treated as a value.
    st.opening();
    return;
  }
  if (c == U'.') {
    if (s.Peek(1) == U'.' && s.Peek(2) == U'.') {
      s.Take(3, Class::Punctuation);
      st.opening();
    } else {
      s.Take(1, Class::Punctuation);
      st.dot();
    }
    return;
  }
  // The digit test keeps "a?.5:1" a conditional with the number .5 instead of a member access.
  if (c == U'?' && s.Peek(1) == U'.' && !syntax::IsDigit(s.Peek(2))) {
    s.Take(2, Class::Operator);
    st.dot();
    return;
  }
  // push comes last in the condition because it changes the nest; if it fails, "<" is handled as
  // an operator.
  if (c == U'<' && d.jsx && st.regexAllowed && startsJSX(s, d) && nx.push(Kind::Jsx)) {
    int start = s.Pos();
    s.Advance(1);
    while (!s.AtEnd() && isJSXNameRune(s.Peek())) s.Advance(1);
    s.Emit(start, s.Pos(), Class::Tag);
    return;
  }
  if (syntax::IsOperatorRune(c)) {
    int start = s.Pos();
    int p = start;
    // A slash after other operator characters starts a regular expression.
    while (p < s.Len() && syntax::IsOperatorRune(s.At(p)) && (p == start || s.At(p) != U'/')) ++p;
    s.SetPos(p);
    s.Emit(start, p, Class::Operator);
    // In "function* gen" the star stands between the keyword and the name; without this gen would
    // lose its function colour.
    bool keepFunction = st.afterKeyword == Kw::Function && p - start == 1 && c == U'*';
    // After an operand, ++ and -- are postfix: a slash after them divides.
    bool postfix = !st.regexAllowed && p - start == 2 && (c == U'+' || c == U'-') && s.At(start + 1) == c;
    if (postfix) return;
    st.opening();
    if (keepFunction) st.afterKeyword = Kw::Function;
    return;
  }
  if (syntax::IsPunctuationRune(c)) {
    s.Take(1, Class::Punctuation);
    // A closing parenthesis or bracket ends a value, so a slash after it divides; after other
    // punctuation, "}" included, it may start a regular expression.
    st.regexAllowed = !(c == U')' || c == U']');
    st.afterDot = false;
    st.afterKeyword = Kw::None;
    // In "${ {a: 1} }" the inner "{" raises the count to 1 and its "}" lowers it to 0; the last
    // "}" finds 0 and returns to the template's characters.
    if (nx.n > 0) {
      if (c == U'{') {
        ++nx.top().braces;
      } else if (c == U'}' && nx.top().braces > 0) {
        --nx.top().braces;
      } else if (c == U'}') {
        // The substitution or expression ends: back to the level's text.
        nx.text = true;
      }
    }
    return;
  }
  s.Advance(1);
}

// The carry's open comment or flat template is finished first, since until then no character
// belongs to the stack's code or text. Then each step handles at least one character until the
// line ends.
Carry scanLine(std::u32string_view line, Carry in, syntax::Spans& out, const dialect& d) {
  LineScanner s(line, out);
  lineState st;
  nest nx;
  // Skipped for the common carries, where the stack is empty; the comment flag is for that reason
  // read separately below.
  if (in & ~(InComment | Past)) decode(in, nx);
  nx.comment = (in & InComment) != 0;
  if (nx.comment) {
    // Still inside the comment at the line's end: the carry goes on as it came, with its stack
    // untouched.
    if (!syntax::FinishBlockComment(s, U"*/", Class::Comment)) return in | Past;
    nx.comment = false;
  } else if (nx.flat) {
    if (!syntax::TakeTemplate(s, 0)) return in | Past;
    nx.flat = false;
    st.operand();
  }
  // Past is set in each carry returned from here, so a line without it is the first, where "#!" is
  // a comment and not a private name.
  if (!(in & Past) && s.HasPrefix(U"#!")) {
    s.TakeRest(Class::Comment);
    return encode(nx, Past);
  }
  while (!s.AtEnd()) {
    if (!nx.text) {
      scanToken(s, st, nx, d);
    } else if (nx.top().kind == Kind::Template) {
      templateText(s, s.Pos(), nx, st);
    } else {
      jsxStep(s, nx, st);
    }
  }
  return encode(nx, Past);
}

// Starts from a copy, so the JavaScript table is not changed. Of the keywords added, interface,
// enum and implements are decided by this table; the others are caught earlier by
// typeScriptContextual.
const syntax::WordTable& typeScriptWords() {
  static const syntax::WordTable t = [] {
    syntax::WordTable w = known();
    w.Add({"type", "interface", "enum", "implements", "declare", "namespace", "module", "global", "readonly",
           "keyof", "satisfies", "abstract", "override", "is", "infer", "asserts", "unique", "accessor"},
          Class::Keyword);
    w.Add({"any", "unknown", "never", "string", "number", "boolean", "bigint", "symbol", "object"}, Class::Type);
    return w;
  }();
  return t;
}

// The carries alone. With nothing open at a line's start, only three
// things can leave something open at its end: a backtick, "/*", and (with
// JSX) "<". Lines without them carry nothing on, and are passed over a
// block at a time; a line with one is tokenized without colours (in
// bytes, as scanToken does) as long as nothing opens; whatever is not that
// plain case (anything open, a template, an element, a character that is
// not ASCII, the first line) is given to the scanner itself.

// nextTrigger: the first offset from p of a backtick, "/*" or (jsx) "<".
std::size_t nextTrigger(const char* t, std::size_t p, std::size_t n, bool jsx) {
  // Without JSX, lt repeats the backtick, so the same three comparisons serve both cases and "<"
  // is never matched.
  const __m128i tick = _mm_set1_epi8('`'), lt = _mm_set1_epi8(jsx ? '<' : '`'), slash = _mm_set1_epi8('/'),
                star = _mm_set1_epi8('*');
  while (p + 17 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p + 1));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, tick), _mm_cmpeq_epi8(a, lt)),
                             _mm_and_si128(_mm_cmpeq_epi8(a, slash), _mm_cmpeq_epi8(b, star)));
    if (int mask = _mm_movemask_epi8(m)) return p + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    p += 16;
  }
  for (; p < n; ++p) {
    char c = t[p];
    if (c == '`' || (jsx && c == '<') || (c == '/' && p + 1 < n && t[p + 1] == '*')) return p;
  }
  return n;
}

bool wordStartByte(char c) {
  return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool wordByte(char c) { return wordStartByte(c) || (c >= '0' && c <= '9'); }
bool digitByte(char c) { return c >= '0' && c <= '9'; }

// What a line of code with nothing open leaves open.
enum class Opens { Nothing, Comment, Unsure };

// codeCarry follows the tokens of an ASCII line of code from p as
// scanToken does, keeping only what decides what opens. Template literals
// (with substitutions) that close on the line are followed too.
Opens codeCarry(std::string_view l, std::size_t p, const dialect& d) {
  const std::size_t n = l.size();
  auto at = [&](std::size_t i) { return i < n ? l[i] : '\0'; };
  auto follows = [&](std::size_t i, auto test) {
    while (i < n && (l[i] == ' ' || l[i] == '\t')) ++i;
    return test(at(i));
  };
  auto call = [&](std::size_t i) { return follows(i, [](char c) { return c == '('; }); };
  lineState st;
  // The open templates: the braces open in each one's substitution, and
  // whether the innermost is in its characters.
  std::array<int, nest::kMax> braces;
  int depth = 0;
  bool text = false;
  while (p < n) {
    if (text) {
      while (p < n && text) {
        char c = l[p];
        if (c == '\\') {
          // May step beyond n when a backslash ends the line; text is then still true and the line
          // is handed to the scanner.
          p += 2;
        } else if (c == '`') {
          ++p;
          --depth;
          text = false;
          st.operand();
        } else if (c == '$' && at(p + 1) == '{') {
          p += 2;
          text = false;
          braces[static_cast<std::size_t>(depth - 1)] = 0;
          st.opening();
        } else {
          ++p;
        }
      }
      if (text) return Opens::Unsure;  // it runs on to the next line
      continue;
    }
    char c = l[p];
    if (c == ' ' || c == '\t') {
      ++p;
      continue;
    }
    // With a template still open around the comment, the carry needs its stack, which Opens cannot
    // express; Unsure leaves that to the scanner.
    if (c == '/' && at(p + 1) == '/') return depth ? Opens::Unsure : Opens::Nothing;
    if (c == '/' && at(p + 1) == '*') {
      std::size_t e = l.find("*/", p + 2);
      if (e == std::string_view::npos) return depth ? Opens::Unsure : Opens::Comment;
      p = e + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t i = p + 1;
      while (i < n) {
        if (l[i] == '\\') {
          i += 2;
          continue;
        }
        if (l[i++] == c) break;
      }
      // An escape in last place moves i past the end. An unclosed string simply ends with the
      // line, as nothing in the carry stands for one.
      p = std::min(i, n);
      st.operand();
      continue;
    }
    if (c == '/' && st.regexAllowed) {
      std::size_t i = p + 1;
      bool inClass = false;
      while (i < n) {
        char r = l[i];
        if (r == '\\') {
          i += 2;
          continue;
        }
        if (r == '[') inClass = true;
        else if (r == ']') inClass = false;
        else if (r == '/' && !inClass) break;
        ++i;
      }
      // As in takeRegex, a slash with no partner is not consumed here and goes on to the later
      // branches.
      if (i < n) {
        ++i;
        while (i < n && wordByte(l[i])) ++i;
        p = i;
        st.operand();
        continue;
      }
    }
    if (c == '`') {
      if (depth == nest::kMax) return Opens::Unsure;
      ++depth;
      text = true;
      ++p;
      continue;
    }
    if (digitByte(c) || (c == '.' && digitByte(at(p + 1)))) {
      std::size_t i = p;
      bool hex = c == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X');
      while (i < n) {
        char r = l[i];
        // wordByte also accepts "$", which takeNumber does not.
        if (wordByte(r) && r != '$') {
          ++i;
        } else if (r == '.' && digitByte(at(i + 1))) {
          ++i;
        } else if ((r == '+' || r == '-') && !hex && i > p && (l[i - 1] == 'e' || l[i - 1] == 'E')) {
          ++i;
        } else {
          break;
        }
      }
      p = i;
      st.operand();
      continue;
    }
    if (wordStartByte(c)) {
      std::size_t i = p;
      while (i < n && wordByte(l[i])) ++i;
      std::string_view w = l.substr(p, i - p);
      p = i;
      bool keyword = false;
      // Colours do not matter here, only whether the word is a keyword, since that decides how the
      // next slash or "<" is read. The tests stand in the same order as in takeWord.
      if (st.afterDot || st.afterKeyword != Kw::None) {
        keyword = false;
      } else if (d.typescript && typeScriptContextual(w)) {
        keyword = follows(i, [](char x) { return wordStartByte(x) || x == '{' || x == '\'' || x == '"'; });
      } else if (d.words.Lookup(w) == static_cast<int>(Class::Keyword)) {
        keyword = !(contextual(w) && call(i));
      }
      if (keyword) {
        st.opening();
        if (w == "function") st.afterKeyword = Kw::Function;
        if (w == "class" || w == "interface") st.afterKeyword = Kw::Class;
      } else {
        st.operand();
      }
      continue;
    }
    if ((c == '#' || c == '@') && wordStartByte(at(p + 1))) {
      std::size_t i = p + 1;
      while (i < n && (wordByte(l[i]) || (c == '@' && l[i] == '.'))) ++i;
      p = i;
      if (c == '#') st.operand();
      else st.opening();
      continue;
    }
    if (c == '.') {
      if (at(p + 1) == '.' && at(p + 2) == '.') {
        p += 3;
        st.opening();
      } else {
        ++p;
        st.dot();
      }
      continue;
    }
    if (c == '?' && at(p + 1) == '.' && !digitByte(at(p + 2))) {
      p += 2;
      st.dot();
      continue;
    }
    // Whether this really starts an element is left to the scanner, so startsJSX has no copy here.
    if (c == '<' && d.jsx && st.regexAllowed) return Opens::Unsure;
    if (syntax::IsOperatorRune(static_cast<unsigned char>(c))) {
      std::size_t i = p;
      while (i < n && syntax::IsOperatorRune(static_cast<unsigned char>(l[i])) && (i == p || l[i] != '/')) ++i;
      bool keepFunction = st.afterKeyword == Kw::Function && i - p == 1 && c == '*';
      bool postfix = !st.regexAllowed && i - p == 2 && (c == '+' || c == '-') && l[p + 1] == c;
      p = i;
      if (postfix) continue;
      st.opening();
      if (keepFunction) st.afterKeyword = Kw::Function;
      continue;
    }
    if (syntax::IsPunctuationRune(static_cast<unsigned char>(c))) {
      ++p;
      st.regexAllowed = !(c == ')' || c == ']');
      st.afterDot = false;
      st.afterKeyword = Kw::None;
      if (depth > 0) {
        int& b = braces[static_cast<std::size_t>(depth - 1)];
        if (c == '{') ++b;
        else if (c == '}' && b > 0) --b;
        else if (c == '}') text = true;  // the substitution ends
      }
      continue;
    }
    ++p;
  }
  return depth ? Opens::Unsure : Opens::Nothing;
}

// Checks eight bytes at once by their top bits; memcpy makes the load valid at any alignment.
bool isASCII(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) & 0x80) return false;
  return true;
}

void runCarries(std::string_view text, int lines, Carry in, Carry* out, const dialect& d,
                Carry (*scan)(std::u32string_view, Carry, syntax::Spans&)) {
  static thread_local std::u32string runes;
  static thread_local syntax::Spans spans;
  const char* t = text.data();
  const std::size_t n = text.size();
  auto lineEnd = [&](std::size_t from) {
    const void* nl = std::memchr(t + from, '\n', n - from);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t) : n;
  };
  auto lineCarry = [&](std::size_t s, std::size_t e, Carry c) {
    std::string_view l = text.substr(s, e - s);
    if (l.ends_with('\r')) l.remove_suffix(1);
    Opens o = Opens::Unsure;
    if (c == Past) {
      if (isASCII(l)) o = codeCarry(l, 0, d);
    } else if (c == (Past | InComment)) {
      std::size_t close = l.find("*/");
      if (close == std::string_view::npos) return c;
      if (isASCII(l.substr(close))) o = codeCarry(l, close + 2, d);
    }
    if (o == Opens::Nothing) return Past;
    if (o == Opens::Comment) return Past | InComment;
    syntax::DecodeLine(text.substr(s, e - s), runes);
    spans.clear();
    return scan(runes, c, spans);
  };
  std::size_t p = 0;
  int k = 0;
  Carry c = in;
  while (k < lines) {
    if (c == Past) {
      std::size_t trig = nextTrigger(t, p, n, d.jsx);
      if (trig == n) {
        std::fill(out + k, out + lines, Past);
        return;
      }
      std::size_t start = p;
      if (trig > p) {
        const void* nl = memrchr(t + p, '\n', trig - p);
        if (nl) start = static_cast<std::size_t>(static_cast<const char*>(nl) - t) + 1;
      }
      int before = static_cast<int>(std::min<std::size_t>(CountLineFeeds(std::string_view(t + p, start - p)), static_cast<std::size_t>(lines - k)));
      std::fill(out + k, out + k + before, Past);
      k += before;
      if (k == lines) return;
      p = start;
    }
    std::size_t e = lineEnd(p);
    c = out[k++] = lineCarry(p, e, c);
    p = e + 1;
  }
}

const dialect& javaScript() {
  // JSX is on for JavaScript as a whole, so "<" where a value may stand is tried as an element in
  // each of its file types.
  static const dialect d{true, false, known()};
  return d;
}
const dialect& typeScript() {
  static const dialect d{false, true, typeScriptWords()};
  return d;
}
const dialect& tsx() {
  static const dialect d{true, true, typeScriptWords()};
  return d;
}

}  // namespace

Carry ScanJavaScript(std::u32string_view line, Carry in, syntax::Spans& out) {
  return scanLine(line, in, out, javaScript());
}

Carry ScanTypeScript(std::u32string_view line, Carry in, syntax::Spans& out) {
  return scanLine(line, in, out, typeScript());
}

Carry ScanTSX(std::u32string_view line, Carry in, syntax::Spans& out) { return scanLine(line, in, out, tsx()); }

void CarriesJavaScript(std::string_view text, int lines, Carry in, Carry* out) {
  runCarries(text, lines, in, out, javaScript(), ScanJavaScript);
}
void CarriesTypeScript(std::string_view text, int lines, Carry in, Carry* out) {
  runCarries(text, lines, in, out, typeScript(), ScanTypeScript);
}
void CarriesTSX(std::string_view text, int lines, Carry in, Carry* out) {
  runCarries(text, lines, in, out, tsx(), ScanTSX);
}

namespace {

bool isJSONPunct(char32_t c) { return c == U':' || syntax::IsPunctuationRune(c); }

}  // namespace

// Needs no stack: a block comment is the one thing carried to the next line, and the other bits of
// the carry pass through unchanged. Line and block comments are accepted, so the same scanner
// serves .jsonc.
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
      // A backslash at the line's end can move p past it; the span must stop at Len.
      p = std::min(p, s.Len());
      Class cls = Class::String;
      if (closed) {
        // A closed string followed by a colon is a key: in "a": "b" the first gets the Attribute
        // colour and the second String. The look ahead stops at the line's end, so a key whose
        // colon is on the next line is coloured as a string.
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
        // A sign continues the number only straight after an e, as in 1.5e+3. The form is not
        // checked further, so 1.2.3 is one number.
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

// Colours a whole text through the line scanner; these two calls do not use the Carries functions.
std::vector<syntax::Spans> Highlight(std::string_view text) { return syntax::ScanLines(text, ScanJavaScript); }
std::vector<syntax::Spans> HighlightJSON(std::string_view text) { return syntax::ScanLines(text, ScanJSON); }

void RegisterLanguages() {
  const syntax::Comments slashes{.Line = "//"};
  syntax::Register({"javascript", {".js", ".mjs", ".cjs", ".jsx"}, {}, {"node"}, ScanJavaScript, CarriesJavaScript,
                    slashes, true});
  syntax::Register({"typescript", {".ts", ".mts", ".cts"}, {}, {"deno", "ts-node", "tsx"}, ScanTypeScript,
                    CarriesTypeScript, slashes, true});
  syntax::Register({"tsx", {".tsx"}, {}, {}, ScanTSX, CarriesTSX, slashes, true});
  // The scanner reads comments in JSON, as JSON with comments has them.
  syntax::Register({"json", {".json", ".jsonc"}, {}, {}, ScanJSON, nullptr, slashes, true});
}

}  // namespace velto::jslang
