// Test helper: describe the spans of lines as "class:text" words.
#pragma once

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/syntax/cache.h"
#include "core/syntax/syntax.h"

namespace velto::syntax::testing {

inline std::string Describe(std::string_view line, const Spans& spans) {
  std::u32string l = utf8::Decode(line);
  std::string out;
  for (const auto& sp : spans) {
    if (!out.empty()) out += ' ';
    out += std::string(ClassName(sp.Class)) + ":" +
           utf8::Encode(std::u32string_view(l).substr(static_cast<std::size_t>(sp.Start),
                                                       static_cast<std::size_t>(sp.End - sp.Start)));
  }
  return out;
}

// Lines runs a scanner over text and describes every line, joined by " | ".
inline std::string Lines(std::string_view text, const LineScan& scan) {
  auto all = ScanLines(text, scan);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (i) out += " | ";
    out += Describe(line, all[i]);
    pos = nl + 1;
  }
  return out;
}

// EditedLines: lines in a vector, edited like a buffer.
class EditedLines : public LineSource {
 public:
  std::vector<std::string> lines{""};
  int LineCount() const override { return static_cast<int>(lines.size()); }
  std::string_view LineAt(int i) const override { return lines[static_cast<std::size_t>(i)]; }
  // A few lines at a time, as a store keeps them together.
  std::string_view LinesFrom(int i, int& count) const override {
    joined_.clear();
    count = 0;
    for (int k = i; k < LineCount() && count < 37; ++k, ++count) {
      joined_ += lines[static_cast<std::size_t>(k)];
      if (k + 1 < LineCount()) joined_ += '\n';
    }
    return joined_;
  }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  }

 private:
  mutable std::string joined_;
};

// ExpectRandomEditsMatchAFullRescan makes a text of random pieces, edits it
// at random through a cache (looking at a line now and then, as a view
// drawing part of the text would), and checks now and then that every
// line's spans equal a full rescan's.
inline void ExpectRandomEditsMatchAFullRescan(const Language& lang, const std::vector<std::string>& pieces,
                                              unsigned seed, int steps = 600) {
  std::mt19937 rng(seed);
  auto piece = [&] { return pieces[rng() % pieces.size()]; };
  EditedLines src;
  for (int i = 0; i < 300; ++i) {
    std::string l;
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) l += piece();
    src.lines.push_back(l);
  }
  Cache cache(lang);
  for (int step = 0; step < steps; ++step) {
    int n = src.LineCount();
    int line = static_cast<int>(rng() % static_cast<unsigned>(n));
    int removed = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(3, n - line)));
    int added = 1 + static_cast<int>(rng() % 3);
    std::vector<std::string> repl;
    for (int k = 0; k < added; ++k) {
      std::string l;
      for (int m = static_cast<int>(rng() % 4); m > 0; --m) l += piece();
      repl.push_back(l);
    }
    src.lines.erase(src.lines.begin() + line, src.lines.begin() + line + removed);
    src.lines.insert(src.lines.begin() + line, repl.begin(), repl.end());
    cache.Edit(line, removed, added);
    if (rng() % 2 == 0) (void)cache.LineSpans(src, static_cast<int>(rng() % static_cast<unsigned>(src.LineCount())));
    if (rng() % 3 == 0) (void)cache.WorkAhead(src, 1 + static_cast<int>(rng() % 60));
    if (step % 20 == 0 || step == steps - 1) {
      auto full = Highlight(lang, src.text());
      ASSERT_EQ(full.size(), src.lines.size());
      for (int i = 0; i < src.LineCount(); ++i)
        ASSERT_EQ(cache.LineSpans(src, i), full[static_cast<std::size_t>(i)])
            << lang << " step " << step << " line " << i;
    }
  }
}

}  // namespace velto::syntax::testing
