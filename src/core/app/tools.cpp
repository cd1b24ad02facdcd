#include "core/app/tools.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/preferences.h"
#include "core/app/terminals.h"
#include "core/app/tree.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/ui/painter.h"

namespace velto::app {

std::set<char32_t> TakenHotKeys(const std::vector<ui::Menu>& menus) {
  std::set<char32_t> taken;
  for (const auto& m : menus) {
    // A label without a hot key gives 0, which must not enter the set.
    if (char32_t k = ui::SplitHotKey(m.Label).key) taken.insert(k);
  }
  return taken;
}

// Keeps a name whose own marked key is free; otherwise drops the mark and marks the first letter
// not yet taken. With 'b' taken, "Build" becomes "B~u~ild" and 'u' joins the set, so a later label
// cannot claim it. When no letter is free the plain name comes back without a hot key.
std::string HotKeyLabel(const std::string& name, std::set<char32_t>& taken) {
  ui::HotKey h = ui::SplitHotKey(name);
  if (h.key != 0 && !taken.contains(h.key)) {
    taken.insert(h.key);
    return name;
  }
  const std::u32string& plain = h.text;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    char32_t lower = unicode::ToLower(plain[i]);
    if (!unicode::IsLetter(plain[i]) || taken.contains(lower)) continue;
    taken.insert(lower);
    return utf8::Encode(plain.substr(0, i)) + "~" + utf8::EncodeRune(plain[i]) + "~" + utf8::Encode(plain.substr(i + 1));
  }
  return utf8::Encode(plain);
}

// The figures are a snapshot: Count and Rows agree with each other between updates even while the
// run goes on printing.
void OutputRows::Update(tools::Tally counts, bool finished) {
  ended_ = counts.Ended;
  dropped_ = counts.Dropped;
  finished_ = finished;
}

int OutputRows::Count() const {
  if (ended_ == 0) return finished_ ? 1 : 0;
  // With 1200 lines ended and 200 dropped this is 1001: the 1000 lines kept and one row that tells
  // of the dropped ones.
  return static_cast<int>(ended_ - dropped_) + (dropped_ > 0 ? 1 : 0);
}

