#include "core/acp/transcript.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/jsonrpc/parse.h"

namespace velto::acp {

namespace {

using json = nlohmann::json;

std::optional<json> parse(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  auto j = jsonrpc::ParseJSON(raw);
  if (!j) return std::nullopt;
  return std::move(*j);
}

std::string textOf(const json& block) {
  if (!block.is_object()) return "";
  auto it = block.find("text");
  if (it == block.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A tool call update's output: the texts of its content, or "edited PATH"
// for a diff without text.
std::string outputOf(std::string_view raw) {
  // An item's own text wins over its diff line, and items with neither are skipped. A text "ok"
  // followed by a diff of /a gives "ok\nedited /a".
  auto j = parse(raw);
  if (!j || !j->is_array()) return "";
  std::string out;
  bool any = false;
  for (const json& item : *j) {
    if (!item.is_object()) continue;
    std::string piece;
    if (auto c = item.find("content"); c != item.end()) piece = textOf(*c);
    if (piece.empty()) {
      auto type = item.find("type");
      auto path = item.find("path");
      if (type != item.end() && type->is_string() && *type == "diff" && path != item.end() && path->is_string() &&
          !path->get<std::string>().empty()) {
        piece = "edited " + path->get<std::string>();
      }
    }
    if (piece.empty()) continue;
    if (any) out += '\n';
    out += piece;
    any = true;
  }
  return out;
}

// plainNumber writes a double in plain decimal with the shortest digits that
// read back exactly, never with an exponent.
std::string plainNumber(double d) {
  // fmt prints the shortest digits that read back, but may use an exponent, which is undone by
  // moving the point. For 1.5e-07 the digits are 15 and pointAt is 1 - 7 = -6, giving 0.00000015;
  // for 1e+20 pointAt is 21, so 20 zeros follow the 1.
  std::string s = fmt::format("{}", d);
  std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  int exp = std::stoi(s.substr(e + 1));
  std::string mant = s.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::size_t dot = mant.find('.');
  std::string digits = mant;
  int pointAt = static_cast<int>(mant.size());
  if (dot != std::string::npos) {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    pointAt = static_cast<int>(dot);
  }
  pointAt += exp;
  std::string out;
  if (pointAt <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (pointAt >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(pointAt)) + "." + digits.substr(static_cast<std::size_t>(pointAt));
  }
  return neg ? "-" + out : out;
}

const std::map<std::string, std::string, std::less<>>& fenceAliases() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"golang", "go"},       {"sh", "bash"},   {"shell", "bash"},      {"zsh", "bash"},
      {"console", "bash"},    {"js", "javascript"}, {"mjs", "javascript"}, {"yml", "yaml"},
      {"md", "markdown"},     {"docker", "dockerfile"}, {"containerfile", "dockerfile"},
  };
  return m;
}

syntax::Language fenceLanguage(std::string_view info) {
  if (info.empty()) return "";
  std::string name(info);
  if (auto it = fenceAliases().find(name); it != fenceAliases().end()) name = it->second;
  return syntax::Find(name) ? name : "";
}

// A region is a number shared by rows that belong together. With startsBlock the first row takes a
// new one and the rest follow it; otherwise the rows join the latest region. With regions at 1,
// the first way gives region 1 and leaves regions at 2, the second gives region 0.
void prose(std::vector<Line>& out, std::string_view text, const std::string& style, int width, int region,
           bool startsBlock, int& regions) {
  // Nothing to say gives no rows (a tool call without output is its heading).
  if (width <= 2 || text.empty()) return;
  bool first = true;
  for (auto& l : Wrap(text, width - 2)) {
    int r = region;
    if (first && startsBlock) r = regions++;
    else r = regions - 1;
    out.push_back(Line{"  " + l, style, {}, r});
    first = false;
  }
}

}  // namespace

// The length itself records a cut: uncut text has at most kEntryLimit bytes, while cut text has
// kEntryLimit plus the marker. Text of exactly kEntryLimit bytes is still whole, and the next
// addition to it appends just the marker.
void appendLimited(std::string& text, std::string_view add) {
  if (text.size() > kEntryLimit) return;  // already cut: the marker stays last
  if (text.size() + add.size() <= kEntryLimit) {
    text.append(add);
    return;
  }
  text.append(add.substr(0, kEntryLimit - text.size()));
  text.append(kTruncated);
}

Entry& Transcript::append(Entry e) {
  entries_.push_back(std::move(e));
  touch(entries_.back());
  return entries_.back();
}

