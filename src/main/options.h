// The command line: single-dash options (one or two dashes, -name=value or
// -name value), then the files.
#pragma once

#include <string>
#include <vector>

namespace velto::cli {

struct options {
  std::string theme;
  bool listThemes = false;
  std::string loadConfig;
  bool noLSP = false;
  bool version = false;
  std::vector<std::string> files;
};

struct ParseResult {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Run;
  options opts;
  std::string error;  // the one-line error, for Kind::Error
};

ParseResult parseFlags(const std::vector<std::string>& args);
// usage is the text printed for -h and after an error.
std::string usage(const std::string& program);

}  // namespace velto::cli
