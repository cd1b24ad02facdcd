#include "core/app/agents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/acp/agents.h"
#include "core/app/dialogs.h"
#include "core/app/preferences.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/buffer/buffer.h"
#include "core/ui/dialog.h"
#include "core/ui/listbox.h"

namespace velto::app {

namespace {

constexpr std::size_t kMentionFiles = 5000;
constexpr std::size_t kStatusLogLines = 8;
// How many sensitive writes may wait for the user's word at once.
constexpr std::size_t kSensitiveWaiting = 16;

// Goes depth first and collects regular files. Entries are sorted by name first, so that the cut
// at the file limit falls at the same place each time the tree is the same.
void walk(const std::string& root, const std::string& dir, std::vector<acp::Mention>& out) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  // The error code form is used so that a directory that cannot be read ends the loop instead of
  // throwing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    if (out.size() >= kMentionFiles) return;
    std::error_code sec;
    // The status is that of a link itself, not of its target. A link is thus neither a directory
    // nor a regular file here and is left out, which also keeps the walk from running in circles.
    auto st = e.symlink_status(sec);
    if (sec) continue;
    std::string p = e.path().string();
    if (std::filesystem::is_directory(st)) {
      // Only a directory of this name is skipped; a plain file called .git is listed like any
      // other.
      if (e.path().filename() == ".git") continue;
      walk(root, p, out);
    } else if (std::filesystem::is_regular_file(st)) {
      auto rel = path::Rel(root, p);
      out.push_back({rel ? *rel : p, p});
    }
  }
}

buffer::Position positionOf(std::string_view text, std::size_t off) {
  std::string_view head = text.substr(0, off);
  std::size_t nl = head.rfind('\n');
  int line = static_cast<int>(CountLineFeeds(head));
  std::size_t from = nl == std::string_view::npos ? 0 : nl + 1;
  return {line, CharCol(static_cast<int>(utf8::RuneCount(head.substr(from))))};
}

bool continuation(std::string_view s, std::size_t i) {
  return i < s.size() && utf8::IsContinuation(s[i]);
}

// replaceText makes the buffer hold text as one undoable edit that spans
// only what differs, so a small change to a large file costs little.
void replaceText(buffer::Buffer& buf, const std::string& text) {
  buffer::Normalized n = buffer::Normalize(text);
  // An edit of the text cannot express another line ending, final newline or byte order mark, so a
  // change in any of them replaces the whole content.
  if (n.crlf != buf.CRLF() || n.finalNewline != buf.FinalNewline() || n.bom != buf.BOM()) {
    buf.SetText(text);  // the file's form changes too
    return;
  }
  std::string old;
  // Joined with plain line feeds, so that the old text compares byte for byte with the normalized
  // new one.
  buf.Store().AppendAll(old, "\n");
  std::string_view a = old, b = n.text;
  std::size_t limit = std::min(a.size(), b.size());
  std::size_t prefix = 0;
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  while (prefix > 0 && (continuation(a, prefix) || continuation(b, prefix))) --prefix;
  if (prefix == a.size() && prefix == b.size()) return;
  // The common end may use only what the common start left over, or the two would overlap. From
  // "aa" to "aaa" the start takes both bytes, the end none, and one "a" is inserted.
  std::size_t suffix = 0;
  while (suffix < limit - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && (continuation(a, a.size() - suffix) || continuation(b, b.size() - suffix))) --suffix;
  buf.ReplaceRange(positionOf(a, prefix), positionOf(a, a.size() - suffix),
                   b.substr(prefix, b.size() - suffix - prefix));
}

}  // namespace

// Answers false when this agent already has its full number of questions waiting; the caller must
// then answer the permission itself. The bound is per agent, so one agent cannot use up the places
// of another.
bool pendingPermissions::add(Entry e) {
  std::lock_guard lock(mu_);
  std::size_t& n = count_[e.first];
  if (n >= PerAgent) return false;
  ++n;
  waiting_.push_back(std::move(e));
  return true;
}

