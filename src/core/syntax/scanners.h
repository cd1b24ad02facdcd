// The built-in line scanners of this package.
#pragma once

#include "core/syntax/syntax.h"

namespace velto::syntax {

Carry ScanHTML(std::u32string_view line, Carry in, Spans& out);
Carry ScanXML(std::u32string_view line, Carry in, Spans& out);
Carry ScanMarkdown(std::u32string_view line, Carry in, Spans& out);
Carry ScanYAML(std::u32string_view line, Carry in, Spans& out);
Carry ScanTOML(std::u32string_view line, Carry in, Spans& out);
Carry ScanBash(std::u32string_view line, Carry in, Spans& out);
Carry ScanDockerfile(std::u32string_view line, Carry in, Spans& out);
Carry ScanCSS(std::u32string_view line, Carry in, Spans& out);

}  // namespace velto::syntax
