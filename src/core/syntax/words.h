// WordTable: a small fixed table of ASCII words to classes, looked up with
// one hash and one comparison, for the scanners' keyword tables.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/syntax/syntax.h"

namespace velto::syntax {

class WordTable {
 public:
  // Entries are added in order; a word already present keeps its first class.
  void Add(std::initializer_list<std::string_view> words, Class c);
  // Lookup answers the class of the word, or -1.
  int Lookup(std::u32string_view word) const;
  int Lookup(std::string_view word) const;

 private:
  static constexpr std::size_t kSlots = 1024;
  static std::uint32_t hash(std::string_view w);
  static constexpr std::size_t kMaxLen = 24;
  struct Slot {
    char word[kMaxLen] = {};
    std::uint8_t len = 0;
    int cls = -1;
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace velto::syntax
