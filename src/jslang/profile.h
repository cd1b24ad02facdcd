// The JavaScript product: its profile and where its language server may live.
#pragma once

#include <string>
#include <vector>

#include "core/profile/profile.h"

namespace velto::jslang {

// Profile builds the JavaScript product profile; the server directories are
// computed once, from the environment at the time of the call.
profile::Profile Profile();
std::vector<std::string> ServerDirs();
std::string NpmPrefixBinDir();
std::string VoltaBinDir();

}  // namespace velto::jslang