// e must be an element of entries_, since its index comes from its address. byRev_ keeps one key
// per entry: after entries 0 and 1 get revisions 1 and 2, touching entry 0 leaves 2 for entry 1
// and 3 for entry 0. Rev 0 marks an entry not yet stamped.
void Transcript::touch(Entry& e) {
  std::size_t index = static_cast<std::size_t>(&e - entries_.data());
  if (e.Rev) byRev_.erase(e.Rev);
  e.Rev = ++rev_;
  byRev_.emplace(e.Rev, index);
}

void Transcript::AddUser(const std::string& speaker, const std::string& text) {
  // Ends the running message, so the agent's next chunk starts an entry of its own below this one.
  open_ = false;
  Entry e;
  e.Kind = EntryKind::EntryUser;
  e.Speaker = speaker;
  appendLimited(e.Text, text);
  append(std::move(e));
}

void Transcript::AddNotice(const std::string& text) {
  open_ = false;
  Entry e;
  e.Kind = EntryKind::EntryNotice;
  appendLimited(e.Text, text);
  append(std::move(e));
}

void Transcript::chunk(EntryKind kind, const std::string& speaker, const Update& u) {
  auto block = parse(u.Content);
  if (!block) return;
  std::string text = textOf(*block);
  if (text.empty()) return;
  // While open_ is set the last entry is the message being streamed, because the other paths that
  // append clear it first. A chunk of another kind starts a new entry.
  if (open_ && openKind_ == kind && !entries_.empty()) {
    appendLimited(entries_.back().Text, text);
    touch(entries_.back());
    return;
  }
  Entry e;
  e.Kind = kind;
  e.Speaker = speaker;
  appendLimited(e.Text, text);
  append(std::move(e));
  open_ = true;
  openKind_ = kind;
}

// Empty fields mean no change. Status, title and detail replace the old values, but output is
// added below the earlier output.
void Transcript::fold(Entry& e, const Update& u) {
  if (!u.Status.empty()) e.Status = u.Status;
  if (!u.Title.empty()) e.Speaker = u.Title;
  if (std::string s = summarise(u.RawInput); !s.empty()) e.Detail = s;
  if (std::string out = outputOf(u.Content); !out.empty()) {
    if (!e.Text.empty()) appendLimited(e.Text, "\n");
    appendLimited(e.Text, out);
  }
  touch(e);
}

void Transcript::toolCall(const Update& u, bool update) {
  Entry* found = nullptr;
  if (!u.ToolCallID.empty()) {
    if (auto it = tools_.find(u.ToolCallID); it != tools_.end()) found = &entries_[it->second];
  }
  // An update to a known call leaves open_ alone, so text streamed after it still extends the same
  // message. An update with an unknown id goes on and creates the entry.
  if (update && found) {
    fold(*found, u);
    return;
  }
  open_ = false;
  if (!found) {
    Entry e;
    e.Kind = EntryKind::EntryTool;
    e.Speaker = u.Title;
    e.ToolCallID = u.ToolCallID;
    e.Status = u.Status.empty() ? "pending" : u.Status;
    found = &append(std::move(e));
    // The first entry of an id is the one its updates go to.
    if (!u.ToolCallID.empty()) tools_.emplace(u.ToolCallID, entries_.size() - 1);
  }
  fold(*found, u);
}

bool Transcript::Apply(const Update& u) {
  const std::string& k = u.SessionUpdate;
  if (k == "agent_message_chunk") {
    chunk(EntryKind::EntryAgent, agentName_, u);
  } else if (k == "agent_thought_chunk") {
    chunk(EntryKind::EntryThought, agentName_, u);
  } else if (k == "user_message_chunk") {
    chunk(EntryKind::EntryUser, "", u);
  } else if (k == "tool_call") {
    toolCall(u, false);
  } else if (k == "tool_call_update") {
    toolCall(u, true);
  } else if (k == "plan") {
    open_ = false;
    // A new plan replaces the one already shown, at its old place, so the transcript holds at most
    // one plan entry.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->Kind == EntryKind::EntryPlan) {
        it->Plan = u.Entries;
        touch(*it);
        return true;
      }
    }
    Entry e;
    e.Kind = EntryKind::EntryPlan;
    e.Plan = u.Entries;
    append(std::move(e));
  } else if (k == "usage_update" || k == "available_commands_update" || k == "current_mode_update") {
    // Kept by the session; nothing to show.
  } else {
    return false;
  }
  return true;
}

