// The language server's figures: what a keystroke costs the editor with the
// real server attached and without it, start-up to "LSP: ready", the round
// trips of completion, hover and definition with the editor's own part, and
// the JSON-RPC encoding and decoding rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <time.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/jsfile.h"
#include "core/app/app.h"
#include "core/base/process.h"
#include "core/jsonrpc/conn.h"
#include "core/lsp/framing.h"
#include "core/lsp/server.h"
#include "core/lsp/types.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "jslang/scanners.h"

namespace {

using namespace velto;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using term::Key;

const std::string kFixture = VELTO_LSP_FIXTURE;

profile::Profile benchProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.RootMarkers = {"jsconfig.json"};
  p.Server = {"typescript-language-server", {"--stdio"}, "", {VELTO_NODE_BIN}};
  return p;
}

// project answers a directory holding a jsconfig.json and file.js, a
// generated JavaScript file of about bytes bytes.
std::string project(std::size_t bytes) {
  std::string dir = bench::DataPath(fmt::format("lsp-{}", bytes));
  std::filesystem::create_directories(dir);
  std::string file = dir + "/file.js";
  if (!std::filesystem::exists(file)) {
    std::ofstream(dir + "/jsconfig.json") << R"({"compilerOptions":{"checkJs":false},"include":["*.js"]})";
    std::ofstream(file + ".part", std::ios::binary) << bench::GenerateJS(bytes);
    std::filesystem::rename(file + ".part", file);
  }
  return dir;
}

// frame runs one pass of the loop after an event: what the user waits for.
void frame(app::App& a) {
  a.Tick();
  a.Layout();
  a.Draw();
}

// settle handles what background work queued (wake-ups), outside the timing.
void settle(app::App& a, term::SimScreen& s) {
  while (auto ev = s.PollEvent()) {
    a.Handle(*ev);
    frame(a);
  }
}

bool ready(app::App& a, term::SimScreen& s, std::chrono::seconds limit) {
  auto until = Clock::now() + limit;
  while (!a.Language().Ready() && Clock::now() < until) {
    settle(a, s);
    std::this_thread::sleep_for(5ms);
  }
  settle(a, s);
  return a.Language().Ready();
}

