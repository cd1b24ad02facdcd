// Client speaks the Language Server Protocol over one connection: the
// handshake, document synchronisation, the requests the editor makes, and
// the few requests and notifications servers send to clients.
//
// Notifications and requests are handed to a writer thread through one
// queue, in order, so that a large document or a server that stops reading
// never blocks the caller; a newer whole text for a document replaces one
// still waiting in the queue. The queue is bounded in bytes: a server that
// lets more than that wait is not reading, and the connection is ended.
// Requests never wait: each answer goes to a callback on a connection
// thread. The waiting forms are for threads that may wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/jsonrpc/conn.h"
#include "core/lsp/types.h"

namespace velto::lsp {

inline const Error ErrNotReady = NewError("lsp: the server is not ready yet");
// An answer that could not be decoded is this error, with the text of why.
inline const Error ErrUnreadableAnswer = NewError("lsp: unreadable answer");

// How long a request may wait for its answer, and the handshake in all.
inline constexpr Duration RequestLimit = std::chrono::seconds(3);
inline constexpr Duration InitializeLimit = std::chrono::seconds(30);
// The most workspace/configuration items answered: a request may ask for
// millions, and the answer would cost many times the request.
inline constexpr std::size_t MaxConfigurationItems = 1024;

// Answer receives a request's decoded answer or its error, once.
template <typename T>
using Answer = std::function<void(Result<T>)>;
// Ticket names a request that was asked, for Cancel; 0 is none.
using Ticket = std::uint64_t;

class Client {
 public:
  // The client owns stream from here on; name defaults to "velto-editors".
  // queueLimit bounds the bytes waiting in the client's queue.
  Client(std::unique_ptr<jsonrpc::Stream> stream, std::string root, std::string name,
         std::size_t queueLimit = jsonrpc::QueueLimit);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Run is the connection's reading loop; the owner runs it on a thread.
  Status Run();
  Status Initialize(const Context& ctx);
  bool Ready() const;
  // Incremental reports whether the server said it takes ranged changes.
  bool Incremental() const;

  // Document notifications; each returns only a send error.
  Status DidOpen(const std::string& path, std::string text);
  Status DidChange(const std::string& path, std::string text);
  // DidChangeRange replaces range (in the document as the server last saw
  // it) with text. Only for servers that take ranged changes.
  Status DidChangeRange(const std::string& path, const Range& range, std::string text);
  Status DidSave(const std::string& path, std::string text);
  Status DidClose(const std::string& path);
  Status FileCreated(const std::string& path);

  // Requests. Each goes out behind everything queued before it and returns
  // at once; done gets the answer on a connection thread (ErrNotReady or a
  // send error at once, on the caller's thread). Nothing here bounds the
  // wait: the caller gives up when it likes, with Cancel.
  Ticket Complete(const TextPosition& at, Answer<std::vector<CompletionItem>> done);
  Ticket Hover(const TextPosition& at, Answer<std::string> done);
  Ticket Definition(const TextPosition& at, Answer<std::vector<Location>> done);
  Ticket TypeDefinition(const TextPosition& at, Answer<std::vector<Location>> done);
  Ticket Implementation(const TextPosition& at, Answer<std::vector<Location>> done);
  Ticket References(const TextPosition& at, bool includeDeclaration, Answer<std::vector<Location>> done);
  Ticket DocumentSymbols(const std::string& path, Answer<std::vector<Symbol>> done);
  Ticket WorkspaceSymbols(const std::string& query, Answer<std::vector<Symbol>> done);
  // The edits the server offers: a completion item's details (its import),
  // the signature around a call, whether and how a symbol can be renamed,
  // the formatting of a document or a range, the code actions at a range
  // (with the diagnostics there), and running one's command.
  Ticket Resolve(const CompletionItem& item, Answer<CompletionItem> done);
  Ticket Signature(const TextPosition& at, Answer<SignatureHelp> done);
  Ticket CanRename(const TextPosition& at, Answer<PrepareRename> done);
  Ticket Rename(const TextPosition& at, const std::string& newName, Answer<WorkspaceEdit> done);
  Ticket Format(const std::string& path, int tabSize, bool insertSpaces, const std::optional<Range>& range,
                Answer<std::vector<TextEdit>> done);
  Ticket CodeActions(const std::string& path, const Range& range, const std::vector<Diagnostic>& diagnostics,
                     Answer<std::vector<CodeAction>> done);
  Ticket ExecuteCommand(const Command& command, Answer<bool> done);
  // Version is the version of path's document last sent, if it is open.
  std::optional<int> Version(const std::string& path) const;

