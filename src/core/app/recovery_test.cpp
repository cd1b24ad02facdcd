/*
 * Runs a whole App on a simulated screen to check that unsaved text is kept, offered back and
 * disposed of according to the answer. The fixture points XDG_STATE_HOME into a temporary
 * directory, so recovery files land where the tests can look at them. Tests either plant an entry
 * directly and open its file, or edit buffers, call KeepUnsaved and replace the App to play the
 * next session. Queued work has to be run after each open or key press before the result is
 * checked.
 */
#include "core/recovery/recovery.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"

namespace velto::app {

std::string dialogText(App& app);  // tools_test.cpp

namespace {

namespace fs = std::filesystem;
using term::Key;

class RecoveryApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied into a string because the pointer from getenv may no longer hold it
    // once setenv has run. TearDown uses an empty optional to tell an unset variable from an empty
    // one.
    const char* old = ::getenv("XDG_STATE_HOME");
    if (old) oldState_ = old;
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    app = newApp();
  }
  void TearDown() override {
    if (oldState_) {
      ::setenv("XDG_STATE_HOME", oldState_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  std::unique_ptr<App> newApp() {
    // The slug names the directory under the state home, so it must agree with the path in dir.
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    return std::make_unique<App>(screen, "velto-classic", p);
  }
  void run() { RunQueued(*app, screen); }
  std::string question() {
    std::string t = dialogText(*app);
    // The dialog wraps its text at places that depend on its width; turning line breaks into
    // spaces lets the tests search for whole phrases.
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  }
  std::string canon(const std::string& n) const { return path::CanonicalPath(tmp.Join(n)); }
  bool kept(const std::string& n) const { return fs::exists(dir + "/" + recovery::FileName(canon(n))); }
  buffer::Buffer& buffer() { return app->ActiveView()->Buffer(); }

  // Declaration order matters: state is built from tmp and dir from state. The app comes after the
  // screen it refers to, so it is destroyed first.
  TempDir tmp;
  std::string state = tmp.Join("state");
  std::string dir = state + "/velto-js/recovery";
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;

 private:
  std::optional<std::string> oldState_;
};

TEST_F(RecoveryApp, KeptTextIsOfferedWhenItsFileIsOpened) {
  struct Case {
    const char* name;
    char32_t key;
    // The flags give the expected outcome: whether the buffer takes the kept text, and whether the
    // recovery file is still there after the answer. A zero key stands for pressing Esc.
    bool restored, keptAfter;
  } cases[] = {
      {"yes", U'y', true, false},
      {"no", U'n', false, false},  // thrown away
      {"cancel", 0, false, true},  // asked again next time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a fresh App, so a.js is not already open and opening it raises the
    // question again.
    app = newApp();
    tmp.Write("a.js", "on disk\n");
    // The entry must exist before the file is opened, since the lookup happens at that moment.
    ASSERT_TRUE(recovery::Write(dir, canon("a.js"), "kept\ntext\n").has_value());
    app->Documents().Open(tmp.Join("a.js"));
    run();
    ASSERT_NE(app->TopModal(), nullptr);
    EXPECT_NE(question().find("a.js has unsaved changes kept on "), std::string::npos) << question();
    EXPECT_NE(question().find("Restore them?"), std::string::npos) << question();
    if (c.key) {
      screen.InjectRune(c.key);
    } else {
      screen.InjectKey(Key::Esc);
    }
    run();
    EXPECT_EQ(app->TopModal(), nullptr);
    EXPECT_EQ(buffer().Text(), c.restored ? "kept\ntext\n" : "on disk\n");
    EXPECT_EQ(buffer().Modified(), c.restored);
    EXPECT_EQ(app->Desktop().Active()->Title(), c.restored ? "a.js *" : "a.js");
    EXPECT_EQ(kept("a.js"), c.keptAfter);
    EXPECT_EQ(tmp.Read("a.js"), "on disk\n");  // nothing is written until the user saves
    if (c.restored) {
      // A single Undo has to bring back the disk text, which shows that the restore went in as one
      // edit.
      ASSERT_TRUE(buffer().Undo());
      EXPECT_EQ(buffer().Text(), "on disk\n");
    }
    if (c.keptAfter) {
      // Cancel leaves the entry behind, so it is removed by hand. The file path is enough for
      // this; text and time are left blank.
      ASSERT_TRUE(recovery::Remove({dir + "/" + recovery::FileName(canon("a.js")), "", 0}));
    }
  }
  // A file with nothing kept opens without a question.
  tmp.Write("b.js", "b\n");
  app->Documents().Open(tmp.Join("b.js"));
  run();
  EXPECT_EQ(app->TopModal(), nullptr);
}

TEST_F(RecoveryApp, UnsavedBuffersAreKeptAndComeBack) {
  tmp.Write("a.js", "a\n");
  tmp.Write("clean.js", "clean\n");
  tmp.Write("dos.txt", "\xEF\xBB\xBFone\r\ntwo\r\n");
  fs::create_directory(tmp.Join("sub"));
  tmp.Write("sub/a.js", "other a\n");
  app->Documents().OpenAll({tmp.Join("a.js"), tmp.Join("clean.js"), tmp.Join("dos.txt"), tmp.Join("sub/a.js")});
  app->Documents().NewFile();  // untitled, modified below
  app->Documents().NewFile();  // untitled, left empty
  run();
  auto& windows = app->Desktop().Windows();
  ASSERT_EQ(windows.size(), 6u);
  // Windows are addressed by opening order, and the text goes in at the cursor, which is at the
  // start of a newly opened file: "2" before "other a" gives "2other a".
  auto edit = [&](int i, std::string_view s) { ViewOf(windows[static_cast<std::size_t>(i)])->Buffer().Insert(s); };
  edit(0, "1");
  edit(2, "0");
  edit(3, "2");
  edit(4, "scratch");

  auto kept = app->Recovery().KeepUnsaved();
  // Six windows are open and four were edited; clean.js and the second untitled buffer must not
  // appear. The results follow window order, so dos.txt, at window index 2, is at index 1 here.
  ASSERT_EQ(kept.size(), 4u);
  for (const auto& k : kept) ASSERT_FALSE(k.Err.has_value()) << k.Name << ": " << k.Err->Text();
  EXPECT_EQ(kept[0].Name, canon("a.js"));
  EXPECT_EQ(kept[1].Name, canon("dos.txt"));
  EXPECT_EQ(kept[2].Name, canon("sub/a.js"));
  EXPECT_EQ(kept[3].Name, "");
  EXPECT_NE(kept[0].File, kept[2].File);  // the same base name, two files
  // The bytes a save would have written, byte-order mark and CRLF kept.
  EXPECT_EQ((*recovery::Find(dir, canon("dos.txt")))->Text, "\xEF\xBB\xBF" "0one\r\ntwo\r\n");
  EXPECT_EQ((*recovery::Find(dir, canon("sub/a.js")))->Text, "2other a\n");
  EXPECT_TRUE(fs::path(kept[3].File).filename().string().starts_with("Untitled-"));
  // Cutting off the temporary directory and one slash gives the relative name that Read expects.
  EXPECT_EQ(tmp.Read(kept[3].File.substr(tmp.Path().size() + 1)), "scratch");

  // The next editor offers each back when its file is opened.
  app = newApp();
  app->Documents().Open(tmp.Join("sub/a.js"));
  run();
  EXPECT_NE(question().find("a.js has unsaved changes kept on "), std::string::npos) << question();
  screen.InjectKey(Key::Enter);  // Yes is the default
  run();
  EXPECT_EQ(buffer().Text(), "2other a\n");
  EXPECT_TRUE(buffer().Modified());
  app->Documents().Open(tmp.Join("dos.txt"));
  run();
  screen.InjectRune(U'y');
  run();
  // The kept bytes begin with a byte-order mark, but after restoring it is held as the buffer's
  // BOM flag and is not part of the text.
  EXPECT_EQ(buffer().Text(), "0one\r\ntwo\r\n");
  EXPECT_TRUE(buffer().BOM());
  EXPECT_TRUE(buffer().CRLF());
}

TEST_F(RecoveryApp, AStateDirectoryThatCannotBeMadeSaysWhy) {
  tmp.Write("file", "");
  ::setenv("XDG_STATE_HOME", tmp.Join("file").c_str(), 1);
  tmp.Write("a.js", "a\n");
  app->Documents().Open(tmp.Join("a.js"));
  run();
  EXPECT_EQ(app->TopModal(), nullptr);  // nothing to offer, and no error for that
  buffer().Insert("x");
  auto kept = app->Recovery().KeepUnsaved();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].Err.has_value());
  EXPECT_EQ(kept[0].Err->Text(), "recovery: mkdir " + tmp.Join("file/velto-js") + ": not a directory");
  EXPECT_TRUE(kept[0].File.empty());
}

}  // namespace
}  // namespace velto::app
