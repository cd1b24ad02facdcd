#include "core/configrepo/configrepo.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "jslang/profile.h"

namespace velto::configrepo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Parse, Addresses) {
  struct Case {
    std::string address, host, owner, repo, ref, path;
  } cases[] = {
      {"https://github.com/team/config", "github.com", "team", "config", "", ""},
      {"  https://github.com/team/config.git/  ", "github.com", "team", "config", "", ""},
      {"http://example.com:8080/team/config?x=1#top", "example.com:8080", "team", "config", "", ""},
      {"https://github.com/team/config/tree/main/config", "github.com", "team", "config", "main", "config"},
      {"https://github.com/team/config/blob/feature/x/config/.velto-js", "github.com", "team", "config", "feature",
       "x/config/.velto-js"},
      {"https://gitlab.com/group/sub/deeper/config/-/tree/main/dir", "gitlab.com", "group/sub/deeper", "config",
       "main", "dir"},
      {"https://bitbucket.org/team/config/src/branch/dev/a/b", "bitbucket.org", "team", "config", "dev", "a/b"},
      {"https://host/a/b/src/x", "host", "a/b/src", "x", "", ""},
      {"https://host/a/tree", "host", "a", "tree", "", ""},
      {"https://host/a/b/tree", "host", "a", "b", "", ""},
      {"HTTPS://host/a/b/tree/my%20branch", "host", "a", "b", "my branch", ""},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.address);
    ASSERT_TRUE(s.has_value()) << c.address << ": " << s.error().Text();
    EXPECT_EQ(s->Host, c.host) << c.address;
    EXPECT_EQ(s->Owner, c.owner) << c.address;
    EXPECT_EQ(s->Repo, c.repo) << c.address;
    EXPECT_EQ(s->Ref, c.ref) << c.address;
    EXPECT_EQ(s->Path, c.path) << c.address;
  }
  auto s = Parse("https://gitlab.com/group/sub/config.git");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->CloneURLs(), (std::vector<std::string>{"https://gitlab.com/group/sub/config.git",
                                                      "https://git.gitlab.com/group/sub/config.git"}));
}

