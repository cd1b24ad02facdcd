#include "core/buffer/buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::buffer {

namespace {

// Once the log holds this many changes the oldest is dropped, and ChangesSince answers nothing to
// callers who would need it.
constexpr std::size_t kChangeLog = 256;

}  // namespace

bool MakeValidUTF8(std::string& s) {
  if (IsASCII(s) || utf8::ValidString(s)) return false;
  s = utf8::Repair(s);
  return true;
}

bool DropCRLF(std::string& s) {
  if (s.find("\r\n") == std::string::npos) return false;
  std::size_t w = 0;
  for (std::size_t r = 0; r < s.size(); ++r) {
    // Only a CR directly before an LF is dropped. The copy is done in place, which works because w
    // never passes r.
    if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') continue;
    s[w++] = s[r];
  }
  s.resize(w);
  return true;
}

Normalized Normalize(std::string bytes) {
  Normalized n;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    n.bom = true;
    bytes.erase(0, 3);
  }
  n.hadInvalid = MakeValidUTF8(bytes);
  // This must come before the final newline is taken off: "a\r\n" becomes "a\n" and then "a", with
  // both flags set. Only one newline is taken, so "a\n\n" keeps an empty last line.
  n.crlf = DropCRLF(bytes);
  if (!bytes.empty() && bytes.back() == '\n') {
    n.finalNewline = true;
    bytes.pop_back();
  }
  n.text = std::move(bytes);
  return n;
}

Buffer::Buffer() = default;

