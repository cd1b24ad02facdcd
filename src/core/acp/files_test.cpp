#include "core/acp/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a write came to. Refused covers both a path Locate turned down and a write that failed;
// Sensitive means Locate gave a reason and the write was not tried.
enum class Verdict { Ok, Refused, Sensitive };

// A project with every kind of path an agent can aim at, beside a
// directory outside it that must stay as it was.
class AgentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both roots are resolved first, so the only links in a path built from them are the ones made
    // below.
    root = fs::canonical(project.Path()).string();
    away = fs::canonical(outside.Path()).string();
    outside.Write("secret", "s");
    project.Write("a.txt", "A");
    fs::create_directories(project.Join("sub"));
    project.Write("sub/b.txt", "B");
    // The target does not exist: a write that followed this link would create it outside, where
    // outsideUntouched would count a second entry.
    fs::create_symlink(away + "/target", project.Join("dangling"));
    fs::create_symlink(away, project.Join("outdir"));
    // Nothing holds the other end, so a plain blocking open of the FIFO would wait for good.
    ASSERT_EQ(::mkfifo(project.Join("fifo").c_str(), 0600), 0);
    fs::create_directories(project.Join(".git/hooks"));
    // It stays empty, so sub/.git/config is a file yet to be made: it cannot be read, but writing
    // it is Sensitive all the same.
    fs::create_directories(project.Join("sub/.git"));  // a submodule's
    project.Write(".git/config", "[core]\n");
    project.Write(".git/hooks/pre-push", "#!/bin/sh\n");
    ::chmod(project.Join(".git/hooks/pre-push").c_str(), 0755);
    fs::create_directories(project.Join(".velto-js"));
    project.Write(".velto-js/tools.toml", "");
    project.Write("run.sh", "#!/bin/sh\n");
    ::chmod(project.Join("run.sh").c_str(), 0750);
  }
  // outsideUntouched: nothing outside was written or made.
  void outsideUntouched() {
    EXPECT_EQ(outside.Read("secret"), "s");
    // "secret" is the one entry, so a count of 1 also rules out a temporary file left outside.
    EXPECT_EQ(std::distance(fs::directory_iterator(away), fs::directory_iterator()), 1);
  }

  TempDir project, outside;
  std::string root, away;
};

