/*
 * Carries both directions of a JSON-RPC connection over one shared connState. Senders encode a
 * message and queue it under a byte limit; a writer thread drains the queue, while Run reads,
 * decodes and dispatches on its caller's thread. A request's id leads through the pending map to
 * its slot, and whoever takes the slot out settles it, so a reply, a failed write and the
 * connection's end do not answer one request twice. To end, shutdown marks the state and closes
 * the stream, Run leaves its loop and fails what is still pending, and Close also joins the
 * writer.
 */
#include "core/jsonrpc/conn.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/signal_stack.h"
#include "core/base/utf8.h"
#include "core/jsonrpc/parse.h"

namespace velto::jsonrpc {

using nlohmann::json;

namespace {

// slot is the one-message queue a waiting call receives its reply on.
struct slot {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // a reply arrived, or the connection ended
  std::optional<json> result;
  std::optional<ResponseError> error;
  // Tells an answer from a mere end: done without replied or failure means the connection closed
  // first, and the caller gets ErrClosed.
  bool replied = false;
  bool cancelled = false;  // the caller's context ended
  std::optional<Error> failure;  // the request could not be written
  Conn::Done then;  // a started request's answer goes here instead
};

// finish hands a started request its outcome; a waiting call's outcome is
// in the slot already.
void finish(const std::shared_ptr<slot>& sl) {
  Conn::Done then;
  Result<json> r = json();
  {
    std::lock_guard lock(sl->mu);
    if (!sl->then) return;
    then = std::move(sl->then);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; a second
    // finish, or Start's failure path, then sees that the callback is taken.
    sl->then = nullptr;
    // The write failure is tested first because replied is false in that case too, and ErrClosed
    // would hide the real cause. A reply with neither error nor result leaves r as JSON null.
    if (sl->failure) {
      r = Fail(*sl->failure);
    } else if (!sl->replied) {
      r = Fail(ErrClosed);
    } else if (sl->error) {
      r = Fail(sl->error->AsError());
    } else if (sl->result) {
      r = std::move(*sl->result);
    }
  }
  // Runs after the slot's lock is released, so the callback may take its time or use the
  // connection without holding up others on the slot.
  then(std::move(r));
}

void escapeHTML(std::string& s) {
  if (s.find_first_of("<>&") == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 64);
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  s = std::move(out);
}

}  // namespace

struct connState {
  std::unique_ptr<Stream> stream;
  std::unique_ptr<Framer> framer;
  std::size_t limit = QueueLimit;
  mutable std::mutex mu;  // nextID, pending, closed, stopReason
  // Incremented before use, so the first request gets id 1 and 0 stays free to mean "not a call"
  // in outgoing. Ids are not reused, which makes erasing one twice harmless.
  std::int64_t nextID = 0;
  std::map<std::int64_t, std::shared_ptr<slot>> pending;
  // Set by shutdown and also by failPending when the stream ends by itself. closeCalled is
  // separate so that a shutdown after such an end still closes the stream.
  bool closed = false;
  bool closeCalled = false;
  std::optional<Error> stopReason;  // why the connection ended itself

  // The writer's queue. Lock order: mu before qmu, never the other way.
  struct outgoing {
    std::string body;
    std::int64_t call = 0;  // the request's id, to fail its caller if it cannot go
  };
  mutable std::mutex qmu;
  // The _any variant is needed for the wait that takes a stop token, which lets request_stop wake
  // an idle writer.
  std::condition_variable_any qcv;
  std::deque<outgoing> queue;
  std::size_t unsent = 0;  // bytes queued, the message being written included
  // Running message counts; flush compares them to learn when everything queued before it has gone
  // out.
  std::uint64_t enqueued = 0, written = 0;
  std::optional<Error> writeFailed;  // nothing more is sent after a failed write
  bool stopping = false;
  std::jthread writer;

  bool isClosed() const {
    std::lock_guard lock(mu);
    return closed;
  }

