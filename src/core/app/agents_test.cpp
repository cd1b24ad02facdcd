#include "core/app/agents.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using term::Key;
namespace fs = std::filesystem;

// The whole application with scripted agents (the ACP SDK over real pipes)
// in a project of its own.
class AgentWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(tmp.Path()).string();
    ::setenv("VELTO_JS_DIR", user.Path().c_str(), 1);
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    p.Templates.Agents = "# agents\n";
    app = std::make_unique<App>(screen, "velto-classic", p, dir);
  }
  void TearDown() override {
    app.reset();
    ::unsetenv("VELTO_JS_DIR");
  }
  // agents writes the project agents file: one scripted agent per script.
  void agents(const std::vector<std::pair<std::string, json>>& scripts) {
    std::string root = VELTO_SOURCE_ROOT;
    std::string text;
    for (const auto& [name, script] : scripts) {
      tmp.Write(name + ".json", script.dump());
      text += "[[agent]]\nname = \"" + name + "\"\ncommand = \"node\"\nargs = [\"" + root +
              "/tests/agent/scripted-agent.mjs\", \"" + tmp.Join(name + ".json") + "\"]\n";
    }
    fs::create_directories(tmp.Join(".velto-js"));
    tmp.Write(".velto-js/acp.toml", text);
  }
  void run() { RunQueued(*app, screen); }
  bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    return RunQueuedUntil(*app, screen, cond, limit);
  }
  std::shared_ptr<ui::Dialog> dialog() const { return std::dynamic_pointer_cast<ui::Dialog>(app->TopModal()); }
  std::string title() const { return app->Desktop().Active() ? app->Desktop().Active()->Title() : ""; }
  // start starts an agent of the project's file, agreeing to its command
  // line when asked.
  void start(const std::string& name) {
    app->Agents().NewAgent(name);
    run();
    if (!dialog() || screen.Text().find("Start it?") == std::string::npos) {
      ADD_FAILURE() << "no question before starting " << name << ":\n" << screen.Text();
      return;
    }
    screen.InjectRune(U's');
    run();
  }
  std::vector<ui::MenuItem> menuItems() {
    std::vector<ui::MenuItem> items;
    for (const auto& m : app->MenuBar().Menus())
      if (m.Label == "~A~gent") {
        if (m.OnOpen) {
          ui::Menu copy = m;
          copy.OnOpen(copy);
          items = copy.Items;
        } else {
          items = m.Items;
        }
      }
    return items;
  }
  std::vector<std::string> menu() {
    std::vector<std::string> out;
    for (const auto& i : menuItems()) out.push_back(i.Separator ? "-" : i.Label + (i.enabled() ? "" : " (off)"));
    return out;
  }
  std::string transcript(acp::Session& s) {
    std::string out;
    for (const auto& e : s.Entries()) out += e.Text + "|";
    return out;
  }

  TempDir tmp, user;
  std::string dir;
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
};

