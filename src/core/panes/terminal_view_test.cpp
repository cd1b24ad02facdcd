#include "core/panes/terminal_view.h"

#include <signal.h>
#include <stdlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace velto::panes {
namespace {

using namespace std::chrono_literals;
using term::Key;
using term::KeyEvent;
using terminal::Parser;
using terminal::Screen;
using terminal::ScreenSize;

// Opens views on a child program and counts their change and exit callbacks. The callbacks capture
// this, so a Fixture must outlive its views; the tests ensure that by declaring it first. The
// counters are atomic so that a callback may run on another thread than the test's.
struct Fixture {
  std::atomic<int> changes{0}, exits{0};

  std::shared_ptr<TerminalView> open(std::string shell, std::vector<std::string> args, int w = 40, int h = 10,
                             std::string name = {}) {
    TerminalOptions o;
    o.Shell = std::move(shell);
    o.Args = std::move(args);
    // PATH is passed on so that the scripts find seq, stty and cat, and PS1 gives an interactive
    // shell a known prompt to wait for.
    o.Env = std::vector<std::string>{"PATH=" + std::string(getenv("PATH")), "PS1=P>", "HOME=/tmp"};
    o.Name = std::move(name);
    o.Width = w;
    o.Height = h;
    o.OnChange = [this] { ++changes; };
    o.OnExit = [this] { ++exits; };
    auto v = TerminalView::NewView(std::move(o));
    // gtest reports a thrown exception as a failure of the test, so callers use the returned view
    // without checking it.
    if (!v) throw std::runtime_error(v.error().Text());
    (*v)->SetBounds({0, 0, w, h});
    return *v;
  }
};

// waitFor updates the view, as the application's loop does, until its
// screen shows pred.
template <typename Pred>
bool waitFor(TerminalView& v, Pred pred, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Updating and testing come before the look at the clock, so even a timeout of 0ms gives pred
    // one try.
    v.Update();
    if (v.Inspect([&](const Parser& p) { return pred(p.Screen()); })) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool showsText(TerminalView& v, const std::string& text, std::chrono::milliseconds timeout = 10s) {
  return waitFor(
      v,
      [&](const Screen& s) {
        // Rows are searched one at a time, so a text that wraps onto the next row is not found.
        for (int r = 0; r < s.Height(); ++r) {
          if (s.RowText(r).find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

// Joins the screen's rows into one string, for failure messages and for checking that a text is
// absent.
std::string dump(const TerminalView& v) {
  return v.Inspect([](const Parser& p) {
    std::string out;
    for (int r = 0; r < p.Screen().Height(); ++r) out += p.Screen().RowText(r) + "\n";
    return out;
  });
}

TEST(TerminalView, TitleFromChildNameOrProgram) {
  Fixture f;
  auto plain = f.open("/bin/sh", {"-c", "sleep 5"});
  EXPECT_EQ(plain->Title(), "sh");
  auto named = f.open("/bin/sh", {"-c", "sleep 5"}, 40, 10, "npm test");
  EXPECT_EQ(named->Title(), "npm test");
  // The escape sequence sets the window title and comes before "ok", so once "ok" shows, the title
  // has been parsed too. It wins over the given name, which in turn wins over the program's base
  // name.
  auto titled = f.open("/bin/sh", {"-c", "printf '\\033]2;from child\\007ok'; sleep 5"}, 40, 10, "npm test");
  ASSERT_TRUE(showsText(*titled, "ok"));
  EXPECT_EQ(titled->Title(), "from child");
}

TEST(TerminalView, KeysFollowApplicationCursorMode) {
  Fixture f;
  // The read holds the script back until Enter, so the first Up is sent before application cursor
  // mode is switched on by ?1h. Afterwards cat -v keeps the child reading and writes ESC visibly
  // as ^[.
  auto v = f.open("/bin/sh", {"-c", "printf 'ready\\n'; read a; printf '\\033[?1h'; cat -v"});
  ASSERT_TRUE(showsText(*v, "ready"));
  EXPECT_TRUE(v->HandleKey({Key::Up}));
  EXPECT_TRUE(v->HandleKey({Key::Enter}));
  // Without this wait the next Up could still be encoded for the normal mode, as ESC [ A.
  ASSERT_TRUE(waitFor(*v, [](const Screen& s) { return s.ApplicationCursor(); })) << dump(*v);
  EXPECT_TRUE(v->HandleKey({Key::Up}));
  EXPECT_TRUE(v->HandleKey({Key::Left, 0, term::ModCtrl}));
  EXPECT_TRUE(v->HandleKey({Key::Rune, U'b', term::ModAlt}));
  EXPECT_TRUE(v->HandleKey({Key::Enter}));
  // Up becomes ESC O A in application mode. Ctrl+Left carries its modifier as a parameter, 5 being
  // 1 plus 4 for Ctrl, and Alt+b is ESC followed by b.
  EXPECT_TRUE(showsText(*v, "^[OA^[[1;5D^[b")) << dump(*v);
  // A key with no encoding is not taken.
  EXPECT_FALSE(v->HandleKey({Key::Rune, 0}));
}

TEST(TerminalView, BracketedPasteWhenTheChildAsks) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "printf '\\033[?2004hready\\n'; cat -v"});
  ASSERT_TRUE(showsText(*v, "ready"));
  ASSERT_TRUE(waitFor(*v, [](const Screen& s) { return s.BracketedPaste(); }));
  EXPECT_TRUE(v->Paste("one\rtwo\r"));
  // The pieces are looked for separately because the carriage returns in the paste spread it over
  // several rows.
  EXPECT_TRUE(showsText(*v, "^[[200~one")) << dump(*v);
  EXPECT_TRUE(showsText(*v, "two")) << dump(*v);
  EXPECT_TRUE(showsText(*v, "^[[201~")) << dump(*v);
}

TEST(TerminalView, PlainPasteWithoutTheMode) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "printf 'ready\\n'; cat -v"});
  ASSERT_TRUE(showsText(*v, "ready"));
  EXPECT_TRUE(v->Paste("abc\r"));
  EXPECT_TRUE(showsText(*v, "abc"));
  EXPECT_EQ(dump(*v).find("200~"), std::string::npos);
}

TEST(TerminalView, ScrollingThroughTheHistory) {
  Fixture f;
  // The 100 numbers and the empty line after them make 101 lines; 25 stay on the screen and 76 go
  // to the history. The read then keeps the child quiet while the test scrolls.
  auto v = f.open("/bin/sh", {"-c", "seq 1 100; read x; echo more"}, 40, 25);
  ASSERT_TRUE(showsText(*v, "100"));
  int history = v->Inspect([](const Parser& p) { return p.Screen().ScrollbackLen(); });
  ASSERT_GE(history, 76);
  EXPECT_TRUE(v->HandleKey({Key::PgUp, 0, term::ModShift}));
  // A page is the height less one row, 25 - 1 = 24, so one line stays in sight from page to page.
  EXPECT_EQ(v->ScrollOffset(), 24);
  for (int i = 0; i < 10; ++i) v->HandleKey({Key::PgUp, 0, term::ModShift});
  EXPECT_EQ(v->ScrollOffset(), history);  // stops at the oldest line
  term::SimScreen screen(40, 25);
  ui::Painter p(screen);
  auto theme = theme::Default("");
  v->Draw(p, theme);
  // The space after the 1 tells the first line from 10 or 100.
  EXPECT_EQ(screen.Row(0).substr(0, 2), "1 ");
  EXPECT_FALSE(screen.Cursor().visible);  // no cursor while scrolled back
  EXPECT_TRUE(v->HandleMouse({5, 5, term::WheelDown}));
  // One wheel step moves three lines.
  EXPECT_EQ(v->ScrollOffset(), history - 3);
  EXPECT_FALSE(v->HandleMouse({50, 5, term::WheelDown}));  // outside the view
  // A click inside the view is taken but leaves the scroll position alone.
  EXPECT_TRUE(v->HandleMouse({5, 5, term::Button1}));
  EXPECT_EQ(v->ScrollOffset(), history - 3);
  EXPECT_TRUE(v->HandleKey({Key::PgDn, 0, term::ModShift}));
  // The wheel's 3 lines and one page of 24 add up to 27.
  EXPECT_EQ(v->ScrollOffset(), history - 27);
  for (int i = 0; i < 10; ++i) v->HandleKey({Key::PgDn, 0, term::ModShift});
  // Ten more pages would go past the live screen, but the offset stops at 0.
  EXPECT_EQ(v->ScrollOffset(), 0);
  v->ScrollBy(10);
  // Typing a key that produces bytes snaps back to the live screen.
  EXPECT_TRUE(v->HandleKey({Key::Enter}));
  EXPECT_EQ(v->ScrollOffset(), 0);
  ASSERT_TRUE(showsText(*v, "more"));
}

// drag presses at from, moves to to and lets go there.
void drag(TerminalView& v, std::pair<int, int> from, std::pair<int, int> to, std::uint8_t mods = 0) {
  v.HandleMouse({from.first, from.second, term::Button1, mods});
  v.HandleMouse({to.first, to.second, term::Button1, mods});
  v.HandleMouse({to.first, to.second, term::ButtonNone, mods});
}

void click(TerminalView& v, int x, int y) {
  v.HandleMouse({x, y, term::Button1});
  v.HandleMouse({x, y, term::ButtonNone});
}

// A drag selects from the screen and the scrollback, and the selection
// stays on its text however the view scrolls; a double click takes a word.
TEST(TerminalView, DragAndDoubleClickSelect) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "printf 'alpha \xe4\xb8\xad\xe6\x96\x87x\\nbeta (b)\\n'; seq 1 30; read x"}, 40, 10);
  ASSERT_TRUE(showsText(*v, "30"));
  v->ScrollBy(1000);
  ASSERT_EQ(v->Inspect([](const Parser& p) { return p.Screen().ScrollbackLen(); }), v->ScrollOffset());
  auto marks = v->FrameMarks();
  EXPECT_TRUE(marks.Bar);
  EXPECT_EQ(marks.Position, 0);
  EXPECT_EQ(marks.Span, 10);
  EXPECT_EQ(marks.Total, v->ScrollOffset() + 10);
  EXPECT_EQ(marks.Note, "scrolled back " + std::to_string(v->ScrollOffset()) + " lines");
  struct Case {
    std::pair<int, int> from, to;
    std::string want;
  } cases[] = {
      {{0, 0}, {3, 1}, "alpha \xe4\xb8\xad\xe6\x96\x87x\nbeta"},
      {{3, 1}, {0, 0}, "alpha \xe4\xb8\xad\xe6\x96\x87x\nbeta"},  // either way
      {{7, 0}, {9, 0}, "\xe4\xb8\xad\xe6\x96\x87"},              // from the right half of a wide character
      {{8, 1}, {2, 2}, "\n1"},                                   // past a line's end: its blanks are left out
  };
  for (const auto& c : cases) {
    drag(*v, c.from, c.to);
    EXPECT_EQ(v->CopyText(), c.want);
  }
  // The selection belongs to its text, not to the rows it was made on.
  drag(*v, {0, 1}, {3, 1});
  v->ScrollToBottom();
  EXPECT_EQ(v->FrameMarks().Bar, false);
  EXPECT_EQ(v->CopyText(), "beta");
  v->ScrollBy(1000);
  click(*v, 8, 0);
  click(*v, 8, 0);
  EXPECT_EQ(v->CopyText(), "\xe4\xb8\xad\xe6\x96\x87x");
  click(*v, 5, 1);  // on the bracket: itself
  click(*v, 5, 1);
  EXPECT_EQ(v->CopyText(), "(");
  // A plain click forgets the selection.
  click(*v, 1, 1);
  EXPECT_EQ(v->CopyText(), std::nullopt);
}

