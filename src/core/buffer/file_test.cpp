#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp.Join(name); }
  void write(const std::string& name, const std::string& bytes) { tmp.Write(name, bytes); }
  std::string read(const std::string& name) const { return tmp.Read(name); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir tmp;
  std::string dir = tmp.Path();
};

TEST_F(Files, OpenMissingFileThenSaveCreatesIt) {
  auto b = Buffer::Open(path("new.js"));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Path(), path("new.js"));
  EXPECT_FALSE(b->Modified());
  EXPECT_EQ(b->LineCount(), 1);
  b->InsertRune(U'x');
  ASSERT_TRUE(b->SaveAs(path("new.js")).has_value());
  EXPECT_FALSE(b->Modified());
  EXPECT_EQ(read("new.js"), "x");
  struct stat st;
  ASSERT_EQ(stat(path("new.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"new.js"});
}

TEST_F(Files, RoundTripKeepsFormAndMode) {
  write("crlf.js", "a\r\nb\r\n");
  write("tool.sh", "#!/bin/sh\necho hi");
  chmod(path("tool.sh").c_str(), 0755);
  auto crlf = Buffer::Open(path("crlf.js"));
  ASSERT_TRUE(crlf.has_value());
  EXPECT_FALSE(crlf->Modified());
  EXPECT_EQ(crlf->UndoDepth(), 0u);
  ASSERT_TRUE(crlf->SaveAs(path("crlf.js")).has_value());
  EXPECT_EQ(read("crlf.js"), "a\r\nb\r\n");
  auto sh = Buffer::Open(path("tool.sh"));
  sh->SetCursor({1, CharCol(9)});
  sh->Insert("!");
  ASSERT_TRUE(sh->SaveAs(path("tool.sh")).has_value());
  EXPECT_EQ(read("tool.sh"), "#!/bin/sh\necho hi!");
  struct stat st;
  stat(path("tool.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Files, OpenErrors) {
  fs::create_directory(path("sub"));
  auto d = Buffer::Open(path("sub"));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Text(), "buffer: open " + path("sub") + ": read " + path("sub") + ": is a directory");
  auto dev = Buffer::Open("/dev/zero");
  ASSERT_FALSE(dev.has_value());
  EXPECT_EQ(dev.error().Text(), "buffer: open /dev/zero: read /dev/zero: not a regular file");
  if (geteuid() != 0) {
    write("secret", "x");
    chmod(path("secret").c_str(), 0);
    auto s = Buffer::Open(path("secret"));
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(Is(s.error(), ErrPermission));
  }
}

TEST_F(Files, InvalidUTF8IsFlagged) {
  write("latin1.txt", "caf\xe9\n");
  auto b = Buffer::Open(path("latin1.txt"));
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->HadInvalidUTF8());
  EXPECT_EQ(b->Line(0), "caf\xef\xbf\xbd");
  EXPECT_FALSE(b->Modified());
}

TEST_F(Files, Reload) {
  write("r.js", "one\ntwo\nthree");
  auto b = Buffer::Open(path("r.js"));
  b->SetCursor({2, CharCol(4)});
  b->InsertRune(U'!');
  ASSERT_TRUE(b->SaveAs(path("r.js")).has_value());
  EXPECT_EQ(*b->Reload(), false);  // unchanged: history kept
  EXPECT_EQ(b->UndoDepth(), 1u);
  write("r.js", "one\ntwo");
  EXPECT_EQ(*b->Reload(), true);
  EXPECT_EQ(b->Text(), "one\ntwo");
  EXPECT_EQ(b->Cursor(), (Position{1, CharCol(3)}));  // kept, clamped
  EXPECT_EQ(b->UndoDepth(), 0u);
  b->InsertRune(U'x');
  auto mod = b->Reload();
  ASSERT_FALSE(mod.has_value());
  EXPECT_TRUE(Is(mod.error(), ErrModified));
  EXPECT_EQ(mod.error().Text(), "buffer: unsaved changes; will not reload");
  // Line breaks and a final one are part of what is compared.
  write("crlf.js", "a\r\nb\r\n");
  auto crlf = Buffer::Open(path("crlf.js"));
  EXPECT_EQ(*crlf->Reload(), false);
  write("crlf.js", "a\nb\n");
  EXPECT_EQ(*crlf->Reload(), true);
  EXPECT_FALSE(crlf->CRLF());
  write("crlf.js", "a\nb");
  EXPECT_EQ(*crlf->Reload(), true);
  EXPECT_EQ(crlf->Text(), "a\nb");
  // A file that cannot be loaded leaves the text as it was, and still
  // counts as changed on disk, so that a save does not pass over it quietly.
  auto small = Buffer::Open(path("crlf.js"), 8);
  write("crlf.js", "a\n" + std::string(20, 'x'));
  auto tooLong = small->Reload();
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_NE(tooLong.error().Text().find("line 2 is 20 bytes long"), std::string::npos) << tooLong.error().Text();
  EXPECT_EQ(small->Text(), "a\nb");
  EXPECT_TRUE(small->ChangedOnDisk());
  Buffer none;
  EXPECT_TRUE(Is(none.Reload().error(), ErrNoPath));
  fs::remove(path("r.js"));
  Buffer clean = *Buffer::Open(path("gone.js"));
  clean.SetPath(path("r.js"));
  auto gone = clean.Reload();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text().rfind("buffer: reload " + path("r.js") + ": open ", 0), 0u);
}

struct stat statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// inChild runs body in a forked child, for limits and identities the test
// itself must not take on, and reports whether body returned true there.
bool inChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(body() ? 0 : 1);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// asUser gives up root for uid and gid before body runs (a no-op unless root).
std::function<bool()> asUser(uid_t uid, gid_t gid, std::function<bool()> body) {
  return [=] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) return false;
    return body();
  };
}