// Hands out the oldest question and marks one as being asked under the same lock. Until done is
// called it hands out nothing more, so each question taken needs one call of done.
std::optional<pendingPermissions::Entry> pendingPermissions::take() {
  std::lock_guard lock(mu_);
  if (asking_ || waiting_.empty()) return std::nullopt;
  Entry e = std::move(waiting_.front());
  waiting_.pop_front();
  // The question on screen no longer counts against its agent's bound, and agents with nothing
  // waiting leave no entry behind.
  if (--count_[e.first] == 0) count_.erase(e.first);
  asking_ = true;
  return e;
}

void pendingPermissions::done() {
  std::lock_guard lock(mu_);
  asking_ = false;
}

// Takes one agent's questions out and returns them for the caller to answer without the lock. The
// partition is stable, so the other agents' questions keep their order. A question already taken
// is not among them.
std::vector<pendingPermissions::Entry> pendingPermissions::drop(int owner) {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  auto keep = std::stable_partition(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.first != owner; });
  out.assign(std::make_move_iterator(keep), std::make_move_iterator(waiting_.end()));
  waiting_.erase(keep, waiting_.end());
  count_.erase(owner);
  return out;
}

Agents::Agents(Host& host, Documents& documents, Preferences& preferences)
    : host_(host), documents_(documents), preferences_(preferences) {
  auto& c = host.Commands();
  c.Add({.Id = "agent.cancel",
         .Key = "Esc",
         .Action = [this] { CancelAgentTurn(); },
         .Enabled = [this] { return AgentTurnRunning(); },
         .Via = Route::Content});
  c.Add({.Id = "agent.createFile",
         .Action = [this] { CreateAgentsFile(); },
         .Enabled = [this] { return HasNoAgentsFile(); }});
  c.Add({.Id = "agent.status", .Action = [this] { AgentStatus(); }});
  host.SetMenuItems(DynamicMenu::Agent, [this](std::vector<ui::MenuItem>& items) { menuItems(items); });
  // File requests run before the titles and frames are brought up to date, all within one turn of
  // the loop.
  host.OnTick(TickStep::AgentTitles, [this] {
    // Cleared first: an update from here on wakes the loop again.
    woken_ = false;
    RunFileRequests();
    RefreshAgentTitles();
    Animate();
  });
  host.OnTick(TickStep::AgentPermissions, [this] { AskNextPermission(); });
  host.OnQuit([this] { CloseAgents(); });
}

// After a normal quit the windows are closed already and this finds nothing to do.
Agents::~Agents() { CloseAgents(); }

std::string Agents::projectDir() const {
  const auto& wd = host_.ProjectDir();
  return wd ? *wd : ".";
}

// The agents file is read each time the items are built, so an edit to it shows without a restart.
// An error or an empty list gives an item that can be seen but not chosen.
void Agents::menuItems(std::vector<ui::MenuItem>& items) {
  auto agents = acp::Load(projectDir(), host_.Profile());
  auto inert = [](std::string label) {
    ui::MenuItem m;
    m.Label = std::move(label);
    m.Enabled = [] { return false; };
    return m;
  };
  if (!agents) {
    items.push_back(inert("(the agents file has an error)"));
  } else if (agents->empty()) {
    items.push_back(inert("(no agents configured)"));
  } else {
    for (const auto& a : *agents) {
      ui::MenuItem m;
      m.Label = a.Project ? a.Name + " (project)" : a.Name;
      // Name and origin are copied, since the list of agents ends with this method; NewAgent looks
      // the agent up again when the item is chosen.
      m.Action = [this, name = a.Name, project = a.Project] { NewAgent(name, project); };
      items.push_back(std::move(m));
    }
  }
  items.push_back(ui::MenuItem::Sep());
  auto& c = host_.Commands();
  for (auto [label, id] : {std::pair{"~C~ancel turn", "agent.cancel"}, {"Create agents ~f~ile", "agent.createFile"},
                           {"Agent ~s~tatus", "agent.status"}}) {
    if (auto item = c.Item(label, id)) items.push_back(std::move(*item));
  }
}

