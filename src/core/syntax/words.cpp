#include "core/syntax/words.h"

namespace velto::syntax {

std::uint32_t WordTable::hash(std::string_view w) {
  std::uint32_t h = 2166136261u;
  for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void WordTable::Add(std::initializer_list<std::string_view> words, Class c) {
  for (std::string_view w : words) {
    std::size_t i = hash(w) % kSlots;
    while (slots_[i].cls >= 0 && slots_[i].word != w) i = (i + 1) % kSlots;
    if (slots_[i].cls >= 0) continue;
    slots_[i].word = std::string(w);
    slots_[i].cls = static_cast<int>(c);
  }
}

int WordTable::Lookup(std::string_view w) const {
  std::size_t i = hash(w) % kSlots;
  while (slots_[i].cls >= 0) {
    if (slots_[i].word == w) return slots_[i].cls;
    i = (i + 1) % kSlots;
  }
  return -1;
}

int WordTable::Lookup(std::u32string_view w) const {
  char buf[32];
  if (w.size() > sizeof buf) return -1;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] >= 128) return -1;
    buf[i] = static_cast<char>(w[i]);
  }
  return Lookup(std::string_view(buf, w.size()));
}

}  // namespace velto::syntax
