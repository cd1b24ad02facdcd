/*
 * Turns acp.toml text into Agent values and joins the user's list with the project's. Load takes
 * both paths in that order and reads each through kind, which is given decodeAgents as its
 * decoder; Load then marks each agent with the file it came from. Decoding is strict: a value of
 * the wrong type stops it at once, while unknown keys are collected and reported before missing
 * names, missing commands and duplicate names. An error in either file fails the whole load.
 */
#include "core/acp/agents.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "core/projectfile/kind.h"

namespace velto::acp {

namespace {

using projectfile::Where;

// A key the decoder did not place, with where it stands so that the first in
// the file can be named.
struct stray {
  std::string key;
  toml::source_position at;
};

// The position is that of the value, not of the key: for args = "--one" it is column 8.
void noteStray(std::vector<stray>& out, std::string key, const toml::node& n) {
  out.push_back({std::move(key), n.source().begin});
}

// The type test comes first because value() gives an empty optional for a node it cannot convert,
// which must not be dereferenced.
Result<std::string> stringField(const toml::node& n, const std::string& key, const std::string& path) {
  if (!n.is_string()) return Fail(Errorf("reading {}: {}: agent.{} must be a string", path, Where(n), key));
  return *n.value<std::string>();
}

}  // namespace

// Arguments are joined by single spaces without quoting, so "--x" and "y z" show as --x y z and
// the text cannot be split back into arguments. Outer whitespace is trimmed, and a result of
// nothing but whitespace becomes empty.
std::string Agent::CommandLine() const {
  std::string out = Command;
  for (const auto& a : Args) out += " " + a;
  std::size_t b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = out.find_last_not_of(" \t\r\n");
  return out.substr(b, e - b + 1);
}

namespace {

const projectfile::Kind<std::vector<Agent>> kind({.Name = "acp.toml",
                                                  .Template = &profile::Templates::Agents,
                                                  .Decode = decodeAgents,
                                                  .UserDir = [](const profile::Profile& p) { return p.UserDir(); },
                                                  .Exists = ErrExists});

}  // namespace

std::string UserPath(const profile::Profile& p) { return kind.UserPath(p); }

std::string ProjectPath(const std::string& projectDir, const profile::Profile& p) { return kind.Path(projectDir, p); }

bool Exists(const std::string& projectDir, const profile::Profile& p) { return kind.Exists(projectDir, p); }

Result<std::vector<Agent>> decodeAgents(std::string_view text, const std::string& path) {
  auto doc = projectfile::ParseTOML(text, path);
  if (!doc) return Fail(Wrap(doc.error(), "reading {}", path));
  const toml::table& t = *doc;
  std::vector<Agent> agents;
  std::vector<stray> strays;
  for (const auto& [key, node] : t) {
    if (key.str() != "agent") {
      noteStray(strays, std::string(key.str()), node);
      continue;
    }
    const toml::array* list = node.as_array();
    // A single [agent] table ends here, since only [[agent]] or an array gives a list. An array
    // such as [1] passes this test and is refused at its first item.
    if (!list) return Fail(Errorf("reading {}: {}: agent must be a list of [[agent]] tables", path, Where(node)));
    for (const toml::node& item : *list) {
      const toml::table* at = item.as_table();
      if (!at) return Fail(Errorf("reading {}: {}: agent must be a list of [[agent]] tables", path, Where(item)));
      Agent a;
      for (const auto& [k, v] : *at) {
        std::string name(k.str());
        if (name == "name" || name == "command" || name == "cwd") {
          auto s = stringField(v, name, path);
          if (!s) return Fail(s.error());
          (name == "name" ? a.Name : name == "command" ? a.Command : a.Cwd) = *s;
        } else if (name == "args") {
          const toml::array* args = v.as_array();
          if (!args) return Fail(Errorf("reading {}: {}: agent.args must be a list of strings", path, Where(v)));
          for (const toml::node& arg : *args) {
            if (!arg.is_string()) {
              return Fail(Errorf("reading {}: {}: agent.args must be a list of strings", path, Where(arg)));
            }
            a.Args.push_back(*arg.value<std::string>());
          }
        } else if (name == "env") {
          const toml::table* env = v.as_table();
          if (!env) return Fail(Errorf("reading {}: {}: agent.env must be a table of strings", path, Where(v)));
          for (const auto& [ek, ev] : *env) {
            if (!ev.is_string()) {
              return Fail(Errorf("reading {}: {}: agent.env.{} must be a string", path, Where(ev), ek.str()));
            }
            a.Env[std::string(ek.str())] = *ev.value<std::string>();
          }
        } else {
          noteStray(strays, "agent." + name, v);
        }
      }
      agents.push_back(std::move(a));
    }
  }
  // Strays are reported before the checks for missing fields, so a misspelt "comand" is named
  // itself instead of showing up as an agent with no command.
  if (!strays.empty()) {
    const stray* first = &strays.front();
    for (const auto& s : strays) {
      if (s.at.line < first->at.line || (s.at.line == first->at.line && s.at.column < first->at.column)) first = &s;
    }
    return Fail(Errorf("reading {}: {} is not a key this file has", path, first->key));
  }
  // Agents are numbered from 1 in messages. The name is tested first, so the message about a
  // missing command has a name to quote.
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (agents[i].Name.empty()) return Fail(Errorf("reading {}: agent {} has no name", path, i + 1));
    if (agents[i].Command.empty()) return Fail(Errorf("reading {}: agent {} has no command", path, Quote(agents[i].Name)));
  }
  // Names must be unique within one file only; the two files are decoded separately, so a name may
  // stand in both.
  std::set<std::string> seen;
  for (const auto& a : agents) {
    if (!seen.insert(a.Name).second) return Fail(Errorf("reading {}: two agents are called {}", path, Quote(a.Name)));
  }
  return agents;
}

Result<std::vector<Agent>> Load(const std::string& projectDir, const profile::Profile& p) {
  std::vector<Agent> out;
  for (auto [file, project] : {std::pair{UserPath(p), false}, std::pair{ProjectPath(projectDir, p), true}}) {
    // Without a user directory the user's path is empty, and only the project's file is read.
    if (file.empty()) continue;
    auto got = kind.Load(file);
    if (!got) return Fail(got.error());
    // An empty inner value is not an error: the file simply adds no agents.
    if (!*got) continue;
    for (auto& a : **got) {
      // Set here because decodeAgents sees only text and a path, not whose file it is.
      a.Project = project;
      out.push_back(std::move(a));
    }
  }
  return out;
}

std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p) {
  std::string user = UserPath(p);
  // The user's path is only text to fill into the template, so a phrase can stand in for it.
  if (user.empty()) user = "(no configuration directory on this system)";
  return kind.Create(projectDir, p, {p.ProjectDir(), user});
}

}  // namespace velto::acp