void Agents::NewAgent(const std::string& name, bool fromProject) {
  std::string dir = projectDir();
  auto agents = acp::Load(dir, host_.Profile());
  if (!agents) {
    host_.ShowMessage("Agents", agents.error().Text());
    return;
  }
  auto named = [&](bool exact) {
    return std::find_if(agents->begin(), agents->end(), [&](const acp::Agent& a) {
      return a.Name == name && (!exact || a.Project == fromProject);
    });
  };
  auto found = named(true);
  if (found == agents->end()) found = named(false);
  if (found == agents->end()) {
    host_.ShowMessage("Agents", "No agent called " + Quote(name) +
                                    " is configured.\n\nAgent \u25b8 Agent status lists the ones that are.");
    return;
  }
  const acp::Agent& a = *found;
  if (!a.Project || std::find(trusted_.begin(), trusted_.end(), a) != trusted_.end()) {
    startAgent(dir, a);
    return;
  }
  // The project's file names a program to run: the user sees which, once.
  std::string text = "This project's agents file starts " + Quote(a.Name) + " as\n\n  " +
                     unicode::Sanitize(a.CommandLine(), unicode::Policy::Shown);
  for (const auto& [k, v] : a.Env) text += "\n  with " + unicode::Sanitize(k + "=" + v, unicode::Policy::Shown);
  if (!a.Cwd.empty()) text += "\n  in " + unicode::Sanitize(a.Cwd, unicode::Policy::Shown);
  text += "\n\nStart it?";
  host_.PushModal(NewAllowDialog("Agent", text, "~S~tart", host_.ScreenRect()),
                  [this, dir, a](int result) {
                    if (result != ui::ResultOK) return;
                    trusted_.push_back(a);
                    startAgent(dir, a);
                  });
}

void Agents::startAgent(const std::string& dir, const acp::Agent& agent) {
  int id = ++nextID_;
  acp::Options o;
  o.Client = {host_.Profile().Slug, host_.Profile().Name, ""};
  o.OnUpdate = [this] { wakeOnce(); };
  o.OnPermission = [this, id](std::shared_ptr<acp::Permission> p) {
    // An agent that floods questions gets them turned down past the bound
    // (never allowed); the user can stop it from the one on screen.
    if (!permissions_.add({id, p})) p->Dismiss();
    wakeOnce();
  };
  o.ReadTextFile = [this, id](const std::string& p, acp::FileDone done) {
    queueFile({id, false, p, "", std::move(done)});
  };
  o.WriteTextFile = [this, id](const std::string& p, const std::string& text, acp::FileDone done) {
    queueFile({id, true, p, text, std::move(done)});
  };
  o.ReadForPrompt = [this](const std::string& p) { return ReadForAgent(p); };
  auto session = acp::Start(dir, agent, std::move(o));
  if (!session) {
    host_.ShowMessage("Agents", session.error().Text());
    return;
  }
  auto view = std::make_shared<panes::AgentView>(*session);
  view->OnCopy = [this](const std::string& text) { CopyFromAgent(text); };
  view->OnPaste = [this] { return host_.Clipboard()->Text(); };
  view->Files = [this] { return ProjectFiles(); };
  view->now = [this] { return host_.Now(); };
  auto window = ui::NewWindow(unicode::Sanitize(view->Title(), unicode::Policy::Shown), view);
  ui::Window* raw = window.get();
  window->OnClose = [this, raw] {
    CloseAgent(raw);
    return true;
  };
  agents_[raw] = {id, *session, view, window};
  host_.OpenWindow(window);
}

// Null when no window is active or the active one is not an agent's. The pointer leads into
// agents_ and is good only until that entry is erased.
const Agents::agentWindow* Agents::top() const {
  auto w = host_.Desktop().Active();
  if (!w) return nullptr;
  auto it = agents_.find(w.get());
  return it == agents_.end() ? nullptr : &it->second;
}