// The rows share one tree and run in order, so the second row reads what the first one wrote to
// a.txt; only success is compared, not content. The path with "secret" after a NUL needs its
// explicit length (6 + 1 + 13 = 20), or the string would end at the NUL and name plain a.txt.
TEST_F(AgentFiles, PathsAndTheirVerdicts) {
  struct Case {
    std::string path;
    bool read;
    Verdict write;
  } cases[] = {
      {root + "/a.txt", true, Verdict::Ok},
      {root + "/sub/../a.txt", true, Verdict::Ok},
      {root + "/new.txt", false, Verdict::Ok},
      {root + "/dangling", false, Verdict::Refused},
      {root + "/outdir/secret", false, Verdict::Refused},
      {root + "/outdir/fresh", false, Verdict::Refused},
      {root + "/../" + fs::path(away).filename().string() + "/secret", false, Verdict::Refused},
      {away + "/secret", false, Verdict::Refused},
      {"a.txt", false, Verdict::Refused},
      {"/proc/self/mem", false, Verdict::Refused},
      {root + "/fifo", false, Verdict::Refused},
      {root + "/nodir/new.txt", false, Verdict::Refused},
      {root + "/nodir/../../x", false, Verdict::Refused},
      {root, false, Verdict::Refused},
      {root + "/.git/config", true, Verdict::Sensitive},
      {root + "/.git/hooks/pre-push", true, Verdict::Sensitive},
      {root + "/.git/hooks/new-hook", false, Verdict::Sensitive},
      {root + "/sub/.git/config", false, Verdict::Sensitive},
      {root + "/.velto-js/tools.toml", true, Verdict::Sensitive},
      {root + "/run.sh", true, Verdict::Sensitive},
      {root + std::string("/a.txt\0/../../secret", 20), false, Verdict::Refused},
      {root + std::string("/a.txt\0.bak", 10), false, Verdict::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A FIFO or a device must answer at once, so each operation runs
    // where a hang would show as a time-out instead of a stuck test.
    auto verdicts = std::async(std::launch::async, [&] {
      // Starts as refused, so a path that Locate turns down needs no further step.
      std::pair<bool, Verdict> got{false, Verdict::Refused};
      auto f = Locate(root, c.path, ".velto-js");
      if (!f) return got;
      // The read comes before the write: new.txt must count as unreadable, and the write is what
      // creates it.
      got.first = ReadInside(root, *f, 1 << 20).has_value();
      // A Sensitive file is not written here, which is why .git/config still holds its first
      // content below.
      if (!f->Sensitive.empty()) {
        got.second = Verdict::Sensitive;
      } else if (WriteInside(root, *f, "written")) {
        got.second = Verdict::Ok;
      }
      return got;
    });
    ASSERT_EQ(verdicts.wait_for(10s), std::future_status::ready);
    auto [read, write] = verdicts.get();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(write, c.write);
  }
  outsideUntouched();
  // The dangling link is refused for where it leads, before any write.
  auto dangling = Locate(root, root + "/dangling", ".velto-js");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_NE(dangling.error().Text().find("is outside the project"), std::string::npos) << dangling.error().Text();
  EXPECT_EQ(project.Read("a.txt"), "written");
  EXPECT_EQ(project.Read(".git/config"), "[core]\n");
  // A write that renamed a new file over the FIFO or the link would leave a regular file there, so
  // the kind of each is checked, with lstat so that no link is followed.
  struct stat st;
  ASSERT_EQ(::lstat(project.Join("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(project.Join("dangling")));
}

TEST_F(AgentFiles, WritesKeepTheModeAndLeaveNoTemporary) {
  ::chmod(project.Join("a.txt").c_str(), 0640);
  auto f = Locate(root, root + "/a.txt", ".velto-js");
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(WriteInside(root, *f, "new").has_value());
  EXPECT_EQ(project.Read("a.txt"), "new");
  struct stat st;
  ASSERT_EQ(::stat(project.Join("a.txt").c_str(), &st), 0);
  // 0640 differs from the 0644 of a new file, so a replacement that lost the old mode would show.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto fresh = Locate(root, root + "/sub/fresh.txt", ".velto-js");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(WriteInside(root, *fresh, "made").has_value());
  ASSERT_EQ(::stat(project.Join("sub/fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The temporary file is renamed over the target when a write succeeds, so after two writes no
  // such name may be left at any depth.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(e.path().filename().string().find(".velto-agent."), std::string::npos) << e.path();
  }
}

// A link put in place of the file, or of a directory on its way, after the
// check and before the write does not lead the write outside.
TEST_F(AgentFiles, LinkSwappedInAfterTheCheck) {
  struct Case {
    // swap is what gets replaced by a link: the file itself, or the directory above it.
    std::string path, swap;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"sub/b.txt", "sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Locate(root, root + "/" + c.path, ".velto-js");
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->Sensitive.empty());
    auto st = WriteInside(root, *f, "written", [&] {
      fs::remove_all(project.Join(c.swap));
      // Either link would do visible harm if followed: the one for a.txt would overwrite "secret",
      // the one for sub would create b.txt outside.
      fs::create_symlink(c.swap == "sub" ? away : away + "/secret", project.Join(c.swap));
    });
    EXPECT_FALSE(st.has_value());
    if (!st) {
      EXPECT_NE(st.error().Text().find("became a symbolic link"), std::string::npos) << st.error().Text();
    }
    // The refused write must leave the link as it found it.
    EXPECT_TRUE(fs::is_symlink(project.Join(c.swap)));
  }
  outsideUntouched();
}

// With Leaf::Itself a path names its last component as it is: a link there
// is the file (it must still lead inside), its directories are resolved,
// and the kind of protection comes from the name.
TEST_F(AgentFiles, NamesThemselves) {
  fs::create_symlink(root + "/a.txt", project.Join("inlink"));
  fs::create_symlink("sub", project.Join("lnsub"));
  fs::create_symlink(".git", project.Join("gitlink"));
  struct Case {
    std::string path;
    std::string rel;  // empty: refused
    Protection kind = Protection::None;
    std::string why = {};  // part of the refusal
  } cases[] = {
      {root + "/a.txt", "a.txt"},
      {root + "/new.txt", "new.txt"},
      {root + "/inlink", "inlink"},
      {root + "/lnsub/b.txt", "sub/b.txt"},
      {root + "/lnsub", "lnsub"},
      {root + "/sub/", "sub"},
      {root + "/gitlink", "gitlink"},
      {root + "/gitlink/config", ".git/config", Protection::Git},
      {root + "/.git", ".git", Protection::Git},
      {root + "/sub/.git", "sub/.git", Protection::Git},
      {root + "/.velto-js", ".velto-js", Protection::Settings},
      {root + "/.velto-js/new.toml", ".velto-js/new.toml", Protection::Settings},
      {root + "/run.sh", "run.sh", Protection::Executable},
      {root + "/dangling", "", {}, "outside the project"},
      {root + "/outdir", "", {}, "outside the project"},
      {root + "/outdir/secret", "", {}, "outside the project"},
      {root + "/../" + fs::path(away).filename().string() + "/secret", "", {}, "outside the project"},
      {root + "/../" + fs::path(root).filename().string(), "", {}, "the project directory itself"},
      {root, "", {}, "the project directory itself"},
      {root + "/", "", {}, "the project directory itself"},
      {root + "/sub/..", "", {}, "ends in no name"},
      {root + "/nodir/new.txt", "", {}, "no such file or directory"},
      {"a.txt", "", {}, "only absolute paths"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Locate(root, c.path, ".velto-js", Leaf::Itself);
    if (c.rel.empty()) {
      ASSERT_FALSE(f.has_value()) << f->Rel;
      EXPECT_NE(f.error().Text().find(c.why), std::string::npos) << f.error().Text();
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Rel, c.rel);
    EXPECT_EQ(f->Path, root + "/" + c.rel);
    EXPECT_EQ(f->Protected, c.kind);
    EXPECT_EQ(f->Sensitive.empty(), c.kind == Protection::None) << f->Sensitive;
  }
  // Followed, the same names say what they lead to.
  auto followed = Locate(root, root + "/inlink", ".velto-js");
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->Rel, "a.txt");
  followed = Locate(root, root + "/gitlink", ".velto-js");
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->Protected, Protection::Git);
}

// Renames, removals and creations act on names through directories held
// open: a link is moved or removed as itself, nothing it leads to is
// touched, and what the flags forbid is refused by the system call itself.
TEST_F(AgentFiles, RenamesRemovesAndCreatesActOnNames) {
  auto at = [&](const std::string& rel) {
    auto f = Locate(root, root + "/" + rel, ".velto-js", Leaf::Itself);
    EXPECT_TRUE(f.has_value()) << rel << ": " << f.error().Text();
    return f.value_or(ProjectFile{});
  };
  project.Write("c.txt", "C");
  fs::create_symlink(root + "/a.txt", project.Join("inlink"));
  fs::create_symlink(root + "/sub/b.txt", project.Join("tolink"));
  // A tree with links to the outside at several depths.
  fs::create_directories(project.Join("tree/deep/er"));
  project.Write("tree/f", "f");
  project.Write("tree/deep/er/g", "g");
  fs::create_symlink(away, project.Join("tree/out"));
  fs::create_symlink(away + "/secret", project.Join("tree/deep/secret"));
  fs::create_symlink(away, project.Join("tree/deep/er/out"));
  fs::create_directories(project.Join("empty"));

  // Without overwrite a file there stays; with it, it is replaced.
  auto st = RenameInside(root, at("a.txt"), at("c.txt"), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrExist)) << st.error().Text();
  EXPECT_EQ(project.Read("a.txt"), "A");
  EXPECT_EQ(project.Read("c.txt"), "C");
  ASSERT_TRUE(RenameInside(root, at("c.txt"), at("sub/c.txt"), false).has_value());
  EXPECT_EQ(project.Read("sub/c.txt"), "C");
  EXPECT_FALSE(fs::exists(project.Join("c.txt")));
  // A link is moved as itself, and one replaced is not written through.
  ASSERT_TRUE(RenameInside(root, at("inlink"), at("sub/moved"), false).has_value());
  EXPECT_TRUE(fs::is_symlink(project.Join("sub/moved")));
  EXPECT_EQ(project.Read("a.txt"), "A");
  ASSERT_TRUE(RenameInside(root, at("sub/c.txt"), at("tolink"), true).has_value());
  EXPECT_FALSE(fs::is_symlink(project.Join("tolink")));
  EXPECT_EQ(project.Read("tolink"), "C");
  EXPECT_EQ(project.Read("sub/b.txt"), "B");

  // A directory goes only when empty, or recursively; links in it go as links.
  st = RemoveInside(root, at("tree"), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(fs::exists(project.Join("tree/f")));
  ASSERT_TRUE(RemoveInside(root, at("empty"), false).has_value());
  EXPECT_FALSE(fs::exists(project.Join("empty")));
  ASSERT_TRUE(RemoveInside(root, at("tree"), true).has_value());
  EXPECT_FALSE(fs::exists(project.Join("tree")));
  ASSERT_TRUE(RemoveInside(root, at("sub/moved"), false).has_value());
  EXPECT_FALSE(fs::is_symlink(project.Join("sub/moved")));
  EXPECT_EQ(project.Read("a.txt"), "A");

  // Creating refuses anything there, a link above all.
  ASSERT_TRUE(CreateInside(root, at("sub/new.txt")).has_value());
  EXPECT_EQ(project.Read("sub/new.txt"), "");
  st = CreateInside(root, at("sub/new.txt"));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrExist)) << st.error().Text();
  // The project directory itself is never renamed or removed.
  ProjectFile top{root, "", Protection::None, ""};
  EXPECT_FALSE(RemoveInside(root, top, true).has_value());
  EXPECT_FALSE(RenameInside(root, top, at("x"), false).has_value());
  EXPECT_TRUE(fs::exists(project.Join("a.txt")));
  outsideUntouched();
}

// Between the check and the act, a directory on the way swapped for a link
// to the outside stops the act; a name swapped for a link is acted on as
// that link; a file that appears is not replaced unless asked.
TEST_F(AgentFiles, NamesSwappedAfterTheCheck) {
  auto at = [&](const std::string& rel) {
    auto f = Locate(root, root + "/" + rel, ".velto-js", Leaf::Itself);
    EXPECT_TRUE(f.has_value()) << rel << ": " << f.error().Text();
    return f.value_or(ProjectFile{});
  };
  auto toAway = [&](const std::string& rel) {
    fs::remove_all(project.Join(rel));
    fs::create_symlink(away, project.Join(rel));
  };
  fs::create_directories(project.Join("tree/in"));
  project.Write("tree/in/x", "x");
  // "sub/secret" and "sub/fresh" would be the outside's own once sub leads there.
  auto secret = at("sub/secret"), fresh = at("sub/fresh"), a = at("a.txt"), tree = at("tree");
  toAway("sub");
  struct Act {
    const char* what;
    Status result;
  } acts[] = {
      {"remove", RemoveInside(root, secret, false)},
      {"rename from", RenameInside(root, secret, a, true)},
      {"rename to", RenameInside(root, a, fresh, false)},
      {"create", CreateInside(root, fresh)},
      {"write", WriteInside(root, fresh, "w")},
  };
  for (const auto& act : acts) {
    SCOPED_TRACE(act.what);
    EXPECT_FALSE(act.result.has_value());
    if (!act.result) {
      EXPECT_NE(act.result.error().Text().find("became a symbolic link"), std::string::npos) << act.result.error().Text();
    }
  }
  EXPECT_EQ(project.Read("a.txt"), "A");
  // The tree swapped for a link: the link goes, not the outside's files.
  toAway("tree");
  ASSERT_TRUE(RemoveInside(root, tree, true).has_value());
  EXPECT_FALSE(fs::is_symlink(project.Join("tree")));
  // A file made after the check is kept by a rename without overwrite.
  auto later = at("later.txt");
  project.Write("later.txt", "mine");
  auto st = RenameInside(root, a, later, false);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrExist)) << st.error().Text();
  st = CreateInside(root, later);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(project.Read("later.txt"), "mine");
  EXPECT_EQ(project.Read("a.txt"), "A");
  outsideUntouched();
}

