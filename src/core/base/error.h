// Error values with wrapped causes, compared by identity.
// Result<T> and Status carry them through every package.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velto {

class Error {
 public:
  // An error whose text is exactly text, with no cause.
  explicit Error(std::string text);
  // An error with the full text given and a cause kept for Is.
  Error(std::string text, const Error& cause);

  const std::string& Text() const { return impl_->text; }
  // The wrapped error, if any.
  std::optional<Error> Cause() const {
    if (!impl_->cause) return std::nullopt;
    return Error(impl_->cause);
  }
  // The errno value of a system error, else 0.
  int Errno() const { return impl_->errnum; }

  static Error FromErrno(int errnum, std::string prefix = {});

  // WithDetail makes an error with the given text that also carries a typed
  // record (a peer's error code, say), found again through any wrapping by As.
  template <typename T>
  static Error WithDetail(std::string text, T detail) {
    return Error(std::make_shared<const Impl>(
        Impl{std::move(text), nullptr, 0, std::make_shared<const std::any>(std::move(detail))}));
  }
  // As finds the record of type T carried by this error or one of its causes.
  template <typename T>
  const T* As() const {
    for (const Impl* e = impl_.get(); e != nullptr; e = e->cause.get()) {
      if (e->detail) {
        if (const T* d = std::any_cast<T>(e->detail.get())) return d;
      }
    }
    return nullptr;
  }

 private:
  struct Impl {
    std::string text;
    std::shared_ptr<const Impl> cause;
    int errnum = 0;
    std::shared_ptr<const std::any> detail = nullptr;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend bool Is(const Error& err, const Error& target);
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// NewError makes a fixed error value; copies of it compare equal under Is.
inline Error NewError(std::string text) { return Error(std::move(text)); }

// Is reports whether err or any of its causes is target (by identity). A
// system error also matches ErrNotExist, ErrExist or ErrPermission when its
// errno says so.
bool Is(const Error& err, const Error& target);

// Wrap gives "PREFIX: CAUSE" where PREFIX is formatted from fmtText and args.
template <typename... Args>
Error Wrap(const Error& cause, fmt::format_string<Args...> fmtText, Args&&... args) {
  std::string prefix = fmt::format(fmtText, std::forward<Args>(args)...);
  return Error(prefix + ": " + cause.Text(), cause);
}

// Errorf formats a new error with no cause.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> fmtText, Args&&... args) {
  return Error(fmt::format(fmtText, std::forward<Args>(args)...));
}

// SysError makes a system error from errno with the usual lower-case text,
// prefixed like "open PATH" when a prefix is given.
Error SysError(int errnum, std::string_view prefix = {});
// ErrnoText is strerror with its first letter in lower case.
std::string ErrnoText(int errnum);

inline const Error ErrNotExist = NewError("file does not exist");
inline const Error ErrExist = NewError("file already exists");
inline const Error ErrPermission = NewError("permission denied");

}  // namespace velto

template <>
struct fmt::formatter<velto::Error> : fmt::formatter<std::string_view> {
  auto format(const velto::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
