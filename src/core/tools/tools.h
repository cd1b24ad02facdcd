// Project tools: the tools file, its placeholders with their shell quoting,
// and creating a first file from the product's template.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/profile/profile.h"

namespace velto::tools {

// The valid outputs, in the order messages list them.
inline const std::vector<std::string> Outputs = {"popup", "terminal", "editor"};

inline const Error ErrExists = NewError("tools: project tools already exist");

// Placeholder is one {{label}} (quoted) or {{label...}} (raw) of a command;
// start and end are byte offsets of its braces in the command.
struct Placeholder {
  std::string Label;
  bool Raw = false;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Tool {
  std::string Name;
  std::string Command;
  std::string Output;
  std::string Menu;

  // Placeholders: the first placeholder of each label, in order; none when
  // the command's placeholders do not parse.
  std::vector<Placeholder> Placeholders() const;
  // Fill replaces every placeholder by the value of its label (quoted for
  // the shell unless raw); the command unchanged when it does not parse.
  std::string Fill(const std::map<std::string, std::string>& values) const;
};

struct File {
  std::vector<Tool> Tools;
  std::string DefaultMenu;
};

Result<std::vector<Placeholder>> parsePlaceholders(std::string_view command);
// ShellQuote wraps v in single quotes so the shell reads it as one word.
std::string ShellQuote(std::string_view v);

// DefaultMenu is the product's tools menu label without its tildes.
std::string DefaultMenu(const profile::Profile& p);
std::string Path(const std::string& projectDir, const profile::Profile& p);
bool Exists(const std::string& projectDir, const profile::Profile& p);
// Load answers the tools in file order (a missing file has none).
Result<File> Load(const std::string& projectDir, const profile::Profile& p);
// Create writes the product's template; the path comes back with the error.
std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p);

}  // namespace velto::tools
