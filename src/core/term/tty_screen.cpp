#include "core/term/tty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/base/base64.h"
#include "core/base/path.h"

namespace velto::term {

namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?1h\x1b[?25l\x1b[H\x1b[2J";
// Everything Init and the Enable calls switch on, switched off again.
constexpr char kRestore[] =
    "\x1b[?2004l\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0 q\x1b]112\x07\x1b[0m\x1b[?1l\x1b[?25h\x1b[?1049l";

// The state a signal handler needs to restore the terminal: plain values only.
std::atomic<int> gTtyFd{-1};
std::atomic<int> gWakeFd{-1};
termios gSaved;
termios gRaw;
std::atomic<bool> gActive{false};
std::atomic<bool> gMouse{false}, gPaste{false};
std::atomic<bool> gStopped{false};  // the terminal was handed back for a stop
std::atomic<int> gGrace{0};         // seconds a hang-up or TERM leaves the program; 0: it ends at once
std::atomic<int> gEnding{0};        // the signal that asked the program to end
struct sigaction gOldActions[65];
bool gHandled[65];

// Every signal whose default action ends the process (the real-time ones are
// added at run time): the terminal is restored before it does.
const int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,
                             SIGILL,  SIGABRT, SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGTRAP,
                             SIGSYS,  SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXFSZ};

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kPasteOn[] = "\x1b[?2004h";

void writeRaw(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, s, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    s += r;
    n -= static_cast<std::size_t>(r);
  }
}

void restoreFromSignal() {
  int fd = gTtyFd.load();
  if (fd >= 0 && gActive.exchange(false)) {
    writeRaw(fd, kRestore, sizeof kRestore - 1);
    tcsetattr(fd, TCSAFLUSH, &gSaved);
  }
}

// raiseDefault raises sig with its default action (unblocked, as a handler
// runs with it blocked), so that the exit status or the stop tells the truth.
void raiseDefault(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void onFatal(int sig) {
  restoreFromSignal();
  raiseDefault(sig);
}

void wakeWith(char c) {
  int fd = gWakeFd.load();
  if (fd >= 0) {
    ssize_t r = ::write(fd, &c, 1);
    (void)r;
  }
}

// The grace is over and the program has not ended itself: restore the
// terminal and die of the signal that asked it to end.
void onGraceOver(int) { onFatal(gEnding.load()); }

// SIGHUP or SIGTERM with a grace period: only a flag, an alarm and a byte on
// the wake pipe here. The loop sees the event source end, and the program
// keeps what it must before it dies of the signal; a second signal, or the
// alarm, ends it at once.
void onEnd(int sig) {
  int saved = errno;
  int expected = 0;
  if (!gEnding.compare_exchange_strong(expected, sig)) onFatal(sig);
  struct sigaction sa {};
  sa.sa_handler = onGraceOver;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(static_cast<unsigned>(gGrace.load()));
  wakeWith('S');
  errno = saved;
}

// takeTerminal puts the terminal back into the editor's modes after a stop:
// ours, or one we could not see (SIGSTOP, a read from the background), after
// which the shell may have set modes of its own.
void takeTerminal() {
  int fd = gTtyFd.load();
  if (fd < 0 || !(gStopped.exchange(false) || gActive.load())) return;
  gActive = true;
  tcsetattr(fd, TCSAFLUSH, &gRaw);
  writeRaw(fd, kEnter, sizeof kEnter - 1);
  if (gMouse) writeRaw(fd, kMouseOn, sizeof kMouseOn - 1);
  if (gPaste) writeRaw(fd, kPasteOn, sizeof kPasteOn - 1);
  wakeWith('C');  // the loop repaints everything
}

// A stop from outside: hand the terminal back to the shell, then stop.
void onStop(int sig) {
  int saved = errno;
  if (gActive.load()) gStopped = true;
  restoreFromSignal();
  raiseDefault(sig);
  // Continued: SIGCONT takes the terminal again; catch the next stop too.
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  errno = saved;
}

void onCont(int) {
  int saved = errno;
  takeTerminal();
  errno = saved;
}

void onWinch(int) {
  int saved = errno;
  wakeWith('W');
  errno = saved;
}

std::vector<int> fatalSignals() {
  std::vector<int> v(std::begin(kFatalSignals), std::end(kFatalSignals));
  for (int s = SIGRTMIN; s <= SIGRTMAX && s < 65; ++s) v.push_back(s);
  return v;
}

void installHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onFatal;
  sigemptyset(&sa.sa_mask);
  // On the thread's alternate stack, where it has one: a stack overflow is
  // a SIGSEGV with no room left on the stack itself.
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  struct sigaction ea {};
  ea.sa_handler = onEnd;
  sigemptyset(&ea.sa_mask);
  bool graceful = gGrace.load() > 0;
  for (int sig : fatalSignals()) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    gHandled[sig] = old.sa_handler != SIG_IGN;  // a signal the program ignores stays ignored
    bool ending = graceful && (sig == SIGHUP || sig == SIGTERM);
    if (gHandled[sig]) sigaction(sig, ending ? &ea : &sa, &gOldActions[sig]);
  }
  struct sigaction wa {};
  wa.sa_handler = onWinch;
  sigemptyset(&wa.sa_mask);
  wa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &wa, &gOldActions[SIGWINCH]);
  struct sigaction st {};
  st.sa_handler = onStop;
  sigemptyset(&st.sa_mask);
  sigaddset(&st.sa_mask, SIGCONT);
  st.sa_flags = SA_RESTART;
  {
    struct sigaction old {};
    sigaction(SIGTSTP, nullptr, &old);
    gHandled[SIGTSTP] = old.sa_handler != SIG_IGN;
    if (gHandled[SIGTSTP]) sigaction(SIGTSTP, &st, &gOldActions[SIGTSTP]);
  }
  struct sigaction ca {};
  ca.sa_handler = onCont;
  sigemptyset(&ca.sa_mask);
  ca.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &ca, &gOldActions[SIGCONT]);
}

