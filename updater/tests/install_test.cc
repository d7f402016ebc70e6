#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "base/child.h"
#include "clocks.h"
#include "e2e_support.h"
#include "fs.h"
#include "image.h"

namespace wexo::updater::testing {
namespace {

const std::string kReverify = "re-verifying the staged wexo update";
constexpr std::uint64_t kTenth = 104858;  // of a MiB, in bytes: the step of the sizes an error tells
const std::vector<std::string> kNoLinks = {std::string(WEXO_BIN_DIR) + "/testing/wexo-test-image", "no-links"};

// The environment of an updater run under strace: LeakSanitizer, in a sanitized build, cannot
// look at a traced process as it exits.
std::vector<std::pair<std::string, std::string>> traced_env() {
  const char* asan = getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"}};
}

// Sets the immutable and append-only flags of `path` to `flags` (chattr +i, +a; -ia with none);
// gives the error where the file system keeps no such flag.
int set_fixed(const fs::path& path, int flags) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  int now = 0;
  if (!fd || ioctl(fd.get(), FS_IOC_GETFLAGS, &now) != 0) return errno;
  now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
  return ioctl(fd.get(), FS_IOC_SETFLAGS, &now) == 0 ? 0 : errno;
}

// Whether `done` comes to hold, looked at every `step` until a hang guard of `plain` has passed.
bool becomes(const std::function<bool()>& done, std::chrono::seconds plain,
             std::chrono::microseconds step = std::chrono::milliseconds(10)) {
  const auto limit = std::chrono::steady_clock::now() + hang_guard(plain);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Clears those flags again as it goes, so that the fixture can remove the file.
struct FlagsCleared {
  explicit FlagsCleared(fs::path p) : path(std::move(p)) {}
  ~FlagsCleared() { EXPECT_EQ(set_fixed(path, 0), 0) << path; }
  FlagsCleared(const FlagsCleared&) = delete;
  FlagsCleared& operator=(const FlagsCleared&) = delete;
  fs::path path;
};

class Install : public UpdaterTest {
 public:
  void SetUp() override {
    UpdaterTest::SetUp();
    old_bytes = read_text(current);
    new_bytes = read_text(archive);
  }
  void TearDown() override {
    // The small file system's holder is the fixture's own: the TearDown below stops it, and its
    // file system goes with it.
    UpdaterTest::TearDown();
    room_pid.clear();
    std::error_code ec;
    if (!shm.empty()) fs::remove_all(shm, ec);
    shm.clear();
  }
  // A folder on another file system than the fixture's.
  fs::path other_device() {
    char name[] = "/dev/shm/wexo-upd.XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return shm = name;
  }
  // The small file systems: a tmpfs, or an ext4 of 1 KiB blocks (none kept for root) on a loop
  // device, whose records of a file's blocks take blocks of their own.
  enum class Small { Tmpfs, Ext4 };
  // Moves the installed image and the stage, and the download too with `download_inside`, onto a
  // small file system of their own, in a mount namespace that a holder process keeps; an ext4 is
  // made with `ext4_inodes` inodes. The test reaches it through the holder's /proc root
  // (`outside`), the updater runs in it through nsenter (`in_small_room`). False where no such
  // file system can be mounted here.
  bool small_room(bool download_inside, Small kind = Small::Tmpfs, int ext4_inodes = 6144) {
    const fs::path small = root / "small";
    const fs::path image = root / "small.img";
    fs::create_directories(small);
    std::string mount = "mount -t tmpfs -o size=64m none \"$1\"";
    if (kind == Small::Ext4) {
      std::ofstream(image.native()).close();
      fs::resize_file(image, 8 << 20);
      proc::Command mkfs("mkfs.ext4");
      for (const std::string& a : {std::string("-q"), std::string("-F"), std::string("-b"), std::string("1024"),
                                   std::string("-m"), std::string("0"), std::string("-N"), std::to_string(ext4_inodes),
                                   std::string("-I"), std::string("128")})
        mkfs.arg(a);
      mkfs.arg(image.native());
      auto made = proc::output_within(mkfs, std::chrono::seconds(60), 1 << 20);
      if (!made || !made->status.success()) return false;
      mount = "mount -o loop \"$2\" \"$1\"";
    }
    proc::Command ns("unshare");
    for (const std::string& a : {std::string("-m"), std::string("--propagation"), std::string("private"),
                                 std::string("sh"), std::string("-c"), mount + " && echo mounted && exec sleep 600",
                                 std::string("sh"), small.native(), image.native()})
      ns.arg(a);
    // Marked as the fixture's own: TearDown stops it.
    ns.set_env("WEXO_TEST_IMAGE_LOG", image_log.native());
    ns.out = proc::Stdio::piped();
    ns.err = proc::Stdio::null();
    auto holder = proc::spawn(ns);
    if (!holder) return false;
    std::string said;
    for (char ch; said.size() < 16 && read(holder->out.get(), &ch, 1) == 1 && ch != '\n';) said += ch;
    if (said != "mounted") return false;
    room_pid = std::to_string(holder->pid);
    room_mount = small;
    const fs::path installed = current;
    current = small / "app" / "wexo.AppImage";
    stage = small / "app" / "stage";
    fs::create_directories(outside(stage));
    fs::copy_file(installed, outside(current));
    if (download_inside) {
      const fs::path moved = small / "download" / asset_name;
      fs::create_directories(outside(moved).parent_path());
      fs::copy_file(archive, outside(moved));
      fs::remove(archive);
      archive = moved;
    }
    return true;
  }
  // A path as the test reaches it: through the small file system's holder where there is one,
  // which sees every other path as the test does.
  fs::path outside(const fs::path& p) const {
    return room_pid.empty() ? p : fs::path("/proc/" + room_pid + "/root") / p.relative_path();
  }
  // The small file system's block size.
  std::uint64_t room_block() const {
    struct statvfs vfs;
    EXPECT_EQ(statvfs(outside(room_mount).c_str(), &vfs), 0);
    return vfs.f_frsize;
  }
  // `size` rounded up to the small file system's blocks.
  std::uint64_t blocks(std::uint64_t size) const {
    const std::uint64_t block = room_block();
    return (size + block - 1) / block * block;
  }
  // Leaves `free` bytes (in whole blocks) free on the small file system beside what it holds now;
  // none leaves it without a limit, which a tmpfs tells as no room figures at all.
  void leave_free(std::optional<std::uint64_t> free) {
    struct statvfs vfs;
    ASSERT_EQ(statvfs(outside(room_mount).c_str(), &vfs), 0);
    const std::uint64_t used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
    const std::uint64_t size = free ? blocks(used + *free) : 0;
    proc::Command remount("nsenter");
    for (const std::string& a : {std::string("-t"), room_pid, std::string("-m"), std::string("--"),
                                 std::string("mount"), std::string("-o"), "remount,size=" + std::to_string(size),
                                 room_mount.native()})
      remount.arg(a);
    auto remounted = proc::output_within(remount, std::chrono::seconds(30), 1 << 20);
    ASSERT_TRUE(remounted && remounted->status.success());
  }
  // Fills the small file system with files of a block each, then removes every other one until
  // `free` bytes are free: the free room is in pieces of a block.
  void leave_free_in_pieces(std::uint64_t free) {
    const fs::path fill = outside(room_mount / "fill");
    fs::create_directories(fill);
    const std::string one(room_block(), 'f');
    std::size_t made = 0;
    for (;; ++made) {
      const fs::path file = fill / std::to_string(made);
      UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!fd) break;
      if (write(fd.get(), one.data(), one.size()) != static_cast<ssize_t>(one.size())) {
        fd.reset();
        fs::remove(file);
        break;
      }
    }
    const auto free_now = [&] {
      struct statvfs vfs;
      EXPECT_EQ(statvfs(fill.c_str(), &vfs), 0);
      return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    };
    for (std::size_t i = 0; free_now() < free && i < made; i += 2) fs::remove(fill / std::to_string(i));
    UniqueFd at(open(fill.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(syncfs(at.get()), 0);
    ASSERT_EQ(free_now(), free) << made << " files of a block made";
  }
  // Leaves `free` inodes free on the small file system beside what it holds now: a tmpfs is given
  // as many inodes as it uses and that many more, an ext4 is filled with empty files but for them.
  void leave_inodes(std::uint64_t free, Small kind) {
    const auto counts = [&] {
      struct statvfs vfs;
      EXPECT_EQ(statvfs(outside(room_mount).c_str(), &vfs), 0);
      return std::pair<std::uint64_t, std::uint64_t>(vfs.f_files, vfs.f_favail);
    };
    if (kind == Small::Tmpfs) {
      const auto [files, available] = counts();
      proc::Command remount("nsenter");
      for (const std::string& a : {std::string("-t"), room_pid, std::string("-m"), std::string("--"),
                                   std::string("mount"), std::string("-o"),
                                   "remount,nr_inodes=" + std::to_string(files - available + free),
                                   room_mount.native()})
        remount.arg(a);
      auto remounted = proc::output_within(remount, std::chrono::seconds(30), 1 << 20);
      ASSERT_TRUE(remounted && remounted->status.success());
    } else {
      const fs::path fill = outside(room_mount / "inodes");
      fs::create_directories(fill);
      std::size_t made = 0;
      for (; counts().second > 0; ++made) {
        const fs::path file = fill / std::to_string(made);
        ASSERT_TRUE(UniqueFd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))) << file;
      }
      for (std::size_t i = 0; i < made && counts().second < free; ++i) fs::remove(fill / std::to_string(i));
    }
    ASSERT_EQ(counts().second, free);
  }
  // The command line that runs a program on the small file system, without hard links unless
  // `links`, and with `then` after that (strace, say).
  std::vector<std::string> in_small_room(const std::vector<std::string>& then = {}, bool links = false) const {
    std::vector<std::string> inside = {"nsenter", "-t", room_pid, "-m", "--"};
    if (!links) inside.insert(inside.end(), kNoLinks.begin(), kNoLinks.end());
    inside.insert(inside.end(), then.begin(), then.end());
    return inside;
  }
  std::string replacing() const { return "replacing " + current.native(); }
  // The refusal of a download that is the installed image.
  std::string refused_as_installed() const {
    return "the download " + archive.native() + " is the installed AppImage " + current.native() +
           "; refusing to install it over itself — give the download a path of its own";
  }
  // The log of a swap refused before the backup for want of a right no one has.
  static std::vector<std::string> not_permitted(Install& t) {
    return {kReverify, t.replacing(), "moving the current AppImage aside: Operation not permitted (os error 1)"};
  }
  // Starts wexo-updater on the fixture's install without waiting for it; `wrapper` is a command
  // line that runs it.
  Result<proc::Child> start_install(const std::vector<std::string>& wrapper = {},
                                          const std::string& pid = "0") const {
    std::string exe = std::string(WEXO_BIN_DIR) + "/updater/wexo-updater";
    proc::Command c(wrapper.empty() ? exe : wrapper.front());
    for (std::size_t i = 1; i < wrapper.size(); ++i) c.arg(wrapper[i]);
    if (!wrapper.empty()) c.arg(exe);
    for (const auto& a : install_args(pid)) c.arg(a);
    c.set_env("WEXO_TEST_IMAGE_LOG", image_log.native());
    c.in = proc::Stdio::null();
    c.out = proc::Stdio::null();
    c.err = proc::Stdio::null();
    return proc::spawn(c);
  }
  // The run took the success road: the new image installed and started, the log and the outcome
  // saying so.
  void expect_installed(const RunResult& r) const {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing()}));
    EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})");
    EXPECT_TRUE(read_text(outside(current)) == new_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{"new"});
  }
  // The run took the road of a failed check: `e` told, logged and recorded, the installed image
  // left as it was and started again.
  void expect_failed_check(const RunResult& r, const std::string& e) const {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(log_lines(), (std::vector{kReverify, e}));
    EXPECT_EQ(read_text(result), outcome(e));
    EXPECT_TRUE(read_text(outside(current)) == old_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{"old"});
  }
  // Runs an install for each row, in a fixture of its own, with the row's inodes left free on a
  // small file system of `kind`; false where no such file system can be mounted here.
  bool expect_inodes(Small kind, std::span<const struct InodeCase> cases);
  std::string outcome(const std::string& detail) const {
    std::string d;
    for (char c : detail) d += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return R"({"version":"2.0","ok":false,"detail":")" + d + "\"}";
  }

  std::string old_bytes, new_bytes;
  fs::path shm;
  std::string room_pid;  // the small file system's holder
  fs::path room_mount;
};

// Another fixture like the test's own, for a test that runs several installs side by side.
struct RoadFixture : Install {
  void TestBody() override {}
};

struct Road {
  const char* name;
  std::function<void(Install&)> setup;
  int status;
  std::function<std::vector<std::string>(Install&)> log;
  std::function<std::string(Install&)> outcome;
  const char* installed;  // "old" or "new"
  bool backup_left;       // the previous image kept in the stage directory
  std::vector<std::string> started;
  std::function<void(Install&)> check = nullptr;  // what else must hold afterwards
};

