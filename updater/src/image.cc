#include "image.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <span>
#include <system_error>
#include <vector>

#include "base/child.h"
#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVersionKey = "X-AppImage-Version=";
constexpr std::string_view kExtracting = "extracting from the staged AppImage";
// A runtime extracts one entry in seconds at most, even from a large image on a slow disk; one still
// running after two minutes is stuck, and the application stays closed while the updater waits.
constexpr std::chrono::seconds kExtractionDeadline{120};
// What is kept of an extraction's standard error for its failure: the end, where a runtime says
// what went wrong, enough for several lines.
constexpr std::size_t kErrorTail = 4096;
// What one look at the pipe takes at most before the deadline is looked at again, and all that is
// taken once the extraction has exited (a process it left may still be writing).
constexpr std::size_t kErrorReadStep = 1 << 20;

bool is_type2_header(std::span<const std::uint8_t> h) {
  return h.size() >= 11 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[8] == 'A' && h[9] == 'I' &&
         h[10] == 0x02;
}

// Turns what waitid tells of an ended child into the status waitpid would have given.
proc::ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {(info.si_status & 0xff) << 8};
  return {(info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0)};
}

// Starts the program open at `exe` with `argv` in the directory open at `cwd`, standard input and
// output on the null device and standard error piped to the updater, as a child that the kernel
// kills when the updater dies: an extraction must never go on writing into the stage directory
// once the updater is gone, even one that was killed. posix_spawn cannot ask for that, so the
// child is forked (the updater has a single thread), asks for the signal, makes sure the updater
// did not die before it asked, and only then runs the program: the file behind `exe`, whatever
// its path names by now, in the directory behind `cwd`. Fails with the system's error.
struct TiedChild {
  WatchedChild watched;
  UniqueFd err;  // the read end of its standard error
};

Result<TiedChild> spawn_tied(int exe, const std::vector<std::string>& argv, int cwd) {
  auto err = make_pipe();
  if (!err) return fail(std::move(err.error()));
  auto report = make_pipe();  // carries the errno of a start that failed in the child
  if (!report) return fail(std::move(report.error()));
  auto null = open_fd("/dev/null", O_RDWR);
  if (!null) return fail(std::move(null.error()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t updater = getpid();
  const pid_t pid = fork();
  if (pid < 0) return fail_os(errno);
  if (pid == 0) {
    int e = 0;
    // The extraction starts with no signal blocked, whatever the updater holds back, and with
    // SIGXFSZ as the updater was given it: a file-size limit ends it as it would without the
    // updater in between.
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || !proc::restore_file_size_signal()) {
      e = errno;
    } else if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      e = errno;
    } else if (getppid() != updater) {
      _exit(127);
    } else if (dup2(null->get(), 0) < 0 || dup2(null->get(), 1) < 0 || dup2(err->write.get(), 2) < 0 ||
               fchdir(cwd) != 0) {
      e = errno;
    } else {
      fexecve(exe, args.data(), environ);
      e = errno;
    }
    (void)!write(report->write.get(), &e, sizeof e);
    _exit(127);
  }
  err->write.reset();
  report->write.reset();
  TiedChild child{watch(pid), UniqueFd()};
  int e = 0;
  ssize_t n;
  while ((n = read(report->read.get(), &e, sizeof e)) < 0 && errno == EINTR) {
  }
  if (n == sizeof e) {
    (void)child.watched.wait();
    return fail_os(e);
  }
  child.err = std::move(err->read);
  return child;
}

// The end of what an extraction writes to its standard error, at most kErrorTail bytes of it. When
// earlier bytes were dropped, the text begins at the start of a line where the kept end holds one,
// else at the start of a character.
class ErrorTail {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    kept_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (kept_.size() >= 2 * kErrorTail) keep_end();
  }
  std::string text() {
    if (kept_.size() > kErrorTail) keep_end();
    std::string_view t = kept_;
    if (cut_) {
      std::size_t nl = t.find('\n');
      if (nl != std::string_view::npos && !unicode::trim(t.substr(nl + 1)).empty()) {
        t.remove_prefix(nl + 1);
      } else {
        while (!t.empty() && (static_cast<unsigned char>(t.front()) & 0xC0) == 0x80) t.remove_prefix(1);
      }
    }
    return std::string(unicode::trim(unicode::lossy(t)));
  }

 private:
  void keep_end() {
    kept_.erase(0, kept_.size() - kErrorTail);
    cut_ = true;
  }
  std::string kept_;
  bool cut_ = false;
};