// A child that asks for mouse reports gets them (here as SGR, drags
// included), the wheel too; Shift with a drag still selects.
TEST(TerminalView, MouseReportsGoToTheChildThatAsksForThem) {
  Fixture f;
  auto v = f.open("/bin/sh",
                  {"-c", "printf '\\033[?1002h\\033[?1006hready\\n'; stty -icanon -echo min 1; "
                         "head -c 38 | tr '\\033' E; echo; sleep 5"},
                  80, 10);
  ASSERT_TRUE(showsText(*v, "ready"));
  ASSERT_TRUE(waitFor(*v, [](const Screen& s) { return s.MouseReports() == Screen::Mouse::Drags && s.SGRMouse(); }));
  drag(*v, {0, 0}, {4, 0}, term::ModShift);
  EXPECT_EQ(v->CopyText(), "ready");
  std::this_thread::sleep_for(100ms);  // stty has run
  drag(*v, {2, 3}, {4, 3});
  EXPECT_TRUE(v->HandleMouse({4, 3, term::WheelUp}));
  EXPECT_EQ(v->ScrollOffset(), 0);
  EXPECT_TRUE(showsText(*v, "E[<0;3;4ME[<32;5;4ME[<0;5;4mE[<64;5;4M")) << dump(*v);
}

TEST(TerminalView, NewOutputSnapsToTheLiveScreen) {
  Fixture f;
  // 50 lines on 10 rows leave enough history for the scroll by 5 below.
  auto v = f.open("/bin/sh", {"-c", "seq 1 50; read x; echo late"}, 40, 10);
  ASSERT_TRUE(showsText(*v, "50"));
  v->ScrollBy(5);
  EXPECT_EQ(v->ScrollOffset(), 5);
  // Write straight to the child, as the application does not: the output snaps.
  v->Paste("\r");
  ASSERT_TRUE(showsText(*v, "late"));
  EXPECT_EQ(v->ScrollOffset(), 0);
}

