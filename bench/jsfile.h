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

namespace velto::bench {

inline std::string GenerateJS(std::size_t targetBytes) {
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
  std::mt19937 rng(7);
  std::string out;
  out.reserve(targetBytes + 200);
  char line[256];
  while (out.size() < targetBytes) {
    const char* t = templates[rng() % std::size(templates)];
    std::string fmt(t);
    // Replace each {} with a number; {{ and }} stand for braces.
    std::string l;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
      if (fmt.compare(i, 2, "{{") == 0) {
        l += '{';
        ++i;
      } else if (fmt.compare(i, 2, "}}") == 0) {
        l += '}';
        ++i;
      } else if (fmt.compare(i, 2, "{}") == 0) {
        std::snprintf(line, sizeof line, "%u", static_cast<unsigned>(rng() % 100000));
        l += line;
        ++i;
      } else {
        l += fmt[i];
      }
    }
    out += l;
    out += '\n';
  }
  return out;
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
