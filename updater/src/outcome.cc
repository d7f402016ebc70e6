#include "outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "base/posix.h"
#include "base/unicode.h"
#include "json/record.h"

WEXO_JSON_DEFINE(updater::UpdateOutcome);

namespace wexo::updater {
namespace fs = std::filesystem;

void log_line(const fs::path& log_path, std::string_view line) {
  if (log_path.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(log_path.parent_path(), ignored);
  }
  // Opened without waiting (a FIFO would hold the open until a reader came), and written only
  // when it is a regular file: the log never holds up or fails the update.
  auto fd = open_fd(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
  struct stat st;
  if (!fd || fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string text(line);
  text += '\n';
  (void)write_all(fd->get(), text);
}

namespace {

// Follows the links from `path` at most 40 times; a relative target counts from the link's folder.
fs::path resolve_links(fs::path path) {
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

Result<void> write_outcome(const fs::path& path, const UpdateOutcome& outcome) {
  std::string text = json::to_string(outcome);
  fs::path target = resolve_links(path);
  std::string name = target.filename().native();
  const std::string suffix = ".tmp." + std::to_string(getpid());
  // A name too long to carry the prefix and suffix within one file name takes "out" too.
  if (name.empty() || !unicode::is_valid_utf8(name) || 1 + name.size() + suffix.size() > NAME_MAX) name = "out";
  fs::path temp = target.parent_path() / ("." + name + suffix);
  // An outcome that cannot be written leaves neither its temporary file nor an earlier run's
  // outcome, which a reader would take for this run's.
  const auto failed = [&](Error e, bool made) {
    if (made) unlink(temp.c_str());
    if (struct stat st; lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(target.c_str());
    return fail(std::move(e));
  };
  // Created exclusively: a file or link planted under the temporary name is never written through.
  // A leftover of our own pid from an earlier crash is cleared first.
  unlink(temp.c_str());
  auto fd = open_fd(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!fd) return failed(std::move(fd.error()), false);
  if (auto written = write_all(fd->get(), text); !written) return failed(std::move(written.error()), true);
  while (fsync(fd->get()) != 0 && errno == EINTR) {
  }
  fd->reset();
  if (rename(temp.c_str(), target.c_str()) != 0) return failed(Error::last_os(), true);
  return {};
}

void report_outcome(const std::optional<fs::path>& result_file, const fs::path& log_path, std::string_view version,
                    const std::optional<std::string>& detail) {
  if (!result_file) return;
  UpdateOutcome outcome{std::string(version), !detail.has_value(), detail};
  if (auto w = write_outcome(*result_file, outcome); !w)
    log_line(log_path, "could not record the update outcome at " + shown(*result_file) + ": " + w.error().to_string());
}

}  // namespace wexo::updater
