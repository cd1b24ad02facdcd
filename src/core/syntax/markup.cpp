// Colouring for html, xml, markdown, yaml, toml and css.
#include "core/syntax/scanners.h"

namespace velto::syntax {

namespace {

bool nameRune(char32_t c) { return IsLetter(c) || IsDigit(c) || c == U'-' || c == U':' || c == U'_'; }
// Adds "@" to the tag name set; attrRune then adds ".", which may continue a name but not start
// one.
bool attrStart(char32_t c) { return IsLetter(c) || IsDigit(c) || c == U'-' || c == U':' || c == U'@' || c == U'_'; }
bool attrRune(char32_t c) { return attrStart(c) || c == U'.'; }

// declaration colours "<!" up to its ">" (a doctype, say), or to the line's end.
void declaration(LineScanner& s) {
  int end = s.Find(U">", s.Pos());
  s.Take(end < 0 ? s.Len() - s.Pos() : end + 1 - s.Pos(), Class::Keyword);
}

// tagName colours "<" or "</" and the name after it, of the characters name takes.
void tagName(LineScanner& s, bool (*name)(char32_t)) {
  int start = s.Pos();
  s.Advance(1);
  if (s.Peek() == U'/') s.Advance(1);
  while (!s.AtEnd() && name(s.Peek())) s.Advance(1);
  s.Emit(start, s.Pos(), Class::Tag);
}

// htmlAttributes colours attributes up to the end of a tag.
void htmlAttributes(LineScanner& s) {
  // Leaves after taking the closing ">" or "/>" itself, unlike xmlAttributes, or at the line end.
  // A tag open at the line end is not carried over, so the next line starts as plain text.
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U'>') {
      s.Take(1, Class::Tag);
      return;
    }
    // Tested before the fallback below, which would step over "/" and leave the ">" to be coloured
    // alone.
    if (s.HasPrefix(U"/>")) {
      s.Take(2, Class::Tag);
      return;
    }
    if (c == U'"' || c == U'\'') {
      TakeQuoted(s, c, Class::String);
    } else if (attrStart(c)) {
      s.TakeWhile(attrRune, Class::Attribute);
    } else if (c == U'=') {
      s.Take(1, Class::Operator);
    } else {
      s.Advance(1);
    }
  }
}

// entity colours "&name;" when a ";" ends a run of name characters within 32.
bool htmlEntity(LineScanner& s) {
  // Nothing is taken until the ";" is found, so on false the position still stands on "&" and
  // ScanHTML steps over it. The ";" itself counts towards the 32, so a name has at most 31
  // characters.
  int p = s.Pos() + 1;
  for (int k = 0; k < 32 && p < s.Len(); ++k, ++p) {
    char32_t c = s.At(p);
    if (c == U';') {
      // "&;" has no name and stays plain text.
      if (p == s.Pos() + 1) return false;
      s.Take(p + 1 - s.Pos(), Class::Constant);
      return true;
    }
    if (!(IsLetter(c) || IsDigit(c) || c == U'#' || c == U'_')) return false;
  }
  return false;
}

}  // namespace