  // Cancel gives a request up: one not written yet is dropped, one written
  // is cancelled at the server ($/cancelRequest). Its done does not run
  // after Cancel returns.
  void Cancel(Ticket t);

  // The same requests for a thread that may wait (never the user-interface
  // thread): each waits for its answer, at most RequestLimit or until ctx ends.
  Result<std::vector<CompletionItem>> Complete(const Context& ctx, const TextPosition& at);
  Result<std::string> Hover(const Context& ctx, const TextPosition& at);
  Result<std::vector<Location>> Definition(const Context& ctx, const TextPosition& at);
  Result<std::vector<Location>> TypeDefinition(const Context& ctx, const TextPosition& at);
  Result<std::vector<Location>> Implementation(const Context& ctx, const TextPosition& at);
  Result<std::vector<Location>> References(const Context& ctx, const TextPosition& at, bool includeDeclaration);
  Result<std::vector<Symbol>> DocumentSymbols(const Context& ctx, const std::string& path);
  Result<std::vector<Symbol>> WorkspaceSymbols(const Context& ctx, const std::string& query);

  // Shutdown: "shutdown", then "exit" if that succeeded, then close.
  Status Shutdown(const Context& ctx);
  // Close closes the connection (and so the stream) at once.
  void Close();

  // Hooks, called on the reading thread; set them before Run starts.
  std::function<void(const std::string& path, std::vector<Diagnostic> list)> OnDiagnostics;
  std::function<void(const std::string& message)> OnLog;
  // OnProgress follows the server's work-done progress (loading a project):
  // busy is true from "window/workDoneProgress/create" or a "begin" of token
  // on, and false at its "end". token is the raw JSON text of the token.
  std::function<void(const std::string& token, bool busy)> OnProgress;
  // ApplyReply answers a workspace/applyEdit request, once, from any thread.
  using ApplyReply = std::function<void(bool applied, const std::string& why)>;
  // OnApplyEdit gets the edits the server asks the client to make (after a
  // command it ran); without it the client answers that nothing was applied.
  std::function<void(WorkspaceEdit edit, ApplyReply reply)> OnApplyEdit;

 private:
  using RawAnswer = std::function<void(Result<nlohmann::json>)>;
  struct queued {
    std::uint64_t seq = 0;
    std::string method;
    std::string path;        // the document, for replacing a waiting change
    bool wholeText = false;  // a didChange carrying the whole text
    std::string uri;         // filled in by the writer
    int version = 0;
    std::string text;
    std::string params;  // encoded parameters, when not built from the fields above
    std::vector<std::pair<Range, std::string>> ranged;  // a didChange made of ranged changes
    RawAnswer answer;  // a request: where its answer goes
    Ticket ticket = 0;
    bool dropped = false;  // a request cancelled before it was written
    std::size_t bytes() const;
  };
  // inflight maps the requests written to their ids on the connection. It
  // is shared with the answers' callbacks, which hold no pointer to the client.
  struct inflight {
    std::mutex mu;
    std::map<Ticket, std::int64_t> ids;
  };

  void handleNotification(const std::string& method, const nlohmann::json& params);
  void answerRequest(const jsonrpc::Request& req);
  Status enqueue(queued q);
  void writerLoop(std::stop_token st);
  // send writes one notification, or starts one request, on the writer's thread.
  Status send(queued& q, std::map<std::string, std::string>& uris);
  // flushed waits until everything queued so far has been written.
  Status flushed(const Context& ctx);
  // ask queues a request whose raw answer goes to answer.
  Ticket ask(std::string method, const nlohmann::json& params, RawAnswer answer);
  // awaited asks through start and waits for the raw answer.
  Result<nlohmann::json> awaited(const Context& ctx, const std::function<Ticket(RawAnswer)>& start);
  // document starts a queued notification about path's document.
  static queued document(std::string method, const std::string& path, std::string text);
  int nextVersion(const std::string& path);

  std::unique_ptr<jsonrpc::Conn> conn_;
  std::string root_;
  std::string name_;
  const std::size_t queueLimit_;

  mutable std::mutex mu_;  // ready_, incremental_, versions_
  bool ready_ = false;
  bool incremental_ = false;
  std::map<std::string, int> versions_;

  std::mutex qmu_;  // the writer's queue
  std::condition_variable_any qcv_;
  std::deque<queued> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t enqueued_ = 0, written_ = 0;
  Ticket tickets_ = 0;
  bool broken_ = false;  // a write failed: nothing more is sent
  std::shared_ptr<inflight> inflight_ = std::make_shared<inflight>();
  std::jthread writer_;
};

}  // namespace velto::lsp
