#include "core/lsp/client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/path.h"
#include "core/lsp/framing.h"

namespace velto::lsp {

using nlohmann::json;

namespace {

// positionParams names a place in a document: the column goes to the
// server in UTF-16 units.
json positionParams(const TextPosition& at) {
  // The protocol counts characters in UTF-16 units, where a character beyond U+FFFF takes two, so
  // the column cannot be converted without the text of its line.
  return json{{"textDocument", {{"uri", PathToURI(at.Path)}}},
              {"position", {{"line", at.Line}, {"character", RuneToUTF16(at.LineText, at.Column).value}}}};
}

void appendRange(std::string& out, const Range& r) {
  // fmt turns each doubled brace into one literal brace: 1:2 to 1:5 comes out as
  // {"start":{"line":1,"character":2},"end":{"line":1,"character":5}}.
  out += fmt::format(R"({{"start":{{"line":{},"character":{}}},"end":{{"line":{},"character":{}}}}})", r.Start.Line,
                     r.Start.Character.value, r.End.Line, r.End.Character.value);
}

// readable is a decoded answer, a failure to decode it being an
// ErrUnreadableAnswer that keeps its text.
template <typename T>
Result<T> readable(Result<T> r) {
  if (!r) return Fail(Error(r.error().Text(), ErrUnreadableAnswer));
  return r;
}

// decoded turns a raw answer into T on the thread that received it.
template <typename T, typename Decode>
std::function<void(Result<json>)> decoded(Answer<T> done, Decode decode) {
  return [done = std::move(done), decode](Result<json> r) {
    if (!r) {
      done(Fail(r.error()));
      return;
    }
    done(readable<T>(decode(*r)));
  };
}

template <typename T, typename Decode>
Result<T> decodedNow(const Result<json>& r, Decode decode) {
  if (!r) return Fail(r.error());
  return readable<T>(decode(*r));
}

// languageID names a document's language by its file name; the server
// ignores documents in languages it does not serve.
std::string languageID(const std::string& p) {
  std::string ext = path::Ext(p);
  if (ext == ".js" || ext == ".mjs" || ext == ".cjs") return "javascript";
  if (ext == ".jsx") return "javascriptreact";
  if (ext == ".ts" || ext == ".mts" || ext == ".cts") return "typescript";
  if (ext == ".tsx") return "typescriptreact";
  if (ext == ".json") return "json";
  return "plaintext";
}

}  // namespace

Client::Client(std::unique_ptr<jsonrpc::Stream> stream, std::string root, std::string name, std::size_t queueLimit)
    : root_(std::move(root)), name_(name.empty() ? "velto-editors" : std::move(name)), queueLimit_(queueLimit) {
  conn_ = std::make_unique<jsonrpc::Conn>(
      std::move(stream), std::make_unique<Framing>(),
      [this](const std::string& m, const json& p) { handleNotification(m, p); },
      [this](const jsonrpc::Request& r) { answerRequest(r); });
  // Started last, since writerLoop uses conn_ as soon as it has an entry to send.
  writer_ = std::jthread([this](std::stop_token st) { writerLoop(st); });
}

Client::~Client() {
  // The stop request ends the writer's wait on an empty queue. With entries left, the writer goes
  // on until they are sent, skipped or dropped after a failed send. The join must come before the
  // members are destroyed, because the thread uses them.
  writer_.request_stop();
  conn_->Close();
  qcv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

Status Client::Run() { return conn_->Run(); }

void Client::Close() { conn_->Close(); }

bool Client::Ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

bool Client::Incremental() const {
  std::lock_guard lock(mu_);
  return incremental_;
}

Status Client::Initialize(const Context& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, InitializeLimit);
  json params = {
      {"capabilities",
       {{"textDocument",
         {{"codeAction",
           {{"codeActionLiteralSupport",
             {{"codeActionKind",
               {{"valueSet", {"quickfix", "refactor", "source", "source.organizeImports", "source.fixAll"}}}}}}}},
          {"completion",
           {{"completionItem",
             {{"documentationFormat", {"plaintext"}},
              {"snippetSupport", false},
              // An item's import comes when the item is resolved.
              {"resolveSupport", {{"properties", {"additionalTextEdits", "detail", "documentation"}}}}}}}},
          // Nested symbols name each one's container (Shape.area).
          {"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}},
          {"hover", {{"contentFormat", {"plaintext", "markdown"}}}},
          {"implementation", json::object()},
          {"publishDiagnostics", json::object()},
          {"formatting", json::object()},
          {"rangeFormatting", json::object()},
          {"references", json::object()},
          {"rename", {{"prepareSupport", true}}},
          {"signatureHelp", {{"signatureInformation", {{"parameterInformation", {{"labelOffsetSupport", true}}}}}}},
          {"synchronization", {{"didSave", true}}},
          {"typeDefinition", json::object()}}},
        // The server says when it loads the project, which requests wait for.
        {"window", {{"workDoneProgress", true}}},
        {"workspace", {{"applyEdit", true}, {"configuration", true}, {"workspaceEdit", {{"documentChanges", true}}}}}}},
      {"clientInfo", {{"name", name_}}},
      {"processId", nullptr},
      {"rootUri", PathToURI(root_)},
  };
  auto r = conn_->Call(ctx, "initialize", params);
  cancel();
  if (!r) return Fail(Wrap(r.error(), "lsp: initialize"));
  // Ranged changes are used only where the server says it takes them.
  bool incremental = false;
  if (r->is_object()) {
    auto caps = r->find("capabilities");
    if (caps != r->end() && caps->is_object()) {
      auto sync = caps->find("textDocumentSync");
      if (sync != caps->end()) {
        if (sync->is_number_integer()) incremental = sync->get<int>() == 2;
        if (sync->is_object()) {
          auto ch = sync->find("change");
          incremental = ch != sync->end() && ch->is_number_integer() && ch->get<int>() == 2;
        }
      }
    }
  }
  if (auto st = conn_->Notify("initialized", json::object()); !st) return Fail(Wrap(st.error(), "lsp: initialized"));
  std::lock_guard lock(mu_);
  incremental_ = incremental;
  ready_ = true;
  return {};
}

int Client::nextVersion(const std::string& path) {
  std::lock_guard lock(mu_);
  // A path without an entry starts from 0. DidOpen stores 1, so the first change after it is
  // version 2. Folding in enqueue can leave gaps: changes 2, 3 and 4 merged into one entry go out
  // as version 4.
  return ++versions_[path];
}

std::size_t Client::queued::bytes() const {
  // The fixed 64 makes even an entry with little text count against the limit:
  // "textDocument/didClose" (21) for "/a.ts" (5) counts as 90. The uri is left out, because the
  // writer fills it in after the entry was counted.
  std::size_t n = method.size() + path.size() + text.size() + params.size() + 64;
  for (const auto& [r, t] : ranged) n += t.size() + 64;
  return n;
}

Status Client::enqueue(queued q) {
  std::unique_lock lock(qmu_);
  if (broken_ || conn_->Closed()) return Fail(jsonrpc::ErrClosed);
  bool change = q.method == "textDocument/didChange";
  if (change && !queue_.empty()) {
    // A change for a document whose last queued message is a change that is
    // not written yet: fold it in.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      // The scan runs from the newest entry back to the nearest one for this path and looks no
      // further. If that one is an open, a save or a close, the change has to stay behind it and
      // gets an entry of its own. Requests carry no path and are passed over.
      if (it->path != q.path) continue;
      if (it->method != "textDocument/didChange") break;
      if (!q.wholeText && it->wholeText) break;  // a ranged change after a whole text: send both
      // The old size comes off before the edit and the new one goes on after it: replacing a
      // waiting text of 500 bytes with one of 300 lowers queuedBytes_ by 200. The entry keeps its
      // place and its seq, so a flushed call that starts later still waits for it.
      queuedBytes_ -= it->bytes();
      it->version = q.version;
      if (q.wholeText) {
        it->wholeText = true;
        it->text = std::move(q.text);
        it->ranged.clear();
      } else {
        // The order matters: each range refers to the document as the earlier changes left it.
        for (auto& r : q.ranged) it->ranged.push_back(std::move(r));
      }
      queuedBytes_ += it->bytes();
      return {};
    }
  }
  std::size_t n = q.bytes();
  // The total still includes the entry being written, which is taken off only after send. With a
  // limit of 1000 and 900 counted, 100 more bytes fit and 101 end the connection. An empty queue
  // accepts an entry of any size, so a document larger than the limit can still go out.
  if (!queue_.empty() && queuedBytes_ + n > queueLimit_) {
    // The server has let this much wait: it is not reading, and the
    // connection is ended rather than grown without end.
    Error err(fmt::format("{} ({} bytes waiting)", jsonrpc::ErrNotReading.Text(), queuedBytes_ + n),
              jsonrpc::ErrNotReading);
    // Set before the lock is released, so that no other thread can queue anything after this
    // failure. Abort then runs without qmu_, leaving the lock free for any callback that comes to
    // need it.
    broken_ = true;
    lock.unlock();
    conn_->Abort(err);
    return Fail(err);
  }
  queuedBytes_ += n;
  q.seq = ++enqueued_;
  queue_.push_back(std::move(q));
  qcv_.notify_all();
  return {};
}

void Client::writerLoop(std::stop_token st) {
  std::map<std::string, std::string> uris;  // by path, kept by this thread alone
  for (;;) {
    queued q;
    {
      std::unique_lock lock(qmu_);
      qcv_.wait(lock, st, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      q = std::move(queue_.front());
      queue_.pop_front();
    }
    // Measured before send, which can move the parameters out and so leave less to subtract than
    // enqueue added.
    std::size_t n = q.bytes();
    auto sent = q.dropped ? Status{} : send(q, uris);
    std::vector<RawAnswer> lost;
    {
      std::lock_guard lock(qmu_);
      queuedBytes_ -= n;
      // Entries leave in the order of their seq, so written_ means that everything up to that
      // number is finished, skipped requests included.
      written_ = q.seq;
      if (!sent) {
        // The connection is gone: drop what waits and release the requests.
        broken_ = true;
        if (q.answer) lost.push_back(std::move(q.answer));
        for (auto& w : queue_)
          if (w.answer) lost.push_back(std::move(w.answer));
        queue_.clear();
        queuedBytes_ = 0;
        // Raising written_ to the last number queued releases threads in flushed, which would
        // otherwise wait for entries that no longer exist until their context ended.
        written_ = enqueued_;
      }
      qcv_.notify_all();
    }
    // These run after qmu_ is released, because a callback that asks again takes the same lock in
    // enqueue.
    for (auto& a : lost) a(Fail(jsonrpc::ErrClosed));
  }
}

Status Client::send(queued& q, std::map<std::string, std::string>& uris) {
  if (q.answer) {
    // The answer's callback takes the ticket's entry out under the same
    // lock, so an answer that comes at once still finds it written.
    std::lock_guard lock(inflight_->mu);
    auto id = conn_->Start(q.method, q.params, [fl = inflight_, t = q.ticket, answer = q.answer](Result<json> r) {
      {
        std::lock_guard lock(fl->mu);
        fl->ids.erase(t);
      }
      answer(std::move(r));
    });
    // The callback holds a copy of the answer, so after a failed start q.answer is still set and
    // writerLoop completes it with ErrClosed.
    if (!id) return Fail(id.error());
    inflight_->ids[q.ticket] = *id;
    q.answer = nullptr;
    return {};
  }
  std::string params = std::move(q.params);
  // Parameters that came ready made, as from FileCreated, are sent as they are.
  if (params.empty()) {
    // A document keeps the name it was opened under; finding that name
    // asks the file system, which the caller's thread does not wait for.
    if (q.method == "textDocument/didOpen" || !uris.contains(q.path)) uris[q.path] = PathToURI(q.path);
    q.uri = uris[q.path];
    params.reserve(q.text.size() + q.uri.size() + 128);
    if (q.method == "textDocument/didOpen") {
      params += R"({"textDocument":{"uri":)";
      jsonrpc::AppendQuoted(params, q.uri);
      params += R"(,"languageId":)";
      jsonrpc::AppendQuoted(params, languageID(q.path));
      params += fmt::format(R"(,"version":{},"text":)", q.version);
      jsonrpc::AppendQuoted(params, q.text);
      params += "}}";
    } else if (q.method == "textDocument/didChange") {
      params += R"({"textDocument":{"uri":)";
      jsonrpc::AppendQuoted(params, q.uri);
      // In this fmt string the doubled brace closes textDocument: version 3 gives
      // ,"version":3},"contentChanges":[ and the list is closed further down.
      params += fmt::format(R"(,"version":{}}},"contentChanges":[)", q.version);
      if (q.wholeText) {
        params += R"({"text":)";
        jsonrpc::AppendQuoted(params, q.text);
        params += "}";
      } else {
        for (std::size_t i = 0; i < q.ranged.size(); ++i) {
          if (i > 0) params += ',';
          params += R"({"range":)";
          appendRange(params, q.ranged[i].first);
          params += R"(,"text":)";
          jsonrpc::AppendQuoted(params, q.ranged[i].second);
          params += "}";
        }
      }
      params += "]}";
    } else if (q.method == "textDocument/didClose") {
      params += R"({"textDocument":{"uri":)";
      jsonrpc::AppendQuoted(params, q.uri);
      params += "}}";
      // Without this, uris would keep an entry for each document ever opened.
      uris.erase(q.path);
    } else if (q.method == "textDocument/didSave") {
      params += R"({"textDocument":{"uri":)";
      jsonrpc::AppendQuoted(params, q.uri);
      params += "}";
      // An empty text leaves the field out, so the server is told of a save without content, not
      // of an empty document.
      if (!q.text.empty()) {
        params += R"(,"text":)";
        jsonrpc::AppendQuoted(params, q.text);
      }
      params += "}";
    }
  }
  auto sent = conn_->NotifyRaw(q.method, params);
  // The connection only queues it: this thread waits until it is written,
  // so that what comes meanwhile waits here, where a newer text replaces
  // an older one.
  if (sent) sent = conn_->Flush(Context::Background());
  return sent;
}

Status Client::flushed(const Context& ctx) {
  std::uint64_t target;
  {
    std::lock_guard lock(qmu_);
    // The target is fixed here, so entries queued during the wait do not prolong it: with
    // enqueued_ at 7, the wait ends once 7 is written, even if 8 has been added by then.
    target = enqueued_;
  }
  auto deadline = ctx.Deadline();
  for (;;) {
    // The context is asked without the queue's lock held; waits are short so
    // that a cancellation is noticed soon.
    if (auto err = ctx.Err()) return Fail(*err);
    std::unique_lock lock(qmu_);
    auto until = Context::Clock::now() + std::chrono::milliseconds(50);
    // A nearer deadline shortens the step: with 20 ms left the wait lasts 20 ms, not 50, before
    // the context is asked again.
    if (deadline && *deadline < until) until = *deadline;
    if (qcv_.wait_until(lock, until, [&] { return written_ >= target; })) return {};
  }
}

Client::queued Client::document(std::string method, const std::string& path, std::string text) {
  queued q;
  q.method = std::move(method);
  q.path = path;
  q.text = std::move(text);
  return q;
}

Status Client::DidOpen(const std::string& path, std::string text) {
  {
    std::lock_guard lock(mu_);
    versions_[path] = 1;
  }
  auto q = document("textDocument/didOpen", path, std::move(text));
  q.version = 1;
  return enqueue(std::move(q));
}

Status Client::DidChange(const std::string& path, std::string text) {
  auto q = document("textDocument/didChange", path, std::move(text));
  q.version = nextVersion(path);
  q.wholeText = true;
  return enqueue(std::move(q));
}

Status Client::DidChangeRange(const std::string& path, const Range& range, std::string text) {
  auto q = document("textDocument/didChange", path, {});
  q.version = nextVersion(path);
  // The text travels with its range while q.text stays empty and wholeText false, which makes send
  // write a list of ranges.
  q.ranged.emplace_back(range, std::move(text));
  return enqueue(std::move(q));
}

Status Client::DidSave(const std::string& path, std::string text) {
  return enqueue(document("textDocument/didSave", path, std::move(text)));
}

Status Client::DidClose(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    versions_.erase(path);
  }
  return enqueue(document("textDocument/didClose", path, {}));
}

Status Client::FileCreated(const std::string& path) {
  queued q;
  q.method = "workspace/didChangeWatchedFiles";
  // The parameters already hold the URI; the path is kept for enqueue's scan, where this entry
  // stops a later change from being folded into one queued before the file was announced.
  q.path = path;
  q.params = jsonrpc::DumpJSON(json{{"changes", json::array({{{"uri", PathToURI(path)}, {"type", 1}}})}});
  return enqueue(std::move(q));
}

Ticket Client::ask(std::string method, const json& params, RawAnswer answer) {
  if (!Ready()) {
    answer(Fail(ErrNotReady));
    return 0;
  }
  queued q;
  q.method = std::move(method);
  q.params = jsonrpc::DumpJSON(params);
  {
    std::lock_guard lock(qmu_);
    // The count starts at 1, which keeps 0 free to mean that no request is pending.
    q.ticket = ++tickets_;
  }
  Ticket t = q.ticket;
  q.answer = std::move(answer);
  // enqueue moves q only when it queues it; on failure q.answer is still here.
  RawAnswer kept = q.answer;
  // The argument is passed by value, so q is emptied here whether or not it gets queued; the copy
  // in kept is what reports the failure, on the caller's thread.
  if (auto st = enqueue(std::move(q)); !st) {
    kept(Fail(st.error()));
    return 0;
  }
  return t;
}

void Client::Cancel(Ticket t) {
  // Queued notifications have ticket 0, so without this check the loop would drop the first of
  // them.
  if (t == 0) return;
  {
    std::lock_guard lock(qmu_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->ticket != t) continue;
      // Not written yet: the writer passes it by without a word.
      it->answer = nullptr;
      // The entry stays in the queue, so the writer still takes off its bytes and moves written_
      // past its seq.
      it->dropped = true;
      return;
    }
  }
  std::int64_t id;
  {
    std::lock_guard lock(inflight_->mu);
    auto it = inflight_->ids.find(t);
    if (it == inflight_->ids.end()) return;  // answered already
    id = it->second;
    inflight_->ids.erase(it);
  }
  // The request is on the connection by now, so this bypasses the queue and the server can hear of
  // it before the entries that still wait.
  conn_->Forget(id);
  (void)conn_->Notify("$/cancelRequest", json{{"id", id}});
}