  // send queues one message for the writer; it never waits on the peer.
  Status send(std::string body, std::int64_t call = 0) {
    if (isClosed()) return Fail(ErrClosed);
    std::size_t n = body.size();
    {
      std::lock_guard lock(qmu);
      if (stopping || writeFailed) return Fail(ErrClosed);
      // With a limit of 100, 60 bytes unsent and a message of 50, the sum of 110 is refused and
      // the connection ends. A message of 150 is accepted when unsent is 0, but then even one more
      // byte is refused until it is written.
      if (unsent == 0 || unsent + n <= limit) {
        queue.push_back({std::move(body), call});
        unsent += n;
        ++enqueued;
        // Started under qmu, so two first senders cannot both create the thread. The stopping
        // check above keeps a new writer from appearing after shutdown, when joinWriter may
        // already have taken the old one.
        if (!writer.joinable()) writer = std::jthread([this](std::stop_token st) { writeLoop(st); });
        qcv.notify_all();
        return {};
      }
    }
    // Reached with qmu released, which matters because unsentBytes and shutdown both lock it
    // again. The reason is stored before shutdown so that Run finds it when the closed stream ends
    // its loop.
    Error err(fmt::format("{} ({} bytes waiting)", ErrNotReading.Text(), unsentBytes() + n), ErrNotReading);
    {
      std::lock_guard lock(mu);
      if (!stopReason) stopReason = err;
    }
    shutdown();
    return Fail(err);
  }

  std::size_t unsentBytes() const {
    std::lock_guard lock(qmu);
    return unsent;
  }

  void writeLoop(std::stop_token st) {
    for (;;) {
      outgoing m;
      {
        std::unique_lock lock(qmu);
        qcv.wait(lock, st, [&] { return !queue.empty(); });
        // A stop wins over queued messages: they are dropped, not written out.
        if (queue.empty() || st.stop_requested()) return;
        m = std::move(queue.front());
        queue.pop_front();
      }
      // Written without qmu, so senders can go on queueing while the peer is slow. The body still
      // counts in unsent until the write returns.
      auto st2 = framer->WriteMessage(*stream, m.body);
      std::vector<std::int64_t> lost;
      {
        std::lock_guard lock(qmu);
        unsent -= m.body.size();
        ++written;
        if (!st2 && !writeFailed) {
          // A peer that has exited shows as a broken pipe or as end of
          // input, whichever side notices first; callers see one error for both.
          writeFailed = peerGone(st2.error()) ? ErrClosed : st2.error();
          // The message in hand has already left the queue, so its call is added separately from
          // those still queued. Notifications and replies carry 0 and have nobody to tell.
          if (m.call) lost.push_back(m.call);
          for (auto& q : queue)
            if (q.call) lost.push_back(q.call);
          queue.clear();
          unsent = 0;
          // The counts are levelled although nothing more was written, so flush has to look at
          // writeFailed as well as at written.
          written = enqueued;
        }
        qcv.notify_all();
      }
      // failCalls locks mu and may run callbacks, so it is called after qmu is released. Reading
      // writeFailed here without the lock works because only this thread sets it, and only once.
      if (!lost.empty()) failCalls(lost, *writeFailed);
    }
  }

  // shutdown ends the connection from any thread without waiting for the
  // writer: the stream's close wakes a write stuck in it.
  Status shutdown() {
    {
      std::lock_guard lock(mu);
      if (closeCalled) return {};
      closeCalled = true;
      // Set before the stream is closed, so that Run takes the read error caused by the close for
      // an ordinary end.
      closed = true;
    }
    {
      std::lock_guard lock(qmu);
      stopping = true;
      queue.clear();
      if (writer.joinable()) writer.request_stop();
      qcv.notify_all();
    }
    return stream->Close();
  }