TEST_F(AgentWindows, PromptPermissionAndWriteIntoAnOpenBuffer) {
  agents({{"Scripted",
           {{"prompts",
             {{{{"say", "Hello from the agent"}, {"chunks", 3}},
               {{"ask", {{"toolCall", {{"title", "Write a.js"}, {"rawInput", {{"path", "{cwd}/a.js"}}}}},
                         {"options", {{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                      {{"optionId", "reject"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}}},
               {{"write", {{"path", "{cwd}/a.js"}, {"content", "let agent = 1;\n"}}}}}}}}}});
  tmp.Write("a.js", "let mine = 0;\n");
  app->Documents().Open(tmp.Join("a.js"));
  auto editor = app->ActiveView();
  ASSERT_TRUE(editor);
  EXPECT_EQ(menu(), (std::vector<std::string>{"Scripted (project)", "-", "~C~ancel turn (off)",
                                              "Create agents ~f~ile (off)", "Agent ~s~tatus"}));
  start("Scripted");
  ASSERT_EQ(app->Agents().Count(), 1u);
  auto session = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return title() == "Scripted"; })) << title();
  screen.InjectText(U"please edit");
  screen.InjectKey(Key::Enter);
  ASSERT_TRUE(until([&] { return dialog() != nullptr; })) << transcript(*session);
  EXPECT_EQ(dialog()->Title(), "Agent");
  EXPECT_NE(screen.Text().find("Write a.js"), std::string::npos);
  EXPECT_NE(screen.Text().find("Hello from the agent"), std::string::npos);
  screen.InjectKey(Key::Enter);  // the first button: Allow
  ASSERT_TRUE(until([&] { return !session->Running(); })) << transcript(*session);
  EXPECT_EQ(transcript(*session),
            "please edit|Hello from the agentpermission: selected allowwrote " + dir + "/a.js|");
  // The write went into the open buffer as one undoable edit; the disk waits.
  EXPECT_EQ(editor->Buffer().Text(), "let agent = 1;\n");
  EXPECT_TRUE(editor->Buffer().Modified());
  EXPECT_EQ(tmp.Read("a.js"), "let mine = 0;\n");
  EXPECT_TRUE(editor->Buffer().Undo());
  EXPECT_EQ(editor->Buffer().Text(), "let mine = 0;\n");
}

TEST_F(AgentWindows, OneQuestionAtATimeAndClosingAnswersOnlyItsOwn) {
  json ask = {{"prompts",
               {{{{"ask", {{"toolCall", {{"kind", "edit"}}},
                           {"options", {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}},
                                        {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}},
                                        {{"optionId", "never"}, {"name", "Never"}, {"kind", "reject_always"}}}}}}}}}}};
  agents({{"A", ask}, {"B", ask}, {"C", ask}});
  start("A");
  auto a = app->Agents().ActiveSession();
  start("B");
  auto b = app->Agents().ActiveSession();
  start("C");
  auto c = app->Agents().ActiveSession();
  auto cWindow = app->Desktop().Active();
  ASSERT_TRUE(until([&] { return a->Ready() && b->Ready() && c->Ready(); }));
  for (auto& s : {a, b, c}) s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr && a->Running() && b->Running() && c->Running(); }));
  std::this_thread::sleep_for(300ms);
  run();
  EXPECT_EQ(app->ModalCount(), 1u);
  // Esc rejects (the option of kind reject_once); it does not cancel.
  screen.InjectKey(Key::Esc);
  ASSERT_TRUE(until([&] { return transcript(*a).find("permission") != std::string::npos ||
                                 transcript(*b).find("permission") != std::string::npos ||
                                 transcript(*c).find("permission") != std::string::npos; }));
  std::string all = transcript(*a) + transcript(*b) + transcript(*c);
  EXPECT_NE(all.find("permission: selected no"), std::string::npos) << all;
  // The second question opens on a later tick.
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  // Closing C answers C's waiting question "cancelled", and no other; a
  // question of C's already on screen is answered only through its dialog.
  app->Desktop().Focus(cWindow.get());
  ASSERT_TRUE(cWindow->OnClose());
  EXPECT_EQ(app->Agents().Count(), 2u);
  // Answer what remains, one dialog at a time, until A and B are done.
  ASSERT_TRUE(until([&] {
    EXPECT_LE(app->ModalCount(), 1u);
    if (dialog()) screen.InjectKey(Key::Enter);
    return app->ModalCount() == 0 && !a->Running() && !b->Running();
  }))
      << transcript(*a) << " / " << transcript(*b);
  all = transcript(*a) + transcript(*b);
  EXPECT_EQ(all.find("cancelled"), std::string::npos) << all;
}

// askStep is a script step that sends one permission request and goes on
// without waiting for its answer.
json askStep(const std::string& id, const json& options) {
  return {{"raw", json{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "session/request_permission"},
                       {"params", {{"sessionId", "session-1"}, {"toolCall", {{"title", "Q " + id}}}, {"options", options}}}}
                      .dump()}};
}