Result<json> Client::awaited(const Context& parent, const std::function<Ticket(RawAnswer)>& start) {
  auto [ctx, cancel] = Context::WithTimeout(parent, RequestLimit);
  struct box {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<json>> answer;
  };
  // The box is shared with the callback, because an answer may still arrive after this function
  // has given up and returned.
  auto b = std::make_shared<box>();
  // The callback may run before start returns, for instance when the client is not ready, so b->mu
  // must not be held here.
  Ticket t = start([b](Result<json> r) {
    std::lock_guard lock(b->mu);
    b->answer = std::move(r);
    b->cv.notify_all();
  });
  auto deadline = ctx.Deadline();
  for (;;) {
    // The context is asked without the box's lock held; waits are short so
    // that a cancellation is noticed soon.
    if (auto err = ctx.Err()) {
      cancel();
      Cancel(t);
      std::lock_guard lock(b->mu);
      // An answer that arrived while the request was being cancelled is still returned in place of
      // the context's error.
      if (b->answer) return std::move(*b->answer);
      return Fail(*err);
    }
    std::unique_lock lock(b->mu);
    auto until = Context::Clock::now() + std::chrono::milliseconds(50);
    if (deadline && *deadline < until) until = *deadline;
    if (b->cv.wait_until(lock, until, [&] { return b->answer.has_value(); })) {
      cancel();
      return std::move(*b->answer);
    }
  }
}

