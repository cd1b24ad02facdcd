// Symbols lists what the language server knows of the code, and what it
// found wrong with it: the symbols of the current file, a symbol search over
// the project, and the problems of every file. Choosing an entry jumps there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/app/completion.h"
#include "core/app/host.h"
#include "core/app/language.h"
#include "core/app/navigation.h"
#include "core/lsp/types.h"

namespace velto::app {

class Symbols {
 public:
  Symbols(Host& host, Language& language, app::Navigation& navigation, app::Completion& completion);
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  // Commands.
  void SymbolInFile();
  void SymbolInProject();
  void ShowProblems();

 private:
  using Label = std::function<std::string(const lsp::Symbol&)>;
  void showSymbols(const std::string& title, const Result<std::vector<lsp::Symbol>>& answer, Label label);
  std::string noProblemsMessage() const;

  Host& host_;
  Language& language_;
  app::Navigation& navigation_;
  app::Completion& completion_;
};

// outlineLabel names a file's symbol with its container (Shape.area), its
// kind and its line.
std::string outlineLabel(const lsp::Symbol& s);
// projectLabel names a project symbol's kind, container, file (as
// ShownPath shows it in projectDir) and line.
std::string projectLabel(const lsp::Symbol& s, const Result<std::string>& projectDir);
// problemLabel is "severity  file:line  message", the severity word padded
// to 7 characters; file is the problem's file as the list shows it.
std::string problemLabel(const FileDiagnostic& problem, const std::string& file);

}  // namespace velto::app
