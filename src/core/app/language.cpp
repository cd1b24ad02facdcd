#include "core/app/language.h"

#include <cstring>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/app/documents.h"
#include "core/base/path.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/editor/view.h"

namespace velto::app {

namespace {

// Beyond this many edits between two changes (a whole-file reindent, say)
// the whole text is the shorter message.
constexpr std::size_t kMaxRangedEdits = 10000;
// That is 8 MiB, counting inserted text only; a deletion adds nothing here but still counts as one
// edit.
constexpr std::size_t kMaxRangedBytes = std::size_t{8} << 20;
// A request waiting longer than this is said on the status line.
constexpr auto kMoment = std::chrono::milliseconds(400);

// what names a kind of request on the status line.
std::string_view what(std::string_view kind) {
  if (kind == "textDocument/completion") return "completions";
  if (kind == "textDocument/hover") return "the description";
  if (kind == "textDocument/definition") return "the definition";
  if (kind == "textDocument/typeDefinition") return "the type definition";
  if (kind == "textDocument/implementation") return "implementations";
  if (kind == "textDocument/references") return "references";
  if (kind == "textDocument/rename" || kind == "textDocument/prepareRename") return "the rename";
  if (kind == "textDocument/formatting") return "the formatting";
  if (kind == "textDocument/codeAction") return "the fixes";
  if (kind == "workspace/executeCommand") return "the action";
  if (kind == "completionItem/resolve") return "the completion's import";
  if (kind == "textDocument/signatureHelp") return "the signature";
  return "symbols";
}

}  // namespace

Language::Language(profile::Server wanted, std::string clientName)
    : wanted_(std::move(wanted)), clientName_(std::move(clientName)) {
  lifeline_->owner = this;
}

// The order matters: callbacks are cut off first, then the starting thread is waited for, and only
// then is the server stopped.
Language::~Language() {
  {
    // A reading thread in the middle of a call finishes it first.
    std::lock_guard lock(lifeline_->mu);
    lifeline_->owner = nullptr;
  }
  // The starting thread uses this object and may still attach a server. Joining it first lets Stop
  // find whatever it attached.
  if (starter_.joinable()) starter_.join();
  Stop(Context::Background());
}

// The listeners hold a bare this, so documents must not signal once this object is gone.
void Language::Follow(Documents& documents) {
  documents.Opened.Connect([this](editor::View& v) { Opened(v); });
  documents.Changed.Connect([this](editor::View& v) { Changed(v); });
  documents.Saved.Connect([this](editor::View& v, bool created, const std::string& previous) {
    const buffer::Buffer& b = v.Buffer();
    // After a save under a new name the server must let go of the old one. Canonical paths are
    // compared so that two spellings of one file do not close it. This comes before the Ready
    // check because DidClose also clears local state.
    if (!previous.empty() && path::CanonicalPath(previous) != path::CanonicalPath(b.Path())) DidClose(previous);
    if (!Ready()) return;
    // A file the server has not been told about is opened with its whole text instead of being
    // reported as saved.
    if (Knows(b.Path())) {
      DidSave(b.Path(), b.Text());
    } else {
      Opened(v);
    }
    if (created) FileCreated(b.Path());
  });
  documents.Closed.Connect([this](const std::string& path) { DidClose(path); });
}

// Opened ignores buffers while no server is ready, so those windows need this second pass once one
// is attached.
void Language::Announce(ui::Desktop& desktop) {
  for (const auto& w : desktop.Windows()) {
    if (auto v = ViewOf(w)) Opened(*v);
  }
}

// The whole text is built only when a server will read it.
void Language::Opened(editor::View& v) {
  buffer::Buffer& b = v.Buffer();
  // A file still loading is opened with the server once it is whole.
  if (!Ready() || b.Path().empty() || b.Loading()) return;
  DidOpen(b.Path(), b.Text());
  track(b);
}

void Language::track(buffer::Buffer& b) {
  auto s = server();
  if (!s || !s->Client().Incremental() || !Knows(b.Path())) {
    b.OnReplace = nullptr;
    tracked_.erase(b.Path());
    return;
  }
  auto t = std::make_shared<tracked>();
  t->owner = &b;
  t->revision = b.Revision();
  tracked_[b.Path()] = t;
  // Positions go to the server in UTF-16 units of the text it has, which
  // is the buffer's text before the edit.
  b.OnReplace = [t](const buffer::Buffer& before, buffer::Position start, buffer::Position end, std::string_view text) {
    if (t->overflow) return;
    t->bytes += text.size();
    if (t->edits.size() >= kMaxRangedEdits || t->bytes > kMaxRangedBytes) {
      t->overflow = true;
      t->edits.clear();
      return;
    }
    lsp::Range r{{start.Line, lsp::RuneToUTF16(before.LineView(start.Line), start.Col)},
                 {end.Line, lsp::RuneToUTF16(before.LineView(end.Line), end.Col)}};
    t->edits.emplace_back(r, std::string(text));
  };
}

// The change is told after the frame that shows it is written: the
// server's processes wake on it and would otherwise take the CPU from the
// frame still being made.
void Language::Changed(editor::View& v) {
  const std::shared_ptr<buffer::Buffer>& b = v.SharedBuffer();
  for (const auto& p : pending_)
    if (p.path == b->Path() && p.buffer.lock() == b) return;
  pending_.push_back({b, b->Path()});
}

void Language::FlushChanges() {
  if (pending_.empty()) return;
  std::vector<pendingChange> now;
  now.swap(pending_);
  for (const auto& p : now) {
    // A buffer that went, or was renamed (which tells the server afresh), is passed over.
    if (auto b = p.buffer.lock(); b && b->Path() == p.path) changed(*b);
  }
}

// An edit costs the server what it changed, not the whole text, as long as
// every change since its last copy came through OnReplace (a reload does not).
void Language::changed(buffer::Buffer& b) {
  // A file still loading is told whole, edits and all, when it is opened.
  if (!Ready() || b.Path().empty() || b.Loading()) return;
  auto it = tracked_.find(b.Path());
  std::shared_ptr<tracked> t = it == tracked_.end() || it->second->owner != &b ? nullptr : it->second;
  auto s = server();
  if (!t || !s) {
    DidChange(b.Path(), b.Text());
    return;
  }
  if (!t->overflow && t->revision + t->edits.size() == b.Revision()) {
    for (auto& [r, text] : t->edits) (void)s->Client().DidChangeRange(b.Path(), r, std::move(text));
  } else {
    DidChange(b.Path(), b.Text());
  }
  t->edits.clear();
  t->bytes = 0;
  t->overflow = false;
  t->revision = b.Revision();
}

void Language::setStatus(std::string s) {
  {
    std::lock_guard lock(mu_);
    status_ = std::move(s);
  }
  // Called after mu_ is released, because a listener may well ask for Status, which takes the same
  // lock.
  if (OnUpdate) OnUpdate();
}

std::string Language::Status() const {
  std::lock_guard lock(mu_);
  if (!waiting_.empty()) return waiting_;
  if (attached_ && !loading_.empty()) return "LSP: loading project\u2026";
  return status_;
}

std::string Language::Failure(std::string_view what, const Error& err) const {
  if (Is(err, lsp::ErrNotReady)) return Status();
  if (Is(err, ErrDeadlineExceeded)) return "The language server did not answer in time";
  // The status line says why it went.
  if (Is(err, jsonrpc::ErrClosed) || Is(err, jsonrpc::ErrNotReading) || Is(err, lsp::ErrUnreadableOutput))
    return "The language server has stopped";
  if (auto* r = jsonrpc::AsResponseError(err)) {
    if (r->Code == jsonrpc::CodeMethodNotFound) return fmt::format("{}: the language server does not offer this", what);
    return unicode::OneLine(fmt::format("{}: {}", what, r->Message));
  }
  if (Is(err, lsp::ErrUnreadableAnswer)) return fmt::format("{}: the language server's answer could not be read", what);
  return unicode::OneLine(fmt::format("{}: {}", what, err.Text()));
}

std::string Language::Stopped(const Error& why) {
  if (Is(why, jsonrpc::ErrNotReading)) return "the server stopped reading; it was stopped";
  if (Is(why, lsp::ErrUnreadableOutput)) return "the server sent a message that could not be read; it was stopped";
  if (Is(why, jsonrpc::ErrClosed)) return "the server ended before it was ready";
  if (Is(why, ErrDeadlineExceeded)) return "the server did not answer in time";
  if (auto* r = jsonrpc::AsResponseError(why)) return unicode::OneLine("the server refused to start: " + r->Message);
  return unicode::OneLine(why.Text());
}

std::string Language::NotStarted(const Error& why) {
  for (std::optional<Error> e = why; e; e = e->Cause())
    if (int n = e->Errno()) return unicode::OneLine(fmt::format("the server could not be started: {}", std::strerror(n)));
  return Stopped(why);
}

bool Language::Ready() const {
  std::lock_guard lock(mu_);
  return attached_ && server_ != nullptr;
}

Language::Report Language::GetReport() const {
  std::lock_guard lock(mu_);
  bool ready = attached_ && server_ != nullptr;
  return Report{status_, serverPath_, root_, ready, ready ? server_->Pid() : 0};
}

// The returned pointer keeps the server alive while the caller uses it outside the lock, even if
// Stop detaches it meanwhile.
std::shared_ptr<lsp::Server> Language::server() const {
  std::lock_guard lock(mu_);
  return attached_ ? server_ : nullptr;
}

void Language::StartAsync(const Context& ctx, std::string root) {
  {
    std::lock_guard lock(mu_);
    if (starting_ || started_) return;
    started_ = true;
    starting_ = true;
    ctx_ = ctx;
    root_ = root;
  }
  starter_ = std::jthread([this, ctx, root = std::move(root)] {
    Start(ctx, root);
    std::lock_guard lock(mu_);
    starting_ = false;
  });
}

void Language::launch(std::shared_ptr<lsp::Server> old, bool start) {
  // The thread of the last start has ended (starting_ was false), so
  // joining it does not wait.
  if (starter_.joinable()) starter_.join();
  Context ctx = Context::Background();
  std::string root;
  {
    std::lock_guard lock(mu_);
    starting_ = true;
    ctx = ctx_;
    root = root_;
  }
  starter_ = std::jthread([this, old = std::move(old), start, ctx, root] {
    // The old server is collected here, off the user-interface thread; one
    // that ended by itself goes at once.
    if (old) (void)old->Stop(Context::Background());
    if (start) Start(ctx, root);
    {
      std::lock_guard lock(mu_);
      starting_ = false;
    }
    // A restart asked for meanwhile is made on the next turn of the loop.
    if (OnUpdate) OnUpdate();
  });
}

std::string Language::Question() {
  std::lock_guard lock(mu_);
  return std::exchange(question_, {});
}

void Language::Allow(const std::string& program, bool yes) {
  bool attached;
  {
    std::lock_guard lock(mu_);
    allowed_[program] = yes;
    attached = attached_;
  }
  // Yes replaces whatever runs meanwhile; No leaves a server from PATH
  // running, and otherwise brings the status up to date.
  if (yes || !attached) Restart();
}

bool Language::Starting() const {
  std::lock_guard lock(mu_);
  return starting_ || restartWanted_;
}

bool Language::Started() const {
  std::lock_guard lock(mu_);
  return started_ && !stopped_;
}

int Language::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

bool Language::Loading() const {
  std::lock_guard lock(mu_);
  return attached_ && !loading_.empty();
}

void Language::Start(const Context& ctx, const std::string& root) {
  {
    std::lock_guard lock(mu_);
    root_ = root;
    started_ = true;
  }
  setStatus("LSP: starting\u2026");
  std::string chosen, withheld;
  if (std::string own = lsp::ProjectServer(wanted_, root); !own.empty()) {
    // Decided by where the program really is, links followed: a project
    // can link its .bin anywhere, and a parent outside it is not its own.
    std::string real = path::CanonicalPath(own);
    auto rel = path::Rel(path::CanonicalPath(root), real);
    if (!rel || *rel == ".." || rel->starts_with("../")) {
      chosen = own;
    } else {
      bool ask = false;
      {
        std::lock_guard lock(mu_);
        auto answer = allowed_.find(real);
        if (answer != allowed_.end() && answer->second) {
          chosen = real;  // the path the user saw, not the link a project can change
        } else if (answer != allowed_.end()) {
          withheld = "LSP: off \u2014 the language server installed in this project was not allowed";
        } else {
          withheld = "LSP: off \u2014 the language server installed in this project waits for your answer";
          if (questioned_.insert(real).second) {
            question_ = real;
            ask = true;
          }
        }
      }
      if (ask && OnUpdate) OnUpdate();
    }
  }
  auto found = chosen.empty() ? lsp::FindServer(wanted_) : Result<std::string>(chosen);
  if (!found && !withheld.empty()) {
    setStatus(withheld);
    return;
  }
  if (!found) {
    if (Is(found.error(), lsp::ErrServerNotFound)) {
      setStatus("LSP: no " + wanted_.Command + " \u2014 " + wanted_.InstallHint);
    } else {
      setStatus("LSP: " + found.error().Text());
    }
    return;
  }
  {
    std::lock_guard lock(mu_);
    serverPath_ = *found;
  }
  {
    std::lock_guard lock(inbox_->mu);
    inbox_->wake = OnUpdate;
  }
  // The hooks go in before the reading starts, so no diagnostics are lost.
  // The server's threads reach the service only through the lifeline.
  auto line = lifeline_;
  auto started = lsp::StartServerCommand(ctx, *found, wanted_.Args, root, clientName_, [line, inbox = inbox_](lsp::Client& c) {
    c.OnDiagnostics = [line](const std::string& p, std::vector<lsp::Diagnostic> d) {
      std::lock_guard lock(line->mu);
      if (line->owner) line->owner->ReceiveDiagnostics(p, std::move(d));
    };
    c.OnProgress = [line](const std::string& token, bool busy) {
      std::lock_guard lock(line->mu);
      if (line->owner) line->owner->progress(token, busy);
    };
    // The server's own edits wait in the inbox for the loop, a few at most.
    c.OnApplyEdit = [box = inbox](lsp::WorkspaceEdit edit, lsp::Client::ApplyReply reply) {
      std::function<void()> wake;
      {
        std::lock_guard lock(box->mu);
        if (box->edits.size() >= MaxWaitingEdits) {
          wake = nullptr;
        } else {
          box->edits.emplace_back(std::move(edit), reply);
          reply = nullptr;
          wake = box->wake;
        }
      }
      if (reply) reply(false, "too many edits wait");
      if (wake) wake();
    };
  });
  if (!started) {
    setStatus("LSP: " + NotStarted(started.error()));
    return;
  }
  std::shared_ptr<lsp::Server> s = std::move(*started);
  bool unwanted;
  {
    std::lock_guard lock(mu_);
    // Stopped meanwhile (the editor is ending): this server is not attached.
    unwanted = stopped_;
    if (!unwanted) {
      server_ = s;
      attached_ = true;
      ++generation_;
      ended_.reset();
      // Ready in the same step as attached: the server's progress can come
      // at once, and when it ended the status must not fall back to
      // "starting".
      status_ = "LSP: ready";
    }
  }
  if (unwanted) {
    (void)s->Stop(Context::Background());
    return;
  }
  if (OnUpdate) OnUpdate();
  // A server that ends by itself does not go on showing "LSP: ready", and
  // is replaced on the user-interface thread. The reading thread that calls
  // this is the server's own, so the server outlives the call.
  s->SetOnExit([line, raw = s.get()](ExitStatus e) {
    std::string why = "the server stopped (" + e.String() + ")";
    if (auto f = raw->Failure()) why = Stopped(*f);
    std::lock_guard lock(line->mu);
    if (line->owner) line->owner->ended(raw, std::move(why));
  });
}

void Language::progress(const std::string& token, bool busy) {
  {
    std::lock_guard lock(mu_);
    heard_ = true;
    if (busy) {
      loading_.insert(token);
    } else {
      loading_.erase(token);
    }
  }
  if (OnUpdate) OnUpdate();
}

void Language::ended(const lsp::Server* which, std::string why) {
  {
    std::lock_guard lock(mu_);
    if (!attached_ || server_.get() != which) return;  // replaced already
    status_ = "LSP: " + why;
    ended_ = std::move(why);
  }
  if (OnUpdate) OnUpdate();
}

void Language::replace(bool start) {
  std::shared_ptr<lsp::Server> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(server_);
    server_.reset();
    attached_ = false;
    ended_.reset();
    // What the old server said is not true of the new one's view.
    diagnostics_.clear();
    documents_.clear();
    loading_.clear();
    waiting_.clear();
  }
  for (auto& [p, t] : tracked_)
    if (t->owner) t->owner->OnReplace = nullptr;
  tracked_.clear();
  auto waiting = std::move(asked_);
  asked_.clear();
  schedule();
  launch(std::move(old), start);
  for (auto& a : waiting) a.fail(jsonrpc::ErrClosed);
  if (OnUpdate) OnUpdate();
}