// Defines two overloads for one request: one returns a Ticket and answers through done, the other
// waits through awaited. The params argument is pasted as text, so positionParams(at) refers to
// the at of each method. A result type with a comma outside parentheses, such as a map, would be
// split into two macro arguments.
#define VELTO_ASK(name, method, params, decode, T)                                      \
  Ticket Client::name(const TextPosition& at, Answer<T> done) {                           \
    return ask(method, params, decoded<T>(std::move(done), decode));                      \
  }                                                                                       \
  Result<T> Client::name(const Context& ctx, const TextPosition& at) {                    \
    return decodedNow<T>(awaited(ctx, [&](RawAnswer a) { return ask(method, params, std::move(a)); }), decode); \
  }

VELTO_ASK(Complete, "textDocument/completion", positionParams(at), decodeCompletion, std::vector<CompletionItem>)
VELTO_ASK(Hover, "textDocument/hover", positionParams(at), decodeHover, std::string)
VELTO_ASK(Definition, "textDocument/definition", positionParams(at), decodeLocations, std::vector<Location>)
VELTO_ASK(TypeDefinition, "textDocument/typeDefinition", positionParams(at), decodeLocations, std::vector<Location>)
VELTO_ASK(Implementation, "textDocument/implementation", positionParams(at), decodeLocations, std::vector<Location>)