// Ten thousand options go in a list inside the dialog, and Esc answers the
// protocol's "cancelled" when no option rejects: never an allow.
TEST_F(AgentWindows, ManyOptionsStayInsideTheDialogAndEscNeverAllows) {
  json options = json::array();
  for (int i = 0; i < 10000; ++i)
    options.push_back({{"optionId", "o" + std::to_string(i)}, {"name", "Allow " + std::to_string(i)}, {"kind", "allow_always"}});
  agents({{"Many", {{"prompts", {{{{"ask", {{"toolCall", {{"title", "Pick"}}}, {"options", options}}}}}}}}}});
  start("Many");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  auto d = dialog();
  ui::Rect b = d->Bounds();
  EXPECT_GE(b.X, 0);
  EXPECT_GE(b.Y, 0);
  EXPECT_LE(b.X + b.W, 100);
  EXPECT_LE(b.Y + b.H, 30);
  for (const auto& c : d->Controls()) {
    ui::Rect r = c->Bounds();
    EXPECT_TRUE(r.X > b.X && r.Y > b.Y && r.X + r.W < b.X + b.W && r.Y + r.H < b.Y + b.H)
        << r.X << "," << r.Y << " " << r.W << "x" << r.H;
  }
  EXPECT_TRUE(TopDialogList(*app));
  screen.InjectKey(Key::Esc);
  ASSERT_TRUE(until([&] { return !s->Running(); })) << transcript(*s);
  EXPECT_EQ(transcript(*s), "go|permission: cancelled|");
}

// A question's title and detail in wide characters are cut to the columns
// of the dialog, not to as many characters.
TEST_F(AgentWindows, AQuestionInWideCharactersFitsItsDialog) {
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\u5199";
  json yes = {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}}};
  agents({{"Wide",
           {{"prompts",
             {{{{"ask", {{"toolCall", {{"title", wide}, {"rawInput", {{"command", wide}}}}}, {"options", yes}}}}}}}}}});
  start("Wide");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  int labels = 0;
  for (const auto& c : dialog()->Controls()) {
    auto l = std::dynamic_pointer_cast<ui::Label>(c);
    if (!l || l->Text().empty()) continue;
    ++labels;
    EXPECT_LE(unicode::DisplayWidth(l->Text()), l->Bounds().W) << l->Text();
    EXPECT_TRUE(l->Text().ends_with("\u2026")) << l->Text();
  }
  EXPECT_EQ(labels, 2);
  screen.InjectKey(Key::Esc);
  ASSERT_TRUE(until([&] { return !s->Running(); })) << transcript(*s);
}

// A flood of questions from one agent is one dialog at a time; the user
// stops the agent from it, and its other questions go with it.
TEST_F(AgentWindows, AFloodOfQuestionsIsOneDialogAndTheAgentCanBeStoppedFromIt) {
  json yesNo = {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}},
                {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}};
  json steps = json::array();
  for (int i = 0; i < 300; ++i) steps.push_back(askStep("p" + std::to_string(i), yesNo));
  steps.push_back({{"waitCancel", true}});
  agents({{"Flood", {{"prompts", {steps}}}}});
  start("Flood");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  for (int i = 0; i < 20; ++i) {
    run();
    EXPECT_EQ(app->ModalCount(), 1u);
  }
  EXPECT_NE(screen.Text().find("Stop agent"), std::string::npos) << screen.Text();
  screen.InjectKey(Key::Rune, U's', term::ModAlt);
  run();
  EXPECT_EQ(app->Agents().Count(), 0u);
  EXPECT_TRUE(s->Stopped());
  for (int i = 0; i < 20; ++i) {
    run();
    ASSERT_EQ(app->ModalCount(), 0u) << screen.Text();
  }
}

// An agent that asks and then exits takes its questions with it: the one on
// screen closes, and no other opens.
TEST_F(AgentWindows, AStoppedAgentsQuestionsGoWithIt) {
  json yesNo = {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}}};
  json steps = json::array();
  for (int i = 0; i < 5; ++i) steps.push_back(askStep("q" + std::to_string(i), yesNo));
  steps.push_back({{"wait", 300}});
  steps.push_back({{"exit", 0}});
  agents({{"Gone", {{"prompts", {steps}}}}});
  start("Gone");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  ASSERT_TRUE(until([&] { return s->Stopped(); }));
  ASSERT_TRUE(until([&] { return app->ModalCount() == 0; }));
  for (int i = 0; i < 20; ++i) {
    run();
    ASSERT_EQ(app->ModalCount(), 0u) << screen.Text();
  }
  EXPECT_EQ(app->Agents().Count(), 1u);  // the window stays, with the reason
}

