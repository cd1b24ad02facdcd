#include "core/panes/agent_view.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::panes {

namespace {

using term::Key;

// Braille patterns that ruleLabel steps through by time. It takes the step modulo 10, so the
// length here and that number must change together.
constexpr char32_t kFrames[10] = {U'\u280B', U'\u2819', U'\u2839', U'\u2838', U'\u283C',
                                  U'\u2834', U'\u2826', U'\u2827', U'\u2807', U'\u280F'};
constexpr int kPickerRows = 8;
constexpr std::size_t kMaxFileChoices = 200;
// Counted in characters, not bytes, and inclusive: a single line of 200 characters is typed in as
// it is, and one of 201 becomes a token.
constexpr std::size_t kTypedPasteLimit = 200;

// Keeps the style's other attributes but puts it on the window's background, so coloured text does
// not show as patches.
term::Style onBody(term::Style s, const term::Style& body) { return s.Background(body.bg); }

// Marks where a word ends for the picker. currentWord and take both rely on it, so that the word
// matched is the word replaced.
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f'; }

}  // namespace

std::string pasteToken(int n, const std::string& text) {
  std::size_t lines = CountLineFeeds(text) + 1;
  return "[Pasted #" + std::to_string(n) + " \u00b7 " + Plural(lines, "line") + " \u00b7 " +
         Plural(utf8::RuneCount(text), "char") + "]";
}

std::vector<Choice> CommandChoices(const std::vector<acp::Command>& commands, const std::string& prefix) {
  std::vector<Choice> out;
  std::string p = Lower(prefix);
  for (const auto& c : commands) {
    // The comparison ignores case, and an empty prefix, right after the slash, lets every command
    // through in the session's order.
    if (!Lower(c.Name).starts_with(p)) continue;
    // The trailing space for a command with input ends the word, which closes the list and leaves
    // the caret ready for the argument.
    out.push_back(Choice{"/" + c.Name, c.Description, c.Hint(), "/" + c.Name + (c.TakesInput() ? " " : "")});
  }
  return out;
}

std::vector<Choice> FileChoices(const std::vector<acp::Mention>& files, const std::string& prefix) {
  // A file matches if the prefix occurs anywhere in its path, but those whose last component
  // starts with it come first. For "ag", src/agent.cpp goes before pages/x.js, whichever was
  // listed first; within the two groups the given order stays.
  std::vector<Choice> first, rest;
  std::string p = Lower(prefix);
  for (const auto& f : files) {
    std::string name = Lower(f.Name);
    if (name.find(p) == std::string::npos) continue;
    std::size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    Choice c{"@" + f.Name, "", "", "@" + f.Name + " "};
    (base.starts_with(p) ? first : rest).push_back(std::move(c));
  }
  first.insert(first.end(), rest.begin(), rest.end());
  // The cut comes after the groups are joined, so the better matches are the last to be lost.
  if (first.size() > kMaxFileChoices) first.resize(kMaxFileChoices);
  return first;
}

// The view shares ownership of the conversation and calls it without a null check, so the pointer
// must not be null.
AgentView::AgentView(std::shared_ptr<acp::Conversation> session) : session_(std::move(session)) {}

std::string AgentView::Title() const {
  std::string name = session_->AgentName();
  // A failure outranks starting, and starting outranks thinking. ruleLabel tests the states in the
  // same order, so the title and the rule agree.
  if (session_->Err()) return name + " \u2014 stopped";
  if (!session_->Ready()) return name + " \u2014 starting";
  if (session_->Running()) return name + " \u2014 thinking";
  return name;
}

void AgentView::sync() {
  std::vector<std::pair<std::size_t, acp::Entry>> changed;
  std::size_t count = session_->EntriesChanged(known_, changed);
  rendered_.Update(std::move(changed), count, session_->AgentName(), renderWidth());
  // Read after Update, because the number of rows depends on the new text and on the width it was
  // wrapped to.
  laidOut_ = rendered_.Rows();
}