// Waits for the extraction to exit, until kExtractionDeadline at most, keeping the tail of its
// standard error. Once it has exited, what it left in the pipe is taken and the pipe let go: a
// process it started may hold the pipe open for as long as it lives. At the deadline it is killed.
// Fails with what follows "extracting from the staged AppImage: ".
Result<proc::ExitStatus> await_extraction(TiedChild& child, ErrorTail& tail) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kExtractionDeadline;
  // Readable once the child has exited; without one (a kernel before 5.3) the wait looks every 50 ms.
  const int exited = child.watched.pidfd.get();
  (void)set_nonblocking(child.err.get());
  // Takes what the pipe holds, up to kErrorReadStep bytes; lets the pipe go at its end.
  auto take = [&] {
    std::uint8_t buf[65536];
    for (std::size_t got = 0; child.err && got < kErrorReadStep;) {
      ssize_t n = read(child.err.get(), buf, sizeof buf);
      if (n > 0) {
        tail.add(std::span(buf, static_cast<std::size_t>(n)));
        got += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        return;
      } else if (n == 0 || errno != EINTR) {
        child.err.reset();
      }
    }
  };
  // Whatever ends the wait early, the extraction is not left writing in the stage.
  const auto stop = [&] {
    (void)child.watched.kill(SIGKILL);
    (void)child.watched.wait();
  };
  for (;;) {
    auto status = child.watched.try_wait();
    if (!status) {
      stop();
      return fail(std::move(status.error()));
    }
    if (*status) {
      take();
      child.err.reset();
      return **status;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2];
    nfds_t count = 0;
    if (exited >= 0) fds[count++] = {exited, POLLIN, 0};
    if (child.err) fds[count++] = {child.err.get(), POLLIN, 0};
    const int r = poll(fds, count, static_cast<int>(std::min<decltype(left)>(left, exited >= 0 ? INT_MAX : 50)));
    if (r < 0 && errno != EINTR) {
      const int e = errno;
      stop();
      return fail_os(e);
    }
    // With the exit to wake it, the wait was for all the time left, and it has gone by.
    if (r == 0 && exited >= 0) break;
    take();
  }
  stop();
  return fail(ErrorKind::TimedOut, "did not finish within " + proc::duration_text(kExtractionDeadline));
}

}  // namespace

WatchedChild watch(pid_t pid) {
  WatchedChild c;
  c.pid = pid;
  c.pidfd = open_pidfd(pid);
  return c;
}

Result<std::optional<proc::ExitStatus>> WatchedChild::wait_for(int options) {
  if (status) return status;
  if (!pidfd) {
    // A kernel without pidfds: the pid still names the child, which nothing else reaps while
    // SIGCHLD has its default action.
    int raw = 0;
    for (;;) {
      const pid_t r = waitpid(pid, &raw, options);
      if (r == pid) return status = proc::ExitStatus{raw};
      if (r == 0) return std::nullopt;
      if (errno != EINTR) return fail_os(errno);
    }
  }
  for (;;) {
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | options) == 0) {
      if (info.si_pid == 0) return std::nullopt;
      return status = status_of(info);
    }
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<std::optional<proc::ExitStatus>> WatchedChild::try_wait() { return wait_for(WNOHANG); }

Result<proc::ExitStatus> WatchedChild::wait() {
  auto s = WEXO_TRY(wait_for(0));
  if (!s) return fail_os(ECHILD);
  return *s;
}

Result<void> WatchedChild::kill(int signal_number) {
  // Through the pidfd, which never names another process, even once this one has been reaped.
  if (status) return {};
  const long r = pidfd ? ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal_number, nullptr, 0)
                       : ::kill(pid, signal_number);
  if (r != 0) return fail_os(errno);
  return {};
}

Result<std::string_view> desktop_entry_version(std::string_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kVersionKey)) continue;
    // Only the first line with the key counts, even when its value is blank.
    std::string_view value = unicode::trim(line.substr(kVersionKey.size()));
    if (value.empty()) break;
    return value;
  }
  return fail(ErrorKind::InvalidData, "the staged AppImage's desktop entry carries no " + std::string(kVersionKey));
}