std::vector<std::string> OutputRows::Rows(int first, int n) const {
  std::vector<std::string> out;
  const int end = std::min(first + n, Count());
  if (first >= end) return out;
  if (ended_ == 0) return {"(no output)"};
  const int header = dropped_ > 0 ? 1 : 0;
  int i = first;
  if (i < header) {
    out.push_back(fmt::format("\u2026 {} earlier lines dropped \u2026", dropped_));
    ++i;
  }
  if (run_ && i < end) {
    // Lines the run has dropped since the update come back empty.
    auto lines = run_->Lines(dropped_ + static_cast<std::uint64_t>(i - header), static_cast<std::size_t>(end - i));
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  // The caller gets the full number of rows it was promised: with no run attached, or fewer lines
  // returned, the rest are blank.
  out.resize(static_cast<std::size_t>(end - first));
  return out;
}

// The callbacks registered here capture this object, so it must still exist whenever the host
// calls one of them.
Tools::Tools(Host& host, Documents& documents, ProjectTree& tree, Preferences& preferences, Terminals& terminals)
    : host_(host), documents_(documents), tree_(tree), preferences_(preferences), terminals_(terminals) {
  Commands& c = host.Commands();
  c.Add({.Id = "tools.create",
         .Action = [this] { CreateTools(); },
         .Enabled = [this] { return !HasProjectTools(); }});
  c.Add({.Id = "tools.open", .Action = [this] { OpenTools(); }, .Enabled = [this] { return HasProjectTools(); }});
  host.SetMenuItems(DynamicMenu::Tools, [this](std::vector<ui::MenuItem>& items) { items = ToolItems(); });
  host.SetExtraMenus([this](std::set<char32_t> taken) { return ToolMenus(std::move(taken)); });
  host.OnTick(TickStep::RefreshToolMenus, [this] { RefreshToolMenus(); });
  host.OnTick(TickStep::RefreshToolOutput, [this] { RefreshRunningTool(); });
  host.OnTick(TickStep::ReloadAfterTool, [this] { ReloadAfterTools(); });
}

Tools::~Tools() {
  // The output dialog goes with us; its command must not outlive the editor.
  if (running_) {
    // The list box shares ownership of the rows and may outlive the run they read from, so they
    // are detached before the run is stopped and destroyed.
    running_->rows->Detach();
    running_->run->Stop();
  }
}

// The hot key mark is stripped because the title is compared with the menu names of tools as well
// as shown in messages.
std::string Tools::menuTitle() const { return ui::PlainLabel(host_.Profile().ToolsMenu); }

// Reads the tools file afresh on each call. If the directory or the file cannot be read, the menu
// gets one disabled item saying so instead of staying empty.
std::vector<ui::MenuItem> Tools::CommandItems(const std::string& menu) {
  std::vector<ui::MenuItem> items;
  const auto& wd = host_.ProjectDir();
  auto file = wd ? tools::Load(*wd, host_.Profile()) : Result<tools::File>(Fail(wd.error()));
  if (!file) {
    ui::MenuItem none;
    none.Label = "Cannot read tools";
    none.Enabled = [] { return false; };
    items.push_back(std::move(none));
    return items;
  }
  for (const auto& t : file->Tools) {
    if (t.Menu != menu) continue;
    ui::MenuItem it;
    it.Label = t.Name;
    // The tool is captured by value, since the loaded file is gone by the time the item is chosen.
    it.Action = [this, t] { RunTool(t); };
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<ui::MenuItem> Tools::ToolItems() {
  std::vector<ui::MenuItem> items = CommandItems(menuTitle());
  if (!items.empty()) items.push_back(ui::MenuItem::Sep());
  for (auto [label, id] : {std::pair{"~C~reate tools file", "tools.create"}, std::pair{"~O~pen tools file", "tools.open"}}) {
    if (auto it = host_.Commands().Item(label, id)) items.push_back(std::move(*it));
  }
  return items;
}

// Lists the default menu first, then the others in the order the tools first name them, without
// duplicates. The set of taken keys is this call's own copy and grows with each label, so the new
// menus do not share hot keys with one another either.
std::vector<ui::Menu> Tools::ToolMenus(std::set<char32_t> taken) {
  const auto& wd = host_.ProjectDir();
  if (!wd) return {};
  auto file = tools::Load(*wd, host_.Profile());
  if (!file) return {};
  std::vector<std::string> names = {file->DefaultMenu};
  for (const auto& t : file->Tools) {
    if (std::find(names.begin(), names.end(), t.Menu) == names.end()) names.push_back(t.Menu);
  }
  std::vector<ui::Menu> menus;
  for (const auto& name : names) {
    // Tools under this title are already shown by ToolItems.
    if (name == menuTitle()) continue;
    ui::Menu m;
    m.Label = HotKeyLabel(name, taken);
    m.OnOpen = [this, name](ui::Menu& self) { self.Items = CommandItems(name); };
    menus.push_back(std::move(m));
  }
  return menus;
}

// Compares existence, size and modification time in nanoseconds with the last stamp. A missing
// file keeps the default stamp, so its appearing or vanishing counts as a change too.
void Tools::RefreshToolMenus() {
  fileStamp st;
  if (const auto& wd = host_.ProjectDir()) {
    struct stat s;
    if (::stat(tools::Path(*wd, host_.Profile()).c_str(), &s) == 0) {
      st.exists = true;
      st.size = static_cast<long long>(s.st_size);
      st.modTime = static_cast<long long>(s.st_mtim.tv_sec) * 1'000'000'000LL + s.st_mtim.tv_nsec;
    }
  }
  if (st == toolsStamp_) return;
  toolsStamp_ = st;
  host_.RebuildMenus();
}

void Tools::RunTool(const tools::Tool& tool) {
  auto placeholders = tool.Placeholders();
  if (placeholders.empty()) {
    runFilledTool(tool, tool.Command);
    return;
  }
  ui::Rect screen = host_.ScreenRect();
  // Six rows are set aside and each value takes two: a screen 30 rows high fits (30 - 6) / 2 = 12
  // values. At least one is allowed however small the screen.
  int fit = std::max((screen.H - 6) / 2, 1);
  std::string name = ui::PlainLabel(tool.Name);
  if (static_cast<int>(placeholders.size()) > fit) {
    host_.ShowMessage(menuTitle(), fmt::format("{} asks for {} values, and only {} fit on a screen this tall.\n\n"
                                               "Make the terminal taller, or split the command into two tools.",
                                               name, placeholders.size(), fit));
    return;
  }
  std::vector<std::string> labels;
  for (const auto& p : placeholders) labels.push_back(p.Label);
  // Values are remembered under the tool's name and offered again next time; cancelling leaves the
  // earlier ones as they were.
  auto d = std::make_shared<ParametersDialog>(NewParametersDialog(name, labels, toolValues_[tool.Name], screen));
  host_.PushModal(d->Dialog(), [this, d, tool](int result) {
    if (result != ui::ResultOK) return;
    auto values = d->Values();
    toolValues_[tool.Name] = values;
    runFilledTool(tool, tool.Fill(values));
  });
}

void Tools::runFilledTool(const tools::Tool& tool, const std::string& command) {
  const auto& wd = host_.ProjectDir();
  if (!wd) {
    host_.ShowMessage(menuTitle(), "Cannot tell which directory this is:\n" + wd.error().Text());
    return;
  }
  // An empty or unrecognised output setting means the pop-up. "editor" shows the pop-up as well,
  // and the text moves to an editor window when that closes.
  std::string output = tool.Output.empty() ? "popup" : tool.Output;
  if (output == "terminal") {
    runInTerminal(command, *wd);
  } else {
    runCaptured(command, *wd, output == "editor");
  }
}

void Tools::runCaptured(const std::string& command, const std::string& dir, bool editor) {
  auto run = tools::Run::Start(command, dir, [&host = host_] { host.Wake(); });
  if (!run) {
    host_.ShowMessage(menuTitle(), run.error().Text());
    return;
  }
  app::OutputDialog out = NewOutputDialog(command + " \u2014 running, Esc stops it", {}, host_.ScreenRect());
  auto rows = std::make_shared<OutputRows>(**run);
  out.list->SetSource(rows);
  // Esc stops a command that still runs and keeps its output on screen;
  // once it has ended, Esc closes the dialog as in any other.
  out.dialog->OnKey = [this](const term::KeyEvent& ev) {
    if (ev.key != term::Key::Esc || !running_ || running_->finished) return false;
    running_->stopped = true;
    running_->run->Stop();
    return true;
  };
  running_ = toolRun{std::move(*run), out.dialog, out.list, std::move(rows), editor};
  host_.PushModal(out.dialog, [this](int) { FinishRun(); });
}

void Tools::RefreshRunningTool() {
  if (!running_) return;
  toolRun& r = *running_;
  std::uint64_t gen = r.run->Generation();
  if (gen == r.seen) return;
  r.seen = gen;
  // Whether it has finished is asked first: the lines taken after that are
  // all there will be, and a title that says so never shows fewer.
  tools::DoneState done = r.run->Done();
  tools::Tally counts = r.run->Counts();
  int n = r.list->Count();
  bool following = n == 0 || r.list->Selected() == n - 1;
  r.rows->Update(counts, done.Finished);
  // Someone reading further up keeps the place; otherwise the end is followed.
  r.list->Changed();
  if (following) r.list->Select(r.list->Count() - 1);
  if (done.Finished) {
    const std::string& cmd = r.run->Command();
    r.dialog->SetTitle(r.stopped        ? cmd + " \u2014 stopped"
                       : done.Exit == 0 ? cmd + " \u2014 ok"
                                        : fmt::format("{} \u2014 exit {}", cmd, done.Exit));
    if (!r.finished) toolsRan_ = true;
    r.finished = true;
  }
}

void Tools::FinishRun() {
  if (!running_) return;
  toolRun r = std::move(*running_);
  running_.reset();
  r.rows->Detach();
  r.run->Stop();
  if (r.editor) {
    // The bytes as the tool printed them, taken in as a file's are: only
    // the pop-up shows control characters as pictures.
    auto buf = std::make_shared<buffer::Buffer>();
    buf->SetText(r.run->Text());
    documents_.OpenBuffer(buf, r.run->Command());
  }
  toolsRan_ = true;
}

void Tools::ReloadAfterTools() {
  // A tool in a terminal window has run once its output has ended (or its
  // window has gone); asked here rather than told from the terminal, so
  // that nothing holds on to this feature.
  std::erase_if(inTerminal_, [this](const std::weak_ptr<panes::TerminalView>& w) {
    auto v = w.lock();
    if (v && !v->Exited()) return false;
    toolsRan_ = true;
    return true;
  });
  // The flag is cleared as it is read, so several tools ending before the same tick cause one
  // reload.
  if (!std::exchange(toolsRan_, false)) return;
  auto [reloaded, leftAlone] = documents_.ReloadAll();
  tree_.Refresh();
  std::string msg;
  // Nothing reloaded and nothing left alone gives no message. If files were only left alone, the
  // text starts with "Command finished" instead of a count.
  if (leftAlone == 0) {
    if (reloaded > 0) msg = "Reloaded " + Plural(static_cast<std::size_t>(reloaded), "file");
  } else {
    msg = reloaded > 0 ? "Reloaded " + Plural(static_cast<std::size_t>(reloaded), "file") : "Command finished";
    msg += "; " + Plural(static_cast<std::size_t>(leftAlone), "file") + " with unsaved changes left alone";
  }
  if (!msg.empty()) host_.Message(msg);
}

// An unknown project directory counts as having no tools file, which leaves tools.create enabled
// and tools.open disabled.
bool Tools::HasProjectTools() const {
  const auto& wd = host_.ProjectDir();
  return wd && tools::Exists(*wd, host_.Profile());
}

void Tools::CreateTools() {
  preferences_.CreateProjectFile(menuTitle(), tools::ErrExists,
                                 [this](const std::string& dir) { return tools::Create(dir, host_.Profile()); });
}

void Tools::OpenTools() {
  const auto& wd = host_.ProjectDir();
  // Checked again here because the file may have gone since the command was enabled; the message
  // then points to the command that makes one.
  if (wd && tools::Exists(*wd, host_.Profile())) {
    documents_.Open(tools::Path(*wd, host_.Profile()));
    return;
  }
  host_.ShowMessage(menuTitle(), "This project has no " + path::Join(host_.Profile().ProjectDir(), "tools.toml") +
                                     " yet.\n\n" + menuTitle() + " \u25b8 Create tools file makes one.");
}

void Tools::runInTerminal(const std::string& command, const std::string& dir) {
  panes::TerminalOptions o;
  o.Shell = "/bin/sh";
  // The whole command is one argument to the shell, which does the splitting, quoting and pipes
  // itself.
  o.Args = {"-c", command};
  o.Dir = dir;
  o.Name = command;
  if (auto v = terminals_.Open(std::move(o))) {
    // Only a terminal that opened is tracked, so a failed start causes no reload.
    inTerminal_.push_back(v);
    host_.Message("Running " + command);
  }
}

}  // namespace velto::app
