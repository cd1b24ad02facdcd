#include "core/term/tty_screen.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/process.h"

namespace velto::term {
namespace {

// A screen on the slave side of a pseudo-terminal; the test plays the
// terminal on the master side.
struct Pty {
  Pipe pair;
  std::unique_ptr<TtyScreen> screen;
  termios before{};
  Pty() {
    auto p = OpenPty();
    if (!p) throw std::runtime_error(p.error().Text());
    pair = std::move(*p);
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 10;
    ioctl(pair.write.Get(), TIOCSWINSZ, &ws);
    tcgetattr(pair.write.Get(), &before);
    int slave = dup(pair.write.Get());
    auto s = TtyScreen::OnTerminal(Fd(slave));
    if (!s) throw std::runtime_error(s.error().Text());
    screen = std::move(*s);
  }
  // drain reads what the screen wrote to the terminal so far.
  std::string drain() {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd fd{pair.read.Get(), POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) break;
      ssize_t n = ::read(pair.read.Get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void type(std::string_view bytes) { (void)WriteAll(pair.read.Get(), bytes); }
};

TEST(TtyScreen, FramesInputAndRestore) {
  Pty t;
  ASSERT_TRUE(t.screen->Init().has_value());
  EXPECT_EQ(t.screen->Width(), 40);
  EXPECT_EQ(t.screen->Height(), 10);
  std::string init = t.drain();
  EXPECT_NE(init.find("\x1b[?1049h"), std::string::npos);  // alternate screen
  t.screen->SetContent(3, 2, U'x', Style{});
  t.screen->SetContent(4, 2, 0x1b, Style{});  // a control character is never sent raw
  t.screen->Show();
  std::string frame = t.drain();
  EXPECT_NE(frame.find("x\xef\xbf\xbd"), std::string::npos);
  t.screen->Show();
  EXPECT_EQ(t.drain(), "");  // nothing changed: nothing sent

  // Keys typed on the terminal, a lone Esc after its timeout, and an event
  // posted from another thread all come out of PollEvent.
  t.type("a\x1b[1;5C");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "'a'");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "Ctrl-Right");
  t.type("\x1b");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "Esc");
  std::jthread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.screen->PostEvent(WakeEvent{});
  });
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "Wake");
  // Typed keys come before the wake-ups posted ahead of them.
  for (int i = 0; i < 3; ++i) t.screen->PostEvent(WakeEvent{});
  t.type("q");
  pollfd typed{t.pair.write.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&typed, 1, 5000), 1);  // the key has crossed the terminal
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "'q'");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Describe(*t.screen->PollEvent()), "Wake");
  // A key that has come but not been read yet counts as waiting input (for
  // background work to give way), though no event is decoded yet.
  EXPECT_FALSE(t.screen->InputWaiting());
  t.type("r");
  ASSERT_EQ(poll(&typed, 1, 5000), 1);
  EXPECT_FALSE(t.screen->EventsPending());
  EXPECT_TRUE(t.screen->InputWaiting());
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "'r'");
  EXPECT_FALSE(t.screen->InputWaiting());

  // A paste whose end never comes is not ended by the Esc timeout inside it;
  // after the paste's quiet time it ends with what came, and keys are keys.
  auto start = std::chrono::steady_clock::now();
  t.type("\x1b[200~one\x1b");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "PasteStart");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t.type("two");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "PasteEnd \"one\\x1btwo\"");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  t.type("k");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), "'k'");

  t.screen->Fini();
  std::string restore = t.drain();
  EXPECT_NE(restore.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(restore.find("\x1b[?25h"), std::string::npos);
  termios after{};
  tcgetattr(t.pair.write.Get(), &after);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), t.before.c_lflag & (ICANON | ECHO));
}

