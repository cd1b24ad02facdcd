#include "core/app/navigation.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/app/picker.h"
#include "core/base/regular_file.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/lsp/client.h"

namespace velto::app {

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The styles a description's markdown is drawn in; each falls back to the
// dialog's text.
constexpr std::string_view kEmphasis = "dialog.label.emphasis";
constexpr std::string_view kStrong = "dialog.label.strong";
constexpr std::string_view kCode = "dialog.label.code";
constexpr std::string_view kCodeBlock = "dialog.label.codeblock";

// markdown appends lines of markdown to a styled text.
class markdown {
 public:
  explicit markdown(StyledText& out) : out_(out) {}

  // Line appends one line outside code fences.
  void Line(std::string_view line) {
    std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) {
      out_.Text += line;
      return;
    }
    std::string_view rest = line.substr(lead);
    if (rest.starts_with('#')) {
      // A heading: its words, strong.
      std::size_t marks = rest.find_first_not_of('#');
      if (marks != std::string_view::npos && marks <= 6 && rest[marks] == ' ') {
        std::size_t k = open(kStrong);
        inlines(TrimSpace(rest.substr(marks)));
        close(k);
        return;
      }
    }
    out_.Text += line.substr(0, lead);
    if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
      out_.Text += "\u2022 ";  // a bullet
      rest.remove_prefix(2);
    } else if (rest.starts_with("> ")) {
      rest.remove_prefix(2);  // a quotation reads as its text
    }
    inlines(rest);
  }

  // Code appends a line of a fenced block, as it is.
  void Code(std::string_view line) {
    std::size_t k = open(kCodeBlock);
    out_.Text += line;
    close(k);
  }

 private:
  // open starts a styled part at the end of the text, so that parts inside
  // it, added later, win over it; close ends it there.
  std::size_t open(std::string_view key) {
    out_.Styles.push_back({out_.Text.size(), out_.Text.size(), std::string(key)});
    return out_.Styles.size() - 1;
  }
  void close(std::size_t k) {
    out_.Styles[k].End = out_.Text.size();
    if (out_.Styles[k].End == out_.Styles[k].Start) out_.Styles.erase(out_.Styles.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // closer is where the run of n marks c that closes the emphasis opened
  // before from starts in s, or npos.
  static std::size_t closer(std::string_view s, std::size_t from, char c, std::size_t n) {
    for (std::size_t j = s.find(c, from); j != std::string_view::npos; j = s.find(c, j + 1)) {
      std::size_t end = s.find_first_not_of(c, j);
      if (end == std::string_view::npos) end = s.size();
      std::size_t run = end - j;
      bool after = end < s.size() && (c == '_' ? wordChar(s[end]) : false);
      if (run == n && j > from && !blank(s[j - 1]) && !after) return j;
      j = end - 1;
    }
    return std::string_view::npos;
  }

  void inlines(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      char prev = i > 0 ? s[i - 1] : ' ', next = i + 1 < s.size() ? s[i + 1] : ' ';
      if (c == '\\' && std::ispunct(static_cast<unsigned char>(next))) {
        out_.Text += next;  // an escaped mark is the mark itself
        ++i;
      } else if (c == '`') {
        // A code span's text is kept as it is, marks and all.
        std::size_t run = std::min(s.find_first_not_of('`', i), s.size()) - i;
        std::string fence(run, '`');
        std::size_t end = s.find(fence, i + run);
        if (end == std::string_view::npos) {
          out_.Text.append(s.substr(i, run));
          i += run - 1;
          continue;
        }
        std::size_t k = open(kCode);
        out_.Text.append(TrimSpace(s.substr(i + run, end - i - run)));
        close(k);
        i = end + run - 1;
      } else if (c == '*' || c == '_') {
        // Emphasis (one mark) or strong text (two or three) between marks
        // that open and close it; other marks are text (2 * 3, snake_case).
        std::size_t run = std::min(s.find_first_not_of(c, i), s.size()) - i;
        char after = i + run < s.size() ? s[i + run] : ' ';
        bool opens = run <= 3 && !blank(after) && (c == '*' || !wordChar(prev));
        std::size_t end = opens ? closer(s, i + run, c, run) : std::string_view::npos;
        if (end == std::string_view::npos) {
          out_.Text.append(s.substr(i, run));
          i += run - 1;
          continue;
        }
        std::size_t k = open(run == 1 ? kEmphasis : kStrong);
        inlines(s.substr(i + run, end - i - run));
        close(k);
        i = end + run - 1;
      } else if (c == '[' || (c == '!' && next == '[')) {
        // A link (or an image) shows its text.
        std::size_t text = c == '!' ? i + 2 : i + 1;
        std::size_t mid = s.find("](", text);
        std::size_t end = mid == std::string_view::npos ? mid : s.find(')', mid);
        if (end == std::string_view::npos) {
          out_.Text += c;
          continue;
        }
        inlines(s.substr(text, mid - text));
        i = end;
      } else {
        out_.Text += c;
      }
    }
  }

  StyledText& out_;
};