TEST(Parse, Refusals) {
  struct Case {
    std::string address, want;
  } cases[] = {
      {"ftp://host/a/b", "configrepo: \"ftp://host/a/b\" is not an https URL of a repository"},
      {"github.com/a/b", "configrepo: \"github.com/a/b\" is not an https URL of a repository"},
      {"https:///a/b", "configrepo: \"https:///a/b\" is not an https URL of a repository"},
      {"https://host/a", "configrepo: \"https://host/a\" names no repository (want https://host/owner/repo/\u2026)"},
      {"https://host//b", "configrepo: \"https://host//b\" names no repository (want https://host/owner/repo/\u2026)"},
      {"https://host/", "configrepo: \"https://host/\" names no repository (want https://host/owner/repo/\u2026)"},
      {"https://me:s3cret@host/a/b",
       "configrepo: \"https://xxxxx@host/a/b\" holds credentials; give the address without them"},
      {"https://token@host/a/b", "configrepo: \"https://xxxxx@host/a/b\" holds credentials; give the address without them"},
      {"https://host/a/%zz", "configrepo: \"https://host/a/%zz\" is not a URL: invalid URL escape \"%zz\""},
      {":nothing", "configrepo: \":nothing\" is not a URL: missing protocol scheme"},
      {"https://host/a\x01/b", "configrepo: \"https://host/a\\x01/b\" is not a URL: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.address);
    ASSERT_FALSE(s.has_value()) << c.address;
    EXPECT_EQ(s.error().Text(), c.want);
  }
}

TEST(Refs, NamesAndResolution) {
  auto names = refNames(
      "aaa\tHEAD\n"
      "bbb\trefs/heads/main\n"
      "ccc\trefs/heads/feature/x\r\n"
      "ddd\trefs/tags/v1\n"
      "eee\trefs/tags/v1^{}\n"
      "fff\trefs/pull/1/head\n"
      "no tab here\n"
      "ggg\trefs/heads/feature\n");
  EXPECT_EQ(names, (std::vector<std::string>{"main", "feature/x", "v1", "feature"}));
  struct Case {
    std::string ref, path, wantRef, wantPath;
  } cases[] = {
      {"", "a/b", "", "a/b"},
      {"main", "config", "main", "config"},
      {"feature", "x/config", "feature/x", "config"},
      {"feature", "x", "feature/x", ""},
      {"feature", "xy", "feature", "xy"},
      {"unknown", "p", "unknown", "p"},
  };
  for (const auto& c : cases) {
    Source s{"h", "o", "r", c.ref, c.path};
    auto r = resolveRef(s, names);
    EXPECT_EQ(r.Ref, c.wantRef) << c.ref << "/" << c.path;
    EXPECT_EQ(r.Path, c.wantPath) << c.ref << "/" << c.path;
  }
  // On equal length the first listed wins.
  EXPECT_EQ(resolveRef(Source{"h", "o", "r", "a", "b/c"}, {"a/b", "a/b", "a"}).Ref, "a/b");
}

// EnvSet sets variables for the life of a test and puts them back after.
class EnvSet {
 public:
  void Set(const char* name, const std::string& value) {
    save(name);
    setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    for (auto& [n, v] : saved_) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Real repositories: one bare repository with a configuration directory at
// its root and in config/, branches (one with a slash), an annotated tag, a
// branch without configuration and one whose configuration is a symbolic
// link out of the repository; the https addresses map onto them through
// url.<base>.insteadOf in the global configuration file.
class Repo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new TempDir();
    std::string r = root->Path();
    std::ofstream(r + "/gitconfig") << "[url \"file://" << r << "/repos/\"]\n"
                                    << "\tinsteadOf = https://example.com/\n"
                                    << "\tinsteadOf = https://git.other.com/\n"
                                    << "[url \"file://" << r << "/nowhere/\"]\n"
                                    << "\tinsteadOf = https://other.com/\n"
                                    << "\tinsteadOf = https://nothing.test/\n"
                                    << "\tinsteadOf = https://git.nothing.test/\n"
                                    << "[protocol \"file\"]\n\tallow = always\n"
                                    << "[user]\n\tname = Test\n\temail = test@example.com\n"
                                    << "[init]\n\tdefaultBranch = main\n";
    std::string script = R"(set -e
r="$1"
export GIT_CONFIG_GLOBAL="$r/gitconfig" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$r/repos/team" "$r/repos/group/sub" "$r/work" "$r/outside"
echo secret > "$r/outside/settings.toml"
cd "$r/work"
git init -q .
mkdir -p .velto-js/themes config/.velto-js
echo 'tagged' > .velto-js/settings.toml
git add -A && git commit -q -m one && git tag -a v1 -m v1
echo 'root settings' > .velto-js/settings.toml
echo 'root tools' > .velto-js/tools.toml
echo 'mine' > .velto-js/themes/mine.toml
echo readme > README
ln -s ../README .velto-js/link
echo 'config snippets' > config/.velto-js/snippets.toml
ln -s config cfg
git add -A && git commit -q -m two
git checkout -q -b feature/x
echo 'feature tools' > config/.velto-js/tools.toml
git add -A && git commit -q -m feature
git checkout -q -b nocfg main
git rm -rq .velto-js config cfg && git commit -q -m none
git checkout -q -b escape main
git rm -rq .velto-js && ln -s "$r/outside" .velto-js && git add -A && git commit -q -m escape
git checkout -q main
git clone -q --bare . "$r/repos/team/config.git"
cp -r "$r/repos/team/config.git" "$r/repos/group/sub/config.git"
)";
    std::ofstream(r + "/make.sh") << script;
    ASSERT_EQ(std::system(("sh " + r + "/make.sh " + r + " >" + r + "/make.log 2>&1").c_str()), 0)
        << readFile(r + "/make.log");
  }
  static void TearDownTestSuite() { delete root; }

  void SetUp() override {
    env.Set("GIT_CONFIG_GLOBAL", root->Path() + "/gitconfig");
    env.Set("GIT_CONFIG_NOSYSTEM", "1");
    env.Set("TMPDIR", tmp.Path());
  }
  // Nothing is left behind: no clone in the temporary directory, nothing
  // of the configuration directory in the project.
  void expectClean() {
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << "clone left behind";
    EXPECT_TRUE(fs::is_empty(project.Path())) << "partial configuration left behind";
  }

  static TempDir* root;
  EnvSet env;
  TempDir tmp, project;
  profile::Profile p = jslang::Profile();
  Context ctx = Context::Background();
};
TempDir* Repo::root = nullptr;

