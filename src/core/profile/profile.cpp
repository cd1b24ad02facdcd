/*
 * Turns a profile's slug into environment variable names and directories, and fills the file
 * templates. A directory comes from its environment variable when that is not empty, else from a
 * default built on broader variables, and is empty when nothing is set. The environment is read
 * anew on every call, so a change shows at once.
 */
#include "core/profile/profile.h"

#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::profile {

// Upper-cases ASCII letters without regard to the locale, turns '-' into '_' and keeps other
// characters.
std::string Profile::envPrefix() const {
  std::string out;
  for (char c : Slug) out += c == '-' ? '_' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

std::string UserConfigDir() {
  std::string x = path::Getenv("XDG_CONFIG_HOME");
  if (!x.empty()) return x;
  std::string home = path::Getenv("HOME");
  if (home.empty()) return "";
  return path::Join(home, ".config");
}

std::string Profile::UserDir() const {
  std::string v = path::Getenv(DirEnvVar().c_str());
  // The variable names the whole directory, so the slug is not appended to it.
  if (!v.empty()) return v;
  std::string cfg = UserConfigDir();
  if (cfg.empty()) return "";
  return path::Join(cfg, Slug);
}

std::string Profile::StateDir() const {
  std::string state = path::Getenv("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = path::Getenv("HOME");
    if (home.empty()) return "";
    state = path::Join(home, ".local/state");
  }
  return path::Join(state, Slug);
}

std::string Profile::BackupDir() const {
  std::string state = StateDir();
  // Joining onto an empty state directory would give a path not rooted in any user directory, so
  // emptiness is passed on.
  return state.empty() ? "" : path::Join(state, "backup");
}

std::string Profile::RecoveryDir() const {
  std::string state = StateDir();
  return state.empty() ? "" : path::Join(state, "recovery");
}

std::string Profile::ThemeDir() const {
  std::string v = path::Getenv(ThemeDirEnvVar().c_str());
  if (!v.empty()) return v;
  std::string u = UserDir();
  return u.empty() ? "" : path::Join(u, "themes");
}

std::string Profile::SnippetDir() const {
  std::string v = path::Getenv(SnippetDirEnvVar().c_str());
  if (!v.empty()) return v;
  return UserDir();
}

std::string Fill(const std::string& tpl, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] != '%' || i + 1 >= tpl.size()) {
      out += tpl[i];
      continue;
    }
    std::size_t j = i + 1;
    if (tpl[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // An unnumbered verb takes the argument after the last one used: after %[2]s, a plain %s takes
    // the third.
    std::size_t index = next;
    if (tpl[j] == '[') {
      std::size_t close = tpl.find(']', j);
      if (close == std::string::npos) {
        out += tpl[i];
        continue;
      }
      // The brackets must hold a number, as std::stoul throws otherwise. It counts from 1, so
      // %[2]s gives index 1.
      index = static_cast<std::size_t>(std::stoul(tpl.substr(j + 1, close - j - 1))) - 1;
      j = close + 1;
    }
    if (j >= tpl.size() || (tpl[j] != 's' && tpl[j] != 'q')) {
      // Just the percent sign is copied here; the loop then copies what follows, so %d comes out
      // unchanged.
      out += tpl[i];
      continue;
    }
    std::string arg = index < args.size() ? args[index] : "%!" + std::string(1, tpl[j]) + "(MISSING)";
    out += tpl[j] == 'q' && index < args.size() ? Quote(arg) : arg;
    next = index + 1;
    i = j;
  }
  return out;
}

}  // namespace velto::profile
