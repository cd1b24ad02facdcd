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
#include "core/lsp/client.h"

namespace velto::app {

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string plainMarkdown(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // A heading's marks go; a bullet stays.
  std::size_t i = 0;
  if (line.starts_with("#")) {
    while (i < line.size() && line[i] == '#') ++i;
    if (i < line.size() && line[i] == ' ') ++i;
    else i = 0;
  }
  for (; i < line.size(); ++i) {
    char c = line[i];
    char prev = i > 0 ? line[i - 1] : ' ', next = i + 1 < line.size() ? line[i + 1] : ' ';
    if (c == '\\' && std::ispunct(static_cast<unsigned char>(next))) {
      out += next;  // an escaped mark is the mark itself
      ++i;
    } else if (c == '`') {
      // A code span's text is kept as it is, marks and all.
      std::size_t run = line.find_first_not_of('`', i) - i;
      std::string fence(run, '`');
      std::size_t close = line.find(fence, i + run);
      if (close == std::string_view::npos) {
        out.append(line.substr(i, run));
        i += run - 1;
        continue;
      }
      out.append(TrimSpace(line.substr(i + run, close - i - run)));
      i = close + run - 1;
    } else if (c == '*' && !(blank(prev) && blank(next))) {
      // Emphasis marks go; a star between blanks is a star.
    } else if (c == '_' && !(wordChar(prev) && wordChar(next)) && !(blank(prev) && blank(next))) {
      // Likewise, but snake_case keeps its underscores.
    } else if (c == '[') {
      // A link shows its text.
      std::size_t end = line.find("](", i);
      std::size_t close = end == std::string_view::npos ? end : line.find(')', end);
      if (close == std::string_view::npos) {
        out += c;
        continue;
      }
      out += plainMarkdown(line.substr(i + 1, end - i - 1));
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

std::string trimHover(std::string_view text) {
  std::string out;
  int kept = 0;
  std::size_t pos = 0;
  bool code = false;
  while (pos <= text.size() && kept < 8) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.starts_with("```")) {
      code = !code;
    } else {
      if (kept++ > 0) out += '\n';
      // A fenced block's lines are code, shown as they are.
      out += code ? std::string(line) : plainMarkdown(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string(TrimSpace(out));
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
    std::string text = answer ? trimHover(*answer) : std::string();
    if (text.empty()) {
      host_.Message("Nothing to describe here");
      return;
    }
    host_.ShowMessage("Symbol", text);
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
  std::erase_if(readers_, [](const auto& r) { return r.first->done.load(); });
  if (!labelling_ || !labelling_->done) return;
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
