// Language is the application's single owner of the language server: it
// starts it in the background, keeps a one-line status, forwards document
// events and requests while a server is attached (and quietly does nothing
// otherwise), remembers the documents announced to it and stores the
// diagnostics it publishes.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/alarm.h"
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
  // Apply receives a request's answer on the user-interface thread.
  template <typename T>
  using Apply = std::function<void(Result<T>)>;

  Language(profile::Server wanted, std::string clientName);
  ~Language();
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

  // StartAsync runs Start on a thread the service owns and returns at once.
  void StartAsync(const Context& ctx, std::string root);
  void Start(const Context& ctx, const std::string& root);
  // Stop detaches the server and stops it; stopping a service that never
  // started does nothing. Nothing is restarted after it.
  void Stop(const Context& ctx);
  // Restart stops the server (if one runs) and starts a new one in the
  // background, forgetting earlier restarts (Run > Restart language server).
  // Only once a start was asked for, and not while one is under way.
  void Restart();
  // A server installed inside the project is a stranger's program: it is
  // started only once the user allows it. Question answers, once, the
  // resolved path of one that waits to be asked about ("" when none);
  // until answered (and after No) the server on PATH or in the tool
  // directories runs instead, if there is one. Allow records the answer
  // for the run and starts the server again with it.
  std::string Question();
  void Allow(const std::string& program, bool yes);
  // Started reports whether a start was asked for (not with -no-lsp).
  bool Started() const;
  // Starting: a start, stop or restart is under way or waits to be made.
  bool Starting() const;
  // Generation counts the servers attached so far: a new one has been told
  // about no document.
  int Generation() const;

  std::string Status() const;
  bool Ready() const;
  // Loading reports whether the server says it is loading the project.
  bool Loading() const;
  // Failure says why a request failed in the user's words: the status while
  // no server is attached, a sentence for a time-out or a server that went,
  // else what (the request, as "definition") and the server's own message,
  // or what went wrong with its answer.
  std::string Failure(std::string_view what, const Error& err) const;
  // Stopped says why a server that would not start, or whose connection was
  // given up, is not there, for the status line after "LSP: ".
  static std::string Stopped(const Error& why);
  // NotStarted says why a server could not be started: the system's reason
  // when the program could not be run at all, else as Stopped.
  static std::string NotStarted(const Error& why);
  struct Report {
    std::string Status, ServerPath, Root;
    bool Ready = false;
    pid_t Pid = 0;  // the attached server's process, 0 when none
  };
  Report GetReport() const;

  // Document events: each does nothing while no server is attached.
  void DidOpen(const std::string& path, const std::string& text);
  bool Knows(const std::string& path) const;
  void DidChange(const std::string& path, const std::string& text);
  void DidSave(const std::string& path, const std::string& text);
  void FileCreated(const std::string& path);
  void DidClose(const std::string& path);

  // Requests. Each is sent at once and the caller goes on; apply runs later
  // on the user-interface thread (in DeliverAnswers) with the answer, unless
  // a newer request of the same kind was made meanwhile. An answer that has
  // not come within lsp::RequestLimit is given up: apply gets
  // ErrDeadlineExceeded, and the late answer is dropped. ErrNotReady while
  // no server is attached.
  void Complete(const lsp::TextPosition& at, Apply<std::vector<lsp::CompletionItem>> apply);
  void Hover(const lsp::TextPosition& at, Apply<std::string> apply);
  void Definition(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply);
  void TypeDefinition(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply);
  void Implementation(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply);
  void References(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply);
  void DocumentSymbols(const std::string& path, Apply<std::vector<lsp::Symbol>> apply);
  void WorkspaceSymbols(const std::string& query, Apply<std::vector<lsp::Symbol>> apply);
  // The edits the server offers (see lsp::Client).
  void Resolve(const lsp::CompletionItem& item, Apply<lsp::CompletionItem> apply);
  void Signature(const lsp::TextPosition& at, Apply<lsp::SignatureHelp> apply);
  void CanRename(const lsp::TextPosition& at, Apply<lsp::PrepareRename> apply);
  void Rename(const lsp::TextPosition& at, const std::string& newName, Apply<lsp::WorkspaceEdit> apply);
  void Format(const std::string& path, int tabSize, bool insertSpaces, const std::optional<lsp::Range>& range,
              Apply<std::vector<lsp::TextEdit>> apply);
  void CodeActions(const std::string& path, const lsp::Range& range, const std::vector<lsp::Diagnostic>& diagnostics,
                   Apply<std::vector<lsp::CodeAction>> apply);
  void ExecuteCommand(const lsp::Command& command, Apply<bool> apply);
  // Version is the version of path's document the server has been sent,
  // the edits typed so far included; nothing when it has not been opened.
  std::optional<int> Version(const std::string& path);
  // OnApplyEdit applies an edit the server asks for (workspace/applyEdit),
  // on the user-interface thread, and then answers, once (later, when it
  // asks the user first), why not, or nothing when it did.
  using ApplyAnswer = std::function<void(std::optional<std::string> why)>;
  std::function<void(const lsp::WorkspaceEdit& edit, ApplyAnswer answer)> OnApplyEdit;
  // At most this many of the server's edits wait for the loop; more are refused.
  static constexpr std::size_t MaxWaitingEdits = 16;

  // DeliverAnswers applies the answers that came and gives up those past
  // their limit; the loop runs it on every turn. A server that ended is
  // replaced here (at most MaxRestarts times in RestartWindow): its
  // diagnostics go and the requests waiting on it fail.
  void DeliverAnswers();
  // Asking reports whether a request waits for its answer.
  bool Asking() const { return !asked_.empty(); }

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
  // Changed notes the view's buffer as changed; FlushChanges tells the
  // server, which every other message to it does first. The application
  // flushes after each frame it writes.
  void Changed(editor::View& v);
  void FlushChanges();
  std::size_t PendingChanges() const { return pending_.size(); }

  const profile::Server& Wanted() const { return wanted_; }
  const std::string& ClientName() const { return clientName_; }

  // OnUpdate is called, outside the lock, whenever the status changes or
  // diagnostics arrive; the application makes it its wake-up.
  std::function<void()> OnUpdate;

  // ReceiveDiagnostics stores a file's latest list (the client's hook).
  void ReceiveDiagnostics(const std::string& path, std::vector<lsp::Diagnostic> list);

  // A request made while the server loads the project waits for the load,
  // this long at most; after it the request's own limit runs.
  static constexpr auto LoadLimit = std::chrono::seconds(120);
  // After a document opens, requests wait this long at most for the server
  // to say it loads a project (or to report on the document).
  static constexpr auto OpenGrace = std::chrono::milliseconds(500);
  // A server that ends by itself is started again, this many times within
  // this window; past that it is left stopped until restarted by hand.
  static constexpr int MaxRestarts = 3;
  static constexpr auto RestartWindow = std::chrono::minutes(3);

 private:
  // lifeline is what the server's reading thread calls the service through:
  // the destructor clears it, under its lock, before anything else goes.
  struct lifeline {
    std::mutex mu;
    Language* owner = nullptr;
  };
  // inbox takes answers from the connection's threads to the user-interface
  // thread; it holds at most one answer per request waiting.
  struct inbox {
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, std::any>> answers;  // by request number
    std::vector<std::pair<lsp::WorkspaceEdit, lsp::Client::ApplyReply>> edits;  // the server's, to apply
    std::function<void()> wake;
  };
  // asking is one request waiting for its answer (user-interface thread only).
  struct asking {
    std::uint64_t number = 0;
    std::string kind;
    lsp::Ticket ticket = 0;
    std::weak_ptr<lsp::Server> server;
    std::chrono::steady_clock::time_point since;
    bool shown = false;  // the status line says it is waiting
    std::function<void(std::any)> answer;
    std::function<void(const Error&)> fail;
    // A request held back while the server loads the project: sent when
    // the load is over (since is then the moment it was sent). Kept after,
    // to ask again.
    std::function<lsp::Ticket(lsp::Client&, std::function<void(std::any)>)> start;
    bool held = false;
    // Sent, and then the server began loading the project: it answers
    // after the load, so the request waits as a held one does.
    bool inLoad = false;
    // Answered during a load and asked again after it: once only.
    bool again = false;
  };
  using Sender = std::function<lsp::Ticket(lsp::Client&, std::function<void(std::any)>)>;
  template <typename T>
  void ask(std::string kind, std::function<lsp::Ticket(lsp::Client&, lsp::Answer<T>)> start, Apply<T> apply) {
    askAny(
        std::move(kind),
        [start = std::move(start)](lsp::Client& c, std::function<void(std::any)> deliver) {
          return start(c, [deliver = std::move(deliver)](Result<T> r) { deliver(std::any(std::move(r))); });
        },
        [apply](std::any a) { apply(std::any_cast<Result<T>>(std::move(a))); },
        [apply](const Error& e) { apply(Fail(e)); });
  }
  void changed(buffer::Buffer& b);
  struct pendingChange {
    std::weak_ptr<buffer::Buffer> buffer;
    std::string path;  // as it was when changed
  };
  std::vector<pendingChange> pending_;  // user-interface thread only
  void askAny(std::string kind, const Sender& start, std::function<void(std::any)> answer,
              std::function<void(const Error&)> fail);
  // giveUp cancels a request at its server.
  static void giveUp(const asking& a);
  // schedule sets the alarm for the next moment a waiting request needs a look.
  void schedule();
  // send sends a request that was held back.
  void send(asking& a);
  // busy tells whether requests wait: the server loads a project, or a
  // document has just been opened and the server has not yet said whether
  // that makes it load one (it answers from that file alone meanwhile).
  bool busy(std::chrono::steady_clock::time_point now) const;

  // tracked is what a buffer's edits since the server's last copy of it
  // were: ranges in the text as the server has it, and their new texts.
  // Kept on the user-interface thread only, like the buffers.
  struct tracked {
    buffer::Buffer* owner = nullptr;
    std::uint64_t revision = 0;  // the buffer's revision the server has
    std::vector<std::pair<lsp::Range, std::string>> edits;
    std::size_t bytes = 0;  // of the edits' texts
    bool overflow = false;  // too many to send one by one: the whole text goes
  };
  void track(buffer::Buffer& b);
  // progress and ended are the server's word, from its reading thread.
  void progress(const std::string& token, bool busy);
  void ended(const lsp::Server* which, std::string why);
  // replace forgets the server that ended or is restarted: its diagnostics,
  // documents and waiting requests; then starts another unless told not to.
  void replace(bool start);
  // launch stops old on the starter thread, then runs Start if start.
  void launch(std::shared_ptr<lsp::Server> old, bool start);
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
  std::map<std::string, bool> allowed_;  // the user's answers, by resolved program path
  std::set<std::string> questioned_;     // asked about in this run (or waiting to be)
  std::string question_;                 // waiting for the user-interface thread
  std::string root_;
  std::string status_ = "LSP: off";
  std::map<std::string, std::vector<lsp::Diagnostic>> diagnostics_;
  std::set<std::string> documents_;
  mutable std::map<std::string, std::string> canonical_;  // by the path as given
  std::string waiting_;  // what the status line says while a request waits
  std::set<std::string> loading_;  // the server's progress tokens under way
  std::chrono::steady_clock::time_point opened_{};  // the last document opened
  bool heard_ = true;  // the server said something of its work since then
  bool started_ = false;  // a start was asked for
  bool starting_ = false;  // the starter thread runs
  bool stopped_ = false;  // Stop was called: nothing starts again
  bool restartWanted_ = false;  // Restart was asked for while starting_
  int generation_ = 0;
  std::optional<std::string> ended_;  // why the attached server ended, until replaced
  Context ctx_ = Context::Background();  // the start's, for restarts
  std::vector<std::chrono::steady_clock::time_point> restarts_;  // UI thread only
  std::jthread starter_;
  std::map<std::string, std::shared_ptr<tracked>> tracked_;  // by the buffer's path
  std::shared_ptr<lifeline> lifeline_ = std::make_shared<lifeline>();
  std::shared_ptr<inbox> inbox_ = std::make_shared<inbox>();
  std::vector<asking> asked_;
  std::uint64_t asks_ = 0;
  // Last, so that it goes first: it wakes the loop when a waiting request
  // is due a word on the status line or its time-out.
  Alarm alarm_{[this] {
    if (OnUpdate) OnUpdate();
  }};
};

// Spot is where a request was made: the editor, its text's revision and
// its cursor. An answer is applied only while they are as they were.
struct Spot {
  std::weak_ptr<editor::View> View;
  std::uint64_t Revision = 0;
  buffer::Position Cursor;

  static Spot Of(const std::shared_ptr<editor::View>& v);
  // Position is the cursor's place for the server; it reads the view's text.
  lsp::TextPosition Position() const;
  // Still answers the editor while it is the active one, its text unchanged
  // and its cursor where it was; nothing otherwise.
  std::shared_ptr<editor::View> Still(const std::shared_ptr<editor::View>& active) const;
};

// editorSeverity maps an LSP severity to the editor's marks.
int editorSeverity(int lspSeverity);

}  // namespace velto::app
