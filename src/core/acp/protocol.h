// The protocol's pieces that need no connection: prompt content blocks,
// file slices, MIME types, decoding the agent's updates, and the permission
// questions with their once-only answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/acp/conversation.h"
#include "core/acp/transcript.h"
#include "core/base/error.h"

namespace velto::acp {

inline constexpr int kProtocolVersion = 1;

struct PermissionOption {
  std::string OptionId;
  std::string Name;
  std::string Kind;
  bool operator==(const PermissionOption&) const = default;
};

// Permission is one question the agent waits on. Only its first answer is
// sent; the reply function sends it without waiting on the connection.
class Permission {
 public:
  using Reply = std::function<void(const std::string& outcome, const std::string& optionId)>;
  Permission(std::string title, std::string detail, std::vector<PermissionOption> options, Reply reply)
      : Title(std::move(title)), Detail(std::move(detail)), Options(std::move(options)), reply_(std::move(reply)) {}

  void Answer(const std::string& optionId) { send("selected", optionId); }
  void Cancel() { send("cancelled", ""); }
  // Dismiss answers a question closed without a choice: with its reject
  // option if it has one, else "cancelled"; never with an allow.
  void Dismiss();
  bool Answered() const { return answered_; }
  // RejectOption is the first option of kind "reject_once", else the first
  // of kind "reject_always", else empty.
  std::string RejectOption() const;
  // Owner tells which session asked, so closing one window answers only its
  // own questions.
  const void* Owner = nullptr;

  const std::string Title;
  const std::string Detail;
  const std::vector<PermissionOption> Options;

 private:
  void send(const std::string& outcome, const std::string& optionId) {
    if (answered_.exchange(true)) return;
    if (reply_) reply_(outcome, optionId);
  }
  Reply reply_;
  std::atomic<bool> answered_{false};
};

// slice cuts file content to the lines an agent asked for.
std::string slice(const std::string& content, std::optional<long long> line, std::optional<long long> limit);
// mimeType is the MIME type of a file name by its extension.
std::string mimeType(const std::string& path);
// contentBlocks builds a prompt's blocks from its text and mentioned files;
// read gives a file's text for embedding (or fails).
nlohmann::json contentBlocks(const std::string& text, const std::vector<Mention>& mentions, bool embeds,
                             const std::function<Result<std::string>(const std::string&)>& read);
// replacePastes puts each paste's text in place of its token in every text block.
void replacePastes(nlohmann::json& blocks, const std::vector<Paste>& pastes);
// decodeUpdate reads the update object of a session/update notification.
Result<Update> decodeUpdate(const nlohmann::json& params);
// updateKind reads only the kind of a notification's update.
std::optional<std::string> updateKind(const nlohmann::json& params);

}  // namespace velto::acp
