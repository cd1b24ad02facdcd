#include "core/app/find_in_files.h"

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/ui/desktop.h"
#include "core/ui/painter.h"

namespace velto::app {

using term::Key;

namespace {

std::string count(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// visible is text from a file or from ripgrep, made safe to draw.
std::string visible(std::string_view s) { return unicode::Sanitize(s, unicode::Policy::Kept); }

std::string matches(std::uint64_t n) { return count(n) + (n == 1 ? " match" : " matches"); }
std::string files(std::uint64_t n) { return count(n) + (n == 1 ? " file" : " files"); }

// place is a match's "path:line:column", safe to draw.
std::string place(const projectsearch::Hit& h) {
  return fmt::format("{}:{}:{}", visible(h.Path), h.Line, h.Column);
}

constexpr std::string_view kStop = "[ Stop ]";

}  // namespace

// ---- the results view ----

class ResultsView::source : public ui::ListSource {
 public:
  explicit source(const ResultsView& v) : v_(v) {}
  int Count() const override { return v_.RowCount(); }
  std::vector<std::string> Rows(int first, int n) const override {
    std::vector<std::string> out;
    v_.drawnFirst_ = first;
    v_.drawn_.clear();
    for (int i = first; i < first + n; ++i) {
      v_.drawn_.push_back(v_.drawRow(i));
      out.push_back(v_.drawn_.back().text);
    }
    return out;
  }

