// Syntax colouring: the registry of languages, line scanning with a carry
// from line to line, and the toolkit for writing per-line scanners.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velto::syntax {

using Language = std::string;  // "" means no colouring

enum class Class : std::uint8_t {
  Identifier, Keyword, Type, Builtin, Constant, Function, String, Char, Number, Comment,
  Operator, Punctuation, Heading, Tag, Attribute, Emphasis, Link,
};
std::string_view ClassName(Class c);
std::string StyleKey(Class c);

struct Span {
  int Start = 0;
  int End = 0;
  syntax::Class Class = syntax::Class::Identifier;
  bool operator==(const Span&) const = default;
};
using Spans = std::vector<Span>;

// Carry is what one line hands to the next (open comments, strings, ...).
// Every scanner packs its carry into 32 bits; 0 is the state at the start.
using Carry = std::uint32_t;

// LineScan colours one line given the carry from the line before, appending
// the spans to out, and answers the carry for the next line.
using LineScan = std::function<Carry(std::u32string_view line, Carry in, Spans& out)>;

// RunCarries answers only the carries, for lines stored together: text
// holds lines lines, each ended by a line feed (the last may not be); in is
// the carry into the first; out[k] gets the carry out of line k, exactly
// what the language's LineScan answers. A scanner offers one when it can
// find them much faster than by scanning.
using RunCarries = std::function<void(std::string_view text, int lines, Carry in, Carry* out)>;

// Comments is how a language writes a comment: a line comment ("//", "#"),
// or, for languages without one, a block comment's opener and closer.
struct Comments {
  std::string Line = {};
  std::string Open = {}, Close = {};
};

struct Definition {
  syntax::Language Language;
  std::vector<std::string> Extensions;
  std::vector<std::string> Filenames;
  std::vector<std::string> Shebangs;
  LineScan Scan;
  RunCarries Carries = nullptr;  // optional
  Comments Comment = {};
  // Braces: blocks are bracketed ({ [ ( ... ) ] }), so a line after an
  // opener is indented a level more and a closer goes back to its opener's.
  bool Braces = false;
};

void Register(Definition def);
std::vector<std::string> Registered();
const Definition* Find(const Language& lang);
Language LanguageOf(std::string_view path, std::string_view firstLine);
// Highlight gives the spans of every line of text.
std::vector<Spans> Highlight(const Language& lang, std::string_view text);
// ScanLines runs a line scan over every line of text.
std::vector<Spans> ScanLines(std::string_view text, const LineScan& scan);

// LineIndex: where each line of a text starts, and its length in characters.
struct LineIndex {
  std::string_view src;
  std::vector<std::size_t> starts;
  std::vector<int> runeLens;
  int Count() const { return static_cast<int>(starts.size()); }
};
LineIndex NewLineIndex(std::string_view text);

// DecodeLine turns one line's UTF-8 into characters, dropping a final
// carriage return; out is reused to spare allocations.
void DecodeLine(std::string_view line, std::u32string& out);

// LineScanner is the toolkit for per-line scanners; positions are
// character indexes in the line.
class LineScanner {
 public:
  LineScanner(std::u32string_view line, Spans& out) : line_(line), spans_(out) {}
  int Len() const { return static_cast<int>(line_.size()); }
  int Pos() const { return pos_; }
  void SetPos(int p) { pos_ = std::min(p, Len()); }
  bool AtEnd() const { return pos_ >= Len(); }
  char32_t Peek(int k = 0) const {
    int i = pos_ + k;
    return i >= 0 && i < Len() ? line_[static_cast<std::size_t>(i)] : 0;
  }
  char32_t At(int i) const { return i >= 0 && i < Len() ? line_[static_cast<std::size_t>(i)] : 0; }
  bool HasPrefix(std::u32string_view s) const {
    if (static_cast<std::size_t>(Len() - pos_) < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (line_[static_cast<std::size_t>(pos_) + i] != s[i]) return false;
    return true;
  }
  // The literal form knows its length at compile time.
  template <std::size_t N>
  bool HasPrefix(const char32_t (&s)[N]) const {
    return HasPrefix(std::u32string_view(s, N - 1));
  }
  void Advance(int n) { pos_ = std::min(pos_ + n, Len()); }
  void Emit(int start, int end, Class c) {
    if (start < end) spans_.push_back(Span{start, end, c});
  }
  void Take(int n, Class c) {
    int s = pos_;
    Advance(n);
    Emit(s, pos_, c);
  }
  template <typename F>
  void TakeWhile(F test, Class c) {
    int s = pos_;
    while (!AtEnd() && test(Peek())) ++pos_;
    Emit(s, pos_, c);
  }
  void TakeRest(Class c) { Take(Len() - pos_, c); }
  void SkipSpaces() {
    while (!AtEnd() && (Peek() == U' ' || Peek() == U'\t')) ++pos_;
  }
  // Find answers the index of s at or after from, or -1.
  int Find(std::u32string_view s, int from) const {
    auto at = line_.find(s, static_cast<std::size_t>(from));
    return at == std::u32string_view::npos ? -1 : static_cast<int>(at);
  }
  std::u32string_view Line() const { return line_; }
  Spans& Out() { return spans_; }

 private:
  std::u32string_view line_;
  int pos_ = 0;
  Spans& spans_;
};

void TakeQuoted(LineScanner& s, char32_t quote, Class c);
bool OpenBlockComment(LineScanner& s, std::u32string_view opener, std::u32string_view closer, Class c);
bool FinishBlockComment(LineScanner& s, std::u32string_view closer, Class c);
// TakeTemplate walks a backtick template literal from the position (a
// backslash skips the next character) to its closing backtick, emitting a
// string span from start; false when the line ends first.
bool TakeTemplate(LineScanner& s, int start);
// TakeTemplatePart is the same walk that, with substitutions, also stops
// before a "${" (the span ends there).
enum class TemplateEnd { Closed, Substitution, LineEnd };
TemplateEnd TakeTemplatePart(LineScanner& s, int start, bool substitutions);
namespace detail {
// One bit per ASCII character: 1 operator, 2 punctuation, 4 letter.
inline constexpr std::array<std::uint8_t, 128> kASCII = [] {
  std::array<std::uint8_t, 128> t{};
  for (char c : std::string_view("+-*/%=<>!&|^~?:")) t[static_cast<std::size_t>(c)] |= 1;
  for (char c : std::string_view("()[]{},;.")) t[static_cast<std::size_t>(c)] |= 2;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] |= 4;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] |= 4;
  return t;
}();
bool isLetterSlow(char32_t c);
}  // namespace detail

inline bool IsOperatorRune(char32_t c) { return c < 128 && (detail::kASCII[c] & 1); }
inline bool IsPunctuationRune(char32_t c) { return c < 128 && (detail::kASCII[c] & 2); }
inline bool IsASCIILetter(char32_t c) { return c < 128 && (detail::kASCII[c] & 4); }
inline bool IsLetter(char32_t c) { return c < 128 ? (detail::kASCII[c] & 4) != 0 : detail::isLetterSlow(c); }
inline bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// RegisterBuiltins registers the languages this package colours itself.
void RegisterBuiltins();

}  // namespace velto::syntax