#undef VELTO_ASK

namespace {

json referenceParams(const TextPosition& at, bool includeDeclaration) {
  auto params = positionParams(at);
  params["context"] = {{"includeDeclaration", includeDeclaration}};
  return params;
}

json documentParams(const std::string& path) { return json{{"textDocument", {{"uri", PathToURI(path)}}}}; }

// documentSymbols decodes the symbols of path's document.
auto documentSymbols(const std::string& path) {
  // The URI is worked out now and held by value, so decoding on another thread does not depend on
  // the caller's path still existing.
  return [uri = PathToURI(path)](const json& raw) { return decodeDocumentSymbols(raw, uri); };
}

}  // namespace

Ticket Client::References(const TextPosition& at, bool includeDeclaration, Answer<std::vector<Location>> done) {
  return ask("textDocument/references", referenceParams(at, includeDeclaration),
             decoded<std::vector<Location>>(std::move(done), decodeLocations));
}

Result<std::vector<Location>> Client::References(const Context& ctx, const TextPosition& at, bool includeDeclaration) {
  // The lambda below can take this by reference, because awaited calls it before returning and
  // does not keep it.
  auto params = referenceParams(at, includeDeclaration);
  return decodedNow<std::vector<Location>>(
      awaited(ctx, [&](RawAnswer a) { return ask("textDocument/references", params, std::move(a)); }),
      decodeLocations);
}

