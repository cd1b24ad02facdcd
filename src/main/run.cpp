#include "main/run.h"

#include <fmt/format.h>

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/app/app.h"
#include "core/base/context.h"
#include "core/configrepo/configrepo.h"
#include "core/base/path.h"
#include "core/settings/settings.h"
#include "core/base/text.h"
#include "core/term/tty_screen.h"
#include "core/theme/theme.h"
#include "core/version/version.h"
#include "core/syntax/syntax.h"
#include "jslang/profile.h"
#include "jslang/scanners.h"
#include "main/options.h"

namespace velto::cli {

namespace {

constexpr const char* kProgram = "velto-js";

// shown is text from outside (file names, a server's or git's words) made
// safe for the terminal: each line with its control characters escaped,
// the line feeds between them kept.
std::string shown(std::string_view text) {
  auto lines = Split(text, '\n');
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += EscapeControls(lines[i]);
  }
  return out;
}

// listThemes prints what theme files hold and what their names are with
// control characters escaped: a file can carry escape sequences for the
// terminal that shows this list.
void listThemes(const profile::Profile& p, std::FILE* out) {
  std::string dir = p.ThemeDir();
  for (const auto& name : theme::Available(dir)) {
    auto t = theme::Load(name, dir);
    std::string label = PadRight(EscapeControls(name), 16);
    if (t) {
      fmt::print(out, "{} {}\n", label, EscapeControls(t->Description()));
    } else {
      fmt::print(out, "{} (cannot be loaded: {})\n", label, EscapeControls(t.error().Text()));
    }
  }
  if (!dir.empty()) fmt::print(out, "\nYour own themes go in {}\n", EscapeControls(dir));
}

struct projectSettings {
  std::string dir;
  settings::Settings values;
  bool exists = false;
};

// loadProjectSettings reads the settings of the project in dir before the
// screen opens; a broken file is reported on standard error and the
// defaults are used.
projectSettings loadProjectSettings(const std::string& dir, const profile::Profile& prof, std::FILE* err) {
  projectSettings ps;
  ps.dir = dir;
  auto s = settings::Load(ps.dir, prof);
  if (s) {
    ps.values = *s;
  } else if (!Is(s.error(), settings::ErrNotFound)) {
    fmt::print(err, "{}: {}\n", kProgram, shown(s.error().Text()));
  }
  ps.exists = settings::Exists(ps.dir, prof);
  return ps;
}

// Interrupted turns Ctrl-C, a hang-up or a termination request into the
// cancelling of a context while it lives, so a child such as git is killed
// and temporary files are removed before the program ends.
class Interrupted {
 public:
  explicit Interrupted(Context::CancelFunc cancel) {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    waiter_ = std::jthread([this, cancel = std::move(cancel)](std::stop_token stop) {
      timespec tick{0, 50'000'000};
      while (!stop.stop_requested()) {
        if (sigtimedwait(&set_, nullptr, &tick) > 0) {
          cancel();
          return;
        }
      }
    });
  }
  ~Interrupted() {
    waiter_.request_stop();
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  std::jthread waiter_;
};

// loadConfig copies a configuration directory out of a repository into the
// working directory and lists what it copied.
Status loadConfig(const std::string& url, const profile::Profile& prof, std::FILE* out) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Result<configrepo::Copied> r = [&] {
    Interrupted interrupted(cancel);
    return configrepo::Load(ctx, url, ".", prof);
  }();
  if (!r) return Fail(r.error());
  // The names come from a stranger's repository: a file named with an
  // escape sequence must not retitle, clear or fill the clipboard of the
  // terminal that shows this list.
  fmt::print(out, "Copied {} from {}", EscapeControls(r->Dir), EscapeControls(r->Remote));
  if (!r->Ref.empty()) fmt::print(out, " ({})", EscapeControls(r->Ref));
  fmt::print(out, ":\n");
  for (const auto& f : r->Files) fmt::print(out, "  {}\n", EscapeControls(f));
  return {};
}

// How long a hang-up or a termination request leaves the editor to keep
// unsaved work before it ends anyway.
constexpr int kGraceSeconds = 5;

// keepUnsaved writes every modified buffer to a recovery file and says on
// err where each went, once the terminal is restored.
void keepUnsaved(app::App& application, term::Screen& screen, std::FILE* err) {
  auto kept = application.Recovery().KeepUnsaved();
  screen.Fini();
  for (const auto& k : kept) {
    std::string what = k.Name.empty() ? "the text of an untitled window is" : "unsaved changes to " + k.Name + " are";
    if (k.Err) {
      fmt::print(err, "{}: {} lost: {}\n", kProgram, EscapeControls(what), EscapeControls(k.Err->Text()));
    } else {
      fmt::print(err, "{}: {} kept in {}\n", kProgram, EscapeControls(what), EscapeControls(k.File));
    }
  }
  std::fflush(err);
}

// dieOf ends the program with the signal's own status, as its default
// action would have.
[[noreturn]] void dieOf(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}

// edit runs the full-screen editor.
Status edit(const options& opts, const profile::Profile& prof, std::FILE* err) {
  // The project is the directory the editor starts in, told once for all.
  Result<std::string> projectDir = path::Getwd();
  projectSettings ps = loadProjectSettings(projectDir ? *projectDir : ".", prof, err);
  term::TtyScreen::EndGracefully(kGraceSeconds);
  auto screen = term::TtyScreen::Open();
  if (!screen) return Fail(Wrap(screen.error(), "opening the terminal"));
  if (auto s = (*screen)->Init(); !s) return Fail(Wrap(s.error(), "initialising the terminal"));
  // From here on the terminal is restored last, whatever way we leave.
  struct Finalise {
    term::Screen& s;
    ~Finalise() { s.Fini(); }
  } finalise{**screen};
  (*screen)->EnableMouse();
  (*screen)->EnablePaste();

  std::string themeName = !opts.theme.empty()        ? opts.theme
                          : !ps.values.Theme.empty() ? ps.values.Theme
                                                     : "velto-classic";
  app::App application(**screen, themeName, prof, projectDir);
  if (ps.exists) application.UseSettings(ps.values, settings::Path(ps.dir, prof));
  if (opts.files.empty()) {
    application.Documents().OpenBuffer(std::make_shared<buffer::Buffer>());
  } else {
    application.Documents().OpenAll(opts.files);
  }
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  if (!opts.noLSP) application.StartLanguageServer(ctx, app::ProjectRoot(opts.files, prof, ps.dir));
  Status result = application.Run();
  // The loop ended without the user quitting: a signal told the editor to
  // end, or the terminal went away. Unsaved work is kept first.
  if (!application.Quitting()) {
    keepUnsaved(application, **screen, err);
    if (int sig = term::TtyScreen::EndingSignal()) dieOf(sig);
  }
  application.Language().Stop(Context::Background());
  cancel();
  return result;
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ParseResult parsed = parseFlags(args);
  if (parsed.kind == ParseResult::Kind::Help) {
    fmt::print(err, "{}", usage(program));
    return 0;
  }
  if (parsed.kind == ParseResult::Kind::Error) {
    fmt::print(err, "{}\n{}", shown(parsed.error), usage(program));
    return 2;
  }
  const options& opts = parsed.opts;
  syntax::RegisterBuiltins();
  jslang::RegisterLanguages();  // replaces the simple javascript entry
  profile::Profile prof = jslang::Profile();

  Status status;
  if (opts.version) {
    fmt::print(out, "{} {}\n", prof.Name, version::Current().String());
  } else if (opts.listThemes) {
    listThemes(prof, out);
  } else if (!opts.loadConfig.empty()) {
    status = loadConfig(opts.loadConfig, prof, out);
  } else {
    // An exception (an allocation that failed, above all) unwinds through
    // edit, which restores the terminal, and ends here as an error.
    try {
      status = edit(opts, prof, err);
    } catch (const std::bad_alloc&) {
      status = Fail(Errorf("out of memory"));
    } catch (const std::exception& e) {
      status = Fail(Errorf("{}", e.what()));
    }
  }
  if (!status) {
    fmt::print(err, "{}: {}\n", kProgram, shown(status.error().Text()));
    return 1;
  }
  return 0;
}

}  // namespace velto::cli
