// A generated JavaScript-like ASCII file of about 100 MB and 2.2 million
// lines, written once into the build tree's bench-data and reused by the
// benchmarks.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace velto::bench {

// JSLines makes the lines of the generated file, one at a time, so that a
// file larger than memory can be written as it is made.
class JSLines {
 public:
  // Append adds the next line and its line feed to out.
  void Append(std::string& out) {
    static const char* templates[] = {
        "const value{} = computeSomething(arg{}, \"text {}\");",
        "  if (items.length > {} && options.enabled) {{",
        "    return await fetchData(`/api/items/${{id}}`, {{ retries: {} }});",
        "  }}",
        "// TODO: handle the case where {} is undefined or null",
        "function handler{}(event, context) {{",
        "    for (let i = 0; i < {}; i++) total += values[i] * 0.5;",
        "",
        "export default class Widget{} extends Base {{ static count = {}; }}",
        "    console.log('processing', name, {}, JSON.stringify(payload));",
    };
    std::string_view fmt = templates[rng_() % std::size(templates)];
    // Replace each {} with a number; {{ and }} stand for braces.
    char num[32];
    for (std::size_t i = 0; i < fmt.size(); ++i) {
      if (fmt.compare(i, 2, "{{") == 0) {
        out += '{';
        ++i;
      } else if (fmt.compare(i, 2, "}}") == 0) {
        out += '}';
        ++i;
      } else if (fmt.compare(i, 2, "{}") == 0) {
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(rng_() % 100000));
        out += num;
        ++i;
      } else {
        out += fmt[i];
      }
    }
    out += '\n';
  }

 private:
  std::mt19937 rng_{7};
};

inline std::string GenerateJS(std::size_t targetBytes) {
  JSLines lines;
  std::string out;
  out.reserve(targetBytes + 200);
  while (out.size() < targetBytes) lines.Append(out);
  return out;
}

// WriteJS writes the generated text of at least targetBytes to path (through
// a temporary beside it, so an interrupted run leaves no short file), a piece
// at a time: the whole text is never in memory.
inline void WriteJS(const std::string& path, std::size_t targetBytes) {
  JSLines lines;
  std::ofstream f(path + ".part", std::ios::binary);
  std::string piece;
  std::size_t written = 0;
  while (written < targetBytes) {
    piece.clear();
    while (piece.size() < (16u << 20) && written + piece.size() < targetBytes) lines.Append(piece);
    f << piece;
    written += piece.size();
  }
  f.close();
  std::filesystem::rename(path + ".part", path);
}

// JSFile answers the path of the generated file, writing it when missing.
// DataPath answers the path of name in the benchmarks' data directory,
// creating the directory.
inline std::string DataPath(const std::string& name) {
  std::filesystem::create_directories(VELTO_BENCH_DATA);
  return std::string(VELTO_BENCH_DATA) + "/" + name;
}

// JSFile answers the path of the generated file, writing it when missing.
inline std::string JSFile() {
  const std::string path = DataPath("100mb.js");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 90'000'000) return path;
  std::string text = GenerateJS(100'000'000);
  std::ofstream(path + ".part", std::ios::binary) << text;
  std::filesystem::rename(path + ".part", path);  // an interrupted run leaves no short file behind
  return path;
}

}  // namespace velto::bench
