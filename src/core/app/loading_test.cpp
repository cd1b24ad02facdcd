// Large files load in the background: what is typed meanwhile ends as the
// same keys on the file read whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

using term::Key;
using term::ModCtrl;

// Parts so small that the file takes many turns of the loop to arrive.
buffer::BackgroundLoad slowly() {
  buffer::BackgroundLoad how;
  how.Above = 64 << 10;
  how.First = 16 << 10;
  how.Part = 32 << 10;
  how.Bound = 64 << 10;
  how.Piece = 8 << 10;
  return how;
}

std::string bigFile() {
  std::string out = "\xEF\xBB\xBF";
  for (int i = 0; out.size() < (std::size_t{8} << 20); ++i)
    out += "const line" + std::to_string(i) + " = \"caf\xC3\xA9 " + std::string(i % 50, 'x') + "\";\r\n";
  return out;
}

// side is an editor on a copy of the file, loaded in the background or whole.
struct side {
  explicit side(bool background, const std::string& bytes) {
    tmp.Write("big.js", bytes);
    buffer::BackgroundLoad atOnce;
    atOnce.Above = ~std::size_t{0};
    app.Documents().SetBackgroundLoad(background ? slowly() : atOnce);
    app.Documents().Open(tmp.Join("big.js"));
    app.Layout();
    app.Draw();
  }
  // feed gives the app the events inject makes (and the readers' wakes
  // on the way), then turns the loop once.
  void feed(const std::function<void(term::SimScreen&)>& inject) {
    inject(screen);
    while (auto ev = screen.PollEvent()) app.Handle(*ev);
    app.Tick();
    app.Layout();
    app.Draw();
  }
  buffer::Buffer& buffer() { return app.ActiveView()->Buffer(); }
  std::string status() const { return screen.Row(screen.Height() - 1); }

  TempDir tmp;
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", TestProfile(), tmp.Path()};
};

// same compares texts of megabytes, naming the first byte that differs.
testing::AssertionResult same(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i
                                     << ": " << testing::PrintToString(a.substr(i, 40)) << " against "
                                     << testing::PrintToString(b.substr(i, 40));
}

using inject = std::function<void(term::SimScreen&)>;
inject key(Key k, std::uint8_t mods = term::ModNone) {
  return [k, mods](term::SimScreen& s) { s.InjectKey(k, 0, mods); };
}
inject text(std::u32string t) {
  return [t](term::SimScreen& s) { s.InjectText(t); };
}
inject wheel(std::uint8_t dir) {
  return [dir](term::SimScreen& s) { s.InjectMouse(20, 10, dir); };
}

// Typing, scrolling, a jump to the end and a save issued while the file
// loads give the bytes the same keys give on the file read whole: what
// could depend on the part not read yet waits, and all after it, in order.
TEST(Loading, KeysDuringTheLoadGiveWhatTheyGiveAfterIt) {
  const std::string bytes = bigFile();
  side bg(true, bytes), whole(false, bytes);
  ASSERT_TRUE(bg.app.Documents().Loading());
  ASSERT_TRUE(bg.buffer().Loading());
  ASSERT_FALSE(whole.buffer().Loading());
  EXPECT_NE(bg.status().find("Loading "), std::string::npos) << bg.status();

  std::vector<inject> before = {key(Key::Down), key(Key::Down),  key(Key::End),      text(U"abc\u00e9"),
                                key(Key::Enter), key(Key::Tab),  text(U"x"),         key(Key::PgDn),
                                key(Key::PgDn),  wheel(term::WheelDown), wheel(term::WheelDown), key(Key::Up),
                                key(Key::Home),  key(Key::Delete), key(Key::Backspace), text(U"y")};
  std::vector<inject> after = {key(Key::End, ModCtrl), text(U"z\n"),        key(Key::Home, ModCtrl), text(U"w"),
                               key(Key::F2),           key(Key::PgDn),      text(U"q")};
  for (const auto& k : before) {
    bg.feed(k);
    whole.feed(k);
  }
  // Those were typed at once, far from the end of what is read.
  ASSERT_TRUE(bg.buffer().Loading()) << "the file loaded too fast to show anything";
  EXPECT_EQ(bg.app.HeldEvents(), 0u);
  EXPECT_TRUE(bg.buffer().Modified());
  EXPECT_EQ(bg.buffer().Line(2), whole.buffer().Line(2));
  for (const auto& k : after) {
    bg.feed(k);
    whole.feed(k);
  }
  ASSERT_TRUE(bg.buffer().Loading());
  EXPECT_EQ(bg.app.HeldEvents(), after.size() + 1);  // "z\n" is two keys
  EXPECT_NE(bg.status().find("keys wait for it"), std::string::npos) << bg.status();
  EXPECT_TRUE(same(bg.tmp.Read("big.js"), bytes));

  ASSERT_TRUE(RunUntil(bg.app, bg.screen, [&] { return !bg.app.Documents().Loading() && bg.app.HeldEvents() == 0; },
                       std::chrono::seconds(60)));
  EXPECT_EQ(bg.status().find("Loading "), std::string::npos) << bg.status();
  EXPECT_TRUE(same(bg.tmp.Read("big.js"), whole.tmp.Read("big.js")));
  EXPECT_FALSE(same(whole.tmp.Read("big.js"), bytes));
  EXPECT_TRUE(same(bg.buffer().Text(), whole.buffer().Text()));
  EXPECT_EQ(bg.buffer().Cursor(), whole.buffer().Cursor());
  EXPECT_EQ(bg.app.ActiveView()->TopLine(), whole.app.ActiveView()->TopLine());
  EXPECT_TRUE(bg.buffer().CRLF());
  EXPECT_TRUE(bg.buffer().BOM());
  EXPECT_EQ(bg.app.Desktop().Active()->Title(), whole.app.Desktop().Active()->Title());
}

