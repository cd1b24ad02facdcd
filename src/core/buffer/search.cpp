#include <algorithm>
#include <cstring>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {

namespace {

// fold lower-cases one character at a time, so character counts stay the same.
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    utf8::AppendRune(out, unicode::ToLower(d.rune));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

}  // namespace

// findForward looks for the first match from (fromLine, fromCol) up to the
// end of toLine, in text order.
bool Buffer::findForward(std::string_view needle, int fromLine, CharCol fromCol, int toLine, bool matchCase,
                         Range& out) const {
  int len = static_cast<int>(utf8::ValidRuneCount(needle));
  if (!matchCase) {
    std::string n = fold(needle);
    for (int l = fromLine; l <= toLine; ++l) {
      std::size_t startByte = l == fromLine ? bytes(byteOf(l, fromCol)) : 0;
      std::string_view line = store_.Line(l);
      if (l == fromLine && fromCol > LineLen(l)) continue;
      std::string hay = fold(line.substr(startByte));
      std::size_t at = hay.find(n);
      if (at == std::string::npos) continue;
      CharCol col = (l == fromLine ? fromCol : CharCol(0)) +
                    static_cast<int>(utf8::ValidRuneCount(std::string_view(hay).substr(0, at)));
      out = {{l, col}, {l, col + len}};
      return true;
    }
    return false;
  }
  if (fromLine == toLine + 1) return false;
  if (fromCol > LineLen(fromLine)) {
    if (fromLine == toLine) return false;
    ++fromLine;
    fromCol = CharCol(0);
  }
  // Lines never hold "\n" and the needle does not either, so the packed
  // block text can be searched in one go without matching across lines.
  std::size_t b = store_.BlockOf(fromLine);
  std::size_t lastBlock = store_.BlockOf(toLine);
  for (; b <= lastBlock; ++b) {
    std::string_view text = store_.BlockText(b);
    std::size_t lo = 0, hi = text.size();
    if (b == store_.BlockOf(fromLine)) {
      lo = store_.LineStart(b, fromLine - store_.BlockFirstLine(b)) + bytes(byteOf(fromLine, fromCol));
    }
    if (b == lastBlock) {
      std::int64_t local = toLine - store_.BlockFirstLine(b);
      hi = store_.LineStart(b, local) + store_.Line(toLine).size();
    }
    if (hi <= lo || hi - lo < needle.size()) continue;
    const void* hit = memmem(text.data() + lo, hi - lo, needle.data(), needle.size());
    if (!hit) continue;
    std::size_t off = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    auto [line, start] = store_.LineAt(b, off);
    CharCol col = colOf(static_cast<int>(line), byteCol(off - start));
    out = {{static_cast<int>(line), col}, {static_cast<int>(line), col + len}};
    return true;
  }
  return false;
}

std::optional<Range> Buffer::Find(std::string_view needle, Position from, bool matchCase) const {
  if (needle.empty() || needle.find('\n') != std::string_view::npos) return std::nullopt;
  from = Clamp(from);
  Range r;
  if (findForward(needle, from.Line, from.Col, LineCount() - 1, matchCase, r)) return r;
  if (findForward(needle, 0, CharCol(0), from.Line, matchCase, r)) return r;
  return std::nullopt;
}

std::optional<Range> Buffer::FindPrevious(std::string_view needle, Position from, bool matchCase) const {
  if (needle.empty() || needle.find('\n') != std::string_view::npos) return std::nullopt;
  from = Clamp(from);
  std::string n = matchCase ? std::string(needle) : fold(needle);
  int len = static_cast<int>(utf8::ValidRuneCount(needle));
  auto search = [&](Position start) -> std::optional<Range> {
    for (int l = start.Line; l >= 0; --l) {
      std::string_view line = store_.Line(l);
      if (l == start.Line) line = line.substr(0, bytes(byteOf(l, start.Col)));
      std::string folded;
      if (!matchCase) {
        folded = fold(line);
        line = folded;
      }
      std::size_t at = line.rfind(n);
      if (at == std::string_view::npos) continue;
      CharCol col(static_cast<int>(utf8::ValidRuneCount(line.substr(0, at))));
      return Range{{l, col}, {l, col + len}};
    }
    return std::nullopt;
  };
  if (auto r = search(from)) return r;
  return search(bufferEnd());
}

}  // namespace velto::buffer