TEST_F(Install, EveryRoadLogsRecordsAndKeepsTheUsersImage) {
  const std::string died = "the relaunched app exited immediately with ";
  const std::string mismatch_list = std::string(64, '0') + "  ";
  const Road roads[] = {
      {"success", [](Install&) {}, 0,
       [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"}},
      {"checksum mismatch",
       [&](Install& t) { write_text(t.checksums, mismatch_list + t.asset_name + "\n"); }, 1,
       [](Install& t) {
         return std::vector{kReverify, t.asset_name + " failed sha256 verification: release says " +
                                           std::string(64, '0') + ", downloaded bytes are " + sha256_hex(t.archive) +
                                           ". Install aborted; the downloaded asset was not installed"};
       },
       nullptr, "old", false, {"old"}},
      {"missing checksum list", [](Install& t) { fs::remove(t.checksums); }, 1,
       [](Install& t) {
         return std::vector{kReverify, "reading " + t.checksums.native() + ": No such file or directory (os error 2)"};
       },
       nullptr, "old", false, {"old"}},
      {"not a type-2 image", [](Install& t) { write_text(t.archive, "#!/bin/sh\n"); t.write_list(); }, 1,
       [](Install& t) { return std::vector{kReverify, t.archive.native() + " is not a type-2 AppImage"}; }, nullptr,
       "old", false, {"old"}},
      {"another version",
       [](Install& t) { t.make_image(t.archive, {.label = "new", .desktop = "X-AppImage-Version=3\n"}); t.write_list(); }, 1,
       [](Install&) { return std::vector{kReverify, std::string("the staged AppImage reports version 3, expected 2.0")}; },
       nullptr, "old", false, {"old"}},
      // A failure of the swap starts nothing: the application stays closed.
      {"backup already exists", [](Install& t) { write_text(t.stage / "previous.AppImage", "earlier"); }, 1,
       [](Install& t) {
         return std::vector{kReverify, t.replacing(),
                            "the update staging backup already exists: " + (t.stage / "previous.AppImage").native()};
       },
       nullptr, "old", false, {}},
      // A backup that is the installed image (a run killed before its swap left it) protects
      // nothing: it goes, and the update goes on.
      {"the leftover backup is the installed image",
       [](Install& t) { fs::create_hard_link(t.current, t.stage / "previous.AppImage"); }, 0,
       [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"}},
      {"the leftover backup is a copy of the installed image",
       [](Install& t) { fs::copy_file(t.current, t.stage / "previous.AppImage"); }, 0,
       [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"}},
      {"cross-device backup",
       [](Install& t) { t.stage = t.other_device() / "stage"; fs::create_directories(t.stage); }, 1,
       [](Install& t) {
         return std::vector{kReverify, t.replacing(),
                            std::string("moving the current AppImage aside: Invalid cross-device link (os error 18)")};
       },
       nullptr, "old", false, {}},
      // A download on another file system is copied into the stage.
      {"cross-device new image",
       [](Install& t) {
         fs::path moved = t.other_device() / t.asset_name;
         fs::copy_file(t.archive, moved);
         t.archive = moved;
       },
       0, [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"},
       [](Install& t) { EXPECT_FALSE(fs::exists(t.archive)); }},
      {"new image exits at once", [](Install& t) { t.make_image(t.archive, {.label = "new", .start = "exit"}); t.write_list(); }, 1,
       [&](Install& t) { return std::vector{kReverify, t.replacing(), died + "exit status: 0"}; }, nullptr, "old", false,
       {"new", "old"}},
      {"new image crashes", [](Install& t) { t.make_image(t.archive, {.label = "new", .start = "crash"}); t.write_list(); }, 1,
       [&](Install& t) { return std::vector{kReverify, t.replacing(), died + "signal: 11 (SIGSEGV)"}; }, nullptr, "old",
       false, {"new", "old"}},
      // The backup is the link itself, and it goes with the stage: the next update finds no
      // backup in its way. The image the link led to is left alone.
      {"installed path is a relative link",
       [](Install& t) {
         fs::rename(t.current, t.current.parent_path() / "wexo-1.0.AppImage");
         fs::create_symlink("wexo-1.0.AppImage", t.current);
       },
       0, [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"},
       [](Install& t) { EXPECT_TRUE(read_text(t.current.parent_path() / "wexo-1.0.AppImage") == t.old_bytes); }},
      // A link that leads nowhere, where a backup might be, holds no image: the update goes on.
      {"a dangling link at the backup's name",
       [](Install& t) { fs::create_symlink("wexo-1.0.AppImage", t.stage / "previous.AppImage"); },
       0, [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"}},
      {"installed path is a link to a folder",
       [](Install& t) {
         write_text(t.root / "mine" / "keep.txt", "mine");
         fs::remove(t.current);
         fs::create_directory_symlink(t.root / "mine", t.current);
       },
       0, [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"},
       [](Install& t) { EXPECT_EQ(read_text(t.root / "mine" / "keep.txt"), "mine"); }},
      // Nothing planted in the stage directory takes part in its lock.
      {"a FIFO where a lock file might be", [](Install& t) { mkfifo((t.stage / ".wexo-updater.lock").c_str(), 0644); },
       0, [](Install& t) { return std::vector{kReverify, t.replacing()}; },
       [](Install&) { return std::string(R"({"version":"2.0","ok":true})"); }, "new", false, {"new"}},
      // Only the end of what an extraction writes is kept, from the start of a line.
      {"extraction floods its error output",
       [](Install& t) {
         t.make_image(t.archive, {.label = "new", .extract_error = std::string(100000, 'x') + "\nsquashfs is broken"});
         t.write_list();
       },
       1,
       [](Install&) { return std::vector{kReverify, std::string("extracting from the staged AppImage: squashfs is broken")}; },
       nullptr, "old", false, {"old"}},
  };
  // Each road in a fixture of its own, all run side by side: most of a road's time is the updater
  // watching a started image for its first second.
  struct Run {
    std::unique_ptr<RoadFixture> t = std::make_unique<RoadFixture>();
    std::string new_now;
    std::future<RunResult> result;
  };
  std::vector<Run> runs(std::size(roads));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Install& t = *runs[i].t;
    t.SetUp();
    roads[i].setup(t);
    runs[i].new_now = read_text(t.archive);
  }
  for (Run& run : runs)
    run.result = std::async(std::launch::async, [&t = *run.t] { return t.updater(t.install_args()); });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Road& road = roads[i];
    Install& t = *runs[i].t;
    RunResult r = runs[i].result.get();
    auto log_want = road.log(t);
    EXPECT_EQ(r.status, road.status) << road.name;
    EXPECT_EQ(t.log_lines(), log_want) << road.name;
    std::string detail = log_want.back();
    EXPECT_EQ(r.err, road.status ? "wexo-updater: " + detail + "\n" : "") << road.name;
    EXPECT_EQ(read_text(t.result), road.outcome ? road.outcome(t) : t.outcome(detail)) << road.name;
    std::string want_installed = std::string(road.installed) == "old" ? t.old_bytes : runs[i].new_now;
    EXPECT_TRUE(read_text(t.current) == want_installed) << road.name << ": installed image";
    EXPECT_EQ(t.started(), road.started) << road.name;
    if (road.check) {
      SCOPED_TRACE(road.name);
      road.check(t);
    }
    // Only the leftover of the backup road stays; every other road removes the stage directory.
    EXPECT_EQ(fs::exists(t.stage), std::string(road.name) == "backup already exists" ||
                                       std::string(road.name).starts_with("cross-device backup"))
        << road.name;
    t.TearDown();
  }
}

// After a failed restore the stage directory holds the only copy of the application; the image
// that failed is still at the installed path, which is never left empty.
TEST_F(Install, AFailedRestoreKeepsTheBackupAndStartsNothing) {
  make_image(archive, {.label = "new", .start = "crash"});
  write_list();
  const std::string crashing = read_text(archive);
  ASSERT_EQ(system(("chown -R 65534:65534 " + root.native()).c_str()), 0);
  RunResult r = updater(install_args(), {{"WEXO_TEST_IMAGE_LOCK", stage.native()}}, true);
  std::string e = "the relaunched app exited immediately with signal: 11 (SIGSEGV); restoring the previous image: "
                  "Permission denied (os error 13)";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), e}));
  EXPECT_EQ(read_text(result), outcome(e));
  EXPECT_TRUE(read_text(current) == crashing);
  EXPECT_TRUE(read_text(stage / "previous.AppImage") == old_bytes);
  EXPECT_EQ(started(), std::vector<std::string>{"new"});
}

// An image this user may not give a second name (the kernel's protected hard links, as a file
// system without hard links) is copied aside instead, and the swap goes on as with renames.
TEST_F(Install, AnImageThatCannotBeLinkedIsCopiedAside) {
  ASSERT_EQ(system(("chown -R 65534:65534 " + root.native()).c_str()), 0);
  ASSERT_EQ(chown(current.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(current.c_str(), 0755), 0);
  RunResult r = updater(install_args(), {}, true);
  expect_installed(r);
}

// The stage directory is removed with everything in it on most roads: one that holds the
// installed image is refused before anything is touched, and the application comes back.
TEST_F(Install, RefusesAStageDirectoryHoldingTheInstalledImage) {
  const struct {
    const char* name;
    std::function<void(Install&)> setup;
  } cases[] = {
      {"the image's folder", [](Install& t) { t.stage = t.current.parent_path(); }},
      {"a folder above it", [](Install& t) { t.stage = t.root; }},
      {"the working directory", [](Install& t) { t.stage = "."; fs::current_path(t.current.parent_path()); }},
      {"a link to the image's folder",
       [](Install& t) { t.stage = t.root / "to-app"; fs::create_directory_symlink(t.current.parent_path(), t.stage); }},
      {"the folder of the image a link at the installed path leads to",
       [](Install& t) {
         t.stage = t.current.parent_path();
         t.current = t.root / "bin" / "wexo.AppImage";
         fs::create_directories(t.current.parent_path());
         fs::create_symlink(t.stage / "wexo.AppImage", t.current);
       }},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.setup(*this);
    RunResult r = updater(install_args());
    fs::current_path("/");
    std::string e = "the stage directory " + stage.native() + " holds the installed AppImage " + current.native() +
                    "; refusing to stage the update there";
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n") << c.name;
    EXPECT_EQ(log_lines(), std::vector{e}) << c.name;
    EXPECT_EQ(read_text(result), outcome(e)) << c.name;
    EXPECT_TRUE(read_text(current) == old_bytes) << c.name;
    EXPECT_TRUE(read_text(archive) == new_bytes) << c.name;
    EXPECT_EQ(started(), std::vector<std::string>{"old"}) << c.name;
  }
}

// A leftover backup from such a run survives a later failed check.
TEST_F(Install, AFailedCheckNeverRemovesAStageHoldingABackup) {
  fs::remove(current);
  fs::copy_file(archive, stage / "previous.AppImage");
  fs::remove(current);
  write_text(checksums, "");
  RunResult r = updater(install_args());
  std::string e = "checksums.txt has no entry for " + asset_name + "; refusing to install an unverified binary";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log_lines(), (std::vector{kReverify, e, "keeping " + stage.native() + ": it holds " +
                                                        (stage / "previous.AppImage").native()}));
  EXPECT_TRUE(read_text(stage / "previous.AppImage") == new_bytes);
}

TEST_F(Install, WithoutAResultFileOnlyTheLogIsWritten) {
  make_image(archive, {.label = "new", .start = "exit"});
  write_list();
  auto args = install_args();
  args.resize(9);
  RunResult r = updater(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log_lines().size(), 3u);
  EXPECT_FALSE(fs::exists(result));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 4) << "app, download, logs, started.log";
}

TEST_F(Install, AnOutcomeThatCannotBeRecordedIsLoggedAndChangesNothing) {
  result = root / "missing" / "r.json";
  RunResult r = updater(install_args());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(),
                                      "could not record the update outcome at " + result.native() +
                                          ": No such file or directory (os error 2)"}));
}

// The log never holds the update up: a FIFO at its path, with a reader or without one, gets no
// line, and the update goes on.
TEST_F(Install, AFifoAsTheLogNeverHoldsTheUpdate) {
  for (bool reader : {false, true}) {
    TearDown();
    SetUp();
    fs::create_directories(log.parent_path());
    ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    UniqueFd held(reader ? open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    RunResult r = updater(install_args());
    EXPECT_EQ(r.status, 0) << reader << ": " << r.err;
    EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})") << reader;
    EXPECT_TRUE(read_text(current) == new_bytes) << reader;
    EXPECT_EQ(started(), std::vector<std::string>{"new"}) << reader;
    if (reader) {
      char byte;
      EXPECT_LE(read(held.get(), &byte, 1), 0) << "a line reached the FIFO";
    }
  }
}

// An extraction that never ends is killed at its deadline, and the application comes back. The
// deadline comes at once here: strace makes each of the updater's waits return as timed out.
TEST_F(Install, AnExtractionPastItsDeadlineIsKilledAndTheAppComesBack) {
  make_image(archive, {.label = "new", .extract_stall = "yes"});
  write_list();
  RunResult r = updater(install_args(), traced_env(), false,
                        {"strace", "-o", "/dev/null", "-e", "inject=poll,ppoll:retval=0"});
  const std::string e = "extracting from the staged AppImage: did not finish within 120s";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, e}));
  EXPECT_EQ(read_text(result), outcome(e));
  EXPECT_TRUE(read_text(current) == old_bytes);
  // The extraction may have noted its own start before it was killed; the app's comes last.
  ASSERT_FALSE(started().empty());
  EXPECT_EQ(started().back(), "old");
  EXPECT_FALSE(fs::exists(stage));
}