void report(benchmark::State& state, std::vector<double> us, const std::string& prefix = "") {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[prefix + "median_us"] = us[us.size() / 2];
  state.counters[prefix + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// threadCpuMicros is the processor time this thread has used: what the
// editor itself spends, free of the waits a busy machine adds to wall time.
double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// typist is an editor with a large file open, its cursor in the middle,
// with the real server attached or without one.
struct typist {
  term::SimScreen screen{200, 60};
  app::App a{screen, "velto-classic", benchProfile()};
  int keys = 0;
  std::vector<double> us, cpu;

  // open answers an empty text, or why the server did not get ready.
  std::string open(const std::string& dir, bool withServer) {
    a.Documents().Open(dir + "/file.js");
    if (withServer) {
      a.StartLanguageServer(Context::Background(), dir);
      if (!ready(a, screen, 60s)) return a.Language().Status();
    }
    auto v = a.ActiveView();
    v->GoToLine(v->Buffer().LineCount() / 2);
    frame(a);
    return "";
  }
  // key types one key, from handling it to the frame written, and then
  // handles what background work queued, outside the figures.
  void key(benchmark::State& state) {
    auto t0 = Clock::now();
    double c0 = threadCpuMicros();
    a.Handle(term::KeyEvent{Key::Rune, (keys++ % 8) ? U'q' : U' ', 0});
    frame(a);
    cpu.push_back(threadCpuMicros() - c0);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    settle(a, screen);
    state.ResumeTiming();
  }
  void report(benchmark::State& state, const std::string& prefix = "") {
    ::report(state, us, prefix);
    ::report(state, cpu, prefix + "cpu_");
  }
  ~typist() { a.Language().Stop(Context::Background()); }
};

// A key typed in the middle of the file, from handling the key to the frame
// written, with the real server attached or without one.
void BM_Keystroke(benchmark::State& state, bool withServer) {
  typist t;
  if (auto err = t.open(project(static_cast<std::size_t>(state.range(0))), withServer); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) t.key(state);
  t.report(state);
}
BENCHMARK_CAPTURE(BM_Keystroke, no_lsp, false)
    ->Arg(100'000)->Arg(5'000'000)->Arg(50'000'000)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Keystroke, with_server, true)
    ->Arg(100'000)->Arg(5'000'000)->Arg(50'000'000)->Iterations(400)->Unit(benchmark::kMicrosecond);

// The same, with two editors in one process taking turns key by key: one
// with the server attached, one without. Both meet the same machine at the
// same moments, the server's own work on the other processor included, so
// what differs between their figures is what the editor itself does more
// with a server attached.
void BM_KeystrokeSideBySide(benchmark::State& state) {
  std::string dir = project(static_cast<std::size_t>(state.range(0)));
  typist with, without;
  if (auto err = with.open(dir, true); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  (void)without.open(dir, false);
  bool first = false;
  for (auto _ : state) {
    // Turns alternate, so that neither editor always types right after the other.
    first = !first;
    (first ? with : without).key(state);
    (first ? without : with).key(state);
  }
  with.report(state, "lsp_");
  without.report(state, "nolsp_");
}
BENCHMARK(BM_KeystrokeSideBySide)
    ->Arg(100'000)->Arg(5'000'000)->Arg(50'000'000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// What sending the whole text on every keystroke costs the user-interface
// thread before anything is written: building the text.
void BM_WholeTextPerKeystroke(benchmark::State& state) {
  std::string dir = project(static_cast<std::size_t>(state.range(0)));
  auto b = buffer::Buffer::Open(dir + "/file.js");
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string text = b->Text();
    benchmark::DoNotOptimize(text.data());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us);
}
BENCHMARK(BM_WholeTextPerKeystroke)->Arg(100'000)->Arg(5'000'000)->Arg(50'000'000)->Iterations(20)->Unit(
    benchmark::kMicrosecond);

// From asking for the server to "LSP: ready", on the fixture.
void BM_StartToReady(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    term::SimScreen screen(120, 40);
    app::App a(screen, "velto-classic", benchProfile());
    a.Documents().Open(kFixture + "/main.js");
    frame(a);
    auto t0 = Clock::now();
    a.StartLanguageServer(Context::Background(), kFixture);
    while (!a.Language().Ready() && Clock::now() - t0 < 60s) std::this_thread::sleep_for(1ms);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!a.Language().Ready()) {
      state.SkipWithError(a.Language().Status().c_str());
      break;
    }
    state.PauseTiming();
    a.Language().Stop(Context::Background());
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_StartToReady)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trips through the keys on the fixture: Ctrl-Space after "obj." until
// the box is drawn, F1 until the description is drawn, F12 until the other
// file is drawn. The first of 21 is left out.
enum class Trip { Completion, Hover, Definition };

void BM_RoundTrip(benchmark::State& state, Trip trip) {
  term::SimScreen screen(120, 40);
  app::App a(screen, "velto-classic", benchProfile());
  std::string main = kFixture + "/main.js";
  a.Documents().Open(main);
  a.StartLanguageServer(Context::Background(), kFixture);
  if (!ready(a, screen, 60s)) {
    state.SkipWithError(a.Language().Status().c_str());
    return;
  }
  auto v = a.ActiveView();
  std::string line3 = v->Buffer().Line(3);
  // The server's first answers wait for it to load the project.
  for (auto until = Clock::now() + 60s; Clock::now() < until;) {
    std::optional<Result<std::vector<lsp::Location>>> r;
    a.Language().Definition({main, 3, CharCol(15), line3}, [&](auto got) { r = std::move(got); });
    while (a.Language().Asking()) {
      settle(a, screen);
      frame(a);
      std::this_thread::sleep_for(5ms);
    }
    if (r && *r && !(*r)->empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  std::vector<double> us;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    a.Documents().Open(main);
    v->Buffer().SetCursor(trip == Trip::Completion ? buffer::Position{3, CharCol(43)} : buffer::Position{3, CharCol(15)});
    settle(a, screen);
    frame(a);
    state.ResumeTiming();
    auto t0 = Clock::now();
    a.Handle(term::KeyEvent{trip == Trip::Completion ? Key::CtrlSpace : trip == Trip::Hover ? Key::F1 : Key::F12, 0, 0});
    frame(a);
    // The answer comes through the loop, woken by the connection's thread:
    // the trip ends with the frame that shows it.
    auto answered = [&] {
      return trip == Trip::Completion ? a.Completion().Box().Visible()
             : trip == Trip::Hover    ? a.ModalCount() == 1
                                      : a.ActiveView() != v || v->Buffer().Cursor().Line != 3;
    };
    bool ok = answered();
    for (auto until = Clock::now() + 5s; !ok && a.Language().Asking() && Clock::now() < until; ok = answered()) {
      if (auto ev = screen.PollEvent()) {
        a.Handle(*ev);
        frame(a);
      } else {
        std::this_thread::yield();
      }
    }
    double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError(("no answer: " + a.CurrentMessage()).c_str());
      break;
    }
    if (!first) us.push_back(t);
    first = false;
    a.Handle(term::KeyEvent{Key::Esc, 0, 0});
    settle(a, screen);
    state.ResumeTiming();
  }
  report(state, us);
  a.Language().Stop(Context::Background());
}
BENCHMARK_CAPTURE(BM_RoundTrip, completion, Trip::Completion)->Iterations(21)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RoundTrip, hover, Trip::Hover)->Iterations(21)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RoundTrip, definition, Trip::Definition)->Iterations(21)->Unit(benchmark::kMicrosecond);

// nullStream takes every byte and keeps none; reading gives its text.
class nullStream : public jsonrpc::Stream {
 public:
  explicit nullStream(std::string in = "") : in_(std::move(in)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    n = std::min(n, in_.size() - at_);
    std::copy_n(in_.data() + at_, n, buf);
    at_ += n;
    return n;
  }
  Status Write(std::string_view data) override {
    written += data.size();
    return {};
  }
  Status Close() override { return {}; }
  std::size_t written = 0;

 private:
  std::string in_;
  std::size_t at_ = 0;
};

// rawServer talks to the real server without the client, so that its
// answers can be kept as the bytes that came.
struct rawServer {
  std::optional<Process> proc;
  std::unique_ptr<jsonrpc::Conn> conn;
  std::jthread reader;

  bool start() {
    ProcessSpec cmd;
    cmd.argv = {std::string(VELTO_NODE_BIN) + "/typescript-language-server", "--stdio"};
    cmd.dir = kFixture;
    cmd.in = Stdio::MakePipe();
    cmd.out = Stdio::MakePipe();
    cmd.err = Stdio::Null();
    auto p = Process::Start(cmd);
    if (!p) return false;
    proc.emplace(std::move(*p));
    auto s = jsonrpc::FdStream::Make(std::move(proc->Stdout()), std::move(proc->Stdin()));
    if (!s) return false;
    conn = std::make_unique<jsonrpc::Conn>(std::move(*s), std::make_unique<lsp::Framing>(), nullptr,
                                           [](const jsonrpc::Request& r) { r.Reply(nullptr); });
    reader = std::jthread([this] { (void)conn->Run(); });
    nlohmann::json init = {{"capabilities", nlohmann::json::object()},
                           {"processId", nullptr},
                           {"rootUri", lsp::PathToURI(kFixture)}};
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(30));
    bool ok = conn->Call(ctx, "initialize", init).has_value();
    cancel();
    if (!ok) return false;
    (void)conn->Notify("initialized", nlohmann::json::object());
    std::ifstream in(kFixture + "/main.js");
    std::string text(std::istreambuf_iterator<char>(in), {});
    (void)conn->Notify("textDocument/didOpen", {{"textDocument",
                                                 {{"uri", lsp::PathToURI(kFixture + "/main.js")},
                                                  {"languageId", "javascript"},
                                                  {"version", 1},
                                                  {"text", text}}}});
    return true;
  }
  nlohmann::json params(int line, int col) const {
    return {{"textDocument", {{"uri", lsp::PathToURI(kFixture + "/main.js")}}},
            {"position", {{"line", line}, {"character", col}}}};
  }
  // ask repeats a request until the server gives a non-empty answer.
  std::string ask(const std::string& method, int line, int col) {
    for (auto until = Clock::now() + 60s; Clock::now() < until;) {
      auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(5));
      auto r = conn->Call(ctx, method, params(line, col));
      cancel();
      if (r && !r->is_null() && !(r->is_array() && r->empty())) return jsonrpc::DumpJSON(*r);
      std::this_thread::sleep_for(200ms);
    }
    return "";
  }
  ~rawServer() {
    if (conn) {
      auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(3));
      (void)conn->Call(ctx, "shutdown");
      cancel();
      (void)conn->Notify("exit");
      (void)conn->Close();
    }
    if (reader.joinable()) reader.join();
    if (!proc) return;
    for (auto until = Clock::now() + 2s; Clock::now() < until && !proc->TryWait();) std::this_thread::sleep_for(10ms);
    (void)proc->Kill();
    (void)proc->Wait();
  }
};

