#include "core/acp/session.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/regular_file.h"
#include "core/base/context.h"
#include "core/base/path.h"

namespace velto::acp {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// One limit for the whole handshake: initialize and session/new share it.
constexpr auto kHandshake = 60s;
constexpr std::size_t kStoppedLogLines = 8;

jsonrpc::ResponseError invalidParams(const std::string& msg) { return {jsonrpc::CodeInvalidParams, msg, ""}; }

// plainly says in the user's words what a call to the agent met; the
// agent's own message is kept as it came.
std::string plainly(const Error& err) {
  if (Is(err, ErrDeadlineExceeded)) return "it did not answer in time";
  if (Is(err, jsonrpc::ErrClosed)) return "it stopped";
  if (Is(err, jsonrpc::ErrNotReading)) return "it was not reading its input";
  if (const auto* r = jsonrpc::AsResponseError(err))
    return r->Code == jsonrpc::CodeMethodNotFound ? "it does not offer this" : r->Message;
  return err.Text();
}

// nullopt means either absent or of the wrong type; only err tells them apart, so callers check it
// before they use the result. err is not cleared here, which lets several reads share one.
std::optional<long long> optInt(const json& o, const char* key, std::string& err) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    err = std::string(key) + ": want an integer, got " + it->type_name();
    return std::nullopt;
  }
  return it->get<long long>();
}

// A missing or null value gives an empty string, not an error. nullopt comes back only together
// with a message in err, so the result may be dereferenced once err is known to be empty.
std::optional<std::string> reqString(const json& o, const char* key, std::string& err) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    err = std::string(key) + ": want a string, got " + it->type_name();
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

Result<std::string> ReadDisk(const std::string& p) {
  // The path comes from the agent or from a mention: a FIFO must not block
  // the thread that owns the buffers, nor a device fill memory.
  auto r = ReadRegularFile(p, MaxDiskRead);
  // An error that carries an errno is passed on as it is; the others get the path added.
  if (!r && r.error().Errno() == 0) return Fail(Wrap(r.error(), "read {}", p));
  return r;
}


Session::Session(const Agent& agent, Options options) : agent_(agent), options_(std::move(options)) {
  transcript_.SetAgentName(agent.Name);
}

std::shared_ptr<Session> Session::NewSession(std::unique_ptr<jsonrpc::Stream> stream, const std::string& cwd,
                                             const Agent& agent, Options options, std::unique_ptr<process> proc) {
  std::shared_ptr<Session> s(new Session(agent, std::move(options)));
  s->cwd_ = cwd;
  s->process_ = std::move(proc);
  Session* raw = s.get();
  // The callbacks hold a plain pointer. A shared_ptr kept by the connection, which the session
  // owns, would form a cycle, and the destructor would never run.
  s->conn_ = std::make_unique<jsonrpc::Conn>(
      std::move(stream), std::make_unique<Framing>(),
      [raw](const std::string& m, const json& p) { raw->onNotification(m, p); },
      [raw](const jsonrpc::Request& r) { raw->onRequest(r); }, s->options_.QueueLimit);
  // conn_ has to be set before this thread starts, as the thread uses it at once.
  s->reader_ = std::jthread([raw] { raw->readerEnded(raw->conn_->Run()); });
  // The handshake waits for answers that the reader brings in, so it gets its own thread and
  // NewSession returns without waiting for the agent.
  s->spawn([raw] { raw->handshake(); });
  return s;
}

// Joins the threads if nobody has called Close; after an earlier Close this does nothing.
Session::~Session() { (void)Close(); }

// Runs f on its own thread, or drops it once Close has shut the list. The lock is held until
// t.thread is set, so no other spawn can remove the task before that.
void Session::spawn(std::function<void()> f) {
  std::lock_guard lock(tasksMu_);
  if (tasksClosed_) return;
  // Removing a finished task joins its thread. That wait is short, since done is the last thing
  // the thread sets.
  tasks_.remove_if([](const task& t) { return t.done.load(); });
  // A list keeps its elements in place, so the reference the thread holds stays valid while others
  // come and go.
  task& t = tasks_.emplace_back();
  t.thread = std::jthread([f = std::move(f), &t] {
    f();
    t.done = true;
  });
}