  void joinWriter() {
    std::jthread w;
    {
      std::lock_guard lock(qmu);
      // The thread is moved out and joined without qmu, which the writer needs in order to finish.
      // With two callers, only one gets a joinable thread.
      w = std::move(writer);
    }
    if (w.joinable()) w.join();
  }

  Status flush(const Context& ctx) {
    std::uint64_t target;
    {
      std::lock_guard lock(qmu);
      // A snapshot: with 5 enqueued and 3 written, flush waits for written to reach 5, and
      // messages queued later do not prolong the wait.
      target = enqueued;
    }
    auto deadline = ctx.Deadline();
    for (;;) {
      // The context is asked without the queue's lock held; waits are short
      // so that a cancellation is noticed soon.
      if (auto err = ctx.Err()) return Fail(*err);
      std::unique_lock lock(qmu);
      if (writeFailed || stopping) return Fail(ErrClosed);
      auto until = Context::Clock::now() + std::chrono::milliseconds(50);
      if (deadline && *deadline < until) until = *deadline;
      if (qcv.wait_until(lock, until, [&] { return written >= target || writeFailed || stopping; })) {
        if (written >= target && !writeFailed) return {};
        return Fail(ErrClosed);
      }
    }
  }

  static bool peerGone(const Error& err) {
    // Walks the chain of causes, so an EPIPE or ECONNRESET wrapped in other errors is still
    // recognised.
    for (std::optional<Error> e = err; e; e = e->Cause()) {
      if (e->Errno() == EPIPE || e->Errno() == ECONNRESET) return true;
    }
    return false;
  }

  void forget(std::int64_t id) {
    std::lock_guard lock(mu);
    pending.erase(id);
  }

  // failCalls ends the waits of calls whose request could not be written.
  void failCalls(const std::vector<std::int64_t>& ids, const Error& err) {
    for (std::int64_t id : ids) {
      std::shared_ptr<slot> sl;
      {
        std::lock_guard lock(mu);
        auto it = pending.find(id);
        // The entry may be gone already, through a reply, an expired call or Forget; that request
        // is settled and is skipped.
        if (it == pending.end()) continue;
        sl = std::move(it->second);
        pending.erase(it);
      }
      {
        std::lock_guard lock(sl->mu);
        sl->done = true;
        sl->failure = err;
        sl->cv.notify_all();
      }
      finish(sl);
    }
  }

  void failPending() {
    std::map<std::int64_t, std::shared_ptr<slot>> p;
    {
      std::lock_guard lock(mu);
      // Setting closed and emptying the map under one lock leaves no gap: a new request either is
      // in the map taken here or sees closed and is refused, so none waits forever.
      closed = true;
      p.swap(pending);
    }
    for (auto& [id, s] : p) {
      {
        std::lock_guard lock(s->mu);
        s->done = true;
        s->cv.notify_all();
      }
      finish(s);
    }
  }
};

Error ResponseError::AsError() const {
  return Error::WithDetail(fmt::format("jsonrpc: peer error {}: {}", Code, Message), *this);
}

const ResponseError* AsResponseError(const Error& err) { return err.As<ResponseError>(); }

Error UnreadableResult(const Error& cause) { return Wrap(cause, "jsonrpc: unreadable result"); }

std::string DumpJSON(const json& v) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the library's default would throw.
  std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
  escapeHTML(s);
  return s;
}

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0, n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    // The text ended in a plain run; s[i] would lie past its end.
    if (i == n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto d = utf8::DecodeRune(s.substr(i));
      // The size separates a decoding failure from a real U+FFFD in the text, which takes three
      // bytes and is copied as it is.
      if (d.rune == 0xFFFD && d.size == 1) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      } else {
        out.append(s.data() + i, static_cast<std::size_t>(d.size));
      }
      i += static_cast<std::size_t>(d.size);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    ++i;
  }
  out += '"';
}

