/*
 * Builds immutable error records and matches them through their chain of causes. Copies of an
 * error share one record, so matching compares record addresses, not texts.
 */
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace velto {

Error::Error(std::string text) : impl_(std::make_shared<const Impl>(Impl{std::move(text), nullptr, 0, nullptr})) {}

// The cause's record is shared, not copied, which keeps its address valid for Is.
Error::Error(std::string text, const Error& cause)
    : impl_(std::make_shared<const Impl>(Impl{std::move(text), cause.impl_, 0, nullptr})) {}

Error Error::FromErrno(int errnum, std::string prefix) {
  std::string text = std::move(prefix);
  if (!text.empty()) text.append(": ");
  text.append(ErrnoText(errnum));
  return Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, errnum, nullptr}));
}

std::string ErrnoText(int errnum) {
  std::string s = std::strerror(errnum);
  // A second capital means the text starts with an acronym, which is left as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SysError(int errnum, std::string_view prefix) { return Error::FromErrno(errnum, std::string(prefix)); }

bool Is(const Error& err, const Error& target) {
  for (const Error::Impl* e = err.impl_.get(); e != nullptr; e = e->cause.get()) {
    if (e == target.impl_.get()) return true;
    int n = e->errnum;
    // Without an errno only identity can match at this level, so the search moves on to the cause.
    if (n == 0) continue;
    if (target.impl_.get() == ErrNotExist.impl_.get() && n == ENOENT) return true;
    // ENOTEMPTY counts as "exists" too, since a directory that still has entries is in the way.
    if (target.impl_.get() == ErrExist.impl_.get() && (n == EEXIST || n == ENOTEMPTY)) return true;
    if (target.impl_.get() == ErrPermission.impl_.get() && (n == EACCES || n == EPERM)) return true;
  }
  return false;
}

}  // namespace velto