// Must not be called from the reader or from a task, because it joins both. Connection and process
// are ended before the joins, as those threads may be waiting on them.
Status Session::Close() {
  {
    std::lock_guard lock(mu_);
    // A second call returns success at once and does not wait for the first to finish.
    if (closing_) return {};
    closing_ = true;
  }
  Status st = conn_ ? conn_->Close() : Status{};
  if (process_) {
    // The first error is kept: one from the process is reported only if the connection closed
    // without one.
    if (auto s = process_->Stop(); !s && st) st = s;
  }
  if (reader_.joinable()) reader_.join();
  std::list<task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasksClosed_ = true;
    // The tasks are taken out under the lock but joined without it. A task that calls spawn
    // meanwhile can then get the lock, see tasksClosed_ and return.
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins each
  return st;
}

// Ends a handshake that went wrong: the reason is kept for later prompts and the waiting ones are
// dropped. While closing it stays silent, since calls cut off by Close are no news to the user.
void Session::fail(const Error& err) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    failed_ = err;
    queued_.clear();
    transcript_.AddNotice(err.Text());
  }
  // Called without the lock, here and in the other methods, because the getters take mu_
  // themselves.
  update();
}

void Session::handshake() {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kHandshake);
  json init = {{"protocolVersion", kProtocolVersion},
               {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}}},
               {"clientInfo", {{"name", options_.Client.Name}}}};
  if (!options_.Client.Title.empty()) init["clientInfo"]["title"] = options_.Client.Title;
  if (!options_.Client.Version.empty()) init["clientInfo"]["version"] = options_.Client.Version;
  auto res = conn_->Call(ctx, "initialize", init);
  if (!res) return fail(Error("the agent would not start a conversation: " + plainly(res.error()), res.error()));
  const json& r = *res;
  if (!r.is_object()) return fail(Errorf("the agent would not start a conversation: its answer is not an object"));
  long long version = r.contains("protocolVersion") && r["protocolVersion"].is_number_integer()
                          ? r["protocolVersion"].get<long long>()
                          : 0;
  if (version != kProtocolVersion) {
    return fail(Errorf("the agent speaks protocol version {}; this editor speaks {}", version, kProtocolVersion));
  }
  if (auto a = r.find("authMethods"); a != r.end() && a->is_array() && !a->empty()) {
    std::string name = (*a)[0].is_object() ? (*a)[0].value("name", "") : "";
    return fail(Errorf("the agent wants to be logged in first ({}); log in with its own command and start it again",
                       name));
  }
  {
    std::lock_guard lock(mu_);
    if (auto info = r.find("agentInfo"); info != r.end() && info->is_object()) {
      agentInfo_.Name = info->value("name", "");
      agentInfo_.Title = info->value("title", "");
      agentInfo_.Version = info->value("version", "");
    }
    embeds_ = false;
    if (auto caps = r.find("agentCapabilities"); caps != r.end() && caps->is_object()) {
      auto pc = caps->find("promptCapabilities");
      if (pc != caps->end() && pc->is_object()) {
        auto e = pc->find("embeddedContext");
        embeds_ = e != pc->end() && e->is_boolean() && e->get<bool>();
      }
    }
  }
  std::string abs = cwd_;
  if (auto a = path::Abs(cwd_)) abs = *a;
  auto ns = conn_->Call(ctx, "session/new", json{{"cwd", abs}, {"mcpServers", json::array()}});
  if (!ns) return fail(Error("the agent would not open a session: " + plainly(ns.error()), ns.error()));
  std::string id;
  if (ns->is_object()) {
    auto it = ns->find("sessionId");
    if (it != ns->end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) return fail(Errorf("the agent opened a session with no id"));
  std::vector<pending> queued;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    sessionID_ = id;
    ready_ = true;
    queued.swap(queued_);
  }
  update();
  for (auto& p : queued) send(std::move(p));
}