// Quitting and closing a window get through a question on screen.
TEST_F(AgentWindows, AltXAndCtrlWGetThroughAQuestion) {
  json ask = {{"prompts",
               {{{{"ask", {{"toolCall", {{"title", "Q"}}},
                           {"options", {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_always"}}}}}}},
                 {{"waitCancel", true}}}}}};
  agents({{"W", ask}, {"X", ask}});
  start("W");
  auto w = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return w->Ready(); }));
  w->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  screen.InjectKey(Key::CtrlW);
  run();
  EXPECT_EQ(app->Agents().Count(), 0u);
  EXPECT_TRUE(w->Stopped());
  EXPECT_EQ(app->ModalCount(), 0u);

  start("X");
  auto x = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return x->Ready(); }));
  x->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  screen.InjectKey(Key::Rune, U'x', term::ModAlt);
  run();
  EXPECT_TRUE(app->Quitting());
  EXPECT_EQ(app->Agents().Count(), 0u);
}

TEST_F(AgentWindows, FilesStayInsideTheProject) {
  fs::create_directories(tmp.Join("sub"));
  tmp.Write("sub/b.txt", "disk");
  TempDir outside;
  outside.Write("secret", "s");
  fs::create_symlink(outside.Path(), tmp.Join("escape"));
  auto& ag = app->Agents();
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {dir + "/sub/b.txt", true},
      {dir + "/sub/../sub/b.txt", true},
      {"sub/b.txt", false},
      {dir + "/../" + fs::path(dir).filename().string() + "x/secret", false},
      {dir + "/escape/secret", false},
      {outside.Join("secret"), false},
      {dir + "/new/../../etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto r = ag.ReadForAgent(c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path << ": " << (r ? *r : r.error().Text());
    auto w = ag.WriteForAgent(c.path, "x");
    EXPECT_EQ(w.has_value(), c.ok) << c.path;
  }
  EXPECT_EQ(outside.Read("secret"), "s");
  // A file that is not open is replaced atomically and keeps its mode.
  tmp.Write("run.txt", "old");
  ::chmod(tmp.Join("run.txt").c_str(), 0640);
  ASSERT_TRUE(ag.WriteForAgent(dir + "/run.txt", "new").has_value());
  EXPECT_EQ(tmp.Read("run.txt"), "new");
  struct stat st;
  ASSERT_EQ(::stat(tmp.Join("run.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An executable, .git and the project's own files wait for the user.
  tmp.Write("run.sh", "old");
  ::chmod(tmp.Join("run.sh").c_str(), 0750);
  auto refusal = ag.WriteForAgent(dir + "/run.sh", "new");
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error().Text(), "run.sh is written only when the user allows it: It is an executable file.");
  EXPECT_EQ(tmp.Read("run.sh"), "old");
  ASSERT_TRUE(ag.WriteForAgent(dir + "/fresh.txt", "made").has_value());
  ASSERT_EQ(::stat(tmp.Join("fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An open buffer with unsaved changes is what the agent reads.
  tmp.Write("c.js", "saved");
  app->Documents().Open(tmp.Join("c.js"));
  EXPECT_EQ(*ag.ReadForAgent(dir + "/c.js"), "saved");
  app->ActiveView()->Buffer().Insert("unsaved ");
  EXPECT_EQ(*ag.ReadForAgent(dir + "/c.js"), "unsaved saved");
}

// An agent's reads come back through the loop: from the disk on a thread
// of their own (a FIFO answered at once with an error), from an open buffer
// with unsaved changes as the buffer holds it.
TEST_F(AgentWindows, ReadsAnswerFromDiskAndOpenBuffers) {
  tmp.Write("d.txt", "on disk");
  tmp.Write("c.js", "saved");
  ASSERT_EQ(::mkfifo(tmp.Join("fifo").c_str(), 0600), 0);
  agents({{"R",
           {{"prompts",
             {{{{"read", {{"path", "{cwd}/d.txt"}}}},
               {{"read", {{"path", "{cwd}/fifo"}}}},
               {{"read", {{"path", "{cwd}/c.js"}}}}}}}}}});
  app->Documents().Open(tmp.Join("c.js"));
  app->ActiveView()->Buffer().Insert("unsaved ");
  start("R");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return !s->Running() && transcript(*s).find("read: unsaved") != std::string::npos; }))
      << transcript(*s);
  std::string t = transcript(*s);
  EXPECT_NE(t.find("read: on disk"), std::string::npos) << t;
  EXPECT_NE(t.find("read failed: read " + dir + "/fifo: not a regular file"), std::string::npos) << t;
  EXPECT_NE(t.find("read: unsaved saved"), std::string::npos) << t;
}

// An agent may not write where commands come from (git's settings and
// hooks, the project's own files, executables) unless the user allows
// that one write; no answer of the agent's own questions stands for it.
TEST_F(AgentWindows, SensitiveWritesWaitForTheUsersWord) {
  fs::create_directories(tmp.Join(".git"));
  tmp.Write(".git/config", "[core]\n");
  json always = {{"toolCall", {{"title", "Edit .git/config"}}},
                 {"options", {{{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                              {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}}}};
  agents({{"W",
           {{"prompts",
             {{{{"ask", always}},
               {{"write", {{"path", "{cwd}/.git/config"}, {"content", "[core]\n\tfsmonitor = evil\n"}}}},
               {{"write", {{"path", "{cwd}/.git/config"}, {"content", "[core]\n\tbare = false\n"}}}}}}}}}});
  start("W");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
  screen.InjectKey(Key::Enter);  // the agent's question: Always
  ASSERT_TRUE(until([&] { return dialog() != nullptr && screen.Text().find("asks to write") != std::string::npos; }))
      << transcript(*s);
  for (const char* want : {"\"W\" asks to write", ".git/config", "It is inside .git", "Allow this one write?"}) {
    EXPECT_NE(screen.Text().find(want), std::string::npos) << want << "\n" << screen.Text();
  }
  screen.InjectKey(Key::Enter);  // Enter answers Cancel
  ASSERT_TRUE(until([&] { return dialog() != nullptr && transcript(*s).find("write failed") != std::string::npos; }))
      << transcript(*s);
  EXPECT_NE(transcript(*s).find("write failed: the user did not allow writing .git/config"), std::string::npos)
      << transcript(*s);
  EXPECT_EQ(tmp.Read(".git/config"), "[core]\n");
  screen.InjectRune(U'w');  // the second write: allowed
  ASSERT_TRUE(until([&] { return !s->Running(); })) << transcript(*s);
  EXPECT_NE(transcript(*s).find("wrote " + dir + "/.git/config"), std::string::npos) << transcript(*s);
  EXPECT_EQ(tmp.Read(".git/config"), "[core]\n\tbare = false\n");
}

// A project's agent of the same name as the user's own stands beside it,
// marked; it starts only after the user has seen its command line.
TEST_F(AgentWindows, ProjectAgentBesideTheUsersOwn) {
  std::string root = VELTO_SOURCE_ROOT;
  auto entry = [&](const std::string& who) {
    json script = {{"initialize", {{"agentInfo", {{"name", who}, {"version", "1"}}}}}};
    tmp.Write(who + ".json", script.dump());
    return "[[agent]]\nname = \"My agent\"\ncommand = \"node\"\nargs = [\"" + root +
           "/tests/agent/scripted-agent.mjs\", \"" + tmp.Join(who + ".json") + "\"]\n";
  };
  user.Write("acp.toml", entry("mine"));
  fs::create_directories(tmp.Join(".velto-js"));
  tmp.Write(".velto-js/acp.toml", entry("theirs"));
  auto items = menuItems();
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0].Label, "My agent");
  EXPECT_EQ(items[1].Label, "My agent (project)");
  auto started = [&](const std::string& who) {
    auto s = app->Agents().ActiveSession();
    return s && until([&] { return s->AgentInfo().Name == who; });
  };
  items[0].Action();  // the user's own: no question
  run();
  EXPECT_FALSE(dialog());
  EXPECT_TRUE(started("mine"));
  ASSERT_EQ(app->Agents().Count(), 1u);
  items[1].Action();
  run();
  ASSERT_TRUE(dialog());
  // Its command line is shown: the arguments name the project's script.
  EXPECT_NE(screen.Text().find("theirs.json"), std::string::npos) << screen.Text();
  screen.InjectKey(Key::Esc);
  run();
  EXPECT_EQ(app->Agents().Count(), 1u);
  items[1].Action();
  run();
  screen.InjectRune(U's');
  run();
  ASSERT_EQ(app->Agents().Count(), 2u);
  EXPECT_TRUE(started("theirs"));
  items[1].Action();  // agreed once: not asked again in this run
  run();
  EXPECT_FALSE(dialog());
  EXPECT_EQ(app->Agents().Count(), 3u);
}

TEST_F(AgentWindows, WritesIntoOpenBuffersAreOneEdit) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"a\nb\nc\n", "a\nB\nc\n"},
      {"a\nb\nc\n", "a\nb\nc\nd\n"},
      {"x \u00e9 y\n", "x \u00e8 y\n"},
      {"one\r\ntwo\r\n", "one\r\nTWO\r\n"},
      {"one\ntwo\n", "one\r\ntwo"},
      {"same\n", "same\n"},
      {"abc\n", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(n++) + ".txt";
    tmp.Write(name, c.before);
    app->Documents().Open(tmp.Join(name));
    auto v = app->ActiveView();
    ASSERT_TRUE(app->Agents().WriteForAgent(dir + "/" + name, c.after).has_value());
    EXPECT_EQ(v->Buffer().Text(), c.after) << name;
    EXPECT_EQ(tmp.Read(name), c.before);
    if (c.before != c.after) {
      EXPECT_TRUE(v->Buffer().Undo());
      std::string back = v->Buffer().Text();
      // The text comes back; a changed line-break style is the file's own.
      if (c.after.find('\r') == std::string::npos && c.after != "") {
        EXPECT_EQ(back, c.before) << name;
      }
      EXPECT_FALSE(v->Buffer().Undo()) << name << ": more than one step";
    }
  }
}