Ticket Client::DocumentSymbols(const std::string& path, Answer<std::vector<Symbol>> done) {
  return ask("textDocument/documentSymbol", documentParams(path),
             decoded<std::vector<Symbol>>(std::move(done), documentSymbols(path)));
}

Result<std::vector<Symbol>> Client::DocumentSymbols(const Context& ctx, const std::string& path) {
  return decodedNow<std::vector<Symbol>>(
      awaited(ctx, [&](RawAnswer a) { return ask("textDocument/documentSymbol", documentParams(path), std::move(a)); }),
      documentSymbols(path));
}

Ticket Client::WorkspaceSymbols(const std::string& query, Answer<std::vector<Symbol>> done) {
  return ask("workspace/symbol", json{{"query", query}},
             decoded<std::vector<Symbol>>(std::move(done), decodeWorkspaceSymbols));
}

Result<std::vector<Symbol>> Client::WorkspaceSymbols(const Context& ctx, const std::string& query) {
  return decodedNow<std::vector<Symbol>>(
      awaited(ctx, [&](RawAnswer a) { return ask("workspace/symbol", json{{"query", query}}, std::move(a)); }),
      decodeWorkspaceSymbols);
}

Ticket Client::Resolve(const CompletionItem& item, Answer<CompletionItem> done) {
  json raw = item.Raw.empty() ? json{{"label", item.Label}} : json::parse(item.Raw, nullptr, false);
  if (raw.is_discarded()) raw = json{{"label", item.Label}};
  return ask("completionItem/resolve", raw, decoded<CompletionItem>(std::move(done), decodeCompletionItem));
}

