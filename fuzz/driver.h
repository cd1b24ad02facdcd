// A small mutation fuzzer for the parsers of outside input. Each harness is
// one file, NAME_fuzz.cpp, whose main calls Main with its target; it is run
// by scripts/test for a few seconds and by scripts/fuzz for longer.
//
//   fuzz_NAME [-seconds N] [-crashes DIR] [-seed N] PATH...
//
// PATHs are seed files or directories of them. With -seconds 0 (the default)
// every seed is run once: that is the regression test CTest runs. Otherwise
// the seeds are mutated for that long. A crash, sanitizer report, uncaught
// exception or hang writes the input that caused it to DIR (default
// fuzz/regressions/NAME) before the process dies, so that the input joins
// the regression seeds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::fuzz {

using Target = std::function<void(std::string_view input)>;

struct Harness {
  std::string name;
  Target target;
  // Tokens the mutator splices in: the pieces of the input's grammar.
  std::vector<std::string> dictionary;
  // Largest input tried; longer ones are cut.
  std::size_t maxLen = 4096;
};

int Main(int argc, char** argv, const Harness& h);

// Check ends the run as a failure when an invariant does not hold; the input
// is kept like any crash.
void Check(bool ok, std::string_view what);

}  // namespace velto::fuzz