// The updater goes on only once the application is gone: "gone" is written by the application as
// its last act, so it must precede every line of the updater.
TEST_F(Install, WaitsForTheApplicationToExit) {
  std::string exe = std::string(WEXO_BIN_DIR) + "/updater/wexo-updater";
  for (bool real_parent : {false, true}) {
    TearDown();
    SetUp();
    fs::create_directories(log.parent_path());
    auto args = install_args("PID");
    std::string quoted;
    for (size_t i = 2; i < args.size(); ++i) quoted += " '" + args[i] + "'";
    std::string script =
        real_parent ? "'" + exe + "' install $$" + quoted + " & sleep 0.5; echo gone >> '" + log.native() + "'"
                    : "sleep 0.5; echo gone >> '" + log.native() + "'";
    proc::Command app("sh");
    app.arg("-c").arg(script);
    app.set_env("WEXO_TEST_IMAGE_LOG", image_log.native());
    auto holder = proc::spawn(app);
    ASSERT_TRUE(holder);
    if (!real_parent) {
      // Reaped at once: a zombie still answers the existence probe.
      std::thread reaper([&] { (void)holder->wait(); });
      args[1] = std::to_string(holder->pid);
      RunResult r = updater(args);
      reaper.join();
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      ASSERT_TRUE(holder->wait());
      // The orphaned updater finishes on its own; its outcome file says when.
      EXPECT_TRUE(becomes([&] { return fs::exists(result); }, std::chrono::seconds(60)));
    }
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"gone", kReverify, replacing()})) << real_parent;
    EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})");
  }
}

// Killed at any point of an install, the installed path holds a whole image, the old or the new
// one. First kills at moments spread over the run: the updater checks the download between its first log line and the second, and swaps the images
// right after the second; before the first it is only starting, and once the new image has
// started it only waits out that image's first second and cleans up, which leaves the new image
// installed whatever happens. A whole run first measures how long the checks and the swap take
// on this machine (a sanitized build takes several times as long); each kill then waits for the
// moment its point is counted from, so that a slow start under load does not move it: twenty
// kills spread over the checks and the swap, two during the start, two during the wait and the
// clean-up. Then kills placed on each step of the swap and of the rollback, after each of which a
// second run finds an image at the installed path too.
TEST_F(Install, SurvivesKill9AtAnyPoint) {
  using Clock = std::chrono::steady_clock;
  auto start = [&] { return start_install(); };
  // Waits until `done` holds, looking often: the kills are placed from these moments.
  auto await = [](const std::function<bool()>& done) {
    return becomes(done, std::chrono::seconds(60), std::chrono::microseconds(500));
  };
  auto logged = [&] { return fs::exists(log); };
  auto new_image_started = [&] { return fs::exists(image_log); };

  const auto begun = Clock::now();
  auto whole = start();
  ASSERT_TRUE(whole);
  ASSERT_TRUE(await(logged));
  const auto first_line = Clock::now();
  ASSERT_TRUE(await([&] { return log_lines().size() >= 2; }));
  const auto checks = Clock::now() - first_line;
  auto status = whole->wait();
  ASSERT_TRUE(status && status->success());
  ASSERT_TRUE(read_text(current) == new_bytes);

  enum class From { Start, FirstLine, NewImage };
  struct Point {
    From from;
    Clock::duration after;
  };
  std::vector<Point> points = {{From::Start, {}}, {From::Start, (first_line - begun) / 2}};
  constexpr int kSwapPoints = 20;
  for (int i = 0; i < kSwapPoints; ++i) points.push_back({From::FirstLine, checks * 9 / 8 * i / kSwapPoints});
  points.push_back({From::NewImage, std::chrono::milliseconds(500)});
  points.push_back({From::NewImage, std::chrono::milliseconds(1050)});
  for (std::size_t i = 0; i < points.size(); ++i) {
    TearDown();
    SetUp();
    auto child = start();
    ASSERT_TRUE(child);
    const bool at_its_moment = points[i].from == From::FirstLine  ? await(logged)
                               : points[i].from == From::NewImage ? await(new_image_started)
                                                                  : true;
    EXPECT_TRUE(at_its_moment) << "run " << i;
    std::this_thread::sleep_for(points[i].after);
    (void)child->kill(SIGKILL);
    (void)child->wait();
    std::string installed = read_text(current);
    EXPECT_TRUE(installed == old_bytes || installed == new_bytes) << "run " << i;
    if (installed == old_bytes) {
      EXPECT_TRUE(read_text(archive) == new_bytes) << "run " << i;
    }
  }

  // strace stops the updater as it enters the n-th call of a system call and kills it before the
  // call runs.
  struct Placed {
    const char* step;
    const char* start;  // how the new image behaves: "stay" or "crash"
    const char* call;
    int nth;
    const char* installed;  // the image at the installed path after the kill: "old" or "new"
    // How a second run ends: "ok", "backup" (left behind), "no download", or "installed" (the
    // download's path still names the installed image, a second name of it).
    const char* rerun;
    bool no_links = false;  // on a file system without hard links, where the backup is copied
    // Where there are no hard links, the download on another file system, where it is copied
    // (one on the stage's is moved).
    bool download_elsewhere = false;
    bool download_again = false;  // the second run given the download anew
  };
  // A backup left by a kill before the swap is the installed image (or a copy of it): the second
  // run drops it and installs.
  const Placed placed[] = {
      {"before the backup is made", "stay", "linkat", 1, "old", "ok"},
      {"between the backup and the swap", "stay", "linkat", 2, "old", "ok"},
      {"as the new image takes the installed path", "stay", "renameat", 1, "old", "ok"},
      // The download's name and the installed path are one file: the second run refuses it, and
      // keeps the stage with the backup.
      {"before the download's own name goes", "stay", "unlinkat", 1, "new", "installed"},
      {"while the new image is watched", "stay", "clock_nanosleep", 1, "new", "no download"},
      {"after the backup is removed", "stay", "unlinkat", 3, "new", "no download"},
      {"as the outcome is recorded", "stay", "rename", 1, "new", "no download"},
      {"before the restore", "crash", "renameat", 2, "new", "no download"},
      {"after the restore", "crash", "unlinkat", 2, "old", "no download"},
      {"while the restored image is watched", "crash", "clock_nanosleep", 2, "old", "no download"},
      {"as the backup's copy is flushed", "stay", "fsync", 1, "old", "ok", true},
      {"as the backup's copy takes its name", "stay", "renameat", 1, "old", "ok", true},
      {"between the copied backup and the swap", "stay", "linkat", 2, "old", "ok", true},
      {"as the download moves into the stage", "stay", "renameat", 2, "old", "ok", true},
      // The checked download is in the stage by now, under no name of its own: the second run
      // finds it there.
      {"as the moved download takes the installed path", "stay", "renameat", 3, "old", "ok", true},
      {"while the moved image is watched", "stay", "clock_nanosleep", 1, "new", "no download", true},
      {"before the copied backup is restored", "crash", "renameat", 4, "new", "no download", true},
      {"after the copied backup is restored", "crash", "unlinkat", 2, "old", "no download", true},
      {"as the download's copy is written", "stay", "write", 3, "old", "ok", true, true},
      {"as the download's copy is flushed", "stay", "fsync", 2, "old", "ok", true, true},
      {"as the download's copy takes the installed path", "stay", "renameat", 3, "old", "ok", true, true},
      {"before the copied download's own name goes", "stay", "unlinkat", 1, "new", "backup", true, true},
      // A trial cut short leaves the new image installed and the previous one in the stage, its
      // only copy: later updates refuse until someone removes it.
      {"while the new image is watched, then downloaded again", "stay", "clock_nanosleep", 1, "new", "backup", false,
       false, true},
      {"while the moved image is watched, then downloaded again", "stay", "clock_nanosleep", 1, "new", "backup", true,
       false, true},
  };
  const std::vector<std::string>& no_links = kNoLinks;
  for (const Placed& p : placed) {
    TearDown();
    SetUp();
    if (p.download_elsewhere) archive = other_device() / asset_name;
    make_image(archive, {.label = "new", .start = p.start});
    write_list();
    const std::string new_image = read_text(archive);
    const fs::path backup = stage / "previous.AppImage";
    std::vector<std::string> strace = p.no_links ? no_links : std::vector<std::string>{};
    for (const std::string& a : {std::string("strace"), std::string("-o"), std::string("/dev/null"), std::string("-e"),
                                 "inject=" + std::string(p.call) + ":signal=KILL:when=" + std::to_string(p.nth)})
      strace.push_back(a);
    auto child = start_install(strace);
    ASSERT_TRUE(child) << p.step;
    auto status = child->wait();
    ASSERT_TRUE(status) << p.step;
    EXPECT_EQ(status->signal(), SIGKILL) << p.step << ": the kill never came";
    EXPECT_TRUE(read_text(current) == (std::string(p.installed) == "old" ? old_bytes : new_image)) << p.step;

    if (p.download_again) write_text(archive, new_image);
    RunResult again = updater(install_args(), {}, false, p.no_links ? no_links : std::vector<std::string>{});
    const std::string rerun = p.rerun;
    std::string want = rerun == "ok"          ? ""
                       : rerun == "backup"    ? "the update staging backup already exists: " + backup.native()
                       : rerun == "installed" ? refused_as_installed()
                                              : "reading " + archive.native() + ": No such file or directory (os error 2)";
    EXPECT_EQ(again.err, want.empty() ? "" : "wexo-updater: " + want + "\n") << p.step;
    std::string after = read_text(current);
    EXPECT_TRUE(rerun == "ok" ? after == new_image : after == (std::string(p.installed) == "old" ? old_bytes : new_image))
        << p.step << ": after the second run";
  }
}

