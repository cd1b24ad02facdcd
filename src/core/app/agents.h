// Agents keeps the agent windows: starting an agent from the Agent menu,
// asking its permission questions one at a time (the user may stop the
// agent from the question), serving its file reads and writes through the
// open buffers on this thread, the status report, the first agents file,
// and closing agents with their windows and at quit.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/acp/files.h"
#include "core/acp/session.h"
#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/base/alarm.h"
#include "core/panes/agent_view.h"
#include "core/ui/dialog.h"

namespace velto::app {

class Preferences;

// pendingPermissions is the queue of questions waiting to be asked, each
// with the window that asked it. The agents' threads add; the
// user-interface thread asks one at a time.
class pendingPermissions {
 public:
  using Entry = std::pair<int, std::shared_ptr<acp::Permission>>;
  // How many questions of one agent may wait behind the one asked.
  static constexpr std::size_t PerAgent = 64;
  // add queues a question; false when its agent already has PerAgent waiting.
  bool add(Entry e);
  // take answers the next question unless one is being asked.
  std::optional<Entry> take();
  void done();
  // drop takes out the waiting questions of one window.
  std::vector<Entry> drop(int owner);

 private:
  std::mutex mu_;
  std::deque<Entry> waiting_;
  std::map<int, std::size_t> count_;  // waiting questions by window
  bool asking_ = false;
};

class Agents {
 public:
  Agents(Host& host, Documents& documents, Preferences& preferences);
  ~Agents();
  Agents(const Agents&) = delete;
  Agents& operator=(const Agents&) = delete;

  // NewAgent starts the agent called name, the project's or the user's as
  // fromProject says when both have one of that name. A project's agent is
  // started only once the user has seen its command line and agreed.
  void NewAgent(const std::string& name, bool fromProject = false);
  void CancelAgentTurn();
  bool AgentTurnRunning() const;
  void CreateAgentsFile();
  bool HasNoAgentsFile() const;
  void AgentStatus();
  // StatusText is the status report's text.
  std::string StatusText() const;
  void RefreshAgentTitles();
  // Animate wakes the loop when the spinner of a running turn is due to
  // move; the spinner shows the loop's clock.
  void Animate();
  // AskNextPermission opens the next question's dialog, skipping those of
  // agents that have stopped, and closes an open one whose agent stopped.
  void AskNextPermission();
  void CloseAgent(ui::Window* w);
  void CloseAgents();
  std::vector<acp::Mention> ProjectFiles() const;
  void CopyFromAgent(const std::string& text);
  // ActiveAgent is the view of the top window when it is an agent window.
  std::shared_ptr<panes::AgentView> ActiveAgent() const;
  std::shared_ptr<acp::Session> ActiveSession() const;
  std::size_t Count() const { return agents_.size(); }

  // ReadForAgent and WriteForAgent run on this (the user-interface) thread;
  // WriteForAgent refuses a sensitive file (under .git or the project's
  // own settings directory, or an executable), which only a request that
  // the user allows in a dialog can write.
  Result<std::string> ReadForAgent(const std::string& path);
  Status WriteForAgent(const std::string& path, const std::string& text);
  // RunFileRequests carries out the agents' waiting file requests: reads
  // of the disk go to a thread of their own, sensitive writes wait for the
  // user's word, one question at a time.
  void RunFileRequests();

 private:
  struct agentWindow {
    int id = 0;
    std::shared_ptr<acp::Session> session;
    std::shared_ptr<panes::AgentView> view;
    std::shared_ptr<ui::Window> window;
  };
  struct fileRequest {
    int owner = 0;
    bool write = false;
    std::string path, text;
    acp::FileDone done;
  };
  struct sensitiveWrite {
    int owner = 0;
    acp::ProjectFile file;
    std::string text;
    acp::FileDone done;
  };
  void queueFile(fileRequest r);
  void askSensitiveWrite();
  void startAgent(const std::string& dir, const acp::Agent& agent);
  std::string agentName(int owner) const;
  void menuItems(std::vector<ui::MenuItem>& items);
  const agentWindow* top() const;
  const agentWindow* byID(int id) const;
  // wakeOnce wakes the loop unless a wake-up from the agents is already on
  // its way: a flood of updates costs the loop one turn, not one per update.
  void wakeOnce();
  void showPermission(const agentWindow& a, const std::shared_ptr<acp::Permission>& p);
  std::string projectDir() const;
  Result<acp::ProjectFile> locate(const std::string& path) const;
  Status writeLocated(const acp::ProjectFile& f, const std::string& text);
  std::shared_ptr<editor::View> openView(const std::string& canonical) const;
  // answerPermission answers the question whose dialog closed: the option
  // chosen, or a dismissal (never an allow).
  void answerPermission(const std::shared_ptr<acp::Permission>& p, const std::string& optionId);

  Host& host_;
  Documents& documents_;
  Preferences& preferences_;
  std::map<ui::Window*, agentWindow> agents_;
  int nextID_ = 0;
  pendingPermissions permissions_;
  // The question on screen: its window, and its dialog while it is open.
  struct {
    int owner = 0;
    std::weak_ptr<ui::Dialog> dialog;
  } asking_;
  std::atomic<bool> woken_{false};
  std::mutex filesMu_;  // guards files_
  std::vector<fileRequest> files_;
  // Sensitive writes waiting for the user's word (this thread only).
  std::deque<sensitiveWrite> sensitive_;
  bool askingWrite_ = false;
  // The project agents the user agreed to start in this run.
  std::vector<acp::Agent> trusted_;
  // Wakes the loop for the spinners' next frame; made with the first agent.
  std::unique_ptr<Alarm> frames_;
  // Last, so that it is joined first: its jobs answer agents, never this.
  acp::FileReader reader_;
};

}  // namespace velto::app
