// Test helpers: the application's loop over the events a test queued, without
// waiting (tick, layout and draw, then each event followed by the same), the
// small project most tests start from, and what the tests of the language
// server's commands share.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/app.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"
#include "core/ui/dialog.h"
#include "core/ui/listbox.h"

namespace velto::app {

// TestProfile is the product's profile without a language server.
inline profile::Profile TestProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.RootMarkers = {"package.json"};
  return p;
}

// TestProject is the small project many app tests start from: a directory
// of its own holding the files given (their folders made), and an App on a
// simulated screen with that directory as its project (or, for
// ProjectDir::Working, the process's, as a program started elsewhere
// has).
struct TestProject {
  using Files = std::vector<std::pair<std::string, std::string>>;
  enum class ProjectDir { Own, Working };
  TestProject(const Files& files, profile::Profile profile, int width = 100, int height = 30,
              ProjectDir dir = ProjectDir::Own)
      : screen(width, height), profile_(std::move(profile)), dir_(dir) {
    for (const auto& [name, bytes] : files) write(name, bytes);
    restart();
  }
  // restart puts a new App in place of the one there, on the same project.
  void restart() {
    app.reset();
    app = dir_ == ProjectDir::Own ? std::make_unique<App>(screen, "velto-classic", profile_, tmp.Path())
                                  : std::make_unique<App>(screen, "velto-classic", profile_);
  }
  // write puts a file in the project, making its folders.
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(tmp.Join(name)).parent_path());
    tmp.Write(name, bytes);
  }

  TempDir tmp;
  term::SimScreen screen;
  std::unique_ptr<App> app;

 private:
  profile::Profile profile_;
  ProjectDir dir_;
};

// RunOnce is the loop over the events queued now, without waiting.
inline void RunOnce(App& app, term::SimScreen& screen) {
  app.Tick();
  app.Layout();
  app.Draw();
  while (auto ev = screen.PollEvent()) {
    app.Handle(*ev);
    if (app.Quitting()) return;
    app.Tick();
    app.Layout();
    app.Draw();
  }
}

// RunQueued is RunOnce, then the loop again as the language server's
// answers come, location lists are labelled, the project's files are
// listed and the programs in terminals are looked for, until nothing waits
// (each request has its time limit, each file read its bound).
inline void RunQueued(App& app, term::SimScreen& screen) {
  RunOnce(app, screen);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto waiting = [&] {
    return app.Language().Asking() || app.Navigation().Labelling() || app.GoToFile().Listing() ||
           app.Terminals().Asking();
  };
  while (waiting() && !app.Quitting() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RunOnce(app, screen);
  }
}

// RunUntil turns the loop until cond holds, for at most limit; answers cond.
inline bool RunUntil(App& app, term::SimScreen& screen, const std::function<bool()>& cond,
                     std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RunOnce(app, screen);
  }
  return cond();
}

// RunQueuedUntil is RunQueued again and again, a moment apart, until cond
// holds (what background work or a child brings), for at most limit;
// answers cond.
inline bool RunQueuedUntil(App& app, term::SimScreen& screen, const std::function<bool()>& cond,
                           std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    RunQueued(app, screen);
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Asked makes a request through ask (given where the answer goes) and runs
// the loop until the answer is applied.
template <typename T>
Result<T> Asked(App& app, term::SimScreen& screen, const std::function<void(Language::Apply<T>)>& ask) {
  auto got = std::make_shared<std::optional<Result<T>>>();
  ask([got](Result<T> r) { *got = std::move(r); });
  RunQueued(app, screen);
  if (!*got) return Fail(NewError("no answer"));
  return std::move(**got);
}

// TopDialogTitle is the top modal dialog's title, or empty text.
inline std::string TopDialogTitle(const App& app) {
  auto d = std::dynamic_pointer_cast<ui::Dialog>(app.TopModal());
  return d ? d->Title() : "";
}

// ListRows are the rows a list box shows, from its items or its source.
inline std::vector<std::string> ListRows(const ui::ListBox& l) { return l.Rows(0, l.Count()); }

// TopDialogList is the top modal dialog's list box, or nothing.
inline std::shared_ptr<ui::ListBox> TopDialogList(const App& app) {
  auto d = std::dynamic_pointer_cast<ui::Dialog>(app.TopModal());
  if (!d) return nullptr;
  for (const auto& c : d->Controls())
    if (auto l = std::dynamic_pointer_cast<ui::ListBox>(c)) return l;
  return nullptr;
}

#ifdef VELTO_NODE_BIN
// ServerProfile is the product's profile; withServer finds the pinned
// typescript-language-server, otherwise the server is never found.
inline profile::Profile ServerProfile(bool withServer) {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.RootMarkers = {"jsconfig.json"};
  p.Server.Command = "typescript-language-server";
  if (withServer) {
    p.Server.Args = {"--stdio"};
    p.Server.Dirs = {VELTO_NODE_BIN};
  }
  return p;
}
#endif

// WaitUntilReady runs the loop until the language service is ready, for at
// most a minute (the real server starts slowly on a loaded machine).
inline bool WaitUntilReady(App& app, term::SimScreen& screen) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!app.Language().Ready() && std::chrono::steady_clock::now() < until) {
    RunQueued(app, screen);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return app.Language().Ready();
}

// WaitForServer asks until the answer is the one wanted, for at most a minute.
// The real server answers from the open files alone while it loads the
// project, so a test that needs the whole project waits for an answer that
// only the loaded project can give.
inline bool WaitForServer(const std::function<bool()>& answered) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (answered()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace velto::app