void Language::Restart() {
  {
    std::lock_guard lock(mu_);
    if (!started_ || stopped_) return;
    if (starting_) {
      // Made when the start or stop under way is over (DeliverAnswers).
      restartWanted_ = true;
      return;
    }
    restartWanted_ = false;
  }
  restarts_.clear();
  replace(true);
}

void Language::Stop(const Context& ctx) {
  std::shared_ptr<lsp::Server> s;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    s = std::move(server_);
    server_.reset();
    attached_ = false;
  }
  if (s) (void)s->Stop(ctx);
}

void Language::DidOpen(const std::string& path, const std::string& text) {
  FlushChanges();  // what was typed goes first
  auto s = server();
  if (!s || path.empty()) return;
  if (s->Client().DidOpen(path, text)) {
    std::string c = path::CanonicalPath(path);
    std::lock_guard lock(mu_);
    canonical_[path] = c;
    documents_.insert(std::move(c));
    opened_ = std::chrono::steady_clock::now();
    heard_ = false;
  }
}

// Compares canonical paths, so two spellings of one file get the same answer.
bool Language::Knows(const std::string& path) const {
  std::string c = canonical(path);
  std::lock_guard lock(mu_);
  return documents_.contains(c);
}

std::string Language::canonical(const std::string& path) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = canonical_.find(path); it != canonical_.end()) return it->second;
  }
  std::string c = path::CanonicalPath(path);
  std::lock_guard lock(mu_);
  // The lock was free while the path was worked out, so another thread may have entered it
  // already. emplace then keeps that entry and returns it.
  return canonical_.emplace(path, std::move(c)).first->second;
}

