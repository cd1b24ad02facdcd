// Edits applies the changes the language server offers, and the commands
// that ask for them: rename a symbol, format the document or the selection,
// and the quick fixes and source actions at the cursor. One applier serves
// them all, and the server's own workspace/applyEdit: an edit to an open
// file is one undo step in its buffer (modified, not saved); a file that is
// not open is opened in a window first, so that the user sees and saves it.
// An edit made for another version of a document than the buffer's is
// refused whole. One that also creates, renames or deletes files is shown
// to the user first (Offer), and made only inside the project, checked
// whole before any part of it is done.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/language.h"
#include "core/app/tree.h"
#include "core/buffer/buffer.h"
#include "core/lsp/types.h"

namespace velto::app {

class Edits {
 public:
  Edits(Host& host, Documents& documents, Language& language, ProjectTree& tree);
  Edits(const Edits&) = delete;
  Edits& operator=(const Edits&) = delete;

  // Commands.
  void RenameSymbol();
  // FormatDocument formats the selection when there is one, else the file.
  void FormatDocument();
  void QuickFix();

  // Apply applies a workspace edit, checked whole first. Answers how many
  // files it changed, or why nothing was changed. Files are created,
  // renamed or deleted only when confirmed (the user said yes to them).
  Result<int> Apply(const lsp::WorkspaceEdit& edit, bool confirmed = false);
  // Offer applies edit as Apply does, asking the user first when it would
  // create, rename or delete files (No is the default); done hears the outcome.
  void Offer(const lsp::WorkspaceEdit& edit, std::function<void(Result<int>)> done);
  // ApplyToView puts edits (in the server's units) into v's buffer as one
  // undo step, with more (in the buffer's units) in the same step.
  Status ApplyToView(editor::View& v, const std::vector<lsp::TextEdit>& edits,
                     std::vector<std::pair<buffer::Range, std::string>> more = {});

 private:
  void runAction(const lsp::CodeAction& action);
  struct fileStep;
  // planFiles checks edit's file operations as they would run, in order.
  Result<std::vector<fileStep>> planFiles(const lsp::WorkspaceEdit& edit);
  Status runFile(const fileStep& step);

  Host& host_;
  Documents& documents_;
  Language& language_;
  ProjectTree& tree_;  // shows the files made, renamed or deleted
};

// BufferEdits turns a server's edits into ranges of b: lines past the end
// are refused (one just past it is the text's end), columns are clamped.
Result<std::vector<std::pair<buffer::Range, std::string>>> BufferEdits(const buffer::Buffer& b,
                                                                       const std::vector<lsp::TextEdit>& edits);

}  // namespace velto::app