TEST(TerminalView, DrawingColoursAndCursor) {
  Fixture f;
  // SGR 31 selects red, which is palette entry 1 in the check below. The three letters leave the
  // cursor in column 3.
  auto v = f.open("/bin/sh", {"-c", "printf 'ab\\033[31mc\\033[0m'; sleep 5"}, 20, 5);
  ASSERT_TRUE(showsText(*v, "abc"));
  auto theme = theme::Default("");
  const auto text = theme.Style("terminal.text"), cursor = theme.Style("terminal.cursor");
  {
    term::SimScreen screen(20, 5);
    ui::Painter p(screen);
    v->Draw(p, theme);
    EXPECT_EQ(screen.Row(0).substr(0, 3), "abc");
    EXPECT_EQ(screen.StyleAt(0, 0), text);
    EXPECT_EQ(screen.StyleAt(2, 0), text.Foreground(term::Color::Palette(1)));
    // A cell the child never wrote takes the theme's text style as well.
    EXPECT_EQ(screen.StyleAt(10, 3), text);
    EXPECT_TRUE(screen.Cursor().visible);
    EXPECT_EQ(screen.Cursor().x, 3);
    // Besides placing the screen's cursor, the view paints the cell beneath it in the theme's
    // cursor style.
    EXPECT_EQ(screen.StyleAt(3, 0), cursor);
  }
  v->SetFocused(false);
  {
    // A fresh screen, so nothing from the focused drawing can remain in the cells checked here.
    term::SimScreen screen(20, 5);
    ui::Painter p(screen);
    v->Draw(p, theme);
    EXPECT_FALSE(screen.Cursor().visible);
    EXPECT_EQ(screen.StyleAt(3, 0), text);
  }
  EXPECT_FALSE(v->HandleKey({Key::Rune, U'x'}));  // not focused
}

