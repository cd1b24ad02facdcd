#include "core/projectsearch/search.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "core/base/path.h"
#include "core/base/utf8.h"
#include "core/jsonrpc/parse.h"

namespace velto::projectsearch {

namespace {

// globs cuts a filter at commas and white space outside braces, so that
// "*.{ts,js}" stays one glob.
std::vector<std::string> globs(std::string_view filter) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : filter) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (depth == 0 && (c == ',' || c == ' ' || c == '\t')) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// textOf is a ripgrep "arbitrary data" value: {"text": ...} or {"bytes": base64}.
std::optional<std::string> textOf(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  if (auto t = v.find("text"); t != v.end() && t->is_string()) return t->get<std::string>();
  if (auto b = v.find("bytes"); b != v.end() && b->is_string()) return Base64Decode(b->get<std::string>());
  return std::nullopt;
}

std::int64_t intOf(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return -1;
  return it->get<std::int64_t>();
}

}  // namespace

Result<std::vector<std::string>> Args(const Query& q) {
  // .gitignore counts in a project that is not a git repository too.
  std::vector<std::string> a = {"--json", "--no-config", "--no-messages", "--no-require-git"};
  if (!q.Options.Regex && !q.Options.WholeWords) {
    // Plain text takes ripgrep's own literal search, its fastest.
    a.push_back("--fixed-strings");
    a.push_back(q.Options.MatchCase ? "--case-sensitive" : "--ignore-case");
    a.push_back("--regexp=" + q.Text);
  } else {
    // Otherwise the pattern as the editor reads it, so that both agree.
    auto p = Pattern::Compile(q.Text, q.Options);
    if (!p) return Fail(p.error());
    a.push_back("--pcre2");
    a.push_back("--case-sensitive");  // the case option is in the pattern
    a.push_back("--regexp=" + p->Source());
  }
  // A file reached through a link is searched (and replaced in) too.
  a.push_back("--follow");
  if (q.IncludeIgnored) {
    a.push_back("--no-ignore");
    a.push_back("--hidden");
    a.push_back("--glob=!.git");
  }
  for (auto& g : globs(q.Filter)) a.push_back("--glob=" + g);
  return a;
}

Result<std::unique_ptr<Ripgrep>> Ripgrep::Start(const std::string& rg, const std::vector<std::string>& args,
                                                  const std::string& dir, bool merged, Hooks hooks,
                                                  std::size_t readSize) {
  auto prog = LookPath(rg);
  if (!prog) return Fail(ErrNoRipgrep);
  ProcessSpec cmd;
  cmd.argv = {*prog};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = dir;
  // No input: ripgrep then searches its directory instead of waiting for it.
  cmd.in = Stdio::Null();
  cmd.newProcessGroup = true;
  auto m = [&]() -> Result<Merged> {
    if (merged) return StartMerged(cmd);
    cmd.out = Stdio::MakePipe();
    cmd.err = Stdio::Null();
    auto proc = Process::Start(cmd);
    if (!proc) return Fail(proc.error());
    Fd out = std::move(proc->Stdout());
    return Merged{std::move(*proc), std::move(out)};
  }();
  if (!m) return Fail(m.error());
  const pid_t pid = m->Proc.Pid();
  std::unique_ptr<Ripgrep> r(new Ripgrep(std::move(m->Proc), std::move(hooks)));
  PumpOptions o;
  o.Output = std::move(m->Output);
  // The pump is stopped in the destructor, before the rest goes.
  o.Sink = [p = r.get()](std::string_view piece) { p->hooks_.Sink(piece); };
  o.Ended = [p = r.get()] { p->ended(); };
  o.Wake = r->hooks_.Wake;
  o.ReadSize = readSize;
  o.Exited = ExitedFd(pid);
  auto pump = Pump::Start(std::move(o));
  if (!pump) return Fail(pump.error());
  r->pump_ = std::move(*pump);
  return r;
}

Ripgrep::~Ripgrep() {
  Stop();
  if (pump_) pump_->Stop();
}

void Ripgrep::Stop(const std::function<void()>& first) {
  std::lock_guard lock(mu_);
  if (finished_ || process_.Exited()) return;
  if (first) first();
  (void)process_.SignalGroup(SIGKILL);
}

void Ripgrep::Look() {
  if (pump_) pump_->Look();
}

void Ripgrep::ended() {
  pid_t pid;
  {
    std::lock_guard lock(mu_);
    pid = process_.Pid();
  }
  // ripgrep has exited, or closed its output and will, or was killed.
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool failed;
  {
    std::lock_guard lock(mu_);
    auto st = process_.Wait();
    failed = st && st->signal == 0 && st->code == 2;
    finished_ = true;
  }
  hooks_.Ended(failed);
}