// withSizeLimit makes any file longer than 4096 bytes fail to write, as a
// full disk would.
std::function<bool()> withSizeLimit(std::function<bool()> body) {
  return [=] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    return body();
  };
}

constexpr uid_t kNobody = 65534;

// A directory the saver may not write into. Root may write anywhere, so the
// save runs in a child that gives up root first.
TEST_F(Files, FailedSaveLeavesNothingBehind) {
  write("keep.js", "old");
  chmod(dir.c_str(), 0555);
  EXPECT_TRUE(inChild(asUser(kNobody, kNobody, [&] {
    auto b = Buffer::Open(path("keep.js"));
    if (!b) return false;
    b->Insert("new ");
    auto s = b->SaveAs(path("keep.js"));
    return !s.has_value() && s.error().Text().rfind("buffer: save " + path("keep.js") + ": open ", 0) == 0 &&
           Is(s.error(), ErrPermission) && b->Modified();
  })));
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(read("keep.js"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.js"});
}

// A full disk: the write fails, the target keeps its old bytes and no
// temporary file remains.
TEST_F(Files, FullDiskLeavesTheTargetAlone) {
  write("big.js", "old text");
  EXPECT_TRUE(inChild(withSizeLimit([&] {
    Buffer b;
    b.SetText(std::string(100000, 'x'));
    auto s = b.SaveAs(path("big.js"));
    return !s.has_value() && s.error().Text().find("file too large") != std::string::npos && b.Modified();
  })));
  EXPECT_EQ(read("big.js"), "old text");
  EXPECT_EQ(entries(), std::vector<std::string>{"big.js"});
}


TEST_F(Files, SaveWritesThroughSymlinksResolvedAtSaveTime) {
  write("a.js", "a");
  write("b.js", "b");
  fs::create_symlink("a.js", path("link.js"));  // relative, like most links
  fs::create_symlink("link.js", path("chain.js"));
  auto b = Buffer::Open(path("chain.js"));
  ASSERT_EQ(b->Text(), "a");
  b->Insert("new ");
  ASSERT_TRUE(b->SaveAs(path("chain.js")).has_value());
  EXPECT_TRUE(fs::is_symlink(path("chain.js")));
  EXPECT_TRUE(fs::is_symlink(path("link.js")));
  EXPECT_EQ(read("a.js"), "new a");
  EXPECT_EQ(b->Path(), path("chain.js"));
  // Pointed elsewhere after loading: the save goes where it points now.
  fs::remove(path("link.js"));
  fs::create_symlink("b.js", path("link.js"));
  b->Insert("again ");
  ASSERT_TRUE(b->SaveAs(path("chain.js")).has_value());
  EXPECT_EQ(read("b.js"), "new again a");
  EXPECT_EQ(read("a.js"), "new a");
  // A link to a file that does not exist yet creates that file.
  fs::create_symlink("made.js", path("dangling.js"));
  ASSERT_TRUE(b->SaveAs(path("dangling.js")).has_value());
  EXPECT_TRUE(fs::is_symlink(path("dangling.js")));
  EXPECT_EQ(read("made.js"), "new again a");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.js", "b.js", "chain.js", "dangling.js", "link.js", "made.js"}));
}

TEST_F(Files, SaveKeepsHardLinksJoined) {
  write("a.js", "one");
  fs::create_hard_link(path("a.js"), path("b.js"));
  ino_t ino = statOf(path("a.js")).st_ino;
  auto b = Buffer::Open(path("a.js"));
  b->Insert("zero ");
  ASSERT_TRUE(b->SaveAs(path("a.js")).has_value());
  EXPECT_FALSE(b->Modified());
  EXPECT_EQ(read("a.js"), "zero one");
  EXPECT_EQ(read("b.js"), "zero one");
  EXPECT_EQ(statOf(path("a.js")).st_ino, ino);
  EXPECT_EQ(statOf(path("a.js")).st_nlink, 2u);
  // Shorter than before: nothing of the old text is left at the end.
  b->SetText("z");
  ASSERT_TRUE(b->SaveAs(path("b.js")).has_value());
  EXPECT_EQ(read("a.js"), "z");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.js", "b.js"}));  // the backup is gone
}

// A write that fails half-way through an in-place save puts the old bytes
// back: a file-size limit makes the longer text fail to fit.
TEST_F(Files, FailedInPlaceSaveRestoresTheOldBytes) {
  write("a.js", "old text");
  fs::create_hard_link(path("a.js"), path("b.js"));
  EXPECT_TRUE(inChild(withSizeLimit([&] {
    auto b = Buffer::Open(path("a.js"));
    if (!b) return false;
    b->SetText(std::string(100000, 'x'));
    auto s = b->SaveAs(path("a.js"));
    return !s.has_value() && s.error().Text().rfind("buffer: save " + path("a.js") + ": write ", 0) == 0 &&
           s.error().Text().find("old contents are in") == std::string::npos && b->Modified();
  })));
  EXPECT_EQ(read("a.js"), "old text");
  EXPECT_EQ(read("b.js"), "old text");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.js", "b.js"}));
}

// Root saving someone else's file keeps its owner, group and all mode bits.
TEST_F(Files, RootSaveKeepsOwnerGroupAndSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  for (mode_t mode : {04755u, 02755u, 01777u, 0640u}) {
    SCOPED_TRACE(mode);
    write("f.sh", "echo");
    ASSERT_EQ(chown(path("f.sh").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path("f.sh").c_str(), mode), 0);
    auto b = Buffer::Open(path("f.sh"));
    b->Insert("#");
    ASSERT_TRUE(b->SaveAs(path("f.sh")).has_value());
    struct stat st = statOf(path("f.sh"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(read("f.sh"), "#echo");
    EXPECT_EQ(entries(), std::vector<std::string>{"f.sh"});
  }
}

// A user who may not hand a new file to the old owner or group rewrites the
// file in place: owner, group and set-user-id bit stay.
TEST_F(Files, SaveByAnotherUserKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up files of two users";
  chmod(dir.c_str(), 0777);
  write("shared.js", "root's");
  chmod(path("shared.js").c_str(), 0666);  // root:root, writable by anyone
  write("mine.sh", "tool");
  ASSERT_EQ(chown(path("mine.sh").c_str(), kNobody, 0), 0);  // group root, which nobody is not in
  chmod(path("mine.sh").c_str(), 04755);
  EXPECT_TRUE(inChild(asUser(kNobody, kNobody, [&] {
    for (const char* name : {"shared.js", "mine.sh"}) {
      auto b = Buffer::Open(path(name));
      if (!b) return false;
      b->Insert("edited ");
      if (!b->SaveAs(path(name))) return false;
    }
    return true;
  })));
  struct stat shared = statOf(path("shared.js"));
  EXPECT_EQ(shared.st_uid, 0u);
  EXPECT_EQ(shared.st_gid, 0u);
  EXPECT_EQ(shared.st_mode & 07777, 0666u);
  EXPECT_EQ(read("shared.js"), "edited root's");
  struct stat mine = statOf(path("mine.sh"));
  EXPECT_EQ(mine.st_uid, kNobody);
  EXPECT_EQ(mine.st_gid, 0u);
  EXPECT_EQ(mine.st_mode & 07777, 04755u);
  EXPECT_EQ(read("mine.sh"), "edited tool");
  EXPECT_EQ(entries(), (std::vector<std::string>{"mine.sh", "shared.js"}));
}

// A writable file in a directory that takes no new file: rewritten in place,
// its backup kept meanwhile in the backup directory; without one, refused.
TEST_F(Files, WritableFileInReadOnlyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  TempDir state;
  chmod(state.Path().c_str(), 0777);
  write("a.js", "old");
  chmod(path("a.js").c_str(), 0666);
  chmod(dir.c_str(), 0555);
  std::string backups = state.Join("backup");
  EXPECT_TRUE(inChild(asUser(kNobody, kNobody, [&] {
    auto b = Buffer::Open(path("a.js"));
    if (!b) return false;
    b->Insert("new ");
    auto refused = b->SaveAs(path("a.js"));
    if (refused || refused.error().Text().find("no backup of " + path("a.js")) == std::string::npos) return false;
    if (!b->Modified() || tmp.Read("a.js") != "old") return false;
    return b->SaveAs(path("a.js"), SaveOptions{backups}).has_value() && !b->Modified();
  })));
  EXPECT_EQ(read("a.js"), "new old");
  EXPECT_EQ(entries(), std::vector<std::string>{"a.js"});
  EXPECT_TRUE(fs::is_empty(backups));
}

// A FIFO (or a device) at the name is not replaced, and saving does not
// wait for a reader.
TEST_F(Files, SaveRefusesAFifo) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  fs::create_symlink("pipe", path("to-pipe"));
  Buffer b;
  b.SetText("text");
  for (const char* name : {"pipe", "to-pipe"}) {
    auto s = b.SaveAs(path(name));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "buffer: save " + path(name) + ": write " + path("pipe") + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
  EXPECT_TRUE(b.Modified());
  auto dev = b.SaveAs("/dev/null");
  ASSERT_FALSE(dev.has_value());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Files, ByteOrderMarkRoundTrips) {
  write("bom.js", "\xEF\xBB\xBF" "a\r\nb\r\n");
  auto b = Buffer::Open(path("bom.js"));
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->BOM());
  EXPECT_EQ(b->Line(0), "a");
  EXPECT_EQ(b->LineLen(0).value, 1);
  EXPECT_EQ(b->Text(), "a\r\nb\r\n");
  EXPECT_EQ(*b->Reload(), false);  // the same bytes: nothing to reload
  b->MoveBufferStart();
  b->InsertRune(U'x');
  ASSERT_TRUE(b->SaveAs(path("bom.js")).has_value());
  EXPECT_EQ(read("bom.js"), "\xEF\xBB\xBF" "xa\r\nb\r\n");
  write("only.js", "\xEF\xBB\xBF");
  auto only = Buffer::Open(path("only.js"));
  EXPECT_TRUE(only->BOM());
  EXPECT_EQ(only->Text(), "");
  ASSERT_TRUE(only->SaveAs(path("only.js")).has_value());
  EXPECT_EQ(read("only.js"), "\xEF\xBB\xBF");
  // A mark elsewhere is an ordinary character, and no mark is added.
  write("mid.js", "a\xEF\xBB\xBF");
  auto mid = Buffer::Open(path("mid.js"));
  EXPECT_FALSE(mid->BOM());
  EXPECT_EQ(mid->LineLen(0).value, 2);
  ASSERT_TRUE(mid->SaveAs(path("mid.js")).has_value());
  EXPECT_EQ(read("mid.js"), "a\xEF\xBB\xBF");
}

// The buffer knows whether its file is still the one it read or wrote last.
TEST_F(Files, ChangedOnDiskSinceLoadOrSave) {
  write("a.js", "one");
  auto b = Buffer::Open(path("a.js"));
  EXPECT_FALSE(b->ChangedOnDisk());
  write("a.js", "other program");
  EXPECT_TRUE(b->ChangedOnDisk());
  EXPECT_TRUE(*b->Reload());
  EXPECT_FALSE(b->ChangedOnDisk());
  b->Insert("x");
  ASSERT_TRUE(b->SaveAs(path("a.js")).has_value());
  EXPECT_FALSE(b->ChangedOnDisk());
  // Replaced by a rename with the same size: a new file all the same.
  write("b.js", "xother program");
  fs::rename(path("b.js"), path("a.js"));
  EXPECT_TRUE(b->ChangedOnDisk());
  // Removed, or made where there was none when the buffer was opened.
  ASSERT_TRUE(b->SaveAs(path("a.js")).has_value());
  fs::remove(path("a.js"));
  EXPECT_TRUE(b->ChangedOnDisk());
  auto fresh = Buffer::Open(path("new.js"));
  EXPECT_FALSE(fresh->ChangedOnDisk());
  write("new.js", "");
  EXPECT_TRUE(fresh->ChangedOnDisk());
  EXPECT_FALSE(Buffer().ChangedOnDisk());  // no file at all
}

// Once saved (after the user agreed), the file holds valid UTF-8.
TEST_F(Files, SavingInvalidUTF8MakesItValid) {
  write("latin1.txt", "caf\xe9");
  auto b = Buffer::Open(path("latin1.txt"));
  ASSERT_TRUE(b->HadInvalidUTF8());
  ASSERT_TRUE(b->SaveAs(path("latin1.txt")).has_value());
  EXPECT_FALSE(b->HadInvalidUTF8());
  EXPECT_EQ(read("latin1.txt"), "caf\xef\xbf\xbd");
}

// A save killed midway leaves its temporary behind; it carries the editor's
// mark and the saver's process id, and the next save of the file removes it
// (and only it: a live saver's temporary and other dot files stay).
TEST_F(Files, TheNextSaveRemovesAKilledSavesTemporary) {
  write("big.js", "old text");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGXFSZ, SIG_DFL);  // the file-size limit kills the writer midway
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    Buffer b;
    b.SetText(std::string(100000, 'x'));
    (void)b.SaveAs(path("big.js"));
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_EQ(WTERMSIG(st), SIGXFSZ);
  std::string prefix = ".big.js.velto-save." + std::to_string(pid) + ".";
  auto left = entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(prefix, 0), 0u) << left[0];
  EXPECT_EQ(read("big.js"), "old text");

  std::string live = ".big.js.velto-save." + std::to_string(getpid()) + ".1";
  write(live, "in progress");
  write(".big.js.123", "not ours");
  write(".big.js.velto-save.x.1", "no process id");
  auto b = Buffer::Open(path("big.js"));
  ASSERT_TRUE(b.has_value());
  b->Insert("new ");
  ASSERT_TRUE(b->SaveAs(path("big.js")).has_value());
  EXPECT_EQ(read("big.js"), "new old text");
  EXPECT_EQ(entries(), (std::vector<std::string>{".big.js.123", live, ".big.js.velto-save.x.1", "big.js"}));
}

// A file is read in pieces of 1 MiB: what straddles a piece's edge (CR LF,
// a character of several bytes, an invalid byte, the final line feed, a
// line too long) comes out as when the whole text is given at once.
TEST_F(Files, OpenReadsAcrossPieceEdgesAsTheWholeText) {
  const std::size_t edge = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string at;  // placed so that it straddles the edge
    bool bom = false;
  };
  std::vector<Case> cases = {
      {"crlf", "\r\n"},         {"cr then lf", "x\r\ny"},  {"lone cr", "\r"},
      {"euro sign", "\xE2\x82\xAC"}, {"emoji", "\xF0\x9F\x98\x80"}, {"invalid", "\xE2\x82"},
      {"lf", "\n\n"},           {"bom", "\r\n", true},
  };
  for (const auto& c : cases) {
    for (std::size_t shift = 0; shift <= c.at.size(); ++shift) {
      std::string bytes = c.bom ? "\xEF\xBB\xBF" : "";
      std::string line = "const a = 1;\n";
      while (bytes.size() + line.size() < edge - shift) bytes += line;
      bytes.resize(edge - shift, 'z');
      bytes += c.at;
      bytes += "tail\r\nend\n";
      write("p.js", bytes);
      auto b = Buffer::Open(path("p.js"));
      ASSERT_TRUE(b.has_value()) << c.name;
      Normalized whole = Normalize(bytes);
      SCOPED_TRACE(std::string(c.name) + " shifted " + std::to_string(shift));
      std::string got;
      b->Store().AppendAll(got, "\n");
      EXPECT_EQ(got, whole.text);
      EXPECT_EQ(b->CRLF(), whole.crlf);
      EXPECT_EQ(b->FinalNewline(), whole.finalNewline);
      EXPECT_EQ(b->HadInvalidUTF8(), whole.hadInvalid);
      EXPECT_EQ(b->BOM(), whole.bom);
      EXPECT_EQ(b->BOM(), c.bom);
    }
  }
}

