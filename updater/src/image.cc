#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <span>
#include <system_error>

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

  core::proc::Command command(absolute.native());
  command.arg("--appimage-extract").arg(std::string(entry));
  command.cwd = stage_dir.native();
  command.in = core::proc::Stdio::null();
  command.out = core::proc::Stdio::null();
  command.err = core::proc::Stdio::piped();
  auto child = core::proc::spawn(command);
  if (!child) return std::unexpected(std::string(kExtracting) + ": " + child.error().root_message());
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
  auto bytes = read_file(desktop);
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