// While one updater works in a stage directory (here waiting for its application to exit), a
// second one on the same directory, of either form, fails at once and touches nothing: the update,
// its outcome and the relaunch are the first one's. The install form says so in the log.
TEST_F(Install, ASecondUpdaterOnTheSameStageDirectoryFailsAtOnce) {
  // The lock is the directory's own, whatever stands in it: here a folder where a lock file
  // might be.
  fs::create_directory(stage / ".wexo-updater.lock");
  proc::Command app("sleep");
  app.arg("600");
  auto holder = proc::spawn(app);
  ASSERT_TRUE(holder);
  auto first = start_install({}, std::to_string(holder->pid));
  ASSERT_TRUE(first);
  // Neither outlives the test, whatever ends it.
  std::shared_ptr<void> stop(nullptr, [&](void*) {
    (void)holder->kill(SIGKILL);
    (void)holder->wait();
    (void)first->kill(SIGKILL);
    (void)first->wait();
  });
  // The first holds its lock once the kernel lists it.
  auto locked = [&] {
    std::string me = " " + std::to_string(first->pid) + " ";
    std::istringstream locks(read_text("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
      if (line.find("FLOCK") != std::string::npos && line.find(me) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(becomes(locked, std::chrono::seconds(60))) << "the first updater took no lock";
  const std::string busy = "another wexo-updater is already working in the stage directory " + stage.native();
  for (const auto& args :
       {install_args(), std::vector<std::string>{"verify", archive.native(), checksums.native(), asset_name,
                                                 stage.native(), version}}) {
    RunResult second = updater(args);
    EXPECT_EQ(second.status, 1) << args[0];
    EXPECT_EQ(second.err, "wexo-updater: " + busy + "\n") << args[0];
  }
  EXPECT_EQ(log_lines(), std::vector{busy});
  EXPECT_FALSE(fs::exists(result));
  EXPECT_EQ(std::distance(fs::directory_iterator(stage), fs::directory_iterator()), 1) << "only the folder put there";
  EXPECT_TRUE(read_text(current) == old_bytes);
  EXPECT_TRUE(read_text(archive) == new_bytes);

  ASSERT_TRUE(holder->kill(SIGKILL));
  (void)holder->wait();  // reaped: a zombie still answers the first updater's existence probe
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})");
  EXPECT_TRUE(read_text(current) == new_bytes);
}

// An extraction that the image never ends dies with the updater killed while it waits for it,
// instead of going on in the stage directory on its own.
TEST_F(Install, AKilledUpdatersExtractionEndsWithIt) {
  make_image(archive, {.label = "new", .extract_stall = "yes"});
  write_list();
  auto child = start_install();
  ASSERT_TRUE(child);
  pid_t extraction = 0;
  const bool extracting = becomes(
      [&] {
        for (const std::string& line : started_lines())
          if (line.starts_with("extracting ")) extraction = std::stoi(line.substr(11));
        return extraction != 0;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(extracting) << "the extraction never started";
  ASSERT_TRUE(child->kill(SIGKILL));
  (void)child->wait();
  // Gone, or left only as a zombie for whoever reaps it.
  auto running = [](pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
  };
  // Soon, where it used to wait for ever.
  EXPECT_TRUE(becomes([&] { return !running(extraction); }, std::chrono::seconds(20)));
}

// Swapped for a link to a user's folder while the updater works (the stage it locked renamed away,
// the link put at its path), the stage directory is still the one it locked: whatever road the
// update takes, nothing is removed from, written to or renamed into the folder the link leads to.
TEST_F(Install, AStageSwappedForALinkMidRunNeverTouchesWhereItLeads) {
  const struct {
    const char* name;
    ImageSpec image;
    std::string at;  // when the new image swaps the stage: as it extracts that entry, or as it starts
    int status;
    const char* installed;
    std::vector<std::string> started;
  } cases[] = {
      {"as the check extracts, on its failure road", {.label = "new", .extract_error = "squashfs is broken"},
       std::string(kDesktopEntry), 1, "old", {"old"}},
      {"after the check, on the success road", {.label = "new"}, std::string(kUpdaterEntry), 0, "new", {"new"}},
      {"while the new image is watched, on the success road", {.label = "new"}, "start", 0, "new", {"new"}},
      {"while the new image is watched, on the rollback road", {.label = "new", .start = "crash"}, "start", 1, "old",
       {"new", "old"}},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    make_image(archive, c.image);
    write_list();
    const std::string new_image = read_text(archive);
    const fs::path mine = root / "mine";
    write_text(mine / "keep.txt", "mine");
    write_text(mine / "deep" / "keep.txt", "mine too");
    const auto before = files_below(mine);
    fs::create_directory_symlink(mine, root / "to-mine");
    RunResult r = updater(install_args(), {{"WEXO_TEST_IMAGE_SWAP_AT", c.at},
                                           {"WEXO_TEST_IMAGE_SWAP", stage.native() + ">" + (root / "moved").native() +
                                                                        "\n" + (root / "to-mine").native() + ">" +
                                                                        stage.native()}});
    ASSERT_TRUE(fs::is_directory(root / "moved")) << c.name << ": the stage was never swapped";
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(files_below(mine), before) << c.name;
    EXPECT_TRUE(read_text(current) == (std::string(c.installed) == "old" ? old_bytes : new_image)) << c.name;
    EXPECT_EQ(started(), c.started) << c.name;
  }
}

// A folder mounted inside the stage directory (here the installed image's own, bound there: the
// same file system, another mount) is never entered when the stage is removed.
TEST_F(Install, RemovingTheStageNeverEntersAnotherMount) {
  const fs::path bound = stage / "bound";
  fs::create_directory(bound);
  const std::string app = current.parent_path().native();
  proc::Command probe("unshare");
  for (const char* a : {"-m", "--propagation", "private", "mount", "--bind"}) probe.arg(a);
  probe.arg(app).arg(bound.native());
  auto probed = proc::output_within(probe, std::chrono::seconds(30), 1 << 20);
  if (!probed || !probed->status.success()) GTEST_SKIP() << "no mount namespace can be made here";
  RunResult r = updater(install_args(), {}, false,
                        {"unshare", "-m", "--propagation", "private", "sh", "-c",
                         "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", app, bound.native()});
  expect_installed(r);
}

// What is installed is the file that was hashed. The download's path made to name something else
// once it has been checked (here as the image extracts its last entry) installs nothing: not
// another image, not a FIFO, and a link to a user's file neither has that file's mode changed nor
// takes the installed path. The installed image stays; as after any failure of the swap, nothing
// is started.
TEST_F(Install, OnlyTheBytesThatWereHashedAreInstalled) {
  const struct {
    const char* name;
    std::function<void(Install&, const fs::path&)> make;  // what takes the download's path
  } cases[] = {
      {"an image nobody published", [](Install& t, const fs::path& p) { t.make_image(p, {.label = "unpublished"}); }},
      {"a FIFO", [](Install&, const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a link to a user's file", [](Install& t, const fs::path& p) { fs::create_symlink(t.root / "notes.txt", p); }},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    write_text(root / "notes.txt", "mine");
    ASSERT_EQ(chmod((root / "notes.txt").c_str(), 0600), 0);
    const fs::path swapped = root / "swapped";
    c.make(*this, swapped);
    RunResult r = updater(install_args(), {{"WEXO_TEST_IMAGE_SWAP_AT", std::string(kUpdaterEntry)},
                                           {"WEXO_TEST_IMAGE_SWAP", swapped.native() + ">" + archive.native()}});
    ASSERT_FALSE(fs::exists(swapped)) << c.name << ": the download was never swapped";
    const std::string e = "putting the staged AppImage in place: the download was removed or replaced after it was checked";
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n") << c.name;
    EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), e})) << c.name;
    EXPECT_EQ(read_text(result), outcome(e)) << c.name;
    EXPECT_TRUE(read_text(current) == old_bytes) << c.name;
    EXPECT_EQ(fs::status(root / "notes.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0600)) << c.name;
    EXPECT_EQ(read_text(root / "notes.txt"), "mine") << c.name;
    EXPECT_EQ(started(), std::vector<std::string>{}) << c.name;
  }
}

// A stage directory that is the installed image (by its path, a link or another name of it), any
// other file, or one this user cannot open is refused before anything is removed; and as the
// application quit for the update, the refusal waits for it to be gone, logs, records and starts
// it again, as a failed check does. ("gone" is written by the application as its last act.)
TEST_F(Install, AnUnfitStageIsRefusedAndTheAppComesBack) {
  const std::string refusing = "; refusing to stage the update there";
  const struct {
    const char* name;
    std::function<void(Install&)> setup;
    std::function<std::string(Install&)> error;
    bool as_nobody = false;
    std::vector<std::string> started = {"old"};
  } cases[] = {
      {"the installed image", [](Install& t) { t.stage = t.current; },
       [&](Install& t) { return "the stage directory " + t.stage.native() + " is the installed AppImage " + t.current.native() + refusing; }},
      {"a link to the installed image",
       [](Install& t) { t.stage = t.root / "link"; fs::create_symlink(t.current, t.stage); },
       [&](Install& t) { return "the stage directory " + t.stage.native() + " is the installed AppImage " + t.current.native() + refusing; }},
      {"another name of the installed image",
       [](Install& t) { t.stage = t.root / "hard"; fs::create_hard_link(t.current, t.stage); },
       [&](Install& t) { return "the stage directory " + t.stage.native() + " is the installed AppImage " + t.current.native() + refusing; }},
      {"a user's file", [](Install& t) { t.stage = t.root / "notes.txt"; write_text(t.stage, "mine"); },
       [&](Install& t) { return "the stage directory " + t.stage.native() + " is not a directory" + refusing; }},
      // Nothing can start a folder: the application stays closed, as it would after any refusal.
      {"the folder the installed path leads to",
       [](Install& t) {
         t.stage = t.root / "mine";
         write_text(t.stage / "keep.txt", "mine");
         fs::remove(t.current);
         fs::create_directory_symlink(t.stage, t.current);
       },
       [&](Install& t) { return "the stage directory " + t.stage.native() + " is the installed AppImage " + t.current.native() + refusing; },
       false, {}},
      {"a stage this user cannot open",
       [](Install& t) {
         ASSERT_EQ(system(("chown -R 65534:65534 " + t.root.native()).c_str()), 0);
         fs::permissions(t.stage, static_cast<fs::perms>(0300));
       },
       [](Install& t) { return "locking the stage directory " + t.stage.native() + ": Permission denied (os error 13)"; },
       true},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.setup(*this);
    auto stage_files = [&] { return fs::is_directory(stage) ? files_below(stage) : std::map<std::string, std::string>{}; };
    const auto stage_before = stage_files();
    const std::string stage_file = fs::is_regular_file(stage) ? read_text(stage) : "";
    // An unprivileged updater may not signal root's application: it counts as gone at once.
    std::vector<std::string> want_log = {c.error(*this)};
    std::optional<proc::Child> app;
    std::string pid = "0";
    if (!c.as_nobody) {
      write_text(log, "");
      proc::Command sh("sh");
      sh.arg("-c").arg("sleep 0.5; echo gone >> '" + log.native() + "'");
      auto spawned = proc::spawn(sh);
      ASSERT_TRUE(spawned) << c.name;
      app = std::move(*spawned);
      pid = std::to_string(app->pid);
      want_log.insert(want_log.begin(), "gone");
    }
    // Reaped at once: a zombie still answers the existence probe.
    std::thread reaper([&] {
      if (app) (void)app->wait();
    });
    RunResult r = updater(install_args(pid), {}, c.as_nobody);
    reaper.join();
    const std::string e = c.error(*this);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n") << c.name;
    EXPECT_EQ(log_lines(), want_log) << c.name;
    EXPECT_EQ(read_text(result), outcome(e)) << c.name;
    EXPECT_TRUE(read_text(archive) == new_bytes) << c.name;
    EXPECT_EQ(started(), c.started) << c.name;
    if (fs::is_regular_file(current)) {
      EXPECT_TRUE(read_text(current) == old_bytes) << c.name;
    }
    EXPECT_EQ(stage_files(), stage_before) << c.name;
    EXPECT_TRUE(read_text(stage) == stage_file) << c.name;
  }
}

// Where no file can have a second name (FAT, exFAT), the backup is copied and the download moved,
// and the install and the rollback go as they go elsewhere.
TEST_F(Install, InstallsAndRollsBackWithoutHardLinks) {
  const std::vector<std::string>& no_links = kNoLinks;
  proc::Command ln(no_links[0]);
  ln.arg(no_links[1]).arg("ln").arg(current.native()).arg((root / "second").native());
  auto linked = proc::output_within(ln, std::chrono::seconds(30), 1 << 20);
  ASSERT_TRUE(linked);
  ASSERT_FALSE(linked->status.success()) << "links are not refused";

  expect_installed(updater(install_args(), {}, false, no_links));

  TearDown();
  SetUp();
  make_image(archive, {.label = "new", .start = "crash"});
  write_list();
  RunResult r = updater(install_args(), {}, false, no_links);
  const std::string l = "the relaunched app exited immediately with signal: 11 (SIGSEGV)";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + l + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), l}));
  EXPECT_EQ(read_text(result), outcome(l));
  EXPECT_TRUE(read_text(current) == old_bytes);
  EXPECT_EQ(started(), (std::vector<std::string>{"new", "old"}));
  EXPECT_FALSE(fs::exists(stage));
}

// The installed path refusing the download moved into the stage (where no second name of it can
// be made), the download goes back to its own path, never over a file that took that name since:
// where the file system cannot rename without replacing (FUSE file systems answer EINVAL, as
// strace makes it answer here), by a second name and the first one's removal, or where it has no
// links either, over an empty file made there for it alone. Where no way back works, the download
// stays in the stage, which is kept, and the error says where; the next run installs it from
// there. Either way the installed image stays, and as after any failure of the swap, nothing is
// started.
TEST_F(Install, ADownloadTheInstalledPathRefusesGoesBackOrStaysInTheStage) {
  const std::string refused = "putting the staged AppImage in place: Operation not permitted (os error 1)";
  const struct {
    const char* name;
    bool no_links;
    // strace's faults: the links refused before the swap's copy and move, and the renames refused
    // from the move's second one (the first of them its move to the installed path)
    const char* links_refused;
    const char* renames_refused;
    bool back;
  } cases[] = {
      {"links made, no rename without replacing", false, "1..2", "3", true},
      {"no links, no rename without replacing", true, nullptr, "3", true},
      {"no links, no rename at all", true, nullptr, "3..4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<std::string> wrapper = c.no_links ? kNoLinks : std::vector<std::string>{};
    for (const std::string& a : {std::string("strace"), std::string("-o"), std::string("/dev/null"),
                                 std::string("-e"), std::string("inject=renameat2:error=EINVAL"), std::string("-e"),
                                 "inject=renameat:error=EPERM:when=" + std::string(c.renames_refused)})
      wrapper.push_back(a);
    if (c.links_refused) {
      wrapper.push_back("-e");
      wrapper.push_back("inject=linkat:error=EPERM:when=" + std::string(c.links_refused));
    }
    RunResult r = updater(install_args(), traced_env(), false, wrapper);
    const fs::path kept = stage / "incoming.AppImage";
    const std::string e = c.back ? refused : refused + "; the download is kept at " + kept.native();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    std::vector<std::string> lines = {kReverify, replacing()};
    if (!c.back) lines.push_back("keeping " + stage.native() + ": it holds " + kept.native());
    lines.push_back(e);
    EXPECT_EQ(log_lines(), lines);
    EXPECT_EQ(read_text(result), outcome(e));
    EXPECT_TRUE(read_text(current) == old_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{});
    if (c.back) {
      EXPECT_TRUE(read_text(archive) == new_bytes);
      EXPECT_FALSE(fs::exists(stage));
      continue;
    }
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(read_text(kept) == new_bytes);
    fs::remove(log);
    expect_installed(updater(install_args(), {}, false, kNoLinks));
    EXPECT_FALSE(fs::exists(stage));
  }
}

// Where no file can have a second name, the swap copies the backup, and the download too when it
// lies on another file system (one on the stage's is moved). The room for those copies is
// checked with the download, before anything changes: where it is missing, the update ends as a
// failed check does, and the application comes back. Here on a small file system of its own, with
// the installed image's size free half, one and a half and two and a half times over. A file
// system that tells nothing of its room (a tmpfs without a limit says it has no blocks, none of
// them free) is not taken for a full one.
TEST_F(Install, WithoutHardLinksTheRoomForTheCopiesIsCheckedFirst) {
  const struct {
    const char* name;
    double free;              // times the installed image; none for a tmpfs without a limit
    bool download_elsewhere;  // on the fixture's file system instead of the small one
    bool installs;
  } cases[] = {
      {"half", 0.5, false, false},
      {"one and a half", 1.5, false, true},
      {"two and a half", 2.5, false, true},
      {"one and a half, the download elsewhere", 1.5, true, false},
      {"two and a half, the download elsewhere", 2.5, true, true},
      {"no limit, the download elsewhere", 0, true, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    if (!small_room(!c.download_elsewhere)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    const auto image = static_cast<std::uint64_t>(old_bytes.size());
    leave_free(c.free == 0 ? std::nullopt
                           : std::optional(static_cast<std::uint64_t>(c.free * static_cast<double>(image))));
    RunResult r = updater(install_args(), {}, false, in_small_room());
    const std::string archive_now = read_text(outside(archive));
    if (c.installs) {
      expect_installed(r);
      EXPECT_TRUE(archive_now.empty()) << name << ": the download is gone";
    } else {
      const std::uint64_t needs = blocks(image) + (c.download_elsewhere ? blocks(new_bytes.size()) : 0);
      const std::string e = "not enough free space on " + stage.native() + ": the install needs " +
                            size_text(needs, Rounding::Up) + " and ";
      EXPECT_EQ(r.status, 1) << name;
      const std::vector<std::string> lines = log_lines();
      ASSERT_EQ(lines.size(), 2u) << name << ": " << r.err;
      EXPECT_EQ(lines[0], kReverify) << name;
      EXPECT_TRUE(lines[1].starts_with(e) && lines[1].ends_with(" is free")) << name << ": " << lines[1];
      EXPECT_EQ(r.err, "wexo-updater: " + lines[1] + "\n") << name;
      EXPECT_EQ(read_text(result), outcome(lines[1])) << name;
      EXPECT_TRUE(read_text(outside(current)) == old_bytes) << name;
      EXPECT_TRUE(archive_now == new_bytes) << name;
      EXPECT_EQ(started(), std::vector<std::string>{"old"}) << name;
    }
    EXPECT_FALSE(fs::exists(outside(stage))) << name;
  }
}

// Where no file can have a second name and the room is short, what a run killed in its swap left
// in the stage never takes the next run's room: a copy of the installed image as the backup
// (whole, or being written) and a moved download that a new download replaced go, and the next
// run installs. A backup of other bytes (the image that ran, after its successor's trial was cut
// short) is the only copy of that image: it stays, and the next run refuses for it, not for the
// room, and starts nothing. Here with one and a half times the image free, the download beside
// the stage, where it is moved.
TEST_F(Install, WithoutHardLinksWhatAKilledRunLeftNeverTakesTheRoom) {
  const struct {
    const char* name;
    const char* call;  // the kill, as the updater enters its nth call of this
    int nth;
    std::vector<std::string> left;  // what the kill left in the stage beside the check's files
    bool download_again;  // the second run given the download anew, on the fixture's file system
    bool installs;
  } cases[] = {
      // For want of room a link of each image is tried first: the fourth link is the swap's, right
      // after the backup's copy took its name.
      {"the backup's copy, whole", "linkat", 4, {"previous.AppImage"}, false, true},
      {"the backup's copy, being flushed", "fsync", 1, {"previous.AppImage.partial"}, false, true},
      {"the moved download, downloaded again", "renameat", 3, {"incoming.AppImage", "previous.AppImage"}, true, true},
      {"the trial cut short, downloaded again", "clock_nanosleep", 1, {"previous.AppImage"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!small_room(true)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    leave_free(old_bytes.size() * 3 / 2);
    auto child = start_install(in_small_room({"strace", "-o", "/dev/null", "-e",
                                              "inject=" + std::string(c.call) + ":signal=KILL:when=" +
                                                  std::to_string(c.nth)}));
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->signal(), SIGKILL) << "the kill never came";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(outside(stage)))
      if (entry.path().filename() != "squashfs-root") left.push_back(entry.path().filename());
    std::ranges::sort(left);
    ASSERT_EQ(left, c.left);
    if (c.download_again) {
      archive = root / "download" / asset_name;
      write_text(archive, new_bytes);
    }
    fs::remove(log);
    RunResult r = updater(install_args(), {}, false, in_small_room());
    if (c.installs) {
      expect_installed(r);
      EXPECT_FALSE(fs::exists(outside(stage)));
      continue;
    }
    const std::string e = "the update staging backup already exists: " + (stage / "previous.AppImage").native();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), e}));
    EXPECT_EQ(read_text(result), outcome(e));
    EXPECT_TRUE(read_text(outside(current)) == new_bytes);
    EXPECT_TRUE(read_text(outside(stage / "previous.AppImage")) == old_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{"new"}) << "only the trial's start";
  }
}

