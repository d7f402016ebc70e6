#include "launch.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "base/child.h"
#include "fs.h"
#include "image.h"

namespace wexo::updater {
namespace fs = std::filesystem;

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
  }
}

// Waits for the application to exit. A pid of 0 or one beyond the signed 32-bit range names no
// single process (kill would address a process group or fail), so it counts as gone.
void wait_for_parent(std::uint32_t parent_pid) {
  if (parent_pid == 0 || parent_pid > static_cast<std::uint32_t>(INT_MAX)) return;
  auto pid = static_cast<pid_t>(parent_pid);
  if (getppid() == pid) {
    while (getppid() == pid) sleep_ms(100);
    return;
  }
  while (kill(pid, 0) == 0) sleep_ms(100);
}

Result<void> launch_app(const fs::path& image) {
  proc::Command command(proc::path_to_run(image.native()));
  command.in = proc::Stdio::null();
  command.out = proc::Stdio::null();
  command.err = proc::Stdio::null();
  auto child = proc::spawn(command);
  if (!child) return fail(std::move(child.error()).context("launching " + shown(image)));
  WatchedChild watched = watch(child->pid);
  sleep_ms(1000);
  auto status = watched.try_wait();
  if (!status) return fail(std::move(status.error()).context("checking the relaunched app"));
  if (*status) return fail(ErrorKind::Other, "the relaunched app exited immediately with " + (*status)->to_string());
  return {};
}

}  // namespace wexo::updater
