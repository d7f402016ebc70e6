#include "e2e_support.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "checksums.h"
#include "fs.h"

namespace wexo::updater::testing {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string sha256_hex(const fs::path& path) {
  auto bytes = read_file(path);
  auto digest = bytes ? checksums::sha256(bytes->bytes()) : std::unexpected(bytes.error());
  return digest ? checksums::hex(*digest) : "";
}

std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).native()] = read_text(e.path());
  return out;
}

namespace {

// The installed and the downloaded image that every fixture starts from, made once per test
// program and copied into each fixture: making one is a program start, and the tests that run
// an install or a check again and again set up a fresh fixture each time.
struct StandardImages {
  fs::path dir, installed, downloaded;
  std::string digest;  // of the downloaded image

  StandardImages(const UpdaterTest& maker) {
    char name[] = "/tmp/wexo-upd-images.XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    installed = dir / "installed";
    downloaded = dir / "downloaded";
    maker.make_image(installed, {.label = "old", .desktop = "X-AppImage-Version=1.0\n"});
    maker.make_image(downloaded, {.label = "new"});
    digest = sha256_hex(downloaded);
  }
  ~StandardImages() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

void write_list_file(const fs::path& checksums, const std::string& digest, const std::string& asset_name) {
  write_text(checksums, "# release 2.0\n" + digest + "  " + asset_name + "\n");
}

}  // namespace

void UpdaterTest::SetUp() {
  // Whatever an updater leaves running (the images it started, what an extraction forked) becomes
  // this process's child once the updater ends, instead of init's: TearDown finds it there.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  static const StandardImages images(*this);
  ASSERT_FALSE(images.digest.empty()) << "making the standard images";
  char name[] = "/tmp/wexo-upd.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  root = name;
  current = root / "app" / "wexo.AppImage";
  archive = root / "download" / asset_name;
  checksums = root / "download" / "checksums.txt";
  stage = root / "app" / "stage";
  log = root / "logs" / "update.log";
  result = root / "result.json";
  image_log = root / "started.log";
  fs::create_directories(stage);
  fs::create_directories(archive.parent_path());
  fs::copy_file(images.installed, current);
  fs::copy_file(images.downloaded, archive);
  write_list_file(checksums, images.digest, asset_name);
}

namespace {

// What a look through /proc found of a fixture's processes.
struct Found {
  std::vector<pid_t> marked;  // live, with the mark in their environment
  bool unsure = false;        // a live one showed no environment: it is between two programs
};

// The live processes that carry `mark` in their environment; with `children_only`, those among
// this process's children.
Found find_marked(const std::string& mark, bool children_only) {
  Found found;
  DIR* procs = opendir("/proc");
  if (!procs) return found;
  while (dirent* entry = readdir(procs)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    // The state and the parent are the third and fourth fields of stat, after the name in
    // parentheses. A zombie has no environment left, and is past running anything.
    const std::string stat = read_text(dir + "/stat");
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
        state == 'Z' || state == 'X' || (children_only && ppid != getpid()))
      continue;
    const std::string environ = read_text(dir + "/environ");
    // A program that is being replaced by another shows none until the new one has it.
    if (environ.empty() && children_only) found.unsure = true;
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t nul = std::min(environ.find('\0', at), environ.size());
      if (environ.compare(at, nul - at, mark) == 0) {
        found.marked.push_back(static_cast<pid_t>(pid));
        break;
      }
      at = nul + 1;
    }
  }
  closedir(procs);
  return found;
}

}  // namespace

std::vector<pid_t> UpdaterTest::leftovers(bool children_only) const {
  // Every program the fixture starts carries its image log in its environment, and so does all
  // that they start in turn.
  return find_marked("WEXO_TEST_IMAGE_LOG=" + image_log.native(), children_only).marked;
}

