// Version information: stamped at build time, or what the build recorded
// about the source tree (revision and whether it had changes).
#pragma once

#include <optional>
#include <string>

namespace velto::version {

struct Info {
  std::string Number;
  std::string Commit;
  std::string Built;

  std::string String() const;
  std::string BuiltAt() const;
};

struct Stamps {
  std::string version, commit, built;
};

// BuildInfo is what the build recorded about the source it was built from.
struct BuildInfo {
  std::string mainVersion;  // empty for a source build
  std::string revision;     // "vcs.revision"
  std::string modified;     // "vcs.modified": "true" or "false"
};

Info Current();
// Resolve applies the rules of Current to explicit inputs.
Info Resolve(const Stamps& stamps, const std::optional<BuildInfo>& build);
bool IsPseudoVersion(std::string v);

}  // namespace velto::version
