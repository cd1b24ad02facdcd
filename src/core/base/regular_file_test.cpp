/*
 * Runs ReadRegularFile over a temporary directory holding ordinary files, a FIFO, a link to a
 * device and a directory, and checks either the bytes returned or the exact error text. One table
 * drives the cases that share a 4096-byte limit; a missing file and a /proc entry follow on their
 * own.
 */
#include "core/base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto {
namespace {

TEST(ReadRegularFile, OnlyRegularFilesWithinTheBound) {
  TempDir d;
  d.Write("ok.toml", "a = 1\n");
  // 5000 bytes is past the limit the loop passes, while edge.toml at exactly 4096 must still come
  // back whole: the bound is inclusive.
  d.Write("big.toml", std::string(5000, 'x'));
  d.Write("edge.toml", std::string(4096, 'x'));
  ASSERT_EQ(mkfifo(d.Join("fifo.toml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", d.Join("zero.toml").c_str()), 0);
  ASSERT_EQ(mkdir(d.Join("dir.toml").c_str(), 0700), 0);
  struct Case {
    std::string name, want, error;
  } cases[] = {
      {"ok.toml", "a = 1\n", ""},
      {"edge.toml", std::string(4096, 'x'), ""},
      {"big.toml", "", "larger than 4 KiB"},
      {"fifo.toml", "", "not a regular file"},
      {"zero.toml", "", "not a regular file"},
      {"dir.toml", "", "read " + d.Join("dir.toml") + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto r = ReadRegularFile(d.Join(c.name), 4096);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
  auto missing = ReadRegularFile(d.Join("none.toml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  // A file that only /proc-style reports as empty is still bounded.
  auto proc = ReadRegularFile("/proc/self/maps", 16);
  ASSERT_FALSE(proc.has_value());
  EXPECT_EQ(proc.error().Text(), "larger than 16 bytes");
}

}  // namespace
}  // namespace velto