// Returns entries in the order of their latest change, not by index; one that changed many times
// comes once, in its present state. Starting with known at 0 gives all entries.
std::vector<std::pair<std::size_t, Entry>> Transcript::ChangedSince(std::uint64_t& known) const {
  std::vector<std::pair<std::size_t, Entry>> out;
  for (auto it = byRev_.upper_bound(known); it != byRev_.end(); ++it) out.emplace_back(it->second, entries_[it->second]);
  known = rev_;
  return out;
}

std::string summarise(std::string_view rawInput) {
  auto j = parse(rawInput);
  if (!j || !j->is_object()) return "";
  for (const char* key : {"cmd", "command", "path", "file_path", "pattern", "query", "url"}) {
    auto it = j->find(key);
    if (it == j->end()) continue;
    std::string v;
    if (it->is_string()) {
      v = it->get<std::string>();
    } else if (it->is_boolean()) {
      v = it->get<bool>() ? "true" : "false";
    } else if (it->is_number_integer() || it->is_number_unsigned()) {
      v = it->dump();
    } else if (it->is_number_float()) {
      v = plainNumber(it->get<double>());
    }
    if (!v.empty()) return std::string(TrimSpace(unicode::OneLine(v)));
  }
  return "";
}

std::vector<Block> SplitBlocks(std::string_view text) {
  std::vector<Block> out;
  std::vector<std::string_view> lines;
  bool inFence = false;
  syntax::Language lang;
  auto flush = [&](bool code) {
    if (lines.empty()) return;
    Block b;
    b.Code = code;
    if (code) b.Language = lang;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) b.Text += '\n';
      b.Text += lines[i];
    }
    out.push_back(std::move(b));
    lines.clear();
  };
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    std::string_view t = TrimSpace(line);
    // Trimming first lets indented fences count. Inside a fence a line beginning with three
    // backticks closes it, whatever follows them.
    if (t.size() >= 3 && t.starts_with("```")) {
      if (!inFence) {
        flush(false);
        lang = fenceLanguage(LowerASCII(TrimSpace(t.substr(3))));
        inFence = true;
      } else {
        flush(true);
        inFence = false;
      }
    } else {
      lines.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // A fence still open at the end counts as code, so a block is shown as such while its last lines
  // are still being streamed.
  flush(inFence);
  return out;
}

std::vector<Line> entryLines(const Entry& e, const std::string& agentName, int width, int& regions) {
  std::vector<Line> out;
  regions = 1;  // the first row's region is 0
  auto heading = [&](std::string text, std::string style) { out.push_back(Line{std::move(text), std::move(style), {}, 0}); };
  switch (e.Kind) {
    case EntryKind::EntryUser:
      heading("\u2023 " + (e.Speaker.empty() ? std::string("You") : e.Speaker), "syntax.keyword");
      prose(out, e.Text, "", width, 0, false, regions);
      break;
    case EntryKind::EntryAgent: {
      heading("\u2023 " + (e.Speaker.empty() ? agentName : e.Speaker), "syntax.keyword");
      for (const Block& b : SplitBlocks(e.Text)) {
        if (!b.Code) {
          prose(out, b.Text, "", width, 0, true, regions);
          continue;
        }
        std::string text = b.Text;
        std::size_t p = 0;
        while ((p = text.find("\r\n", p)) != std::string::npos) text.erase(p, 1);
        std::vector<std::string_view> lines = SplitLines(text);
        std::vector<syntax::Spans> spans;
        if (!b.Language.empty()) spans = syntax::Highlight(b.Language, text + "\n");
        int region = regions++;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          Line l{"  " + std::string(lines[i]), "", {}, region};
          if (i < spans.size()) {
            for (syntax::Span s : spans[i]) {
              s.Start += 2;
              s.End += 2;
              l.Spans.push_back(s);
            }
          }
          out.push_back(std::move(l));
        }
      }
      break;
    }
    case EntryKind::EntryThought:
      heading("\u2023 thinking", "syntax.comment");
      prose(out, e.Text, "syntax.comment", width, 0, false, regions);
      break;
    case EntryKind::EntryTool: {
      std::string h = "\u2023 " + (e.Speaker.empty() ? std::string("tool") : e.Speaker);
      if (!e.Detail.empty()) h += "  " + e.Detail;
      const char* mark = e.Status == "completed" ? "\u2713 done"
                         : e.Status == "failed"  ? "\u2717 failed"
                         : e.Status == "in_progress" ? "\u2026 running"
                                                     : "\u2026 waiting";
      h += std::string("  ") + mark;
      heading(unicode::Cut(h, width), e.Status == "failed" ? "diagnostic.error" : "syntax.type");
      prose(out, e.Text, "syntax.comment", width, 0, true, regions);
      break;
    }
    case EntryKind::EntryPlan:
      heading("\u2023 plan", "syntax.keyword");
      for (const PlanEntry& p : e.Plan) {
        const char* mark = p.Status == "completed" ? "[x]" : p.Status == "in_progress" ? "[~]" : "[ ]";
        std::string item = std::string("  ") + mark + " " + std::string(TrimSpace(unicode::OneLine(p.Content)));
        out.push_back(Line{unicode::Cut(item, width), "syntax.comment", {}, 0});
      }
      break;
    case EntryKind::EntryNotice:
      regions = 0;
      prose(out, e.Text, "diagnostic.error", width, 0, true, regions);
      if (regions == 0) regions = 1;
      break;
  }
  return out;
}