Ticket Client::Signature(const TextPosition& at, Answer<SignatureHelp> done) {
  return ask("textDocument/signatureHelp", positionParams(at),
             decoded<SignatureHelp>(std::move(done), decodeSignatureHelp));
}

Ticket Client::CanRename(const TextPosition& at, Answer<PrepareRename> done) {
  return ask("textDocument/prepareRename", positionParams(at),
             decoded<PrepareRename>(std::move(done), decodePrepareRename));
}

Ticket Client::Rename(const TextPosition& at, const std::string& newName, Answer<WorkspaceEdit> done) {
  auto params = positionParams(at);
  params["newName"] = newName;
  return ask("textDocument/rename", params, decoded<WorkspaceEdit>(std::move(done), decodeWorkspaceEdit));
}

namespace {

json rangeJSON(const Range& r) {
  return {{"start", {{"line", r.Start.Line}, {"character", r.Start.Character.value}}},
          {"end", {{"line", r.End.Line}, {"character", r.End.Character.value}}}};
}

}  // namespace

Ticket Client::Format(const std::string& path, int tabSize, bool insertSpaces, const std::optional<Range>& range,
                      Answer<std::vector<TextEdit>> done) {
  json params = {{"textDocument", {{"uri", PathToURI(path)}}},
                 {"options", {{"tabSize", tabSize}, {"insertSpaces", insertSpaces}}}};
  if (range) params["range"] = rangeJSON(*range);
  return ask(range ? "textDocument/rangeFormatting" : "textDocument/formatting", params,
             decoded<std::vector<TextEdit>>(std::move(done), decodeTextEdits));
}