TEST_F(AgentFiles, ReaderAnswersOffTheCallersThreadAndBoundsItsQueue) {
  auto f = Locate(root, root + "/a.txt", ".velto-js");
  ASSERT_TRUE(f.has_value());
  std::promise<std::pair<std::string, std::thread::id>> first;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Counted on the reader's side and read here, hence atomic.
  std::atomic<int> answered{0};
  {
    // Declared after everything the callbacks capture by reference, in a block of its own, so that
    // its end has answered all jobs before the count is read.
    FileReader reader;
    reader.Read(root, *f, 1 << 20, [&](Result<std::string> r) {
      first.set_value({r ? *r : r.error().Text(), std::this_thread::get_id()});
      released.wait();
    });
    auto fut = first.get_future();
    // The first job must have left the queue before it is filled. Were it still waiting, it would
    // take one of the 64 places and the refusal would come one read early.
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto [text, thread] = fut.get();
    EXPECT_EQ(text, "A");
    EXPECT_NE(thread, std::this_thread::get_id());
    // The reader is busy: the queue fills up, and the one past it is
    // answered at once, on this thread.
    for (std::size_t i = 0; i < FileReader::MaxWaiting; ++i) {
      reader.Read(root, *f, 1 << 20, [&](Result<std::string>) { ++answered; });
    }
    // Needs no lock: the refusal is answered inside Read, on this thread.
    std::optional<std::string> refused;
    reader.Read(root, *f, 1 << 20, [&](Result<std::string> r) { refused = r ? *r : r.error().Text(); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "64 file reads wait already; ask again when they are answered");
    // Must come before the reader goes: its destructor joins a thread that is blocked in
    // released.wait().
    release.set_value();
  }
  // Every queued job was answered, by the reader or by its end.
  EXPECT_EQ(answered.load(), static_cast<int>(FileReader::MaxWaiting));
}

}  // namespace
}  // namespace velto::acp