void restoreHandlers() {
  for (int sig : fatalSignals()) {
    // While the program ends for a signal, the alarm still bounds the time
    // it takes (what it prints may block).
    if (sig == SIGALRM && gEnding.load() != 0) continue;
    if (gHandled[sig]) sigaction(sig, &gOldActions[sig], nullptr);
  }
  if (gHandled[SIGTSTP]) sigaction(SIGTSTP, &gOldActions[SIGTSTP], nullptr);
  sigaction(SIGWINCH, &gOldActions[SIGWINCH], nullptr);
  sigaction(SIGCONT, &gOldActions[SIGCONT], nullptr);
}

}  // namespace

void TtyScreen::EndGracefully(int graceSeconds) { gGrace = graceSeconds; }

int TtyScreen::EndingSignal() { return gEnding.load(); }

Result<std::unique_ptr<TtyScreen>> TtyScreen::Open() {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(SysError(errno, "open /dev/tty"));
  Fd tty(fd);
  if (!isatty(fd)) return Fail(Errorf("/dev/tty is not a terminal"));
  return std::unique_ptr<TtyScreen>(new TtyScreen(std::move(tty)));
}

Result<std::unique_ptr<TtyScreen>> TtyScreen::OnTerminal(Fd tty) {
  if (!isatty(tty.Get())) return Fail(Errorf("not a terminal"));
  return std::unique_ptr<TtyScreen>(new TtyScreen(std::move(tty)));
}

TtyScreen::TtyScreen(Fd tty)
    : tty_(std::move(tty)), encoder_(DepthFromEnv(path::Getenv("TERM"), path::Getenv("COLORTERM"))) {}

TtyScreen::~TtyScreen() { Fini(); }

void TtyScreen::querySize(int& w, int& h) const {
  winsize ws{};
  if (ioctl(tty_.Get(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    // A huge window is drawn in part rather than allocated in full.
    w = std::min<int>(ws.ws_col, MaxWidth);
    h = std::min<int>(ws.ws_row, MaxHeight);
  } else {
    w = 80;
    h = 24;
  }
}

Status TtyScreen::Init() {
  if (active_) return {};
  auto p = MakePipe();
  if (!p) return Fail(p.error());
  wake_ = std::move(*p);
  if (auto s = SetNonBlocking(wake_.write.Get(), true); !s) return Fail(s.error());
  if (auto s = SetNonBlocking(wake_.read.Get(), true); !s) return Fail(s.error());
  if (tcgetattr(tty_.Get(), &saved_) != 0) return Fail(SysError(errno, "tcgetattr"));
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  gSaved = saved_;
  gRaw = raw;
  gTtyFd = tty_.Get();
  gWakeFd = wake_.write.Get();
  altStack_.emplace();
  installHandlers();

  if (tcsetattr(tty_.Get(), TCSAFLUSH, &raw) != 0) {
    int e = errno;
    restoreHandlers();
    altStack_.reset();
    return Fail(SysError(e, "tcsetattr"));
  }
  active_ = true;
  gActive = true;
  write(kEnter);
  int w, h;
  querySize(w, h);
  grid_.Resize(w, h);
  decoder_.SetSize(w, h);
  front_.Resize(0, 0);
  encoder_.Invalidate();
  return {};
}

void TtyScreen::Fini() {
  if (!active_) return;
  active_ = false;
  if (gActive.exchange(false)) {
    write(kRestore);
    tcsetattr(tty_.Get(), TCSAFLUSH, &saved_);
  }
  restoreHandlers();
  altStack_.reset();
  gWakeFd = -1;
  gTtyFd = -1;
  gMouse = false;
  gPaste = false;
}

void TtyScreen::EnableMouse() {
  if (!active_) return;
  gMouse = true;
  write(kMouseOn);
}

void TtyScreen::EnablePaste() {
  if (!active_) return;
  gPaste = true;
  write(kPasteOn);
}

void TtyScreen::write(std::string_view s) { (void)WriteAll(tty_.Get(), s); }

void TtyScreen::flush(bool full) {
  if (!active_) return;
  out_.clear();
  encoder_.Encode(out_, front_, grid_, cursor_, full);
  if (!out_.empty()) write(out_);
}

void TtyScreen::SetClipboard(const std::string& text) {
  if (active_ && text.size() <= MaxClipboardBytes) write("\x1b]52;c;" + Base64Encode(text) + "\x07");
}

void TtyScreen::PostEvent(Event ev) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(ev));
  }
  char c = 'E';
  ssize_t r = ::write(wake_.write.Get(), &c, 1);  // a full pipe already wakes the reader
  (void)r;
}