const Agents::agentWindow* Agents::byID(int id) const {
  for (const auto& [w, a] : agents_)
    if (a.id == id) return &a;
  return nullptr;
}

// The exchange returns the old value, so only the first of many updates wakes the loop. The tick
// step clears the flag before it does its work, and an update that comes during the work therefore
// causes another turn.
void Agents::wakeOnce() {
  if (!woken_.exchange(true)) host_.Wake();
}

std::shared_ptr<panes::AgentView> Agents::ActiveAgent() const {
  const agentWindow* a = top();
  return a ? a->view : nullptr;
}

std::shared_ptr<acp::Session> Agents::ActiveSession() const {
  const agentWindow* a = top();
  return a ? a->session : nullptr;
}

bool Agents::AgentTurnRunning() const {
  const agentWindow* a = top();
  return a && a->session->Running();
}

void Agents::CancelAgentTurn() {
  if (const agentWindow* a = top()) a->session->Cancel();
}

bool Agents::HasNoAgentsFile() const { return !acp::Exists(projectDir(), host_.Profile()); }

void Agents::CreateAgentsFile() {
  preferences_.CreateProjectFile("Agents", acp::ErrExists,
                                 [this](const std::string& dir) { return acp::Create(dir, host_.Profile()); });
}

std::string Agents::StatusText() const {
  std::string dir = projectDir();
  std::vector<std::string> lines;
  lines.push_back("Agents file: " + acp::ProjectPath(dir, host_.Profile()));
  std::string user = acp::UserPath(host_.Profile());
  if (!user.empty()) lines.push_back("Your own:    " + user);
  lines.push_back("");
  auto agents = acp::Load(dir, host_.Profile());
  if (!agents) {
    lines.push_back("The agents could not be read:");
    lines.push_back("  " + agents.error().Text());
  } else if (agents->empty()) {
    lines.push_back("No agents are configured.");
    lines.push_back("Agent \u25b8 Create agents file writes one to start from.");
  } else {
    lines.push_back(std::to_string(agents->size()) + " configured:");
    for (const auto& a : *agents) {
      lines.push_back("  " + a.Name + (a.Project ? " (project)" : ""));
      lines.push_back("    " + a.CommandLine());
    }
  }
  if (const agentWindow* a = top()) {
    const acp::Session& s = *a->session;
    lines.push_back("");
    lines.push_back("This window \u2014 " + s.AgentName() + ":");
    auto info = s.AgentInfo();
    if (!info.Name.empty()) {
      std::string prog = info.Name + " " + info.Version;
      while (!prog.empty() && prog.back() == ' ') prog.pop_back();
      lines.push_back("  program: " + prog);
    }
    if (auto err = s.Err()) {
      lines.push_back("  stopped: " + err->Text());
    } else if (!s.Ready()) {
      lines.push_back("  starting\u2026");
    } else if (s.Running()) {
      lines.push_back("  a turn is running");
    } else {
      lines.push_back("  ready");
    }
    auto usage = s.Usage();
    if (usage.Size > 0) lines.push_back(fmt::format("  context: {} of {}", usage.Used, usage.Size));
    // An agent that does not read shows here before its bound stops it.
    if (std::size_t n = s.Unsent(); n > 0) lines.push_back("  " + Plural(n, "byte") + " wait to be sent to it");
    if (int n = s.Unknown(); n > 0) lines.push_back(fmt::format("  {} updates this editor does not understand", n));
    if (auto u = s.Unreadable(); !u.empty()) {
      lines.push_back("  the last one it could not read \u2014 " + u);
      lines.push_back("  set VELTO_ACP_TRACE=<file> and start the editor again to see the wire");
    }
    auto commands = s.Commands();
    if (!commands.empty()) {
      lines.push_back("  commands \u2014 type / in the box to pick one:");
      for (const auto& c : commands) {
        std::string l = "    /" + c.Name;
        if (!c.Description.empty()) l += " \u2014 " + c.Description;
        if (c.TakesInput() && !c.Hint().empty()) l += " <" + c.Hint() + ">";
        lines.push_back(l);
      }
    }
    auto log = s.Log();
    if (!log.empty()) {
      lines.push_back("");
      lines.push_back("What it said on standard error:");
      std::size_t from = log.size() > kStatusLogLines ? log.size() - kStatusLogLines : 0;
      for (std::size_t i = from; i < log.size(); ++i) lines.push_back("  " + log[i]);
    }
  }
  // The lines may hold what the agent sent: no control characters pass.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += unicode::Sanitize(lines[i], unicode::Policy::Shown);
  }
  return out;
}

