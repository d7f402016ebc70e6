#include "image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

bool is_type2_header(std::span<const std::uint8_t> h) {
  return h.size() >= 11 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[8] == 'A' && h[9] == 'I' &&
         h[10] == 0x02;
}

// Starts `argv` in `cwd`, standard input and output on the null device and standard error piped
// to the updater, as a child that the kernel kills when the updater dies: an extraction must never
// go on writing into the stage directory once the updater is gone, even one that was killed.
// posix_spawn cannot ask for that, so the child is forked (the updater has a single thread), asks
// for the signal, makes sure the updater did not die before it asked, and only then runs the
// program. Fails with the system error text.
Outcome<core::proc::Child> spawn_tied(const std::vector<std::string>& argv, const std::string& cwd) {
  auto failed = [](const Error& e) { return std::unexpected(e.root_message()); };
  auto err = make_pipe();
  if (!err) return failed(err.error());
  auto report = make_pipe();  // carries the errno of a start that failed in the child
  if (!report) return failed(report.error());
  auto null = open_fd("/dev/null", O_RDWR);
  if (!null) return failed(null.error());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t updater = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(sys_text(errno));
  if (pid == 0) {
    int e = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      e = errno;
    } else if (getppid() != updater) {
      _exit(127);
    } else if (dup2(null->get(), 0) < 0 || dup2(null->get(), 1) < 0 || dup2(err->write.get(), 2) < 0 ||
               chdir(cwd.c_str()) != 0) {
      e = errno;
    } else {
      execv(args[0], args.data());
      e = errno;
    }
    (void)!write(report->write.get(), &e, sizeof e);
    _exit(127);
  }
  err->write.reset();
  report->write.reset();
  core::proc::Child child;
  child.pid = pid;
  int e = 0;
  ssize_t n;
  while ((n = read(report->read.get(), &e, sizeof e)) < 0 && errno == EINTR) {
  }
  if (n == sizeof e) {
    (void)child.wait();
    return std::unexpected(sys_text(e));
  }
  child.err = std::move(err->read);
  return child;
}

}  // namespace

Outcome<std::string_view> desktop_entry_version(std::string_view text) {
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
  return std::unexpected("the staged AppImage's desktop entry carries no " + std::string(kVersionKey));
}

Outcome<fs::path> extract_entry(const fs::path& image, const fs::path& stage_dir, std::string_view entry) {
  if (image.empty()) return std::unexpected("resolving " + shown(image) + ": cannot make an empty path absolute");
  std::error_code ec;
  fs::path absolute = fs::absolute(image, ec);
  if (ec) return std::unexpected("resolving " + shown(image) + ": " + sys_text(ec.value()));
  fs::path inside = fs::path("squashfs-root") / entry;
  fs::path extracted = stage_dir / inside;
  // A file left by an earlier image must never pass for this image's entry. What an earlier image
  // left may be a link out of the stage directory: it is removed, never followed.
  (void)remove_below(stage_dir, inside);

  auto child = spawn_tied({absolute.native(), "--appimage-extract", std::string(entry)}, stage_dir.native());
  if (!child) return std::unexpected(std::string(kExtracting) + ": " + child.error());
  std::vector<std::uint8_t> err;
  (void)read_to_end(child->err.get(), err);
  auto status = child->wait();
  if (!status) return std::unexpected(std::string(kExtracting) + ": " + status.error().root_message());
  if (!status->success())
    return std::unexpected(std::string(kExtracting) + ": " + std::string(unicode::trim(unicode::lossy(err))));

  struct stat st;
  if (stat(extracted.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("the staged AppImage carries no " + std::string(entry));
  return extracted;
}

Outcome<void> verify_update(const fs::path& image, const fs::path& stage_dir, std::string_view version) {
  auto reading = [&](const fs::path& p, const std::string& e) { return std::unexpected("reading " + shown(p) + ": " + e); };
  auto fd = open_fd(image.c_str(), O_RDONLY);
  if (!fd) return reading(image, fd.error().root_message());
  std::array<std::uint8_t, 16> header{};
  auto got = read_some(fd->get(), header);
  if (!got) return reading(image, got.error().root_message());
  if (!is_type2_header(std::span(header).first(*got))) return std::unexpected(shown(image) + " is not a type-2 AppImage");

  struct stat st;
  if (stat(image.c_str(), &st) != 0) return std::unexpected("reading the mode of " + shown(image) + ": " + sys_text(errno));
  if (chmod(image.c_str(), (st.st_mode & 07777) | 0755) != 0)
    return std::unexpected("marking " + shown(image) + " executable: " + sys_text(errno));

  fs::path desktop = WEXO_TRY(extract_entry(image, stage_dir, kDesktopEntry));
  auto bytes = read_file(desktop, kDesktopEntryLimit);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view text = bytes->text();
  if (!unicode::is_valid_utf8(text)) return reading(desktop, "stream did not contain valid UTF-8");
  std::string_view value = WEXO_TRY(desktop_entry_version(text));
  if (value != version)
    return std::unexpected("the staged AppImage reports version " + std::string(value) + ", expected " + std::string(version));
  (void)WEXO_TRY(extract_entry(image, stage_dir, kUpdaterEntry));
  return {};
}

}  // namespace wexo::updater