void Language::DidChange(const std::string& path, const std::string& text) {
  FlushChanges();  // what was typed goes first
  if (auto s = server(); s && !path.empty()) (void)s->Client().DidChange(path, text);
}

void Language::DidSave(const std::string& path, const std::string& text) {
  FlushChanges();  // what was typed goes first
  if (auto s = server(); s && !path.empty()) (void)s->Client().DidSave(path, text);
}

void Language::FileCreated(const std::string& path) {
  FlushChanges();  // what was typed goes first
  if (auto s = server(); s && !path.empty()) (void)s->Client().FileCreated(path);
}

void Language::DidClose(const std::string& path) {
  FlushChanges();  // what was typed goes first
  if (path.empty()) return;
  tracked_.erase(path);
  if (auto s = server()) (void)s->Client().DidClose(path);
  std::string c = canonical(path);
  std::lock_guard lock(mu_);
  diagnostics_.erase(c);
  documents_.erase(c);
  canonical_.erase(path);
}

void Language::askAny(std::string kind, const Sender& start, std::function<void(std::any)> answer,
                      std::function<void(const Error&)> fail) {
  FlushChanges();  // the request is about the text as it is now
  auto s = server();
  if (!s) {
    fail(lsp::ErrNotReady);
    return;
  }
  // A newer request of the same kind makes the older one moot.
  for (auto it = asked_.begin(); it != asked_.end(); ++it) {
    if (it->kind != kind) continue;
    giveUp(*it);
    asked_.erase(it);
    break;
  }
  {
    std::lock_guard lock(inbox_->mu);
    inbox_->wake = OnUpdate;
  }
  std::uint64_t n = ++asks_;
  auto now = std::chrono::steady_clock::now();
  asking a{n, std::move(kind), 0, s, now, false, std::move(answer), std::move(fail), start, true};
  // While the server loads the project it answers from the open files
  // alone: the request waits for the load instead.
  if (!busy(now)) send(a);
  asked_.push_back(std::move(a));
  schedule();
}