// id, params, result and the error's Data are spliced in as they come, so they must be valid JSON
// text; only method and the error message are quoted here. Id 7 and method ping give
// {"jsonrpc":"2.0","id":7,"method":"ping"}. Since empty means absent, a null result has to arrive
// as the text null.
std::string EncodeMessage(std::string_view id, std::string_view method, std::string_view params,
                          std::string_view result, const ResponseError* error) {
  std::string s;
  s.reserve(64 + method.size() + params.size() + result.size());
  s += R"({"jsonrpc":"2.0")";
  if (!id.empty()) s.append(R"(,"id":)").append(id);
  if (!method.empty()) s.append(R"(,"method":)").append(DumpJSON(json(std::string(method))));
  if (!params.empty()) s.append(R"(,"params":)").append(params);
  if (!result.empty()) s.append(R"(,"result":)").append(result);
  if (error != nullptr) {
    s.append(R"(,"error":{"code":)").append(std::to_string(error->Code));
    s.append(R"(,"message":)").append(DumpJSON(json(error->Message)));
    if (!error->Data.empty()) s.append(R"(,"data":)").append(error->Data);
    s += '}';
  }
  s += '}';
  return s;
}

Conn::Conn(std::unique_ptr<Stream> stream, std::unique_ptr<Framer> framer, NotificationFunc onNotify,
           RequestFunc onRequest, std::size_t queueLimit)
    : s_(std::make_shared<connState>()), onNotify_(std::move(onNotify)), onRequest_(std::move(onRequest)) {
  s_->stream = std::move(stream);
  s_->framer = std::move(framer);
  s_->limit = queueLimit;
}

Conn::~Conn() { Close(); }

bool Conn::Closed() const { return s_->isClosed(); }

Status Conn::Close() {
  Status st = s_->shutdown();
  // The writer holds the state by a raw pointer: it ends before the Conn does.
  s_->joinWriter();
  return st;
}

void Conn::Abort(const Error& why) {
  {
    std::lock_guard lock(s_->mu);
    // Only the first reason is kept, and it is stored before shutdown wakes Run, which reports it.
    if (!s_->stopReason) s_->stopReason = why;
  }
  (void)s_->shutdown();
}

Status Conn::Flush(const Context& ctx) { return s_->flush(ctx); }

std::size_t Conn::Unsent() const { return s_->unsentBytes(); }

namespace {

// parsed is one incoming message, checked for the shape of a JSON-RPC message.
struct parsed {
  std::string method;
  std::optional<json> id;
  json params;  // null when absent
  std::optional<json> result;
  std::optional<ResponseError> error;
};

// Checks types, not completeness: unknown keys are ignored, and a null method or error counts as
// absent. Telling requests, notifications and responses apart is left to Run.
Result<parsed> decodeMessage(const std::string& bytes) {
  auto parsedJSON = ParseJSON(bytes);
  if (!parsedJSON) return Fail(parsedJSON.error());
  json& j = *parsedJSON;
  if (!j.is_object()) return Fail(Errorf("a JSON {} is not a message", j.type_name()));
  parsed m;
  for (auto& [key, v] : j.items()) {
    if (key == "jsonrpc") {
      if (!v.is_string() && !v.is_null()) return Fail(NewError("jsonrpc is not a string"));
    } else if (key == "method") {
      if (v.is_string()) {
        m.method = v.get<std::string>();
      } else if (!v.is_null()) {
        return Fail(NewError("method is not a string"));
      }
    } else if (key == "id") {
      // An id of null still counts as present, so Run treats such a message with a method as a
      // request and answers it with "id":null.
      m.id = std::move(v);
    } else if (key == "params") {
      m.params = std::move(v);
    } else if (key == "result") {
      m.result = std::move(v);
    } else if (key == "error") {
      if (v.is_null()) continue;
      if (!v.is_object()) return Fail(NewError("error is not an object"));
      ResponseError e;
      if (auto c = v.find("code"); c != v.end() && !c->is_null()) {
        if (!c->is_number_integer()) return Fail(NewError("error code is not an integer"));
        e.Code = c->get<std::int64_t>();
      }
      if (auto msg = v.find("message"); msg != v.end() && !msg->is_null()) {
        if (!msg->is_string()) return Fail(NewError("error message is not a string"));
        e.Message = msg->get<std::string>();
      }
      if (auto d = v.find("data"); d != v.end()) e.Data = DumpJSON(*d);
      m.error = std::move(e);
    }
  }
  return m;
}

}  // namespace