// Where a file system records where a file's blocks lie (ext4, here with 1 KiB blocks), a copy
// takes more than its data, the more the more its free room is in pieces: an extent block for
// every few dozen of them. The download, on another file system, is copied into the stage: with
// just its data free, the room of the copy is short all the same, and the update ends as a failed
// check does, before anything has changed, and the application comes back; with the copy's
// records' room more, it installs. The same where the file system gives no blocks ahead (exFAT
// and FUSE file systems refuse fallocate, as strace makes ext4 do here), with the records counted.
// The check's extraction is made beforehand (by the verify form), so that the install's own
// leaves the room as it was.
TEST_F(Install, TheRoomOfACopyCountsTheFileSystemsRecordsOfIt) {
  const struct {
    const char* name;
    std::uint64_t more;  // blocks free beyond the download's data
    bool installs;
    bool no_blocks_ahead = false;
  } cases[] = {
      {"the download's data free", 0, false},
      {"and the room of its records", 48, true},
      {"the download's data free, no blocks given ahead", 0, false, true},
      {"and the room of its records, no blocks given ahead", 48, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The download's data just short of a tenth of a MiB, which its records carry the need past:
    // the need and the data never read alike, whatever the size of the test image.
    const std::uint64_t short_of_tenth = ((new_bytes.size() + 8192) / kTenth + 1) * kTenth - 8192;
    write_text(root / "pad", std::string(short_of_tenth - new_bytes.size(), 'p'));
    make_image(archive, {.label = "new", .files = {{"pad", (root / "pad").native()}}});
    write_list();
    new_bytes = read_text(archive);
    if (!small_room(false, Small::Ext4)) GTEST_SKIP() << "no ext4 file system on a loop device can be mounted here";
    RunResult verified = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version},
                                 {}, false, in_small_room({}, true));
    ASSERT_EQ(verified.status, 0) << verified.err;
    const std::uint64_t data = blocks(new_bytes.size());
    leave_free_in_pieces(data + c.more * room_block());
    const std::vector<std::string> no_ahead = {"strace", "-o", "/dev/null", "-e", "inject=fallocate:error=EOPNOTSUPP"};
    RunResult r = c.no_blocks_ahead ? updater(install_args(), traced_env(), false, in_small_room(no_ahead, true))
                                    : updater(install_args(), {}, false, in_small_room({}, true));
    EXPECT_FALSE(fs::exists(outside(stage)));
    if (c.installs) {
      expect_installed(r);
      EXPECT_FALSE(fs::exists(archive));
      continue;
    }
    const std::string e = "not enough free space on " + stage.native() + ": the install needs ";
    const std::string free = " and " + size_text(data) + " is free";
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], kReverify);
    EXPECT_TRUE(lines[1].starts_with(e) && lines[1].ends_with(free)) << lines[1];
    EXPECT_NE(lines[1], e + size_text(data, Rounding::Up) + free) << "the need reads as the room";
    // Counted: a block for every 32 of the data, and two more.
    const std::uint64_t block = room_block(), counted = data + (data / block / 32 + 2) * block;
    if (c.no_blocks_ahead) {
      EXPECT_EQ(lines[1], e + size_text(counted, Rounding::Up) + free);
    }
    EXPECT_EQ(r.err, "wexo-updater: " + lines[1] + "\n");
    EXPECT_EQ(read_text(result), outcome(lines[1]));
    EXPECT_TRUE(read_text(outside(current)) == old_bytes);
    EXPECT_TRUE(read_text(archive) == new_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{"old"});
  }
}

// Free room just short of the need never reads as the need: the need is shown rounded up and the
// room down. Here the installed image is made halfway between two tenths of a MiB, where both
// rounded down would read the same.
TEST_F(Install, ARoomJustShortOfTheNeedReadsAsLess) {
  const std::uint64_t halfway = (old_bytes.size() / kTenth + 2) * kTenth + kTenth / 2;
  write_text(root / "pad", std::string(halfway - old_bytes.size(), 'p'));
  make_image(current,
             {.label = "old", .desktop = "X-AppImage-Version=1.0\n", .files = {{"pad", (root / "pad").native()}}});
  old_bytes = read_text(current);
  if (!small_room(true)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
  const std::uint64_t need = blocks(old_bytes.size()), room = need - room_block();
  leave_free(room);
  RunResult r = updater(install_args(), {}, false, in_small_room());
  const std::string needs = size_text(need, Rounding::Up), free = size_text(room);
  EXPECT_NE(needs, free);
  // The check's extraction takes a few blocks of the room: its figure stays within the tenth.
  const std::string e =
      "not enough free space on " + stage.native() + ": the install needs " + needs + " and " + free + " is free";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, e}));
  EXPECT_TRUE(read_text(outside(current)) == old_bytes);
  EXPECT_EQ(started(), std::vector<std::string>{"old"});
}

// Inodes are room too: the swap makes a new entry in the stage for the backup and one for the
// download, each a second name (which takes an inode of its own on a tmpfs, none on ext4) or a
// copy (which always takes one); a download moved there takes none. Where the file system's
// figures leave fewer than two, the entries are made before the swap, and where one cannot be
// made the update ends as a failed check does, before anything has changed, and the application
// comes back; where each can be made, the swap takes them and installs. The check's extraction
// is made beforehand (by the verify form), so that the install's own leaves the inodes as they
// were.
struct InodeCase {
  const char* name;
  bool links;
  bool download_inside;  // on the small file system, else on the fixture's
  std::uint64_t free;    // inodes left free
  std::uint64_t needs;   // the refusal's count; 0 where the update installs
};

bool Install::expect_inodes(Small kind, std::span<const InodeCase> cases) {
  for (const InodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!small_room(c.download_inside, kind, 64)) return false;
    RunResult verified = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version},
                                 {}, false, in_small_room({}, true));
    EXPECT_EQ(verified.status, 0) << verified.err;
    leave_inodes(c.free, kind);
    RunResult r = updater(install_args(), {}, false, in_small_room({}, c.links));
    EXPECT_FALSE(fs::exists(outside(stage)));
    if (!c.needs) {
      expect_installed(r);
      continue;
    }
    expect_failed_check(r, "not enough free inodes on " + stage.native() + ": the install needs up to " +
                               std::to_string(c.needs) + " and " + std::to_string(c.free) +
                               (c.free == 1 ? " is free" : " are free"));
    EXPECT_TRUE(read_text(outside(archive)) == new_bytes);
  }
  return true;
}

TEST_F(Install, TooFewInodesOnATmpfsEndAsAFailedCheck) {
  const InodeCase cases[] = {
      {"links, one free", true, true, 1, 2},
      {"links, two free", true, true, 2, 0},
      {"no links, none free", false, true, 0, 1},
      {"no links, one free", false, true, 1, 0},
      {"no links, the download elsewhere, one free", false, false, 1, 2},
      {"no links, the download elsewhere, two free", false, false, 2, 0},
  };
  if (!expect_inodes(Small::Tmpfs, cases)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
}

TEST_F(Install, TooFewInodesOnExt4EndAsAFailedCheck) {
  const InodeCase cases[] = {
      {"links, none free", true, true, 0, 0},
      {"links, the download elsewhere, none free", true, false, 0, 2},
      {"links, the download elsewhere, one free", true, false, 1, 0},
      {"no links, the download elsewhere, one free", false, false, 1, 2},
      {"no links, the download elsewhere, two free", false, false, 2, 0},
  };
  if (!expect_inodes(Small::Ext4, cases)) GTEST_SKIP() << "no ext4 file system on a loop device can be mounted here";
}

// A checked download that a run killed in its swap moved into the stage (where no file can have a
// second name) and left there, its own path gone, is installed from there by the next run, with
// hard links or without: it passes the check against the checksum list. Another file there is no
// download of this release: the download's own error stands, nothing of it is installed, and the
// application comes back.
TEST_F(Install, ADownloadLeftInTheStageIsInstalledFromThere) {
  for (bool links : {false, true}) {
    for (bool published : {true, false}) {
      SCOPED_TRACE(std::string(links ? "with" : "without") + " hard links, " +
                   (published ? "the checked download" : "an image nobody published"));
      TearDown();
      SetUp();
      if (published) {
        fs::rename(archive, stage / "incoming.AppImage");
      } else {
        make_image(stage / "incoming.AppImage", {.label = "unpublished"});
        fs::remove(archive);
      }
      RunResult r = updater(install_args(), {}, false, links ? std::vector<std::string>{} : kNoLinks);
      EXPECT_FALSE(fs::exists(stage));
      if (published) {
        expect_installed(r);
        continue;
      }
      expect_failed_check(r, "reading " + archive.native() + ": No such file or directory (os error 2)");
    }
  }
}

// A download given inside the stage under a name the install itself makes and removes there (its
// copies while written, the name a link is tried under, the folder the image extracts into) is
// never taken for a leftover of the install's: it is installed, with hard links or without.
TEST_F(Install, ADownloadUnderANameTheInstallWorksWithIsInstalled) {
  for (const char* name :
       {"previous.AppImage.partial", "incoming.AppImage.partial", "link-probe.AppImage", "squashfs-root"}) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(std::string(name) + (links ? ", with hard links" : ", without hard links"));
      TearDown();
      SetUp();
      fs::rename(archive, stage / name);
      archive = stage / name;
      expect_installed(updater(install_args(), {}, false, links ? std::vector<std::string>{} : kNoLinks));
      EXPECT_FALSE(fs::exists(stage));
    }
  }
}

