// The `wexo-updater` program: prints nothing on success; any error once, status 1.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/posix.h"
#include "cli.h"

namespace {

int failed(const std::string& message) {
  std::string line = "wexo-updater: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A parent that ignores SIGCHLD hands that on, and the kernel would then reap the updater's
  // children by itself: no extraction's or relaunched image's status could be known. The children
  // are waited for, so it gets its default action back before any is started.
  if (signal(SIGCHLD, SIG_DFL) == SIG_ERR) return failed("resetting SIGCHLD: " + wexo::Error::last_os().to_string());
  // A write past the file-size limit (`ulimit -f`) fails with EFBIG, and the update ends on its
  // failure road saying so, instead of being killed mid-copy with no outcome recorded and the
  // application not started again. Its children get the signal back as it was given.
  wexo::proc::ignore_file_size_signal();
  // Before anything is opened: a lock, a log or an extraction's pipe that took the number of a
  // closed standard stream would get what is written to it, or be put in its place for a child.
  if (auto filled = wexo::fill_closed_standard_streams(); !filled) return failed(filled.error().to_string());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = wexo::updater::run(args);
  if (!result) return failed(result.error().to_string());
  return 0;
}
