// Edits that know the language of the text: toggling comments, and the
// indentation that follows brackets as lines are broken and closed.
#include <algorithm>

#include "core/base/utf8.h"
#include "core/editor/view.h"
#include "core/syntax/syntax.h"

namespace velto::editor {

using buffer::Position;

namespace {

std::size_t indentLen(std::string_view l) {
  std::size_t n = 0;
  while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
  return n;
}

bool blank(std::string_view l) { return indentLen(l) == l.size(); }

const syntax::Definition* definitionOf(const syntax::Language& lang) {
  return lang.empty() ? nullptr : syntax::Find(lang);
}

char32_t openerOf(char32_t closer) {
  switch (closer) {
    case U'}': return U'{';
    case U']': return U'[';
    case U')': return U'(';
    default: return 0;
  }
}

// How far back a closer looks for its opener, and how far an indent unit
// is looked for: enough for any block one reads, cheap in any file.
constexpr int kLookBack = 5000;

}  // namespace

std::vector<std::string> ToggleCommentLines(const std::vector<std::string>& lines, const syntax::Comments& c) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool block = c.Line.empty();
  auto commented = [&](std::string_view l) {
    std::string_view t = l.substr(indentLen(l));
    if (!block) return t.starts_with(c.Line);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t.size() >= c.Open.size() + c.Close.size() && t.starts_with(c.Open) && t.ends_with(c.Close);
  };
  // Blank lines neither count nor change, unless there is nothing else.
  bool anyText = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !blank(l); });
  bool all = anyText && std::all_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return blank(l) || commented(l); });
  if (all) {
    for (const auto& l : lines) {
      if (blank(l)) {
        out.push_back(l);
        continue;
      }
      std::size_t ind = indentLen(l);
      std::string_view t = std::string_view(l).substr(ind);
      std::string rest;
      if (!block) {
        t.remove_prefix(c.Line.size());
        if (t.starts_with(' ')) t.remove_prefix(1);
        rest = std::string(t);
      } else {
        std::size_t end = t.size();
        while (end > 0 && (t[end - 1] == ' ' || t[end - 1] == '\t')) --end;
        std::string_view inner = t.substr(c.Open.size(), end - c.Open.size() - c.Close.size());
        if (inner.starts_with(' ')) inner.remove_prefix(1);
        if (inner.ends_with(' ')) inner.remove_suffix(1);
        rest = std::string(inner);
      }
      out.push_back(l.substr(0, ind) + rest);
    }
    return out;
  }
  // Line comments go at the least indentation of the lines, so that a block
  // stays lined up; block comments wrap each line's text.
  std::size_t col = std::string::npos;
  for (const auto& l : lines)
    if (!anyText || !blank(l)) col = std::min(col, indentLen(l));
  for (const auto& l : lines) {
    if (anyText && blank(l)) {
      out.push_back(l);
      continue;
    }
    if (!block) {
      std::size_t at = std::min(col, l.size());
      out.push_back(l.substr(0, at) + c.Line + " " + l.substr(at));
    } else {
      std::size_t ind = indentLen(l);
      out.push_back(l.substr(0, ind) + c.Open + " " + l.substr(ind) + " " + c.Close);
    }
  }
  return out;
}

bool View::ToggleComment() {
  const syntax::Definition* def = definitionOf(Language());
  if (!def || (def->Comment.Line.empty() && def->Comment.Open.empty())) return false;
  auto sel = buf_->Selection();
  Position cursor = buf_->Cursor();
  int first = sel ? sel->Start.Line : cursor.Line;
  int last = sel ? sel->End.Line : cursor.Line;
  // A selection that ends at a line's start leaves that line out.
  if (sel && last > first && sel->End.Col == CharCol(0)) --last;
  std::vector<std::string> lines;
  for (int l = first; l <= last; ++l) lines.push_back(buf_->Line(l));
  auto changed = ToggleCommentLines(lines, def->Comment);
  std::string joined;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (i) joined += '\n';
    joined += changed[i];
  }
  CharCol oldLen = buf_->LineLen(cursor.Line);
  buf_->ReplaceRange({first, CharCol(0)}, {last, buf_->LineLen(last)}, joined);
  if (sel) {
    // The lines stay selected, so that the same key takes the comments back.
    buf_->SetCursor({first, CharCol(0)});
    buf_->StartSelection();
    buf_->SetCursorKeepingSelection({last, buf_->LineLen(last)});
  } else {
    CharCol moved = buf_->LineLen(cursor.Line) - oldLen;
    buf_->SetCursor({cursor.Line, std::max(cursor.Col + moved, CharCol(0))});
  }
  EnsureCursorVisible();
  notifyChange();
  return true;
}

