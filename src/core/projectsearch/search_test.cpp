#include "core/projectsearch/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::projectsearch {
namespace {

namespace fs = std::filesystem;

// tree is a small project: a .gitignore that leaves a folder and the log
// files out, a binary file holding the word, and a name that is not ASCII.
struct tree {
  TempDir dir;
  tree() {
    fs::create_directories(dir.Join("src/deep"));
    fs::create_directories(dir.Join("ignored"));
    dir.Write(".gitignore", "ignored/\n*.log\n");
    dir.Write("src/a.js", "const foo = 1;\nfoo(foo);\n");
    dir.Write("src/b.ts", "let Foo = 2;\r\n");
    dir.Write("src/deep/\xc3\xa9t\xc3\xa9.js", "// caf\xc3\xa9 foo\n");
    dir.Write("ignored/c.js", "foo\n");
    dir.Write("x.log", "foo\n");
    dir.Write("bin.dat", std::string("foo\0\x01\x02 foo", 11));
  }
};

struct outcome {
  std::vector<Hit> hits;
  Progress progress;
  std::vector<File> files;
};

// run runs a search to its end (for at most a minute) and sorts its hits.
outcome run(const Query& q, const std::string& dir, const std::string& rg = "rg") {
  std::atomic<int> wakes{0};
  auto s = Search::Start(q, dir, [&] { ++wakes; }, rg);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  outcome o;
  if (!s) return o;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!o.progress.Finished && std::chrono::steady_clock::now() < until) {
    o.progress = (*s)->Take(o.hits);
    if (!o.progress.Finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(o.progress.Finished);
  EXPECT_GT(wakes.load(), 0);
  o.files = (*s)->Files();
  std::sort(o.hits.begin(), o.hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.Path, a.Line, a.Column) < std::tie(b.Path, b.Line, b.Column); });
  return o;
}

std::vector<std::string> places(const outcome& o) {
  std::vector<std::string> out;
  for (const auto& h : o.hits) out.push_back(h.Path + ":" + std::to_string(h.Line) + ":" + std::to_string(h.Column));
  return out;
}

