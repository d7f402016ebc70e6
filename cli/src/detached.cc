#include "detached.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix.h"

namespace wexo::cli {

int mark_listed_close_on_exec() {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  alignas(struct dirent64) char buf[4096];
  int err = 0;
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9' && fd < 100'000'000; ++c) fd = fd * 10 + (*c - '0');
      if (*c != '\0' || c == entry->d_name || fd <= 2 || fd == dir) continue;  // "." and ".."
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 && errno != EBADF) err = errno;
    }
  }
  ::close(dir);
  return err;
}

namespace {

// In the child, between fork and exec, so only system calls: marks every descriptor above the
// standard streams close-on-exec. The exec then drops them all, while the pipe that reports a
// failed exec stays open until it. 0, or the errno of what failed.
int drop_at_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  // A kernel older than 5.11 has no such flag.
  return mark_listed_close_on_exec();
}

}  // namespace

Result<pid_t> start_detached(const std::vector<std::string>& argv, OwnSession own_session) {
  // Everything the child needs is made before the fork: after it, the child only makes system
  // calls (another thread may hold the allocator's lock).
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // The child reports a failure up to its exec through this pipe; a successful exec closes it.
  Pipe report = WEXO_TRY(make_pipe());
  const pid_t pid = ::fork();
  if (pid < 0) return fail(Error::last_os());
  if (pid == 0) {
    int err = 0;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) err = errno;
    if (err == 0 && own_session == OwnSession::Yes && ::setsid() < 0) err = errno;
    if (err == 0) err = drop_at_exec();
    if (err == 0) {
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::sigaction(SIGPIPE, &default_action, nullptr);
      ::execv(pointers[0], pointers.data());
      err = errno;
    }
    [[maybe_unused]] auto n = ::write(report.write.get(), &err, sizeof err);
    ::_exit(127);
  }
  report.write.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == sizeof err) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(Error::os(err));
  }
  return pid;
}

}  // namespace wexo::cli