Carry ScanHTML(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  if (in == 1 && !FinishBlockComment(s, U"-->", Class::Comment)) return 1;
  while (!s.AtEnd()) {
    if (s.HasPrefix(U"<!--")) {
      if (!OpenBlockComment(s, U"<!--", U"-->", Class::Comment)) return 1;
    } else if (s.HasPrefix(U"<!")) {
      declaration(s);
    } else if (s.Peek() == U'<') {
      tagName(s, nameRune);
      htmlAttributes(s);
    } else if (s.Peek() == U'&') {
      if (!htmlEntity(s)) s.Advance(1);
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

namespace {

bool xmlName(char32_t c) { return IsLetter(c) || IsDigit(c) || c == U'-' || c == U'.' || c == U':' || c == U'_'; }

// Stops in front of closer or ">" without taking it, so that the caller can colour "?>" as a
// keyword and "/>" as a tag. Each other branch moves forward, or the loop would not end.
void xmlAttributes(LineScanner& s, std::u32string_view closer) {
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (s.HasPrefix(closer) || c == U'>') {
      return;
    } else if (c == U'"' || c == U'\'') {
      TakeQuoted(s, c, Class::String);
    } else if (xmlName(c)) {
      s.TakeWhile(xmlName, Class::Attribute);
    } else if (c == U'=') {
      s.Take(1, Class::Operator);
    } else {
      s.Advance(1);
    }
  }
}

}  // namespace

Carry ScanXML(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  if (in == 1 && !FinishBlockComment(s, U"-->", Class::Comment)) return 1;
  if (in == 2 && !FinishBlockComment(s, U"]]>", Class::String)) return 2;
  while (!s.AtEnd()) {
    if (s.HasPrefix(U"<!--")) {
      if (!OpenBlockComment(s, U"<!--", U"-->", Class::Comment)) return 1;
    } else if (s.HasPrefix(U"<![CDATA[")) {
      if (!OpenBlockComment(s, U"<![CDATA[", U"]]>", Class::String)) return 2;
    } else if (s.HasPrefix(U"<?")) {
      int start = s.Pos();
      s.Advance(2);
      while (!s.AtEnd() && xmlName(s.Peek())) s.Advance(1);
      s.Emit(start, s.Pos(), Class::Keyword);
      xmlAttributes(s, U"?>");
      if (s.HasPrefix(U"?>")) s.Take(2, Class::Keyword);
    } else if (s.HasPrefix(U"<!")) {
      declaration(s);
    } else if (s.Peek() == U'<') {
      tagName(s, xmlName);
      xmlAttributes(s, U"/>");
      if (s.HasPrefix(U"/>")) {
        s.Take(2, Class::Tag);
      } else if (s.Peek() == U'>') {
        s.Take(1, Class::Tag);
      }
    } else if (s.Peek() == U'&') {
      int p = s.Pos() + 1;
      bool entity = false;
      for (int k = 0; k < 32 && p < s.Len(); ++k, ++p) {
        char32_t c = s.At(p);
        if (c == U';') {
          entity = true;
          break;
        }
        if (c == U' ' || c == U'&' || c == U'<') break;
      }
      if (entity) {
        s.Take(p + 1 - s.Pos(), Class::Constant);
      } else {
        s.Advance(1);
      }
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

namespace {

int leadingBlanks(std::u32string_view l) {
  int i = 0;
  while (i < static_cast<int>(l.size()) && (l[static_cast<std::size_t>(i)] == U' ' || l[static_cast<std::size_t>(i)] == U'\t')) ++i;
  return i;
}

void markdownInline(LineScanner& s) {
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U'`') {
      // A backtick without a partner on the line is stepped over as text.
      int end = s.Find(U"`", s.Pos() + 1);
      if (end < 0) {
        s.Advance(1);
      } else {
        s.Take(end + 1 - s.Pos(), Class::String);
      }
    } else if (s.HasPrefix(U"![") || c == U'[') {
      // open is the first character of the label. In "[x](y)" open is 1, close 2 and paren 5, so
      // six characters become one link span. The "(" must directly follow the "]".
      int open = s.Pos() + (c == U'!' ? 2 : 1);
      int close = s.Find(U"]", open);
      int paren = close >= 0 && s.At(close + 1) == U'(' ? s.Find(U")", close + 2) : -1;
      if (paren >= 0) {
        s.Take(paren + 1 - s.Pos(), Class::Link);
      } else {
        // Only the opening bracket is skipped, so code or emphasis inside the brackets is still
        // coloured.
        s.Advance(open - s.Pos());
      }
    } else if (c == U'*' || c == U'_') {
      // n is the length of the opening run. It is closed only by a later run of the same character
      // with exactly that length: in "**a*b**" the single "*" is passed over and the pair at 5
      // closes, giving a span of 7.
      int start = s.Pos();
      int n = 0;
      while (s.At(start + n) == c) ++n;
      int p = start + n;
      int found = -1;
      while (p < s.Len()) {
        if (s.At(p) != c) {
          ++p;
          continue;
        }
        int m = 0;
        while (s.At(p + m) == c) ++m;
        if (m == n) {
          found = p;
          break;
        }
        // Skips the whole run; moving on by one would let the tail of a longer run pass for a
        // match.
        p += m;
      }
      if (found >= 0) {
        s.Take(found + n - start, Class::Emphasis);
      } else {
        s.Advance(n);
      }
    } else {
      s.Advance(1);
    }
  }
}

}  // namespace

Carry ScanMarkdown(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  int lead = leadingBlanks(line);
  std::u32string_view rest = line.substr(static_cast<std::size_t>(lead));
  // The carry is the fence character itself, so "~~~" cannot close a block opened with backticks.
  // The closing line is coloured as a string too.
  if (in != 0) {
    s.TakeRest(Class::String);
    char32_t f = static_cast<char32_t>(in);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] == f) ++n;
    bool onlyBlanks = rest.find_first_not_of(U" \t", n) == std::u32string_view::npos;
    // A fence closes with three or more fence characters and only blanks after them. The length of
    // the opening fence is not kept, so "```" closes a block opened by "````".
    return n >= 3 && onlyBlanks ? 0 : in;
  }
  if (rest.starts_with(U"```") || rest.starts_with(U"~~~")) {
    s.TakeRest(Class::String);
    // Text after the opening fence, such as a language name, is allowed and coloured with it.
    return static_cast<Carry>(rest[0]);
  }
  s.SetPos(lead);
  char32_t c = s.Peek();
  if (c == U'#') {
    s.TakeRest(Class::Heading);
    return 0;
  }
  // A line of one marker character and blanks, at least three characters long, is a rule. It has
  // to be tested before the list marker below, which would take the first "-" of "- - -" as a
  // bullet.
  if ((c == U'*' || c == U'-' || c == U'_') && rest.size() > 2 &&
      rest.find_first_not_of(std::u32string(1, c) + U" \t") == std::u32string_view::npos) {
    s.TakeRest(Class::Punctuation);
    return 0;
  }
  if (c == U'>') {
    s.Take(1, Class::Punctuation);
  } else if ((c == U'-' || c == U'*' || c == U'+') && s.Peek(1) == U' ') {
    s.Take(1, Class::Punctuation);
  } else if (IsDigit(c)) {
    // In "12. x" p stops at 2 and three characters are taken; "3.14" has no space after the dot
    // and stays text.
    int p = s.Pos();
    while (IsDigit(s.At(p))) ++p;
    if ((s.At(p) == U'.' || s.At(p) == U')') && s.At(p + 1) == U' ') s.Take(p + 1 - s.Pos(), Class::Punctuation);
  }
  markdownInline(s);
  return 0;
}

// YAML carry: bit 0 inBlock, bit 1 seenBody, bits 2.. keyIndent + 1 (so -1 fits).
namespace {

// State between lines of a block scalar. Until the body's first line is seen, keyIndent is the
// indent of the line that opened the block; afterwards it is one less than the body's indent. In
// both phases a line belongs to the body when its indent is greater than keyIndent.
struct yamlCarry {
  bool inBlock = false;
  bool seenBody = false;
  int keyIndent = 0;
  static yamlCarry from(Carry c) {
    return {(c & 1) != 0, (c & 2) != 0, static_cast<int>(c >> 2) - 1};
  }
  // A block opened at indent 2 packs to 1 | 3 << 2 = 13, and one with keyIndent -1 packs to 1. The
  // default state packs to 4, not 0; from() reads both as not in a block.
  Carry pack() const {
    return (inBlock ? 1u : 0u) | (seenBody ? 2u : 0u) | (static_cast<Carry>(keyIndent + 1) << 2);
  }
};

bool yamlConstant(std::u32string_view w) {
  std::u32string l;
  // Lowers ASCII letters only, so "On" and "NULL" match whatever their case.
  for (char32_t c : w) l.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
  return l == U"true" || l == U"false" || l == U"yes" || l == U"no" || l == U"on" || l == U"off" ||
         l == U"null" || l == U"~";
}

bool yamlNumber(std::u32string_view w) {
  // Needs a word that is not empty, as it reads w[0]; yamlValue's loop takes at least one
  // character before it asks.
  std::size_t i = w[0] == U'-' || w[0] == U'+' ? 1 : 0;
  if (w.substr(i) == U".inf" || w.substr(i) == U".Inf" || w == U".nan" || w == U".NaN") return true;
  if (i >= w.size() || !(IsDigit(w[i]) || (w[i] == U'.' && i + 1 < w.size() && IsDigit(w[i + 1])))) return false;
  bool hex = w.substr(i, 2) == U"0x";
  for (std::size_t k = i + (hex ? 2 : 0); k < w.size(); ++k) {
    char32_t c = w[k];
    bool hexDigit = hex && ((c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'));
    // The separators are allowed anywhere after the start, so dates and times such as 2001-12-14
    // or 12:30 count as numbers, while "1.2.3-beta" fails at its "b".
    if (!(IsDigit(c) || hexDigit || std::u32string_view(U"._:-+eE").find(c) != std::u32string_view::npos)) return false;
  }
  return true;
}

// The line end counts as blank, so the colon of "key:" with nothing after it still separates.
bool yamlBlank(const LineScanner& s, int p) { return p >= s.Len() || s.At(p) == U' ' || s.At(p) == U'\t'; }
bool yamlFlowRune(char32_t c) { return c == U',' || c == U'[' || c == U']' || c == U'{' || c == U'}'; }
// A comment starts at a "#" at the line start or after white space only.
bool yamlComment(const LineScanner& s, int p) { return s.At(p) == U'#' && (p == 0 || yamlBlank(s, p - 1)); }

// blockIndicator: at the position a block scalar's header ("|" or ">" with
// its indicators, then nothing but a comment): answers its end, else -1.
int blockIndicator(const LineScanner& s) {
  char32_t v = s.Peek();
  if (v != U'|' && v != U'>') return -1;
  int p = s.Pos() + 1;
  while (p < s.Len() && std::u32string_view(U"+-123456789").find(s.At(p)) != std::u32string_view::npos) ++p;
  // end leaves out blanks after the indicators, so the operator span of ">-  # fold" is just ">-".
  // Any other text after the header answers -1, and the caller reads the line as an ordinary
  // value.
  int end = p;
  while (p < s.Len() && (s.At(p) == U' ' || s.At(p) == U'\t')) ++p;
  return p == s.Len() || yamlComment(s, p) ? end : -1;
}

// takeBlockHeader colours a block scalar's header and answers the carry
// that opens the block.
Carry takeBlockHeader(LineScanner& s, int end, int keyIndent) {
  s.Take(end - s.Pos(), Class::Operator);
  // blockIndicator has checked that only blanks or a comment remain, so the rest can be taken as a
  // comment unseen.
  s.SkipSpaces();
  s.TakeRest(Class::Comment);
  return yamlCarry{true, false, keyIndent}.pack();
}

// yamlValue colours a value's tokens up to the line end. A plain scalar is
// one span: a string, unless it is a constant or a number; followed by a
// colon (in a flow mapping) it is a key.
void yamlValue(LineScanner& s) {
  // Depth of open "[" and "{" on this line only. Above zero, commas and brackets end a plain
  // scalar; at zero they are part of it once it has begun.
  int flow = 0;
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    int p = s.Pos();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (yamlComment(s, p)) {
      s.TakeRest(Class::Comment);
    } else if (c == U'!') {
      s.TakeWhile([](char32_t d) { return d != U' ' && d != U'\t'; }, Class::Type);
    } else if (c == U'"' || c == U'\'') {
      TakeQuoted(s, c, Class::String);
      // The colon shows only afterwards that the quoted text was a key, so the span just written
      // is recoloured.
      if (s.Peek() == U':' && yamlBlank(s, s.Pos() + 1)) s.Out().back().Class = Class::Attribute;
    } else if ((c == U'&' || c == U'*') && !yamlBlank(s, p + 1)) {
      s.Take(1, Class::Builtin);
      s.TakeWhile([](char32_t d) { return d != U' ' && d != U'\t' && !yamlFlowRune(d); }, Class::Builtin);
    } else if (yamlFlowRune(c)) {
      if (c == U'[' || c == U'{') ++flow;
      if ((c == U']' || c == U'}') && flow > 0) --flow;
      s.Take(1, Class::Punctuation);
    } else if (c == U':' && (yamlBlank(s, p + 1) || (flow > 0 && yamlFlowRune(s.At(p + 1))))) {
      s.Take(1, Class::Punctuation);
    } else {
      // q runs to what stops the scalar, while end stays just after the last character that is not
      // a blank. For "linux  # why" the span is "linux" and q stands on the "#".
      int q = p, end = p;
      while (q < s.Len()) {
        char32_t d = s.At(q);
        if (d == U':' && (yamlBlank(s, q + 1) || (flow > 0 && yamlFlowRune(s.At(q + 1))))) break;
        if (yamlComment(s, q) || (flow > 0 && yamlFlowRune(d))) break;
        ++q;
        if (d != U' ' && d != U'\t') end = q;
      }
      std::u32string_view w = s.Line().substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
      Class cls = s.At(q) == U':' ? Class::Attribute
                  : yamlConstant(w) ? Class::Constant
                  : yamlNumber(w)   ? Class::Number
                                    : Class::String;
      s.Emit(p, end, cls);
      s.SetPos(q);
    }
  }
}

bool documentMarker(const LineScanner& s) {
  return (s.HasPrefix(U"---") || s.HasPrefix(U"...")) && yamlBlank(s, s.Pos() + 3);
}

}  // namespace

Carry ScanYAML(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  yamlCarry carry = yamlCarry::from(in);
  if (carry.inBlock) {
    // Blank lines say nothing about the indent, so they neither end the block nor count as its
    // first line.
    if (line.find_first_not_of(U' ') == std::u32string_view::npos) return in;
    int indent = 0;
    while (indent < s.Len() && s.At(indent) == U' ') ++indent;
    // Needed for blocks opened by "--- |", whose body may stand at indent 0; without it the next
    // "---" would be read as body text.
    bool ends = indent == 0 && documentMarker(s);
    if (!ends && !carry.seenBody) {
      if (indent <= carry.keyIndent) {
        ends = true;
      } else {
        // The first body line sets the limit: at indent 4 keyIndent becomes 3, so later lines at 4
        // or deeper stay in the block and one at 3 ends it.
        carry.keyIndent = indent - 1;
        carry.seenBody = true;
      }
    }
    if (!ends && indent > carry.keyIndent) {
      s.TakeRest(Class::String);
      return carry.pack();
    }
    // The line that ends the block is not part of it and is scanned below like any other.
    carry = yamlCarry{};
  }
  s.SkipSpaces();
  if (s.AtEnd()) return yamlCarry{}.pack();
  if (s.Peek() == U'#') {
    s.TakeRest(Class::Comment);
    return yamlCarry{}.pack();
  }
  if (documentMarker(s)) {
    s.Take(3, Class::Punctuation);
    s.SkipSpaces();
    // A document may start with a block scalar: "--- |".
    if (int end = blockIndicator(s); end >= 0) return takeBlockHeader(s, end, -1);
    yamlValue(s);
    return yamlCarry{}.pack();
  }
  // Taken before the dashes are consumed, so "  - run: |" gives 2 and the body has to be indented
  // deeper than the dash.
  int keyIndent = s.Pos();
  // Loops for nested items such as "- - a". The "-" of "-2" has no blank after it and is left to
  // be part of the number.
  while (s.Peek() == U'-' && yamlBlank(s, s.Pos() + 1)) {
    s.Take(1, Class::Punctuation);
    s.SkipSpaces();
  }
  // A key, quoted or not.
  char32_t q = s.Peek();
  if (q == U'"' || q == U'\'') {
    // If no colon follows the closing quote the position has not moved, and yamlValue colours the
    // text as a string.
    int close = s.Find(std::u32string(1, q), s.Pos() + 1);
    if (close >= 0 && s.At(close + 1) == U':') {
      s.Take(close + 1 - s.Pos(), Class::Attribute);
      s.Take(1, Class::Punctuation);
      s.SkipSpaces();
    }
  } else if (!yamlFlowRune(q) && q != U'&' && q != U'*' && q != U'!' && q != U'|' && q != U'>') {
    // Looks ahead for a separating colon; end drops the blanks before it, so "key : v" colours
    // "key" alone. Without a colon nothing is taken and yamlValue starts from the same place.
    int p = s.Pos(), end = p;
    while (p < s.Len() && !yamlComment(s, p)) {
      if (s.At(p) == U':' && yamlBlank(s, p + 1)) break;
      if (s.At(p) != U' ' && s.At(p) != U'\t') end = p + 1;
      ++p;
    }
    if (s.At(p) == U':' && p < s.Len() && end > s.Pos()) {
      s.Take(end - s.Pos(), Class::Attribute);
      s.SetPos(p);
      s.Take(1, Class::Punctuation);
      s.SkipSpaces();
    }
  }
  if (int end = blockIndicator(s); end >= 0) return takeBlockHeader(s, end, keyIndent);
  yamlValue(s);
  return yamlCarry{}.pack();
}

namespace {

// Signs and ":" are included so that 1979-05-27T07:32:00Z is read as one word.
bool bareRune(char32_t c) { return IsASCIILetter(c) || IsDigit(c) || c == U'_' || c == U'-' || c == U'+' || c == U':'; }

}  // namespace

Carry ScanTOML(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  // Carry 1 is an open """ string and 2 an open ''' string.
  if (in != 0) {
    std::u32string_view delim = in == 1 ? U"\"\"\"" : U"'''";
    int at = s.Find(delim, 0);
    if (at < 0) {
      s.TakeRest(Class::String);
      return in;
    }
    s.Take(at + 3, Class::String);
  }
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (c == U'#') {
      s.TakeRest(Class::Comment);
    } else if (std::u32string_view(U"[]{},.").find(c) != std::u32string_view::npos) {
      s.Take(1, Class::Punctuation);
    } else if (c == U'"' || c == U'\'') {
      // Three quotes are tested first, since the single quote branches would read the first two as
      // an empty string.
      if (s.Peek(1) == c && s.Peek(2) == c) {
        std::u32string delim(3, c);
        // Searching from three places on keeps the opening quotes from matching as their own end.
        int at = s.Find(delim, s.Pos() + 3);
        if (at < 0) {
          s.TakeRest(Class::String);
          return c == U'"' ? 1 : 2;
        }
        s.Take(at + 3 - s.Pos(), Class::String);
      } else if (c == U'"') {
        TakeQuoted(s, c, Class::String);
      } else {
        // TOML literal strings have no escapes, so the very next quote ends the string even after
        // a backslash.
        int at = s.Find(U"'", s.Pos() + 1);
        s.Take(at < 0 ? s.Len() - s.Pos() : at + 1 - s.Pos(), Class::String);
      }
    } else if (c == U'=') {
      s.Take(1, Class::Operator);
    } else if (bareRune(c)) {
      int start = s.Pos();
      int p = start;
      while (p < s.Len() && bareRune(s.At(p))) ++p;
      std::u32string_view w = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
      // A header word directly follows a "[" that has only blanks and "[" before it on the line.
      // That covers "[server]" and "[[server]]" but not the array in "x = [a]".
      bool header = start > 0 && s.At(start - 1) == U'[' &&
                    line.substr(0, static_cast<std::size_t>(start)).find_first_not_of(U" \t[") == std::u32string_view::npos;
      // Looks past blanks for the "=" of "port = 8080"; s itself does not move. A key is tested
      // before the constants, so a key named "true" stays an identifier.
      int q = p;
      while (q < s.Len() && (s.At(q) == U' ' || s.At(q) == U'\t')) ++q;
      Class cls;
      if (header) {
        cls = Class::Type;
      } else if (s.At(q) == U'.' || s.At(q) == U'=') {
        cls = Class::Identifier;
      } else if (w == U"true" || w == U"false") {
        cls = Class::Constant;
      } else if (w == U"inf" || w == U"nan" || IsDigit(w[0]) ||
                 ((w[0] == U'+' || w[0] == U'-') && w.size() > 1 && IsDigit(w[1]))) {
        cls = Class::Number;
      } else {
        cls = Class::Identifier;
      }
      s.Emit(start, p, cls);
      s.SetPos(p);
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

// ScanCSS colours comments (carried over lines), strings, numbers with
// their units, at-rules and punctuation; the carry is 1 inside a comment.
Carry ScanCSS(std::u32string_view line, Carry in, Spans& out) {
  LineScanner s(line, out);
  if (in == 1 && !FinishBlockComment(s, U"*/", Class::Comment)) return 1;
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (s.HasPrefix(U"/*")) {
      if (!OpenBlockComment(s, U"/*", U"*/", Class::Comment)) return 1;
    } else if (c == U'"' || c == U'\'') {
      TakeQuoted(s, c, Class::String);
    } else if (c == U'@' && IsLetter(s.Peek(1))) {
      s.Advance(1);
      int start = s.Pos() - 1;
      while (!s.AtEnd() && (IsLetter(s.Peek()) || s.Peek() == U'-')) s.Advance(1);
      s.Emit(start, s.Pos(), Class::Keyword);
    } else if (IsDigit(c) || (c == U'.' && IsDigit(s.Peek(1)))) {
      s.TakeWhile([](char32_t r) { return IsDigit(r) || r == U'.' || IsLetter(r) || r == U'%'; }, Class::Number);
    } else if (c == U'{' || c == U'}' || c == U';' || c == U':' || c == U',' || c == U'(' || c == U')') {
      s.Take(1, Class::Punctuation);
    } else if (IsLetter(c) || c == U'-' || c == U'_') {
      // A name (h1, margin-top) stays plain, digits in it included.
      while (!s.AtEnd() && (IsLetter(s.Peek()) || IsDigit(s.Peek()) || s.Peek() == U'-' || s.Peek() == U'_'))
        s.Advance(1);
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

}  // namespace velto::syntax
