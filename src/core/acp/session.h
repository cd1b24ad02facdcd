// Session is the editor's side of one conversation with one agent program:
// the handshake, prompts and their turns, cancelling, the agent's updates
// applied to the transcript, and the agent's requests (permission, reading
// and writing files).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/acp/agents.h"
#include "core/acp/conversation.h"
#include "core/acp/process.h"
#include "core/acp/protocol.h"
#include "core/acp/transcript.h"
#include "core/base/error.h"
#include "core/jsonrpc/conn.h"

namespace velto::acp {

struct Implementation {
  std::string Name;
  std::string Title;
  std::string Version;
};

// FileDone receives the outcome of a file request: the text read (or empty
// for a write), or the error for the agent.
using FileDone = std::function<void(Result<std::string>)>;

// ReadDisk reads a whole file as it is on disk (not as an open buffer holds
// it): only a regular file, and at most MaxDiskRead bytes.
inline constexpr std::size_t MaxDiskRead = 16 << 20;
Result<std::string> ReadDisk(const std::string& p);

struct Options {
  Implementation Client;
  // OnUpdate is called after every change of visible state, from any thread.
  std::function<void()> OnUpdate;
  // OnPermission receives each question; it must not block.
  std::function<void(std::shared_ptr<Permission>)> OnPermission;
  // ReadTextFile and WriteTextFile serve the agent's file requests. They
  // are called on the connection's thread and must not block: done may be
  // called later, from any thread, while the agent's request waits.
  std::function<void(const std::string& path, FileDone done)> ReadTextFile;
  std::function<void(const std::string& path, const std::string& text, FileDone done)> WriteTextFile;
  // ReadForPrompt reads a mentioned file for embedding; called on the thread
  // that sends the prompt (the user-interface thread). Unset: from disk.
  std::function<Result<std::string>(const std::string& path)> ReadForPrompt;
  std::function<void(const std::string&)> OnLog;
  // QueueLimit bounds the bytes waiting to be written to the agent; past it
  // the agent is not reading and is stopped.
  std::size_t QueueLimit = jsonrpc::QueueLimit;
};

struct Usage {
  std::int64_t Used = 0, Size = 0;
};

class Session : public Conversation, public std::enable_shared_from_this<Session> {
 public:
  // NewSession starts a conversation over an open stream (and the process
  // behind it, if any). It returns at once; the handshake runs behind.
  static std::shared_ptr<Session> NewSession(std::unique_ptr<jsonrpc::Stream> stream, const std::string& cwd,
                                             const Agent& agent, Options options,
                                             std::unique_ptr<process> proc = nullptr);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void PromptWith(const std::string& text, const std::vector<Paste>& pastes,
                  const std::vector<Mention>& mentions) override;
  void Cancel() override;
  // Close ends the conversation: the connection closes, the program is
  // killed, and every task of the session is joined.
  Status Close();

  std::vector<Entry> Entries() const;
  std::size_t EntriesChanged(std::uint64_t& known,
                             std::vector<std::pair<std::size_t, Entry>>& changed) const override;
  std::string AgentName() const override;
  bool Ready() const override;
  bool Running() const override;
  std::optional<Error> Err() const override;
  // Stopped tells that the conversation has ended: the agent failed, exited
  // or was stopped.
  bool Stopped() const;
  std::vector<Command> Commands() const override;
  acp::Usage Usage() const;
  int Unknown() const;
  std::string Unreadable() const;
  Implementation AgentInfo() const;
  std::vector<std::string> Log() const;
  // Unsent is how many bytes wait to be written to the agent.
  std::size_t Unsent() const;
  const Agent& Config() const { return agent_; }

 private:
  struct pending {
    std::string text;
    std::vector<Paste> pastes;
    std::vector<Mention> mentions;
    std::vector<std::optional<std::string>> bodies;  // mentions read when typed
  };
  Session(const Agent& agent, Options options);
  void handshake();
  void fail(const Error& err);
  void send(pending p);
  // promptQueued counts a prompt as queued; true when a cancel asked for
  // while it was not must now follow it.
  bool promptQueued();
  void readerEnded(const Status& st);
  void onNotification(const std::string& method, const nlohmann::json& params);
  void onRequest(const jsonrpc::Request& req);
  void askPermission(const jsonrpc::Request& req);
  void update() const {
    if (options_.OnUpdate) options_.OnUpdate();
  }
  // spawn runs f on a task the session owns (nothing once it is closing).
  void spawn(std::function<void()> f);

  const Agent agent_;
  const Options options_;
  std::string cwd_;
  std::unique_ptr<process> process_;
  std::unique_ptr<jsonrpc::Conn> conn_;

  mutable std::mutex mu_;
  Transcript transcript_;
  std::string sessionID_;
  bool ready_ = false;
  std::optional<Error> failed_;
  int turns_ = 0;
  // Turns whose prompt is not yet in the connection's queue, and a cancel
  // asked for meanwhile: it is sent right behind the prompt, since an agent
  // ignores a cancel that comes before the turn it would end.
  int unqueued_ = 0;
  bool cancelWanted_ = false;
  std::vector<pending> queued_;
  bool embeds_ = false;
  std::int64_t usedTokens_ = 0, sizeTokens_ = 0;
  std::vector<Command> commands_;
  Implementation agentInfo_;
  int unknown_ = 0;
  std::string unreadable_;
  bool closing_ = false;

  std::mutex tasksMu_;
  bool tasksClosed_ = false;
  struct task {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::list<task> tasks_;
  std::jthread reader_;
};

// Start starts the agent's program in its working directory and a session
// on it.
Result<std::shared_ptr<Session>> Start(const std::string& projectDir, const Agent& agent, Options options);

}  // namespace velto::acp