Result<std::unique_ptr<Search>> Search::Start(const Query& q, const std::string& dir, std::function<void()> wake,
                                              const std::string& rg) {
  if (q.Text.empty()) return Fail(NewError("Nothing to search for"));
  auto args = Args(q);
  if (!args) return Fail(args.error());
  std::unique_ptr<Search> s(new Search(q, dir));
  Ripgrep::Hooks h;
  // The run is stopped first when the search goes.
  h.Sink = [p = s.get()](std::string_view piece) { p->reader_.Feed(piece); };
  h.Ended = [p = s.get()](bool failed) {
    p->reader_.End();
    // Exit status 2 is an error, said on its error stream; 1 "nothing found".
    p->reader_.Finish(failed ? "ripgrep failed" : "");
  };
  h.Wake = std::move(wake);
  // With --no-messages ripgrep writes to its error stream only when it
  // cannot search at all, before any result: both streams go to one pipe.
  // Large reads: ripgrep writes a file's results at once, tens of MB in all.
  auto r = Ripgrep::Start(rg, *args, dir, true, std::move(h), 256 << 10);
  if (!r) return Fail(r.error());
  s->rg_ = std::move(*r);
  return s;
}

Search::~Search() { rg_.reset(); }

void Search::Stop() {
  rg_->Stop([this] { reader_.MarkStopped(); });
}

Progress Search::Take(std::vector<Hit>& out) {
  Progress p = reader_.Take(out);
  rg_->Look();
  return p;
}

void Reader::MarkStopped() {
  std::lock_guard lock(mu_);
  progress_.Stopped = true;
}

Progress Reader::Take(std::vector<Hit>& out) {
  std::lock_guard lock(mu_);
  if (out.empty()) {
    out = std::move(waiting_);
  } else {
    out.insert(out.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  }
  waiting_.clear();
  return progress_;
}

std::vector<File> Reader::Files() const {
  std::lock_guard lock(mu_);
  return files_;
}

std::optional<Reader::Clock::time_point> Reader::FirstHit() const {
  std::lock_guard lock(mu_);
  return firstHit_;
}

void Reader::Feed(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t nl = piece.find('\n');
    std::string_view part = piece.substr(0, nl);
    if (skipping_) {
      if (nl == std::string_view::npos) return;
      skipping_ = false;
    } else if (partial_.size() + part.size() > MaxMessage) {
      partial_.clear();
      skipped_ = true;
      skipping_ = nl == std::string_view::npos;
    } else if (nl == std::string_view::npos) {
      partial_.append(part);
      return;
    } else if (partial_.empty()) {
      message(part);
    } else {
      partial_.append(part);
      message(partial_);
      partial_.clear();
    }
    if (nl == std::string_view::npos) return;
    piece.remove_prefix(nl + 1);
  }
}

bool Reader::countOnly(std::string_view line) {
  // Once the list is full a match is only counted, which needs no parse:
  // each submatch is an object that begins {"match": (inside a JSON string
  // the quotes would be escaped, so text cannot look like one).
  constexpr std::string_view kType = R"({"type":"match",)";
  constexpr std::string_view kSubs = R"("submatches":[)";
  constexpr std::string_view kSub = R"({"match":)";
  if (!line.starts_with(kType)) return false;
  std::size_t at = line.rfind(kSubs);
  if (at == std::string_view::npos) return false;
  std::lock_guard lock(mu_);
  if (progress_.Kept < MaxKept) return false;
  std::uint64_t n = 0;
  for (at = line.find(kSub, at); at != std::string_view::npos; at = line.find(kSub, at + kSub.size())) ++n;
  progress_.Matches += n;
  progress_.Capped = progress_.Capped || n > 0;
  if (!files_.empty()) files_.back().Matches += n;
  return true;
}

