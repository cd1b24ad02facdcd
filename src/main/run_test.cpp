/*
 * Drives the whole program through run with argument lists and checks its exit status and the
 * exact text it leaves on the two output streams. Each run writes into temporary files that are
 * read back into strings. The theme tests point an environment variable at a directory of crafted
 * files, while the configuration tests build a local git repository and have git reach it under an
 * https address. Environment variables and the working directory belong to the process, so these
 * tests must not overlap in threads of one process.
 */
#include "main/run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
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
    // The streams were last written to, so they are flushed and rewound before reading; without
    // the rewind, reading would start at the end and find nothing.
    std::fflush(f);
    std::rewind(f);
    // Output longer than the buffer arrives in pieces: 10000 bytes come as 4096, 4096 and 1808.
    // Appending by count also keeps any zero bytes.
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return o;
}

// The order of the branches in run decides, not the order of the flags: -list-themes comes first
// here and still loses.
TEST(Run, VersionWinsOverListThemes) {
  Output o = runWith({"-list-themes", "-version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("Velto JS ", 0), 0u);
  // A single line feed shows that no theme list followed the version.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

TEST(Run, BadOptionsAndHelp) {
  Output o = runWith({"-bogus"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  // A usage error is printed without the program name in front, unlike the errors that end with
  // status 1.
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
  // Names are padded to 16 columns and a space follows, so "broken" (6 characters) has 11 spaces
  // after it. A theme that fails to load keeps its line and leaves the status at 0.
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
  // Each theme takes one line, so this number changes whenever a built-in theme is added or
  // removed.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 11);
}

TEST(Run, ListThemesEscapesWhatTheFilesCarry) {
  TempDir d;
  d.Write("evil.toml", "description = \"\\u001b]0;pwned\\u0007\\u001b[2J\"\n");
  d.Write("na\x1b[31mme.toml", "description = \"ok\"\n");
  d.Write("bad.toml", "[colors]\ndefault = { fg = \"\\u001b[5m\" }\n");
  setenv("VELTO_JS_THEME_DIR", d.Path().c_str(), 1);
  Output o = runWith({"-list-themes"});
  unsetenv("VELTO_JS_THEME_DIR");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x07'), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("evil             \\x1b]0;pwned\\a\\x1b[2J\n"), std::string::npos) << o.out;
  // Escaping comes before padding: the 9-byte name becomes 12 visible characters, then 4 of
  // padding and the separating space.
  EXPECT_NE(o.out.find("na\\x1b[31mme     ok\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("bad              (cannot be loaded: "), std::string::npos) << o.out;
}

TEST(Run, LoadConfigRefusals) {
  struct Case {
    std::string url, err;
  } cases[] = {
      {"ftp://example.com/a/b", "velto-js: configrepo: \"ftp://example.com/a/b\" is not an https URL of a repository\n"},
      {"https://example.com/repo",
       "velto-js: configrepo: \"https://example.com/repo\" names no repository (want https://host/owner/repo/\u2026)\n"},
      {"https://user:pw@example.com/a/b",
       "velto-js: configrepo: \"https://xxxxx@example.com/a/b\" holds credentials; give the address without them\n"},
  };
  // Each address is refused with nothing on standard output, and the message for the third masks
  // the user and password.
  for (const auto& c : cases) {
    Output o = runWith({"-load-config", c.url});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

// configRepo makes a bare repository at https://example.com/team/config
// (through git's insteadOf) whose cfg/.velto-js holds files, and a project
// directory to load it into; git's global settings point there while it lives.
struct configRepo {
  explicit configRepo(const std::vector<std::pair<std::string, std::string>>& files) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side apart; two of these objects alive
    // in one process would share the directory.
    root = fs::temp_directory_path() / ("velto-run-test-" + std::to_string(::getpid()));
    fs::create_directories(root / "project");
    std::ofstream(root / "gitconfig") << "[url \"file://" << root.string() << "/repos/\"]\n"
                                      << "\tinsteadOf = https://example.com/\n"
                                      << "[protocol \"file\"]\n\tallow = always\n"
                                      << "[user]\n\tname = T\n\temail = t@example.com\n";
    saved = std::getenv("GIT_CONFIG_GLOBAL") ? std::getenv("GIT_CONFIG_GLOBAL") : "";
    setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
    fs::path cfg = root / "work/cfg/.velto-js";
    for (const auto& [name, text] : files) {
      fs::create_directories((cfg / name).parent_path());
      std::ofstream(cfg / name, std::ios::binary) << text;
    }
    // With set -e a failing step fails the whole script. The branch name must match the
    // /tree/trunk part of the addresses the tests load.
    std::string script = "set -e; cd " + root.string() +
                         "; mkdir -p repos/team; cd work; git init -q -b trunk .;"
                         " git add -A; git commit -q -m x; git clone -q --bare . ../repos/team/config.git";
    // A failed setup is recorded here, so tests check ok before loading.
    ok = std::system(("sh -c '" + script + "' >/dev/null 2>&1").c_str()) == 0;
  }
  ~configRepo() {
    if (saved.empty()) unsetenv("GIT_CONFIG_GLOBAL");
    else setenv("GIT_CONFIG_GLOBAL", saved.c_str(), 1);
    std::filesystem::remove_all(root);
  }
  // load runs the program with args in the project directory.
  Output load(const std::vector<std::string>& args) {
    std::filesystem::path wd = std::filesystem::current_path();
    // The program copies into the current directory, so it has to be the project while run
    // executes.
    std::filesystem::current_path(root / "project");
    Output o = runWith(args);
    std::filesystem::current_path(wd);
    return o;
  }
  std::filesystem::path root;
  std::string saved;
  bool ok = false;
};

TEST(Run, LoadConfigCopiesAndLists) {
  configRepo repo({{"tools.toml", "a\n"}, {"themes/t.toml", "b\n"}});
  ASSERT_TRUE(repo.ok);
  Output o = repo.load({"-load-config", "https://example.com/team/config/tree/trunk/cfg"});
  // The second load finds the directory the first one made and must refuse; it also covers the
  // -flag=value spelling.
  Output again = repo.load({"-load-config=https://example.com/team/config/tree/trunk/cfg"});
  std::ifstream copied(repo.root / "project/.velto-js/themes/t.toml");
  std::string text((std::istreambuf_iterator<char>(copied)), {});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Copied .velto-js from https://example.com/team/config.git (trunk):\n  themes/t.toml\n  tools.toml\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(text, "b\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "velto-js: configrepo: the project already has a configuration directory: .velto-js\n");
}

// Names from a stranger's repository reach the terminal only escaped: a
// file named with an escape sequence neither retitles the terminal, nor
// writes its clipboard, nor clears it.
TEST(Run, LoadConfigEscapesTheNamesItPrints) {
  configRepo repo({{"\x1b]0;PWNED\a.toml", ""}, {"\x1b]52;c;cHduZWQ=\a", ""}, {"\x1b[2J", ""}});
  ASSERT_TRUE(repo.ok);
  Output o = repo.load({"-load-config", "https://example.com/team/config/tree/trunk/cfg"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The order is by raw bytes: "[" (0x5b) sorts before "]" (0x5d), then "0" before "5".
  EXPECT_EQ(o.out,
            "Copied .velto-js from https://example.com/team/config.git (trunk):\n"
            "  \\x1b[2J\n  \\x1b]0;PWNED\\a.toml\n  \\x1b]52;c;cHduZWQ=\\a\n");
  // A repository that is not there: git's own words, with the address in
  // them, are escaped too.
  Output missing = repo.load({"-load-config", "https://example.com/team/\x1b]0;x\a/tree/trunk"});
  EXPECT_EQ(missing.status, 1);
  for (const std::string& s : {o.out, o.err, missing.out, missing.err}) {
    EXPECT_EQ(s.find('\x1b'), std::string::npos) << s;
    EXPECT_EQ(s.find('\a'), std::string::npos) << s;
  }
  // Finding the escaped form proves that the address did reach the message; the checks above would
  // also pass on empty output.
  EXPECT_NE(missing.err.find("\\x1b]0;x\\a"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace velto::cli