TEST(TerminalView, HiddenCursorIsNotDrawn) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "printf 'x\\033[?25l'; sleep 5"}, 20, 5);
  // Waits for the cursor state and not for the x, which is printed before the sequence that hides
  // the cursor.
  ASSERT_TRUE(waitFor(*v, [](const Screen& s) { return !s.CursorVisible(); }));
  term::SimScreen screen(20, 5);
  ui::Painter p(screen);
  v->Draw(p, theme::Default(""));
  EXPECT_FALSE(screen.Cursor().visible);
}

TEST(TerminalView, WideCharactersAreDrawnOnce) {
  Fixture f;
  // The octal bytes are the UTF-8 form of U+4E2D, which is two columns wide: a is in column 0, the
  // character in 1 and 2, b in 3, and the cursor ends in 4.
  auto v = f.open("/bin/sh", {"-c", "printf 'a\\344\\270\\255b'; sleep 5"}, 20, 5);
  // The literal is split because a b directly after \xad would be read as another hex digit.
  ASSERT_TRUE(showsText(*v, "a\xe4\xb8\xad" "b"));
  term::SimScreen screen(20, 5);
  ui::Painter p(screen);
  v->Draw(p, theme::Default(""));
  EXPECT_EQ(screen.RuneAt(1, 0), U'\u4e2d');
  EXPECT_EQ(screen.RuneAt(2, 0), term::WideTail);
  EXPECT_EQ(screen.RuneAt(3, 0), U'b');
  EXPECT_EQ(screen.Cursor().x, 4);
  // In a view one column short of the character's right half, neither half
  // is drawn: the cell shows a blank.
  term::SimScreen narrow(20, 5);
  ui::Painter clipped = ui::Painter(narrow).Clipped({0, 0, 2, 5});
  v->Draw(clipped, theme::Default(""));
  EXPECT_EQ(narrow.RuneAt(0, 0), U'a');
  EXPECT_EQ(narrow.RuneAt(1, 0), U' ');
  EXPECT_EQ(narrow.RuneAt(2, 0), U' ');
}