void Language::send(asking& a) {
  a.held = false;
  a.since = std::chrono::steady_clock::now();
  auto s = a.server.lock();
  const auto& start = a.start;
  if (!s) return;
  // The answer comes on a connection thread: it is left in the inbox, which
  // the callback keeps alive, and the loop is woken to apply it.
  a.ticket = start(s->Client(), [box = inbox_, n = a.number](std::any r) {
    std::function<void()> wake;
    {
      std::lock_guard lock(box->mu);
      box->answers.emplace_back(n, std::move(r));
      wake = box->wake;
    }
    if (wake) wake();
  });
}

bool Language::busy(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mu_);
  return attached_ && (!loading_.empty() || (!heard_ && now - opened_ < OpenGrace));
}

// The server is held weakly; if it is gone there is nothing left to cancel.
void Language::giveUp(const asking& a) {
  if (auto s = a.server.lock()) s->Client().Cancel(a.ticket);
}

void Language::DeliverAnswers() {
  std::optional<std::string> why;
  bool loading, restart;
  {
    std::lock_guard lock(mu_);
    restart = restartWanted_ && !starting_;
    if (!starting_) why = ended_;
    loading = attached_ && !loading_.empty();
  }
  if (restart) {
    Restart();
  } else if (why) {
    // The server ended by itself: another takes its place, unless it keeps
    // ending, when it is left stopped and the status says so.
    auto now = std::chrono::steady_clock::now();
    std::erase_if(restarts_, [&](auto t) { return now - t >= RestartWindow; });
    if (restarts_.size() < static_cast<std::size_t>(MaxRestarts)) {
      restarts_.push_back(now);
      replace(true);
    } else {
      replace(false);
      setStatus(fmt::format("LSP: {}; not restarted after {} restarts in 3 minutes (Run \u25b8 Restart language server)",
                            *why, MaxRestarts));
    }
  }
  std::vector<std::pair<std::uint64_t, std::any>> got;
  std::vector<std::pair<lsp::WorkspaceEdit, lsp::Client::ApplyReply>> edits;
  {
    std::lock_guard lock(inbox_->mu);
    got.swap(inbox_->answers);
    edits.swap(inbox_->edits);
  }
  for (auto& [edit, reply] : edits) {
    auto answer = [reply](std::optional<std::string> why) { reply(!why, why.value_or("")); };
    if (!OnApplyEdit) {
      answer("the editor takes no edits now");
      continue;
    }
    OnApplyEdit(edit, answer);
  }
  // What is due is taken out first: applying an answer may ask again.
  std::vector<std::function<void()>> due;
  for (auto& [n, r] : got) {
    auto it = std::find_if(asked_.begin(), asked_.end(), [n](const asking& a) { return a.number == n; });
    if (it == asked_.end()) continue;  // superseded or given up
    // An answer given while the server loads the project comes from the
    // open files alone (a definition lands on the file's own import): the
    // request is asked again once the load is over. A command, which
    // changes things, is not run twice.
    if ((loading || it->inLoad) && !it->again && it->kind != "workspace/executeCommand") {
      it->again = true;
      it->held = true;
      it->inLoad = false;
      continue;
    }
    due.push_back([answer = std::move(it->answer), r = std::move(r)]() mutable { answer(std::move(r)); });
    asked_.erase(it);
  }
  auto now = std::chrono::steady_clock::now();
  bool held = busy(now);
  std::string waiting;
  for (auto it = asked_.begin(); it != asked_.end();) {
    // A request held back goes once the load is over; from then on its own
    // limit runs.
    if (it->held && !held) send(*it);
    // A load can begin after a request went out (the opening's grace is a
    // guess, and a busy server starts late): the request is answered after
    // the load, and its own limit runs from the load's end.
    if (!it->held && loading) {
      it->inLoad = true;
    } else if (it->inLoad && !loading) {
      it->inLoad = false;
      it->since = now;
    }
    bool waitsLoad = it->held || it->inLoad;
    bool late = now - it->since >= (waitsLoad ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(LoadLimit)
                                              : std::chrono::duration_cast<std::chrono::steady_clock::duration>(lsp::RequestLimit));
    if (late) {
      giveUp(*it);
      due.push_back([fail = std::move(it->fail)] { fail(ErrDeadlineExceeded); });
      it = asked_.erase(it);
      continue;
    }
    if (now - it->since >= kMoment) {
      it->shown = true;
      waiting = waitsLoad && loading ? fmt::format("LSP: loading project, then {}\u2026", what(it->kind))
                        : fmt::format("LSP: waiting for {}\u2026", what(it->kind));
    }
    ++it;
  }
  {
    std::lock_guard lock(mu_);
    waiting_ = std::move(waiting);
  }
  schedule();
  for (auto& f : due) f();
}

