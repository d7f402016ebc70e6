#include "backend/exec_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fnv.h"
#include "settings/config_dir.h"

namespace wexo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting exec looks at the lock again: flock cannot wait with a limit.
constexpr auto kLookAgain = std::chrono::milliseconds(20);

// Makes the directory unless it is there already.
Result<void> make_dir_at(int dir_fd, const char* name) {
  if (::mkdirat(dir_fd, name, 0700) == 0 || errno == EEXIST) return {};
  return fail(Error::last_os());
}

Result<UniqueFd> open_lock_file(std::optional<std::string_view> link, std::uint64_t pane) {
  const auto config = settings::config_dir();
  if (!config) return UniqueFd();
  std::error_code made;
  std::filesystem::create_directories(*config, made);
  if (made) return fail(Error::os(made.value()).context(fmt::format("making {}", config->string())));
  UniqueFd dir = WEXO_TRY(open_fd_at(AT_FDCWD, config->c_str(), O_RDONLY | O_DIRECTORY));
  WEXO_TRY_VOID(make_dir_at(dir.get(), "locks"));
  UniqueFd locks = WEXO_TRY(open_fd_at(dir.get(), "locks", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  const std::string name = link ? fmt::format("exec-{:016x}-pane-{}.lock", fnv1a64(*link), pane)
                                   : fmt::format("exec-pane-{}.lock", pane);
  UniqueFd fd = WEXO_TRY(open_fd_at(locks.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::last_os());
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidInput, fmt::format("{} is not a regular file", name));
  return fd;
}

}  // namespace

Result<ExecLock> ExecLock::take(std::optional<std::string_view> link, std::uint64_t pane, Deadline deadline) {
  auto fd = open_lock_file(link, pane);
  if (!fd)
    return fail(std::move(fd.error()).context(fmt::format("making the lock that keeps execs into pane %{} apart", pane)));
  if (!*fd) return ExecLock(UniqueFd());
  for (;;) {
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return ExecLock(std::move(*fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return fail(Error::last_os().context(fmt::format("locking pane %{} for this exec", pane)));
    if (deadline && Clock::now() >= *deadline)
      return fail(ErrorKind::TimedOut,
                  fmt::format("pane %{} is still busy with another `wexo exec` — timed out waiting for it, and "
                              "nothing was typed",
                              pane));
    std::this_thread::sleep_for(kLookAgain);
  }
}

}  // namespace wexo::cli