std::optional<AgentView::Clock::time_point> AgentView::NextFrame() const {
  if (session_->Err() || !session_->Ready() || !session_->Running()) return std::nullopt;
  auto t = now().time_since_epoch();
  // Rounds up to the next multiple of the step, strictly later than now: with a step of 100 ms,
  // 250 gives 300 and 300 gives 400. ruleLabel divides the time in the same way, so the view wakes
  // just when the frame changes.
  return Clock::time_point((t / SpinnerStep + 1) * SpinnerStep);
}

std::string AgentView::ruleLabel() const {
  if (session_->Err()) return " stopped ";
  if (!session_->Ready()) return " starting\u2026 ";
  if (session_->Running()) {
    auto step = now().time_since_epoch() / SpinnerStep;
    std::string frame = utf8::EncodeRune(kFrames[step % 10]);
    return " " + frame + " thinking \u2014 Esc stops it ";
  }
  if (anchor_ >= 0) return " Ctrl-C copies the selection \u00b7 Esc drops it ";
  if (onInput_) {
    std::string s = " Enter sends \u00b7 Alt-Enter new line \u00b7 Tab switches ";
    if (!session_->Commands().empty()) s += "\u00b7 / commands ";
    if (Files) s += "\u00b7 @ files ";
    return s;
  }
  return " \u2191\u2193 move \u00b7 Shift-\u2191\u2193 select \u00b7 Ctrl-C copies this block \u00b7 Tab returns ";
}

std::vector<AgentView::row> AgentView::wrapInput() const {
  std::vector<row> out;
  // At least one column, or the loop below could not advance.
  int w = std::max(1, renderWidth());
  for (int l = 0; l < static_cast<int>(input_.size()); ++l) {
    const std::u32string& s = input_[static_cast<std::size_t>(l)];
    int len = static_cast<int>(s.size());
    int start = 0;
    while (len - start > w) {
      int end = start + w;
      // The search starts one place beyond the width, so that a space there can end the row and a
      // word that just fits is not broken. At width 5, "hello world" gives the rows 0 to 6 and 6
      // to 11, the first with its space. Without a space the row is cut at the width. Even a space
      // at the start moves the row on by one.
      for (int a = w; a >= 0; --a) {
        if (s[static_cast<std::size_t>(start + a)] == U' ') {
          end = start + a + 1;
          break;
        }
      }
      out.push_back({l, start, end});
      start = end;
    }
    // Runs for an empty line too, so each input line has at least one row; caretRow depends on
    // that.
    out.push_back({l, start, len});
  }
  return out;
}

int AgentView::caretRow(const std::vector<row>& rows, int* offset) const {
  int col = std::min(column_, static_cast<int>(input_[static_cast<std::size_t>(cursor_)].size()));
  int last = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const row& r = rows[static_cast<std::size_t>(i)];
    if (r.line != cursor_) continue;
    last = i;
    // At a wrap the caret belongs to the start of the next row, not the end of this one: with the
    // rows 0 to 6 and 6 to 11, column 6 is offset 0 of the second. At column 11 no row ends later,
    // so the line's last row is used below.
    if (r.end > col) {
      if (offset) *offset = col - r.start;
      return i;
    }
  }
  if (offset) *offset = col - rows[static_cast<std::size_t>(last)].start;
  return last;
}