void Language::schedule() {
  std::chrono::steady_clock::time_point graceEnds;
  {
    std::lock_guard lock(mu_);
    graceEnds = opened_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(OpenGrace);
  }
  using dur = std::chrono::steady_clock::duration;
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& a : asked_) {
    auto when = !a.shown ? a.since + std::chrono::duration_cast<dur>(kMoment)
                : a.held || a.inLoad ? a.since + std::chrono::duration_cast<dur>(LoadLimit)
                         : a.since + std::chrono::duration_cast<dur>(lsp::RequestLimit);
    // A request held for an opening is looked at again when its grace ends.
    if (a.held && graceEnds > std::chrono::steady_clock::now()) when = std::min(when, graceEnds);
    if (!next || when < *next) next = when;
  }
  if (next) {
    alarm_.Set(*next);
  } else {
    alarm_.Cancel();
  }
}

// This and the requests below differ in kind and client call. The kind string decides which older
// request is replaced and what the waiting notice says.
void Language::Complete(const lsp::TextPosition& at, Apply<std::vector<lsp::CompletionItem>> apply) {
  ask<std::vector<lsp::CompletionItem>>(
      "textDocument/completion", [at](lsp::Client& c, auto done) { return c.Complete(at, std::move(done)); },
      std::move(apply));
}

