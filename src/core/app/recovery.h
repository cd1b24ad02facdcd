// Recovery keeps the unsaved text of every modified buffer when the editor
// is told to end before the user could save (a hang-up, a termination
// request, a terminal that went away), and offers it back when such a file
// is next opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/base/error.h"

namespace velto::app {

class Recovery {
 public:
  Recovery(Host& host, Documents& documents);
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  // Kept says where one buffer's unsaved text went: Name is its file's path
  // (empty for a buffer with no file yet), File the recovery file, or Err
  // why it could not be kept.
  struct Kept {
    std::string Name;
    std::string File;
    std::optional<Error> Err;
  };
  // KeepUnsaved writes every modified editor buffer to a recovery file.
  std::vector<Kept> KeepUnsaved();

 private:
  // offer asks whether to take back the text kept for the file the view has
  // just opened, if any: Yes puts it in the buffer as an unsaved edit, No
  // throws it away, Cancel leaves it for the next time.
  void offer(editor::View& view);

  Host& host_;
};

}  // namespace velto::app
