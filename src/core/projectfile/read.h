// Reading project files: the bytes with the system's reason on failure, and
// the TOML helpers the list-of-tables files (tools, snippets) share.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "core/base/error.h"

namespace velto::projectfile {

// ReadFile answers a file's bytes; a missing file is Is-comparable to ErrNotExist.
Result<std::string> ReadFile(const std::string& path);

// ParseTOML parses text; an error reads "line L, column C: WHAT".
Result<toml::table> ParseTOML(std::string_view text, const std::string& path);

// Where is "line L, column C" of a node, for messages.
std::string Where(const toml::node& n);

// FindKey looks a key up without regard to case; an exact match wins.
const toml::node* FindKey(const toml::table& t, std::string_view key);

// TablesOf answers the tables of an array of tables at key (none when the
// key is absent), or an error naming the key when it is not one.
Result<std::vector<const toml::table*>> TablesOf(const toml::table& t, std::string_view key);

// StringField reads an optional string field of a table entry; kind and n
// ("tool", 2) only name it in the error.
Result<std::string> StringField(const toml::table& t, std::string_view key, std::string_view kind, std::size_t n);

// Memo keeps, per file, the last result made from its bytes: files that are
// read again on every menu opening cost a read, and a parse only when their
// bytes changed.
template <typename T>
class Memo {
 public:
  Result<T> Get(const std::string& path, const std::string& bytes, const std::function<Result<T>()>& make) {
    {
      std::lock_guard lock(mu_);
      auto it = memo_.find(path);
      if (it != memo_.end() && it->second.first == bytes) return it->second.second;
    }
    Result<T> r = make();
    std::lock_guard lock(mu_);
    memo_.insert_or_assign(path, std::pair<std::string, Result<T>>(bytes, r));
    return r;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, Result<T>>> memo_;
};

}  // namespace velto::projectfile
