/*
 * Keeps a table of language definitions and colours text line by line. Highlight looks a
 * definition up and passes its scan to ScanLines, which decodes each line and feeds the carry from
 * one call into the next, so lines have to be scanned in order from the first. The helpers at the
 * end serve those scans: they emit at most one span and leave the scanner's position where it
 * ends, and their result tells the scan whether the construct was closed. The table has no lock,
 * so registration must not overlap with lookups.
 */
#include "core/syntax/syntax.h"

#include <algorithm>

#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::syntax {

namespace {

// Built on the first call, so Register works even from another file's static initialiser.
std::map<Language, Definition>& registry() {
  static std::map<Language, Definition> r;
  return r;
}

}  // namespace

std::string_view ClassName(Class c) {
  // Indexed by the numeric value of Class: the order must follow the enum, and a new class needs
  // its name at the same place.
  static constexpr std::string_view names[] = {"identifier", "keyword", "type",     "builtin",     "constant",
                                               "function",   "string",  "char",     "number",      "comment",
                                               "operator",   "punctuation", "heading", "tag", "attribute",
                                               "emphasis",   "link"};
  auto i = static_cast<std::size_t>(c);
  return i < std::size(names) ? names[i] : "unknown";
}

std::string StyleKey(Class c) {
  std::string_view n = ClassName(c);
  // A value outside the enum still gets a usable key, that of plain identifiers.
  return n == "unknown" ? "syntax.identifier" : "syntax." + std::string(n);
}

bool detail::isLetterSlow(char32_t c) { return unicode::IsLetter(c); }

void Register(Definition def) {
  // Copied out first because def is moved from on the next line. Registering a name again
  // overwrites the entry in place, so a pointer from Find stays valid but then shows the new
  // definition.
  Language name = def.Language;
  registry()[name] = std::move(def);
}

std::vector<std::string> Registered() {
  std::vector<std::string> out;
  for (const auto& [k, v] : registry()) out.push_back(k);
  return out;  // a std::map is ordered by byte value already
}

const Definition* Find(const Language& lang) {
  auto it = registry().find(lang);
  return it == registry().end() ? nullptr : &it->second;
}

