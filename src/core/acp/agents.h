// The agents file: which agent programs the editor can start, read from a
// user-level and a project-level acp.toml. A project comes from strangers:
// its agents never stand in for the user's own, and each says where it
// comes from.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/profile/profile.h"

namespace velto::acp {

// Agent is one configured agent program.
struct Agent {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string Cwd;
  bool Project = false;  // from the project's file, not the user's

  // CommandLine is the command and its arguments for display.
  std::string CommandLine() const;
  bool operator==(const Agent&) const = default;
};

inline const Error ErrExists = NewError("acp: project agents already exist");

// UserPath is the user-level agents file, or empty without a user directory.
std::string UserPath(const profile::Profile& p);
// ProjectPath is the project-level agents file.
std::string ProjectPath(const std::string& projectDir, const profile::Profile& p);
// Exists: the project-level file is an existing regular file.
bool Exists(const std::string& projectDir, const profile::Profile& p);
// Load reads both files: the user's agents, then the project's, each in
// file order; a name in both gives two agents.
Result<std::vector<Agent>> Load(const std::string& projectDir, const profile::Profile& p);
// Create writes a first project-level file from the profile's template; the
// path is returned whatever happens.
std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p);

// decodeAgents parses one file's text; path names it in messages.
Result<std::vector<Agent>> decodeAgents(std::string_view text, const std::string& path);

}  // namespace velto::acp
