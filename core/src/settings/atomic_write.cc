#include "settings/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::settings {
namespace {

std::atomic<SyncFn> g_sync_fn{nullptr};

int sync_fd(int fd) {
  SyncFn fn = g_sync_fn.load();
  return fn ? fn(fd) : ::fsync(fd);
}

// Removes the temporary file and hands back the error that made it useless.
std::unexpected<Error> discard(const std::filesystem::path& tmp, Error e) {
  ::unlink(tmp.c_str());
  return fail(std::move(e));
}

// `keep_mode`: give the temporary file the permission bits of an existing target.
Result<void> replace(const std::filesystem::path& path, std::string_view bytes, mode_t create_mode, bool keep_mode) {
  const std::filesystem::path target = resolve_link_target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::filesystem::path tmp = dir / temp_name_for(target);

  std::optional<mode_t> exact;
  struct stat st;
  if (keep_mode && ::stat(target.c_str(), &st) == 0) {
    exact = st.st_mode & 07777;
    create_mode = 0600;  // never wider than the target while the bytes are written
  }

  UniqueFd f = WEXO_TRY(open_fd(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, create_mode));
  if (exact && ::fchmod(f.get(), *exact) != 0) {
    Error e = Error::last_os();
    f.reset();
    return discard(tmp, std::move(e));
  }

  // A failed write leaves the temporary file in place: the next replacement of the same target by
  // this process truncates and reuses it, and the target itself was never touched.
  WEXO_TRY_VOID(write_all(f.get(), bytes));

  // A file whose flush failed may not hold the bytes on disk; renaming it over the target could
  // replace good contents by a hole after a crash, so the target is left alone.
  int rc;
  do rc = sync_fd(f.get());
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Error e = Error::last_os();
    f.reset();
    return discard(tmp, std::move(e));
  }
  if (::close(f.release()) != 0 && errno != EINTR) return discard(tmp, Error::last_os());

  if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(tmp, Error::last_os());
  return {};
}

}  // namespace

SyncFn set_sync_fn_for_testing(SyncFn fn) { return g_sync_fn.exchange(fn); }

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd f = WEXO_TRY(open_regular(path.c_str()));
  std::string bytes;
  WEXO_TRY_VOID(read_up_to(f.get(), limit < SIZE_MAX ? limit + 1 : limit, bytes));
  if (bytes.size() > limit)
    return fail(ErrorKind::FileTooLarge, fmt::format("larger than the {}-byte limit", limit));
  return bytes;
}

Result<std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = WEXO_TRY(read_file(path, limit));
  if (!unicode::is_valid_utf8(bytes)) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return bytes;
}

std::string_view skip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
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
  if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) name = "out";
  return fmt::format(".{}.tmp.{}", name, ::getpid());
}

Result<void> write_atomic_mode(const std::filesystem::path& path, std::string_view bytes, bool private_mode) {
  return replace(path, bytes, private_mode ? 0600 : 0666, false);
}

Result<void> write_atomic_keep_mode(const std::filesystem::path& path, std::string_view bytes) {
  return replace(path, bytes, 0666, true);
}

}  // namespace wexo::settings