namespace {

// Saturates at the int limits, where a plain cast would change the value.
int clampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

// The index is cached under its line number, so whatever moves or changes lines must update or
// drop entries, as splice and adoptLoaded do. The returned pointer survives later insertions into
// the map but not the erasure of its entry.
const ColumnIndex* Buffer::columnsOf(int line) const {
  std::string_view l = store_.Line(line);
  if (l.size() < ColumnIndex::kMinLine) return nullptr;
  auto it = columns_.find(line);
  if (it == columns_.end()) it = columns_.emplace(line, ColumnIndex(l, tabWidth_)).first;
  return &it->second;
}

CharCol Buffer::LineLen(int i) const {
  std::string_view l = store_.Line(i);
  if (!store_.MaybeNonASCII(i)) return CharCol(static_cast<int>(l.size()));
  if (const ColumnIndex* ix = columnsOf(i)) return CharCol(clampInt(ix->Runes()));
  return CharCol(static_cast<int>(utf8::ValidRuneCount(l)));
}

std::u32string Buffer::LineRunes(int i) const { return utf8::Decode(store_.Line(i)); }

ByteCol Buffer::byteOf(int line, CharCol col) const {
  std::string_view l = store_.Line(line);
  if (col.value <= 0) return ByteCol(0);
  if (!store_.MaybeNonASCII(line)) return ByteCol(static_cast<int>(std::min(static_cast<std::size_t>(col.value), l.size())));
  if (const ColumnIndex* ix = columnsOf(line)) return ByteCol(static_cast<int>(ix->ByteOf(l, col.value)));
  std::size_t i = 0;
  int n = 0;
  while (i < l.size() && n < col.value) {
    ++i;
    while (i < l.size() && utf8::IsContinuation(l[i])) ++i;
    ++n;
  }
  return ByteCol(static_cast<int>(i));
}

CharCol Buffer::colOf(int line, ByteCol byte) const {
  auto b = static_cast<std::size_t>(byte.value);
  if (!store_.MaybeNonASCII(line)) return CharCol(byte.value);
  if (const ColumnIndex* ix = columnsOf(line)) return CharCol(clampInt(ix->ColOf(store_.Line(line), b)));
  return CharCol(static_cast<int>(utf8::ValidRuneCount(store_.Line(line).substr(0, b))));
}

Position Buffer::bufferEnd() const {
  int last = LineCount() - 1;
  return {last, LineLen(last)};
}

Position Buffer::Clamp(Position p) const {
  if (p.Line < 0) return {};
  if (p.Line >= LineCount()) return bufferEnd();
  return {p.Line, std::clamp(p.Col, CharCol(0), LineLen(p.Line))};
}

std::string Buffer::Text() const {
  std::string out;
  std::string_view sep = crlf_ ? "\r\n" : "\n";
  store_.AppendAll(out, sep);
  if (finalNewline_) out += sep;
  return out;
}

void Buffer::SetText(std::string_view text) {
  Normalized n = Normalize(std::string(text));
  crlf_ = n.crlf;
  finalNewline_ = n.finalNewline;
  hadInvalidUTF8_ = n.hadInvalid;
  bom_ = n.bom;
  ReplaceRange({}, bufferEnd(), n.text);
  cursor_ = {};
  coalesce_ = false;
  anchor_.reset();
}

void Buffer::adoptLoaded(TextStore store, const Normalized& form) {
  crlf_ = form.crlf;
  finalNewline_ = form.finalNewline;
  hadInvalidUTF8_ = form.hadInvalid;
  bom_ = form.bom;
  int oldLines = LineCount();
  columns_.clear();
  store_ = std::move(store);
  ++revision_;
  touched(0, oldLines, LineCount());
  cursor_ = {};
  anchor_.reset();
  coalesce_ = false;
}

// Cursor placement and movement.

void Buffer::SetCursor(Position p) {
  cursor_ = Clamp(p);
  anchor_.reset();
  coalesce_ = false;
}

void Buffer::SetCursorKeepingSelection(Position p) {
  Extend([&] { SetCursor(p); });
}

void Buffer::Extend(const std::function<void()>& move) {
  if (!anchor_) anchor_ = cursor_;
  // Moves such as SetCursor clear the anchor, so it is copied first and put back after the move.
  Position keep = *anchor_;
  move();
  anchor_ = keep;
}

void Buffer::MoveLeft() {
  if (cursor_.Col > CharCol(0)) {
    cursor_.Col--;
  } else if (cursor_.Line > 0) {
    cursor_ = {cursor_.Line - 1, LineLen(cursor_.Line - 1)};
  } else {
    return;
  }
  anchor_.reset();
  coalesce_ = false;
}

void Buffer::MoveRight() {
  if (cursor_.Col < LineLen(cursor_.Line)) {
    cursor_.Col++;
  } else if (cursor_.Line < LineCount() - 1) {
    cursor_ = {cursor_.Line + 1, CharCol(0)};
  } else {
    return;
  }
  anchor_.reset();
  coalesce_ = false;
}

void Buffer::MoveUp() { SetCursor({cursor_.Line - 1, cursor_.Col}); }
void Buffer::MoveDown() { SetCursor({cursor_.Line + 1, cursor_.Col}); }
void Buffer::MoveLineStart() { SetCursor({cursor_.Line, CharCol(0)}); }
void Buffer::MoveLineEnd() { SetCursor({cursor_.Line, LineLen(cursor_.Line)}); }
void Buffer::MoveBufferStart() { SetCursor({}); }
void Buffer::MoveBufferEnd() { SetCursor(bufferEnd()); }

bool Buffer::IsWordRune(char32_t c) { return c == U'_' || unicode::IsLetter(c) || unicode::IsDigit(c); }

void Buffer::MoveWordLeft() {
  if (cursor_.Col == CharCol(0)) {
    MoveLeft();
    return;
  }
  std::u32string l = LineRunes(cursor_.Line);
  int c = std::min(cursor_.Col.value, static_cast<int>(l.size()));
  while (c > 0 && !IsWordRune(l[static_cast<std::size_t>(c - 1)])) --c;
  while (c > 0 && IsWordRune(l[static_cast<std::size_t>(c - 1)])) --c;
  SetCursor({cursor_.Line, CharCol(c)});
}

void Buffer::MoveWordRight() {
  std::u32string l = LineRunes(cursor_.Line);
  int n = static_cast<int>(l.size());
  if (cursor_.Col.value >= n) {
    MoveRight();
    return;
  }
  int c = cursor_.Col.value;
  while (c < n && IsWordRune(l[static_cast<std::size_t>(c)])) ++c;
  while (c < n && !IsWordRune(l[static_cast<std::size_t>(c)])) ++c;
  SetCursor({cursor_.Line, CharCol(c)});
}

DisplayCol Buffer::DisplayColumn(int line, CharCol col) const {
  line = std::clamp(line, 0, LineCount() - 1);
  std::string_view l = store_.Line(line);
  if (const ColumnIndex* ix = columnsOf(line)) return DisplayCol(clampInt(ix->Screen(l, std::max(col.value, 0))));
  // An ASCII stretch without tabs: columns are characters.
  if (col.value > 0 && !store_.MaybeNonASCII(line)) {
    // Only the bytes before the column are searched, so a later tab does not matter. In "a\tb",
    // column 1 is answered here, while column 2 has the tab before it and needs the scan.
    std::size_t c = std::min(static_cast<std::size_t>(col.value), l.size());
    if (std::memchr(l.data(), '\t', c) == nullptr) return DisplayCol(static_cast<int>(c));
  }
  return DisplayCol(clampInt(ScreenFrom(l, {}, col.value, tabWidth_)));
}

CharCol Buffer::CharColumn(int line, DisplayCol screen) const { return ScreenPlace(line, screen).Col; }

Buffer::Place Buffer::ScreenPlace(int line, DisplayCol screen) const {
  line = std::clamp(line, 0, LineCount() - 1);
  std::string_view l = store_.Line(line);
  ColumnIndex::Place p;
  if (const ColumnIndex* ix = columnsOf(line)) {
    p = ix->Seek(l, screen.value);
  } else {
    // An ASCII line with no tab before the column: columns are characters.
    if (screen.value > 0 && !store_.MaybeNonASCII(line)) {
      std::size_t c = std::min(static_cast<std::size_t>(screen.value), l.size());
      if (std::memchr(l.data(), '\t', c) == nullptr) p = {c, static_cast<std::int64_t>(c), static_cast<std::int64_t>(c)};
    }
    p = SeekFrom(l, p, screen.value, tabWidth_);
  }
  return {byteCol(p.byte), CharCol(clampInt(p.col)), DisplayCol(clampInt(p.screen))};
}

// Editing.

Position Buffer::endOf(Position start, std::string_view text) const {
  std::size_t nl = text.rfind('\n');
  if (nl == std::string_view::npos) return {start.Line, start.Col + static_cast<int>(utf8::ValidRuneCount(text))};
  int lines = static_cast<int>(CountLineFeeds(text));
  return {start.Line + lines, CharCol(static_cast<int>(utf8::ValidRuneCount(text.substr(nl + 1))))};
}

std::string Buffer::textBetween(Position s, Position e) const {
  return store_.Range(s.Line, bytes(byteOf(s.Line, s.Col)), e.Line, bytes(byteOf(e.Line, e.Col)));
}

Position Buffer::splice(Position start, Position end, std::string_view text) {
  if (OnReplace) OnReplace(*this, start, end, text);
  int removed = end.Line - start.Line + 1;
  std::size_t b1 = bytes(byteOf(start.Line, start.Col)), b2 = bytes(byteOf(end.Line, end.Col));
  store_.Replace(start.Line, b1, end.Line, b2, text);
  int added = static_cast<int>(CountLineFeeds(text)) + 1;
  // Column indexes: an edit inside one line updates that line's; any other
  // drops those of the lines from the edit on (they moved or changed).
  if (removed == 1 && added == 1) {
    if (auto it = columns_.find(start.Line); it != columns_.end()) {
      it->second.Edited(store_.Line(start.Line), b1, b2, text.size());
    }
  } else {
    std::erase_if(columns_, [&](const auto& e) { return e.first >= start.Line; });
  }
  ++revision_;
  touched(start.Line, removed, added);
  Position after = endOf(start, text);
  moveMarks(start, end, after);
  return after;
}

void Buffer::swapLines(TextStore& other, int first, int last, int newLast) {
  Position start{first, CharCol(0)}, end{last, LineLen(last)};
  if (OnReplace) {
    std::string text = other.Range(first, 0, newLast, other.Line(newLast).size());
    OnReplace(*this, start, end, text);
  }
  std::swap(store_, other);
  std::erase_if(columns_, [&](const auto& e) { return e.first >= first; });
  ++revision_;
  touched(first, last - first + 1, newLast - first + 1);
  moveMarks(start, end, {newLast, LineLen(newLast)});
}

std::shared_ptr<Position> Buffer::Mark(Position p) {
  auto m = std::make_shared<Position>(Clamp(p));
  std::erase_if(marks_, [](const auto& w) { return w.expired(); });
  marks_.push_back(m);
  return m;
}

void Buffer::moveMarks(Position start, Position end, Position after) {
  for (const auto& w : marks_) {
    auto m = w.lock();
    if (!m || m->Before(start)) continue;
    if (m->Before(end)) {
      *m = start;
    } else if (m->Line == end.Line) {
      *m = {after.Line, after.Col + (m->Col - end.Col)};
    } else {
      m->Line += after.Line - end.Line;
    }
  }
}

void Buffer::touched(int line, int removed, int added) {
  changes_.push_back(Change{revision_, line, removed, added});
  if (changes_.size() > kChangeLog) changes_.pop_front();
}

std::optional<std::vector<Change>> Buffer::ChangesSince(std::uint64_t rev) const {
  if (rev >= revision_) return std::vector<Change>{};
  // The log must still hold revision rev + 1. With rev 10, an oldest entry of 11 is enough, but 12
  // means that a change has been lost.
  if (changes_.empty() || changes_.front().revision > rev + 1) return std::nullopt;
  std::vector<Change> out;
  for (const auto& c : changes_)
    if (c.revision > rev) out.push_back(c);
  return out;
}

Status CheckLineLengths(std::string_view text, std::size_t limit) {
  std::size_t pos = 0, line = 1;
  for (;;) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // A CR LF file's lines lose their CR when loaded.
    std::size_t len = end - pos - (end > pos && text[end - 1] == '\r' ? 1 : 0);
    if (len >= limit) {
      return Fail(Errorf("line {} is {} bytes long; lines of {} bytes or more are not supported", line, len, limit));
    }
    if (nl == std::string_view::npos) return {};
    pos = nl + 1;
    ++line;
  }
}