void AgentView::Draw(ui::Painter& parent, const theme::Theme& t) {
  ui::Painter p = parent.Sub(bounds_);
  const int W = bounds_.W, H = bounds_.H;
  const term::Style body = t.Style("window.body");
  const term::Style selection = t.Style("editor.selection");
  p.Clear(body);
  const int rows = transcriptRows();
  if (rows > 0) {
    sync();
    if (follow_) scroll_ = maxScroll();
    scroll_ = std::clamp(scroll_, 0, maxScroll());
    int lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
    term::Style classStyles[17];
    for (int k = 0; k < 17; ++k) classStyles[k] = onBody(t.Style(syntax::StyleKey(static_cast<syntax::Class>(k))), body);
    for (int i = 0; i < rows; ++i) {
      int r = scroll_ + i;
      if (r >= laidOut_) break;
      acp::Line line = rendered_.Row(r);
      std::u32string text = utf8::Decode(line.Text);
      int limit = std::max(0, W - 2);
      if (anchor_ >= 0 && r >= lo && r <= hi) {
        p.HLine(0, i, W - 1, U' ', selection);
        for (int c = 0; c < static_cast<int>(text.size()) && c < limit; ++c)
          p.SetCell(1 + c, i, unicode::ShownChar(text[static_cast<std::size_t>(c)]), selection);
        continue;
      }
      term::Style plain = line.Style.empty() ? body : onBody(t.Style(line.Style), body);
      std::size_t si = 0;
      for (int c = 0; c < static_cast<int>(text.size()) && c < limit; ++c) {
        term::Style st = line.Spans.empty() ? plain : body;
        while (si < line.Spans.size() && line.Spans[si].End <= c) ++si;
        if (si < line.Spans.size() && line.Spans[si].Start <= c) {
          st = classStyles[static_cast<int>(line.Spans[si].Class) % 17];
        }
        p.SetCell(1 + c, i, unicode::ShownChar(text[static_cast<std::size_t>(c)]), st);
      }
    }
    if (focused_ && !onInput_ && laidOut_ > 0 && anchor_ < 0 && caret_ >= scroll_ && caret_ < scroll_ + rows) {
      p.SetCell(0, caret_ - scroll_, U'\u258C', selection);
    }
    ui::DrawVScrollBar(p, W - 1, 0, rows, scroll_, rows, laidOut_, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
  }
  // The rule.
  const term::Style rule = t.Style(focused_ && onInput_ ? "window.frame.active" : "window.frame.inactive");
  p.HLine(0, H - 4, W, U'\u2500', rule);
  std::u32string label = utf8::Decode(ruleLabel());
  if (static_cast<int>(label.size()) > W - 4) label.resize(static_cast<std::size_t>(std::max(0, W - 4)));
  p.Text(2, H - 4, label, rule);
  // The input box.
  std::vector<row> wrapped = wrapInput();
  int offset = 0;
  int cr = caretRow(wrapped, &offset);
  int first = std::max(0, cr - 2);
  if (first == 0) p.SetCell(0, H - 3, U'>', onBody(t.Style("syntax.keyword"), body));
  const term::Style tokenStyle = onBody(t.Style("syntax.type"), body);
  for (int i = 0; i < 3 && first + i < static_cast<int>(wrapped.size()); ++i) {
    const row& r = wrapped[static_cast<std::size_t>(first + i)];
    const std::u32string& line = input_[static_cast<std::size_t>(r.line)];
    auto tokens = tokensIn(line);
    for (int c = r.start; c < r.end; ++c) {
      bool inToken = std::any_of(tokens.begin(), tokens.end(), [&](auto s) { return c >= s.first && c < s.second; });
      p.SetCell(2 + c - r.start, H - 3 + i, unicode::ShownChar(line[static_cast<std::size_t>(c)]), inToken ? tokenStyle : body);
    }
  }
  if (focused_ && onInput_) p.ShowCursor(2 + offset, H - 3 + (cr - first));
  drawPicker(p, t);
}

// --- editing the input box -------------------------------------------------

std::vector<std::pair<int, int>> AgentView::tokensIn(const std::u32string& line) const {
  // Tokens are found by their text alone, as ranges with an exclusive end. One that has been
  // altered by an edit no longer matches and becomes ordinary text.
  std::vector<std::pair<int, int>> out;
  for (const auto& paste : pastes_) {
    std::u32string tok = utf8::Decode(paste.Token);
    // An empty token would match without advancing the search, and the loop would not end.
    if (tok.empty()) continue;
    std::size_t at = 0;
    while ((at = line.find(tok, at)) != std::u32string::npos) {
      out.emplace_back(static_cast<int>(at), static_cast<int>(at + tok.size()));
      at += tok.size();
    }
  }
  return out;
}

// Deleting a token from the input leaves its entry in pastes_, so what is sent is chosen by the
// tokens still in the text.
std::vector<acp::Paste> AgentView::pastesIn(const std::string& text) const {
  std::vector<acp::Paste> out;
  for (const auto& paste : pastes_)
    if (text.find(paste.Token) != std::string::npos) out.push_back(paste);
  return out;
}

std::vector<acp::Mention> AgentView::mentions(const std::string& text) {
  std::vector<acp::Mention> out;
  // Without an @ the file list is not even asked for, which spares that call on ordinary messages.
  // A file mentioned twice is still returned once.
  if (!Files || text.find('@') == std::string::npos) return out;
  for (const auto& f : fileList())
    if (text.find("@" + f.Name) != std::string::npos) out.push_back(f);
  return out;
}

void AgentView::typeText(const std::u32string& s) {
  std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
  column_ = std::min(column_, static_cast<int>(line.size()));
  line.insert(static_cast<std::size_t>(column_), s);
  column_ += static_cast<int>(s.size());
  changed();
}

void AgentView::lineBreak() {
  std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
  column_ = std::min(column_, static_cast<int>(line.size()));
  // Copied out before the insertion, which may move the lines in memory and leave the reference
  // above dangling; the reference is not used after it.
  std::u32string rest = line.substr(static_cast<std::size_t>(column_));
  line.resize(static_cast<std::size_t>(column_));
  input_.insert(input_.begin() + cursor_ + 1, rest);
  ++cursor_;
  column_ = 0;
  changed();
}

void AgentView::SetInput(const std::string& text) {
  input_.clear();
  for (const auto& l : Split(text, '\n')) input_.push_back(utf8::Decode(l));
  // The input has at least one line at any time; the editing methods index it by cursor_ without
  // asking.
  if (input_.empty()) input_.push_back(U"");
  cursor_ = static_cast<int>(input_.size()) - 1;
  column_ = static_cast<int>(input_.back().size());
  changed();
}

std::string AgentView::Input() const {
  std::string out;
  for (std::size_t i = 0; i < input_.size(); ++i) {
    if (i) out += '\n';
    out += utf8::Encode(input_[i]);
  }
  return out;
}

void AgentView::Paste(const std::string& raw) {
  std::string text;
  // Turns CR LF and a lone CR into one newline each, then drops a single final newline: "a\r\nb\r"
  // becomes "a\nb". Text that was just a line break pastes nothing.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return;
  onInput_ = true;
  if (text.find('\n') == std::string::npos && utf8::RuneCount(text) <= kTypedPasteLimit) {
    typeText(utf8::Decode(text));
    return;
  }
  // Raised before use, so the first token is number 1. Send does not reset it, so later pastes in
  // this view get new numbers and their tokens stay distinct.
  ++pasteCount_;
  acp::Paste paste{pasteToken(pasteCount_, text), text};
  pastes_.push_back(paste);
  typeText(utf8::Decode(paste.Token));
}

void AgentView::Send() {
  std::string text(TrimSpace(Input()));
  if (text.empty()) return;
  // The pastes and files are gathered while pastes_ still holds its entries. The prompt carries
  // the short tokens, and the full texts go beside them.
  auto pastes = pastesIn(text);
  auto files = mentions(text);
  session_->PromptWith(text, pastes, files);
  input_ = {U""};
  cursor_ = column_ = 0;
  pastes_.clear();
  follow_ = true;
  changed();
}

void AgentView::leaveToken() {
  for (auto [s, e] : tokensIn(input_[static_cast<std::size_t>(cursor_)])) {
    if (column_ > s && column_ < e) {
      // Goes to the nearer edge, and to the end on a tie: in a token from 4 to 10, column 6 moves
      // to 4 and column 7 to 10.
      column_ = column_ - s < e - column_ ? s : e;
      return;
    }
  }
}

bool AgentView::moveRows(int by) {
  auto rows = wrapInput();
  int offset = 0;
  int cr = caretRow(rows, &offset);
  int target = cr + by;
  // Returning false at the top or bottom row lets HandleKey pass the arrow on to the transcript.
  if (target < 0 || target >= static_cast<int>(rows.size())) return false;
  const row& r = rows[static_cast<std::size_t>(target)];
  int len = r.end - r.start;
  int col = std::min(offset, len);
  bool wrapsOn = target + 1 < static_cast<int>(rows.size()) && rows[static_cast<std::size_t>(target) + 1].line == r.line;
  // The end of a row that wraps on is the start of the next one to caretRow, so the caret stops
  // one short of it; otherwise it would land a row lower than asked.
  if (wrapsOn && col >= len) col = std::max(0, len - 1);
  cursor_ = r.line;
  column_ = r.start + col;
  leaveToken();
  return true;
}

bool AgentView::inputKey(const term::KeyEvent& ev) {
  std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
  column_ = std::min(column_, static_cast<int>(line.size()));
  auto tokens = tokensIn(line);
  switch (ev.key) {
    case Key::Rune:
      // Refused chords fall through to the later handlers and are not typed as letters.
      if (ev.Has(term::ModAlt) || ev.Has(term::ModCtrl) || ev.ch == 0) return false;
      typeText(std::u32string(1, ev.ch));
      return true;
    case Key::Backspace:
    case Key::Backspace2:
      // A token goes as a unit, since removing one of its characters would cut the tie to the
      // pasted text. Delete, Left and Right treat it the same way from their own side.
      for (auto [s, e] : tokens) {
        if (e == column_) {
          line.erase(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
          column_ = s;
          changed();
          return true;
        }
      }
      if (column_ > 0) {
        line.erase(static_cast<std::size_t>(column_ - 1), 1);
        --column_;
        changed();
      } else if (cursor_ > 0) {
        // A copy, because erasing the line ends the life of what the reference names.
        std::u32string rest = line;
        input_.erase(input_.begin() + cursor_);
        --cursor_;
        column_ = static_cast<int>(input_[static_cast<std::size_t>(cursor_)].size());
        input_[static_cast<std::size_t>(cursor_)] += rest;
        changed();
      }
      return true;
    case Key::Delete:
      for (auto [s, e] : tokens) {
        if (s == column_) {
          line.erase(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
          changed();
          return true;
        }
      }
      if (column_ < static_cast<int>(line.size())) {
        line.erase(static_cast<std::size_t>(column_), 1);
        changed();
      }
      return true;
    case Key::Left:
      // Shift with an arrow, Home or End belongs to selecting in the transcript, so it is passed
      // on.
      if (ev.Has(term::ModShift)) return false;
      for (auto [s, e] : tokens) {
        if (e == column_) {
          column_ = s;
          return true;
        }
      }
      if (column_ > 0) {
        --column_;
      } else if (cursor_ > 0) {
        --cursor_;
        column_ = static_cast<int>(input_[static_cast<std::size_t>(cursor_)].size());
      }
      return true;
    case Key::Right:
      if (ev.Has(term::ModShift)) return false;
      for (auto [s, e] : tokens) {
        if (s == column_) {
          column_ = e;
          return true;
        }
      }
      if (column_ < static_cast<int>(line.size())) {
        ++column_;
      } else if (cursor_ + 1 < static_cast<int>(input_.size())) {
        ++cursor_;
        column_ = 0;
      }
      return true;
    case Key::Up:
      if (ev.Has(term::ModShift)) return false;
      return moveRows(-1);
    case Key::Down:
      if (ev.Has(term::ModShift)) return false;
      return moveRows(1);
    case Key::Home:
      if (ev.Has(term::ModShift)) return false;
      column_ = 0;
      return true;
    case Key::End:
      if (ev.Has(term::ModShift)) return false;
      column_ = static_cast<int>(line.size());
      return true;
    default:
      return false;
  }
}

// --- reading the conversation -------------------------------------------------

void AgentView::moveCaret(int to, bool extend) {
  // An anchor of -1 means no selection. The first extending move pins it where the caret was, and
  // later ones leave it there while the caret moves.
  if (!extend) {
    anchor_ = -1;
  } else if (anchor_ < 0) {
    anchor_ = caret_;
  }
  caret_ = std::clamp(to, 0, std::max(0, laidOut_ - 1));
  int rows = transcriptRows();
  // Scrolls just far enough to show the caret: with 10 rows from 0, a caret on 12 scrolls to 3.
  // Following resumes once this reaches the bottom and stops when it leaves it.
  if (caret_ < scroll_) scroll_ = caret_;
  if (rows > 0 && caret_ >= scroll_ + rows) scroll_ = caret_ - rows + 1;
  follow_ = scroll_ >= maxScroll();
}

bool AgentView::readingKey(const term::KeyEvent& ev) {
  bool extend = ev.Has(term::ModShift);
  // One row less than the view, so that a row of the old page stays in sight.
  int page = std::max(1, transcriptRows() - 1);
  switch (ev.key) {
    case Key::Up: moveCaret(caret_ - 1, extend); return true;
    case Key::Down: moveCaret(caret_ + 1, extend); return true;
    case Key::PgUp: moveCaret(caret_ - page, extend); return true;
    case Key::PgDn: moveCaret(caret_ + page, extend); return true;
    case Key::Home: moveCaret(0, extend); return true;
    case Key::End:
      moveCaret(laidOut_ - 1, extend);
      follow_ = true;
      return true;
    default: return false;
  }
}

bool AgentView::Copy() {
  auto text = CopyText();
  if (!text) return false;
  if (OnCopy) OnCopy(*text);
  anchor_ = -1;
  return true;
}

std::optional<std::string> AgentView::CopyText() const {
  if (laidOut_ == 0) return std::nullopt;
  int lo, hi;
  if (anchor_ >= 0) {
    lo = std::clamp(std::min(anchor_, caret_), 0, laidOut_ - 1);
    hi = std::clamp(std::max(anchor_, caret_), 0, laidOut_ - 1);
  } else {
    int at = std::min(caret_, laidOut_ - 1);
    int region = rendered_.Region(at);
    lo = hi = at;
    while (lo > 0 && rendered_.Region(lo - 1) == region) --lo;
    while (hi + 1 < laidOut_ && rendered_.Region(hi + 1) == region) ++hi;
  }
  std::string text;
  for (int r = lo; r <= hi; ++r) {
    std::string t = rendered_.Row(r).Text;
    if (t.starts_with("  ")) t.erase(0, 2);
    if (r > lo) text += '\n';
    text += t;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (TrimSpace(text).empty()) return std::nullopt;
  return text;
}

bool AgentView::HandleKey(const term::KeyEvent& ev) {
  std::uint64_t before = inputRev_;
  auto after = [&](bool handled) {
    // A list closed with Esc stays closed while the caret merely moves, and may open again once
    // the text has changed.
    if (inputRev_ != before) picker_.dismissed = false;
    return handled;
  };
  // An open list must see Tab, Enter, Esc and the arrows before their usual meanings, or Enter
  // would send a half-typed command.
  if (handlePickerKey(ev)) return after(true);
  const bool plain = !(ev.mods & (term::ModCtrl | term::ModAlt | term::ModShift));
  switch (ev.key) {
    case Key::Tab:
      if (!plain) break;
      onInput_ = !onInput_;
      return after(true);
    case Key::CtrlC: return after(Copy());
    case Key::Insert:
      if (ev.Has(term::ModCtrl)) return after(Copy());
      if (ev.Has(term::ModShift) && OnPaste) {
        Paste(OnPaste());
        return after(true);
      }
      break;
    case Key::CtrlV:
      if (!OnPaste) return false;
      Paste(OnPaste());
      return after(true);
    case Key::Esc:
      // Esc undoes one thing at a time: it drops a selection first, and a second press stops the
      // running answer.
      if (anchor_ >= 0) {
        anchor_ = -1;
        return after(true);
      }
      if (session_->Running()) {
        session_->Cancel();
        return after(true);
      }
      return false;
    case Key::Enter:
      if (ev.Has(term::ModAlt)) {
        lineBreak();
        return after(true);
      }
      Send();
      return after(true);
    default: break;
  }
  if (onInput_ && inputKey(ev)) return after(true);
  return after(readingKey(ev));
}

bool AgentView::HandleMouse(const term::MouseEvent& ev) {
  if (!hit(ev)) {
    dragging_ = false;
    return false;
  }
  int x = ev.x - bounds_.X, y = ev.y - bounds_.Y;
  int rows = transcriptRows();
  if (ev.buttons == term::ButtonNone) {
    // Motion with no button, or the release: a drag ends.
    dragging_ = false;
    return false;
  }
  if (ev.buttons & term::Button1) {
    // Asked before the transcript, because the list lies over its rows.
    if (clickPick(x, y)) return true;
    if (y < rows) {
      onInput_ = false;
      // The first press drops the old selection and places the caret; further events with the
      // button held extend from there.
      moveCaret(scroll_ + y, dragging_);
      dragging_ = true;
      return true;
    }
    onInput_ = true;
    return true;
  }
  if (ev.buttons & (term::WheelUp | term::WheelDown)) {
    // Just the top is bounded here, and Draw clamps the other end. Reaching the bottom with the
    // wheel turns following on again.
    scroll_ = std::max(0, scroll_ + (ev.buttons & term::WheelUp ? -3 : 3));
    int limit = laidOut_ - rows - (rows == 0 ? 1 : 0);
    follow_ = scroll_ >= limit;
    return true;
  }
  return false;
}

// --- the picker -----------------------------------------------------------------

std::string AgentView::currentWord() const {
  // The word runs from the last space up to the caret; what stands after the caret is not part of
  // it.
  const std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
  int col = std::min(column_, static_cast<int>(line.size()));
  int start = col;
  while (start > 0 && !isSpace(line[static_cast<std::size_t>(start - 1)])) --start;
  return utf8::Encode(std::u32string_view(line).substr(static_cast<std::size_t>(start),
                                                       static_cast<std::size_t>(col - start)));
}

const std::vector<acp::Mention>& AgentView::fileList() {
  // An empty optional means not asked yet, which differs from a list without files, so an empty
  // answer is kept too. The reference returned holds until Choices resets the list.
  if (!picker_.files) picker_.files = Files ? Files() : std::vector<acp::Mention>{};
  return *picker_.files;
}

std::vector<Choice> AgentView::Choices() {
  std::vector<Choice> out;
  std::string word = currentWord();
  if (onInput_ && !picker_.dismissed) {
    const std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
    int col = std::min(column_, static_cast<int>(line.size()));
    // True when the word begins at column 0, since its length then equals the caret's column.
    // Commands are offered only there, on the first line, so a slash inside a sentence opens
    // nothing.
    bool atStart = static_cast<int>(utf8::RuneCount(word)) == col;
    if (word.starts_with("/") && cursor_ == 0 && atStart) {
      out = CommandChoices(session_->Commands(), word.substr(1));
    } else if (word.starts_with("@") && Files) {
      out = FileChoices(fileList(), word.substr(1));
    }
  }
  // The file list is kept while its matches are on show and dropped afterwards, so the next
  // mention asks for it anew.
  if (out.empty() || !word.starts_with("@")) picker_.files.reset();
  // A changed word brings a different list, so the selection returns to the top; with the same
  // word it survives the repeated calls.
  if (word != picker_.typed) {
    picker_.typed = word;
    picker_.selected = picker_.top = 0;
  }
  picker_.selected = std::clamp(picker_.selected, 0, std::max(0, static_cast<int>(out.size()) - 1));
  return out;
}

void AgentView::take(const Choice& c) {
  std::u32string& line = input_[static_cast<std::size_t>(cursor_)];
  column_ = std::min(column_, static_cast<int>(line.size()));
  int start = column_;
  while (start > 0 && !isSpace(line[static_cast<std::size_t>(start - 1)])) --start;
  std::u32string ins = utf8::Decode(c.Insert);
  // Replaces the word up to the caret and keeps the text behind it.
  line.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(column_ - start), ins);
  column_ = start + static_cast<int>(ins.size());
  changed();
}

bool AgentView::handlePickerKey(const term::KeyEvent& ev) {
  auto choices = Choices();
  if (choices.empty()) return false;
  int n = static_cast<int>(choices.size());
  int move = 0;
  switch (ev.key) {
    case Key::Tab:
      if (ev.mods) return false;
      take(choices[static_cast<std::size_t>(picker_.selected)]);
      return true;
    case Key::Enter:
      if (ev.mods) return false;
      // The word is already complete, so Enter is passed on and sends. A command without input is
      // thus taken by one Enter and sent by the next.
      if (currentWord() == choices[static_cast<std::size_t>(picker_.selected)].Label) return false;
      take(choices[static_cast<std::size_t>(picker_.selected)]);
      return true;
    case Key::Esc: picker_.dismissed = true; return true;
    case Key::Up: move = -1; break;
    case Key::Down: move = 1; break;
    case Key::PgUp: move = -kPickerRows; break;
    case Key::PgDn: move = kPickerRows; break;
    default: return false;
  }
  picker_.selected = std::clamp(picker_.selected + move, 0, n - 1);
  // Moves the window of eight entries as little as needed: from top 0, selecting entry 8 makes the
  // top 1.
  if (picker_.selected < picker_.top) picker_.top = picker_.selected;
  if (picker_.selected >= picker_.top + kPickerRows) picker_.top = picker_.selected - kPickerRows + 1;
  return true;
}

bool AgentView::clickPick(int x, int y) {
  auto choices = Choices();
  // Relies on the bounds stored by the last drawing, which are empty while no list is shown.
  if (choices.empty() || picker_.bounds.IsEmpty() || !picker_.bounds.Contains(x, y)) return false;
  // The frame takes the first row. A click on the frame picks nothing but still counts as handled,
  // so it does not reach the rows beneath.
  int r = y - picker_.bounds.Y - 1;
  if (r >= 0 && r < picker_.bounds.H - 2) {
    int idx = picker_.top + r;
    if (idx < static_cast<int>(choices.size())) {
      picker_.selected = idx;
      take(choices[static_cast<std::size_t>(idx)]);
    }
  }
  return true;
}

void AgentView::drawPicker(const ui::Painter& p, const theme::Theme& t) {
  auto choices = Choices();
  int rows = transcriptRows();
  if (choices.empty() || rows < 3) {
    picker_.bounds = {};
    return;
  }
  auto rest = [](const Choice& c) {
    std::string s;
    if (!c.Detail.empty()) s += "  " + c.Detail;
    if (!c.Hint.empty()) s += "  <" + c.Hint + ">";
    return s;
  };
  int n = static_cast<int>(choices.size());
  int h = std::min(std::min(n, kPickerRows) + 2, rows);
  int w = 0;
  for (const auto& c : choices) w = std::max(w, static_cast<int>(utf8::RuneCount(c.Label + rest(c))));
  w = std::min(std::max(w + 4, 24), bounds_.W);
  ui::Rect r{0, (bounds_.H - 4) - h, w, h};
  const term::Style item = t.Style("completion.item"), detail = t.Style("completion.detail"),
                    sel = t.Style("completion.selected");
  p.Fill(r, U' ', item);
  ui::DrawFrame(p, r, ui::FrameKind::Single, t.Style("completion.frame"));
  std::u32string title = utf8::Decode(picker_.typed.starts_with("@") ? " files " : " commands ");
  if (static_cast<int>(title.size()) > w - 4) title.resize(static_cast<std::size_t>(std::max(0, w - 4)));
  p.Text(r.X + 2, r.Y, title, t.Style("completion.frame"));
  int inner = w - 2;
  for (int i = 0; i < h - 2; ++i) {
    int idx = picker_.top + i;
    if (idx >= n) break;
    const Choice& c = choices[static_cast<std::size_t>(idx)];
    bool on = idx == picker_.selected;
    int y = r.Y + 1 + i;
    p.HLine(r.X + 1, y, inner, U' ', on ? sel : item);
    std::u32string label = utf8::Decode(c.Label);
    int x = r.X + 1;
    for (char32_t ch : label) {
      if (x >= r.X + 1 + inner) break;
      p.SetCell(x++, y, unicode::ShownChar(ch), on ? sel : item);
    }
    for (char32_t ch : utf8::Decode(rest(c))) {
      if (x >= r.X + 1 + inner) break;
      p.SetCell(x++, y, unicode::ShownChar(ch), on ? sel : detail);
    }
  }
  picker_.bounds = r;
}

}  // namespace velto::panes