Status Conn::Run() {
  SignalStack altStack;  // a fault on this thread still restores the terminal
  Reader reader(*s_->stream);
  Status out;
  for (;;) {
    auto bytes = s_->framer->ReadMessage(reader);
    if (!bytes) {
      // End of input, and any read error after the connection was closed, leave out as success.
      if (!Is(bytes.error(), ErrEOF) && !s_->isClosed()) out = Fail(bytes.error());
      break;
    }
    auto m = decodeMessage(*bytes);
    if (!m) {
      out = Fail(Wrap(m.error(), "jsonrpc: unreadable message"));
      break;
    }
    if (!m->method.empty()) {
      if (!m->id) {
        if (onNotify_) onNotify_(m->method, m->params);
        continue;
      }
      Request req;
      req.Method = m->method;
      // Sharing the state lets a handler keep the request and reply later, even after the Conn is
      // gone; send then finds it closed and refuses.
      req.conn_ = s_;
      req.id_ = DumpJSON(*m->id);
      req.params_ = std::make_shared<const json>(std::move(m->params));
      // Copies of the Request share this flag, so only one answer goes out among them all.
      req.once_ = std::make_shared<std::once_flag>();
      if (onRequest_) {
        onRequest_(req);
      } else {
        // The detour through AsError keeps the code: ReplyError finds the carried ResponseError
        // and sends -32601 instead of the internal error code.
        req.ReplyError(ResponseError{CodeMethodNotFound, req.Method, {}}.AsError());
      }
      continue;
    }
    // A response: only integer ids are ours.
    if (!m->id || !m->id->is_number_integer()) continue;
    std::int64_t id = m->id->get<std::int64_t>();
    std::shared_ptr<slot> sl;
    {
      std::lock_guard lock(s_->mu);
      if (auto it = s_->pending.find(id); it != s_->pending.end()) {
        sl = std::move(it->second);
        s_->pending.erase(it);
      }
    }
    // No slot means the call has timed out, was forgotten or was already answered, so a late or
    // duplicate reply is dropped.
    if (!sl) continue;
    {
      std::lock_guard lock(sl->mu);
      sl->done = true;
      sl->replied = true;
      sl->result = std::move(m->result);
      sl->error = std::move(m->error);
      sl->cv.notify_all();
    }
    finish(sl);
  }
  s_->failPending();
  std::lock_guard lock(s_->mu);
  if (s_->stopReason) return Fail(*s_->stopReason);
  return out;
}

Result<json> Conn::Call(const Context& ctx, std::string_view method) { return call(ctx, method, nullptr); }

Result<json> Conn::Call(const Context& ctx, std::string_view method, const json& params) {
  return call(ctx, method, &params);
}

Result<json> Conn::Call(const Context& ctx, std::string_view method, const json& params,
                        const std::function<void()>& queued) {
  return call(ctx, method, &params, &queued);
}