TEST_F(Files, OpenRefusesALineTooLongThatRunsOverPieces) {
  const std::size_t limit = std::size_t{2} << 20, len = (std::size_t{3} << 20) + 5;
  write("long.js", "short\n" + std::string(len, 'x') + "\nend");
  auto refused = Buffer::Open(path("long.js"), limit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), fmt::format("buffer: open {}: line 2 is {} bytes long; lines of {} bytes or "
                                                "more are not supported",
                                                path("long.js"), len, limit));
  auto ok = Buffer::Open(path("long.js"), len + 1);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->LineCount(), 3);
  EXPECT_EQ(ok->LineLen(1).value, static_cast<int>(len));
}

// waker counts the reader's calls and lets a test wait for the next one.
struct waker {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::function<void()> Fn() {
    return [this] {
      std::lock_guard lock(mu);
      ++calls;
      cv.notify_all();
    };
  }
  int Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // WaitPast waits for a call after the seen-th; false after a long while.
  bool WaitPast(int seen) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls > seen; });
  }
};

// finish takes what the reader hands over until the load ends, running
// between after each take that leaves it loading.
Status finish(Buffer& b, waker& w, const std::function<void()>& between = {}) {
  while (b.Loading()) {
    int seen = w.Calls();
    if (auto r = b.TakeLoaded(); !r) return Fail(r.error());
    if (!b.Loading()) break;
    if (between) between();
    if (!w.WaitPast(seen)) return Fail(NewError("the reader went quiet"));
  }
  return {};
}