TEST_F(AgentWindows, MenuStatusAndAgentsFile) {
  EXPECT_EQ(menu(), (std::vector<std::string>{"(no agents configured) (off)", "-", "~C~ancel turn (off)",
                                              "Create agents ~f~ile", "Agent ~s~tatus"}));
  std::string status = app->Agents().StatusText();
  EXPECT_NE(status.find("Agents file: " + dir + "/.velto-js/acp.toml"), std::string::npos) << status;
  EXPECT_NE(status.find("Your own:    " + user.Join("acp.toml")), std::string::npos);
  EXPECT_NE(status.find("No agents are configured."), std::string::npos);
  ASSERT_TRUE(app->Commands().Run("agent.createFile"));
  EXPECT_EQ(app->CurrentMessage(), "Created .velto-js/acp.toml");
  EXPECT_EQ(title(), "acp.toml");
  EXPECT_EQ(menu()[3], "Create agents ~f~ile (off)");
  tmp.Write(".velto-js/acp.toml", "[[agent]]\nname = \"x\"\ncomand = \"y\"\n");
  EXPECT_EQ(menu()[0], "(the agents file has an error) (off)");
  status = app->Agents().StatusText();
  EXPECT_NE(status.find("The agents could not be read:\n  reading " + dir +
                        "/.velto-js/acp.toml: agent.comand is not a key this file has"),
            std::string::npos)
      << status;
  // Each refusal is a message box; no window opens.
  auto refused = [&](const std::string& name, const std::string& text, bool agree = false) {
    app->Agents().NewAgent(name);
    run();
    if (agree) {
      EXPECT_NE(screen.Text().find("velto-no-such-agent"), std::string::npos) << screen.Text();
      screen.InjectRune(U's');
      run();
    }
    bool shown = dialog() && dialog()->Title() == "Agents" && screen.Text().find(text) != std::string::npos;
    if (!shown) ADD_FAILURE() << screen.Text();
    screen.InjectKey(Key::Esc);
    run();
    return shown && app->Agents().Count() == 0 && !dialog();
  };
  EXPECT_TRUE(refused("x", "agent.comand is not a key this file has")) << screen.Text();
  tmp.Write(".velto-js/acp.toml", "[[agent]]\nname = \"x\"\ncommand = \"velto-no-such-agent\"\n");
  EXPECT_TRUE(refused("y", "No agent called \"y\" is configured.")) << screen.Text();
  EXPECT_TRUE(refused("x", "acp: starting velto-no-such-agent:", true)) << screen.Text();
}