TEST(ProjectSearch, FindsWithRipgrepLeavingIgnoredAndBinaryFilesOut) {
  tree t;
  const std::string eacute = "src/deep/\xc3\xa9t\xc3\xa9.js";
  struct Case {
    std::string name;
    Query q;
    std::vector<std::string> want;
  } cases[] = {
      {"plain, case folded", {.Text = "foo"},
       {"src/a.js:1:7", "src/a.js:2:1", "src/a.js:2:5", "src/b.ts:1:5", eacute + ":1:9"}},
      {"case sensitive", {.Text = "Foo", .Options = {.MatchCase = true}}, {"src/b.ts:1:5"}},
      {"ignored files asked for", {.Text = "foo", .Options = {.MatchCase = true}, .IncludeIgnored = true},
       {"ignored/c.js:1:1", "src/a.js:1:7", "src/a.js:2:1", "src/a.js:2:5", eacute + ":1:9", "x.log:1:1"}},
      {"a filter", {.Text = "foo", .Filter = "*.ts"}, {"src/b.ts:1:5"}},
      {"filters, one leaving out", {.Text = "foo", .Filter = "src/**, !*.ts,!deep"}, {"src/a.js:1:7", "src/a.js:2:1", "src/a.js:2:5"}},
      {"a regular expression as the editor reads it", {.Text = "fo{2}(?=\\()", .Options = {.Regex = true}},
       {"src/a.js:2:1"}},
      {"whole words", {.Text = "fo", .Options = {.WholeWords = true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = run(c.q, t.dir.Path());
    EXPECT_EQ(places(o), c.want);
    EXPECT_EQ(o.progress.Matches, c.want.size());
    EXPECT_EQ(o.progress.Error, "");
    EXPECT_FALSE(o.progress.Capped);
  }
  // What a result holds: its line without the line break, and where the match is.
  outcome o = run({.Text = "foo", .Options = {.MatchCase = true}}, t.dir.Path());
  ASSERT_EQ(o.hits.size(), 4u);
  EXPECT_EQ(o.hits[2].Text, "foo(foo);");
  EXPECT_EQ(o.hits[2].Text.substr(o.hits[2].MatchStart, o.hits[2].MatchEnd - o.hits[2].MatchStart), "foo");
  EXPECT_EQ(o.hits[2].MatchStart, 4u);
  EXPECT_EQ(o.hits[3].Text, "// caf\xc3\xa9 foo");
  EXPECT_EQ(o.progress.Files, 2u);
  ASSERT_EQ(o.files.size(), 2u);
  for (const auto& f : o.files) {
    EXPECT_TRUE(f.Stamp.exists) << f.Path;
    EXPECT_EQ(f.Matches, f.Path == "src/a.js" ? 3u : 1u);
  }
}

TEST(ProjectSearch, KeepsABoundedListButCountsEveryMatch) {
  TempDir dir;
  std::string many;
  for (std::size_t i = 0; i < MaxKept + 500; ++i) many += "x needle y\n";
  many += std::string(3 * MaxLineText, 'z') + " needle " + std::string(3 * MaxLineText, 'z') + "\n";
  many += "two on a line: needle, \"{\"match\":\" needle\n";  // past the bound, counted unread
  dir.Write("many.txt", many);
  outcome o = run({.Text = "needle", .Options = {.MatchCase = true}}, dir.Path());
  EXPECT_EQ(o.progress.Matches, MaxKept + 503);
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_EQ(o.files[0].Matches, MaxKept + 503);
  EXPECT_EQ(o.hits.size(), MaxKept);
  EXPECT_EQ(o.progress.Kept, MaxKept);
  EXPECT_TRUE(o.progress.Capped);
  // A long line is kept around its match, never whole.
  TempDir one;
  one.Write("long.txt", std::string(3 * MaxLineText, 'z') + "needle" + std::string(3 * MaxLineText, 'z') + "\n");
  outcome l = run({.Text = "needle", .Options = {.MatchCase = true}}, one.Path());
  ASSERT_EQ(l.hits.size(), 1u);
  EXPECT_LE(l.hits[0].Text.size(), MaxLineText);
  EXPECT_EQ(l.hits[0].Text.substr(l.hits[0].MatchStart, 6), "needle");
  EXPECT_EQ(l.hits[0].Column, static_cast<std::int64_t>(3 * MaxLineText + 1));
}

TEST(ProjectSearch, SaysWhatIsWrong) {
  tree t;
  auto missing = Search::Start({.Text = "foo"}, t.dir.Path(), [] {}, "velto-no-such-ripgrep");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrNoRipgrep));
  EXPECT_NE(missing.error().Text().find("sudo apt-get install ripgrep"), std::string::npos);
  auto bad = Search::Start({.Text = "(x", .Options = {.Regex = true}}, t.dir.Path(), [] {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("missing closing parenthesis"), std::string::npos);
  outcome glob = run({.Text = "foo", .Filter = "{a"}, t.dir.Path());
  EXPECT_NE(glob.progress.Error, "");
  EXPECT_TRUE(glob.hits.empty());
}

// A program in ripgrep's place that writes what ripgrep never would: JSON
// nested past the parser's limit, a message longer than any read, text that
// is not JSON and bytes that are not UTF-8; the real results around them
// still come, and the summary's count stands for the message not read.
TEST(ProjectSearch, MisbehavingOutputIsSurvived) {
  TempDir dir;
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  std::string huge = "{\"type\":\"match\",\"data\":{\"x\":\"" + std::string(MaxMessage + 10, 'a') + "\"}}";
  auto match = [](const std::string& path, const std::string& line) {
    return "{\"type\":\"match\",\"data\":{\"path\":{\"text\":\"" + path + "\"},\"lines\":{\"text\":\"" + line +
           "\\n\"},\"line_number\":3,\"submatches\":[{\"match\":{\"text\":\"x\"},\"start\":1,\"end\":2}]}}";
  };
  dir.Write("deep.json", deep + "\n");
  dir.Write("huge.json", huge + "\n");
  std::string script = "#!/bin/sh\n"
                       "printf '%s\\n' '" + match("./a.js", "axb") + "'\n"
                       "cat deep.json huge.json\n"
                       "printf 'not json \\033[2J\\n'\n"
                       "printf '%s\\n' '{\"type\":\"match\",\"data\":{\"path\":{\"bytes\":\"/w==\"},\"lines\":{\"bytes\":\"YXj/Yg==\"},"
                       "\"line_number\":1,\"submatches\":[{\"start\":1,\"end\":2}]}}'\n"
                       "printf '%s\\n' '{\"type\":\"summary\",\"data\":{\"stats\":{\"matches\":7}}}'\n";
  dir.Write("fake-rg", script);
  ::chmod(dir.Join("fake-rg").c_str(), 0755);
  outcome o = run({.Text = "x"}, dir.Path(), dir.Join("fake-rg"));
  ASSERT_EQ(o.hits.size(), 2u);
  EXPECT_EQ(o.hits[0].Path, "a.js");
  EXPECT_EQ(o.hits[0].Text, "axb");
  EXPECT_EQ(o.hits[1].Path, "\xff");  // a name that is not UTF-8 stays the file's own, to open it
  EXPECT_EQ(o.hits[1].Text, "ax\xef\xbf\xbd" "b");
  EXPECT_EQ(o.progress.Matches, 7u);  // the summary's count: the long message was not read
  EXPECT_NE(o.progress.Error.find("not json"), std::string::npos);
}

TEST(ProjectSearch, StopEndsARunningSearch) {
  TempDir dir;
  dir.Write("slow-rg", "#!/bin/sh\necho '{\"type\":\"begin\",\"data\":{\"path\":{\"text\":\"a\"}}}'\nexec sleep 600\n");
  ::chmod(dir.Join("slow-rg").c_str(), 0755);
  auto s = Search::Start({.Text = "x"}, dir.Path(), [] {}, dir.Join("slow-rg"));
  ASSERT_TRUE(s.has_value());
  std::vector<Hit> hits;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((*s)->Take(hits).Files == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  (*s)->Stop();
  Progress p;
  while (!(p = (*s)->Take(hits)).Finished && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(p.Finished);
  EXPECT_TRUE(p.Stopped);
  EXPECT_EQ(p.Files, 1u);
}

// listAll runs a listing to its end (for at most a minute).
std::pair<std::vector<std::string>, Listed> listAll(const std::string& dir, const std::string& rg = "rg") {
  std::atomic<int> wakes{0};
  auto l = Listing::Start(dir, [&] { ++wakes; }, rg);
  EXPECT_TRUE(l.has_value()) << l.error().Text();
  std::vector<std::string> names;
  Listed listed;
  if (!l) return {names, listed};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(listed = (*l)->Take(names)).Finished && !listed.Capped && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(listed.Finished || listed.Capped);
  EXPECT_GT(wakes.load(), 0);
  EXPECT_EQ(listed.Names, names.size());
  return {names, listed};
}

TEST(ProjectListing, ListsByRipgrepsRulesHiddenFilesInAndGitOut) {
  tree t;
  fs::create_directories(t.dir.Join(".git"));
  t.dir.Write(".git/HEAD", "ref: refs/heads/main\n");  // a repository: its .gitignore counts
  t.dir.Write(".hidden.js", "");
  t.dir.Write(".ignore", "bin.dat\n");
  auto [names, listed] = listAll(t.dir.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", ".hidden.js", ".ignore", "src/a.js", "src/b.ts",
                                             "src/deep/\xc3\xa9t\xc3\xa9.js"}));
  EXPECT_TRUE(listed.Finished);
  EXPECT_FALSE(listed.Capped);

  auto missing = Listing::Start(t.dir.Path(), [] {}, "velto-no-such-ripgrep");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrNoRipgrep));
}