// The editor's own part of a round trip, on the real server's answers:
// encoding and framing the request, reading the framed reply and decoding
// it, and (for completion) opening and drawing the box.
void BM_EditorPart(benchmark::State& state, Trip trip) {
  rawServer srv;
  if (!srv.start()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const char* method = trip == Trip::Completion ? "textDocument/completion"
                       : trip == Trip::Hover    ? "textDocument/hover"
                                                : "textDocument/definition";
  std::string result = srv.ask(method, 3, trip == Trip::Completion ? 43 : 15);
  if (result.empty()) {
    state.SkipWithError("no answer");
    return;
  }
  std::string reply = jsonrpc::EncodeMessage("7", "", "", result, nullptr);
  std::string framed = fmt::format("Content-Length: {}\r\n\r\n{}", reply.size(), reply);
  term::SimScreen screen(120, 40);
  theme::Theme th = theme::Default("");
  lsp::Framing framing;
  for (auto _ : state) {
    nullStream out;
    std::string req = jsonrpc::EncodeMessage("7", method, jsonrpc::DumpJSON(srv.params(3, 43)), "", nullptr);
    (void)framing.WriteMessage(out, req);
    nullStream in(framed);
    jsonrpc::Reader r(in);
    auto body = framing.ReadMessage(r);
    auto msg = nlohmann::json::parse(*body);
    const nlohmann::json& res = msg["result"];
    if (trip == Trip::Completion) {
      auto items = lsp::decodeCompletion(res);
      app::CompletionBox box;
      box.Show(std::move(*items), "", 40, 10, {0, 0, 120, 40});
      ui::Painter p(screen);
      box.Draw(p, th);
      screen.Show();
    } else if (trip == Trip::Hover) {
      benchmark::DoNotOptimize(lsp::decodeHover(res));
    } else {
      benchmark::DoNotOptimize(lsp::decodeLocations(res));
    }
  }
  state.counters["answer_bytes"] = static_cast<double>(result.size());
}
BENCHMARK_CAPTURE(BM_EditorPart, completion, Trip::Completion)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EditorPart, hover, Trip::Hover)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EditorPart, definition, Trip::Definition)->Unit(benchmark::kMicrosecond);