TEST_F(Repo, LoadsFromBranchesTagsAndFolders) {
  struct Case {
    std::string address, remote, ref;
    std::vector<std::string> files;
    std::string file, content;
  } cases[] = {
      {"https://example.com/team/config", "https://example.com/team/config.git", "",
       {"settings.toml", "themes/mine.toml", "tools.toml"}, "settings.toml", "root settings\n"},
      {"https://example.com/team/config/tree/main/config", "https://example.com/team/config.git", "main",
       {"snippets.toml"}, "snippets.toml", "config snippets\n"},
      {"https://example.com/team/config/tree/feature/x/config/.velto-js", "https://example.com/team/config.git",
       "feature/x", {"snippets.toml", "tools.toml"}, "tools.toml", "feature tools\n"},
      {"https://example.com/group/sub/config/-/tree/feature/x/config", "https://example.com/group/sub/config.git",
       "feature/x", {"snippets.toml", "tools.toml"}, "tools.toml", "feature tools\n"},
      {"https://example.com/team/config/tree/v1", "https://example.com/team/config.git", "v1", {"settings.toml"},
       "settings.toml", "tagged\n"},
      // A symbolic link inside the repository may lead to the configuration.
      {"https://example.com/team/config/tree/main/cfg", "https://example.com/team/config.git", "main",
       {"snippets.toml"}, "snippets.toml", "config snippets\n"},
      // The first address does not answer; the one under git.HOST does.
      {"https://other.com/team/config", "https://git.other.com/team/config.git", "",
       {"settings.toml", "themes/mine.toml", "tools.toml"}, "tools.toml", "root tools\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dest = project.Path() + "/" + std::to_string(++n);
    fs::create_directories(dest);
    auto r = Load(ctx, c.address, dest, p);
    ASSERT_TRUE(r.has_value()) << c.address << ": " << r.error().Text();
    EXPECT_EQ(r->Remote, c.remote) << c.address;
    EXPECT_EQ(r->Ref, c.ref) << c.address;
    EXPECT_EQ(r->Dir, dest + "/.velto-js");
    EXPECT_EQ(r->Files, c.files) << c.address;
    EXPECT_EQ(readFile(r->Dir + "/" + c.file), c.content) << c.address;
    struct stat st;
    ASSERT_EQ(::stat((r->Dir + "/" + c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1) << "only .velto-js expected";
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << "clone left behind";
  }
}

TEST_F(Repo, SymbolicLinksAreNotCopied) {
  auto r = Load(ctx, "https://example.com/team/config", project.Path(), p);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(project.Path() + "/.velto-js/link")));
}

TEST_F(Repo, Refusals) {
  std::string target = project.Path() + "/.velto-js";
  struct Case {
    std::string address, want;
  } cases[] = {
      {"https://example.com/team/config/tree/nocfg",
       "configrepo: no configuration directory at that path: .velto-js at the root of "
       "https://example.com/team/config.git"},
      {"https://example.com/team/config/tree/main/docs",
       "configrepo: no configuration directory at that path: .velto-js at docs of https://example.com/team/config.git"},
      {"https://example.com/team/config/tree/escape",
       "configrepo: .velto-js in https://example.com/team/config.git is a symbolic link that leads out of the "
       "repository"},
      {"https://example.com/team/config/tree/main/config/../..",
       "configrepo: \"https://example.com/team/config/tree/main/config/../..\" leads out of the repository with \"..\""},
      {"https://example.com/team/config/tree/main/%2e%2e",
       "configrepo: \"https://example.com/team/config/tree/main/%2e%2e\" leads out of the repository with \"..\""},
      {"https://example.com/team/config/tree/no-such-branch",
       "configrepo: git clone: warning: Could not find remote branch no-such-branch to clone.\n"
       "fatal: Remote branch no-such-branch not found in upstream origin"},
  };
  for (const auto& c : cases) {
    auto r = Load(ctx, c.address, project.Path(), p);
    ASSERT_FALSE(r.has_value()) << c.address;
    EXPECT_EQ(r.error().Text(), c.want);
    expectClean();
  }
  auto none = Load(ctx, "https://nothing.test/team/config", project.Path(), p);
  ASSERT_FALSE(none.has_value());
  std::string text = none.error().Text();
  EXPECT_TRUE(text.starts_with("configrepo: no repository answered: configrepo: git ls-remote: ")) << text;
  EXPECT_NE(text.find("\nconfigrepo: git ls-remote: "), std::string::npos) << text;
  expectClean();
}

TEST_F(Repo, ExistingTargetIsRefusedBeforeGit) {
  fs::create_directories(project.Path() + "/.velto-js");
  env.Set("PATH", tmp.Path());  // no git: the existing directory is found first
  auto r = Load(ctx, "https://example.com/team/config", project.Path(), p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrExists));
  EXPECT_EQ(r.error().Text(),
            "configrepo: the project already has a configuration directory: " + project.Path() + "/.velto-js");
  fs::remove(project.Path() + "/.velto-js");
  // A dangling symbolic link counts as there too.
  fs::create_symlink("/nonexistent", project.Path() + "/.velto-js");
  EXPECT_TRUE(Is(Load(ctx, "https://example.com/team/config", project.Path(), p).error(), ErrExists));
}