// Programs in ripgrep's place: the bounds on names and on their bytes hold
// however much comes, and a last name without a line feed is kept.
TEST(ProjectListing, KeepsABoundedList) {
  struct {
    std::string script;
    std::size_t names;
    bool capped;
  } cases[] = {
      {"printf 'a\\nb c\\n\\033[2J'", 3, false},
      {"seq " + std::to_string(Listing::MaxNames + 5), Listing::MaxNames, true},
      // Names of 1000 bytes and a line feed: the bytes run out first.
      {"yes $(printf '%01000d' 0) | head -n 70000", Listing::MaxNameBytes / 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    dir.Write("fake-rg", "#!/bin/sh\n" + c.script + "\n");
    ::chmod(dir.Join("fake-rg").c_str(), 0755);
    auto [names, listed] = listAll(dir.Path(), dir.Join("fake-rg"));
    EXPECT_EQ(names.size(), c.names);
    EXPECT_EQ(listed.Capped, c.capped);
    std::size_t bytes = 0;
    for (const auto& n : names) bytes += n.size();
    EXPECT_LE(bytes, Listing::MaxNameBytes);
    if (!c.capped) {
      EXPECT_EQ(names.back(), "\x1b[2J");
    }
  }
}

}  // namespace
}  // namespace velto::projectsearch
