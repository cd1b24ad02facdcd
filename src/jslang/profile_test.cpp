/*
 * Checks the JavaScript profile from two sides: the server directories derived from environment
 * variables, and the config templates. The first test changes variables in the process and
 * compares the resulting paths. The second fills the templates, parses them as TOML and reads back
 * values and entry counts, so an edit that breaks the syntax or shifts an entry shows up here.
 */
#include "jslang/profile.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace velto::jslang {
namespace {

TEST(JSProfile, ServerDirsFollowTheEnvironment) {
  // Cleared first because the environment belongs to the whole process: a developer's own NVM_BIN
  // or VOLTA_HOME would change the expected paths.
  unsetenv("NVM_BIN");
  unsetenv("PNPM_HOME");
  unsetenv("NPM_CONFIG_PREFIX");
  unsetenv("VOLTA_HOME");
  setenv("HOME", "/h", 1);
  auto dirs = ServerDirs();
  ASSERT_EQ(dirs.size(), 6u);
  EXPECT_EQ(dirs[0], "");
  EXPECT_EQ(dirs[1], "/h/.npm-global/bin");
  EXPECT_EQ(dirs[2], "");
  EXPECT_EQ(dirs[3], "/h/.volta/bin");
  EXPECT_EQ(dirs[4], "/usr/local/bin");
  EXPECT_EQ(dirs[5], "/opt/homebrew/bin");
  setenv("NPM_CONFIG_PREFIX", "/npm", 1);
  setenv("VOLTA_HOME", "/v", 1);
  setenv("NVM_BIN", "/nvm/bin", 1);
  EXPECT_EQ(NpmPrefixBinDir(), "/npm/bin");
  EXPECT_EQ(VoltaBinDir(), "/v/bin");
  // Dirs[0] was empty above; a new Profile call picks up the NVM_BIN set since then.
  EXPECT_EQ(Profile().Server.Dirs[0], "/nvm/bin");
  unsetenv("HOME");
  unsetenv("NPM_CONFIG_PREFIX");
  // With neither a prefix nor HOME to build on, the result is empty, not a path starting at the
  // root.
  EXPECT_EQ(NpmPrefixBinDir(), "");
}

// Every template, once filled, must be a TOML file the loaders can read.
TEST(JSProfile, TemplatesAreValidToml) {
  auto p = Profile();
  struct Case {
    std::string text, heading;
  } cases[] = {
      {profile::Fill(p.Templates.Settings, {"velto-classic", "2s"}), "# velto-js project settings."},
      {profile::Fill(p.Templates.Snippets, {"General", "/u/snippets.toml"}), "# velto-js snippets."},
      {p.Templates.Tools, "# velto-js tools."},
      {profile::Fill(p.Templates.Agents, {".velto-js", "/u/acp.toml"}), "# velto-js agents."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.rfind(c.heading, 0), 0u) << c.heading;
    // Caught per template, so a bad one is reported by its heading and the others are still
    // parsed.
    try {
      auto t = toml::parse(c.text);
      (void)t;
    } catch (const toml::parse_error& e) {
      ADD_FAILURE() << c.heading << ": " << e.what();
    }
  }
  auto settings = toml::parse(profile::Fill(p.Templates.Settings, {"darcula", "2s"}));
  EXPECT_EQ(settings["editor"]["theme"].value_or(std::string()), "darcula");
  EXPECT_EQ(settings["editor"]["autosave"].value_or(false), true);
  auto tools = toml::parse(p.Templates.Tools);
  auto* list = tools["tool"].as_array();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 7u);
  EXPECT_EQ((*list)[4].as_table()->get("command")->value_or(std::string()), "node {{script, e.g. main.js}}");
  EXPECT_EQ((*list)[6].as_table()->get("command")->value_or(std::string()), "echo \xf0\x9f\x8e\x89 tada!");
  auto snippets = toml::parse(profile::Fill(p.Templates.Snippets, {"General", "x"}));
  EXPECT_EQ(snippets["snippet"].as_array()->size(), 10u);
  auto agents = toml::parse(profile::Fill(p.Templates.Agents, {".velto-js", "x"}));
  EXPECT_EQ(agents["agent"][0]["args"][3].value_or(std::string()), ".velto-js/agent.yaml");
  EXPECT_EQ(agents["agent"][0]["env"]["TELEMETRY_ENABLED"].value_or(std::string()), "false");
}

}  // namespace
}  // namespace velto::jslang