Position Buffer::ReplaceRange(Position start, Position end, std::string_view text) {
  return replaceOwned(start, end, std::string(text));
}

Position Buffer::replaceOwned(Position start, Position end, std::string ins) {
  start = Clamp(start);
  end = Clamp(end);
  if (end.Before(start)) std::swap(start, end);
  MakeValidUTF8(ins);
  // No edit makes a line longer than a line may be: it is refused whole
  // rather than made somewhere else.
  {
    std::size_t head = bytes(byteOf(start.Line, start.Col));
    std::size_t tail = store_.Line(end.Line).size() - bytes(byteOf(end.Line, end.Col));
    std::size_t firstNL = ins.find('\n'), lastNL = ins.rfind('\n');
    bool tooLong = firstNL == std::string::npos
                       ? head + ins.size() + tail >= lineLimit_
                       : head + firstNL >= lineLimit_ || ins.size() - lastNL - 1 + tail >= lineLimit_ ||
                             !CheckLineLengths(std::string_view(ins).substr(firstNL + 1, lastNL - firstNL), lineLimit_);
    if (tooLong) return start;
  }
  edit e;
  e.rng = {start, end};
  e.old = textBetween(start, end);
  e.cursorBefore = cursor_;
  Position after = splice(start, end, ins);
  e.inserted = std::move(ins);
  cursor_ = after;
  e.cursorAfter = after;
  record(std::move(e));
  modified_ = true;
  anchor_.reset();
  return after;
}