// fence answers the mark of a code fence that line is ("```" or "~~~"), or none.
std::string_view fence(std::string_view line) {
  if (line.starts_with("```")) return "```";
  if (line.starts_with("~~~")) return "~~~";
  return {};
}

}  // namespace

constexpr std::size_t kHoverLine = 1000;

StyledText trimHover(std::string_view text) {
  StyledText out;
  markdown md(out);
  int kept = 0;
  std::string_view code;  // the open fence's mark, if any
  for (std::size_t pos = 0; pos <= text.size() && kept < 8;) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A box of a few lines shows no more of a line than this, and the marks
    // are looked for within it: a server's endless line costs nothing.
    bool cut = line.size() > kHoverLine;
    if (cut) line = utf8::Prefix(line, kHoverLine);
    if (auto f = fence(line); !f.empty() && (code.empty() || f == code)) {
      code = code.empty() ? f : std::string_view();
    } else {
      if (kept++ > 0) out.Text += '\n';
      // The server's text reaches the screen with nothing a terminal acts on.
      std::string shown = unicode::Sanitize(line, unicode::Policy::Shown);
      if (cut) shown += "\u2026";
      if (code.empty()) {
        md.Line(shown);
      } else {
        md.Code(shown);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Trimmed at both ends, the styles moved with the text.
  std::string_view trimmed = TrimSpace(out.Text);
  std::size_t from = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - out.Text.data()),
              to = from + trimmed.size();
  std::vector<ui::StyledRange> styles;
  for (auto r : out.Styles) {
    r.Start = std::clamp(r.Start, from, to) - from;
    r.End = std::clamp(r.End, from, to) - from;
    if (r.Start < r.End) styles.push_back(std::move(r));
  }
  return {std::string(trimmed), std::move(styles)};
}

std::string locationLabel(const std::string& path, int line, const std::string* lineText) {
  std::string label = fmt::format("{}:{}", path, static_cast<long long>(line) + 1);
  if (lineText) {
    auto t = TrimSpace(*lineText);
    if (!t.empty()) label += fmt::format("  {}", t);
  }
  return label;
}

Navigation::Navigation(Host& host, Documents& documents, Language& language, Jumps& jumps)
    : host_(host), documents_(documents), language_(language), jumps_(jumps) {
  auto window = [&host] { return host.HasWindow(); };
  host.Commands().Add({.Id = "code.describe", .Key = "F1", .Action = [this] { DescribeSymbol(); }});
  host.Commands().Add(
      {.Id = "code.definition", .Key = "F12", .Action = [this] { GoToDefinition(); }, .Enabled = window});
  host.Commands().Add(
      {.Id = "code.typeDefinition", .Action = [this] { GoToTypeDefinition(); }, .Enabled = window});
  host.Commands().Add(
      {.Id = "code.implementations", .Action = [this] { FindImplementations(); }, .Enabled = window});
  host.Commands().Add(
      {.Id = "code.references", .Key = "Shift-F12", .Action = [this] { FindReferences(); }, .Enabled = window});
  host.OnTick(TickStep::LocationLabels, [this] { openLabelled(); });
}

Navigation::~Navigation() {
  // The readers call only Host::wake, which outlives this; joined here.
  readers_.clear();
}

void Navigation::GoToDefinition() { askForLocations("Definition", &Language::Definition); }

void Navigation::GoToTypeDefinition() { askForLocations("Type definition", &Language::TypeDefinition); }

void Navigation::FindImplementations() { askForLocations("Implementations", &Language::Implementation); }

void Navigation::FindReferences() { askForLocations("References", &Language::References); }

void Navigation::DescribeSymbol() {
  auto v = host_.ActiveView();
  if (!v) {
    host_.Commands().Run("help.keyboard");
    return;
  }
  auto spot = Spot::Of(v);
  language_.Hover(spot.Position(), [this, spot](Result<std::string> answer) {
    // A description of a place the user has left is not shown.
    if (answer && !spot.Still(host_.ActiveView())) return;
    StyledText shown = answer ? trimHover(*answer) : StyledText{};
    if (shown.Text.empty()) {
      host_.Message("Nothing to describe here");
      return;
    }
    host_.PushModal(NewMessageDialog("Symbol", shown.Text, host_.ScreenRect(), std::move(shown.Styles)));
  });
}

void Navigation::askForLocations(const std::string& title, Request request) {
  auto v = host_.ActiveView();
  if (!v) return;
  auto spot = Spot::Of(v);
  (language_.*request)(spot.Position(), [this, title, spot](Result<std::vector<lsp::Location>> answer) {
    // Places found for where the user no longer is are dropped; a failure
    // is still said.
    if (answer && !spot.Still(host_.ActiveView())) return;
    showLocations(title, answer);
  });
}

void Navigation::showLocations(const std::string& title, const Result<std::vector<lsp::Location>>& answer) {
  if (!answer) {
    host_.Message(language_.Failure(LowerASCII(title), answer.error()));
    return;
  }
  const auto& locations = *answer;
  if (locations.empty())
    host_.Message("No " + LowerASCII(title) + " found");
  else if (locations.size() == 1)
    JumpTo(locations[0].URI, locations[0].Range.Start);
  else
    ChooseLocation(title, locations);
}

void Navigation::ChooseLocation(const std::string& title, std::vector<lsp::Location> locations) {
  auto job = std::make_shared<labelling>();
  job->title = title;
  // Open files are labelled from their buffers now; each other file waits
  // for the reader, and is read once per list.
  std::map<std::string, std::shared_ptr<editor::View>> open;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const auto& l = locations[i];
    std::string path = lsp::URIToPath(l.URI);
    auto it = open.find(path);
    if (it == open.end()) it = open.emplace(path, documents_.ViewFor(path)).first;
    const std::string* text = nullptr;
    std::string line;
    if (const auto& v = it->second) {
      const auto& b = v->Buffer();
      if (l.Range.Start.Line >= 0 && l.Range.Start.Line < b.LineCount()) {
        line = b.Line(l.Range.Start.Line);
        text = &line;
      }
    } else {
      job->unread.emplace_back(i, path);
    }
    job->labels.push_back(
        unicode::OneLine(locationLabel(ShownPath(host_.ProjectDir(), path), l.Range.Start.Line, text)));
  }
  job->places = std::move(locations);
  if (job->unread.empty()) {
    OfferJumps(job->title, std::move(job->labels), std::move(job->places));
    return;
  }
  labelling_ = job;
  readers_.emplace_back(job, std::jthread([job, &host = host_, dir = host_.ProjectDir()] {
    std::map<std::string, std::vector<std::string>> files;
    for (auto& [i, path] : job->unread) {
      auto it = files.find(path);
      if (it == files.end()) it = files.emplace(path, fileLines(path)).first;
      int line = job->places[i].Range.Start.Line;
      const std::string* text = line >= 0 && static_cast<std::size_t>(line) < it->second.size()
                                    ? &it->second[static_cast<std::size_t>(line)]
                                    : nullptr;
      job->labels[i] = unicode::OneLine(locationLabel(ShownPath(dir, path), line, text));
    }
    job->done = true;
    host.Wake();
  }));
}