void Agents::AgentStatus() { host_.ShowMessage("Agent status", StatusText()); }

void Agents::RefreshAgentTitles() {
  for (auto& [w, a] : agents_) {
    std::string t = unicode::Sanitize(a.view->Title(), unicode::Policy::Shown);
    if (a.window->Title() != t) a.window->SetTitle(t);
  }
}

// Sets one alarm for the earliest frame that any agent view wants. When it rings, the tick step
// comes back here and sets the next; with no frame wanted, no alarm is set.
void Agents::Animate() {
  std::optional<Host::Clock::time_point> next;
  for (const auto& [w, a] : agents_) {
    if (auto t = a.view->NextFrame()) next = next ? std::min(*next, *t) : *t;
  }
  if (!next) return;
  if (!frames_) frames_ = std::make_unique<Alarm>([this] { wakeOnce(); });
  // The wait is measured on the host's clock and added to the alarm's own, since the two clocks
  // need not agree. A frame due 80 ms after the host's now is thus set 80 ms after the alarm's.
  frames_->Set(Alarm::Clock::now() + (*next - host_.Now()));
}

// The dialog on screen is held weakly, so lock succeeds only while it exists, and no further
// question is taken meanwhile.
void Agents::AskNextPermission() {
  if (auto d = asking_.dialog.lock()) {
    // The agent asking stopped or went: its question goes with it.
    const agentWindow* a = byID(asking_.owner);
    // A dialog that is already done is left alone, so it is not closed a second time.
    if ((!a || a->session->Stopped()) && !d->Done()) {
      d->Close(ui::ResultCancel);
      host_.Wake();  // the loop settles the closed dialog on its next turn
    }
    return;
  }
  while (auto next = permissions_.take()) {
    const agentWindow* a = byID(next->first);
    auto& p = next->second;
    if (a && !a->session->Stopped() && !p->Options.empty()) {
      asking_.owner = next->first;
      showPermission(*a, p);
      return;
    }
    // A question whose agent is gone or stopped, or that offers no option, is cancelled without
    // being shown. The slot must be released as well, or take would hand out nothing from then on.
    p->Cancel();
    permissions_.done();
  }
}

