// Configuration repository: copies a team's configuration directory out of
// a git repository, named by the web address of the repository or of a
// branch, tag or folder in it, into a project.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/profile/profile.h"

namespace velto::configrepo {

inline const Error ErrNoGit = NewError("configrepo: git is not installed");
inline const Error ErrExists = NewError("configrepo: the project already has a configuration directory");
inline const Error ErrNotFound = NewError("configrepo: no configuration directory at that path");

// Source is what an address names.
struct Source {
  std::string Host;
  std::string Owner;  // owner, or group and subgroups, joined with "/"
  std::string Repo;   // without ".git"
  std::string Ref;    // the first segment after the site's tree marker
  std::string Path;   // the segments after Ref

  // CloneURLs: the repository under Host, then under git.Host.
  std::vector<std::string> CloneURLs() const;
};

// Copied describes a load that succeeded.
struct Copied {
  std::string Remote;              // the clone address that answered
  std::string Ref;                 // the branch or tag cloned; empty for the default branch
  std::string Dir;                 // the configuration directory written
  std::vector<std::string> Files;  // relative to Dir, in walk order
};

Result<Source> Parse(std::string_view address);

// Load copies the configuration directory the address names into dest. It
// never replaces an existing configuration directory and, on failure, leaves
// none behind. git runs without a terminal and is killed when ctx ends.
Result<Copied> Load(const Context& ctx, std::string_view address, const std::string& dest,
                    const profile::Profile& p);

// Internals, exposed for their tests.
std::vector<std::string> refNames(std::string_view lsRemote);
struct Resolved {
  std::string Ref;
  std::string Path;
};
Resolved resolveRef(const Source& s, const std::vector<std::string>& names);

}  // namespace velto::configrepo