namespace velto::buffer {

Result<std::optional<Range>> Buffer::FindMatch(const Pattern& p, Position from) const {
  from = Clamp(from);
  auto scan = [&](int first, std::size_t firstByte, int last) -> Result<std::optional<Range>> {
    for (int l = first; l <= last; ++l) {
      std::string_view line = store_.Line(l);
      auto found = p.Find(line, l == first ? firstByte : 0);
      if (!found) return Fail(found.error());
      if (!*found) continue;
      Span g = p.Group(0);
      return Range{{l, colOf(l, byteCol(g.Start))}, {l, colOf(l, byteCol(g.End))}};
    }
    return std::optional<Range>{};
  };
  auto r = scan(from.Line, bytes(byteOf(from.Line, from.Col)), LineCount() - 1);
  if (!r || *r) return r;
  return scan(0, 0, from.Line);
}

Result<std::optional<Range>> Buffer::FindMatchPrevious(const Pattern& p, Position from) const {
  from = Clamp(from);
  // last finds the last match of line l that ends at or before byte limit.
  auto last = [&](int l, std::size_t limit) -> Result<std::optional<Range>> {
    std::string_view line = store_.Line(l);
    std::optional<Span> best;
    std::size_t at = 0;
    while (at <= line.size()) {
      auto found = p.Find(line, at);
      if (!found) return Fail(found.error());
      if (!*found) break;
      Span g = p.Group(0);
      if (g.End > limit) break;
      best = g;
      at = g.Empty() ? g.End + 1 : g.End;
    }
    if (!best) return std::optional<Range>{};
    return Range{{l, colOf(l, byteCol(best->Start))}, {l, colOf(l, byteCol(best->End))}};
  };
  auto scan = [&](Position start) -> Result<std::optional<Range>> {
    for (int l = start.Line; l >= 0; --l) {
      auto r = last(l, l == start.Line ? bytes(byteOf(l, start.Col)) : std::string_view::npos);
      if (!r || *r) return r;
    }
    return std::optional<Range>{};
  };
  auto r = scan(from);
  if (!r || *r) return r;
  return scan(bufferEnd());
}

Result<std::optional<std::string>> Buffer::ReplacementFor(const Pattern& p, Range r,
                                                          std::string_view replacement) const {
  r = {Clamp(r.Start), Clamp(r.End)};
  if (r.Start.Line != r.End.Line) return std::optional<std::string>{};
  std::string_view line = store_.Line(r.Start.Line);
  std::size_t s = bytes(byteOf(r.Start.Line, r.Start.Col)), e = bytes(byteOf(r.End.Line, r.End.Col));
  auto found = p.Find(line, s);
  if (!found) return Fail(found.error());
  Span g = p.Group(0);
  if (!*found || g.Start != s || g.End != e) return std::optional<std::string>{};
  std::string out;
  p.Expand(replacement, line, out);
  return std::optional<std::string>{std::move(out)};
}

Result<std::size_t> Buffer::ReplaceAll(const Pattern& p, std::string_view replacement) {
  // The whole text is made anew in a store of its own, line by line, and
  // swapped in: one undo step, which keeps the old store rather than copies
  // of the old and new text. A text still loading is not whole: the swap
  // would drop what comes after.
  if (load_ || partial_) return Fail(ErrNotLoaded);
  TextStore::Builder built;
  std::string made;  // one changed line, made before it goes in
  const bool validReplacement = utf8::ValidString(replacement);
  std::size_t count = 0;
  int first = -1, last = -1, added = 0;
  // Lines left as they are go in a run at a time, local lines [runFrom,
  // runTo) of a block, with the line starts the old store knows.
  std::string_view text;  // of the block line l is in
  std::size_t block = 0, runFrom = 0, runTo = 0;
  std::int64_t blockFirst = 0, nextBlock = 0;
  const int lines = LineCount();
  for (int l = 0; l < lines; ++l) {
    if (l == nextBlock) {
      built.AppendLines(store_, block, runFrom, runTo);
      block = l == 0 ? 0 : block + 1;
      text = store_.BlockText(block);
      blockFirst = store_.BlockFirstLine(block);
      nextBlock = block + 1 < store_.BlockCount() ? store_.BlockFirstLine(block + 1) : lines;
      runFrom = runTo = 0;
    }
    const std::size_t start = store_.LineStart(block, l - blockFirst);
    const std::size_t end = l + 1 < nextBlock ? store_.LineStart(block, l + 1 - blockFirst) - 1 : text.size() - 1;
    std::string_view line = text.substr(start, end - start);
    std::size_t at = 0, copied = 0;
    bool any = false;
    while (at <= line.size()) {
      auto found = p.Find(line, at);
      if (!found) return Fail(found.error());
      if (!*found) break;
      Span g = p.Group(0);
      if (!any) {
        any = true;
        made.clear();
      }
      made += line.substr(copied, g.Start - copied);
      p.Expand(replacement, line, made);
      copied = g.End;
      ++count;
      if (!g.Empty()) {
        at = g.End;
        continue;
      }
      // After an empty match the next character is kept and looked past.
      if (g.End == line.size()) break;
      at = g.End + static_cast<std::size_t>(utf8::DecodeRune(line.substr(g.End)).size);
    }
    if (!any) {
      runTo = static_cast<std::size_t>(l - blockFirst) + 1;
      continue;
    }
    built.AppendLines(store_, block, runFrom, runTo);
    runFrom = runTo = static_cast<std::size_t>(l - blockFirst) + 1;
    made += line.substr(copied);
    // The text matched is valid, so only a replacement that is not can make
    // bytes that are not; a line feed it holds makes more lines.
    if (!validReplacement) MakeValidUTF8(made);
    if (!CheckLineLengths(made, lineLimit_)) {
      return Fail(NewError("Replacing would make a line too long; nothing was replaced"));
    }
    if (replacement.find('\n') != std::string_view::npos) {
      added += static_cast<int>(CountLineFeeds(made));
    }
    built.Append(made);
    if (l + 1 < lines) built.Append("\n");
    if (first < 0) first = l;
    last = l;
  }
  // A run that reaches the end holds the last line, whose line feed the
  // built text does not.
  if (runTo > runFrom) {
    built.AppendLines(store_, block, runFrom, runTo - 1);
    const std::size_t lastStart = store_.LineStart(block, static_cast<std::int64_t>(runTo - 1));
    built.Append(text.substr(lastStart, text.size() - 1 - lastStart));
  }
  if (count == 0) return count;
  auto old = std::make_unique<TextStore>(built.Finish());
  Position cursor = cursor_;
  edit e;
  e.rng = {{first, CharCol(0)}, {last, LineLen(last)}};
  e.cursorBefore = cursor_;
  swapLines(*old, first, last, last + added);
  e.store = std::move(old);
  e.cursorAfter = {last + added, LineLen(last + added)};
  record(std::move(e));
  modified_ = true;
  anchor_.reset();
  cursor_ = Clamp(cursor);
  return count;
}

}  // namespace velto::buffer