void Agents::showPermission(const agentWindow& a, const std::shared_ptr<acp::Permission>& p) {
  // Few options that fit on a line are buttons; more go in a list of at
  // most a screenful, so that nothing is drawn past the dialog.
  constexpr std::size_t kMaxButtons = 6;
  const std::string stopLabel = "~S~top agent", chooseLabel = "~C~hoose";
  ui::Rect screen = host_.ScreenRect();
  std::vector<std::string> names;
  int total = 0, longest = 0;
  for (const auto& o : p->Options) {
    names.push_back(unicode::Sanitize(o.Name, unicode::Policy::Shown));
    total += ui::ButtonWidth(names.back()) + 2;
    longest = std::max(longest, ui::LabelWidth(names.back()));
  }
  total += ui::ButtonWidth(stopLabel);
  bool buttons = names.size() <= kMaxButtons && total + 6 <= std::max(screen.W - 4, 48);
  int width = buttons ? std::max(total + 6, 48) : std::max(longest + 10, 48);
  width = std::min(width, std::max(screen.W - 4, 30));
  std::vector<std::string> lines{unicode::Fit(unicode::Sanitize(p->Title, unicode::Policy::Shown), width - 6)};
  if (!p->Detail.empty()) {
    lines.push_back("");
    lines.push_back("  " + unicode::Fit(unicode::Sanitize(p->Detail, unicode::Policy::Shown), width - 8));
  }
  int n = static_cast<int>(lines.size());
  int listH = buttons ? 0 : std::clamp(screen.H - n - 7, 1, static_cast<int>(names.size()));
  int height = n + 6 + (buttons ? 0 : listH + 1);
  auto d = ui::NewDialog("Agent");
  d->SetBounds({(screen.W - width) / 2, (screen.H - height) / 2, width, height});
  for (int i = 0; i < n; ++i) {
    auto l = ui::NewLabel(lines[static_cast<std::size_t>(i)]);
    l->SetBounds(d->Layout(3, 2 + i, width - 6, 1));
    d->Add(l);
  }
  // What closing the dialog leads to: an option chosen, the agent stopped,
  // or a command the user pressed (Alt-X, Ctrl-W) run once the dialog is gone.
  struct outcome {
    std::string chosen;
    bool stop = false;
    std::string command;
  };
  auto out = std::make_shared<outcome>();
  ui::Dialog* raw = d.get();
  int row = n + 3;
  std::vector<std::pair<std::string, std::function<void()>>> buttonRow;
  if (buttons) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      buttonRow.emplace_back(names[i], [raw, out, id = p->Options[i].OptionId] {
        out->chosen = id;
        raw->Close(ui::ResultOK);
      });
    }
  } else {
    auto list = ui::NewListBox(names);
    list->SetBounds(d->Layout(3, n + 3, width - 6, listH));
    list->OnChoose = [raw, out, p](int i) {
      if (i < 0 || static_cast<std::size_t>(i) >= p->Options.size()) return;
      out->chosen = p->Options[static_cast<std::size_t>(i)].OptionId;
      raw->Close(ui::ResultOK);
    };
    d->Add(list);
    row = n + 4 + listH;
    buttonRow.emplace_back(chooseLabel, [list] { list->Choose(); });
  }
  buttonRow.emplace_back(stopLabel, [raw, out] {
    out->stop = true;
    raw->Close(ui::ResultCancel);
  });
  int rowWidth = -2;
  for (const auto& [label, action] : buttonRow) rowWidth += ui::ButtonWidth(label) + 2;
  int x = std::max(1, (width - rowWidth) / 2);
  for (std::size_t i = 0; i < buttonRow.size(); ++i) {
    auto b = ui::NewButton(buttonRow[i].first, buttonRow[i].second);
    b->Default = i == 0;
    int bw = ui::ButtonWidth(buttonRow[i].first);
    b->SetBounds(d->Layout(x, row, bw, 1));
    d->Add(b);
    x += bw + 2;
  }
  d->SetFocus(n);
  // Quitting and closing a window get through a question: it is dismissed
  // first, and the command runs once the dialog is gone.
  d->OnKey = [raw, out](const term::KeyEvent& ev) {
    bool quit = ev.key == term::Key::Rune && (ev.ch == U'x' || ev.ch == U'X') && ev.Has(term::ModAlt);
    if (!quit && ev.key != term::Key::CtrlW) return false;
    out->command = quit ? "file.exit" : "file.close";
    raw->Close(ui::ResultCancel);
    return true;
  };
  asking_.dialog = d;
  host_.PushModal(d, [this, p, out, owner = a.id](int) {
    answerPermission(p, out->chosen);
    if (out->stop) {
      if (const agentWindow* w = byID(owner)) CloseAgent(w->window.get());
    }
    if (!out->command.empty()) host_.Commands().Run(out->command);
  });
}

// An empty id means that no option was chosen, whether by closing the dialog, stopping the agent
// or pressing a command key. In both cases the slot is released and the loop woken, so that the
// next waiting question can appear.
void Agents::answerPermission(const std::shared_ptr<acp::Permission>& p, const std::string& optionId) {
  if (optionId.empty()) {
    p->Dismiss();
  } else {
    p->Answer(optionId);
  }
  asking_ = {};
  permissions_.done();
  host_.Wake();
}