// Small pieces and parts, so that every edge falls everywhere.
BackgroundLoad tiny(waker& w, std::size_t piece) {
  return {.Above = 0, .First = 16, .Part = 40, .Bound = 80, .Piece = piece, .LineLimit = MaxLineBytes, .Wake = w.Fn()};
}

// A file read in the background, in pieces cut anywhere (inside a
// character, between CR and LF, before the final line feed, after the
// byte-order mark), becomes the buffer that reading it at once makes, and
// saves the same bytes.
TEST_F(Files, BackgroundLoadMakesTheBufferOpenMakes) {
  auto lines = [](std::string line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"lf", lines("const a = 1;\n", 60) + "end"},
      {"final lf", lines("let b;\n", 60)},
      {"crlf", lines("x = 'caf\xC3\xA9';\r\n", 40)},
      {"bom crlf", "\xEF\xBB\xBF" + lines("a\r\n", 80)},
      {"lone cr", lines("a\rb\n", 50) + "\r"},
      {"mixed", lines("a\r\n", 30) + lines("b\n", 30)},
      {"wide", lines("\xE2\x82\xAC\xF0\x9F\x98\x80 \xE4\xB8\xAD\n", 50)},
      {"invalid", lines("ok \xE2\x82 \xFF\xC3\n", 40) + "\xF0\x9F"},
      {"empty lines", lines("\n", 200)},
      {"one long line", std::string(3000, 'q')},
  };
  for (const auto& c : cases) {
    write("f.js", c.bytes);
    auto whole = Buffer::Open(path("f.js"));
    ASSERT_TRUE(whole.has_value());
    const bool invalid = whole->HadInvalidUTF8();  // a save makes the text UTF-8
    ASSERT_TRUE(whole->SaveAs(path("whole.out")).has_value());
    for (std::size_t piece : {1, 2, 3, 5, 7, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      waker w;
      auto b = Buffer::OpenInBackground(path("f.js"), tiny(w, piece));
      ASSERT_TRUE(b.has_value());
      ASSERT_TRUE(b->Loading());
      LoadProgress at = b->Progress();
      EXPECT_EQ(at.Size, c.bytes.size());
      EXPECT_LT(at.Read, at.Size);
      EXPECT_FALSE(b->SaveAs(path("early.out")).has_value());
      ASSERT_TRUE(finish(*b, w).has_value());
      EXPECT_GT(w.Calls(), 0);
      std::string got, want;
      b->Store().AppendAll(got, "\n");
      whole->Store().AppendAll(want, "\n");
      ASSERT_EQ(got, want);
      EXPECT_EQ(b->CRLF(), whole->CRLF());
      EXPECT_EQ(b->FinalNewline(), whole->FinalNewline());
      EXPECT_EQ(b->HadInvalidUTF8(), invalid);
      EXPECT_EQ(b->BOM(), whole->BOM());
      EXPECT_FALSE(b->Modified());
      EXPECT_FALSE(b->ChangedOnDisk());
      ASSERT_TRUE(b->SaveAs(path("back.out")).has_value());
      EXPECT_EQ(read("back.out"), read("whole.out"));
    }
  }
}

