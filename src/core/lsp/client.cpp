#include "core/lsp/client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/path.h"
#include "core/lsp/framing.h"

namespace velto::lsp {

using nlohmann::json;

namespace {

// positionParams names a place in a document: the column (in characters of
// lineText) goes to the server in UTF-16 units.
json positionParams(const std::string& path, int line, int column, std::string_view lineText) {
  return json{{"textDocument", {{"uri", PathToURI(path)}}},
              {"position", {{"line", line}, {"character", RuneToUTF16(lineText, column)}}}};
}

void appendRange(std::string& out, const Range& r) {
  out += fmt::format(R"({{"start":{{"line":{},"character":{}}},"end":{{"line":{},"character":{}}}}})", r.Start.Line,
                     r.Start.Character, r.End.Line, r.End.Character);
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

Client::Client(std::unique_ptr<jsonrpc::Stream> stream, std::string root, std::string name)
    : root_(std::move(root)), name_(name.empty() ? "velto-editors" : std::move(name)) {
  conn_ = std::make_unique<jsonrpc::Conn>(
      std::move(stream), std::make_unique<Framing>(),
      [this](const std::string& m, const json& p) { handleNotification(m, p); },
      [this](const jsonrpc::Request& r) { answerRequest(r); });
  writer_ = std::jthread([this](std::stop_token st) { writerLoop(st); });
}

Client::~Client() {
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
         {{"completion", {{"completionItem", {{"documentationFormat", {"plaintext"}}, {"snippetSupport", false}}}}},
          {"hover", {{"contentFormat", {"plaintext", "markdown"}}}},
          {"implementation", json::object()},
          {"publishDiagnostics", json::object()},
          {"references", json::object()},
          {"synchronization", {{"didSave", true}}},
          {"typeDefinition", json::object()}}},
        {"workspace", {{"configuration", true}}}}},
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
  return ++versions_[path];
}

Status Client::enqueue(queued q) {
  std::lock_guard lock(qmu_);
  if (broken_ || conn_->Closed()) return Fail(jsonrpc::ErrClosed);
  bool change = q.method == "textDocument/didChange";
  if (change && !queue_.empty()) {
    // A change for a document whose last queued message is a change that is
    // not written yet: fold it in.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      if (it->path != q.path) continue;
      if (it->method != "textDocument/didChange") break;
      it->version = q.version;
      if (q.wholeText) {
        it->wholeText = true;
        it->text = std::move(q.text);
        it->ranged.clear();
      } else if (it->wholeText) {
        break;  // a ranged change after a whole text: send both
      } else {
        for (auto& r : q.ranged) it->ranged.push_back(std::move(r));
      }
      return {};
    }
  }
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
    std::string params = std::move(q.params);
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
        uris.erase(q.path);
      } else if (q.method == "textDocument/didSave") {
        params += R"({"textDocument":{"uri":)";
        jsonrpc::AppendQuoted(params, q.uri);
        params += "}";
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
    std::lock_guard lock(qmu_);
    written_ = q.seq;
    if (!sent) {
      // The connection is gone: drop what waits and release the requests.
      broken_ = true;
      queue_.clear();
      written_ = enqueued_;
    }
    qcv_.notify_all();
  }
}

Status Client::flushed(const Context& ctx) {
  std::uint64_t target;
  {
    std::lock_guard lock(qmu_);
    target = enqueued_;
  }
  auto deadline = ctx.Deadline();
  for (;;) {
    // The context is asked without the queue's lock held; waits are short so
    // that a cancellation is noticed soon.
    if (auto err = ctx.Err()) return Fail(*err);
    std::unique_lock lock(qmu_);
    auto until = Context::Clock::now() + std::chrono::milliseconds(50);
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
  q.path = path;
  q.params = jsonrpc::DumpJSON(json{{"changes", json::array({{{"uri", PathToURI(path)}, {"type", 1}}})}});
  return enqueue(std::move(q));
}

Result<json> Client::request(const Context& parent, std::string_view method, const json& params) {
  if (!Ready()) return Fail(ErrNotReady);
  auto [ctx, cancel] = Context::WithTimeout(parent, RequestLimit);
  if (auto st = flushed(ctx); !st) {
    cancel();
    return Fail(st.error());
  }
  auto r = conn_->Call(ctx, method, params);
  cancel();
  return r;
}

Result<std::vector<CompletionItem>> Client::Complete(const Context& ctx, const std::string& path, int line,
                                                     int column, std::string_view lineText) {
  auto r = request(ctx, "textDocument/completion", positionParams(path, line, column, lineText));
  if (!r) return Fail(r.error());
  return decodeCompletion(*r);
}

Result<std::string> Client::Hover(const Context& ctx, const std::string& path, int line, int column,
                                  std::string_view lineText) {
  auto r = request(ctx, "textDocument/hover", positionParams(path, line, column, lineText));
  if (!r) return Fail(r.error());
  return decodeHover(*r);
}

// locations asks one of the requests whose answer is a place or a list of places.
Result<std::vector<Location>> Client::locations(const Context& ctx, std::string_view method, json params) {
  auto r = request(ctx, method, params);
  if (!r) return Fail(r.error());
  return decodeLocations(*r);
}

Result<std::vector<Location>> Client::Definition(const Context& ctx, const std::string& path, int line, int column,
                                                 std::string_view lineText) {
  return locations(ctx, "textDocument/definition", positionParams(path, line, column, lineText));
}

Result<std::vector<Location>> Client::TypeDefinition(const Context& ctx, const std::string& path, int line,
                                                     int column, std::string_view lineText) {
  return locations(ctx, "textDocument/typeDefinition", positionParams(path, line, column, lineText));
}

Result<std::vector<Location>> Client::Implementation(const Context& ctx, const std::string& path, int line,
                                                     int column, std::string_view lineText) {
  return locations(ctx, "textDocument/implementation", positionParams(path, line, column, lineText));
}

Result<std::vector<Location>> Client::References(const Context& ctx, const std::string& path, int line, int column,
                                                 std::string_view lineText, bool includeDeclaration) {
  auto params = positionParams(path, line, column, lineText);
  params["context"] = {{"includeDeclaration", includeDeclaration}};
  return locations(ctx, "textDocument/references", std::move(params));
}

Result<std::vector<Symbol>> Client::DocumentSymbols(const Context& ctx, const std::string& path) {
  std::string uri = PathToURI(path);
  auto r = request(ctx, "textDocument/documentSymbol", json{{"textDocument", {{"uri", uri}}}});
  if (!r) return Fail(r.error());
  return decodeDocumentSymbols(*r, uri);
}

Result<std::vector<Symbol>> Client::WorkspaceSymbols(const Context& ctx, const std::string& query) {
  auto r = request(ctx, "workspace/symbol", json{{"query", query}});
  if (!r) return Fail(r.error());
  return decodeWorkspaceSymbols(*r);
}

Status Client::Shutdown(const Context& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, RequestLimit);
  Status out;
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
  if (req.Method == "client/registerCapability" || req.Method == "client/unregisterCapability" ||
      req.Method == "window/workDoneProgress/create") {
    req.Reply(json());
    return;
  }
  req.ReplyError(jsonrpc::ResponseError{jsonrpc::CodeMethodNotFound, req.Method, {}}.AsError());
}

}  // namespace velto::lsp