// A download kept in the stage stays there through every failed check of a later run, until an
// install from it succeeds: one a run moved there and could not move back (no hard links, the
// file system takes no rename without replacing, and the installed path refused it), and one
// given in the stage under its own name or in a folder below it.
// Each later run here fails its check once (the extraction cannot start, or runs past its
// deadline; the image's folder stays locked; the checksum list is gone): the stage is kept with
// the download, the application comes back, and the run after that installs the download.
TEST_F(Install, AKeptDownloadOutlivesEveryFailedCheck) {
  const auto traced = [](std::vector<std::string> faults) {
    std::vector<std::string> wrapper = kNoLinks;
    for (const char* a : {"strace", "-o", "/dev/null"}) wrapper.push_back(a);
    for (std::string& fault : faults) {
      wrapper.push_back("-e");
      wrapper.push_back(std::move(fault));
    }
    return wrapper;
  };
  const std::string no_fork = "extracting from the staged AppImage: Resource temporarily unavailable (os error 11)";
  enum class Kept { Refused, Given, Below };
  const struct {
    const char* name;
    Kept kept;
    std::vector<std::string> faults;  // of the run that fails its check
    std::function<std::vector<std::string>(Install&)> log;  // its lines before the one that keeps
    bool lock = false;     // the installed image's folder held locked meanwhile
    bool no_list = false;  // the checksum list gone meanwhile
  } cases[] = {
      {"kept by a refused move, the extraction cannot start", Kept::Refused, {"inject=clone:error=EAGAIN:when=1"},
       [&](Install&) { return std::vector{kReverify, no_fork}; }},
      {"kept by a refused move, the extraction past its deadline", Kept::Refused, {"inject=poll,ppoll:retval=0"},
       [](Install&) {
         return std::vector{kReverify, std::string("extracting from the staged AppImage: did not finish within 120s")};
       }},
      {"kept by a refused move, the folder locked past the bound", Kept::Refused, {"inject=clock_nanosleep:retval=0"},
       [](Install& t) {
         const std::string folder = t.current.parent_path().native();
         return std::vector{kReverify, "the folder " + folder + " is locked by another process; waiting up to 60s",
                            "the folder " + folder + " stayed locked by another process for 60s"};
       },
       true},
      {"kept by a refused move, the checksum list gone", Kept::Refused, {},
       [](Install& t) {
         return std::vector{kReverify, "reading " + t.archive.native() + ": No such file or directory (os error 2)"};
       },
       false, true},
      {"given in the stage, the extraction cannot start", Kept::Given, {"inject=clone:error=EAGAIN:when=1"},
       [&](Install&) { return std::vector{kReverify, no_fork}; }},
      {"given in a folder of the stage, the extraction cannot start", Kept::Below, {"inject=clone:error=EAGAIN:when=1"},
       [&](Install&) { return std::vector{kReverify, no_fork}; }},
  };
  // Each row in a fixture of its own, all run side by side: most of a row's time is the updater
  // watching a started image for its first second.
  const auto row = [&](Install& t, const auto& c) {
    SCOPED_TRACE(c.name);
    fs::path kept = t.stage / "incoming.AppImage";
    if (c.kept == Kept::Refused) {
      RunResult refused = t.updater(t.install_args(), traced_env(), false,
                                    traced({"inject=renameat2:error=EINVAL", "inject=renameat:error=EPERM:when=3+"}));
      ASSERT_EQ(refused.err, "wexo-updater: putting the staged AppImage in place: Operation not permitted (os error "
                             "1); the download is kept at " + kept.native() + "\n");
      ASSERT_FALSE(fs::exists(t.archive));
      fs::remove(t.log);
    } else {
      kept = c.kept == Kept::Given ? t.stage / t.asset_name : t.stage / "sub" / t.asset_name;
      fs::create_directories(kept.parent_path());
      fs::rename(t.archive, kept);
      t.archive = kept;
    }
    UniqueFd held(c.lock ? open(t.current.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (c.lock) {
      ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    }
    const std::string list = read_text(t.checksums);
    if (c.no_list) fs::remove(t.checksums);
    RunResult r = t.updater(t.install_args(), traced_env(), false, traced(c.faults));
    held.reset();
    std::vector<std::string> lines = c.log(t);
    const std::string e = lines.back();
    lines.push_back("keeping " + t.stage.native() + ": it holds " + kept.native());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(t.log_lines(), lines);
    EXPECT_EQ(read_text(t.result), t.outcome(e));
    EXPECT_TRUE(read_text(t.current) == t.old_bytes);
    EXPECT_TRUE(read_text(kept) == t.new_bytes) << "the kept download is gone";
    // The updater's own wait for the started image may have been cut short: the image says so
    // when it can.
    EXPECT_TRUE(becomes([&] { return !t.started().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(t.started(), std::vector<std::string>{"old"});

    write_text(t.checksums, list);
    fs::remove(t.log);
    fs::remove(t.image_log);
    t.expect_installed(t.updater(t.install_args(), {}, false, kNoLinks));
    EXPECT_FALSE(fs::exists(t.stage));
  };
  std::vector<std::unique_ptr<RoadFixture>> fixtures;
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) {
    Install& t = *fixtures.emplace_back(std::make_unique<RoadFixture>());
    t.SetUp();
    runs.push_back(std::async(std::launch::async, [&row, &t = t, &c = c] { row(t, c); }));
  }
  for (auto& run : runs) run.get();
  for (auto& t : fixtures) t->TearDown();
}

// A run killed where the download moved into the stage goes back to its own path over an empty
// file made there for it alone (no hard links, the file system takes no rename without replacing,
// and the installed path refused the download: here a file mounted over itself, which takes no
// rename over it) leaves that empty file at the download's path, and the checked download in the
// stage. The next run finds the file at the download's path failing its check, checks the one in
// the stage too, and installs it.
TEST_F(Install, AKillAsTheDownloadGoesBackLeavesItToTheNextRun) {
  const std::vector<std::string> bound = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                          "mount --bind \"$1\" \"$1\" && shift && exec \"$@\"", "sh", current.native()};
  proc::Command probe(bound[0]);
  for (std::size_t i = 1; i < bound.size(); ++i) probe.arg(bound[i]);
  probe.arg("true");
  auto probed = proc::output_within(probe, std::chrono::seconds(30), 1 << 20);
  if (!probed || !probed->status.success()) GTEST_SKIP() << "no mount namespace can be made here";
  std::vector<std::string> wrapper = bound;
  wrapper.insert(wrapper.end(), kNoLinks.begin(), kNoLinks.end());
  // The renames: the backup's copy takes its name, the download moves into the stage, then takes
  // the installed path (refused), then goes back over the empty file: killed as it enters that.
  for (const char* a : {"strace", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL", "-e",
                        "inject=renameat:signal=KILL:when=4"})
    wrapper.push_back(a);
  auto child = start_install(wrapper);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->signal(), SIGKILL) << "the kill never came";
  ASSERT_TRUE(fs::is_regular_file(archive));
  ASSERT_EQ(fs::file_size(archive), 0u) << "no empty file at the download's path";
  ASSERT_TRUE(read_text(stage / "incoming.AppImage") == new_bytes);
  EXPECT_TRUE(read_text(current) == old_bytes);
  fs::remove(log);
  expect_installed(updater(install_args(), {}, false, kNoLinks));
  EXPECT_FALSE(fs::exists(stage));
}

// Where the file at the download's path fails its check against the checksum list (an empty file,
// another image), the download a run kept in the stage is checked too, and installed where it
// passes. Where neither is the release's, the download's own error stands, the stage goes, and
// the application comes back.
TEST_F(Install, ADownloadKeptInTheStageStandsInForOneThatFailsItsCheck) {
  const struct {
    const char* name;
    std::function<void(Install&)> at_path;  // what the download's path holds
    bool kept_published;
  } cases[] = {
      {"an empty file", [](Install& t) { write_text(t.archive, ""); }, true},
      {"an image nobody published", [](Install& t) { t.make_image(t.archive, {.label = "unpublished"}); }, true},
      {"an image nobody published, and another in the stage",
       [](Install& t) { t.make_image(t.archive, {.label = "unpublished"}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string published = sha256_hex(archive);
    if (c.kept_published)
      fs::rename(archive, stage / "incoming.AppImage");
    else
      make_image(stage / "incoming.AppImage", {.label = "unpublished too"});
    c.at_path(*this);
    const std::string at_path = read_text(archive);
    RunResult r = updater(install_args(), {}, false, kNoLinks);
    EXPECT_TRUE(read_text(archive) == at_path) << "the file at the download's path was touched";
    EXPECT_FALSE(fs::exists(stage));
    if (c.kept_published) {
      expect_installed(r);
      continue;
    }
    expect_failed_check(r, asset_name + " failed sha256 verification: release says " + published +
                               ", downloaded bytes are " + sha256_hex(archive) +
                               ". Install aborted; the downloaded asset was not installed");
  }
}

// A download given in the folder the image extracts its entries into (by its path, or by a link
// to it or to its folder) would be cleared away by the check's own extraction: both forms refuse
// it before anything changes, and the install waits for the application, records the refusal and
// starts the application again. The verify form, which moves nothing aside, refuses a download
// at the folder's own name too.
TEST_F(Install, ADownloadInTheExtractionsFolderIsRefused) {
  const struct {
    const char* name;
    std::function<fs::path(Install&)> place;  // moves the download; gives the file it is
    bool install = true;
  } cases[] = {
      {"the updater's entry",
       [](Install& t) {
         t.archive = t.stage / "squashfs-root" / "usr" / "bin" / "wexo-updater";
         return t.archive;
       }},
      {"the desktop entry",
       [](Install& t) {
         t.archive = t.stage / "squashfs-root" / "usr" / "share" / "applications" / "wexo.desktop";
         return t.archive;
       }},
      {"a link to a file there",
       [](Install& t) {
         const fs::path there = t.stage / "squashfs-root" / "usr" / "bin" / "wexo-updater";
         t.archive = t.root / "download" / "link.AppImage";
         fs::create_symlink(there, t.archive);
         return there;
       }},
      {"a file in a link to a folder there",
       [](Install& t) {
         const fs::path folder = t.stage / "squashfs-root" / "usr" / "bin";
         fs::create_directories(folder);
         fs::create_directory_symlink(folder, t.root / "to-bin");
         t.archive = t.root / "to-bin" / "wexo-updater";
         return folder / "wexo-updater";
       }},
      {"the folder's own name", [](Install& t) { return t.archive = t.stage / "squashfs-root"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path given = archive;
    const fs::path file = c.place(*this);
    fs::create_directories(file.parent_path());
    fs::rename(given, file);
    const fs::path folder = stage / "squashfs-root";
    const std::string e = "the download " + archive.native() + (c.install ? " lies in " : " is ") + folder.native() +
                          ", where the image extracts its entries; refusing to stage the update there";
    RunResult verified = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err, "wexo-updater: " + e + "\n");
    EXPECT_TRUE(read_text(file) == new_bytes) << "the verify form removed the download";
    if (!c.install) continue;
    RunResult r = updater(install_args());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(log_lines(), std::vector{e});
    EXPECT_EQ(read_text(result), outcome(e));
    EXPECT_TRUE(read_text(file) == new_bytes) << "the install removed the download";
    EXPECT_TRUE(read_text(current) == old_bytes);
    EXPECT_EQ(started(), std::vector<std::string>{"old"});
  }
}

// A download that is the installed image (the same file: given by the installed path, through a
// linked folder, or the installed path a link to it) is refused once checked, before its mode
// changes or anything is extracted from it: the swap would rename it over itself and remove the
// download's name, which is the installed image's, or keep as the backup a link that leads to it.
// The installed image stays and is started again, as after a failed check.
TEST_F(Install, ADownloadThatIsTheInstalledImageIsRefused) {
  const struct {
    const char* name;
    std::function<void(Install&)> setup;
  } cases[] = {
      {"the installed path",
       [](Install& t) {
         fs::copy_file(t.archive, t.current, fs::copy_options::overwrite_existing);
         t.archive = t.current;
       }},
      {"the installed path through a linked folder",
       [](Install& t) {
         fs::copy_file(t.archive, t.current, fs::copy_options::overwrite_existing);
         fs::create_directory_symlink(t.current.parent_path(), t.root / "to-app");
         t.archive = t.root / "to-app" / t.current.filename();
       }},
      // Its image dies at once: the rollback would put back a link to the download the swap removed.
      {"the installed path a link to the download",
       [](Install& t) {
         t.make_image(t.archive, {.label = "new", .start = "crash"});
         t.write_list();
         fs::remove(t.current);
         fs::create_symlink(t.archive, t.current);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup(*this);
    const std::string installed = read_text(current);
    const fs::perms mode = fs::status(current).permissions();
    RunResult r = updater(install_args());
    const std::string e = refused_as_installed();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(log_lines(), (std::vector{kReverify, e}));
    EXPECT_EQ(read_text(result), outcome(e));
    EXPECT_TRUE(read_text(current) == installed) << "the installed image is gone";
    EXPECT_EQ(fs::status(current).permissions(), mode);
    EXPECT_TRUE(read_text(archive) == installed);
    EXPECT_EQ(started(), std::vector<std::string>{"new"});
    EXPECT_FALSE(fs::exists(stage));
  }
}

// A stage kept for a download keeps that one alone: the download of the run that kept it (given
// there under its own name or in a folder below it), never older ones that earlier failed runs
// kept there under other names (given there, or moved there by a swap that could not move it
// back), nor what the checks extracted. Each run here fails its check after the extraction (it
// asks for another version); a third run installs the download kept.
TEST_F(Install, TheStageKeepsOnlyTheDownloadOfTheLastFailedRun) {
  const struct {
    const char* name;
    const char* first;  // where the first run's download lies in the stage; none: moved there and kept
    const char* second;
  } cases[] = {
      {"both given in the stage", "wexo-2.0-x86_64 (1).AppImage", "wexo-2.0-x86_64.AppImage"},
      {"the second in a folder of the stage", "wexo-2.0-x86_64 (1).AppImage", "sub/wexo-2.0-x86_64.AppImage"},
      {"the first kept by a refused move", nullptr, "wexo-2.0-x86_64.AppImage"},
  };
  const std::string e = "the staged AppImage reports version 2.0, expected 3.0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.first) {
      fs::rename(archive, stage / c.first);
      archive = stage / c.first;
      version = "3.0";
      RunResult first = updater(install_args());
      ASSERT_EQ(first.err, "wexo-updater: " + e + "\n");
    } else {
      // No hard links, no rename without replacing, and the installed path refuses the download.
      std::vector<std::string> wrapper = kNoLinks;
      for (const char* a : {"strace", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL", "-e",
                            "inject=renameat:error=EPERM:when=3+"})
        wrapper.push_back(a);
      RunResult first = updater(install_args(), traced_env(), false, wrapper);
      ASSERT_TRUE(first.err.ends_with("; the download is kept at " + (stage / "incoming.AppImage").native() + "\n"))
          << first.err;
    }
    const fs::path second = stage / c.second;
    write_text(second, new_bytes);
    archive = second;
    version = "3.0";
    fs::remove(log);
    RunResult r = updater(install_args());
    EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
    EXPECT_EQ(log_lines(), (std::vector{kReverify, e, "keeping " + stage.native() + ": it holds " + second.native()}));
    EXPECT_EQ(files_below(stage), (std::map<std::string, std::string>{{c.second, new_bytes}}));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(stage), fs::recursive_directory_iterator()),
              std::string(c.second).find('/') == std::string::npos ? 1 : 2)
        << "only the download, and the folder it lies in";
    // A failed swap starts nothing; a failed check starts the application again.
    EXPECT_EQ(started(), (c.first ? std::vector<std::string>{"old", "old"} : std::vector<std::string>{"old"}));

    version = "2.0";
    fs::remove(log);
    fs::remove(image_log);
    expect_installed(updater(install_args()));
    EXPECT_FALSE(fs::exists(stage));
  }
}

// A download given through a symbolic link (beside it, or elsewhere) is installed as a file of its
// own, a copy: the file the link leads to keeps its name, and a later write to it never reaches
// the installed application. Neither the link nor that file goes. The copy's room is counted
// before anything changes, as any copy's is: here on a small file system with hard links, beside
// the download, with the image's size free half and one and a half times over.
TEST_F(Install, ADownloadGivenThroughALinkIsInstalledAsAFileOfItsOwn) {
  const struct {
    const char* name;
    bool relative;
    double free = 0;  // times the image, on a small file system of its own; none on the fixture's
  } cases[] = {
      {"a relative link beside it", true},
      {"a link in another folder", false},
      {"a relative link, half the image free", true, 0.5},
      {"a relative link, one and a half times the image free", true, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.free && !small_room(true)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    const fs::path target = archive;
    archive = c.relative ? target.parent_path() / "latest.AppImage" : root / "links" / "latest.AppImage";
    fs::create_directories(outside(archive).parent_path());
    fs::create_symlink(c.relative ? target.filename() : target, outside(archive));
    if (c.free) leave_free(static_cast<std::uint64_t>(c.free * static_cast<double>(new_bytes.size())));
    RunResult r = c.free ? updater(install_args(), {}, false, in_small_room({}, true)) : updater(install_args());
    EXPECT_TRUE(fs::is_symlink(outside(archive)));
    if (c.free && c.free < 1) {
      const std::vector<std::string> lines = log_lines();
      ASSERT_EQ(lines.size(), 2u) << r.err;
      const std::string e = "not enough free space on " + stage.native() + ": the install needs " +
                            size_text(blocks(new_bytes.size()), Rounding::Up) + " and ";
      EXPECT_TRUE(lines[1].starts_with(e) && lines[1].ends_with(" is free")) << lines[1];
      expect_failed_check(r, lines[1]);
      EXPECT_TRUE(read_text(outside(target)) == new_bytes);
      continue;
    }
    expect_installed(r);
    struct stat installed, downloaded;
    ASSERT_EQ(stat(outside(current).c_str(), &installed), 0);
    ASSERT_EQ(stat(outside(target).c_str(), &downloaded), 0);
    EXPECT_NE(installed.st_ino, downloaded.st_ino) << "the installed image is the download's file";
    EXPECT_EQ(installed.st_nlink, 1u);
    write_text(outside(target), "changed");
    EXPECT_TRUE(read_text(outside(current)) == new_bytes);
  }
}

// When the file kept in the stage was replaced after its check (here the download a run kept
// there, which stood in for one gone from its path, replaced as the image extracts its last
// entry), the swap installs nothing, and the error never vouches for what is kept there now: it
// says that file replaced the download and was not checked. The next run checks it, finds it is
// not the release's, and removes it.
TEST_F(Install, AKeptFileReplacedAfterItsCheckIsSaidToBeUnchecked) {
  const fs::path kept = stage / "incoming.AppImage";
  fs::rename(archive, kept);
  const fs::path swapped = root / "swapped";
  make_image(swapped, {.label = "unpublished"});
  const std::string unpublished = read_text(swapped);
  RunResult r = updater(install_args(),
                        {{"WEXO_TEST_IMAGE_SWAP_AT", std::string(kUpdaterEntry)},
                         {"WEXO_TEST_IMAGE_SWAP", swapped.native() + ">" + kept.native()}},
                        false, kNoLinks);
  ASSERT_FALSE(fs::exists(swapped)) << "the kept file was never replaced";
  const std::string e = "putting the staged AppImage in place: the download was removed or replaced after it was "
                        "checked; the file kept at " + kept.native() +
                        " replaced the download after its check and was not checked";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), "keeping " + stage.native() + ": it holds " + kept.native(), e}));
  EXPECT_EQ(read_text(result), outcome(e));
  EXPECT_TRUE(read_text(current) == old_bytes);
  EXPECT_TRUE(read_text(kept) == unpublished);
  EXPECT_EQ(started(), std::vector<std::string>{});

  fs::remove(log);
  expect_failed_check(updater(install_args(), {}, false, kNoLinks),
                      "reading " + archive.native() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(stage));
}

// The installed image's folder locked by another process (a sync client, a script): the updater
// says so in the log once and waits; it goes on as soon as the lock is let go.
TEST_F(Install, AnInstallWaitsForAForeignLockOnTheImagesFolder) {
  const fs::path folder = current.parent_path();
  UniqueFd held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  auto run = std::async(std::launch::async, [&] { return updater(install_args()); });
  const std::string waiting = "the folder " + folder.native() + " is locked by another process; waiting up to 60s";
  EXPECT_TRUE(becomes([&] { return log_lines().size() >= 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(log_lines(), (std::vector{kReverify, waiting}));
  // Held two seconds more, in which the updater changes nothing.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(log_lines(), (std::vector{kReverify, waiting}));
  EXPECT_TRUE(read_text(current) == old_bytes);
  held.reset();
  RunResult r = run.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log_lines(), (std::vector{kReverify, waiting, replacing()}));
  EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})");
  EXPECT_TRUE(read_text(current) == new_bytes);
  EXPECT_EQ(started(), std::vector<std::string>{"new"});
}

// A lock that outlasts the wait's bound ends the update as a failed check does: the stage goes,
// the outcome says the folder stayed locked, and the untouched application comes back. The bound
// comes at once here: strace makes each of the updater's sleeps end as if its time had passed.
TEST_F(Install, AFolderLockedPastTheBoundEndsAsAFailedCheck) {
  const fs::path folder = current.parent_path();
  UniqueFd held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  RunResult r = updater(install_args(), traced_env(), false,
                        {"strace", "-o", "/dev/null", "-e", "inject=clock_nanosleep:retval=0"});
  const std::string e = "the folder " + folder.native() + " stayed locked by another process for 60s";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(log_lines(), (std::vector{kReverify, "the folder " + folder.native() +
                                                     " is locked by another process; waiting up to 60s", e}));
  EXPECT_EQ(read_text(result), outcome(e));
  EXPECT_TRUE(read_text(current) == old_bytes);
  EXPECT_TRUE(read_text(archive) == new_bytes);
  EXPECT_FALSE(fs::exists(stage));
  // The updater's own wait for the started image was cut short: the image says so when it can.
  EXPECT_TRUE(becomes([&] { return !started().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(started(), std::vector<std::string>{"old"});
}

// A parent that holds the lock and hands its descriptor down (as `flock DIR wexo-updater ...`
// does) is no other process: the updater shares that lock and goes on without waiting.
TEST_F(Install, ALockHandedDownByTheParentIsNoWait) {
  expect_installed(updater(install_args(), {}, false, {"flock", current.parent_path().native()}));
}

// A folder whose lock cannot be taken (one this user may write but not read, one on a file system
// that takes no lock) holds no install up: the lock orders updaters, it checks nothing.
TEST_F(Install, AFolderThatTakesNoLockIsInstalledInWithoutOne) {
  const struct {
    const char* name;
    bool as_nobody;
    std::vector<std::string> wrapper;
  } cases[] = {
      {"a folder this user cannot read", true, {}},
      {"a file system that takes no lock", false, {"strace", "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK:when=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.as_nobody) {
      ASSERT_EQ(system(("chown -R 65534:65534 " + root.native()).c_str()), 0);
      fs::permissions(current.parent_path(), static_cast<fs::perms>(0300));
    }
    expect_installed(updater(install_args(), c.wrapper.empty() ? decltype(traced_env()){} : traced_env(), c.as_nobody,
                             c.wrapper));
  }
}

// A descriptor of the folder handed down without a lock on it is no lock of the parent's: the
// updater waits and takes its own, which ends with it, rather than one through the open file it
// shares with the parent, which would stay with the parent. Here the folder looks locked at the
// first try (strace says so), as when a stranger lets the lock go just then.
TEST_F(Install, AnUnlockedFolderHandedDownKeepsNoLockAfterTheUpdater) {
  const std::string folder = current.parent_path().native();
  const std::string leaked = "the folder stays locked after the updater";
  RunResult r = updater(install_args(), traced_env(), false,
                        {"sh", "-c",
                         "d=$1; shift; exec 3<\"$d\"; \"$@\"; s=$?; flock -n \"$d\" true || { echo '" + leaked +
                             "' >&2; exit 9; }; exit $s",
                         "sh", folder, "strace", "-o", "/dev/null", "-e", "inject=flock:error=EAGAIN:when=2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_lines(), (std::vector{kReverify,
                                      "the folder " + folder + " is locked by another process; waiting up to 60s",
                                      replacing()}));
  EXPECT_TRUE(read_text(current) == new_bytes);
  EXPECT_EQ(started(), std::vector<std::string>{"new"});
}

// Whatever the image log says, nothing that an updater started outlives the test: here the new
// image runs on after the update, and its line in the log is gone before the test ends.
TEST_F(Install, ALaunchedImageNeverOutlivesItsTest) {
  expect_installed(updater(install_args()));
  const std::vector<pid_t> running = leftovers(false);
  ASSERT_EQ(running.size(), 1u) << "the new image runs";
  fs::remove(image_log);
  TearDown();
  EXPECT_EQ(leftovers(false), std::vector<pid_t>{});
  EXPECT_NE(kill(running[0], 0), 0) << "the new image still runs";
  SetUp();
}

// A parent that ignores SIGCHLD hands that on; both forms still know how their children ended.
TEST_F(Install, AnInheritedIgnoredSigchldChangesNothing) {
  const std::vector<std::string> ignoring = {"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die"};
  RunResult verified =
      updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version}, {}, false, ignoring);
  EXPECT_EQ(verified.status, 0) << verified.err;
  expect_installed(updater(install_args(), {}, false, ignoring));
}

// A file-size limit (`ulimit -f`) below a copy the swap makes (the backup's where no second name
// can be made, the download's where it lies on another file system) is counted with the room,
// before anything changes: the update ends as a failed check does, the download stays, and the
// application comes back, whether the parent left SIGXFSZ at its default action or ignored it. A
// limit below the images where the swap copies neither installs. A log already past the limit
// loses its lines, never the update. The programs the updater starts, each extraction and the
// relaunched image, get SIGXFSZ as the updater was: at its default action, so that the limit ends
// them as it would without the updater in between, and ignored only where the parent ignored it.
// bash's `ulimit -f` counts blocks of 1024 bytes.
TEST_F(Install, AFileSizeLimitFailsTheWritesPastItNotTheUpdate) {
  const std::uintmax_t image = fs::file_size(current);
  ASSERT_GT(image, std::uintmax_t{128} << 10) << "the image must be larger than the smaller limit";
  enum class Limit { BelowTheImages, PastTheLog };
  const struct {
    const char* name;
    Limit limit;
    bool ignored;  // the parent ignores SIGXFSZ
    bool links;
    bool download_elsewhere;  // on another file system than the stage, where it is copied
    bool installs;
  } cases[] = {
      {"the backup's copy past the limit", Limit::BelowTheImages, false, false, false, false},
      {"the backup's copy past the limit, under a parent that ignores the signal", Limit::BelowTheImages, true, false,
       false, false},
      {"the download's copy past the limit", Limit::BelowTheImages, false, true, true, false},
      {"the download's copy past the limit, under a parent that ignores the signal", Limit::BelowTheImages, true, true,
       true, false},
      {"the images past the limit, no copy", Limit::BelowTheImages, false, true, false, true},
      {"a log past the limit", Limit::PastTheLog, false, false, false, true},
      {"a log past the limit, under a parent that ignores the signal", Limit::PastTheLog, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.download_elsewhere) {
      const fs::path moved = other_device() / asset_name;
      fs::copy_file(archive, moved);
      fs::remove(archive);
      archive = moved;
    }
    const std::uintmax_t blocks = c.limit == Limit::BelowTheImages ? 128 : image / 256 + 1;
    if (c.limit == Limit::PastTheLog) {
      fs::create_directories(log.parent_path());
      std::ofstream(log).close();
      fs::resize_file(log, blocks * 1024);
    }
    std::vector<std::string> wrapper = {
        "bash", "-c", std::string(c.ignored ? "trap '' XFSZ && " : "") + "ulimit -f " + std::to_string(blocks) +
                          " && exec \"$@\"",
        "bash"};
    if (!c.links) wrapper.insert(wrapper.end(), kNoLinks.begin(), kNoLinks.end());
    const fs::path notes = root / "signals";
    RunResult r = updater(install_args(), {{"WEXO_TEST_IMAGE_SIGNALS", notes.native()}}, false, wrapper);
    if (c.installs) {
      EXPECT_EQ(r.status, 0) << r.err;
      if (c.limit == Limit::PastTheLog) {
        EXPECT_EQ(fs::file_size(log), blocks * 1024);
      } else {
        EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing()}));
      }
      EXPECT_EQ(read_text(result), R"({"version":"2.0","ok":true})");
      EXPECT_TRUE(read_text(current) == new_bytes);
      EXPECT_EQ(started(), std::vector<std::string>{"new"});
    } else {
      const std::uintmax_t copied = c.download_elsewhere ? new_bytes.size() : old_bytes.size();
      expect_failed_check(r, "the install copies " + size_text(copied, Rounding::Up) + " into " + stage.native() +
                                 ", past the file-size limit of 128.0 KiB — start the application without that "
                                 "limit (`ulimit -f unlimited`)");
      EXPECT_TRUE(read_text(archive) == new_bytes) << "the download is kept";
    }
    EXPECT_FALSE(fs::exists(stage));
    // Each line the program and its mask of ignored signals, in hexadecimal: SIGXFSZ is bit 24.
    std::vector<std::string> programs;
    std::istringstream in(read_text(notes));
    for (std::string line; std::getline(in, line);) {
      const std::size_t space = line.find(' ');
      programs.push_back(line.substr(0, space));
      const std::uint64_t mask = std::stoull(line.substr(space + 1), nullptr, 16);
      EXPECT_EQ((mask >> (SIGXFSZ - 1)) & 1, c.ignored ? 1u : 0u) << line;
    }
    EXPECT_EQ(programs, (std::vector<std::string>{"extract", "extract", c.installs ? "new" : "old"}));
  }
}