void UpdaterTest::TearDown() {
  // Everything of this fixture still running is stopped and reaped, whether or not it has said
  // so in the image log: it is this process's child by now (the updaters are, and what they left
  // came here when they ended), and each one stopped hands its own children here too. A child
  // caught starting its program is looked at again once it has. The rounds are bounded: a
  // process that could not be stopped fails the test rather than hanging it.
  const std::string mark = "WEXO_TEST_IMAGE_LOG=" + image_log.native();
  for (int round = 0; round < 1000; ++round) {
    const Found found = find_marked(mark, true);
    if (found.marked.empty() && !found.unsure) break;
    for (pid_t pid : found.marked) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (found.marked.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(leftovers(false), std::vector<pid_t>{}) << "processes of the test outlive it";
  std::error_code ec;
  fs::permissions(stage, fs::perms::all, ec);
  fs::remove_all(root, ec);
}

void UpdaterTest::make_image(const fs::path& out, const ImageSpec& spec) const {
  fs::create_directories(out.parent_path());
  proc::Command c(std::string(WEXO_BIN_DIR) + "/testing/wexo-test-image");
  c.arg("make").arg(out.native()).arg("--label").arg(spec.label).arg("--start").arg(spec.start);
  if (spec.desktop) c.arg("--text").arg("usr/share/applications/wexo.desktop=" + *spec.desktop);
  if (spec.updater) c.arg("--text").arg("usr/bin/wexo-updater=" + *spec.updater);
  if (spec.extract_error) c.arg("--extract-error").arg(*spec.extract_error);
  if (!spec.extract_stall.empty()) c.arg("--extract-stall").arg(spec.extract_stall);
  for (const auto& [entry, source] : spec.files) c.arg("--file").arg(entry + "=" + source);
  auto out_ = proc::output_within(c, std::chrono::seconds(60), std::size_t{64} << 20);
  ASSERT_TRUE(out_ && out_->status.success()) << "making " << out;
}

RunResult UpdaterTest::updater(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, bool as_nobody,
                         const std::vector<std::string>& wrapper) const {
  std::string exe = std::string(WEXO_BIN_DIR) + "/updater/wexo-updater";
  proc::Command c(as_nobody ? "setpriv" : wrapper.empty() ? exe : wrapper.front());
  if (as_nobody) {
    // The user may not reach the build folder (a checkout in a private folder): it runs a copy,
    // as the updater runs from an unpacked image, with nothing of the build folder to load.
    fs::path copy = root / "bin" / "wexo-updater";
    fs::create_directories(copy.parent_path());
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
    for (const char* a : {"--reuid=65534", "--regid=65534", "--clear-groups", "--"}) c.arg(a);
    c.arg(copy.native());
  } else if (!wrapper.empty()) {
    for (std::size_t i = 1; i < wrapper.size(); ++i) c.arg(wrapper[i]);
    c.arg(exe);
  }
  for (const auto& a : args) c.arg(a);
  c.set_env("WEXO_TEST_IMAGE_LOG", image_log.native());
  for (const auto& [k, v] : env) c.set_env(k, v);
  RunResult run;
  auto out = proc::output_within(c, std::chrono::seconds(100), std::size_t{64} << 20);
  if (!out) {
    ADD_FAILURE() << out.error().to_string();
    return run;
  }
  run.status = out->status.code().value_or(-1);
  run.err.assign(out->stderr_bytes.begin(), out->stderr_bytes.end());
  return run;
}

std::vector<std::string> UpdaterTest::install_args(const std::string& pid) const {
  return {"install", pid, current.native(), archive.native(), checksums.native(), asset_name, stage.native(), version,
          log.native(), "--result-file", result.native()};
}

void UpdaterTest::write_list() const { write_list_file(checksums, sha256_hex(archive), asset_name); }

static std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> UpdaterTest::log_lines() const { return lines_of(read_text(log)); }

std::vector<std::string> UpdaterTest::started_lines() const { return lines_of(read_text(image_log)); }

std::vector<std::string> UpdaterTest::started() const {
  std::vector<std::string> labels;
  for (const auto& line : started_lines()) labels.push_back(line.substr(0, line.find(' ')));
  return labels;
}

}  // namespace wexo::updater::testing
