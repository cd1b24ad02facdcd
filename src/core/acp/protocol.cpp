/*
 * Turns prompt text and files into the JSON sent to the agent, and the agent's JSON into plain
 * structs. On the way out, contentBlocks cuts the text at its mentions and asks mimeType for each
 * file's type, and replacePastes then fills in the text blocks. On the way in, decodeUpdate checks
 * types field by field and stops at the first wrong one, while updateKind can still name an update
 * that decodeUpdate refused. The state kept between calls is two extension tables, each built once
 * on first use.
 */
#include "core/acp/protocol.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::acp {

namespace {

using json = nlohmann::json;

// mimeType looks here before the system table, so these extensions give the same type on every
// machine. Keys are lower case with their dot.
const std::map<std::string, std::string, std::less<>>& builtinTypes() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {".go", "text/x-go"},       {".rs", "text/x-rust"},        {".py", "text/x-python"},
      {".mbt", "text/x-moonbit"}, {".golo", "text/x-golo"},      {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".ts", "text/typescript"},   {".md", "text/markdown"},
      {".toml", "application/toml"}, {".yaml", "application/yaml"}, {".yml", "application/yaml"},
      {".json", "application/json"}, {".sh", "text/x-shellscript"}, {".txt", "text/plain"},
  };
  return m;
}

// systemTypes is the platform's extension table (/etc/mime.types).
const std::map<std::string, std::string>& systemTypes() {
  // The file is read once, on the first lookup that needs it. If it cannot be opened, the loop
  // ends at once and the table stays empty.
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> out;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ss(line);
      std::string type, ext;
      // A line holds a type and then its extensions. A type with no extension adds nothing, and
      // emplace keeps the first type when an extension comes up again.
      ss >> type;
      while (ss >> ext) out.emplace("." + ext, type);
    }
    return out;
  }();
  return m;
}

// Field readers that fail on a value of the wrong type, as a strict decoder does.
Status str(const json& o, const char* key, std::string& out, const std::string& where) {
  auto it = o.find(key);
  // Missing and null both count as success and leave out untouched, so the caller's default
  // stands.
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(Errorf("{}.{}: want a string, got {}", where, key, it->type_name()));
  out = it->get<std::string>();
  return {};
}

Status int64(const json& o, const char* key, std::int64_t& out, const std::string& where) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  // A number written with a fraction, such as 5.0, is a float to the JSON library and is refused.
  if (!it->is_number_integer()) return Fail(Errorf("{}.{}: want an integer, got {}", where, key, it->type_name()));
  out = it->get<std::int64_t>();
  return {};
}

}  // namespace

std::string Permission::RejectOption() const {
  // The kinds are the outer loop, so a reject_once late in the list still wins over a
  // reject_always at its start.
  for (const char* kind : {"reject_once", "reject_always"})
    for (const auto& o : Options)
      if (o.Kind == kind) return o.OptionId;
  return "";
}

void Permission::Dismiss() {
  // An option with an empty id looks the same as no option here, and the question is cancelled.
  if (std::string r = RejectOption(); !r.empty()) return Answer(r);
  Cancel();
}

std::string slice(const std::string& content, std::optional<long long> line, std::optional<long long> limit) {
  // With neither bound the content goes back byte for byte, CRLF included. With either one, line
  // ends become plain LF.
  if (!line && !limit) return content;
  std::string text = content;
  // Erasing the CR leaves p on the LF, so the search goes on from there. A CR without an LF after
  // it is kept.
  for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos;) text.erase(p, 1);
  std::vector<std::string_view> lines = SplitLines(text);
  long long n = static_cast<long long>(lines.size());
  long long first = line && *line > 0 ? std::min(*line - 1, n) : 0;
  long long end = n;
  // A negative limit sets no bound, while 0 gives nothing.
  if (limit && *limit >= 0 && first + *limit < end) end = first + *limit;
  if (first >= end) return "";
  std::string out;
  for (long long i = first; i < end; ++i) {
    out.append(lines[static_cast<std::size_t>(i)]);
    // The last line gets a newline too, even if the file had none there.
    out += '\n';
  }
  return out;
}

std::string mimeType(const std::string& p) {
  // Base comes first so that a dot in a directory name is not taken for an extension: "/p.d/noext"
  // has none. Lower case makes "a.JS" match ".js".
  std::string ext = LowerASCII(path::Ext(path::Base(p)));
  if (ext.empty()) return "text/plain";
  if (auto it = builtinTypes().find(ext); it != builtinTypes().end()) return it->second;
  if (auto it = systemTypes().find(ext); it != systemTypes().end()) {
    // Parameters after a semicolon are cut off; without one, find gives npos and substr keeps the
    // whole type.
    std::string t = it->second.substr(0, it->second.find(';'));
    t = std::string(TrimSpace(t));
    if (!t.empty()) return t;
  }
  return "text/plain";
}