void Session::PromptWith(const std::string& text, const std::vector<Paste>& pastes,
                         const std::vector<Mention>& mentions) {
  if (text.empty()) return;
  pending p{text, pastes, mentions, {}};
  // Mentioned files are read now, on the thread that owns the buffers.
  for (const auto& m : mentions) {
    auto got = options_.ReadForPrompt ? options_.ReadForPrompt(m.Path) : ReadDisk(m.Path);
    // There is one entry for each mention, in the same order and also on failure, because send
    // finds a body by the index of its mention.
    p.bodies.push_back(got ? std::optional<std::string>(std::move(*got)) : std::nullopt);
  }
  std::optional<Error> failed;
  bool ready;
  {
    std::lock_guard lock(mu_);
    transcript_.AddUser("You", text);
    // failed and ready are copied so that the branches below can run without the lock.
    failed = failed_;
    ready = ready_;
    // A copy is queued, as p may still be moved into a task below.
    if (!ready && !failed) queued_.push_back(p);
  }
  update();
  if (failed) {
    {
      std::lock_guard lock(mu_);
      transcript_.AddNotice("The agent is not running: " + failed->Text());
    }
    update();
  } else if (ready) {
    // send waits for the end of the turn, so it must not run on the caller's thread.
    spawn([this, p = std::move(p)]() mutable { send(std::move(p)); });
  }
}

void Session::send(pending p) {
  std::string id;
  bool embeds;
  {
    std::lock_guard lock(mu_);
    if (!ready_) return;
    id = sessionID_;
    embeds = embeds_;
    ++turns_;
    ++unqueued_;
  }
  update();
  auto read = [&](const std::string& path) -> Result<std::string> {
    for (std::size_t i = 0; i < p.mentions.size(); ++i) {
      if (p.mentions[i].Path == path && i < p.bodies.size() && p.bodies[i]) return *p.bodies[i];
    }
    return Fail(Error("unreadable"));
  };
  json blocks = contentBlocks(p.text, p.mentions, embeds, read);
  replacePastes(blocks, p.pastes);
  bool queued = false;
  auto res = conn_->Call(Context::Background(), "session/prompt", json{{"sessionId", id}, {"prompt", blocks}}, [&] {
    queued = true;
    if (promptQueued()) (void)conn_->Notify("session/cancel", json{{"sessionId", id}});
  });
  if (!queued) (void)promptQueued();
  std::string notice;
  if (!res) {
    notice = Is(res.error(), jsonrpc::ErrClosed) ? "The agent stopped." : "The turn failed: " + plainly(res.error());
  } else if (res->is_object()) {
    std::string reason = res->value("stopReason", "");
    if (!reason.empty() && reason != "end_turn") notice = "The turn ended: " + reason;
  }
  {
    std::lock_guard lock(mu_);
    --turns_;
    if (!notice.empty() && !closing_) transcript_.AddNotice(notice);
  }
  update();
}

void Session::Cancel() {
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (sessionID_.empty() || turns_ == 0) return;
    // A cancel sent now could overtake a prompt that is not queued yet, so it is only noted;
    // promptQueued lets it go later.
    if (unqueued_ > 0) {
      cancelWanted_ = true;
      return;
    }
    id = sessionID_;
  }
  (void)conn_->Notify("session/cancel", json{{"sessionId", id}});
}

// Takes one prompt off the count and tells the caller whether to send the cancel that was held
// back. With two prompts open and a cancel noted, the first call leaves 1 and returns false; the
// second reaches 0, clears the note and returns true.
bool Session::promptQueued() {
  std::lock_guard lock(mu_);
  --unqueued_;
  if (unqueued_ > 0 || !cancelWanted_) return false;
  cancelWanted_ = false;
  return true;
}

void Session::readerEnded(const Status& st) {
  // The program is gone (or its output closed): say so, with how it ended
  // and what it last said, so that the window does not look as if it were
  // still starting.
  bool deaf = !st && Is(st.error(), jsonrpc::ErrNotReading);
  std::optional<ExitStatus> exit;
  if (deaf) {
    // Whatever it does now, it does not hear this editor: it is stopped.
    if (process_) (void)process_->Stop();
  } else if (process_) {
    exit = process_->Exit(1s);
  }
  {
    std::lock_guard lock(mu_);
    ready_ = false;
    if (closing_) return;
    if (!failed_) {
      if (deaf) {
        failed_ = Error(fmt::format("it was not reading its input ({} MiB were waiting for it)",
                                    options_.QueueLimit >> 20),
                        jsonrpc::ErrNotReading);
      } else if (!st) {
        // The connection gives up only on what it cannot read as messages.
        failed_ = Error("it sent a message that could not be read", st.error());
      } else {
        failed_ = Error(exit ? "the agent exited (" + exit->String() + ")" : "the agent closed its output");
      }
      std::string notice = "The agent stopped: " + failed_->Text() + ".";
      if (process_) {
        auto log = process_->Log();
        std::size_t from = log.size() > kStoppedLogLines ? log.size() - kStoppedLogLines : 0;
        if (from < log.size()) notice += "\nIts last words on standard error:";
        for (std::size_t i = from; i < log.size(); ++i) notice += "\n  " + log[i];
      }
      transcript_.AddNotice(notice);
    }
    queued_.clear();
  }
  update();
}