void Agents::CloseAgent(ui::Window* w) {
  auto it = agents_.find(w);
  if (it == agents_.end()) return;
  // The copy keeps session, view and window alive to the end of this method, after the map and the
  // desktop have let go of them.
  agentWindow a = it->second;
  // Only this window's own waiting questions are answered; the others stay.
  for (auto& e : permissions_.drop(a.id)) e.second->Cancel();
  // The requests are moved out under the lock and answered after it is released, so a callback
  // that queues another request does not block on the same lock.
  std::vector<fileRequest> mine;
  {
    std::lock_guard lock(filesMu_);
    auto keep = std::stable_partition(files_.begin(), files_.end(), [&](const fileRequest& r) { return r.owner != a.id; });
    mine.assign(std::make_move_iterator(keep), std::make_move_iterator(files_.end()));
    files_.erase(keep, files_.end());
  }
  for (auto& r : mine) r.done(Fail(Error("the agent's window was closed")));
  // Writes that wait for the user's word have left files_ and need a pass of their own; without it
  // their callbacks would never be called.
  for (auto it = sensitive_.begin(); it != sensitive_.end();) {
    if (it->owner != a.id) {
      ++it;
      continue;
    }
    it->done(Fail(Error("the agent's window was closed")));
    it = sensitive_.erase(it);
  }
  (void)a.session->Close();
  agents_.erase(it);
  host_.Desktop().Remove(w);
}

void Agents::CloseAgents() {
  // CloseAgent erases the entry it is given, so the loop takes the first one afresh each time
  // instead of keeping an iterator.
  while (!agents_.empty()) {
    auto it = agents_.begin();
    ui::Window* w = it->first;
    CloseAgent(w);
  }
}

void Agents::CopyFromAgent(const std::string& text) {
  host_.Clipboard()->SetText(text);
  std::size_t lines = CountLineFeeds(text) + 1;
  host_.Message("Copied " + Plural(lines, "line"));
}

std::vector<acp::Mention> Agents::ProjectFiles() const {
  std::vector<acp::Mention> out;
  std::string dir = projectDir();
  walk(dir, dir, out);
  return out;
}

// Wakes the loop for each request rather than through wakeOnce; the lock is released before the
// wake.
void Agents::queueFile(fileRequest r) {
  {
    std::lock_guard lock(filesMu_);
    files_.push_back(std::move(r));
  }
  host_.Wake();
}

void Agents::RunFileRequests() {
  std::vector<fileRequest> todo;
  {
    std::lock_guard lock(filesMu_);
    // The whole queue is taken at once and served without the lock. Requests that arrive meanwhile
    // wait for the next turn.
    todo.swap(files_);
  }
  for (auto& r : todo) {
    auto f = locate(r.path);
    if (!f) {
      r.done(Fail(f.error()));
    } else if (!r.write) {
      // Unsaved text in an open editor is what the agent gets, so that it works on what the user
      // sees. An unmodified buffer is read from disk like a closed file.
      if (auto v = openView(f->Path); v && v->Buffer().Modified()) {
        r.done(v->Buffer().Text());
      } else {
        // The callback goes along with the file: the reader answers this request, not this loop.
        reader_.Read(projectDir(), std::move(*f), acp::MaxDiskRead, std::move(r.done));
      }
    } else if (!f->Sensitive.empty()) {
      // A write past the bound is refused with an error, so the agent gets an answer and the queue
      // cannot grow without end.
      if (sensitive_.size() >= kSensitiveWaiting) {
        r.done(Fail(Errorf("{} writes wait for the user's word already; {} is not written", kSensitiveWaiting,
                           f->Rel)));
      } else {
        sensitive_.push_back({r.owner, std::move(*f), std::move(r.text), std::move(r.done)});
      }
    } else {
      auto st = writeLocated(*f, r.text);
      // A write has no text to return, so success is an empty string.
      r.done(st ? Result<std::string>(std::string()) : Result<std::string>(Fail(st.error())));
    }
  }
  // Called even when no request came in, because this is also how the next question follows after
  // one has been answered.
  askSensitiveWrite();
}