void Navigation::openLabelled() {
  // Erasing an entry joins its thread, which has at most the wake-up left to do once done is set,
  // so the wait is short. A reader finishing just after this check is collected on a later tick.
  std::erase_if(readers_, [](const auto& r) { return r.first->done.load(); });
  if (!labelling_ || !labelling_->done) return;
  // Moving the pointer out clears labelling_, so the list opens once and Labelling() turns false.
  auto job = std::move(labelling_);
  OfferJumps(job->title, std::move(job->labels), std::move(job->places));
}

void Navigation::OfferJumps(const std::string& title, std::vector<std::string> labels,
                            std::vector<lsp::Location> places) {
  auto c = std::make_shared<Picker>(title, std::move(labels), 0, host_.ScreenRect());
  host_.PushModal(c->Dialog(), [this, c, places = std::move(places)](int result) {
    int i = c->Chosen();
    if (result != ui::ResultOK || i < 0 || static_cast<std::size_t>(i) >= places.size()) return;
    const auto& l = places[static_cast<std::size_t>(i)];
    JumpTo(l.URI, l.Range.Start);
  });
}

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  // A location may name anything (a device, a FIFO, a huge file): only a
  // regular file is read, and only up to a bound.
  auto text = ReadRegularFile(path, Navigation::MaxLabelledFile);
  // An empty result makes every line lookup in the reader fail, leaving labels with file and line
  // only.
  if (!text) return lines;
  for (auto l : SplitLines(*text)) lines.emplace_back(l);
  return lines;
}

void Navigation::JumpTo(const std::string& uri, lsp::Position start) {
  std::string path = lsp::URIToPath(uri);
  if (path.empty()) return;
  auto from = jumps_.Here();
  documents_.Open(path);
  auto v = host_.ActiveView();
  // A file that did not open leaves another window on top: its cursor stays.
  if (!v || lsp::CanonicalPath(v->Buffer().Path()) != lsp::CanonicalPath(path)) return;
  auto& b = v->Buffer();
  buffer::Position p;
  if (start.Line < 0) {
    p = {};
  } else if (start.Line >= b.LineCount()) {
    p.Line = b.LineCount() - 1;
    p.Col = b.LineLen(p.Line);
  } else {
    p.Line = start.Line;
    p.Col = std::clamp(lsp::UTF16ToRune(b.LineView(p.Line), start.Character), CharCol(0), b.LineLen(p.Line));
  }
  b.SetCursor(p);
  v->CentreCursor();
  jumps_.Jumped(from);
}

}  // namespace velto::app