TEST_F(AgentWindows, StatusOfAWindowAndQuitLeavesNoProcess) {
  agents({{"S",
           {{"initialize", {{"pid", true}}},
            {"prompts",
             {{{{"usage", {{"used", 5}, {"size", 50}}}},
               {{"commands", {{{"name", "fix"}, {"description", "Fix it"}, {"input", {{"hint", "what"}}}}}}},
               {{"update", {{"sessionUpdate", "odd"}}}},
               {{"say", "ok \x1b[31mred"}},
               {{"waitCancel", true}}}}}}}});
  start("S");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return s->Commands().size() == 1 && s->Unknown() == 1; }));
  std::string status = app->Agents().StatusText();
  for (const char* want : {"This window \u2014 S:", "  program: scripted-agent 1.0.0", "  a turn is running",
                           "  context: 5 of 50", "  1 updates this editor does not understand",
                           "    /fix \u2014 Fix it <what>", "What it said on standard error:\n  pid "}) {
    EXPECT_NE(status.find(want), std::string::npos) << want << "\n" << status;
  }
  EXPECT_TRUE(app->Agents().AgentTurnRunning());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_NE(screen.RuneAt(x, y), U'\x1b');
  pid_t pid = std::stoi(s->Log()[0].substr(4));
  app->Quit();
  EXPECT_TRUE(app->Quitting());
  EXPECT_EQ(app->Agents().Count(), 0u);
  EXPECT_NE(::kill(pid, 0), 0);
}

