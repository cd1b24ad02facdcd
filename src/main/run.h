// The program's modes: version, theme list, configuration copy, or the editor.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velto::cli {

// run executes the command line and answers the exit status. Output goes to
// out and err so tests can read it.
int run(const std::string& program, const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace velto::cli
