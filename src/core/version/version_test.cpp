/*
 * Checks the version rules on fixed inputs, and then checks Current against the stamp or the git
 * revision of the source tree. The fixed cases give the same result in any build, while the last
 * test depends on how and where the program was built and skips itself when git gives no full
 * commit id.
 */
#include "core/version/version.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace velto::version {
namespace {

TEST(Version, Resolve) {
  struct Case {
    Stamps st;
    std::optional<BuildInfo> build;
    std::string number, commit, text;
  } cases[] = {
      {{"v1.0.3", "27bdf0b", "2026-09-20T07:25:57Z"}, std::nullopt, "1.0.3", "27bdf0b",
       "1.0.3 (27bdf0b, built 2026-09-20T07:25:57Z)"},
      {{"vx", "", ""}, std::nullopt, "vx", "", "vx"},
      {{"v", "", ""}, std::nullopt, "v", "", "v"},
      {{"2.0", "0123456789abcdef0123456789abcdef01234567", ""}, std::nullopt, "2.0", "0123456", "2.0 (0123456)"},
      {{"v3", "", "yesterday"}, std::nullopt, "3", "", "3 (built yesterday)"},
      {{}, BuildInfo{"", "abcdef1234", "true"}, "devel-dirty", "abcdef1", "devel-dirty (abcdef1)"},
      {{}, BuildInfo{"(devel)", "abcdef1234", "false"}, "devel", "abcdef1", "devel (abcdef1)"},
      {{}, BuildInfo{"", "", ""}, "unknown", "", "unknown"},
      {{}, BuildInfo{"v1.2.0", "abc", "false"}, "1.2.0", "abc", "1.2.0 (abc)"},
      {{}, BuildInfo{"v0.0.0-20260920072557-27bdf0b12345", "27bdf0b12345", "false"}, "devel", "27bdf0b",
       "devel (27bdf0b)"},
      {{}, std::nullopt, "unknown", "", "unknown"},
  };
  for (const auto& c : cases) {
    Info info = Resolve(c.st, c.build);
    EXPECT_EQ(info.Number, c.number);
    EXPECT_EQ(info.Commit, c.commit);
    EXPECT_EQ(info.String(), c.text);
  }
}

TEST(Version, PseudoVersions) {
  EXPECT_TRUE(IsPseudoVersion("v0.0.0-20260920072557-27bdf0b12345"));
  // The "+dirty" is cut off before the tail is matched, and here a dot, not a hyphen, stands
  // before the 14 digits.
  EXPECT_TRUE(IsPseudoVersion("v1.2.4-0.20260920072557-27bdf0b12345+dirty"));
  EXPECT_FALSE(IsPseudoVersion("v1.2.3"));
  // The same id in capitals does not match, as only a to f in lower case count.
  EXPECT_FALSE(IsPseudoVersion("v0.0.0-20260920072557-27BDF0B12345"));
}

TEST(Version, BuiltAt) {
  EXPECT_EQ((Info{"1", "", "2026-09-20T07:25:57Z"}).BuiltAt(), "2026-09-20 07:25 UTC");
  // Two hours ahead of UTC, 09:25 is 07:25 UTC, the same moment as in the case above.
  EXPECT_EQ((Info{"1", "", "2026-09-20T09:25:57+02:00"}).BuiltAt(), "2026-09-20 07:25 UTC");
  EXPECT_EQ((Info{"1", "", "last tuesday"}).BuiltAt(), "last tuesday");
  EXPECT_EQ((Info{"1", "", ""}).BuiltAt(), "");
}

// The version the program reports is the build's stamp when it has one,
// and otherwise the revision of this source tree, as git tells it (at the
// last build).
TEST(Version, CurrentIsResolved) {
  Info info = Current();
  std::string stamp = VELTO_TEST_VERSION_STAMP;
  if (!stamp.empty()) {
    // A stamp "v1.0.3" is reported as "1.0.3"; with the v put back on both sides, a stamp spelled
    // with or without it compares equal.
    EXPECT_EQ("v" + info.Number, stamp.starts_with("v") ? stamp : "v" + stamp);
    return;
  }
  std::string cmd = std::string("git -C '") + VELTO_SOURCE_ROOT + "' rev-parse HEAD 2>/dev/null";
  std::string head;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, f)) head += buf;
    pclose(f);
  }
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  // A failed popen or git command leaves head empty, so those cases are skipped here too.
  if (head.size() != 40) GTEST_SKIP() << "not built from a git work tree";
  // Current passes an empty mainVersion, so without a stamp the number can't be a release and only
  // tells whether the tree had changes.
  EXPECT_TRUE(info.Number == "devel" || info.Number == "devel-dirty") << info.Number;
  EXPECT_EQ(info.Commit, head.substr(0, 7));
}

}  // namespace
}  // namespace velto::version