void Buffer::Insert(std::string_view text) {
  // Removing the selection is a ReplaceRange call of its own; ReplaceSelection does both in one.
  DeleteSelection();
  ReplaceRange(cursor_, cursor_, text);
}

Position Buffer::ReplaceSelection(std::string_view text) {
  Range r = Selection().value_or(Range{cursor_, cursor_});
  coalesce_ = false;
  return ReplaceRange(r.Start, r.End, text);
}

namespace {

// after is where text typed at p ends.
Position after(Position p, std::string_view text) {
  for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
    ++p.Line;
    p.Col = CharCol(0);
    text.remove_prefix(nl + 1);
  }
  p.Col += static_cast<int>(utf8::RuneCount(text));
  return p;
}

}  // namespace

bool Buffer::ReplaceRanges(std::vector<std::pair<Range, std::string>> edits) {
  if (edits.empty()) return true;
  for (auto& [r, t] : edits) {
    r.Start = Clamp(r.Start);
    r.End = Clamp(r.End);
    if (r.End.Before(r.Start)) std::swap(r.Start, r.End);
  }
  std::stable_sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.Start.Before(b.first.Start); });
  for (std::size_t i = 1; i < edits.size(); ++i)
    if (edits[i].first.Start.Before(edits[i - 1].first.End)) return false;
  // The text from the first range's start to the last one's end is made
  // anew and put in with one replacement: one undo step.
  Position first = edits.front().first.Start, last = edits.back().first.End;
  Position c = cursor_, cursor = c;
  bool placed = c.Before(first);
  std::string out;
  Position from = first, at = first;  // at: where out ends, in the new text
  for (const auto& [r, t] : edits) {
    if (!placed && c.Before(r.Start)) {
      cursor = after(at, textBetween(from, c));
      placed = true;
    }
    std::string kept = textBetween(from, r.Start);
    at = after(at, kept);
    out += kept;
    out += t;
    at = after(at, t);
    if (!placed && !r.End.Before(c) && !c.Before(r.Start)) {
      cursor = at;
      placed = true;
    }
    from = r.End;
  }
  if (!placed)
    cursor = c.Line == last.Line ? Position{at.Line, at.Col + (c.Col - last.Col)} : Position{c.Line + at.Line - last.Line, c.Col};
  std::uint64_t before = revision_;
  coalesce_ = false;
  ReplaceRange(first, last, out);
  if (revision_ == before && !out.empty()) return false;
  cursor_ = Clamp(cursor);
  return true;
}