// Encoding and framing a didChange carrying a 5 MB text, as the client's
// writer does, onto a stream that takes everything.
void BM_EncodeDidChange5MB(benchmark::State& state) {
  const std::string text = bench::GenerateJS(5'000'000);
  auto sink = std::make_unique<nullStream>();
  nullStream* raw = sink.get();
  jsonrpc::Conn conn(std::move(sink), std::make_unique<lsp::Framing>(), nullptr, nullptr);
  std::string uri = lsp::PathToURI("/tmp/file.js");
  int version = 1;
  for (auto _ : state) {
    std::string params;
    params.reserve(text.size() + 256);
    params += R"({"textDocument":{"uri":)";
    jsonrpc::AppendQuoted(params, uri);
    params += fmt::format(R"(,"version":{}}},"contentChanges":[{{"text":)", ++version);
    jsonrpc::AppendQuoted(params, text);
    params += "}]}";
    (void)conn.NotifyRaw("textDocument/didChange", params);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["written_bytes"] = static_cast<double>(raw->written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeDidChange5MB)->Unit(benchmark::kMillisecond);

// Reading and decoding a framed completion list of about 1 MB.
void BM_DecodeCompletion1MB(benchmark::State& state) {
  nlohmann::json items = nlohmann::json::array();
  std::string result;
  for (int i = 0; result.size() < 1'000'000; ++i) {
    items.push_back({{"label", fmt::format("someCompletionLabel{}", i)},
                     {"kind", 1 + i % 25},
                     {"sortText", "11"},
                     {"insertText", fmt::format("someCompletionLabel{}", i)},
                     {"data", {{"file", "/project/src/file.js"}, {"line", 3}, {"offset", 44}}}});
    if (i % 1000 == 999) result = jsonrpc::DumpJSON({{"isIncomplete", false}, {"items", items}});
  }
  std::string reply = jsonrpc::EncodeMessage("9", "", "", result, nullptr);
  std::string framed = fmt::format("Content-Length: {}\r\n\r\n{}", reply.size(), reply);
  lsp::Framing framing;
  std::size_t n = 0;
  for (auto _ : state) {
    nullStream in(framed);
    jsonrpc::Reader r(in);
    auto body = framing.ReadMessage(r);
    auto msg = nlohmann::json::parse(*body);
    auto decoded = lsp::decodeCompletion(msg["result"]);
    n = decoded->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framed.size()));
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_DecodeCompletion1MB)->Unit(benchmark::kMillisecond);

// modules answers a project of n modules in a chain, each importing a class
// from the one before and using it: the stand-in for a real project of that
// size (zod's sources are some 200 files), made without the network.
std::string modules(int n) {
  std::string dir = bench::DataPath(fmt::format("lsp-modules-{}", n));
  std::string last = fmt::format("{}/m{}.js", dir, n - 1);
  if (!std::filesystem::exists(last)) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/jsconfig.json") << R"({"compilerOptions":{"checkJs":true},"include":["*.js"]})";
    for (int i = 0; i < n; ++i) {
      std::string text;
      if (i > 0) text += fmt::format("import {{ Shape{} }} from './m{}.js';\n\n", i - 1, i - 1);
      text += fmt::format("/** A shape, number {}. */\nexport class Shape{} {{\n", i, i);
      for (int m = 0; m < 20; ++m)
        text += fmt::format("  /** @param {{number}} x */\n  area{}(x) {{\n    return x * {};\n  }}\n", m, m + i);
      text += "}\n";
      if (i > 0) text += fmt::format("export const made{} = new Shape{}().area0(2);\n", i, i - 1);
      std::ofstream(fmt::format("{}/m{}.js", dir, i)) << text;
    }
  }
  return dir;
}

