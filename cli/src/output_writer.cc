#include "output_writer.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/error.h"
#include "base/posix.h"
#include "output.h"

namespace wexo::cli::stdio {
namespace {

std::mutex& out_lock() {
  static std::mutex m;
  return m;
}

// Whether the last bytes written ended without a line feed; under the lock.
bool g_mid_line = false;

}  // namespace

void out(std::string_view bytes) {
  std::lock_guard lock(out_lock());
  // Unbuffered: a write(2) that returns has handed the bytes to the kernel, so there is nothing
  // left to flush.
  const Result<void> written = write_all(STDOUT_FILENO, bytes);
  if (written) {
    if (!bytes.empty()) g_mid_line = bytes.back() != '\n';
    return;
  }
  if (written.error().os_code() == EPIPE) ::_exit(0);
  err("wexo: writing to stdout: " + written.error().to_string() + "\n");
  ::_exit(1);
}

void line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  out(buf);
}

bool mid_line() {
  std::lock_guard lock(out_lock());
  return g_mid_line;
}

void err(std::string_view text) { (void)write_all(STDERR_FILENO, output::visible_lines(text)); }

}  // namespace wexo::cli::stdio