// The cursor over a wide character restyles both of its halves and keeps
// the character.
TEST(TerminalView, TheCursorOnAWideCharacterKeepsIt) {
  Fixture f;
  // From column 4 the sequence moves the cursor three to the left, onto column 1, the left half of
  // the wide character.
  auto v = f.open("/bin/sh", {"-c", "printf 'a\\344\\270\\255b\\033[3D'; sleep 5"}, 20, 5);
  ASSERT_TRUE(waitFor(*v, [](const Screen& s) { return s.Cursor().Col == 1; }));
  auto theme = theme::Default("");
  term::SimScreen screen(20, 5);
  ui::Painter p(screen);
  v->Draw(p, theme);
  EXPECT_EQ(screen.Cursor().x, 1);
  EXPECT_EQ(screen.RuneAt(1, 0), U'\u4e2d');
  EXPECT_EQ(screen.RuneAt(2, 0), term::WideTail);
  EXPECT_EQ(screen.StyleAt(1, 0), theme.Style("terminal.cursor"));
  EXPECT_EQ(screen.StyleAt(2, 0), theme.Style("terminal.cursor"));
}

TEST(TerminalView, SetBoundsResizesThePseudoTerminal) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "stty size; read x; stty size; sleep 5"}, 33, 8);
  // stty prints rows before columns, so a view 33 wide and 8 high reads "8 33".
  ASSERT_TRUE(showsText(*v, "8 33")) << dump(*v);
  v->SetBounds({0, 0, 45, 12});
  // No waiting here: the screen has its new size as soon as SetBounds returns. The child learns of
  // it from the pseudo-terminal when Enter lets the second stty run.
  EXPECT_EQ(v->Inspect([](const Parser& p) { return p.Screen().Size(); }), (ScreenSize{45, 12}));
  v->HandleKey({Key::Enter});
  EXPECT_TRUE(showsText(*v, "12 45")) << dump(*v);
}