void Language::Hover(const lsp::TextPosition& at, Apply<std::string> apply) {
  ask<std::string>(
      "textDocument/hover", [at](lsp::Client& c, auto done) { return c.Hover(at, std::move(done)); }, std::move(apply));
}

void Language::Definition(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply) {
  ask<std::vector<lsp::Location>>(
      "textDocument/definition", [at](lsp::Client& c, auto done) { return c.Definition(at, std::move(done)); },
      std::move(apply));
}

void Language::TypeDefinition(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply) {
  ask<std::vector<lsp::Location>>(
      "textDocument/typeDefinition", [at](lsp::Client& c, auto done) { return c.TypeDefinition(at, std::move(done)); },
      std::move(apply));
}

void Language::Implementation(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply) {
  ask<std::vector<lsp::Location>>(
      "textDocument/implementation", [at](lsp::Client& c, auto done) { return c.Implementation(at, std::move(done)); },
      std::move(apply));
}

void Language::References(const lsp::TextPosition& at, Apply<std::vector<lsp::Location>> apply) {
  ask<std::vector<lsp::Location>>(
      "textDocument/references",
      [at](lsp::Client& c, auto done) { return c.References(at, true, std::move(done)); }, std::move(apply));
}

void Language::DocumentSymbols(const std::string& path, Apply<std::vector<lsp::Symbol>> apply) {
  ask<std::vector<lsp::Symbol>>(
      "textDocument/documentSymbol",
      [path](lsp::Client& c, auto done) { return c.DocumentSymbols(path, std::move(done)); }, std::move(apply));
}