// From starting the server to the first definition that lands in another
// file, on a project of 200 modules: F12 at once after "LSP: ready" and the
// file's opening, no retrying. The server's load of the project is in it.
void BM_StartToFirstDefinition(benchmark::State& state) {
  std::string dir = modules(200);
  std::vector<double> ms;
  for (auto _ : state) {
    term::SimScreen screen(120, 40);
    app::App a(screen, "velto-classic", benchProfile());
    auto t0 = Clock::now();
    a.StartLanguageServer(Context::Background(), dir);
    if (!ready(a, screen, 60s)) {
      state.SkipWithError(a.Language().Status().c_str());
      break;
    }
    a.Documents().Open(dir + "/m150.js");
    frame(a);
    auto v = a.ActiveView();
    const buffer::Position start{0, CharCol(10)};  // on "Shape149" of the import
    v->Buffer().SetCursor(start);
    screen.InjectKey(Key::F12);
    bool jumped = false;
    while (Clock::now() - t0 < 120s) {
      settle(a, screen);
      if (a.ActiveView() != v) {
        jumped = true;
        break;
      }
      // A message, or a jump that stayed in the file, ends the wait.
      if (!a.CurrentMessage().empty() || v->Buffer().Cursor() != start) break;
      std::this_thread::sleep_for(1ms);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!jumped) {
      auto at = v->Buffer().Cursor();
      state.SkipWithError(fmt::format("no jump after {:.0f} ms: message \"{}\", status \"{}\", cursor {}:{}{}", ms.back(),
                                      a.CurrentMessage(), a.Language().Status(), at.Line + 1, at.Col.value + 1,
                                      a.Language().Asking() ? ", still asking" : "")
                              .c_str());
      break;
    }
    state.PauseTiming();
    a.Language().Stop(Context::Background());
    state.ResumeTiming();
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_StartToFirstDefinition)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The editor's part of a rename of a symbol used in 50 files: applying the
// workspace edit (three uses a file), the files open already, or not (each
// then read and opened in a window). No server: its time is apart.
void BM_ApplyRename50(benchmark::State& state) {
  bool open = state.range(0) != 0;
  std::string dir = bench::DataPath("rename-50");
  std::filesystem::create_directories(dir);
  lsp::WorkspaceEdit edit;
  for (int i = 0; i < 50; ++i) {
    std::string path = fmt::format("{}/use{}.js", dir, i);
    std::string text = "import { Registry } from './registry.js';\n\n";
    for (int k = 0; k < 200; ++k) text += fmt::format("const filler{} = {};\n", k, k);
    text += "export const a = new Registry();\nexport const b = Registry.name;\n";
    std::ofstream(path) << text;
    lsp::DocumentEdit d{lsp::PathToURI(path), 0, {}};
    auto at = [](int line, int col) { return lsp::Position{line, UTF16Col(col)}; };
    d.Edits.push_back({{at(0, 9), at(0, 17)}, "Catalog"});
    d.Edits.push_back({{at(202, 21), at(202, 29)}, "Catalog"});
    d.Edits.push_back({{at(203, 17), at(203, 25)}, "Catalog"});
    edit.Documents.push_back(std::move(d));
  }
  for (auto _ : state) {
    state.PauseTiming();
    term::SimScreen screen(120, 40);
    auto a = std::make_unique<app::App>(screen, "velto-classic", benchProfile());
    a->Documents().Open(dir + "/use0.js");
    if (open)
      for (int i = 1; i < 50; ++i) a->Documents().Open(fmt::format("{}/use{}.js", dir, i));
    a->Desktop().Focus(a->Desktop().Windows().front().get());
    frame(*a);
    state.ResumeTiming();
    auto n = a->Edits().Apply(edit);
    frame(*a);
    state.PauseTiming();
    if (!n || *n != 50) state.SkipWithError(n ? "not every file changed" : n.error().Text().c_str());
    a.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyRename50)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);

// The server's part of the same rename: from the request sent to its answer
// received (decoded, on the connection's thread), the real server on a
// project of 50 modules that use a class of a 51st. The project is loaded
// and the answer covers all 51 files before the timing starts.
void BM_RenameServer50(benchmark::State& state) {
  std::string dir = bench::DataPath("rename-server-50");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/jsconfig.json") << R"({"compilerOptions":{"checkJs":true},"include":["*.js"]})";
  const std::string registry = dir + "/registry.js", line0 = "export class Registry {}";
  std::ofstream(registry) << line0 << "\n";
  for (int i = 0; i < 50; ++i) {
    std::string text = "import { Registry } from './registry.js';\n\n";
    for (int k = 0; k < 200; ++k) text += fmt::format("const filler{} = {};\n", k, k);
    text += "export const a = new Registry();\nexport const b = Registry.name;\n";
    std::ofstream(fmt::format("{}/use{}.js", dir, i)) << text;
  }
  auto found = lsp::FindServer(benchProfile().Server, dir);
  if (!found) {
    state.SkipWithError(found.error().Text().c_str());
    return;
  }
  auto server = lsp::StartServerCommand(Context::Background(), *found, {"--stdio"}, dir, "Velto JS");
  if (!server) {
    state.SkipWithError(server.error().Text().c_str());
    return;
  }
  lsp::Client& c = (*server)->Client();
  (void)c.DidOpen(registry, line0 + "\n");
  const lsp::TextPosition at{registry, 0, CharCol(14), line0};
  // rename asks once and waits for the answer: the files it changes, or -1.
  // The answer's state outlives a wait given up on.
  struct answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> files;
    double ms = 0;
  };
  auto rename = [&](double& ms) {
    auto got = std::make_shared<answer>();
    auto t0 = Clock::now();
    c.Rename(at, "Catalog", [got, t0](Result<lsp::WorkspaceEdit> r) {
      auto t1 = Clock::now();
      std::lock_guard lock(got->mu);
      got->ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      got->files = r ? static_cast<int>(r->Documents.size()) : -1;
      got->cv.notify_all();
    });
    std::unique_lock lock(got->mu);
    if (!got->cv.wait_for(lock, 60s, [&] { return got->files.has_value(); })) return -1;
    ms = got->ms;
    return *got->files;
  };
  double ms = 0;
  // Until the project is loaded the server answers from the open file alone.
  // The first whole answer is reported apart: the server looks every file
  // through for the first time.
  for (auto until = Clock::now() + 120s; Clock::now() < until && rename(ms) != 51;)
    std::this_thread::sleep_for(200ms);
  state.counters["first_ms"] = ms;
  std::vector<double> times;
  for (auto _ : state) {
    int n = rename(ms);
    if (n != 51) {
      state.SkipWithError(fmt::format("the rename changed {} files, not 51", n).c_str());
      break;
    }
    times.push_back(ms);
  }
  (void)(*server)->Stop(Context::Background());
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["min_ms"] = times.front();
  state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_RenameServer50)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#include "bench/app_main.h"
