/*
 * Checks parseFlags and usage through tables of argument lists and literal expected text.
 * Successful parses are compared field by field, failures by kind and exact message.
 */
#include "main/options.h"

#include <gtest/gtest.h>

namespace velto::cli {
namespace {

// The rows show where options end: at "--", which is dropped, or at the first file, after which
// "-no-lsp" is itself a file. A lone "-" is kept as a file.
TEST(Options, Parse) {
  struct Case {
    std::vector<std::string> args;
    // Filled by position, so the rows depend on the order of the fields in options.
    options want;
  } cases[] = {
      {{}, {}},
      {{"-theme", "darcula", "a.js"}, {"darcula", false, "", false, false, {"a.js"}}},
      {{"--theme=cobalt", "-no-lsp", "--", "-x.js"}, {"cobalt", false, "", true, false, {"-x.js"}}},
      {{"-version=false", "-list-themes=true", "f", "-no-lsp"}, {"", true, "", false, false, {"f", "-no-lsp"}}},
      {{"-load-config=", "x"}, {"", false, "", false, false, {"x"}}},
      {{"-version", "-", "b"}, {"", false, "", false, true, {"-", "b"}}},
  };
  for (const auto& c : cases) {
    ParseResult r = parseFlags(c.args);
    // Stops at the first row that doesn't parse, and prints its error, since its options would
    // mean nothing.
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error;
    EXPECT_EQ(r.opts.theme, c.want.theme);
    EXPECT_EQ(r.opts.listThemes, c.want.listThemes);
    EXPECT_EQ(r.opts.loadConfig, c.want.loadConfig);
    EXPECT_EQ(r.opts.noLSP, c.want.noLSP);
    EXPECT_EQ(r.opts.version, c.want.version);
    EXPECT_EQ(r.opts.files, c.want.files);
  }
}

// Each row fails at a different step of parsing. Help is a kind of its own and leaves the error
// empty.
TEST(Options, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    ParseResult::Kind kind;
    std::string error;
  } cases[] = {
      {{"-nosuch"}, ParseResult::Kind::Error, "flag provided but not defined: -nosuch"},
      {{"-theme"}, ParseResult::Kind::Error, "flag needs an argument: -theme"},
      {{"-no-lsp=maybe"}, ParseResult::Kind::Error, "invalid boolean value \"maybe\" for -no-lsp: parse error"},
      {{"---x"}, ParseResult::Kind::Error, "bad flag syntax: ---x"},
      {{"-h"}, ParseResult::Kind::Help, ""},
      {{"--help"}, ParseResult::Kind::Help, ""},
  };
  for (const auto& c : cases) {
    ParseResult r = parseFlags(c.args);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.error, c.error);
  }
}

// The text is compared whole, so a new flag or changed help wording must be repeated here, in
// table order.
TEST(Options, UsageText) {
  EXPECT_EQ(usage("./velto-js"),
            "Usage of ./velto-js:\n"
            "  -list-themes\n"
            "    \tprint the available themes and exit\n"
            "  -load-config string\n"
            "    \tcopy the .velto-js directory found at this repository URL into the working directory, then exit\n"
            "  -no-lsp\n"
            "    \tdo not start a language server\n"
            "  -theme string\n"
            "    \tcolour theme to start with (default from the project, else velto-classic)\n"
            "  -version\n"
            "    \tprint the version and exit\n");
}

}  // namespace
}  // namespace velto::cli