TEST_F(Repo, NoGitOnThePath) {
  env.Set("PATH", tmp.Path());
  auto r = Load(ctx, "https://example.com/team/config", project.Path(), p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrNoGit));
  EXPECT_EQ(r.error().Text(), "configrepo: git is not installed");
  expectClean();
}

TEST_F(Repo, FailureHalfWayLeavesNothing) {
  // A project so deep that the second file's name is too long for the
  // system, while the first (shorter) one copies.
  std::string deep = project.Path();
  while (deep.size() < 3000) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  std::string script = "set -e; cd " + root->Path() + "/work; git checkout -q -b long main; " +
                       "d=.velto-js/" + std::string(200, 'x');
  for (int i = 0; i < 5; ++i) script += "/" + std::string(200, 'y');
  script += "; mkdir -p $d; echo deep > $d/z.toml; git add -A; git commit -q -m long; git checkout -q main; "
            "git push -q " + root->Path() + "/repos/team/config.git long";
  ASSERT_EQ(std::system(("sh -c '" + script + "' >/dev/null 2>&1").c_str()), 0);
  auto r = Load(ctx, "https://example.com/team/config/tree/long", deep, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("configrepo: copying into " + deep + "/.velto-js: ")) << r.error().Text();
  EXPECT_NE(r.error().Text().find("name too long"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(fs::is_empty(deep));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// A stand-in for git that records how it was started and then hangs.
class FakeGit : public Repo {
 protected:
  void SetUp() override {
    Repo::SetUp();
    bin = tmp.Path() + "/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/git") << "#!/bin/sh\n"
                                << "out=" << bin << "\n"
                                << "{ echo \"args=$*\"; echo \"prompt=$GIT_TERMINAL_PROMPT\";"
                                << " echo \"askpass=[$GIT_ASKPASS]\"; echo \"stdin=$(readlink /proc/self/fd/0)\";"
                                << " if (: </dev/tty) 2>/dev/null; then echo tty=yes; else echo tty=no; fi;"
                                << " } > $out/seen.tmp\n"
                                << "mv $out/seen.tmp $out/seen\n"
                                << "echo $$ > $out/pid\n"
                                << "exec sleep 300\n";
    fs::permissions(bin + "/git", fs::perms::owner_all);
    env.Set("PATH", bin + ":/usr/bin:/bin");
  }
  std::string bin;
};

TEST_F(FakeGit, NoPromptsAndCancelKillsGit) {
  auto [c, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([&, cancel = cancel] {
    for (int i = 0; i < 5000 && !fs::exists(bin + "/pid"); ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto r = Load(c, "https://example.com/team/config", project.Path(), p);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_EQ(r.error().Text(), "configrepo: git ls-remote: context canceled");
  std::string seen = readFile(bin + "/seen");
  EXPECT_NE(seen.find("args=-c core.askPass= ls-remote --heads --tags -- https://example.com/team/config.git\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("prompt=0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("askpass=[]\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("stdin=/dev/null\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("tty=no\n"), std::string::npos) << seen;
  pid_t pid = std::stoi(readFile(bin + "/pid"));
  // The killed git was our child and has been reaped: no such process.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(fs::is_empty(project.Path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1) << "clone left behind";
}

}  // namespace
}  // namespace velto::configrepo
