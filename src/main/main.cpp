#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/tune.h"
#include "main/run.h"

int main(int argc, char** argv) {
  velto::TuneMalloc(argv);
  // A child that dies makes a write fail instead of killing the editor.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails with an error instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return velto::cli::run(argc > 0 ? argv[0] : "velto-js", args, stdout, stderr);
}