// A logout's SIGHUP or SIGTERM while a new image that dies at once is watched waits for the
// rollback: the image that ran is back at the installed path and started again.
TEST_F(Install, AHangupOrTermDuringTheHealthCheckWaitsForTheRollback) {
  for (int sig : {SIGTERM, SIGHUP}) {
    TearDown();
    SetUp();
    make_image(archive, {.label = "new", .start = "crash"});
    write_list();
    auto child = start_install();
    ASSERT_TRUE(child);
    ASSERT_TRUE(becomes([&] { return !started().empty(); }, std::chrono::seconds(30))) << sig;
    ASSERT_EQ(started(), std::vector<std::string>{"new"}) << sig;
    ASSERT_TRUE(child->kill(sig));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), sig) << "the signal was delivered once the rollback was over";
    const std::string l = "the relaunched app exited immediately with signal: 11 (SIGSEGV)";
    EXPECT_TRUE(read_text(current) == old_bytes) << sig;
    EXPECT_EQ(started(), (std::vector<std::string>{"new", "old"})) << sig;
    EXPECT_EQ(read_text(result), outcome(l)) << sig;
    EXPECT_EQ(log_lines(), (std::vector{kReverify, replacing(), l})) << sig;
  }
}

// A failure that leaves the installed image at its path says what failed. One found before the
// update began (no /proc) starts the application again; one of the swap starts nothing. An image
// this user may not replace (root's, in a folder such as /opt, or in a sticky folder such as
// /tmp), or one that no one may (immutable or append-only, by chattr +i or +a, itself, its folder
// or the stage it is renamed out of), is refused before its backup is made: where the kernel
// refuses a second name of it (protected hard links, or those very flags), that backup would be
// a whole copy of it. A row whose flag this file system cannot keep is skipped, and says so.
TEST_F(Install, AFailureThatKeepsTheInstalledImageSaysWhatFailed) {
  const struct {
    const char* name;
    std::function<void(Install&)> setup;
    std::function<std::vector<std::string>(Install&)> log;
    bool as_nobody = false;
    std::vector<std::string> wrapper = {};
    std::vector<std::string> started = {};
    // An immutable or append-only flag put on a path of the fixture first.
    std::function<fs::path(Install&)> fixed = nullptr;
    int flag = 0;
  } cases[] = {
      {"the installed image's folder is not writable",
       [](Install& t) {
         ASSERT_EQ(system(("chown -R 65534:65534 " + t.root.native()).c_str()), 0);
         ASSERT_EQ(chown(t.current.parent_path().c_str(), 0, 0), 0);
         ASSERT_EQ(chown(t.current.c_str(), 0, 0), 0);
       },
       [](Install& t) {
         return std::vector{kReverify, t.replacing(),
                            std::string("moving the current AppImage aside: Permission denied (os error 13)")};
       },
       true},
      {"another user's image in a sticky folder",
       [](Install& t) {
         ASSERT_EQ(system(("chown -R 65534:65534 " + t.root.native()).c_str()), 0);
         ASSERT_EQ(chown(t.current.parent_path().c_str(), 0, 0), 0);
         ASSERT_EQ(chmod(t.current.parent_path().c_str(), 01777), 0);
         ASSERT_EQ(chown(t.current.c_str(), 0, 0), 0);
       },
       [](Install& t) {
         return std::vector{kReverify, t.replacing(),
                            std::string("moving the current AppImage aside: Operation not permitted (os error 1)")};
       },
       true},
      {"an immutable image", [](Install&) {}, [](Install& t) { return not_permitted(t); }, false, {}, {},
       [](Install& t) { return t.current; }, FS_IMMUTABLE_FL},
      {"an append-only image", [](Install&) {}, [](Install& t) { return not_permitted(t); }, false, {}, {},
       [](Install& t) { return t.current; }, FS_APPEND_FL},
      {"an append-only folder", [](Install&) {}, [](Install& t) { return not_permitted(t); }, false, {}, {},
       [](Install& t) { return t.current.parent_path(); }, FS_APPEND_FL},
      {"an append-only stage", [](Install&) {}, [](Install& t) { return not_permitted(t); }, false, {}, {},
       [](Install& t) { return t.stage; }, FS_APPEND_FL},
      {"no /proc", [](Install&) {},
       [](Install&) {
         return std::vector<std::string>{
             "the proc file system is not mounted at /proc; the checked download cannot be installed without it"};
       },
       false,
       // A sanitized build's leak checker needs /proc and gives up without it: it is left out there.
       {"unshare", "-m", "--propagation", "private", "sh", "-c",
        "mount -t tmpfs none /proc && export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" && "
        "exec \"$@\"",
        "sh"},
       {"old"}},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.setup(*this);
    std::optional<FlagsCleared> cleared;
    if (c.fixed) {
      const fs::path path = c.fixed(*this);
      if (const int e = set_fixed(path, c.flag)) {
        skipped.push_back(std::string(c.name) + " (" + std::strerror(e) + ")");
        continue;
      }
      cleared.emplace(path);
    }
    RunResult r = updater(install_args(), {}, c.as_nobody, c.wrapper);
    const std::vector<std::string> want = c.log(*this);
    EXPECT_EQ(r.status, 1) << c.name;
    // Without /proc a sanitized build's runtime adds notes of its own ("==PID==WARNING: ...").
    std::string err;
    for (std::size_t at = 0; at < r.err.size();) {
      const std::size_t end = std::min(r.err.find('\n', at), r.err.size() - 1) + 1;
      if (r.err.compare(at, 2, "==") != 0) err.append(r.err, at, end - at);
      at = end;
    }
    EXPECT_EQ(err, "wexo-updater: " + want.back() + "\n") << c.name;
    EXPECT_EQ(log_lines(), want) << c.name;
    EXPECT_EQ(read_text(result), outcome(want.back())) << c.name;
    EXPECT_TRUE(read_text(current) == old_bytes) << c.name;
    EXPECT_TRUE(read_text(archive) == new_bytes) << c.name;
    EXPECT_EQ(started(), c.started) << c.name;
    EXPECT_FALSE(fs::exists(stage / "previous.AppImage")) << c.name;
    EXPECT_FALSE(fs::exists(stage / "previous.AppImage.partial")) << c.name;
  }
  if (!skipped.empty()) {
    std::string rows;
    for (const std::string& row : skipped) rows += "; " + row;
    GTEST_SKIP() << "the file system of " << root << " keeps no immutable or append-only flag for" << rows.substr(1);
  }
}

