/*
 * Checks the names and directories derived from a slug, and the template filling. The directory
 * tests change the process environment step by step, from nothing set to the most specific
 * variable, so their order matters; EnvGuard puts the old values back at the end.
 */
#include "core/profile/profile.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velto::profile {
namespace {

// Clears the named variables for its lifetime and restores them when destroyed. The names must be
// distinct: a second entry for the same name would be saved as unset and undo the first one's
// restoring.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      // Copied before unsetenv, which may invalidate the pointer. nullopt keeps an unset variable
      // apart from an empty one.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n.c_str());
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      else unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

TEST(Profile, DerivedNames) {
  Profile p;
  p.Slug = "my-cool-ed";
  EXPECT_EQ(p.envPrefix(), "MY_COOL_ED");
  EXPECT_EQ(p.DirEnvVar(), "MY_COOL_ED_DIR");
  EXPECT_EQ(p.ThemeDirEnvVar(), "MY_COOL_ED_THEME_DIR");
  EXPECT_EQ(p.SnippetDirEnvVar(), "MY_COOL_ED_SNIPPET_DIR");
  EXPECT_EQ(p.ProjectDir(), ".my-cool-ed");
}

TEST(Profile, StateDirectories) {
  EnvGuard g({"XDG_STATE_HOME", "HOME"});
  Profile p;
  p.Slug = "velto-js";
  EXPECT_EQ(p.BackupDir(), "");
  EXPECT_EQ(p.RecoveryDir(), "");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(p.BackupDir(), "/home/u/.local/state/velto-js/backup");
  EXPECT_EQ(p.RecoveryDir(), "/home/u/.local/state/velto-js/recovery");
  // HOME is still set here, which shows that XDG_STATE_HOME wins over it.
  setenv("XDG_STATE_HOME", "/st", 1);
  EXPECT_EQ(p.BackupDir(), "/st/velto-js/backup");
  EXPECT_EQ(p.RecoveryDir(), "/st/velto-js/recovery");
}

TEST(Profile, UserAndThemeDirectories) {
  EnvGuard g({"VELTO_JS_DIR", "VELTO_JS_THEME_DIR", "VELTO_JS_SNIPPET_DIR", "XDG_CONFIG_HOME", "HOME"});
  Profile p;
  p.Slug = "velto-js";
  EXPECT_EQ(p.UserDir(), "");
  EXPECT_EQ(p.ThemeDir(), "");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(p.UserDir(), "/home/u/.config/velto-js");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(p.UserDir(), "/cfg/velto-js");
  setenv("VELTO_JS_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(p.UserDir(), "/cfg/velto-js");
  setenv("VELTO_JS_DIR", "/mine", 1);
  EXPECT_EQ(p.UserDir(), "/mine");
  EXPECT_EQ(p.ThemeDir(), "/mine/themes");
  EXPECT_EQ(p.SnippetDir(), "/mine");
  setenv("VELTO_JS_THEME_DIR", "/t", 1);
  // The theme variable wins over the themes directory under /mine.
  EXPECT_EQ(p.ThemeDir(), "/t");
}

TEST(Profile, FillTemplates) {
  EXPECT_EQ(Fill("theme = %q\ndelay = %q\n", {"velto-classic", "2s"}), "theme = \"velto-classic\"\ndelay = \"2s\"\n");
  EXPECT_EQ(Fill("%[2]s and %[1]s, 100%%", {"a", "b"}), "b and a, 100%");
  // A verb without an argument leaves a visible marker instead of failing.
  EXPECT_EQ(Fill("%s/%s", {"x"}), "x/%!s(MISSING)");
}

}  // namespace
}  // namespace velto::profile