Result<json> Conn::call(const Context& ctx, std::string_view method, const json* params,
                        const std::function<void()>* queued) {
  auto sl = std::make_shared<slot>();
  std::int64_t id;
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return Fail(ErrClosed);
    id = ++s_->nextID;
    // Registered before the request is sent, since the reply may be read before send even returns.
    s_->pending[id] = sl;
  }
  // Removes the pending entry on each way out, including a failed send and a cancelled wait; after
  // a normal reply the entry is already gone and the erase does nothing.
  struct forgetter {
    connState* s;
    std::int64_t id;
    ~forgetter() { s->forget(id); }
  } f{s_.get(), id};

  std::string p = params != nullptr ? DumpJSON(*params) : std::string();
  if (auto st = s_->send(EncodeMessage(std::to_string(id), method, p, {}, nullptr), id); !st) return Fail(st.error());
  if (queued != nullptr && *queued) (*queued)();

  // The callback holds its own reference to the slot and sets cancelled under the lock, so the
  // wake-up cannot slip in between the waiter's check and its sleep.
  auto cancelID = ctx.OnCancel([sl] {
    std::lock_guard lock(sl->mu);
    sl->cancelled = true;
    sl->cv.notify_all();
  });
  struct unregister {
    const Context& c;
    std::uint64_t id;
    ~unregister() { c.Unregister(id); }
  } u{ctx, cancelID};

  auto deadline = ctx.Deadline();
  for (;;) {
    {
      std::unique_lock lock(sl->mu);
      auto woken = [&] { return sl->done || sl->cancelled; };
      if (deadline) {
        sl->cv.wait_until(lock, *deadline, woken);
      } else {
        sl->cv.wait(lock, woken);
      }
      // A reply that is already there wins over a cancellation that arrived at the same time.
      if (sl->done) break;
    }
    // Asked without the slot's lock: noticing a deadline runs the callback above.
    if (auto err = ctx.Err()) return Fail(*err);
  }
  std::lock_guard lock(sl->mu);
  if (sl->failure) return Fail(*sl->failure);
  if (!sl->replied) return Fail(ErrClosed);
  if (sl->error) return Fail(sl->error->AsError());
  if (sl->result) return std::move(*sl->result);
  return json();
}

Result<std::int64_t> Conn::Start(std::string_view method, std::string_view rawParams, Done done) {
  auto sl = std::make_shared<slot>();
  // Set before the slot becomes visible in pending. The reply can come quickly enough that done
  // runs before Start has returned the id.
  sl->then = std::move(done);
  std::int64_t id;
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return Fail(ErrClosed);
    id = ++s_->nextID;
    s_->pending[id] = sl;
  }
  if (auto st = s_->send(EncodeMessage(std::to_string(id), method, rawParams, {}, nullptr), id); !st) {
    s_->forget(id);
    // The reading loop may have ended the request meanwhile (a connection
    // that ended itself): then done has it, and it is not said twice.
    std::lock_guard lock(sl->mu);
    if (!sl->then) return id;
    sl->then = nullptr;
    return Fail(st.error());
  }
  return id;
}

void Conn::Forget(std::int64_t id) {
  std::shared_ptr<slot> sl;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->pending.find(id);
    if (it == s_->pending.end()) return;
    sl = std::move(it->second);
    // With the entry gone, a reply that arrives later finds no slot and Run skips it.
    s_->pending.erase(it);
  }
  std::lock_guard lock(sl->mu);
  sl->then = nullptr;
}

Status Conn::Notify(std::string_view method) { return s_->send(EncodeMessage({}, method, {}, {}, nullptr)); }

Status Conn::Notify(std::string_view method, const json& params) {
  return s_->send(EncodeMessage({}, method, DumpJSON(params), {}, nullptr));
}

Status Conn::NotifyRaw(std::string_view method, std::string_view rawParams) {
  return s_->send(EncodeMessage({}, method, rawParams, {}, nullptr));
}

void Request::Reply(const json& result) const {
  std::call_once(*once_, [&] {
    std::string r = DumpJSON(result);
    (void)conn_->send(EncodeMessage(id_, {}, {}, r, nullptr));
  });
}

void Request::ReplyError(const Error& err) const {
  std::call_once(*once_, [&] {
    ResponseError e;
    if (const ResponseError* re = AsResponseError(err)) {
      e = *re;
    } else {
      e = ResponseError{CodeInternalError, err.Text(), {}};
    }
    (void)conn_->send(EncodeMessage(id_, {}, {}, {}, &e));
  });
}

}  // namespace velto::jsonrpc