// Tries the extension, then the file name, then the "#!" line; a later step runs only when the
// earlier ones found nothing. The empty string means no language matched.
Language LanguageOf(std::string_view p, std::string_view firstLine) {
  std::string base = path::Base(p);
  std::string lowerBase = LowerASCII(base);
  auto dot = base.rfind('.');
  Language found;
  if (dot != std::string::npos) {
    std::string ext = LowerASCII(base.substr(dot));
    // The loop doesn't stop at a match, so when two languages claim an extension the one later in
    // name order wins.
    for (const auto& [name, def] : registry())
      for (const auto& e : def.Extensions)
        if (e == ext) found = name;
    if (!found.empty()) return found;
  } else {
    // no extension: fall through to the names
  }
  // The stem ends at the first dot, so "Dockerfile.dev" gives "dockerfile". A name that starts
  // with a dot has an empty stem and can match only as a whole.
  std::string stem = lowerBase.substr(0, lowerBase.find('.'));
  for (const auto& [name, def] : registry()) {
    for (const auto& f : def.Filenames) {
      std::string lf = LowerASCII(f);
      if (!lf.empty() && (lf == lowerBase || (!stem.empty() && lf == stem))) found = name;
    }
  }
  if (!found.empty()) return found;
  if (firstLine.starts_with("#!")) {
    std::size_t i = 0;
    while (i < firstLine.size()) {
      while (i < firstLine.size() && (firstLine[i] == ' ' || firstLine[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < firstLine.size() && firstLine[j] != ' ' && firstLine[j] != '\t') ++j;
      // Each blank-separated field is tried by what follows its last slash: "#!/usr/bin/env node"
      // tries "env", then "node". "#!bash" has no slash, keeps its "#!" and so matches no plain
      // "bash". Unlike above, the first match returns.
      std::string_view field = firstLine.substr(i, j - i);
      if (!field.empty()) {
        auto slash = field.rfind('/');
        std::string_view name = slash == std::string_view::npos ? field : field.substr(slash + 1);
        for (const auto& [lang, def] : registry())
          for (const auto& s : def.Shebangs)
            if (s == name) return lang;
      }
      i = j;
    }
  }
  return "";
}

void DecodeLine(std::string_view line, std::u32string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A character takes at least one byte, so the byte count is room enough for the unchecked writes
  // through w; the last resize cuts off what was not used.
  out.resize(line.size());
  char32_t* w = out.data();
  std::size_t i = 0;
  while (i < line.size()) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      *w++ = c;
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(line.substr(i));
    *w++ = d.rune;
    i += static_cast<std::size_t>(d.size);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::vector<Spans> ScanLines(std::string_view text, const LineScan& scan) {
  std::vector<Spans> out;
  std::u32string line;
  Spans scratch;
  Carry carry = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = text.find('\n', pos);
    DecodeLine(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), line);
    scratch.clear();
    carry = scan(line, carry, scratch);
    out.emplace_back(scratch.begin(), scratch.end());  // one allocation of the right size
    // Tested after the scan, so the piece behind a final line feed counts as a line: "a\nb\n"
    // gives three results and an empty text gives one.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::vector<Spans> Highlight(const Language& lang, std::string_view text) {
  const Definition* def = Find(lang);
  // Without a scan the result still has one empty entry per line, so callers can index it by line
  // number either way.
  if (!def || !def->Scan) return std::vector<Spans>(static_cast<std::size_t>(NewLineIndex(text).Count()));
  return ScanLines(text, def->Scan);
}

LineIndex NewLineIndex(std::string_view text) {
  LineIndex idx;
  // Only a view is kept: the text must outlive the index.
  idx.src = text;
  idx.starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') idx.starts.push_back(i + 1);
  for (std::size_t k = 0; k < idx.starts.size(); ++k) {
    // A line ends before its line feed, which sits one below the next start. "ab\r\né\n" has
    // starts 0, 4 and 7 and lengths 2, 1 and 0.
    std::size_t end = k + 1 < idx.starts.size() ? idx.starts[k + 1] - 1 : text.size();
    std::string_view l = text.substr(idx.starts[k], end - idx.starts[k]);
    if (k + 1 < idx.starts.size() && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    idx.runeLens.push_back(static_cast<int>(utf8::RuneCount(l)));
  }
  return idx;
}

// Expects the position on the opening quote, which is skipped unchecked.
void TakeQuoted(LineScanner& s, char32_t quote, Class c) {
  int start = s.Pos();
  int i = start + 1;
  while (i < s.Len()) {
    char32_t ch = s.At(i);
    if (ch == U'\\') {
      i += 2;
      continue;
    }
    if (ch == quote) {
      ++i;
      break;
    }
    ++i;
  }
  i = std::min(i, s.Len());
  s.SetPos(i);
  s.Emit(start, i, c);
}

bool OpenBlockComment(LineScanner& s, std::u32string_view opener, std::u32string_view closer, Class c) {
  int start = s.Pos();
  int at = s.Find(closer, start + static_cast<int>(opener.size()));
  if (at >= 0) {
    int end = at + static_cast<int>(closer.size());
    s.Emit(start, end, c);
    s.SetPos(end);
    return true;
  }
  s.Emit(start, s.Len(), c);
  s.SetPos(s.Len());
  return false;
}

// Call this before anything on the line is taken, since the search for the closer begins at index
// 0. False means the comment runs on, and the scan has to say so in its carry.
bool FinishBlockComment(LineScanner& s, std::u32string_view closer, Class c) {
  int at = s.Find(closer, 0);
  if (at >= 0) {
    int end = at + static_cast<int>(closer.size());
    s.Emit(0, end, c);
    s.SetPos(end);
    return true;
  }
  s.Emit(s.Pos(), s.Len(), c);
  s.SetPos(s.Len());
  return false;
}

// start is separate from the position so that the span can include an opening backtick already
// stepped over. The position must be past that backtick, or it would be taken for the closing one.
TemplateEnd TakeTemplatePart(LineScanner& s, int start, bool substitutions) {
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U'\\') {
      s.Advance(2);
    } else if (c == U'`') {
      s.Advance(1);
      s.Emit(start, s.Pos(), Class::String);
      return TemplateEnd::Closed;
    } else if (substitutions && c == U'$' && s.Peek(1) == U'{') {
      s.Emit(start, s.Pos(), Class::String);
      // The position stays on the "$"; the caller has to step over "${" before calling again, or
      // it gets the same answer at the same place.
      return TemplateEnd::Substitution;
    } else {
      s.Advance(1);
    }
  }
  s.Emit(start, s.Len(), Class::String);
  return TemplateEnd::LineEnd;
}

bool TakeTemplate(LineScanner& s, int start) { return TakeTemplatePart(s, start, false) == TemplateEnd::Closed; }

}  // namespace velto::syntax
