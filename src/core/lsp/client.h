// Client speaks the Language Server Protocol over one connection: the
// handshake, document synchronisation, the requests the editor makes, and
// the few requests and notifications servers send to clients.
//
// Notifications are handed to a writer thread through a queue, so that a
// large document or a server that stops reading never blocks the caller; a
// newer whole text for a document replaces one still waiting in the queue.
// Requests wait until everything queued before them is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/jsonrpc/conn.h"
#include "core/lsp/types.h"

namespace velto::lsp {

inline const Error ErrNotReady = NewError("lsp: the server is not ready yet");

// How long a request may wait for its answer, and the handshake in all.
inline constexpr Duration RequestLimit = std::chrono::seconds(3);
inline constexpr Duration InitializeLimit = std::chrono::seconds(30);
// The most workspace/configuration items answered: a request may ask for
// millions, and the answer would cost many times the request.
inline constexpr std::size_t MaxConfigurationItems = 1024;

class Client {
 public:
  // The client owns stream from here on; name defaults to "velto-editors".
  Client(std::unique_ptr<jsonrpc::Stream> stream, std::string root, std::string name);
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

  // Requests: line and column (in characters) of lineText, the caller's line.
  Result<std::vector<CompletionItem>> Complete(const Context& ctx, const std::string& path, int line, int column,
                                               std::string_view lineText);
  Result<std::string> Hover(const Context& ctx, const std::string& path, int line, int column,
                            std::string_view lineText);
  Result<std::vector<Location>> Definition(const Context& ctx, const std::string& path, int line, int column,
                                           std::string_view lineText);
  Result<std::vector<Location>> TypeDefinition(const Context& ctx, const std::string& path, int line, int column,
                                               std::string_view lineText);
  Result<std::vector<Location>> Implementation(const Context& ctx, const std::string& path, int line, int column,
                                               std::string_view lineText);
  Result<std::vector<Location>> References(const Context& ctx, const std::string& path, int line, int column,
                                           std::string_view lineText, bool includeDeclaration);
  Result<std::vector<Symbol>> DocumentSymbols(const Context& ctx, const std::string& path);
  Result<std::vector<Symbol>> WorkspaceSymbols(const Context& ctx, const std::string& query);

  // Shutdown: "shutdown", then "exit" if that succeeded, then close.
  Status Shutdown(const Context& ctx);
  // Close closes the connection (and so the stream) at once.
  void Close();

  // Hooks, called on the reading thread; set them before Run starts.
  std::function<void(const std::string& path, std::vector<Diagnostic> list)> OnDiagnostics;
  std::function<void(const std::string& message)> OnLog;

 private:
  struct queued {
    std::uint64_t seq;
    std::string method;
    std::string path;      // the document, for replacing a waiting change
    bool wholeText = false;  // a didChange carrying the whole text
    std::string uri;  // filled in by the writer
    int version = 0;
    std::string text;
    std::string params;  // encoded parameters, when not built from the fields above
    std::vector<std::pair<Range, std::string>> ranged;  // a didChange made of ranged changes
  };

  void handleNotification(const std::string& method, const nlohmann::json& params);
  void answerRequest(const jsonrpc::Request& req);
  Status enqueue(queued q);
  void writerLoop(std::stop_token st);
  // flushed waits until everything queued so far has been written.
  Status flushed(const Context& ctx);
  Result<nlohmann::json> request(const Context& ctx, std::string_view method, const nlohmann::json& params);
  Result<std::vector<Location>> locations(const Context& ctx, std::string_view method, nlohmann::json params);
  // document starts a queued notification about path's document.
  static queued document(std::string method, const std::string& path, std::string text);
  int nextVersion(const std::string& path);

  std::unique_ptr<jsonrpc::Conn> conn_;
  std::string root_;
  std::string name_;

  mutable std::mutex mu_;  // ready_, incremental_, versions_
  bool ready_ = false;
  bool incremental_ = false;
  std::map<std::string, int> versions_;

  std::mutex qmu_;  // the writer's queue
  std::condition_variable_any qcv_;
  std::deque<queued> queue_;
  std::uint64_t enqueued_ = 0, written_ = 0;
  bool broken_ = false;  // a write failed: nothing more is sent
  std::jthread writer_;
};

}  // namespace velto::lsp
