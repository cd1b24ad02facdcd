#include "core/syntax/cache.h"

#include <algorithm>
#include <climits>

#include "core/base/utf8.h"

namespace velto::syntax {

namespace {
constexpr std::size_t kSpanLines = 2048;
constexpr std::size_t kMargin = 1024;
}

void Cache::Text::Set(std::string_view text) {
  text_.assign(text);
  starts_.assign(1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') starts_.push_back(i + 1);
}

std::string_view Cache::Text::LineAt(int i) const {
  if (i < 0 || i >= LineCount()) return {};
  std::size_t s = starts_[static_cast<std::size_t>(i)];
  std::size_t e = i + 1 < LineCount() ? starts_[static_cast<std::size_t>(i) + 1] - 1 : text_.size();
  return std::string_view(text_).substr(s, e - s);
}

std::string_view Cache::Text::LinesFrom(int i, int& count) const {
  if (i < 0 || i >= LineCount()) {
    count = 1;
    return {};
  }
  count = LineCount() - i;
  return std::string_view(text_).substr(starts_[static_cast<std::size_t>(i)]);
}

Cache::Cache(Language lang) { SetLanguage(std::move(lang)); }

void Cache::SetLanguage(Language lang) {
  language_ = std::move(lang);
  def_ = Find(language_);
  scanned_ = false;
  Reset();
}

void Cache::Reset() {
  carries_.assign(carries_.size(), 0);
  valid_ = 0;
  known_ = 0;
  dirty_.clear();
  spans_.clear();
}

void Cache::Update(std::string_view text, std::uint64_t revision) {
  if (!Enabled()) return;
  if (scanned_ && revision == revision_) return;
  own_.Set(text);
  Reset();
  revision_ = revision;
  scanned_ = true;
}

void Cache::Edit(int line, int removed, int added) {
  // The spans of lines the edit did not touch stay: each is checked against
  // the line's carry when asked for. Lines that moved are dropped rather
  // than renumbered, which would cost more than rescanning the few in view.
  if (removed == added && line >= 0) {
    for (int k = line; k < line + removed; ++k) spans_.erase(k);
  } else {
    std::erase_if(spans_, [&](const auto& e) { return e.first >= line; });
  }
  int lines = static_cast<int>(carries_.size()) - 1;
  if (line < 0 || removed < 1 || added < 1 || line + removed > lines) {
    carries_.assign(static_cast<std::size_t>(std::max(lines - removed + added, 1)) + 1, 0);
    Reset();
    return;
  }
  int delta = added - removed;
  // Carries of the replaced lines go; the added lines get placeholders. The
  // carry in of the first line after the change stays as a hint.
  auto at = static_cast<std::size_t>(line) + 1;
  if (delta < 0) {
    carries_.erase(at, static_cast<std::size_t>(-delta));
  } else if (delta > 0) {
    carries_.insert(at, static_cast<std::size_t>(delta), 0);
  }
  valid_ = std::min(valid_, line);
  known_ = known_ >= line + removed ? known_ + delta : std::min(known_, line);
  // Shift the ranges after the edit and merge the new one in.
  std::vector<std::pair<int, int>> out;
  int s = line, e = line + added;
  for (auto [a, b] : dirty_) {
    if (b <= line) {
      out.push_back({a, b});
    } else if (a >= line + removed) {
      out.push_back({a + delta, b + delta});
    } else {
      s = std::min(s, a);
      e = std::max(e, b + delta);
    }
  }
  dirty_ = std::move(out);
  markDirty(s, e);
}

void Cache::markDirty(int a, int b) {
  dirty_.push_back({a, b});
  std::sort(dirty_.begin(), dirty_.end());
  std::vector<std::pair<int, int>> merged;
  for (auto r : dirty_) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  dirty_ = std::move(merged);
}

bool Cache::dirty(int line) const {
  auto it = std::upper_bound(dirty_.begin(), dirty_.end(), std::pair<int, int>{line, INT32_MAX});
  if (it == dirty_.begin()) return false;
  --it;
  return line >= it->first && line < it->second;
}

int Cache::nextDirtyAfter(int line) const {
  for (auto [a, b] : dirty_)
    if (a > line) return a;
  return INT32_MAX;
}

void Cache::fit(const LineSource& src) {
  if (carries_.size() != static_cast<std::size_t>(src.LineCount()) + 1) {
    carries_.assign(static_cast<std::size_t>(src.LineCount()) + 1, 0);
    Reset();
  }
}

void Cache::runCarries(std::string_view text, int count, Carry in, Carry* out) {
  if (def_->Carries) {
    def_->Carries(text, count, in, out);
    return;
  }
  std::size_t pos = 0;
  for (int k = 0; k < count; ++k) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    DecodeLine(text.substr(pos, end - pos), line_);
    scratch_.clear();
    in = out[k] = def_->Scan(line_, in, scratch_);
    pos = end + 1;
  }
}

// trimDirty forgets the changed ranges that the scan has passed.
void Cache::trimDirty() {
  while (!dirty_.empty() && dirty_.front().second <= valid_) dirty_.erase(dirty_.begin());
  if (!dirty_.empty() && dirty_.front().first < valid_) dirty_.front().first = valid_;
  known_ = std::max(known_, valid_);
}

void Cache::ensure(const LineSource& src, int line) {
  fit(src);
  int n = src.LineCount();
  line = std::min(line, n);
  while (valid_ < line) {
    int j = valid_;
    if (j >= known_) {
      // Nothing of an earlier scan lies ahead to agree with: carries only,
      // a stored run of lines at a time.
      int count = 0;
      std::string_view text = src.LinesFrom(j, count);
      count = std::max(1, std::min(count, line - j));
      outs_.resize(static_cast<std::size_t>(count));
      runCarries(text, count, carries_.get(static_cast<std::size_t>(j)), outs_.data());
      carries_.write(static_cast<std::size_t>(j) + 1, outs_.data(), static_cast<std::size_t>(count));
      valid_ = j + count;
      trimDirty();
      continue;
    }
    Carry out;
    runCarries(src.LineAt(j), 1, carries_.get(static_cast<std::size_t>(j)), &out);
    int next = j + 1;
    // Converged: the previous scan already knows the carries of the
    // unchanged lines that follow, up to the next changed line.
    if (next <= known_ && next < n && !dirty(next) && carries_.get(static_cast<std::size_t>(next)) == out) {
      valid_ = std::min(known_, nextDirtyAfter(next));
    } else {
      carries_.set(static_cast<std::size_t>(next), out);
      valid_ = next;
    }
    // The lines scanned through are no longer dirty.
    trimDirty();
  }
  // The values after valid_ come from an earlier scan: the carry out of the
  // last line scanned has not been compared with them, so that line counts
  // as changed for the next convergence test.
  if (valid_ < known_ && valid_ < n) markDirty(valid_, valid_ + 1);
}

const Spans& Cache::LineSpans(const LineSource& src, int i, int limit) {
  if (!Enabled() || !def_ || !def_->Scan || i < 0 || i >= src.LineCount()) return empty_;
  ensure(src, i);
  const Carry in = carries_.get(static_cast<std::size_t>(i));
  auto it = spans_.find(i);
  if (it != spans_.end() && it->second.in == in &&
      (it->second.limit < 0 || (limit >= 0 && limit <= it->second.limit))) {
    return it->second.spans;
  }
  std::string_view bytes = src.LineAt(i);
  // Scan a prefix with a margin, so tokens that run past the edge are
  // still seen whole; short lines are scanned whole.
  int scanned = -1;
  if (limit >= 0 && static_cast<std::size_t>(limit) + kMargin < bytes.size()) {
    scanned = limit + static_cast<int>(kMargin);
    std::size_t cut = 0;
    for (int n = 0; cut < bytes.size() && n < scanned; ++n) {
      ++cut;
      while (cut < bytes.size() && utf8::IsContinuation(bytes[cut])) ++cut;
    }
    if (cut >= bytes.size()) scanned = -1;
    bytes = bytes.substr(0, cut);
  }
  DecodeLine(bytes, line_);
  Spans out;
  def_->Scan(line_, in, out);
  if (spans_.size() >= kSpanLines) spans_.clear();
  auto& slot = spans_[i];
  slot = lineSpans{std::move(out), scanned, in};
  return slot.spans;
}

bool Cache::WorkAhead(const LineSource& src, int lines) {
  if (!Enabled() || !def_ || !def_->Scan) return false;
  fit(src);
  int n = src.LineCount();
  if (valid_ >= n) return false;
  ensure(src, static_cast<int>(std::min<long long>(n, static_cast<long long>(valid_) + lines)));
  return valid_ < n;
}

Carry Cache::CarryIn(const LineSource& src, int i) {
  if (!def_ || !def_->Scan) return 0;
  ensure(src, i);
  return carries_.get(static_cast<std::size_t>(std::min(i, src.LineCount())));
}

void Cache::CarriesIn(const LineSource& src, int first, int count, std::vector<Carry>& out) {
  out.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
  if (!def_ || !def_->Scan || count <= 0) return;
  const int last = std::min(first + count, src.LineCount()) - 1;
  if (first < 0 || last < first) return;
  ensure(src, last);
  for (int i = first; i <= last; ++i) out[static_cast<std::size_t>(i - first)] = carries_.get(static_cast<std::size_t>(i));
}

std::size_t Cache::MemoryUsage() const {
  std::size_t n = carries_.MemoryUsage() + dirty_.capacity() * sizeof(dirty_[0]);
  for (const auto& [k, v] : spans_) n += v.spans.capacity() * sizeof(Span) + 48;
  return n;
}

}  // namespace velto::syntax