 private:
  const ResultsView& v_;
};

ResultsView::ResultsView() : source_(std::make_shared<source>(*this)) {
  list_.SetSource(source_);
  list_.WheelStep = 3;
  list_.OnChoose = [this](int i) {
    if (OnOpen && i >= 0 && i < RowCount()) OnOpen(rowHit(i));
  };
}

void ResultsView::Reset(std::string text) {
  text_ = std::move(text);
  progress_ = {};
  hits_.clear();
  rows_.clear();
  hitRow_.clear();
  groups_.clear();
  list_.SetSource(source_);
}

void ResultsView::Add(std::vector<projectsearch::Hit> hits) {
  if (hits.empty()) return;
  hits_.reserve(hits_.size() + hits.size());
  for (auto& h : hits) {
    std::size_t i = hits_.size();
    // ripgrep gives each file's matches together: a new path starts a group.
    if (hits_.empty() || hits_.back().Path != h.Path) {
      groups_.push_back(0);
      rows_.push_back({true, i, groups_.size() - 1});
    }
    ++groups_.back();
    hitRow_.push_back(rows_.size());
    rows_.push_back({false, i, groups_.size() - 1});
    hits_.push_back(std::move(h));
  }
  list_.Changed();
}

void ResultsView::SetProgress(const projectsearch::Progress& p) { progress_ = p; }

std::size_t ResultsView::rowHit(int i) const { return rows_[static_cast<std::size_t>(i)].hit; }

std::optional<std::size_t> ResultsView::SelectedHit() const {
  int i = list_.Selected();
  if (i < 0 || i >= RowCount()) return std::nullopt;
  return rowHit(i);
}

std::optional<std::string> ResultsView::SelectedFile() const {
  auto h = SelectedHit();
  if (!h) return std::nullopt;
  return hits_[*h].Path;
}

void ResultsView::SelectHit(std::size_t i) {
  if (i < hitRow_.size()) list_.Select(static_cast<int>(hitRow_[i]));
}

std::string ResultsView::Row(int i) const { return drawRow(i).text; }

ResultsView::drawn ResultsView::drawRow(int i) const {
  if (i < 0 || i >= RowCount()) return {};
  const row& r = rows_[static_cast<std::size_t>(i)];
  const projectsearch::Hit& h = hits_[r.hit];
  if (r.heading) return {visible(h.Path) + " (" + count(groups_[r.group]) + ")"};
  drawn d{"  " + place(h) + "  "};
  // The match is found in the line as shown, whose tab stops count from
  // its start: one pass over the line.
  std::size_t at[] = {h.MatchStart, std::max(h.MatchStart, h.MatchEnd)};
  std::string text = unicode::Sanitize(h.Text, unicode::Policy::Kept, at);
  std::string_view shown(text);
  d.from = unicode::DisplayWidth(d.text) + unicode::DisplayWidth(shown.substr(0, at[0]));
  d.width = std::max(1, unicode::DisplayWidth(shown.substr(at[0], at[1] - at[0])));
  d.text += text;
  return d;
}

std::string ResultsView::headerText() const {
  const auto& p = progress_;
  std::string t = Quote(text_) + ": " + matches(p.Matches) + " in " + files(p.Files);
  if (p.Capped) t += " (the first " + count(p.Kept) + " listed)";
  if (!p.Finished) {
    t += ", searching\u2026";
  } else if (p.Stopped) {
    t += ", stopped";
  }
  if (!p.Error.empty()) t += " \u2014 ripgrep: " + visible(p.Error.substr(0, p.Error.find('\n')));
  return t;
}

void ResultsView::SetBounds(ui::Rect r) {
  bounds_ = r;
  list_.SetBounds({r.X, r.Y + 1, r.W, std::max(0, r.H - 1)});
}

void ResultsView::SetFocused(bool on) {
  FocusBox::SetFocused(on);
  list_.SetFocused(on);
}

void ResultsView::Draw(ui::Painter& parent, const theme::Theme& t) {
  ui::Painter p = parent.Sub(bounds_);
  term::Style st = t.Style("list");
  p.HLine(0, 0, bounds_.W, U' ', st);
  std::string header = headerText();
  if (!progress_.Finished) {
    int x = std::max(0, bounds_.W - static_cast<int>(kStop.size()));
    p.TextLimited(0, 0, std::max(0, x - 1), header, st.With(term::AttrBold));
    p.Text(x, 0, kStop, t.Style("button"));
  } else {
    p.TextLimited(0, 0, bounds_.W, header + "   Enter opens \u00b7 R replaces all \u00b7 F this file's",
                  st.With(term::AttrBold));
  }
  drawn_.clear();
  list_.Draw(parent, t);
  // Mark each match on its line, as the list drew it.
  ui::Painter lp = parent.Sub(list_.Bounds());
  int w = list_.Bounds().W - 1;  // the last column is the scroll bar's
  for (int y = 0; y < list_.Bounds().H; ++y) {
    int i = list_.Top() + y;
    if (i >= RowCount()) break;
    auto k = static_cast<std::size_t>(i - drawnFirst_);
    if (i < drawnFirst_ || k >= drawn_.size()) continue;
    if (rows_[static_cast<std::size_t>(i)].heading) {
      for (int x = 0; x < w; ++x) lp.Restyle(x, y, lp.CellAt(x, y).style.With(term::AttrBold));
      continue;
    }
    const drawn& d = drawn_[k];
    for (int x = d.from; x < d.from + d.width && x < w; ++x)
      lp.Restyle(x, y, lp.CellAt(x, y).style.With(term::AttrReverse));
  }
}

bool ResultsView::HandleKey(const term::KeyEvent& ev) {
  if (ev.key == Key::Esc && !progress_.Finished) {
    if (OnStop) OnStop();
    return true;
  }
  if (ev.key == Key::Rune && ev.mods == 0 && (ev.ch == U'r' || ev.ch == U'R' || ev.ch == U'f' || ev.ch == U'F')) {
    if (OnReplace) OnReplace(ev.ch == U'f' || ev.ch == U'F');
    return true;
  }
  return list_.HandleKey(ev);
}

bool ResultsView::HandleMouse(const term::MouseEvent& ev) {
  if (ev.y == bounds_.Y) {
    int x = bounds_.X + std::max(0, bounds_.W - static_cast<int>(kStop.size()));
    if (!progress_.Finished && ui::Primary(ev) && ev.x >= x && OnStop) OnStop();
    return true;
  }
  return list_.HandleMouse(ev);
}

// ---- the feature ----

FindInFiles::FindInFiles(Host& host, Documents& documents, Jumps& jumps)
    : host_(host), documents_(documents), jumps_(jumps) {
  auto results = [this] { return view_ && view_->HitCount() > 0; };
  Commands& c = host.Commands();
  c.Add({.Id = "search.findInFiles", .Key = "Ctrl-K", .Action = [this] { Find(); }});
  // Without results these say how to get some.
  c.Add({.Id = "search.nextResult", .Key = "Ctrl-L", .Action = [this] { NextResult(); }});
  c.Add({.Id = "search.previousResult", .Key = "Ctrl-B", .Action = [this] { PreviousResult(); }});
  c.Add({.Id = "search.replaceInFiles", .Action = [this] { Replace(false); }, .Enabled = results});
  host.OnTick(TickStep::SearchResults, [this] { take(); });
}

FindInFiles::~FindInFiles() = default;

bool FindInFiles::Running() const { return search_ && !view_->GetProgress().Finished; }

void FindInFiles::Find() {
  projectsearch::Query q = last_;
  // A selection on one line is what to look for.
  if (auto v = host_.ActiveView()) {
    auto sel = v->Buffer().Selection();
    if (sel && sel->Start.Line == sel->End.Line && sel->Start != sel->End) q.Text = v->Buffer().SelectedText();
  }
  auto d = std::make_shared<FindInFilesDialog>(q.Text, q.Options, q.Filter, q.IncludeIgnored, host_.ScreenRect());
  host_.PushModal(d->Dialog(), [this, d](int result) {
    if (result != ui::ResultOK) return;
    Start({.Text = d->Text(), .Options = d->Options(), .Filter = d->Filter(), .IncludeIgnored = d->IncludeIgnored()});
  });
}

void FindInFiles::Start(const projectsearch::Query& q) {
  last_ = q;
  if (q.Text.empty()) return;
  const auto& dir = host_.ProjectDir();
  if (!dir) {
    host_.ShowMessage("Find in files", "Cannot tell which directory this is:\n" + dir.error().Text());
    return;
  }
  search_.reset();  // the last search stops first
  current_.reset();
  auto s = projectsearch::Search::Start(q, *dir, [&host = host_] { host.Wake(); }, rg_);
  if (!s) {
    host_.ShowMessage("Find in files", s.error().Text());
    return;
  }
  search_ = std::move(*s);
  showWindow();
  view_->Reset(q.Text);
}

void FindInFiles::showWindow() {
  if (window_) {
    host_.Desktop().Focus(window_.get());
    return;
  }
  view_ = std::make_shared<ResultsView>();
  view_->OnOpen = [this](std::size_t i) { open(i); };
  view_->OnStop = [this] { Stop(); };
  view_->OnReplace = [this](bool selectedFileOnly) { Replace(selectedFileOnly); };
  window_ = ui::NewWindow("Find in files", view_);
  window_->SetGrow(ui::GrowWidth | ui::GrowHeight);
  window_->OnClose = [this] {
    close();
    return true;
  };
  host_.OpenWindow(window_);
}

void FindInFiles::close() {
  search_.reset();
  current_.reset();
  if (window_) host_.Desktop().Remove(window_.get());
  window_.reset();
  view_.reset();
}

void FindInFiles::Stop() {
  if (search_) search_->Stop();
}

void FindInFiles::take() {
  if (!search_ || !view_) return;
  std::vector<projectsearch::Hit> got;
  projectsearch::Progress p = search_->Take(got);
  view_->Add(std::move(got));
  view_->SetProgress(p);
}

void FindInFiles::step(int direction) {
  if (!view_ || view_->HitCount() == 0) {
    host_.Message("No results to step through: Ctrl-K searches the project");
    return;
  }
  auto n = static_cast<std::ptrdiff_t>(view_->HitCount());
  std::ptrdiff_t next = current_ ? static_cast<std::ptrdiff_t>(*current_) + direction : (direction > 0 ? 0 : n - 1);
  next = (next % n + n) % n;
  view_->SelectHit(static_cast<std::size_t>(next));
  open(static_cast<std::size_t>(next));
  host_.Message(fmt::format("Result {} of {}", count(static_cast<std::uint64_t>(next) + 1), count(n)));
}

void FindInFiles::open(std::size_t i) {
  if (!view_ || !search_ || i >= view_->HitCount()) return;
  const projectsearch::Hit& h = view_->HitAt(i);
  std::string file = path::Join(search_->Dir(), h.Path);
  current_ = i;
  // From the results window, Back comes back to the editor last on top.
  auto from = jumps_.Here();
  const auto& ws = host_.Desktop().Windows();
  for (auto w = ws.rbegin(); !from && w != ws.rend(); ++w)
    if (auto v = ViewOf(*w)) from = Jumps::PlaceOf(*v);
  documents_.Open(file);
  auto v = host_.ActiveView();
  // A file that did not open leaves another window on top.
  if (!v || path::CanonicalPath(v->Buffer().Path()) != path::CanonicalPath(file)) return;
  auto& b = v->Buffer();
  buffer::Position at = b.Clamp({static_cast<int>(std::min<std::int64_t>(h.Line - 1, 1 << 30)),
                                 CharCol(static_cast<int>(std::min<std::int64_t>(h.Column - 1, 1 << 30)))});
  int len = static_cast<int>(utf8::RuneCount(std::string_view(h.Text).substr(h.MatchStart, h.MatchEnd - h.MatchStart)));
  b.SetCursor(at);
  b.SetCursorKeepingSelection(b.Clamp({at.Line, at.Col + len}));
  v->EnsureCursorVisible();
  jumps_.Jumped(from);
}

void FindInFiles::Replace(bool selectedFileOnly) {
  if (!view_ || !search_ || view_->HitCount() == 0) return;
  if (!view_->GetProgress().Finished) {
    host_.Message("The search is still running: wait for it, or stop it with Esc");
    return;
  }
  std::optional<std::string> only = selectedFileOnly ? view_->SelectedFile() : std::nullopt;
  std::uint64_t n = 0, m = 0;
  for (const auto& f : search_->Files()) {
    if (only && f.Path != *only) continue;
    n += f.Matches;
    ++m;
  }
  std::string what = "Replace " + matches(n) + " in " + (only ? visible(*only) : files(m)) + "?";
  auto p = NewPromptDialog("Replace in files", "Replace " + Quote(last_.Text) + " with:", lastReplacement_,
                           host_.ScreenRect());
  host_.PushModal(p.dialog, [this, input = p.input, what, selectedFileOnly](int result) {
    if (result != ui::ResultOK) return;
    std::string replacement = input->Text();
    lastReplacement_ = replacement;
    std::string question = what + "\n\n" + Quote(last_.Text) + " becomes " + Quote(replacement) +
                           ". Files open in the editor are changed there (one undo step each, not saved); "
                           "the others are written now.";
    host_.PushModal(NewConfirmDialog("Replace in files", question, host_.ScreenRect()),
                    [this, replacement, selectedFileOnly](int answer) {
                      if (answer != ui::ResultOK) return;
                      host_.ShowMessage("Replace in files", ReplaceWith(replacement, selectedFileOnly));
                    });
  });
}

std::string FindInFiles::ReplaceWith(const std::string& replacement, bool selectedFileOnly) {
  if (!view_ || !search_) return "Nothing to replace.";
  auto pattern = Pattern::Compile(last_.Text, last_.Options);
  if (!pattern) return "Not a regular expression: " + pattern.error().Text();
  std::optional<std::string> only = selectedFileOnly ? view_->SelectedFile() : std::nullopt;
  // The open editors by file, to change them instead of the files.
  std::unordered_map<std::string, std::shared_ptr<editor::View>> open;
  for (const auto& w : host_.Desktop().Windows())
    if (auto v = ViewOf(w); v && !v->Buffer().Path().empty()) open.emplace(path::CanonicalPath(v->Buffer().Path()), v);
  std::uint64_t replaced = 0, changedFiles = 0, inEditors = 0;
  std::vector<std::string> skipped, failed;
  for (const auto& f : search_->Files()) {
    if (only && f.Path != *only) continue;
    std::string file = path::Join(search_->Dir(), f.Path);
    std::string shown = visible(f.Path);
    if (buffer::StampOf(file) != f.Stamp) {
      skipped.push_back(shown);
      continue;
    }
    if (auto it = open.find(path::CanonicalPath(file)); it != open.end()) {
      auto& v = it->second;
      auto n = v->Buffer().ReplaceAll(*pattern, replacement);
      if (!n) {
        failed.push_back(shown + ": " + visible(n.error().Text()));
        continue;
      }
      if (*n == 0) continue;
      if (v->OnChange) v->OnChange();
      replaced += *n;
      ++changedFiles;
      ++inEditors;
      continue;
    }
    auto b = buffer::Buffer::Open(file);
    if (!b) {
      failed.push_back(shown + ": " + visible(b.error().Text()));
      continue;
    }
    if (b->HadInvalidUTF8()) {
      failed.push_back(shown + ": not UTF-8 text, left as it is");
      continue;
    }
    auto n = b->ReplaceAll(*pattern, replacement);
    if (!n) {
      failed.push_back(shown + ": " + visible(n.error().Text()));
      continue;
    }
    if (*n == 0) continue;
    if (auto s = b->SaveAs(file); !s) {
      failed.push_back(shown + ": " + visible(s.error().Text()));
      continue;
    }
    replaced += *n;
    ++changedFiles;
  }
  std::string out = "Replaced " + matches(replaced) + " in " + files(changedFiles) + ".";
  if (inEditors > 0) out += " " + files(inEditors) + " open in the editor changed there, not saved.";
  auto list = [&out](const std::string& title, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out += "\n\n" + title;
    for (std::size_t i = 0; i < names.size() && i < 20; ++i) out += "\n  " + names[i];
    if (names.size() > 20) out += "\n  and " + count(names.size() - 20) + " more";
  };
  list("Skipped, changed on disk since the search:", skipped);
  list("Not replaced:", failed);
  return out;
}

}  // namespace velto::app