// Its kind differs from that of DocumentSymbols, so neither replaces the other.
void Language::WorkspaceSymbols(const std::string& query, Apply<std::vector<lsp::Symbol>> apply) {
  ask<std::vector<lsp::Symbol>>(
      "workspace/symbol", [query](lsp::Client& c, auto done) { return c.WorkspaceSymbols(query, std::move(done)); },
      std::move(apply));
}

void Language::Resolve(const lsp::CompletionItem& item, Apply<lsp::CompletionItem> apply) {
  ask<lsp::CompletionItem>(
      "completionItem/resolve", [item](lsp::Client& c, auto done) { return c.Resolve(item, std::move(done)); },
      std::move(apply));
}

void Language::Signature(const lsp::TextPosition& at, Apply<lsp::SignatureHelp> apply) {
  ask<lsp::SignatureHelp>(
      "textDocument/signatureHelp", [at](lsp::Client& c, auto done) { return c.Signature(at, std::move(done)); },
      std::move(apply));
}

void Language::CanRename(const lsp::TextPosition& at, Apply<lsp::PrepareRename> apply) {
  ask<lsp::PrepareRename>(
      "textDocument/prepareRename", [at](lsp::Client& c, auto done) { return c.CanRename(at, std::move(done)); },
      std::move(apply));
}

void Language::Rename(const lsp::TextPosition& at, const std::string& newName, Apply<lsp::WorkspaceEdit> apply) {
  ask<lsp::WorkspaceEdit>(
      "textDocument/rename",
      [at, newName](lsp::Client& c, auto done) { return c.Rename(at, newName, std::move(done)); }, std::move(apply));
}

void Language::Format(const std::string& path, int tabSize, bool insertSpaces, const std::optional<lsp::Range>& range,
                      Apply<std::vector<lsp::TextEdit>> apply) {
  ask<std::vector<lsp::TextEdit>>(
      "textDocument/formatting",
      [=](lsp::Client& c, auto done) { return c.Format(path, tabSize, insertSpaces, range, std::move(done)); },
      std::move(apply));
}

