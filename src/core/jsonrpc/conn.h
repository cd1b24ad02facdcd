// Conn is a symmetric JSON-RPC 2.0 endpoint over one byte stream: it sends
// requests and notifications of its own, matches the responses to them, and
// hands the peer's requests and notifications to two handlers. How messages
// are cut out of the stream is the business of the Framer it is given.
//
// Sending never waits on the peer: a message goes into a queue that a
// writer thread of the connection drains. The queue is bounded in bytes; a
// peer that lets more than that wait is not reading, and the connection is
// ended with ErrNotReading instead of growing without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/jsonrpc/stream.h"

namespace velto::jsonrpc {

inline const Error ErrClosed = NewError("jsonrpc: connection closed");
// The peer let more than the queue's bound wait unwritten; the connection
// was ended, and Run answers this error.
inline const Error ErrNotReading = NewError("jsonrpc: the peer is not reading its input");

// How many bytes may wait to be written (the message being written
// included) before the peer counts as not reading. One message larger than
// this still goes when nothing waits before it.
inline constexpr std::size_t QueueLimit = 64u << 20;

// JSON-RPC error codes the connection itself sends.
inline constexpr std::int64_t CodeInvalidParams = -32602;
inline constexpr std::int64_t CodeMethodNotFound = -32601;
inline constexpr std::int64_t CodeInternalError = -32603;

// ResponseError is the error record of a reply. A failed Call returns an
// Error that carries it (find it with AsResponseError).
struct ResponseError {
  std::int64_t Code = 0;
  std::string Message;
  std::string Data;  // raw JSON text from the peer, empty when absent
  // AsError gives "jsonrpc: peer error CODE: MESSAGE", carrying this record.
  Error AsError() const;
};
const ResponseError* AsResponseError(const Error& err);

// Framer reads and writes one whole message at a time. ReadMessage reports
// the end of the stream as ErrEOF (possibly wrapped).
class Framer {
 public:
  virtual ~Framer() = default;
  virtual Result<std::string> ReadMessage(Reader& r) = 0;
  virtual Status WriteMessage(Stream& w, std::string_view body) = 0;
};

struct connState;

// Request is an incoming request. Reply may be called from any thread, at
// any later time, and only queues the answer; only the first Reply or
// ReplyError has an effect.
class Request {
 public:
  std::string Method;
  const nlohmann::json& Params() const { return *params_; }
  // The peer's id as raw JSON text, sent back verbatim.
  const std::string& ID() const { return id_; }

  void Reply(const nlohmann::json& result) const;
  // ReplyError sends err's ResponseError if it carries one, else code -32603
  // with err's text.
  void ReplyError(const Error& err) const;

 private:
  friend class Conn;
  std::shared_ptr<connState> conn_;
  std::string id_;
  std::shared_ptr<const nlohmann::json> params_;
  std::shared_ptr<std::once_flag> once_;
};

using NotificationFunc = std::function<void(const std::string& method, const nlohmann::json& params)>;
using RequestFunc = std::function<void(const Request& req)>;

class Conn {
 public:
  // The connection owns stream and framer from here on. The caller runs Run
  // on a thread of its own, and joins it before the Conn is destroyed (Close
  // makes Run return). The writer thread starts with the first message.
  Conn(std::unique_ptr<Stream> stream, std::unique_ptr<Framer> framer, NotificationFunc onNotify,
       RequestFunc onRequest, std::size_t queueLimit = QueueLimit);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Run is the reading loop; it returns when the stream ends (no error) or
  // fails, and then fails every waiting call with ErrClosed. Handlers run on
  // this thread, one at a time, in arrival order. A connection ended because
  // the peer was not reading answers ErrNotReading.
  Status Run();

  // Call queues a request and waits for its reply or the end of ctx. The
  // result is the reply's raw "result" (JSON null when it had none).
  Result<nlohmann::json> Call(const Context& ctx, std::string_view method);
  Result<nlohmann::json> Call(const Context& ctx, std::string_view method, const nlohmann::json& params);
  // queued, when set, runs on the caller's thread once the request is in the
  // writer's queue (not if it never got there): what the caller sends from it
  // goes out behind the request.
  Result<nlohmann::json> Call(const Context& ctx, std::string_view method, const nlohmann::json& params,
                              const std::function<void()>& queued);
  // Start queues a request and returns at once with its id; done runs once
  // with the reply (or ErrClosed when the connection ends first), on the
  // reading thread, or on the writer's if the request could not be written.
  // A request that could not be queued fails here and done never runs.
  // rawParams is encoded JSON text, empty for none.
  using Done = std::function<void(Result<nlohmann::json>)>;
  Result<std::int64_t> Start(std::string_view method, std::string_view rawParams, Done done);
  // Forget drops a started request: its done does not run after Forget
  // returns (unless it is running on another thread at that moment).
  void Forget(std::int64_t id);

  Status Notify(std::string_view method);
  Status Notify(std::string_view method, const nlohmann::json& params);
  // NotifyRaw sends params that are already encoded JSON text.
  Status NotifyRaw(std::string_view method, std::string_view rawParams);

  // Flush waits until everything queued so far has been written, or the end
  // of ctx; ErrClosed if the connection ended first. Not for the
  // user-interface thread.
  Status Flush(const Context& ctx);
  // Unsent is the number of bytes queued and not yet written.
  std::size_t Unsent() const;

  // Close marks the connection closed, closes the stream (what is still
  // queued is dropped) and joins the writer; a second call does nothing.
  // Waiting calls wake when Run notices the closed stream.
  Status Close();
  bool Closed() const;
  // Abort ends the connection from any thread without waiting, as when the
  // peer does not read: Run answers why.
  void Abort(const Error& why);

 private:
  Result<nlohmann::json> call(const Context& ctx, std::string_view method, const nlohmann::json* params,
                              const std::function<void()>* queued = nullptr);
  std::shared_ptr<connState> s_;  // shared with the requests and the writer
  NotificationFunc onNotify_;
  RequestFunc onRequest_;
};

// UnreadableResult wraps a result decoding failure as "jsonrpc: unreadable result: %w".
Error UnreadableResult(const Error& cause);

// EncodeMessage builds the wire text of one message (keys in the order
// jsonrpc, id, method, params, result, error); empty parts are left out.
// Exposed for the framing tests and benchmarks.
std::string EncodeMessage(std::string_view id, std::string_view method, std::string_view params,
                          std::string_view result, const ResponseError* error);
// DumpJSON encodes a value compactly the way messages carry it: invalid
// UTF-8 replaced, and <, > and & inside strings written as \u003c, \u003e, \u0026.
std::string DumpJSON(const nlohmann::json& v);
// AppendQuoted appends s as a JSON string under the same rules, quickly for
// long texts (a whole document).
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace velto::jsonrpc
