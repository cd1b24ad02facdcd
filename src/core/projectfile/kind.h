// Kind is one kind of project file (settings, tools, snippets, agents): a
// file name, a template and a decoder. It gives, once for every kind,
// where the project's file and the user's own lie, whether the project has
// one, loading one and writing a first one from the template. Every file is
// read through the bounded regular-file reader: a project is a stranger's,
// and a FIFO or a huge file in place of one of its files gives an error at
// once instead of holding up the editor.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/path.h"
#include "core/profile/profile.h"
#include "core/projectfile/projectfile.h"
#include "core/projectfile/read.h"

namespace velto::projectfile {

template <typename T>
class Kind {
 public:
  struct Spec {
    std::string Name;                                  // "tools.toml"
    std::string profile::Templates::*Template = nullptr;  // the text of a first file
    // Decode makes a T of a file's text; its errors name the file (path).
    std::function<Result<T>(std::string_view text, const std::string& path)> Decode;
    // UserDir is where the user's own file of this kind lives (empty when
    // there is no such directory); unset, the kind has only project files.
    std::function<std::string(const profile::Profile&)> UserDir;
    Error Exists;  // what Create answers when the project has the file
  };
  explicit Kind(Spec s) : spec_(std::move(s)) {}
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;

  std::string Path(const std::string& projectDir, const profile::Profile& p) const {
    return path::Join({projectDir, p.ProjectDir(), spec_.Name});
  }
  // UserPath is the user's own file, or empty without a user directory.
  std::string UserPath(const profile::Profile& p) const {
    std::string dir = spec_.UserDir ? spec_.UserDir(p) : std::string();
    return dir.empty() ? std::string() : path::Join(dir, spec_.Name);
  }
  // Exists: the project's file is there and a regular file.
  bool Exists(const std::string& projectDir, const profile::Profile& p) const {
    struct stat st;
    return ::stat(Path(projectDir, p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // Load decodes the file at file, nothing when there is none. What a file
  // decodes to is kept with its bytes: read again unchanged (menus read
  // their files on every opening), it is not decoded again.
  Result<std::optional<T>> Load(const std::string& file) const {
    auto text = ReadFile(file);
    if (!text) {
      if (Is(text.error(), ErrNotExist)) return std::optional<T>();
      return Fail(Wrap(text.error(), "reading {}", file));
    }
    auto got = memo_.Get(file, *text, [&] { return spec_.Decode(*text, file); });
    if (!got) return Fail(got.error());
    return std::optional<T>(std::move(*got));
  }
  // Create writes the template, filled with fills when there are any, as
  // the project's first file; the path comes back whatever happens, with
  // the Exists error when the project has one already.
  std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p,
                                        const std::vector<std::string>& fills = {}) const {
    std::string file = Path(projectDir, p);
    if (Exists(projectDir, p)) return {file, Fail(Error(spec_.Exists.Text() + ": " + file, spec_.Exists))};
    const std::string& text = p.Templates.*spec_.Template;
    return {file, Write(file, fills.empty() ? text : profile::Fill(text, fills))};
  }

 private:
  Spec spec_;
  mutable Memo<T> memo_;
};

}  // namespace velto::projectfile
