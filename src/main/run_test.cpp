#include "main/run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/options.h"

namespace velto::cli {
namespace {

struct Output {
  std::string out, err;
  int status;
};

Output runWith(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Output o;
  o.status = run("velto-js", args, out, err);
  for (auto [f, s] : {std::pair{out, &o.out}, std::pair{err, &o.err}}) {
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return o;
}

TEST(Run, VersionWinsOverListThemes) {
  Output o = runWith({"-list-themes", "-version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("Velto JS ", 0), 0u);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

TEST(Run, BadOptionsAndHelp) {
  Output o = runWith({"-bogus"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "flag provided but not defined: -bogus\n" + usage("velto-js"));
  o = runWith({"-help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, usage("velto-js"));
}

TEST(Run, ListThemes) {
  char tmpl[] = "/tmp/velto-list-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/broken.toml") << "[colors]\ndefault = { fg = \"Navy\" }\n";
  std::ofstream(dir + "/mine.toml") << "description = \"Mine\"\ninherits = \"cobalt\"\n";
  setenv("VELTO_JS_THEME_DIR", dir.c_str(), 1);
  Output o = runWith({"-list-themes"});
  unsetenv("VELTO_JS_THEME_DIR");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("broken           (cannot be loaded: theme: " + dir +
                       "/broken.toml: colors.\"default\": fg: unknown colour \"Navy\")\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("mine             Mine\n"), std::string::npos);
  EXPECT_NE(o.out.find("velto-classic    The default"), std::string::npos);
  EXPECT_TRUE(o.out.ends_with("\nYour own themes go in " + dir + "\n"));
  std::filesystem::remove_all(dir);

  // No configuration directory at all: no closing line.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("VELTO_JS_DIR");
  o = runWith({"-list-themes"});
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(o.out.find("Your own themes"), std::string::npos);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 11);
}

TEST(Run, LoadConfigIsAnError) {
  Output o = runWith({"-load-config", "https://example.invalid/repo"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("velto-js: ", 0), 0u);
}

}  // namespace
}  // namespace velto::cli
