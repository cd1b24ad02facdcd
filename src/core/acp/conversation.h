// Conversation is what a window onto an agent needs of its session: the
// entries, the session's state and its commands, and the prompts and
// cancels it sends. The session implements it; a window holds only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/acp/transcript.h"
#include "core/base/error.h"

namespace velto::acp {

// Paste is pasted text standing in the input box as a short token.
struct Paste {
  std::string Token;
  std::string Text;
  bool operator==(const Paste&) const = default;
};

// Mention is a project file offered after "@".
struct Mention {
  std::string Name;  // relative to the project
  std::string Path;  // full path
  bool operator==(const Mention&) const = default;
};

class Conversation {
 public:
  virtual ~Conversation() = default;
  // EntriesChanged copies the entries changed since known (see
  // Transcript::ChangedSince) and answers the entry count.
  virtual std::size_t EntriesChanged(std::uint64_t& known,
                                     std::vector<std::pair<std::size_t, Entry>>& changed) const = 0;
  virtual std::string AgentName() const = 0;
  virtual bool Ready() const = 0;
  virtual bool Running() const = 0;
  virtual std::optional<Error> Err() const = 0;
  virtual std::vector<Command> Commands() const = 0;
  virtual void PromptWith(const std::string& text, const std::vector<Paste>& pastes,
                          const std::vector<Mention>& mentions) = 0;
  virtual void Cancel() = 0;
};

}  // namespace velto::acp
