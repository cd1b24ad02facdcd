/*
 * Reads snippets from the user's file and the project's, merges them, and sorts them into groups
 * for one language. Load calls readOne for each file; readOne gets the decoded list through kind,
 * which is given decode, and merges it into the shared vector by group and name. Groups then works
 * on that merged list alone and touches no file. An error in either file fails the whole Load,
 * while a missing file does not.
 */
#include "core/snippets/snippets.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/projectfile/kind.h"

namespace velto::snippets {

namespace {

// decode reads the snippets of one file, in file order.
Result<std::vector<Snippet>> decode(std::string_view text, const std::string& file) {
  auto doc = projectfile::ParseTOML(text, file);
  if (!doc) return Fail(Wrap(doc.error(), "reading {}", file));
  auto tables = projectfile::TablesOf(*doc, "snippet");
  if (!tables) return Fail(Wrap(tables.error(), "reading {}", file));
  std::size_t n = 0;
  std::vector<Snippet> read;
  for (const toml::table* t : *tables) {
    ++n;
    Snippet s;
    for (auto [key, field] : {std::pair{"name", &s.Name}, std::pair{"body", &s.Body}, std::pair{"group", &s.Group}}) {
      auto v = projectfile::StringField(*t, key, "snippet", n);
      if (!v) return Fail(Wrap(v.error(), "reading {}", file));
      *field = std::move(*v);
    }
    if (const toml::node* langs = projectfile::FindKey(*t, "languages")) {
      const toml::array* arr = langs->as_array();
      // The message points at the node passed in: the value itself when it is no list, else the
      // element that is no string.
      auto bad = [&](const toml::node& at) {
        return Fail(Errorf("reading {}: {}: snippet {}: languages must be a list of strings", file,
                           projectfile::Where(at), n));
      };
      if (!arr) return bad(*langs);
      for (const toml::node& l : *arr) {
        if (!l.is_string()) return bad(l);
        s.Languages.push_back(*l.value<std::string>());
      }
    }
    // One bad snippet fails the whole file. A nameless one can only be told by its number, counted
    // from 1 in file order.
    if (s.Name.empty()) return Fail(Errorf("reading {}: snippet {} has no name", file, n));
    if (s.Body.empty()) return Fail(Errorf("reading {}: snippet {} has no body", file, Quote(s.Name)));
    read.push_back(std::move(s));
  }
  return read;
}

const projectfile::Kind<std::vector<Snippet>> kind({.Name = "snippets.toml",
                                                     .Template = &profile::Templates::Snippets,
                                                     .Decode = decode,
                                                     .UserDir = [](const profile::Profile& p) { return p.SnippetDir(); },
                                                     .Exists = ErrExists});

// readOne merges one snippets file into out; a missing file holds none.
Status readOne(const std::string& file, std::vector<Snippet>& out) {
  auto read = kind.Load(file);
  if (!read) return Fail(read.error());
  if (!*read) return {};
  for (auto& s : **read) {
    bool replaced = false;
    for (auto& o : out) {
      if (o.Group == s.Group && o.Name == s.Name) {
        // The newer snippet takes the older one's place in the order: [A, B] merged with [B', C]
        // gives [A, B', C]. The search has to stop here, since s has been moved from.
        o = std::move(s);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(std::move(s));
  }
  return {};
}

}  // namespace

std::string UserDir(const profile::Profile& p) { return p.SnippetDir(); }

std::string UserPath(const profile::Profile& p) { return kind.UserPath(p); }

std::string ProjectPath(const std::string& projectDir, const profile::Profile& p) { return kind.Path(projectDir, p); }

bool Exists(const std::string& projectDir, const profile::Profile& p) { return kind.Exists(projectDir, p); }

Result<std::vector<Snippet>> Load(const std::string& projectDir, const profile::Profile& p) {
  std::vector<Snippet> all;
  // The user's file goes first, so that a project snippet of the same group and name replaces the
  // user's. An empty path is skipped.
  if (std::string user = UserPath(p); !user.empty()) {
    if (auto s = readOne(user, all); !s) return Fail(s.error());
  }
  if (auto s = readOne(ProjectPath(projectDir, p), all); !s) return Fail(s.error());
  return all;
}

std::vector<Group> Groups(const std::vector<Snippet>& all, std::string_view language) {
  std::vector<Group> out;
  for (const auto& s : all) {
    // An empty list of languages lets the snippet through for every language; otherwise one entry
    // must match exactly, case included.
    if (!s.Languages.empty() && std::find(s.Languages.begin(), s.Languages.end(), language) == s.Languages.end()) {
      continue;
    }
    const std::string& name = s.Group.empty() ? DefaultGroup : s.Group;
    // Groups come out in the order in which their first matching snippet appears, and the snippets
    // within each keep the order of the list.
    auto g = std::find_if(out.begin(), out.end(), [&](const Group& x) { return x.Name == name; });
    if (g == out.end()) {
      out.push_back(Group{name, {}});
      // push_back may move the vector's storage, so the iterator is taken anew.
      g = out.end() - 1;
    }
    g->Snippets.push_back(s);
  }
  return out;
}

std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p) {
  std::string user = UserPath(p);
  // The path is passed on only as text for the template, so words can stand in for it when there
  // is none.
  if (user.empty()) user = "(no configuration directory on this system)";
  return kind.Create(projectDir, p, {DefaultGroup, user});
}

}  // namespace velto::snippets