json contentBlocks(const std::string& text, const std::vector<Mention>& mentions, bool embeds,
                   const std::function<Result<std::string>(const std::string&)>& read) {
  json blocks = json::array();
  std::string pending;
  // Text collects in pending until a mention or the end. The empty check keeps a prompt that
  // starts with a mention from getting an empty text block.
  auto flush = [&] {
    if (pending.empty()) return;
    blocks.push_back({{"type", "text"}, {"text", pending}});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@') {
      const Mention* best = nullptr;
      for (const auto& m : mentions) {
        std::string_view rest = std::string_view(text).substr(i + 1);
        if (m.Name.empty() || !rest.starts_with(m.Name)) continue;
        std::size_t after = i + 1 + m.Name.size();
        // A name counts only when the text ends or a space, tab or newline follows. So
        // "@src/a.jsx" is no mention of "src/a.js", and neither is "@src/a.js,".
        if (after < text.size() && text[after] != ' ' && text[after] != '\t' && text[after] != '\n') continue;
        // The longest name wins, since one name may begin another: with "a" and "a b" offered, "@a
        // b" matches both. On a tie the earlier mention stays.
        if (!best || m.Name.size() > best->Name.size()) best = &m;
      }
      if (best) {
        flush();
        std::string uri = "file://" + best->Path;
        std::string mime = mimeType(best->Path);
        std::optional<std::string> body;
        if (embeds) {
          // Without a reader, or when reading fails, body stays unset and the file goes out as a
          // link.
          auto got = read ? read(best->Path) : Result<std::string>(Fail(Error("no reader")));
          if (got) body = std::move(*got);
        }
        // This tests whether there is a body, not whether it has text, so an empty file is still
        // embedded.
        if (body) {
          blocks.push_back({{"type", "resource"}, {"resource", {{"uri", uri}, {"mimeType", mime}, {"text", *body}}}});
        } else {
          blocks.push_back({{"type", "resource_link"}, {"uri", uri}, {"name", best->Name}, {"mimeType", mime}});
        }
        // Steps over the '@' and the name only; the blank after them opens the next text block.
        i += 1 + best->Name.size();
        continue;
      }
    }
    // An '@' that matched no mention ends up here as ordinary text.
    pending += text[i++];
  }
  flush();
  return blocks;
}

// Must run after contentBlocks, so that an "@name" inside pasted text is not taken for a mention.
// Embedded files and links are left alone.
void replacePastes(json& blocks, const std::vector<Paste>& pastes) {
  for (auto& b : blocks) {
    if (b.value("type", "") != "text") continue;
    std::string t = b["text"].get<std::string>();
    for (const auto& p : pastes) {
      // An empty token would be found at every position without from moving on, and the loop would
      // not end.
      if (p.Token.empty()) continue;
      std::string out;
      std::size_t from = 0, at;
      while ((at = t.find(p.Token, from)) != std::string::npos) {
        out.append(t, from, at - from);
        out += p.Text;
        // The search goes on behind the token in t while the result grows in out, so a paste that
        // contains its own token is not expanded again.
        from = at + p.Token.size();
      }
      out.append(t, from, std::string::npos);
      t = std::move(out);
    }
    b["text"] = t;
  }
}

std::optional<std::string> updateKind(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto u = params.find("update");
  if (u == params.end() || !u->is_object()) return std::nullopt;
  auto k = u->find("sessionUpdate");
  if (k == u->end() || !k->is_string()) return std::nullopt;
  return k->get<std::string>();
}

Result<Update> decodeUpdate(const json& params) {
  if (!params.is_object()) return Fail(Errorf("the notification is {}, not an object", params.type_name()));
  std::string sid;
  // The session id is only checked for its type; it is not passed on.
  if (auto s = str(params, "sessionId", sid, "params"); !s) return Fail(s.error());
  auto it = params.find("update");
  // A notification without an update is no error: it gives an Update with its default values.
  if (it == params.end() || it->is_null()) return Update{};
  const json& u = *it;
  if (!u.is_object()) return Fail(Errorf("params.update: want an object, got {}", u.type_name()));
  Update out;
  const std::string w = "update";
  // The first pair is spelled out because it fixes the element type for the braced ones after it.
  for (auto [key, field] : {std::pair{"sessionUpdate", &out.SessionUpdate}, {"toolCallId", &out.ToolCallID},
                            {"title", &out.Title}, {"kind", &out.Kind}, {"status", &out.Status}}) {
    if (auto s = str(u, key, *field, w); !s) return Fail(s.error());
  }
  // Content and rawInput are kept as JSON text, so values of any shape pass here.
  if (auto c = u.find("content"); c != u.end() && !c->is_null()) out.Content = c->dump();
  if (auto r = u.find("rawInput"); r != u.end() && !r->is_null()) out.RawInput = r->dump();
  if (auto s = int64(u, "used", out.Used, w); !s) return Fail(s.error());
  if (auto s = int64(u, "size", out.Size, w); !s) return Fail(s.error());
  if (auto e = u.find("entries"); e != u.end() && !e->is_null()) {
    if (!e->is_array()) return Fail(Errorf("update.entries: want a list, got {}", e->type_name()));
    for (const json& item : *e) {
      if (!item.is_object()) return Fail(Errorf("update.entries: want objects, got {}", item.type_name()));
      PlanEntry p;
      for (auto [key, field] : {std::pair{"content", &p.Content}, {"priority", &p.Priority}, {"status", &p.Status}}) {
        if (auto s = str(item, key, *field, "update.entries[]"); !s) return Fail(s.error());
      }
      out.Entries.push_back(std::move(p));
    }
  }
  if (auto a = u.find("availableCommands"); a != u.end() && !a->is_null()) {
    if (!a->is_array()) return Fail(Errorf("update.availableCommands: want a list, got {}", a->type_name()));
    for (const json& item : *a) {
      if (!item.is_object()) return Fail(Errorf("update.availableCommands: want objects, got {}", item.type_name()));
      Command c;
      if (auto s = str(item, "name", c.Name, "update.availableCommands[]"); !s) return Fail(s.error());
      if (auto s = str(item, "description", c.Description, "update.availableCommands[]"); !s) return Fail(s.error());
      if (auto in = item.find("input"); in != item.end() && !in->is_null()) {
        if (!in->is_object()) return Fail(Errorf("update.availableCommands[].input: want an object"));
        // The object's presence decides, not its hint: an empty input object still sets HasInput.
        c.HasInput = true;
        if (auto s = str(*in, "hint", c.Input.Hint, "update.availableCommands[].input"); !s) return Fail(s.error());
      }
      out.AvailableCommands.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace velto::acp
