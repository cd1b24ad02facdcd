// An agent window under load: a 1 MB reply streamed in 10,000 chunks, a
// transcript of 100,000 lines, and an agent's write into a 5 MB open buffer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/acp/conversation.h"
#include "core/app/app.h"
#include "core/base/tempdir.h"
#include "core/panes/agent_view.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "jslang/scanners.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// conversation is a session's visible state without the agent behind it.
class conversation : public acp::Conversation {
 public:
  conversation() { transcript.SetAgentName("Agent"); }
  std::size_t EntriesChanged(std::uint64_t& known,
                             std::vector<std::pair<std::size_t, acp::Entry>>& changed) const override {
    changed = transcript.ChangedSince(known);
    return transcript.Len();
  }
  std::string AgentName() const override { return "Agent"; }
  bool Ready() const override { return true; }
  bool Running() const override { return false; }
  std::optional<Error> Err() const override { return std::nullopt; }
  std::vector<acp::Command> Commands() const override { return {}; }
  void PromptWith(const std::string&, const std::vector<acp::Paste>&, const std::vector<acp::Mention>&) override {}
  void Cancel() override {}
  acp::Transcript transcript;
};

struct Window {
  term::SimScreen screen{120, 40};
  theme::Theme theme = theme::Default("");
  std::shared_ptr<conversation> conv = std::make_shared<conversation>();
  std::shared_ptr<panes::AgentView> view = std::make_shared<panes::AgentView>(conv);
  Window() {
    jslang::RegisterLanguages();
    view->SetBounds({1, 2, 118, 36});
    view->SetFocused(true);
  }
  void draw() {
    ui::Painter p(screen);
    view->Draw(p, theme);
  }
  void chunk(const std::string& text) {
    acp::Update u;
    u.SessionUpdate = "agent_message_chunk";
    u.Content = nlohmann::json{{"type", "text"}, {"text", text}}.dump();
    conv->transcript.Apply(u);
  }
};

// A 100-byte chunk of prose and code; 10,000 of them make 1 MB.
std::string chunkText(int i) {
  std::string s = i % 50 == 0 ? "\n```js\nlet x" + std::to_string(i) + " = [1, 2, 3];\n```\n" : "";
  while (s.size() < 99) s += "word ";
  s.resize(99);
  return s + (i % 4 == 3 ? "\n" : " ");
}

// The loop draws at most one frame per event it wakes for; here a frame
// follows every 50 chunks (200 frames for the reply).
void BM_StreamReply1MB(benchmark::State& state) {
  double last = 0, worst = 0, key = 0;
  for (auto _ : state) {
    Window w;
    w.draw();
    for (int i = 0; i < 10000; ++i) {
      w.chunk(chunkText(i));
      if (i % 50 == 49 && i != 9999) {
        auto t0 = Clock::now();
        w.draw();
        worst = std::max(worst, ms(Clock::now() - t0));
      }
    }
    auto t0 = Clock::now();
    w.draw();  // all of it shown
    last = ms(Clock::now() - t0);
    t0 = Clock::now();
    w.view->HandleKey({term::Key::Rune, U'x', 0});  // a key typed meanwhile, and its frame
    w.draw();
    key = ms(Clock::now() - t0);
  }
  state.counters["last_chunk_to_shown_ms"] = last;
  state.counters["worst_frame_ms"] = worst;
  state.counters["key_frame_ms"] = key;
}
BENCHMARK(BM_StreamReply1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A frame and a page of scrolling with a transcript of N lines in entries
// of 10 lines each.
void BM_TranscriptPage(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  Window w;
  for (int e = 0; e < lines / 10; ++e) {
    std::string text;
    for (int l = 0; l < 10; ++l) text += "line " + std::to_string(e * 10 + l) + " of the conversation\n";
    if (e % 2) {
      w.conv->transcript.AddUser("You", text);
    } else {
      w.chunk(text);
    }
  }
  w.draw();
  w.view->HandleKey({term::Key::Tab, 0, 0});  // reading mode
  w.view->HandleKey({term::Key::End, 0, 0});
  bool up = true;
  int n = 0;
  for (auto _ : state) {
    w.view->HandleKey({up ? term::Key::PgUp : term::Key::PgDn, 0, 0});
    w.draw();
    if (++n % 100 == 0) up = !up;
  }
  state.counters["rows"] = w.view->LaidOut();
}
BENCHMARK(BM_TranscriptPage)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The agent writes a 5 MB file that is open in an editor window: one
// undoable edit on the loop's thread. Arg 0: one line in the middle
// changes (an agent's usual edit); arg 1: every line changes.
void BM_AgentWritesOpen5MB(benchmark::State& state) {
  TempDir tmp;
  std::string a, b;
  for (int i = 0; a.size() < 5 * 1024 * 1024; ++i) {
    a += "const value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", \"text\");\n";
  }
  b = a;
  if (state.range(0) == 1) {
    std::replace(b.begin(), b.end(), 'c', 'k');
  } else {
    b.insert(b.size() / 2, "// the agent was here\n");
  }
  tmp.Write("big.js", a);
  {
    term::SimScreen screen{120, 40};
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    const std::string project = std::filesystem::canonical(tmp.Path()).string();
    app::App app(screen, "velto-classic", p, project);
    app.Documents().Open(tmp.Join("big.js"));
    std::string file = project + "/big.js";
    bool flip = false;
    double worst = 0;
    for (auto _ : state) {
      auto t0 = Clock::now();
      auto st = app.Agents().WriteForAgent(file, flip ? a : b);
      worst = std::max(worst, ms(Clock::now() - t0));
      if (!st) state.SkipWithError(st.error().Text().c_str());
      flip = !flip;
    }
    state.counters["worst_ms"] = worst;
    state.counters["undo_steps"] = static_cast<double>(app.ActiveView()->Buffer().UndoDepth());
  }
}
BENCHMARK(BM_AgentWritesOpen5MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
