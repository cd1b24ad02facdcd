/*
 * Stores words in a fixed open-addressing hash table. Add and both Lookups start at the hash
 * modulo the slot count and step forward, wrapping round, until they meet the word or a free slot.
 * Nothing is removed, so a chain never gets a gap.
 */
#include "core/syntax/words.h"

#include <cstring>

namespace velto::syntax {

std::uint32_t WordTable::hash(std::string_view w) {
  std::uint32_t h = 2166136261u;
  for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void WordTable::Add(std::initializer_list<std::string_view> words, Class c) {
  for (std::string_view w : words) {
    if (w.size() > kMaxLen) continue;
    std::size_t i = hash(w) % kSlots;
    while (slots_[i].cls >= 0 && std::string_view(slots_[i].word, slots_[i].len) != w) i = (i + 1) % kSlots;
    if (slots_[i].cls >= 0) continue;
    std::memcpy(slots_[i].word, w.data(), w.size());
    slots_[i].len = static_cast<std::uint8_t>(w.size());
    slots_[i].cls = static_cast<int>(c);
  }
}

int WordTable::Lookup(std::string_view w) const {
  if (w.size() > kMaxLen) return -1;
  std::size_t i = hash(w) % kSlots;
  while (slots_[i].cls >= 0) {
    const Slot& s = slots_[i];
    if (s.len == w.size() && std::memcmp(s.word, w.data(), w.size()) == 0) return s.cls;
    i = (i + 1) % kSlots;
  }
  return -1;
}

int WordTable::Lookup(std::u32string_view w) const {
  // Hash the characters directly: the tables hold ASCII words only.
  if (w.size() > kMaxLen || w.empty()) return -1;
  // Must stay in step with hash(): for ASCII both give the same value, and otherwise words stored
  // by Add would not be found here.
  std::uint32_t h = 2166136261u;
  for (char32_t c : w) {
    if (c >= 128) return -1;
    h = (h ^ c) * 16777619u;
  }
  std::size_t i = h % kSlots;
  while (slots_[i].cls >= 0) {
    const Slot& s = slots_[i];
    if (s.len == w.size()) {
      std::size_t k = 0;
      while (k < w.size() && static_cast<char32_t>(static_cast<unsigned char>(s.word[k])) == w[k]) ++k;
      if (k == w.size()) return s.cls;
    }
    i = (i + 1) % kSlots;
  }
  return -1;
}

}  // namespace velto::syntax