void Buffer::InsertRune(char32_t c) {
  Insert(utf8::EncodeRune(c));
  // Set after the insertion, so it tells the next edit that typing came just before. Cursor moves
  // through SetCursor clear it again.
  coalesce_ = true;
}

void Buffer::InsertNewlineAndIndent() {
  DeleteSelection();
  std::string_view l = store_.Line(cursor_.Line);
  std::size_t limit = bytes(byteOf(cursor_.Line, cursor_.Col));
  std::size_t n = 0;
  while (n < l.size() && n < limit && (l[n] == ' ' || l[n] == '\t')) ++n;
  Insert("\n" + std::string(l.substr(0, n)));
}

void Buffer::Backspace() {
  if (DeleteSelection()) return;
  if (cursor_.Line == 0 && cursor_.Col == CharCol(0)) return;
  if (cursor_.Col > CharCol(0)) {
    DeleteRange({cursor_.Line, cursor_.Col - 1}, cursor_);
  } else {
    DeleteRange({cursor_.Line - 1, LineLen(cursor_.Line - 1)}, cursor_);
  }
  coalesce_ = true;
}

void Buffer::Delete() {
  if (DeleteSelection()) return;
  if (cursor_.Col < LineLen(cursor_.Line)) {
    DeleteRange(cursor_, {cursor_.Line, cursor_.Col + 1});
  } else if (cursor_.Line < LineCount() - 1) {
    DeleteRange(cursor_, {cursor_.Line + 1, CharCol(0)});
  }
}

void Buffer::InsertLineAbove() {
  Position p = cursor_;
  ReplaceRange({p.Line, CharCol(0)}, {p.Line, CharCol(0)}, "\n");
  SetCursor({p.Line + 1, p.Col});
}

void Buffer::DeleteLine() {
  Position p = cursor_;
  if (LineCount() == 1) {
    DeleteRange({}, {0, LineLen(0)});
  } else if (p.Line == LineCount() - 1) {
    DeleteRange({p.Line - 1, LineLen(p.Line - 1)}, {p.Line, LineLen(p.Line)});
  } else {
    DeleteRange({p.Line, CharCol(0)}, {p.Line + 1, CharCol(0)});
  }
  SetCursor({std::min(p.Line, LineCount() - 1), p.Col});
}

// Selection.

std::optional<Range> Buffer::Selection() const {
  if (!anchor_ || *anchor_ == cursor_) return std::nullopt;
  return NewRange(*anchor_, cursor_);
}

void Buffer::SelectAll() {
  SetCursor({});
  Extend([this] { MoveBufferEnd(); });
}

std::string Buffer::SelectedText() const {
  auto r = Selection();
  if (!r) return "";
  return textBetween(r->Start, r->End);
}

bool Buffer::DeleteSelection() {
  // Read before the anchor is cleared, since the range depends on it. The anchor goes even when
  // nothing is selected.
  auto r = Selection();
  anchor_.reset();
  if (!r) return false;
  DeleteRange(r->Start, r->End);
  return true;
}

void Buffer::SelectWord(Position p) {
  p = Clamp(p);
  std::u32string l = LineRunes(p.Line);
  int n = static_cast<int>(l.size());
  if (p.Col.value >= n || !IsWordRune(l[static_cast<std::size_t>(p.Col.value)])) {
    SetCursor(p);
    return;
  }
  int s = p.Col.value, e = p.Col.value;
  while (s > 0 && IsWordRune(l[static_cast<std::size_t>(s - 1)])) --s;
  while (e < n && IsWordRune(l[static_cast<std::size_t>(e)])) ++e;
  SetCursor({p.Line, CharCol(s)});
  SetCursorKeepingSelection({p.Line, CharCol(e)});
}

std::size_t Buffer::MemoryUsage() const {
  std::size_t n = store_.MemoryUsage();
  auto held = [](const edit& e) {
    return e.old.capacity() + e.inserted.capacity() + sizeof(edit) + (e.store ? e.store->MemoryUsage() : 0);
  };
  for (const auto& e : undo_) n += held(e);
  for (const auto& e : redo_) n += held(e);
  return n;
}

}  // namespace velto::buffer