TEST(TerminalView, TheExitedChildKeepsItsScreenAndLetsKeysThrough) {
  Fixture f;
  auto v = f.open("/bin/sh", {"-c", "echo last words"});
  ASSERT_TRUE(showsText(*v, "last words"));
  // Waits up to about 5 seconds for both signs of the end, the view's own state and the callback,
  // since one may come before the other.
  for (int i = 0; i < 500 && (!v->Exited() || f.exits.load() == 0); ++i) {
    v->Update();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(v->Exited());
  EXPECT_EQ(f.exits.load(), 1);
  EXPECT_FALSE(v->HandleKey({Key::Rune, U'x'}));
  EXPECT_FALSE(v->HandleKey({Key::F6}));
  EXPECT_TRUE(v->HandleKey({Key::PgUp, 0, term::ModShift}));  // scrolling still works
  EXPECT_FALSE(v->Paste("x"));
  // With a timeout of 0ms this is a single look at the screen that the ended child left behind.
  EXPECT_TRUE(showsText(*v, "last words", 0ms));
  EXPECT_TRUE(v->Close().has_value());
  // Closing after the child has ended must not report the exit a second time.
  EXPECT_EQ(f.exits.load(), 1);
}

// How the child ended: its code (a signal as 128 + n), in a last line of
// the screen; also when a job it left behind keeps the terminal open.
TEST(TerminalView, TheExitCodeIsToldEvenWithAJobLeftBehind) {
  struct Case {
    std::string command;
    int code;
  } cases[] = {{"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"(trap '' HUP; exec sleep 100) & exit 5", 5}};
  for (const auto& c : cases) {
    Fixture f;
    auto v = f.open("/bin/sh", {"-c", c.command}, 60, 10);
    ASSERT_TRUE(showsText(*v, "Enter closes the window, R runs it again")) << c.command << "\n" << dump(*v);
    EXPECT_EQ(v->ExitCode(), c.code) << c.command;
    EXPECT_TRUE(showsText(*v, fmt::format("sh exited {}:", c.code), 0ms)) << dump(*v);
    EXPECT_EQ(f.exits.load(), 1);
  }
}

TEST(TerminalView, OutputWakesTheApplicationAndCloseKills) {
  Fixture f;
  // Startup files are skipped because they could replace the prompt set through PS1.
  auto v = f.open("bash", {"--norc", "--noprofile", "-i"});
  ASSERT_TRUE(showsText(*v, "P>"));
  for (int i = 0; i < 100 && f.changes.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(f.changes.load(), 0);
  // A flood of output wakes the application at most about 60 times a second.
  int before = f.changes.load();
  for (char c : std::string("yes | head -c 4000000 >/dev/tty; echo flood-done")) v->HandleKey({Key::Rune, static_cast<char32_t>(c)});
  v->HandleKey({Key::Enter});
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(showsText(*v, "flood-done", 60s));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int wakes = f.changes.load() - before;
  // The limit lies a little above 60 a second, with 3 extra for short runs: 2 seconds allow 129
  // wake-ups.
  EXPECT_LE(wakes, static_cast<int>(secs * 63) + 3) << wakes << " wake-ups in " << secs << " s";
  pid_t pid = v->Pid();
  EXPECT_TRUE(v->Close().has_value());
  EXPECT_TRUE(v->Exited());
  // Signal 0 only asks whether the process exists. A child that had ended but was not yet waited
  // for would still be found, so -1 shows that Close also reaped it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(f.exits.load(), 1);
}

}  // namespace
}  // namespace velto::panes