Ticket Client::CodeActions(const std::string& path, const Range& range, const std::vector<Diagnostic>& diagnostics,
                           Answer<std::vector<CodeAction>> done) {
  json diags = json::array();
  for (const auto& d : diagnostics) {
    json raw = d.Raw.empty() ? json(json::value_t::discarded) : json::parse(d.Raw, nullptr, false);
    if (raw.is_discarded()) raw = {{"range", rangeJSON(d.Range)}, {"message", d.Message}};
    diags.push_back(std::move(raw));
  }
  json params = {{"textDocument", {{"uri", PathToURI(path)}}},
                 {"range", rangeJSON(range)},
                 // Quick fixes and the source actions (organise imports,
                 // add missing ones), which servers give only when asked.
                 {"context", {{"diagnostics", std::move(diags)}, {"only", {"quickfix", "source"}}}}};
  return ask("textDocument/codeAction", params, decoded<std::vector<CodeAction>>(std::move(done), decodeCodeActions));
}

Ticket Client::ExecuteCommand(const Command& command, Answer<bool> done) {
  json params = {{"command", command.Name}};
  if (!command.Arguments.empty()) {
    json args = json::parse(command.Arguments, nullptr, false);
    if (!args.is_discarded()) params["arguments"] = std::move(args);
  }
  return ask("workspace/executeCommand", params,
             decoded<bool>(std::move(done), [](const json&) -> Result<bool> { return true; }));
}

std::optional<int> Client::Version(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = versions_.find(path);
  if (it == versions_.end()) return std::nullopt;
  return it->second;
}