std::string View::indentUnit(int line) const {
  // The indentation the file uses: the first indented line above, a tab
  // if it starts with one, else its run of spaces (at most 8); a tab when
  // nothing tells, as Tab indents.
  for (int l = line, n = 0; l >= 0 && n < kLookBack; --l, ++n) {
    std::string_view t = buf_->LineView(l);
    std::size_t ind = indentLen(t);
    if (ind == 0 || ind == t.size()) continue;
    if (t[0] == '\t') return "\t";
    std::size_t spaces = 0;
    while (spaces < ind && t[spaces] == ' ') ++spaces;
    // The smallest step seen is the unit: a line at two levels says less.
    std::size_t unit = spaces;
    for (int k = l - 1, m = 0; k >= 0 && m < 200; --k, ++m) {
      std::string_view u = buf_->LineView(k);
      std::size_t s = 0;
      while (s < u.size() && u[s] == ' ') ++s;
      if (s > 0 && s < u.size()) unit = std::min(unit, s);
    }
    return std::string(std::min<std::size_t>(unit, 8), ' ');
  }
  return "\t";
}

void View::newline() {
  const syntax::Definition* def = definitionOf(Language());
  buf_->DeleteSelection();
  Position c = buf_->Cursor();
  std::string_view l = buf_->LineView(c.Line);
  std::u32string runes = buf_->LineRunes(c.Line);
  int col = std::min(c.Col.value, static_cast<int>(runes.size()));
  // The indentation is ASCII: its characters are its bytes.
  std::string indent(l.substr(0, std::min(indentLen(l), static_cast<std::size_t>(col))));
  char32_t before = col > 0 ? runes[static_cast<std::size_t>(col - 1)] : 0;
  char32_t after = col < static_cast<int>(runes.size()) ? runes[static_cast<std::size_t>(col)] : 0;
  if (!def || !def->Braces || (before != U'{' && before != U'[' && before != U'(')) {
    buf_->InsertNewlineAndIndent();
    return;
  }
  std::string inner = indent + indentUnit(c.Line);
  if (openerOf(after) == before) {
    // Between a pair: the closer gets a line of its own at the outer level,
    // and the cursor waits on the line between, all one step.
    buf_->ReplaceRange(c, c, "\n" + inner + "\n" + indent);
    buf_->SetCursor({c.Line + 1, CharCol(static_cast<int>(utf8::RuneCount(inner)))});
  } else {
    buf_->ReplaceRange(c, c, "\n" + inner);
  }
}

bool View::typeCloser(char32_t ch) {
  const syntax::Definition* def = definitionOf(Language());
  char32_t opener = openerOf(ch);
  if (!def || !def->Braces || opener == 0 || buf_->Selection()) return false;
  Position c = buf_->Cursor();
  std::string_view l = buf_->LineView(c.Line);
  auto at = static_cast<std::size_t>(c.Col.value);
  if (indentLen(l) < at) return false;  // not the line's first character
  // The opener: walking back over the text before the line, the first
  // unmatched bracket of this kind.
  int depth = 0;
  for (int line = c.Line - 1, n = 0; line >= 0 && n < kLookBack; --line, ++n) {
    std::u32string r = buf_->LineRunes(line);
    for (auto i = r.size(); i-- > 0;) {
      if (r[i] == ch) {
        ++depth;
      } else if (r[i] == opener && depth-- == 0) {
        std::string_view o = buf_->LineView(line);
        std::string target(o.substr(0, indentLen(o)));
        if (target == l.substr(0, at)) return false;
        buf_->ReplaceRange({c.Line, CharCol(0)}, c, target + utf8::EncodeRune(ch));
        return true;
      }
    }
  }
  return false;
}

}  // namespace velto::editor
