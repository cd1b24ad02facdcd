#include "core/app/symbols.h"

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/app/picker.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/lsp/client.h"

namespace velto::app {

namespace {

// A number outside 1 to 4 gives seven blanks, so the file names after it still line up.
std::string_view severityWord(int severity) {
  switch (severity) {
    case 1: return "error  ";
    case 2: return "warning";
    case 3: return "info   ";
    case 4: return "hint   ";
    default: return "       ";
  }
}

}  // namespace

std::string outlineLabel(const lsp::Symbol& s) {
  std::string label = s.Container.empty() ? s.Name : s.Container + "." + s.Name;
  if (auto k = lsp::String(s.Kind); !k.empty()) label += fmt::format("  {}", k);
  label += fmt::format("  line {}", static_cast<long long>(s.Loc.Range.Start.Line) + 1);
  return label;
}

std::string projectLabel(const lsp::Symbol& s, const Result<std::string>& projectDir) {
  std::string label = s.Name;
  if (auto k = lsp::String(s.Kind); !k.empty()) label += fmt::format("  {}", k);
  if (!s.Container.empty()) label += "  in " + s.Container;
  if (std::string p = lsp::URIToPath(s.Loc.URI); !p.empty())
    label += fmt::format("  ({}:{})", ShownPath(projectDir, p), static_cast<long long>(s.Loc.Range.Start.Line) + 1);
  return label;
}

std::string problemLabel(const FileDiagnostic& problem, const std::string& file) {
  return fmt::format("{}  {}:{}  {}", severityWord(problem.Diagnostic.Severity), file,
                     static_cast<long long>(problem.Diagnostic.Range.Start.Line) + 1, problem.Diagnostic.Message);
}

Symbols::Symbols(Host& host, Language& language, app::Navigation& navigation, app::Completion& completion)
    : host_(host), language_(language), navigation_(navigation), completion_(completion) {
  // Only the file's symbols need a window; the other two commands stay enabled without one. The
  // actions capture this, so the object must outlive any run of its commands.
  auto window = [&host] { return host.HasWindow(); };
  host.Commands().Add(
      {.Id = "code.fileSymbols", .Action = [this] { SymbolInFile(); }, .Enabled = window});
  host.Commands().Add({.Id = "code.projectSymbols", .Key = "Ctrl-T", .Action = [this] { SymbolInProject(); }});
  host.Commands().Add({.Id = "code.problems", .Action = [this] { ShowProblems(); }});
}

void Symbols::SymbolInFile() {
  auto v = host_.ActiveView();
  if (!v) return;
  // Held weakly, so a pending request does not keep a closed view alive. An error is reported
  // whichever view is active when it arrives.
  std::weak_ptr<editor::View> asked = v;
  language_.DocumentSymbols(v->Buffer().Path(), [this, asked](Result<std::vector<lsp::Symbol>> answer) {
    // The list is of the file the user is in, or not shown.
    if (answer && asked.lock() != host_.ActiveView()) return;
    showSymbols("Symbols in file", answer, outlineLabel);
  });
}

void Symbols::SymbolInProject() {
  // An open completion box would take the prompt's Enter.
  completion_.Hide();
  auto p = NewPromptDialog("Symbol in project", "Name:", "", host_.ScreenRect());
  host_.PushModal(p.dialog, [this, input = p.input](int result) {
    if (result != ui::ResultOK) return;
    std::string query(TrimSpace(input->Text()));
    if (query.empty()) {
      host_.Message("Nothing to look for");
      return;
    }
    language_.WorkspaceSymbols(query, [this, query](Result<std::vector<lsp::Symbol>> answer) {
      showSymbols("Symbols matching " + query, answer,
                  [this](const lsp::Symbol& s) { return projectLabel(s, host_.ProjectDir()); });
    });
  });
}

void Symbols::showSymbols(const std::string& title, const Result<std::vector<lsp::Symbol>>& answer, Label label) {
  if (!answer) {
    host_.Message(language_.Failure("Symbols", answer.error()));
    return;
  }
  if (answer->empty()) {
    host_.Message("No symbols found");
    return;
  }
  std::vector<std::string> labels;
  std::vector<lsp::Location> places;
  for (const auto& s : *answer) {
    labels.push_back(unicode::OneLine(label(s)));
    places.push_back(s.Loc);
  }
  navigation_.OfferJumps(unicode::OneLine(title), std::move(labels), std::move(places));
}

std::string Symbols::noProblemsMessage() const {
  // An empty list means that nothing was reported only once the server is ready; before that the
  // status explains it.
  return language_.Ready() ? "No problems reported" : language_.Status();
}

void Symbols::ShowProblems() {
  auto problems = language_.AllDiagnostics();
  if (problems.empty()) {
    host_.Message(noProblemsMessage());
    return;
  }
  std::vector<std::string> labels;
  std::vector<lsp::Location> places;
  for (const auto& p : problems) {
    labels.push_back(unicode::OneLine(problemLabel(p, ShownPath(host_.ProjectDir(), p.Path))));
    places.push_back({lsp::PathToURI(p.Path), p.Diagnostic.Range});
  }
  navigation_.OfferJumps("Problems", std::move(labels), std::move(places));
}

}  // namespace velto::app