// Six updaters, each with its own stage and download, on one installed image: half of the new
// images die at once. Whatever order they take, an image that runs is installed at the end.
TEST_F(Install, ConcurrentUpdatersOfOneImageLeaveOneThatRuns) {
  constexpr int kRounds = 20, kAtOnce = 10, kUpdaters = 6;
  struct Round {
    std::unique_ptr<RoadFixture> t = std::make_unique<RoadFixture>();
    std::vector<std::string> running;  // the bytes of the images that run: the old one, the healthy new ones
    std::vector<std::future<RunResult>> results;
  };
  // The images, made once: three that stay up, three that crash.
  std::vector<std::string> images;
  for (int i = 0; i < kUpdaters; ++i) {
    const fs::path made = root / "made" / std::to_string(i);
    make_image(made, {.label = "new" + std::to_string(i), .start = i % 2 ? "crash" : "stay"});
    images.push_back(made.native());
  }
  // Ten rounds side by side at a time: most of a round is its updaters taking turns to watch a
  // new image for its first second.
  for (int batch = 0; batch < kRounds / kAtOnce; ++batch) {
    std::vector<Round> rounds(kAtOnce);
    for (Round& round : rounds) {
      Install& t = *round.t;
      t.SetUp();
      round.running.push_back(t.old_bytes);
      std::string list;
      for (int i = 0; i < kUpdaters; ++i) {
        const std::string asset = "wexo-2.0-" + std::to_string(i) + ".AppImage";
        fs::copy_file(images[i], t.root / "download" / asset);
        fs::create_directories(t.root / "app" / ("stage" + std::to_string(i)));
        list += sha256_hex(images[i]) + "  " + asset + "\n";
        if (i % 2 == 0) round.running.push_back(read_text(images[i]));
      }
      write_text(t.checksums, list);
    }
    for (Round& round : rounds) {
      for (int i = 0; i < kUpdaters; ++i) {
        round.results.push_back(std::async(std::launch::async, [&t = *round.t, i] {
          auto args = t.install_args();
          const std::string asset = "wexo-2.0-" + std::to_string(i) + ".AppImage";
          args[3] = (t.root / "download" / asset).native();
          args[5] = asset;
          args[6] = (t.root / "app" / ("stage" + std::to_string(i))).native();
          args[10] = (t.root / ("result" + std::to_string(i) + ".json")).native();
          return t.updater(args);
        }));
      }
    }
    for (std::size_t n = 0; n < rounds.size(); ++n) {
      Round& round = rounds[n];
      for (auto& f : round.results) (void)f.get();
      const std::string installed = read_text(round.t->current);
      EXPECT_TRUE(std::find(round.running.begin(), round.running.end(), installed) != round.running.end())
          << "round " << batch * kAtOnce + static_cast<int>(n) << ": an image that dies at once is installed";
      round.t->TearDown();
    }
  }
}

// A stage holding a tree far deeper than the stack allows one call per folder is removed all the
// same, and the application comes back.
TEST_F(Install, AStageTreeOfAnyDepthIsRemoved) {
  // On a memory file system: a disk may take seconds for every thousand folders removed.
  stage = other_device() / "stage";
  fs::create_directories(stage);
  UniqueFd at(open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 9000; ++i) {
    ASSERT_EQ(mkdirat(at.get(), "d", 0755), 0);
    at = UniqueFd(openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
  }
  write_text(checksums, "");
  RunResult r = updater(install_args(), {}, false,
                        {"sh", "-c", "ulimit -s 512 && exec \"$@\"", "sh"});
  const std::string e = "checksums.txt has no entry for " + asset_name + "; refusing to install an unverified binary";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo-updater: " + e + "\n");
  EXPECT_EQ(read_text(result), outcome(e));
  EXPECT_EQ(started(), std::vector<std::string>{"old"});
  EXPECT_FALSE(fs::exists(stage));
}

}  // namespace
}  // namespace wexo::updater::testing
