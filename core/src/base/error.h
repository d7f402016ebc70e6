// The error value of the whole project: a kind, a message, the operating-system error number
// where there is one, and a chain of context messages added on the way up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexo {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  FileTooLarge,
  InvalidData,
  TimedOut,
  ConnectionReset,
  UnexpectedEof,
  WriteZero,
  Unsupported,
  WouldBlock,
  Other,
};

// Lower-case description of a kind ("not found", "permission denied", ...).
std::string_view kind_name(ErrorKind kind);
// The kind an errno value belongs to.
ErrorKind kind_of_errno(int errno_value);

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // An operating-system error, rendered "{message} (os error {n})".
  static Error os(int errno_value);
  // The current errno.
  static Error last_os();

  // Adds an outer context message; rendered before the existing chain.
  Error& context(std::string message) & {
    contexts_.push_back(std::move(message));
    return *this;
  }
  Error&& context(std::string message) && {
    contexts_.push_back(std::move(message));
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }
  // The innermost message (for an OS error, with its " (os error n)" suffix).
  std::string root_message() const;
  // Outermost first, the root message last.
  std::vector<std::string> chain() const;
  // The chain joined by ": ".
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_;
  std::string message_;
  std::optional<int> os_code_;
  std::vector<std::string> contexts_;  // innermost first
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail_os(int errno_value) { return std::unexpected<Error>(Error::os(errno_value)); }

// Adds context to the error of a failed result, passing a success through.
template <class T>
Result<T> with_context(Result<T> r, std::string message) {
  if (!r) r.error().context(std::move(message));
  return r;
}

}  // namespace wexo

// Unwraps a Result or returns its error from the enclosing function (which must return a Result).
#define WEXO_TRY(expr)                                                     \
  ({                                                                       \
    auto&& wexo_try_r_ = (expr);                                           \
    if (!wexo_try_r_) return std::unexpected(std::move(wexo_try_r_).error()); \
    std::move(*wexo_try_r_);                                               \
  })
// For Result<void>.
#define WEXO_TRY_VOID(expr)                                                \
  do {                                                                     \
    auto&& wexo_try_r_ = (expr);                                           \
    if (!wexo_try_r_) return std::unexpected(std::move(wexo_try_r_).error()); \
  } while (0)