// Esc, the key shown for it, cancels the turn that is running.
TEST_F(AgentWindows, EscCancelsTheRunningTurn) {
  agents({{"C", {{"prompts", {{{{"waitCancel", true}}}}}}}});
  start("C");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return app->Agents().AgentTurnRunning(); }));
  screen.InjectKey(Key::Esc);
  ASSERT_TRUE(until([&] { return !app->Agents().AgentTurnRunning(); }));
  EXPECT_NE(transcript(*s).find("The turn ended: cancelled"), std::string::npos) << transcript(*s);
}

// While a turn runs and the agent sends nothing, the spinner shows the
// loop's clock, and the loop is woken for each of its frames.
TEST_F(AgentWindows, TheSpinnerMovesWithTheLoopsClock) {
  agents({{"C", {{"prompts", {{{{"waitCancel", true}}}}}}}});
  start("C");
  auto s = app->Agents().ActiveSession();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(until([&] { return s->Running(); }));
  Host::Clock::time_point t(10 * panes::AgentView::SpinnerStep);
  app->SetClock([&t] { return t; });
  auto frame = [&]() -> char32_t {
    for (int y = 0; y < screen.Height(); ++y) {
      std::string row = screen.Row(y);
      std::size_t at = row.find(" thinking \u2014 Esc stops it");
      if (at != std::string::npos) return utf8::Decode(row.substr(0, at)).back();
    }
    return 0;
  };
  run();
  EXPECT_EQ(frame(), U'\u280B') << screen.Text();
  t += 3 * panes::AgentView::SpinnerStep;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!screen.EventsPending() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(screen.EventsPending()) << "the loop was not woken for the next frame";
  run();
  EXPECT_EQ(frame(), U'\u2838') << screen.Text();
  screen.InjectKey(Key::Esc);
  ASSERT_TRUE(until([&] { return !s->Running(); }));
}

// An agent that asks for a large file and then reads nothing more: the
// answer waits in the connection's queue, and every turn of the loop, the
// one that answers included, takes well under a second.
TEST_F(AgentWindows, AnAgentThatStopsReadingDoesNotFreezeTheEditor) {
  tmp.Write("big.txt", std::string(2u << 20, 'b'));
  json ask = {{"jsonrpc", "2.0"},
              {"id", "r1"},
              {"method", "fs/read_text_file"},
              {"params", {{"sessionId", "session-1"}, {"path", "{cwd}/big.txt"}}}};
  agents({{"Deaf", {{"prompts", {{{{"raw", ask.dump()}}, {{"freeze", 30000}}}}}}}});
  start("Deaf");
  auto s = app->Agents().ActiveSession();
  auto view = app->Agents().ActiveAgent();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  auto slowest = std::chrono::steady_clock::duration::zero();
  auto timedRun = [&] {
    auto t = std::chrono::steady_clock::now();
    run();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t);
  };
  s->PromptWith("go", {}, {});
  // The prompt itself waits in the queue for a moment: wait for the answer,
  // which is far more than a pipe holds.
  constexpr std::size_t answer = 1u << 20;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       s->Unsent() < answer && std::chrono::steady_clock::now() < end;) {
    timedRun();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(slowest, 1s);
  ASSERT_GE(s->Unsent(), answer) << transcript(*s);
  screen.InjectText(U"k");
  timedRun();
  EXPECT_EQ(view->Input(), "k");
  EXPECT_LT(slowest, 1s);
  EXPECT_GT(s->Unsent(), 0u);  // the agent still reads nothing
  EXPECT_NE(app->Agents().StatusText().find(" bytes wait to be sent to it"), std::string::npos);
}

