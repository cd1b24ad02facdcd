#include "core/base/tune.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velto {

namespace {
constexpr const char* kMarker = "VELTO_MALLOC_TUNED";
constexpr const char* kSaved = "VELTO_SAVED_TUNABLES";
}  // namespace

void TuneMalloc(char** argv) {
  if (const char* done = std::getenv(kMarker)) {
    // Second run: put the environment back as the user had it.
    if (std::string(done) == "set") {
      const char* saved = std::getenv(kSaved);
      setenv("GLIBC_TUNABLES", saved ? saved : "", 1);
    } else {
      unsetenv("GLIBC_TUNABLES");
    }
    unsetenv(kMarker);
    unsetenv(kSaved);
    return;
  }
  const char* old = std::getenv("GLIBC_TUNABLES");
  std::string tunables = old ? old : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
  setenv(kMarker, old ? "set" : "unset", 1);
  if (old) setenv(kSaved, old, 1);
  setenv("GLIBC_TUNABLES", (tunables.empty() ? "" : tunables + ":").append("glibc.malloc.hugetlb=1").c_str(), 1);
  execv("/proc/self/exe", argv);
  // No re-execution possible: carry on as we are.
  if (old) {
    setenv("GLIBC_TUNABLES", old, 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
  unsetenv(kMarker);
  unsetenv(kSaved);
}

}  // namespace velto
