# Compiles the built-in theme files into a source file, so the program never
# reads them from disk. Rewrites the output only when it changes.
file(GLOB files ${DIR}/*.toml)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f ${files})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  file(SIZE ${f} size)
  string(APPEND body "const char kTheme${i}[] = {${hex} 0};\n")
  string(APPEND table "      {\"${name}\", std::string_view(kTheme${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from the theme files at build time.
#include \"core/theme/theme.h\"

namespace velto::theme {
namespace {
${body}}  // namespace

std::vector<Embedded> EmbeddedThemes() {
  return {
${table}  };
}

}  // namespace velto::theme
")
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)
