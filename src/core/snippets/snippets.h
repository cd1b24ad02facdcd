// Snippets: named pieces of text from a user-wide and a project snippets
// file, merged, filtered by language and grouped for the Snippets menu.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/profile/profile.h"

namespace velto::snippets {

// The group of snippets that name none.
inline const std::string DefaultGroup = "General";

inline const Error ErrExists = NewError("snippets: project snippets already exist");

struct Snippet {
  std::string Name;
  std::string Body;
  std::string Group;                   // as written; empty lists it under DefaultGroup
  std::vector<std::string> Languages;  // empty: offered everywhere
};

struct Group {
  std::string Name;
  std::vector<Snippet> Snippets;
};

// UserDir is the snippet directory ($<SLUG>_SNIPPET_DIR, else the user
// directory); UserPath its snippets.toml, empty when there is no directory.
std::string UserDir(const profile::Profile& p);
std::string UserPath(const profile::Profile& p);
std::string ProjectPath(const std::string& projectDir, const profile::Profile& p);
bool Exists(const std::string& projectDir, const profile::Profile& p);

// Load reads the user file, then the project file, and merges them: a
// snippet replaces an earlier one of the same group and name in its place.
Result<std::vector<Snippet>> Load(const std::string& projectDir, const profile::Profile& p);
// Groups are the snippets offered for language, by group in order of first use.
std::vector<Group> Groups(const std::vector<Snippet>& all, std::string_view language);
// Create writes a first project file from the product's template.
std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p);

}  // namespace velto::snippets