Status Client::Shutdown(const Context& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, RequestLimit);
  Status out;
  // "shutdown" does not pass through the queue, so without this wait it could overtake document
  // changes still queued. The wait, the call and the final flush share one RequestLimit.
  auto st = flushed(ctx);
  if (st) {
    auto r = conn_->Call(ctx, "shutdown");
    if (r) {
      // Sending only queues it; it is given the rest of the time to go out.
      if (conn_->Notify("exit")) (void)conn_->Flush(ctx);
    } else {
      st = Fail(r.error());
    }
  }
  cancel();
  // The connection is closed even if an earlier step failed; the earlier error is then the one
  // returned.
  auto closed = conn_->Close();
  if (!st) return st;
  return closed;
}

void Client::handleNotification(const std::string& method, const json& params) {
  if (method == "textDocument/publishDiagnostics") {
    if (!OnDiagnostics || !params.is_object()) return;
    auto uri = params.find("uri");
    if (uri == params.end() || !uri->is_string()) return;
    json list = json::array();
    if (auto d = params.find("diagnostics"); d != params.end()) list = *d;
    auto diags = decodeDiagnostics(list);
    if (!diags) return;
    OnDiagnostics(URIToPath(uri->get<std::string>()), std::move(*diags));
    return;
  }
  if (method == "$/progress") {
    if (!OnProgress || !params.is_object()) return;
    auto token = params.find("token");
    auto value = params.find("value");
    if (token == params.end() || value == params.end() || !value->is_object()) return;
    auto kind = value->find("kind");
    if (kind == value->end() || !kind->is_string()) return;
    if (*kind == "begin") OnProgress(jsonrpc::DumpJSON(*token), true);
    if (*kind == "end") OnProgress(jsonrpc::DumpJSON(*token), false);
    return;
  }
  if (method == "window/logMessage" || method == "window/showMessage") {
    if (!OnLog || !params.is_object()) return;
    auto m = params.find("message");
    if (m != params.end() && m->is_string() && !m->get<std::string>().empty()) OnLog(m->get<std::string>());
  }
}

void Client::answerRequest(const jsonrpc::Request& req) {
  if (req.Method == "workspace/configuration") {
    std::size_t n = 0;
    const json& p = req.Params();
    if (p.is_object()) {
      auto items = p.find("items");
      if (items != p.end() && items->is_array()) n = items->size();
    }
    if (n == 0) n = 1;
    req.Reply(json(std::vector<json>(std::min(n, MaxConfigurationItems), json::object())));
    return;
  }
  if (req.Method == "window/workDoneProgress/create") {
    // The work is under way from here: its "begin" follows our answer.
    const json& p = req.Params();
    if (OnProgress && p.is_object())
      if (auto token = p.find("token"); token != p.end()) OnProgress(jsonrpc::DumpJSON(*token), true);
    req.Reply(json());
    return;
  }
  if (req.Method == "workspace/applyEdit") {
    const json& p = req.Params();
    Result<WorkspaceEdit> edit = Fail(NewError("lsp: no edit to apply"));
    if (p.is_object() && p.contains("edit")) edit = decodeWorkspaceEdit(p["edit"]);
    ApplyReply reply = [req](bool applied, const std::string& why) {
      json r = {{"applied", applied}};
      if (!applied && !why.empty()) r["failureReason"] = why;
      req.Reply(r);
    };
    if (!edit) {
      reply(false, edit.error().Text());
    } else if (!OnApplyEdit) {
      reply(false, "the editor takes no edits now");
    } else {
      OnApplyEdit(std::move(*edit), reply);
    }
    return;
  }
  if (req.Method == "client/registerCapability" || req.Method == "client/unregisterCapability") {
    req.Reply(json());
    return;
  }
  req.ReplyError(jsonrpc::ResponseError{jsonrpc::CodeMethodNotFound, req.Method, {}}.AsError());
}

}  // namespace velto::lsp