void Reader::message(std::string_view line) {
  if (line.empty()) return;
  if (line.front() != '{' && line.front() != '[') {
    // ripgrep's own complaint ("regex parse error", a bad glob): keep the start of it.
    std::lock_guard lock(mu_);
    if (progress_.Error.size() < 2048) {
      std::string t(line.substr(0, utf8::Prefix(line, 2048 - progress_.Error.size()).size()));
      buffer::MakeValidUTF8(t);
      progress_.Error += progress_.Error.empty() ? t : "\n" + t;
    }
    return;
  }
  if (countOnly(line)) return;
  auto parsed = jsonrpc::ParseJSON(line);
  if (!parsed || !parsed->is_object()) {
    // Not one of ripgrep's messages (or nested past the limit): its matches,
    // if it had any, are in the summary's count.
    skipped_ = true;
    return;
  }
  const nlohmann::json& m = *parsed;
  auto type = m.find("type");
  auto data = m.find("data");
  if (type == m.end() || !type->is_string() || data == m.end() || !data->is_object()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "summary") {
    // The exact count, also of messages too long to read.
    auto stats = data->find("stats");
    if (stats == data->end() || !stats->is_object()) return;
    std::int64_t n = intOf(*stats, "matches");
    std::lock_guard lock(mu_);
    // Never fewer than were read: a summary is only ripgrep's word.
    if (n >= 0 && skipped_) progress_.Matches = std::max(progress_.Matches, static_cast<std::uint64_t>(n));
    return;
  }
  if (kind != "match" && kind != "begin") return;
  auto pathValue = data->find("path");
  if (pathValue == data->end()) return;
  auto path = textOf(*pathValue);
  if (!path) return;
  if (path->starts_with("./")) path->erase(0, 2);
  if (kind == "begin") {
    buffer::DiskStamp stamp = buffer::StampOf(path::Join(dir_, *path));
    std::lock_guard lock(mu_);
    ++progress_.Files;
    if (files_.size() < MaxFiles) {
      files_.push_back({*path, stamp, 0});
    } else {
      progress_.Capped = true;
    }
    return;
  }
  auto linesValue = data->find("lines");
  auto text = linesValue == data->end() ? std::nullopt : textOf(*linesValue);
  std::int64_t lineNo = intOf(*data, "line_number");
  auto subs = data->find("submatches");
  if (!text || subs == data->end() || !subs->is_array()) return;
  std::string_view whole = *text;
  while (whole.ends_with('\n') || whole.ends_with('\r')) whole.remove_suffix(1);
  std::vector<Hit> hits;
  for (const auto& sm : *subs) {
    if (!sm.is_object()) continue;
    std::int64_t start = intOf(sm, "start"), end = intOf(sm, "end");
    if (start < 0 || end < start) continue;
    auto s = std::min(static_cast<std::size_t>(start), whole.size());
    auto e = std::min(static_cast<std::size_t>(end), whole.size());
    Hit h;
    h.Path = *path;
    h.Line = lineNo;
    h.Column = static_cast<std::int64_t>(utf8::RuneCount(whole.substr(0, s))) + 1;
    // Keep the part of a long line around the match.
    std::size_t from = s > MaxLineText / 2 ? utf8::Prefix(whole, s - MaxLineText / 4).size() : 0;
    std::string_view kept = whole.substr(from);
    kept = kept.substr(0, utf8::Prefix(kept, MaxLineText).size());
    h.Text = std::string(kept);
    buffer::MakeValidUTF8(h.Text);
    h.MatchStart = std::min(s - from, h.Text.size());
    h.MatchEnd = std::min(e - from, h.Text.size());
    hits.push_back(std::move(h));
  }
  std::lock_guard lock(mu_);
  if (!firstHit_ && !hits.empty()) firstHit_ = Clock::now();
  for (auto& h : hits) {
    ++progress_.Matches;
    if (!files_.empty() && files_.back().Path == h.Path) ++files_.back().Matches;
    if (progress_.Kept < MaxKept) {
      ++progress_.Kept;
      waiting_.push_back(std::move(h));
    } else {
      progress_.Capped = true;
    }
  }
}

void Reader::End() {
  if (!partial_.empty() && !skipping_) message(partial_);
  partial_.clear();
}

void Reader::Finish(std::string error) {
  std::lock_guard lock(mu_);
  if (progress_.Error.empty()) progress_.Error = std::move(error);
  progress_.Finished = true;
}

std::vector<std::string> Listing::Args() {
  return {"--files", "--hidden", "--glob", "!.git/", "--no-messages", "--color", "never"};
}

Result<std::unique_ptr<Listing>> Listing::Start(const std::string& dir, std::function<void()> wake,
                                                const std::string& rg) {
  std::unique_ptr<Listing> l(new Listing());
  Ripgrep::Hooks h;
  h.Sink = [p = l.get()](std::string_view piece) { p->feed(piece); };
  h.Ended = [p = l.get()](bool) { p->end(); };
  h.Wake = std::move(wake);
  // Not merged: what ripgrep says on its error stream would read as names.
  auto r = Ripgrep::Start(rg, Args(), dir, false, std::move(h), 64 << 10);
  if (!r) return Fail(r.error());
  l->rg_ = std::move(*r);
  return l;
}

Listed Listing::Take(std::vector<std::string>& out) {
  Listed l;
  {
    std::lock_guard lock(mu_);
    out.insert(out.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    l = listed_;
  }
  rg_->Look();
  return l;
}

void Listing::feed(std::string_view piece) {
  std::size_t had;
  {
    std::lock_guard lock(mu_);
    if (listed_.Capped) return;
    had = listed_.Names;
  }
  std::vector<std::string> names;
  bool capped = false;
  while (!piece.empty()) {
    auto nl = piece.find('\n');
    std::string_view part = piece.substr(0, nl);
    // At a bound the name is not kept, nor any after it.
    if (bytes_ + partial_.size() + part.size() > MaxNameBytes) {
      capped = true;
      break;
    }
    partial_.append(part);
    if (nl == std::string_view::npos) break;
    piece.remove_prefix(nl + 1);
    if (had + names.size() >= MaxNames) {
      capped = true;
      break;
    }
    bytes_ += partial_.size();
    names.push_back(std::move(partial_));
    partial_.clear();
  }
  std::lock_guard lock(mu_);
  listed_.Names += names.size();
  listed_.Capped = capped;
  waiting_.insert(waiting_.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

void Listing::end() {
  // The last name, if no line feed came after it.
  if (!partial_.empty()) feed("\n");
  partial_.clear();
  std::lock_guard lock(mu_);
  listed_.Finished = true;
}

}  // namespace velto::projectsearch