// Typing while the file loads, on the first line, in the middle and on the
// last line so far (the beginning of a line not yet read), ends as the same
// keys on the file read whole; undoing them all gives the file back.
TEST_F(Files, EditsWhileLoadingEndAsOnTheWholeFile) {
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes += "line " + std::to_string(i) + " of the file\r\n";
  write("f.js", bytes);
  waker w;
  auto b = Buffer::OpenInBackground(path("f.js"), tiny(w, 9));
  ASSERT_TRUE(b.has_value() && b->Loading());
  auto whole = Buffer::Open(path("f.js"));
  ASSERT_TRUE(whole.has_value());
  auto both = [&](const std::function<void(Buffer&)>& keys) {
    keys(*b);
    keys(*whole);
  };
  const int last = b->LineCount() - 1;
  both([&](Buffer& x) {
    x.SetCursor({last, CharCol(0)});
    x.InsertRune(U'\u00e9');
    x.InsertRune(U'y');
    x.Backspace();
    x.SetCursor({last, CharCol(0)});
    x.Backspace();  // joins it to the line before
    x.SetCursor({0, CharCol(2)});
    x.InsertNewlineAndIndent();
    x.Delete();
  });
  int typed = 0;
  ASSERT_TRUE(finish(*b, w, [&] {
                b->SetCursor({1, CharCol(0)});
                b->InsertRune(U'k');
                ++typed;
              }).has_value());
  whole->SetCursor({1, CharCol(0)});
  for (int i = 0; i < typed; ++i) whole->InsertRune(U'k');
  EXPECT_TRUE(b->Modified());
  ASSERT_EQ(b->Text(), whole->Text());
  while (b->Undo()) {
  }
  EXPECT_EQ(b->Text(), bytes);
  EXPECT_FALSE(b->Modified());
}

