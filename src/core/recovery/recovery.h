// Recovery files: the unsaved text of a buffer, kept when the editor is
// told to end (a hang-up, a termination request) and offered back when that
// file is next opened. They live in a directory that only the user can
// enter (0700), each file readable only by the user (0600): unsaved text
// may hold anything.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace velto::recovery {

// Recovery files are read back up to this size.
inline constexpr std::size_t MaxBytes = std::size_t{1} << 30;

// Write keeps text (the bytes a save would write) as the unsaved state of
// the file at path, which the caller has made canonical, in dir (created
// with its missing parents when needed). It answers the recovery file's
// path; a newer Write for the same path replaces the older file. With an
// empty path (a buffer that has no file yet) the text is kept as it is in a
// new file of its own, "Untitled-DATE-TIME-N.txt", to be opened by hand.
Result<std::string> Write(const std::string& dir, const std::string& path, std::string_view text);

struct Entry {
  std::string File;        // the recovery file
  std::string Text;        // the unsaved text
  std::time_t Written = 0;  // when it was kept
};

// Find answers the text kept in dir for the file at path (canonical), if
// there is one: only from a regular file of this user's that nobody else
// may write, holding that path's mark. A file that cannot be read is
// reported as an error.
Result<std::optional<Entry>> Find(const std::string& dir, const std::string& path);

// Remove deletes a recovery file that Find answered.
Status Remove(const Entry& e);

// FileName is the name of the recovery file for path: its base name (cut
// to a sensible length) and a hash of the whole path, so that files of the
// same name in different directories keep apart.
std::string FileName(const std::string& path);

}  // namespace velto::recovery