std::vector<Line> Lines(const std::vector<Entry>& entries, const std::string& agentName, int width) {
  std::vector<Line> out;
  int next = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The blank row between entries has a region of its own: two entries with two regions each get
    // 0-1 and 3-4, and the row between them 2.
    if (i > 0) out.push_back(Line{"", "", {}, next++});
    int regions = 0;
    std::vector<Line> rows = entryLines(entries[i], agentName, width, regions);
    for (auto& r : rows) {
      r.Region += next;
      out.push_back(std::move(r));
    }
    next += regions;
  }
  return out;
}

// changed must name the entries added since the last call: a new one that is left out has no rows.
// A new width or agent name, or a lower count, lays out the whole list again.
void Rendered::Update(std::vector<std::pair<std::size_t, Entry>> changed, std::size_t count,
                      const std::string& agentName, int width) {
  bool all = width != width_ || agentName != agentName_;
  width_ = width;
  agentName_ = agentName;
  if (count < entries_.size()) {
    entries_.resize(count);
    all = true;
  }
  entries_.resize(count);
  std::size_t first = all ? 0 : count;
  for (auto& [i, e] : changed) {
    if (i >= count) continue;
    entries_[i].entry = std::move(e);
    first = std::min(first, i);
    if (!all) {
      entries_[i].rows = entryLines(entries_[i].entry, agentName_, width_, entries_[i].regions);
    }
  }
  if (all) {
    for (auto& r : entries_) r.rows = entryLines(r.entry, agentName_, width_, r.regions);
  }
  reindex(first);
}

// Entries before from must have valid offsets, as counting resumes behind entry from - 1. With 3,
// 2 and 4 rows the starts are 0, 3 and 6 and the total is 11: from the second entry on, an entry's
// start is its separator row.
void Rendered::reindex(std::size_t from) {
  starts_.resize(entries_.size());
  regions_.resize(entries_.size());
  if (from > entries_.size()) from = entries_.size();
  int row = from == 0 ? 0 : starts_[from - 1] + static_cast<int>(entries_[from - 1].rows.size()) + (from - 1 > 0 ? 1 : 0);
  int region = from == 0 ? 0 : regions_[from - 1] + entries_[from - 1].regions + (from - 1 > 0 ? 1 : 0);
  for (std::size_t i = from; i < entries_.size(); ++i) {
    starts_[i] = row;  // the separator row (i > 0) comes first
    regions_[i] = region;
    row += static_cast<int>(entries_[i].rows.size()) + (i > 0 ? 1 : 0);
    region += entries_[i].regions + (i > 0 ? 1 : 0);
  }
  total_ = row;
}

// Needs 0 <= row < total_. The last start not above row wins: with starts 0, 3 and 6, row 5
// belongs to entry 1.
std::size_t Rendered::locate(int row) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

Line Rendered::Row(int i) const {
  if (i < 0 || i >= total_) return {};
  std::size_t e = locate(i);
  int off = i - starts_[e];
  int region = regions_[e];
  // From the second entry on, offset 0 is the separator, and the entry's own rows and regions are
  // shifted by one.
  if (e > 0) {
    if (off == 0) return Line{"", "", {}, region};
    --off;
    ++region;
  }
  Line l = entries_[e].rows[static_cast<std::size_t>(off)];
  l.Region += region;
  return l;
}

// Gives the same number as Row(i).Region without copying the row, except that a row outside the
// list gives -1. The two must be kept in step.
int Rendered::Region(int i) const {
  if (i < 0 || i >= total_) return -1;
  std::size_t e = locate(i);
  int off = i - starts_[e];
  if (e > 0) {
    if (off == 0) return regions_[e];
    return regions_[e] + 1 + entries_[e].rows[static_cast<std::size_t>(off - 1)].Region;
  }
  return entries_[e].rows[static_cast<std::size_t>(off)].Region;
}

}  // namespace velto::acp