void Language::CodeActions(const std::string& path, const lsp::Range& range,
                           const std::vector<lsp::Diagnostic>& diagnostics, Apply<std::vector<lsp::CodeAction>> apply) {
  ask<std::vector<lsp::CodeAction>>(
      "textDocument/codeAction",
      [=](lsp::Client& c, auto done) { return c.CodeActions(path, range, diagnostics, std::move(done)); },
      std::move(apply));
}

void Language::ExecuteCommand(const lsp::Command& command, Apply<bool> apply) {
  ask<bool>(
      "workspace/executeCommand", [command](lsp::Client& c, auto done) { return c.ExecuteCommand(command, std::move(done)); },
      std::move(apply));
}

std::optional<int> Language::Version(const std::string& path) {
  FlushChanges();
  auto s = server();
  if (!s) return std::nullopt;
  return s->Client().Version(path);
}

void Language::ReceiveDiagnostics(const std::string& path, std::vector<lsp::Diagnostic> list) {
  {
    std::string c = path::CanonicalPath(path);
    std::lock_guard lock(mu_);
    diagnostics_[c] = std::move(list);
    heard_ = true;
  }
  if (OnUpdate) OnUpdate();
}

std::vector<lsp::Diagnostic> Language::Diagnostics(const std::string& path) const {
  std::string c = canonical(path);
  std::lock_guard lock(mu_);
  auto it = diagnostics_.find(c);
  return it == diagnostics_.end() ? std::vector<lsp::Diagnostic>{} : it->second;
}

// First means first in the order the server sent, not the topmost line. Severity 1 is an error in
// the protocol.
std::optional<lsp::Diagnostic> Language::FirstError(const std::string& path) const {
  std::string c = canonical(path);
  std::lock_guard lock(mu_);
  auto it = diagnostics_.find(c);
  if (it == diagnostics_.end()) return std::nullopt;
  for (const auto& d : it->second) {
    if (d.Severity == 1) return d;
  }
  return std::nullopt;
}

std::vector<FileDiagnostic> Language::AllDiagnostics() const {
  std::vector<FileDiagnostic> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [p, list] : diagnostics_) {
      for (const auto& d : list) out.push_back({p, d});
    }
  }
  // The sort is stable, so diagnostics on the same line keep the server's order.
  std::stable_sort(out.begin(), out.end(), [](const FileDiagnostic& a, const FileDiagnostic& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Diagnostic.Range.Start.Line < b.Diagnostic.Range.Start.Line;
  });
  return out;
}

// Notes the view, revision and cursor at the time of asking, for Still to check when the answer
// comes.
Spot Spot::Of(const std::shared_ptr<editor::View>& v) {
  if (!v) return {};
  return {v, v->Buffer().Revision(), v->Buffer().Cursor()};
}

lsp::TextPosition Spot::Position() const {
  auto v = View.lock();
  if (!v) return {};
  const auto& b = v->Buffer();
  std::string_view line = Cursor.Line < b.LineCount() ? b.LineView(Cursor.Line) : std::string_view();
  return {b.Path(), Cursor.Line, Cursor.Col, line};
}

// Returns the view only if it is still the active one, with the same text and cursor. One typed
// character or cursor move gives null, so a late answer is not applied in the wrong place.
std::shared_ptr<editor::View> Spot::Still(const std::shared_ptr<editor::View>& active) const {
  auto v = View.lock();
  if (!v || v != active || v->Buffer().Revision() != Revision || v->Buffer().Cursor() != Cursor) return nullptr;
  return v;
}

// Values outside 2 to 4 count as errors, not only 1.
int editorSeverity(int s) {
  switch (s) {
    case 2: return editor::SeverityWarning;
    case 3: return editor::SeverityInfo;
    case 4: return editor::SeverityHint;
    default: return editor::SeverityError;
  }
}

std::map<int, int> Language::Marks(const std::string& path) const {
  std::map<int, int> marks;
  for (const auto& d : Diagnostics(path)) {
    // A line has one mark. A new entry starts at 0 and keeps the largest editor severity found
    // there.
    int& m = marks[d.Range.Start.Line];
    m = std::max(m, editorSeverity(d.Severity));
  }
  return marks;
}

void Language::RefreshMarks(ui::Desktop& desktop) const {
  for (const auto& w : desktop.Windows()) {
    auto v = ViewOf(w);
    if (!v) continue;
    const std::string& p = v->Buffer().Path();
    // Set even when there are no marks, so those of solved problems disappear.
    v->SetMarks(p.empty() ? std::map<int, int>{} : Marks(p));
  }
}

}  // namespace velto::app