Result<Download> open_download(const fs::path& path) {
  auto failed = [&](Error e) { return fail(std::move(e).context("reading " + shown(path))); };
  Download d;
  d.path = path;
  auto [parent, name] = parent_and_name(path.native());
  d.name = std::move(name);
  d.parent = UniqueFd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!d.parent) return failed(Error::os(errno));
  auto fd = open_regular_at(d.parent.get(), d.name.c_str());
  if (!fd) return failed(std::move(fd.error()));
  d.fd = std::move(*fd);
  struct stat named;
  d.linked = fstatat(d.parent.get(), d.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode);
  return d;
}

Result<UniqueFd> extract_entry(const Download& image, const HeldDir& stage, std::string_view entry) {
  const std::string resolving = "resolving " + shown(image.path);
  if (image.path.empty())
    return fail(Error(ErrorKind::InvalidInput, "cannot make an empty path absolute").context(resolving));
  std::error_code ec;
  // The runtime learns its own path from its first argument: the image's, made absolute as the
  // extraction runs in the stage directory.
  fs::path absolute = fs::absolute(image.path, ec);
  if (ec) return fail(Error::os(ec.value()).context(resolving));
  const auto extracting = [](Error e) { return fail(std::move(e).context(std::string(kExtracting))); };
  // Nothing can be extracted into a stage directory that is not there.
  if (!stage.dir) return extracting(Error::os(stage.error));
  fs::path inside = fs::path(kExtractedRoot) / entry;
  // A file left by an earlier image must never pass for this image's entry. What an earlier image
  // left may be a link out of the stage directory: it is removed, never followed.
  (void)remove_below(stage.dir.get(), stage.path, inside);

  auto child = spawn_tied(image.fd.get(), {absolute.native(), "--appimage-extract", std::string(entry)}, stage.dir.get());
  if (!child) return extracting(std::move(child.error()));
  ErrorTail err;
  auto status = await_extraction(*child, err);
  if (!status) return extracting(std::move(status.error()));
  if (!status->success()) return extracting(Error(ErrorKind::Other, err.text()));

  auto extracted = open_regular_below(stage.dir.get(), inside);
  if (!extracted) {
    const Error& e = extracted.error();
    const int code = e.os_code().value_or(0);
    // Missing, a folder, a link, a FIFO or a device: no entry of this image.
    if (e.kind() == ErrorKind::InvalidInput || code == ENOENT || code == ENOTDIR || code == ELOOP || code == EISDIR)
      return fail(ErrorKind::NotFound, "the staged AppImage carries no " + std::string(entry));
    return fail(Error(e).context("reading " + shown(stage.path / inside)));
  }
  return std::move(*extracted);
}

Result<void> verify_update(const Download& image, const HeldDir& stage, std::string_view version) {
  auto reading = [&](const fs::path& p, Error e) { return fail(std::move(e).context("reading " + shown(p))); };
  std::array<std::uint8_t, 16> header{};
  ssize_t got;
  while ((got = pread(image.fd.get(), header.data(), header.size(), 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) return reading(image.path, Error::last_os());
  if (!is_type2_header(std::span(header).first(static_cast<std::size_t>(got))))
    return fail(ErrorKind::InvalidData, shown(image.path) + " is not a type-2 AppImage");

  struct stat st;
  if (fstat(image.fd.get(), &st) != 0)
    return fail(Error::last_os().context("reading the mode of " + shown(image.path)));
  if (fchmod(image.fd.get(), (st.st_mode & 07777) | 0755) != 0)
    return fail(Error::last_os().context("marking " + shown(image.path) + " executable"));

  UniqueFd desktop = WEXO_TRY(extract_entry(image, stage, kDesktopEntry));
  const fs::path desktop_path = stage.path / kExtractedRoot / kDesktopEntry;
  const FileBytes bytes = WEXO_TRY(read_file(desktop.get(), desktop_path, kDesktopEntryLimit));
  std::string_view text = bytes.text();
  if (!unicode::is_valid_utf8(text))
    return reading(desktop_path, Error(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  std::string_view value = WEXO_TRY(desktop_entry_version(text));
  if (value != version)
    return fail(ErrorKind::InvalidData,
                "the staged AppImage reports version " + std::string(value) + ", expected " + std::string(version));
  (void)WEXO_TRY(extract_entry(image, stage, kUpdaterEntry));
  return {};
}

}  // namespace wexo::updater