TEST(TtyScreen, AHugeWindowIsDrawnInPart) {
  Pty t;
  winsize ws{};
  ws.ws_col = 65535;
  ws.ws_row = 65535;
  ioctl(t.pair.write.Get(), TIOCSWINSZ, &ws);
  ASSERT_TRUE(t.screen->Init().has_value());
  EXPECT_EQ(t.screen->Width(), MaxWidth);
  EXPECT_EQ(t.screen->Height(), MaxHeight);
  t.drain();
  // A mouse report from beyond the drawn part lands on its last cell.
  t.type("\x1b[<0;60000;60000M");
  EXPECT_EQ(Describe(*t.screen->PollEvent()), fmt::format("Mouse({},{} b1 m0)", MaxWidth - 1, MaxHeight - 1));
  t.screen->SetContent(MaxWidth - 1, MaxHeight - 1, U'z', Style{});
  EXPECT_EQ(t.screen->GetContent(MaxWidth - 1, MaxHeight - 1).ch, U'z');
  t.screen->Fini();
  EXPECT_NE(t.drain().find("\x1b[?1049l"), std::string::npos);
}

// Events posted more often than the Esc time-out (a stream's wake-ups) do
// not hold a lone Esc back: it comes out once its time is up.
TEST(TtyScreen, ALoneEscComesOutWhileEventsArePosted) {
  Pty t;
  ASSERT_TRUE(t.screen->Init().has_value());
  t.drain();
  std::atomic<bool> stop{false};
  std::jthread poster([&] {
    while (!stop) {
      t.screen->PostEvent(WakeEvent{});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  t.type("\x1b");
  auto start = std::chrono::steady_clock::now();
  bool esc = false;
  while (!esc && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    auto ev = t.screen->PollEvent();
    ASSERT_TRUE(ev.has_value());
    esc = Describe(*ev) == "Esc";
  }
  auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  EXPECT_TRUE(esc);
  EXPECT_LT(took, std::chrono::milliseconds(500));
  t.screen->Fini();
}

volatile bool gNeverTrue = false;

// recurse eats the stack until it overflows.
[[gnu::noinline]] int recurse(int n) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(n);
  if (gNeverTrue) return pad[0];
  return recurse(n + 1) + pad[0];
}

// A stack overflow is a SIGSEGV with no stack left to handle it on: the
// handler runs on a stack of its own and still restores the terminal.
TEST(TtyScreen, AStackOverflowStillRestoresTheTerminal) {
  Pty t;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!t.screen->Init()) _exit(2);
    _exit(recurse(0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(t.drain().find("\x1b[?1049l"), std::string::npos);  // the terminal was restored
  termios after{};
  tcgetattr(t.pair.write.Get(), &after);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), t.before.c_lflag & (ICANON | ECHO));
}

TEST(TtyScreen, TheSourceEndsWhenTheTerminalGoesAway) {
  Pty t;
  ASSERT_TRUE(t.screen->Init().has_value());
  t.drain();
  t.pair.read.Close();  // the terminal hangs up
  EXPECT_FALSE(t.screen->PollEvent().has_value());
  t.screen->Fini();
}

// With a grace period, SIGTERM ends the event source instead of the process,
// even with events queued; if the program does not end itself in time, or
// a second signal comes, the terminal is restored and the signal ends it.
// Each case runs in a child, which the signal ends.
TEST(TtyScreen, AnEndingSignalEndsTheLoopWithinAGracePeriod) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second signal" : "the grace runs out");
    Pty t;
    auto report = MakePipe();
    ASSERT_TRUE(report.has_value());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TtyScreen::EndGracefully(1);
      if (!t.screen->Init()) _exit(2);
      t.screen->PostEvent(WakeEvent{});
      ::kill(getpid(), SIGTERM);
      bool ended = !t.screen->PollEvent().has_value() && TtyScreen::EndingSignal() == SIGTERM;
      (void)WriteAll(report->write.Get(), ended ? "ended" : "went on");
      if (second) ::kill(getpid(), SIGTERM);
      for (;;) pause();  // stuck: only the alarm ends it
    }
    report->write.Close();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    auto took = std::chrono::steady_clock::now() - start;
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(report->read.Get(), buf, sizeof buf)))),
              "ended");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    if (second) {
      EXPECT_LT(took, std::chrono::milliseconds(900));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(900));
    }
    std::string out = t.drain();
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);  // the terminal was restored
    termios after{};
    tcgetattr(t.pair.write.Get(), &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), t.before.c_lflag & (ICANON | ECHO));
  }
}

}  // namespace
}  // namespace velto::term