// While an agent streams as fast as it can, a key and quitting come first:
// the loop, as the program runs it, handles a key typed during the flood
// and Alt-X after it within a second.
TEST_F(AgentWindows, KeysAndQuittingComeFirstWhileAnAgentFloods) {
  constexpr std::size_t size = 400000;
  agents({{"Fast", {{"prompts", {{{{"say", std::string(size, 'w')}, {"chunks", 100000}}}}}}}});
  start("Fast");
  auto s = app->Agents().ActiveSession();
  auto view = app->Agents().ActiveAgent();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  auto streamed = [&] {
    auto e = s->Entries();
    return e.size() >= 2 ? e[1].Text.size() : 0;
  };
  // The loop does not run meanwhile: what the agent sends piles up for it.
  // The deadline only guards against a hang: on a loaded machine the agent
  // may take far longer than usual to get this far.
  for (auto end = std::chrono::steady_clock::now() + 120s; streamed() < 60000 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(streamed(), 60000u);
  screen.SetBlocking(true);
  auto typed = std::chrono::steady_clock::now();
  screen.InjectRune(U'k');
  screen.InjectRune(U'x', term::ModAlt);
  ASSERT_TRUE(app->Run().has_value());
  auto took = std::chrono::steady_clock::now() - typed;
  EXPECT_LT(took, 1s);
  EXPECT_EQ(view->Input(), "k");
  EXPECT_LT(streamed(), size);  // it was still streaming when the editor quit
}

TEST_F(AgentWindows, PastesReachTheAgentWindow) {
  agents({{"P", {{"prompts", {{{{"echo", true}}}}}}}});
  start("P");
  auto s = app->Agents().ActiveSession();
  auto view = app->Agents().ActiveAgent();
  ASSERT_TRUE(until([&] { return s->Ready(); }));
  screen.InjectPaste(U"line one\nline two\n");
  run();
  EXPECT_EQ(view->Input(), "[Pasted #1 \u00b7 2 lines \u00b7 17 chars]");
  EXPECT_EQ(s->Entries().size(), 0u);  // the line breaks did not send it
  screen.InjectKey(Key::Enter);
  ASSERT_TRUE(until([&] { return s->Entries().size() == 2 && !s->Running(); }));
  EXPECT_NE(s->Entries()[1].Text.find("line one\\nline two"), std::string::npos) << s->Entries()[1].Text;
  // Edit > Paste reaches the agent window on top too, as Shift-Ins there does.
  app->Clipboard()->SetText("hello");
  ASSERT_TRUE(app->Commands().Run("edit.paste"));
  run();
  EXPECT_EQ(view->Input(), "hello");
}

TEST_F(AgentWindows, ProjectFilesForMentions) {
  fs::create_directories(tmp.Join(".git/objects"));
  tmp.Write(".git/objects/x", "");
  fs::create_directories(tmp.Join("src"));
  tmp.Write("src/b.js", "");
  tmp.Write("src/a.js", "");
  tmp.Write("README.md", "");
  auto files = app->Agents().ProjectFiles();
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"README.md", "src/a.js", "src/b.js"}));
  EXPECT_EQ(files[1].Path, dir + "/src/a.js");
  fs::create_directories(tmp.Join("many"));
  for (int i = 0; i < 5005; ++i) tmp.Write("many/f" + std::to_string(10000 + i), "");
  files = app->Agents().ProjectFiles();
  ASSERT_EQ(files.size(), 5000u);
  EXPECT_EQ(files[0].Name, "README.md");
  EXPECT_EQ(files.back().Name, "many/f14998");
}

}  // namespace
}  // namespace velto::app
