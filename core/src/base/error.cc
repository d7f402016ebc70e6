/*
 * Turns errno values into the project's errors and renders errors as text. An errno is sorted into
 * a kind and paired with the system's message, and the number is kept beside them. Rendering walks
 * the contexts backwards, since they are stored innermost first, and ends with the root message.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wexo {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::InvalidInput: return "invalid input";
    case ErrorKind::NotADirectory: return "not a directory";
    case ErrorKind::IsADirectory: return "is a directory";
    case ErrorKind::DirectoryNotEmpty: return "directory not empty";
    case ErrorKind::FileTooLarge: return "file too large";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::ConnectionReset: return "connection reset";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::WriteZero: return "write zero";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::WouldBlock: return "operation would block";
    case ErrorKind::Other: return "other error";
  }
  // Reached only by a value that is none of the enumerators, as the switch has no default.
  return "other error";
}

ErrorKind kind_of_errno(int e) {
  switch (e) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EINVAL: return ErrorKind::InvalidInput;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ECONNRESET:
    case EPIPE: return ErrorKind::ConnectionReset;
    // On Linux EWOULDBLOCK is the same number, so it lands here too.
    case EAGAIN: return ErrorKind::WouldBlock;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

Error Error::os(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  // The message is copied into the error here, while buf is still alive.
  Error e(kind_of_errno(errno_value), msg);
  e.os_code_ = errno_value;
  return e;
}

// Reads errno at the moment of the call, so call it before anything else that may change errno.
Error Error::last_os() { return os(errno); }

std::string Error::root_message() const {
  // Tests whether a number is present, not its value: os(0) still gets the suffix "(os error 0)".
  if (os_code_) return fmt::format("{} (os error {})", message_, *os_code_);
  return message_;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out(contexts_.rbegin(), contexts_.rend());
  out.push_back(root_message());
  return out;
}

std::string Error::to_string() const {
  std::string out;
  // With root "r", context "a" added and then "b", this gives "b: a: r"; without contexts, just
  // "r".
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += root_message();
  return out;
}

}  // namespace wexo
