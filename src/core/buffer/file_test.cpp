#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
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
  sh->SetCursor({1, 9});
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
  b->SetCursor({2, 4});
  b->InsertRune(U'!');
  ASSERT_TRUE(b->SaveAs(path("r.js")).has_value());
  EXPECT_EQ(*b->Reload(), false);  // unchanged: history kept
  EXPECT_EQ(b->UndoDepth(), 1u);
  write("r.js", "one\ntwo");
  EXPECT_EQ(*b->Reload(), true);
  EXPECT_EQ(b->Text(), "one\ntwo");
  EXPECT_EQ(b->Cursor(), (Position{1, 3}));  // kept, clamped
  EXPECT_EQ(b->UndoDepth(), 0u);
  b->InsertRune(U'x');
  auto mod = b->Reload();
  ASSERT_FALSE(mod.has_value());
  EXPECT_TRUE(Is(mod.error(), ErrModified));
  EXPECT_EQ(mod.error().Text(), "buffer: unsaved changes; will not reload");
  Buffer none;
  EXPECT_TRUE(Is(none.Reload().error(), ErrNoPath));
  fs::remove(path("r.js"));
  Buffer clean = *Buffer::Open(path("gone.js"));
  clean.SetPath(path("r.js"));
  auto gone = clean.Reload();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text().rfind("buffer: reload " + path("r.js") + ": open ", 0), 0u);
}

// A directory the saver may not write into. Root may write anywhere, so the
// save runs in a child that gives up root first.
TEST_F(Files, FailedSaveLeavesNothingBehind) {
  write("keep.js", "old");
  chmod(dir.c_str(), 0555);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto b = Buffer::Open(path("keep.js"));
    if (!b) _exit(3);
    b->Insert("new ");
    auto s = b->SaveAs(path("keep.js"));
    bool ok = !s.has_value() && s.error().Text().rfind("buffer: save " + path("keep.js") + ": open ", 0) == 0 &&
              Is(s.error(), ErrPermission) && b->Modified();
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(read("keep.js"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.js"});
}

// A full disk, simulated by a file-size limit in a child process: the write
// fails, the target keeps its old bytes and no temporary file remains.
TEST_F(Files, FullDiskLeavesTheTargetAlone) {
  write("big.js", "old text");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    Buffer b;
    b.SetText(std::string(100000, 'x'));
    auto s = b.SaveAs(path("big.js"));
    bool ok = !s.has_value() && s.error().Text().find("file too large") != std::string::npos && b.Modified();
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(read("big.js"), "old text");
  EXPECT_EQ(entries(), std::vector<std::string>{"big.js"});
}

TEST_F(Files, SaveReplacesASymlinkWithAFile) {
  write("real.js", "real");
  fs::create_symlink(path("real.js"), path("link.js"));
  auto b = Buffer::Open(path("link.js"));
  ASSERT_EQ(b->Text(), "real");
  b->Insert("x");
  ASSERT_TRUE(b->SaveAs(path("link.js")).has_value());
  EXPECT_FALSE(fs::is_symlink(path("link.js")));
  EXPECT_EQ(read("real.js"), "real");
}

}  // namespace
}  // namespace velto::buffer
