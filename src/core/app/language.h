// Language is the application's single owner of the language server: it
// starts it in the background, keeps a one-line status, forwards document
// events and requests while a server is attached (and quietly does nothing
// otherwise), remembers the documents announced to it and stores the
// diagnostics it publishes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/buffer/buffer.h"
#include "core/editor/view.h"
#include "core/lsp/server.h"
#include "core/profile/profile.h"
#include "core/ui/desktop.h"

namespace velto::app {

class Documents;

// FileDiagnostic is one entry of the problems list.
struct FileDiagnostic {
  std::string Path;
  lsp::Diagnostic Diagnostic;
};

class Language {
 public:
  Language(profile::Server wanted, std::string clientName);
  ~Language();
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

  // StartAsync runs Start on a thread the service owns and returns at once.
  void StartAsync(const Context& ctx, std::string root);
  void Start(const Context& ctx, const std::string& root);
  // Stop detaches the server and stops it; stopping a service that never
  // started does nothing.
  void Stop(const Context& ctx);

  std::string Status() const;
  bool Ready() const;
  struct Report {
    std::string Status, ServerPath, Root;
    bool Ready = false;
  };
  Report GetReport() const;

  // Document events: each does nothing while no server is attached.
  void DidOpen(const std::string& path, const std::string& text);
  bool Knows(const std::string& path) const;
  void DidChange(const std::string& path, const std::string& text);
  void DidSave(const std::string& path, const std::string& text);
  void FileCreated(const std::string& path);
  void DidClose(const std::string& path);

  // Requests; ErrNotReady while no server is attached.
  Result<std::vector<lsp::CompletionItem>> Complete(const Context& ctx, const std::string& path, int line, int column,
                                                    std::string_view lineText);
  Result<std::string> Hover(const Context& ctx, const std::string& path, int line, int column,
                            std::string_view lineText);
  Result<std::vector<lsp::Location>> Definition(const Context& ctx, const std::string& path, int line, int column,
                                                std::string_view lineText);
  Result<std::vector<lsp::Location>> TypeDefinition(const Context& ctx, const std::string& path, int line,
                                                    int column, std::string_view lineText);
  Result<std::vector<lsp::Location>> Implementation(const Context& ctx, const std::string& path, int line,
                                                    int column, std::string_view lineText);
  Result<std::vector<lsp::Location>> References(const Context& ctx, const std::string& path, int line, int column,
                                                std::string_view lineText);
  Result<std::vector<lsp::Symbol>> DocumentSymbols(const Context& ctx, const std::string& path);
  Result<std::vector<lsp::Symbol>> WorkspaceSymbols(const Context& ctx, const std::string& query);

  // Diagnostics, by canonical path.
  std::vector<lsp::Diagnostic> Diagnostics(const std::string& path) const;
  std::optional<lsp::Diagnostic> FirstError(const std::string& path) const;
  std::vector<FileDiagnostic> AllDiagnostics() const;
  // Marks maps the lines of path's diagnostics to the editor's severities;
  // the gravest diagnostic of a line wins.
  std::map<int, int> Marks(const std::string& path) const;
  // RefreshMarks hands every editor window its marks (the tick's last step).
  void RefreshMarks(ui::Desktop& desktop) const;

  // Follow tells the server about every document that opens, changes,
  // is saved or closes.
  void Follow(Documents& documents);
  // Announce sends every editor window's document, bottom to top.
  void Announce(ui::Desktop& desktop);
  // Opened and Changed tell the server about a view's buffer: the whole
  // text when it opens, then each edit as a ranged change where the server
  // takes those, else the whole text again.
  void Opened(editor::View& v);
  void Changed(editor::View& v);

  const profile::Server& Wanted() const { return wanted_; }
  const std::string& ClientName() const { return clientName_; }

  // OnUpdate is called, outside the lock, whenever the status changes or
  // diagnostics arrive; the application makes it its wake-up.
  std::function<void()> OnUpdate;

  // ReceiveDiagnostics stores a file's latest list (the client's hook).
  void ReceiveDiagnostics(const std::string& path, std::vector<lsp::Diagnostic> list);

 private:
  // tracked is what a buffer's edits since the server's last copy of it
  // were: ranges in the text as the server has it, and their new texts.
  // Kept on the user-interface thread only, like the buffers.
  struct tracked {
    const buffer::Buffer* owner = nullptr;
    std::uint64_t revision = 0;  // the buffer's revision the server has
    std::vector<std::pair<lsp::Range, std::string>> edits;
    std::size_t bytes = 0;  // of the edits' texts
    bool overflow = false;  // too many to send one by one: the whole text goes
  };
  void track(buffer::Buffer& b);
  // canonical is path's canonical name, asked of the file system once while
  // the document is open rather than on every frame.
  std::string canonical(const std::string& path) const;
  void setStatus(std::string s);
  std::shared_ptr<lsp::Server> server() const;

  const profile::Server wanted_;
  const std::string clientName_;
  mutable std::mutex mu_;
  std::shared_ptr<lsp::Server> server_;
  bool attached_ = false;
  std::string serverPath_;
  std::string root_;
  std::string status_ = "LSP: off";
  std::map<std::string, std::vector<lsp::Diagnostic>> diagnostics_;
  std::set<std::string> documents_;
  mutable std::map<std::string, std::string> canonical_;  // by the path as given
  std::jthread starter_;
  std::map<std::string, std::shared_ptr<tracked>> tracked_;  // by the buffer's path
};

// oneLine makes a server's text fit one line of the screen: line breaks,
// tabs and other control characters become blanks.
std::string oneLine(std::string_view text);

// editorSeverity maps an LSP severity to the editor's marks.
int editorSeverity(int lspSeverity);

}  // namespace velto::app
