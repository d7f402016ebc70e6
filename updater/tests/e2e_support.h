// End-to-end fixture of the updater tests: a scratch folder with an installed image, a downloaded
// image, its checksum list and a stage directory, and runs of the real wexo-updater binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexo::updater::testing {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit code; -1 when killed
  std::string err;
};

// Options of a test image; `desktop` and `updater` are left out when none.
struct ImageSpec {
  std::string label;
  std::string start = "stay";  // stay, exit or crash
  std::optional<std::string> desktop = "[Desktop Entry]\nName=wexo\nX-AppImage-Version=2.0\n";
  std::optional<std::string> updater = "updater bytes";
  std::optional<std::string> extract_error;
  // "yes": an extraction that never ends; "background": one that ends but leaves a process
  // holding its standard error open.
  std::string extract_stall;
  std::vector<std::pair<std::string, std::string>> files;  // further entry=source pairs
};

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
std::string sha256_hex(const fs::path& path);
// Every regular file below `dir` (by its path relative to `dir`) with its content.
std::map<std::string, std::string> files_below(const fs::path& dir);

class UpdaterTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  void make_image(const fs::path& out, const ImageSpec& spec) const;
  // Runs wexo-updater with the arguments; `env` adds variables; `as_nobody` drops to an
  // unprivileged user first, else `wrapper` is a command line that runs it.
  RunResult updater(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
              bool as_nobody = false, const std::vector<std::string>& wrapper = {}) const;
  // The install arguments for the fixture's files, with the given parent pid.
  std::vector<std::string> install_args(const std::string& pid = "0") const;
  // Writes the checksum list naming `asset_name` with the digest of `archive`.
  void write_list() const;
  std::vector<std::string> log_lines() const;
  // The labels of the images started so far, in order.
  std::vector<std::string> started() const;
  std::vector<std::string> started_lines() const;
  // The live processes of this fixture: those that carry its image log in their environment; with
  // `children_only`, those among this process's children.
  std::vector<pid_t> leftovers(bool children_only) const;

  fs::path root, current, archive, checksums, stage, log, result, image_log;
  std::string asset_name = "wexo-2.0-x86_64.AppImage";
  std::string version = "2.0";
};

}  // namespace wexo::updater::testing
