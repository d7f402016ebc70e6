#include "output_writer.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/error.h"
#include "output.h"

namespace wexo::cli::stdio {
namespace {

std::mutex& out_lock() {
  static std::mutex m;
  return m;
}

// Writes everything or returns the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void out(std::string_view bytes) {
  std::lock_guard lock(out_lock());
  // Unbuffered: a write(2) that returns has handed the bytes to the kernel, so there is nothing
  // left to flush.
  int e = write_all(STDOUT_FILENO, bytes);
  if (e == 0) return;
  if (e == EPIPE) ::_exit(0);
  err("wexo: writing to stdout: " + Error::os(e).to_string() + "\n");
  ::_exit(1);
}

void line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  out(buf);
}

void err(std::string_view text) { (void)write_all(STDERR_FILENO, output::visible_lines(text)); }

}  // namespace wexo::cli::stdio