bool TtyScreen::EventsPending() const {
  if (!decoded_.empty()) return true;
  std::lock_guard lock(mu_);
  return !posted_.empty();
}

bool TtyScreen::InputWaiting() const {
  if (EventsPending()) return true;
  pollfd fds[2] = {{tty_.Get(), POLLIN, 0}, {wake_.read.Get(), POLLIN, 0}};
  return ::poll(fds, 2, 0) > 0;
}

std::optional<Event> TtyScreen::PollEvent() {
  std::vector<Event> evs;
  for (;;) {
    // Told to end: before any queued event, so a flood cannot delay it.
    if (gEnding.load() != 0) return std::nullopt;
    if (!decoded_.empty()) {
      Event ev = decoded_.front();
      decoded_.pop_front();
      return ev;
    }
    // The ESC time-out runs on the clock: posted events that wake the loop
    // more often than it lasts must not keep a lone Esc from being a key.
    auto now = InputDecoder::Clock::now();
    if (decoder_.Pending() && now >= decoder_.Due()) {
      evs.clear();
      decoder_.Flush(evs);
      for (auto& e : evs) decoded_.push_back(std::move(e));
      continue;
    }
    // Keys first: what the terminal has sent is read before a posted event,
    // so that a stream of wake-ups from busy children never keeps it waiting.
    // With nothing posted there is nothing to put them before (and no
    // system call to spend on each key).
    bool posted;
    {
      std::lock_guard lock(mu_);
      posted = !posted_.empty();
    }
    pollfd typed{tty_.Get(), POLLIN, 0};
    const bool keysWaiting = posted && ::poll(&typed, 1, 0) > 0 && (typed.revents & POLLIN);
    {
      std::lock_guard lock(mu_);
      if (!posted_.empty() && !keysWaiting) {
        Event ev = posted_.front();
        posted_.pop_front();
        return ev;
      }
      if (ended_) return std::nullopt;
    }
    pollfd fds[2] = {{tty_.Get(), POLLIN, 0}, {wake_.read.Get(), POLLIN, 0}};
    int timeout = -1;
    if (decoder_.Pending()) {
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(decoder_.Due() - now).count());
    }
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lock(mu_);
      ended_ = true;
      continue;
    }
    evs.clear();
    if (fds[1].revents & POLLIN) {
      char buf[256];
      bool resized = false, continued = false;
      ssize_t r;
      // An 'S' (told to end) is seen through gEnding at the top of the loop.
      while ((r = ::read(wake_.read.Get(), buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < r; ++i) {
          resized |= buf[i] == 'W';
          continued |= buf[i] == 'C';
        }
      }
      if (continued) {
        // Back from a stop: the terminal shows the shell's screen, so the
        // next frame sends every cell (the size may have changed too).
        front_.Resize(0, 0);
        encoder_.Invalidate();
        resized = true;
      }
      if (resized) {
        int w, h;
        querySize(w, h);
        grid_.Resize(w, h);
        decoder_.SetSize(w, h);
        evs.push_back(ResizeEvent{w, h});
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t r = ::read(tty_.Get(), buf, sizeof buf);
      if (r > 0) {
        decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(r)), evs);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        std::lock_guard lock(mu_);
        ended_ = true;  // the terminal went away
      }
    }
    for (auto& e : evs) decoded_.push_back(std::move(e));
  }
}

}  // namespace velto::term