// A page down near the end of what is read would stop there: it waits for
// the rest, and lands where it lands on the file read whole.
TEST(Loading, AKeyNearTheEndOfWhatIsReadWaits) {
  const std::string bytes = bigFile();
  side bg(true, bytes), whole(false, bytes);
  ASSERT_TRUE(bg.buffer().Loading());
  const buffer::Position near{bg.buffer().LineCount() - 5, CharCol(0)};
  bg.buffer().SetCursor(near);
  whole.buffer().SetCursor(near);
  bg.feed(key(Key::PgDn));
  whole.feed(key(Key::PgDn));
  ASSERT_TRUE(bg.buffer().Loading());
  EXPECT_EQ(bg.app.HeldEvents(), 1u);
  EXPECT_EQ(bg.buffer().Cursor(), near);
  ASSERT_TRUE(RunUntil(bg.app, bg.screen, [&] { return !bg.app.Documents().Loading() && bg.app.HeldEvents() == 0; },
                       std::chrono::seconds(60)));
  EXPECT_EQ(bg.buffer().Cursor(), whole.buffer().Cursor());
  EXPECT_GT(bg.buffer().Cursor().Line, near.Line + 5);
}

// A line too long found late closes the window with the message, and the
// text typed there goes with it; the file is untouched. An editor that
// quits while a file loads stops its reader.
TEST(Loading, AFileThatFailsLateClosesItsWindow) {
  std::string bytes;
  int lines = 0;
  for (; bytes.size() < (std::size_t{1} << 20); ++lines) bytes += "let a = 1;\n";
  bytes += std::string(5000, 'x') + "\n";
  side bg(false, "");
  bg.tmp.Write("bad.js", bytes);
  buffer::BackgroundLoad how = slowly();
  how.LineLimit = 4096;
  bg.app.Documents().SetBackgroundLoad(how);
  bg.app.Documents().Open(bg.tmp.Join("bad.js"));
  ASSERT_TRUE(bg.buffer().Loading());
  bg.feed(text(U"typed"));
  bg.feed(key(Key::F2));  // waits, and goes to the message once it shows
  ASSERT_TRUE(RunUntil(bg.app, bg.screen, [&] { return !bg.app.Documents().Loading(); }, std::chrono::seconds(60)));
  ASSERT_NE(bg.app.TopModal(), nullptr);
  EXPECT_NE(bg.screen.Text().find(fmt::format("line {}", lines + 1)), std::string::npos) << bg.screen.Text();
  EXPECT_NE(bg.screen.Text().find("is 5000 bytes long"), std::string::npos);
  EXPECT_NE(bg.app.Desktop().Active()->Title(), "bad.js");
  EXPECT_TRUE(same(bg.tmp.Read("bad.js"), bytes));

  bg.app.Documents().Open(bg.tmp.Join("bad.js"));  // and the editor goes while it loads
}

}  // namespace
}  // namespace velto::app