// A line too long found late ends the load with the message opening it at
// once gives; the partial text is never saved or reloaded.
TEST_F(Files, ALineTooLongFoundLateEndsTheLoad) {
  std::string bytes;
  for (int i = 0; i < 80; ++i) bytes += "short line\n";
  bytes += std::string(300, 'x') + "\nend\n";
  write("f.js", bytes);
  auto refused = Buffer::Open(path("f.js"), 200);
  ASSERT_FALSE(refused.has_value());
  waker w;
  BackgroundLoad how = tiny(w, 7);
  how.LineLimit = 200;
  auto b = Buffer::OpenInBackground(path("f.js"), how);
  ASSERT_TRUE(b.has_value() && b->Loading());
  auto s = finish(*b, w);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), refused.error().Text());
  EXPECT_FALSE(b->Loading());
  auto saved = b->SaveAs(path("f.js"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(Is(saved.error(), ErrNotLoaded));
  EXPECT_TRUE(Is(b->Reload().error(), ErrNotLoaded));
  EXPECT_EQ(read("f.js"), bytes);
}

// Closing a buffer while its reader waits for its part to be taken stops
// and joins the reader; so does dropping the buffer.
TEST_F(Files, CancelStopsAReaderThatWaits) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += "line\n";
  write("f.js", bytes);
  waker w;
  auto b = Buffer::OpenInBackground(path("f.js"), tiny(w, 64));
  ASSERT_TRUE(b.has_value() && b->Loading());
  // Nothing is taken: the reader fills the slot to its bound and waits.
  ASSERT_TRUE(w.WaitPast(1));
  b->CancelLoad();
  EXPECT_FALSE(b->Loading());
  EXPECT_LT(b->LineCount(), 2000);
  EXPECT_TRUE(Is(b->SaveAs(path("f.js")).error(), ErrNotLoaded));
  {
    waker w2;
    auto dropped = Buffer::OpenInBackground(path("f.js"), tiny(w2, 3));
    ASSERT_TRUE(dropped.has_value() && dropped->Loading());
    Buffer moved = std::move(*dropped);
    EXPECT_TRUE(moved.Loading());
  }
  EXPECT_EQ(read("f.js"), bytes);
}

// A file up to the threshold, or one that is not there, opens at once.
TEST_F(Files, SmallFilesOpenAtOnce) {
  write("s.js", "a\r\nb\r\n");
  waker w;
  BackgroundLoad how = tiny(w, 1);
  how.Above = 6;
  auto b = Buffer::OpenInBackground(path("s.js"), how);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->Loading());
  EXPECT_EQ(b->Text(), "a\r\nb\r\n");
  auto missing = Buffer::OpenInBackground(path("none.js"), tiny(w, 1));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->Loading());
  EXPECT_EQ(w.Calls(), 0);
}

}  // namespace
}  // namespace velto::buffer
