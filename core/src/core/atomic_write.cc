#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include <unicode/utf8.h>

namespace wexo::core {
namespace {

std::atomic<SyncFn> g_sync_fn{nullptr};

int sync_fd(int fd) {
  SyncFn fn = g_sync_fn.load();
  return fn ? fn(fd) : ::fsync(fd);
}

// Closes the descriptor on every path out of the function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0, n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

SyncFn set_sync_fn_for_testing(SyncFn fn) { return g_sync_fn.exchange(fn); }

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail_os(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::filesystem::path resolve_link_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    std::filesystem::path content = std::filesystem::read_symlink(current, ec);
    if (ec) return current;
    if (content.is_absolute() || !current.has_parent_path())
      current = content;
    else
      current = current.parent_path() / content;
  }
  return current;
}

std::string temp_name_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) name = "out";
  return fmt::format(".{}.tmp.{}", name, ::getpid());
}

Result<void> write_atomic_mode(const std::filesystem::path& path, std::string_view bytes, bool private_mode) {
  const std::filesystem::path target = resolve_link_target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::filesystem::path tmp = dir / temp_name_for(target);

  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_mode ? 0600 : 0666)};
  if (f.fd < 0) return fail_os(errno);

  // A failed write leaves the temporary file in place: the next replacement of the same target by
  // this process truncates and reuses it, and the target itself was never touched.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) return fail(ErrorKind::WriteZero, "failed to write whole buffer");
    done += static_cast<size_t>(n);
  }

  // A file whose flush failed may not hold the bytes on disk; renaming it over the target could
  // replace good contents by a hole after a crash, so the target is left alone.
  int rc;
  do rc = sync_fd(f.fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Error e = Error::last_os();
    ::close(f.release());
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  }
  if (::close(f.release()) != 0 && errno != EINTR) {
    Error e = Error::last_os();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  }

  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    Error e = Error::last_os();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  }
  return {};
}

}  // namespace wexo::core