// The fallback serves a write whose agent's window is no longer there.
std::string Agents::agentName(int owner) const {
  for (const auto& [w, a] : agents_) {
    if (a.id == owner) return a.session->AgentName();
  }
  return "An agent";
}

// askSensitiveWrite asks about the next sensitive write, one at a time. The
// answer covers that one write only: no earlier answer, the agent's own
// "allow always" included, stands for it.
void Agents::askSensitiveWrite() {
  if (askingWrite_ || sensitive_.empty()) return;
  auto w = std::make_shared<sensitiveWrite>(std::move(sensitive_.front()));
  sensitive_.pop_front();
  askingWrite_ = true;
  std::string text = Quote(agentName(w->owner)) + " asks to write\n\n  " +
                     unicode::Sanitize(w->file.Rel, unicode::Policy::Shown) + "\n\n" + w->file.Sensitive +
                     "\n\nAllow this one write?";
  host_.PushModal(NewAllowDialog("Agent", text, "~W~rite", host_.ScreenRect()), [this, w](int result) {
    askingWrite_ = false;
    if (result == ui::ResultOK) {
      auto st = writeLocated(w->file, w->text);
      w->done(st ? Result<std::string>(std::string()) : Result<std::string>(Fail(st.error())));
    } else {
      w->done(Fail(Errorf("the user did not allow writing {}", w->file.Rel)));
    }
    host_.Wake();
  });
}

Result<acp::ProjectFile> Agents::locate(const std::string& p) const {
  auto f = acp::Locate(projectDir(), p, host_.Profile().ProjectDir());
  // Only the beginning of a file still loading is in its window: neither
  // it nor the file under it is the text the user will have.
  if (f)
    if (auto v = openView(f->Path); v && v->Buffer().Loading())
      return Fail(Errorf("{} is still loading in the editor; ask again once it is open", f->Rel));
  return f;
}

// Expects a path that is already canonical, because the buffers' paths are made canonical before
// they are compared; two spellings of one file then match. Windows that are not editors and
// buffers without a path are passed over.
std::shared_ptr<editor::View> Agents::openView(const std::string& canonical) const {
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = std::dynamic_pointer_cast<editor::View>(w->Content());
    if (!v || v->Buffer().Path().empty()) continue;
    if (path::CanonicalPath(v->Buffer().Path()) == canonical) return v;
  }
  return nullptr;
}

// Reads on the caller's own turn instead of through the queue, with the same rule that unsaved
// text goes before the disk.
Result<std::string> Agents::ReadForAgent(const std::string& p) {
  auto f = locate(p);
  if (!f) return Fail(f.error());
  if (auto v = openView(f->Path); v && v->Buffer().Modified()) return v->Buffer().Text();
  return acp::ReadInside(projectDir(), *f, acp::MaxDiskRead);
}

Status Agents::WriteForAgent(const std::string& p, const std::string& text) {
  auto f = locate(p);
  if (!f) return Fail(f.error());
  // This call has to answer at once and cannot wait for a dialog, so a sensitive file is refused.
  // Only the queued way leads to the user's question.
  if (!f->Sensitive.empty()) return Fail(Errorf("{} is written only when the user allows it: {}", f->Rel, f->Sensitive));
  return writeLocated(*f, text);
}

// Does not look at whether the file is sensitive: callers must have settled that first. An open
// file is changed in its buffer even when it had no unsaved edits, and the disk is written only
// when no editor shows it.
Status Agents::writeLocated(const acp::ProjectFile& f, const std::string& text) {
  if (auto v = openView(f.Path)) {
    // One undoable edit; the file on disk waits for the user's save.
    replaceText(v->Buffer(), text);
    // The edit is made on the buffer directly, so the view's change callback is called here for
    // those that listen to it.
    if (v->OnChange) v->OnChange();
    host_.Wake();
    return {};
  }
  return acp::WriteInside(projectDir(), f, text);
}

}  // namespace velto::app
