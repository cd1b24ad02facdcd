#include "core/filetree/filetree.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"

namespace velto::filetree {
namespace {

namespace fs = std::filesystem;
using term::Key;

class Project : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir + "/.git/objects");
    fs::create_directories(dir + "/.github");
    fs::create_directories(dir + "/src/lib");
    touch("src/lib/util.js");
    touch("src/main.js");
    touch("README.md");
    touch(".env");
  }
  void touch(const std::string& p) { tmp.Write(p, "x"); }
  std::vector<std::string> names(View& v) {
    std::vector<std::string> out;
    for (const auto& r : v.GetTree().Rows()) out.push_back(std::string(2 * r.Depth, ' ') + r.node->Name());
    return out;
  }
  void key(View& v, Key k) { v.HandleKey({k, 0, 0}); }
  TempDir tmp;
  std::string dir = tmp.Path();
};

TEST_F(Project, RowsAndKeys) {
  auto t = New(dir);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  View v(std::move(*t));
  v.SetBounds({0, 0, 30, 10});
  v.SetFocused(true);
  EXPECT_EQ(names(v), (std::vector<std::string>{".github", "src", ".env", "README.md"}));
  key(v, Key::Down);
  key(v, Key::Right);  // expand src
  EXPECT_EQ(names(v), (std::vector<std::string>{".github", "src", "  lib", "  main.js", ".env", "README.md"}));
  key(v, Key::Right);  // on an expanded directory: next row
  key(v, Key::Enter);  // expand lib
  key(v, Key::Down);
  EXPECT_EQ(v.Selected()->Name(), "util.js");
  key(v, Key::Left);  // a file at depth 2: its directory
  EXPECT_EQ(v.Selected()->Name(), "lib");
  key(v, Key::Left);  // collapse lib
  EXPECT_EQ(names(v).size(), 6u);
  std::vector<std::string> opened;
  v.OnOpen = [&](const std::string& p) { opened.push_back(p); };
  key(v, Key::End);
  key(v, Key::Left);  // a top-level file: nothing
  EXPECT_EQ(v.Selected()->Name(), "README.md");
  key(v, Key::Enter);
  EXPECT_EQ(opened, std::vector<std::string>{dir + "/README.md"});
  // Clicking a file once selects it, also again after a while; a double
  // click opens it. Motion with the button held opens nothing.
  auto clock = std::chrono::steady_clock::time_point{};
  v.now = [&] { return clock; };
  auto click = [&](int x, int y) {
    v.HandleMouse({x, y, term::Button1, 0});
    v.HandleMouse({x, y, term::ButtonNone, 0});
  };
  click(2, 3);
  EXPECT_EQ(v.Selected()->Name(), "main.js");
  clock += std::chrono::milliseconds(401);
  click(2, 3);
  EXPECT_EQ(opened.size(), 1u);
  clock += std::chrono::seconds(1);
  v.HandleMouse({2, 3, term::Button1, 0});
  for (int i = 0; i < 3; ++i) v.HandleMouse({3 + i, 3, term::Button1, 0});
  v.HandleMouse({2, 3, term::ButtonNone, 0});
  EXPECT_EQ(opened.size(), 1u);
  clock += std::chrono::milliseconds(300);
  click(2, 3);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened.back(), dir + "/src/main.js");
  term::SimScreen s(30, 10);
  ui::Painter p(s);
  auto th = theme::Default("");
  v.Draw(p, th);
  EXPECT_EQ(s.Row(1).substr(0, 7), "\xe2\x96\xbc src");
  EXPECT_EQ(s.StyleAt(0, 3), th.Style("tree.selected"));
  EXPECT_EQ(s.StyleAt(0, 1), th.Style("tree.directory"));
}