void Session::onNotification(const std::string& method, const json& params) {
  if (method != "session/update") return;
  // Decoded before the lock is taken, so that other threads wait only while the result is applied.
  auto u = decodeUpdate(params);
  {
    std::lock_guard lock(mu_);
    if (!u) {
      // unknown_ counts updates that cannot be decoded as well as those the transcript does not
      // accept. unreadable_ describes only the last one that could not be decoded.
      ++unknown_;
      auto kind = updateKind(params);
      unreadable_ = (kind ? *kind : std::string("an update")) + ": " + u.error().Text();
    } else if (transcript_.Apply(*u)) {
      if (u->SessionUpdate == "usage_update") {
        usedTokens_ = u->Used;
        sizeTokens_ = u->Size;
      } else if (u->SessionUpdate == "available_commands_update") {
        commands_ = u->AvailableCommands;
      }
    } else {
      ++unknown_;
    }
  }
  update();
}

// Runs on the connection's callback, so file work is handed to the options, which reply when they
// are done. Each parameter is read only while err is empty, and the first bad one is what the
// agent hears about.
void Session::onRequest(const jsonrpc::Request& req) {
  const json& p = req.Params();
  if (req.Method == "fs/read_text_file" || req.Method == "fs/write_text_file") {
    bool write = req.Method == "fs/write_text_file";
    std::string err;
    if (!p.is_object()) err = std::string("params: want an object, got ") + p.type_name();
    std::optional<std::string> path, content;
    std::optional<long long> line, limit;
    if (err.empty()) path = reqString(p, "path", err);
    if (err.empty() && write) content = reqString(p, "content", err);
    if (err.empty() && !write) line = optInt(p, "line", err);
    if (err.empty() && !write) limit = optInt(p, "limit", err);
    // The session id is checked for its type but not compared with this session's.
    if (err.empty()) (void)reqString(p, "sessionId", err);
    if (!err.empty()) return req.ReplyError(invalidParams(err).AsError());
    if (!write) {
      if (!options_.ReadTextFile) return req.ReplyError(Error("this editor cannot read files for an agent"));
      // The lambda holds its own copy of the request, since the reply may come after this method
      // has returned. The whole text is fetched first and cut to the wanted lines afterwards.
      options_.ReadTextFile(*path, [req, line, limit](Result<std::string> got) {
        if (!got) return req.ReplyError(got.error());
        req.Reply(json{{"content", slice(*got, line, limit)}});
      });
      return;
    }
    if (!options_.WriteTextFile) return req.ReplyError(Error("this editor cannot write files for an agent"));
    options_.WriteTextFile(*path, *content, [req](Result<std::string> got) {
      if (!got) return req.ReplyError(got.error());
      // Success has nothing to report, but the agent still needs an answer, so it gets an empty
      // object.
      req.Reply(json::object());
    });
    return;
  }
  if (req.Method == "session/request_permission") return askPermission(req);
  // An unknown method is refused by name, so the agent is not left waiting.
  req.ReplyError(jsonrpc::ResponseError{jsonrpc::CodeMethodNotFound, req.Method, ""}.AsError());
}

