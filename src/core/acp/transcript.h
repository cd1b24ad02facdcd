// The transcript of one agent conversation: its entries, how the agent's
// session updates change them, and their rendering into styled rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax/syntax.h"

namespace velto::acp {

enum class EntryKind : int { EntryUser = 0, EntryAgent, EntryThought, EntryTool, EntryPlan, EntryNotice };

struct PlanEntry {
  std::string Content;
  std::string Priority;
  std::string Status;
  bool operator==(const PlanEntry&) const = default;
};

struct Entry {
  EntryKind Kind = EntryKind::EntryUser;
  std::string Speaker;
  std::string Text;
  std::string ToolCallID;
  std::string Status;
  std::string Detail;
  std::vector<PlanEntry> Plan;
  // Rev changes whenever the entry does, so renderings can be kept.
  std::uint64_t Rev = 0;
};

struct CommandInput {
  std::string Hint;
};

// Command is one of the agent's slash commands.
struct Command {
  std::string Name;
  std::string Description;
  bool HasInput = false;
  CommandInput Input;
  bool TakesInput() const { return HasInput; }
  std::string Hint() const { return HasInput ? Input.Hint : ""; }
};

// Update is the update object of a session/update notification. Content and
// RawInput hold raw JSON text, empty when absent.
struct Update {
  std::string SessionUpdate;
  std::string Content;
  std::string ToolCallID;
  std::string Title;
  std::string Kind;
  std::string Status;
  std::string RawInput;
  std::vector<PlanEntry> Entries;
  std::vector<Command> AvailableCommands;
  std::int64_t Used = 0;
  std::int64_t Size = 0;
};

// Line is one rendered row.
struct Line {
  std::string Text;
  std::string Style;  // a theme key; empty: the window's body style
  syntax::Spans Spans;
  int Region = 0;
};

struct Block {
  syntax::Language Language;
  bool Code = false;
  std::string Text;
};

inline constexpr std::size_t kEntryLimit = 1 << 20;
inline constexpr std::string_view kTruncated = "\n\u2026 (truncated)";

// Transcript keeps no lock: its session guards it.
class Transcript {
 public:
  void AddUser(const std::string& speaker, const std::string& text);
  void AddNotice(const std::string& text);
  void SetAgentName(std::string name) { agentName_ = std::move(name); }
  const std::string& AgentName() const { return agentName_; }
  std::size_t Len() const { return entries_.size(); }
  // Apply answers whether the update's kind is one the transcript knows.
  bool Apply(const Update& u);
  const std::vector<Entry>& Entries() const { return entries_; }
  // ChangedSince copies the entries changed after revision known (with
  // their indexes) and brings known up to date; it costs what changed.
  std::vector<std::pair<std::size_t, Entry>> ChangedSince(std::uint64_t& known) const;

 private:
  Entry& append(Entry e);
  void touch(Entry& e);
  void chunk(EntryKind kind, const std::string& speaker, const Update& u);
  void toolCall(const Update& u, bool update);
  void fold(Entry& e, const Update& u);

  std::vector<Entry> entries_;
  std::string agentName_;
  bool open_ = false;
  EntryKind openKind_ = EntryKind::EntryUser;
  std::uint64_t rev_ = 0;
  std::map<std::uint64_t, std::size_t> byRev_;  // each entry's last revision
  std::map<std::string, std::size_t> tools_;     // tool call entries by id
};

// appendLimited joins add to text, keeping at most the entry limit and the
// truncation marker.
void appendLimited(std::string& text, std::string_view add);

std::vector<Block> SplitBlocks(std::string_view text);
// summarise gives the one-line summary of a tool call's raw input (JSON).
std::string summarise(std::string_view rawInput);
// Lines renders entries for a text width.
std::vector<Line> Lines(const std::vector<Entry>& entries, const std::string& agentName, int width);
// entryLines renders one entry with regions counted from 0 (its heading);
// regions answers how many region numbers it used.
std::vector<Line> entryLines(const Entry& e, const std::string& agentName, int width, int& regions);

// Rendered keeps the rows of each entry between frames, so a frame costs
// the entries that changed, not the whole conversation.
class Rendered {
 public:
  // Update takes the changed entries (from ChangedSince) and the total
  // count; a new width or agent name renders everything again.
  void Update(std::vector<std::pair<std::size_t, Entry>> changed, std::size_t count, const std::string& agentName,
              int width);
  int Rows() const { return total_; }
  // Row answers one row with its region numbered across the transcript.
  Line Row(int i) const;
  // Region is the region number of row i.
  int Region(int i) const;
  bool Empty() const { return entries_.empty(); }
  void Reset() { entries_.clear(); starts_.clear(); total_ = 0; width_ = -1; }

 private:
  struct rendered {
    Entry entry;
    std::vector<Line> rows;  // separator included for every entry but the first
    int regions = 0;
  };
  std::size_t locate(int row) const;
  void reindex(std::size_t from);

  std::vector<rendered> entries_;
  std::vector<int> starts_;   // first row of each entry
  std::vector<int> regions_;  // first region number of each entry
  int total_ = 0;
  int width_ = -1;
  std::string agentName_;
};

}  // namespace velto::acp