// The scroll bar in the last column: an arrow scrolls a row, the track a
// page, the thumb drags; the view stays until the selection moves.
TEST_F(Project, ScrollBar) {
  for (int i = 0; i < 40; ++i) touch("f" + std::to_string(100 + i) + ".js");
  auto t = New(dir);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  View v(std::move(*t));
  v.SetBounds({0, 0, 30, 10});  // 44 rows, bar at column 29
  v.SetFocused(true);
  term::SimScreen s(30, 10);
  ui::Painter p(s);
  auto th = theme::Default("");
  auto click = [&](int x, int y) {
    v.HandleMouse({x, y, term::Button1, 0});
    v.HandleMouse({x, y, term::ButtonNone, 0});
  };
  v.Draw(p, th);
  click(29, 9);  // down arrow
  v.Draw(p, th);
  EXPECT_NE(s.Row(0).find("src"), std::string::npos);  // rows: .github, src, .env, README.md, f100.js...
  click(29, 8);  // the track below the thumb: a page
  v.Draw(p, th);
  EXPECT_NE(s.Row(0).find("f107.js"), std::string::npos);
  EXPECT_EQ(v.SelectedIndex(), 0);
  int thumb = 0;
  for (int y = 1; y < 9; ++y)
    if (s.RuneAt(29, y) == U'▓') thumb = y;
  ASSERT_GT(thumb, 0);
  v.HandleMouse({29, thumb, term::Button1, 0});
  v.HandleMouse({20, 12, term::Button1, 0});  // past the last track cell, off to the side
  v.HandleMouse({20, 12, term::ButtonNone, 0});
  v.Draw(p, th);
  EXPECT_NE(s.Row(9).find("f139.js"), std::string::npos);
  key(v, Key::Down);  // the selection moves: back into view
  v.Draw(p, th);
  EXPECT_NE(s.Row(0).find("src"), std::string::npos);
}

// Each row: two spaces a level, a folder's mark (open or closed) or two
// spaces for a file, the name; folders and files in their styles. The wheel
// moves three rows; two quick clicks below the last row open nothing.
TEST_F(Project, LabelsStylesWheelAndClicksBelow) {
  View v(std::move(*New(dir)));
  v.SetBounds({0, 0, 30, 10});
  v.SetFocused(true);
  key(v, Key::Down);
  key(v, Key::Right);  // src expanded
  v.SetFocused(false);
  term::SimScreen s(30, 10);
  ui::Painter p(s);
  auto th = theme::Default("");
  v.Draw(p, th);
  const std::vector<std::string> want = {"\u25b6 .github", "\u25bc src", "  \u25b6 lib", "    main.js", "  .env", "  README.md"};
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(s.Row(static_cast<int>(r)).substr(0, want[r].size() + 1), want[r] + " ") << r;
  }
  EXPECT_EQ(s.StyleAt(4, 0), th.Style("tree.directory"));
  EXPECT_EQ(s.StyleAt(20, 1), th.Style("tree.unfocused"));  // selected, filled across
  EXPECT_EQ(s.StyleAt(4, 3), th.Style("tree.text"));
  EXPECT_EQ(s.StyleAt(4, 7), th.Style("tree.text"));  // below the rows

  v.HandleMouse({5, 5, term::WheelUp, 0});
  EXPECT_EQ(v.Selected()->Name(), ".github");
  v.HandleMouse({5, 5, term::WheelDown, 0});
  EXPECT_EQ(v.Selected()->Name(), "main.js");
  EXPECT_FALSE(v.HandleMouse({5, 12, term::WheelDown, 0}));  // outside

  std::vector<std::string> opened;
  v.OnOpen = [&](const std::string& path) { opened.push_back(path); };
  auto clock = std::chrono::steady_clock::time_point{};
  v.now = [&] { return clock; };
  for (int i = 0; i < 2; ++i) {
    v.HandleMouse({2, 8, term::Button1, 0});
    v.HandleMouse({2, 8, term::ButtonNone, 0});
  }
  EXPECT_EQ(v.Selected()->Name(), "README.md");
  EXPECT_TRUE(opened.empty());
}

TEST_F(Project, RefreshKeepsExpansionAndSelection) {
  View v(std::move(*New(dir)));
  v.SetBounds({0, 0, 30, 10});
  v.SetFocused(true);
  key(v, Key::Down);
  key(v, Key::Right);  // src expanded
  key(v, Key::End);
  // Expanding, collapsing and expanding again reads nothing new; Refresh does.
  touch("src/new.js");
  key(v, Key::Home);
  key(v, Key::Down);
  key(v, Key::Left);
  key(v, Key::Right);
  EXPECT_EQ(names(v).size(), 6u);
  key(v, Key::F5);
  EXPECT_EQ(names(v), (std::vector<std::string>{".github", "src", "  lib", "  main.js", "  new.js", ".env", "README.md"}));
  EXPECT_EQ(v.Selected()->Name(), "src");
  // The selected file deleted: the index stays, limited to the rows.
  key(v, Key::End);
  fs::remove(dir + "/README.md");
  fs::remove(dir + "/.env");
  key(v, Key::F5);
  EXPECT_EQ(v.Selected()->Name(), "new.js");
  EXPECT_FALSE(New(dir + "/README.md").has_value());
  auto missing = New(dir + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text().rfind("reading " + dir + "/nope: ", 0), 0u);
  EXPECT_EQ(New(dir + "/src/main.js").error().Text(), dir + "/src/main.js is not a directory");
}

}  // namespace
}  // namespace velto::filetree