void Session::askPermission(const jsonrpc::Request& req) {
  const json& p = req.Params();
  auto bad = [&](const std::string& m) { req.ReplyError(invalidParams(m).AsError()); };
  if (!p.is_object()) return bad(std::string("params: want an object, got ") + p.type_name());
  std::string title, kind, detail;
  if (auto tc = p.find("toolCall"); tc != p.end() && !tc->is_null()) {
    if (!tc->is_object()) return bad("toolCall: want an object");
    std::string err;
    auto t = reqString(*tc, "title", err);
    auto k = reqString(*tc, "kind", err);
    // Both reads share err, so this check must come before title and kind are dereferenced.
    if (!err.empty()) return bad("toolCall." + err);
    title = *t;
    kind = *k;
    if (auto raw = tc->find("rawInput"); raw != tc->end() && !raw->is_null()) detail = summarise(raw->dump());
  }
  std::vector<PermissionOption> options;
  if (auto o = p.find("options"); o != p.end() && !o->is_null()) {
    if (!o->is_array()) return bad("options: want a list");
    for (const json& item : *o) {
      if (!item.is_object()) return bad("options: want objects");
      std::string err;
      auto id = reqString(item, "optionId", err);
      auto name = reqString(item, "name", err);
      auto k = reqString(item, "kind", err);
      if (!err.empty()) return bad("options[]." + err);
      options.push_back({*id, *name, *k});
    }
  }
  // The question is headed by the tool's title, else by its kind, else by a general phrase.
  std::string shown = !title.empty() ? title : !kind.empty() ? kind : "the agent";
  std::weak_ptr<Session> self = weak_from_this();
  auto perm = std::make_shared<Permission>(
      shown, detail, std::move(options), [self, req](const std::string& outcome, const std::string& optionId) {
        // The reply is nested: choosing "r" gives
        // {"outcome":{"outcome":"selected","optionId":"r"}}. A cancelled question carries no
        // optionId.
        json o = {{"outcome", outcome}};
        if (!optionId.empty()) o["optionId"] = optionId;
        req.Reply(json{{"outcome", o}});
      });
  perm->Owner = this;
  // With nobody to ask, the question is cancelled at once; the agent would otherwise wait for an
  // answer.
  if (!options_.OnPermission) {
    perm->Cancel();
    return;
  }
  options_.OnPermission(perm);
  update();
}

std::vector<Entry> Session::Entries() const {
  std::lock_guard lock(mu_);
  return transcript_.Entries();
}

std::size_t Session::EntriesChanged(std::uint64_t& known,
                                    std::vector<std::pair<std::size_t, Entry>>& changed) const {
  std::lock_guard lock(mu_);
  // Changes and length are taken under one lock, so both describe the same moment.
  changed = transcript_.ChangedSince(known);
  return transcript_.Len();
}

std::string Session::AgentName() const { return agent_.Name; }

bool Session::Ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

bool Session::Running() const {
  std::lock_guard lock(mu_);
  return turns_ > 0;
}

std::optional<Error> Session::Err() const {
  std::lock_guard lock(mu_);
  // An agent that simply closed its output is not reported as an error, though Stopped is still
  // true for it.
  if (failed_ && Is(*failed_, jsonrpc::ErrEOF)) return std::nullopt;
  return failed_;
}

bool Session::Stopped() const {
  std::lock_guard lock(mu_);
  return failed_.has_value() || closing_;
}

std::vector<Command> Session::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

acp::Usage Session::Usage() const {
  std::lock_guard lock(mu_);
  return {usedTokens_, sizeTokens_};
}

int Session::Unknown() const {
  std::lock_guard lock(mu_);
  return unknown_;
}

std::string Session::Unreadable() const {
  std::lock_guard lock(mu_);
  return unreadable_;
}

Implementation Session::AgentInfo() const {
  std::lock_guard lock(mu_);
  return agentInfo_;
}

std::size_t Session::Unsent() const { return conn_ ? conn_->Unsent() : 0; }

// A session may run on a bare stream without a process; its log is then empty.
std::vector<std::string> Session::Log() const { return process_ ? process_->Log() : std::vector<std::string>{}; }

Result<std::shared_ptr<Session>> Start(const std::string& projectDir, const Agent& agent, Options options) {
  // OnLog is read here and the stream is taken from the process before options and process are
  // moved into the session below.
  auto p = startProcess(projectDir, options.OnLog, agent);
  if (!p) return Fail(p.error());
  std::string cwd = workingDirectory(projectDir, agent);
  auto stream = std::make_unique<shared>((*p)->stream());
  return Session::NewSession(std::move(stream), cwd, agent, std::move(options), std::move(*p));
}

}  // namespace velto::acp
