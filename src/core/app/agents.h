// Agents keeps the agent windows: starting an agent from the Agent menu,
// asking its permission questions one at a time, serving its file reads
// and writes through the open buffers on this thread, the status report,
// the first agents file, and closing agents with their windows and at quit.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/acp/session.h"
#include "core/acp/view.h"
#include "core/app/documents.h"
#include "core/app/host.h"

namespace velto::app {

class Preferences;

// pendingPermissions is the queue of questions waiting to be asked, each
// with the window that asked it.
class pendingPermissions {
 public:
  using Entry = std::pair<int, std::shared_ptr<acp::Permission>>;
  void add(Entry e);
  // take answers the next question unless one is being asked.
  std::optional<Entry> take();
  void done();
  std::vector<Entry> drain();

 private:
  std::mutex mu_;
  std::deque<Entry> waiting_;
  bool asking_ = false;
};

class Agents {
 public:
  Agents(Host& host, Documents& documents, Preferences& preferences);
  ~Agents();
  Agents(const Agents&) = delete;
  Agents& operator=(const Agents&) = delete;

  void NewAgent(const std::string& name);
  void CancelAgentTurn();
  bool agentTurnRunning() const;
  void CreateAgentsFile();
  bool hasNoAgentsFile() const;
  void AgentStatus();
  // statusText is the status report's text.
  std::string statusText() const;
  void refreshAgentTitles();
  void askNextPermission();
  void closeAgent(ui::Window* w);
  void closeAgents();
  std::vector<acp::Mention> projectFiles() const;
  void copyFromAgent(const std::string& text);
  // activeAgent is the view of the top window when it is an agent window.
  std::shared_ptr<acp::View> activeAgent() const;
  std::shared_ptr<acp::Session> activeSession() const;
  std::size_t Count() const { return agents_.size(); }

  // readForAgent and writeForAgent run on this (the user-interface) thread.
  Result<std::string> readForAgent(const std::string& path);
  Status writeForAgent(const std::string& path, const std::string& text);
  // runFileRequests carries out the agents' waiting file requests.
  void runFileRequests();

 private:
  struct agentWindow {
    int id = 0;
    std::shared_ptr<acp::Session> session;
    std::shared_ptr<acp::View> view;
    std::shared_ptr<ui::Window> window;
  };
  struct fileRequest {
    int owner = 0;
    bool write = false;
    std::string path, text;
    acp::FileDone done;
  };
  void queueFile(fileRequest r);
  void menuItems(std::vector<ui::MenuItem>& items);
  const agentWindow* top() const;
  std::string projectDir() const;
  Result<std::string> insideProject(const std::string& path) const;
  std::shared_ptr<editor::View> openView(const std::string& canonical) const;
  void answerPermission(const std::shared_ptr<acp::Permission>& p, const std::string& optionId);

  Host& host_;
  Documents& documents_;
  Preferences& preferences_;
  std::map<ui::Window*, agentWindow> agents_;
  int nextID_ = 0;
  pendingPermissions permissions_;
  std::mutex filesMu_;  // guards files_
  std::vector<fileRequest> files_;
};

}  // namespace velto::app
