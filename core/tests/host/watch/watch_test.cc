// A directory watch over real file operations: the changes it reports and under which name,
// bursts, symbolic links, a changed .gitignore, a replaced set of directories, the end of its
// thread, and polled directories. Its gathering with a stand-in for the kernel notifier, and the
// inotify records, are in gathering_test.cc.
#include "host/watch/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/local_host.h"
#include "host/path.h"
#include "../host_support.h"
#include "watch_support.h"

namespace wexo::host {
namespace {

using namespace std::chrono_literals;
using namespace wexo::host::testing;
namespace fs = std::filesystem;

// Everything the watch delivers up to a fresh change of `sentinel` (a watched file): inotify
// keeps its events in order, so a change made before the sentinel's would be among them.
std::vector<WatchBatch> settle(WatchBatches& rx, const Path& sentinel) {
  static int round = 0;
  put(sentinel, std::to_string(++round));
  return receive_path(rx, sentinel);
}

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = testing::slurp(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Started {
  HostHandle host;
  Watch watch;
};

Started start(const std::vector<Path>& dirs) {
  HostHandle host = LocalHost::make();
  Watch w = started(host->watch(dirs));
  return Started{std::move(host), std::move(w)};
}

// The ignored flag of one entry in a listing of `dir` with `root` as the gitignore root.
bool listed_ignored(Host& host, const Path& dir, const Path& root, const std::string& name) {
  auto rows = host.read_dir(dir, root);
  EXPECT_TRUE(rows.has_value());
  for (const Entry& e : *rows)
    if (e.name == name) return e.ignored;
  ADD_FAILURE() << name << " not listed";
  return false;
}

// --- with real file operations ---

// A scratch directory w to watch.
class DirectoryWatch : public ::testing::Test {
 protected:
  TempDir tmp;
  const Path w = tmp / "w";
  void SetUp() override { fs::create_directories(w); }
};

TEST_F(DirectoryWatch, ReportsCreateModifyRenameAndDeleteUnderTheRequestedName) {
  const Path requested = w + "/";  // reported joined as requested, with one separator
  auto s = start({requested});

  put(w + "/a.txt", "one");
  receive_path(s.watch.batches, w + "/a.txt");
  put(w + "/a.txt", "two, longer");
  receive_path(s.watch.batches, w + "/a.txt");
  fs::rename(w + "/a.txt", w + "/b.txt");
  receive_until(s.watch.batches, [&](const auto& got) { return holds(got, w + "/a.txt") && holds(got, w + "/b.txt"); });
  fs::remove(w + "/b.txt");
  receive_path(s.watch.batches, w + "/b.txt");
}

TEST_F(DirectoryWatch, GathersABurstOfTenThousandChangesIntoFewBatches) {
  auto s = start({w});

  constexpr int kFiles = 10'000;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((w + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::set<Path> seen;
  // The burst is 20,000 events, more than the kernel's queue holds (16,384 by default) when the
  // watch's thread falls behind on a loaded machine: the queue's overflow is then reported as a
  // change of the watched directory itself, which stands for every file in it.
  auto batches = receive_until(s.watch.batches, [&](const auto& got) {
    if (got.empty()) return false;
    for (const Path& p : got.back()) seen.insert(p);
    return seen.size() == kFiles || seen.contains(w);
  });
  // Each batch spans a 100 ms window of the burst: a thousand of them would take the burst
  // 100 s; one path per event would be 20,000 (each file is created and closed).
  EXPECT_LT(batches.size(), 1000u);
}

// Each folder costs a watch the same few steps however many it watches: every add compared its
// path with each path watched so far, normalizing them all (16,000 folders took 100 s to start).
// Counted as the paths normalized on the caller's thread, which starts and changes the watch.
TEST_F(DirectoryWatch, EachFolderCostsTheSameHoweverManyAreWatched) {
  constexpr std::size_t kFolders = 2'000;  // twice that at once: within the 8,192 watches old kernels allow
  std::vector<Path> first, second;
  for (std::size_t i = 0; i < 2 * kFolders; ++i) {
    (i < kFolders ? first : second).push_back(fmt::format("{}/p{}/d{}", w, i / 100, i));
    fs::create_directories(i < kFolders ? first.back() : second.back());
  }
  std::vector<Path> both = first;
  both.insert(both.end(), second.begin(), second.end());
  HostHandle host = LocalHost::make();
  const auto normalized = [&](const std::function<void()>& step) {
    const std::uint64_t before = paths::normalized_on_this_thread();
    step();
    return paths::normalized_on_this_thread() - before;
  };
  std::optional<Watch> watch;
  constexpr std::uint64_t kPerFolder = 8;
  EXPECT_LE(normalized([&] { watch = started(host->watch(first)); }), kPerFolder * kFolders);
  EXPECT_LE(normalized([&] { watch->handle->set_dirs(both); }), kPerFolder * 2 * kFolders);
  EXPECT_LE(normalized([&] { watch->handle->set_dirs(second); }), kPerFolder * 2 * kFolders);
  // And they are watched: a change in the last folder added comes through.
  put(second.back() + "/f", "x");
  receive_path(watch->batches, second.back() + "/f");
}

TEST_F(DirectoryWatch, IgnoresReadingAndChangesBelowAWatchedDirectory) {
  fs::create_directories(w + "/sub");
  put(w + "/r.txt", "content");
  put(w + "/sub/x", "0");
  auto s = start({w});

  std::string bytes = testing::slurp(w + "/r.txt");
  ASSERT_EQ(bytes, "content");
  put(w + "/sub/x", "changed");
  auto got = settle(s.watch.batches, w + "/sentinel");
  EXPECT_FALSE(holds(got, w + "/r.txt"));
  EXPECT_FALSE(holds(got, w + "/sub"));
  EXPECT_FALSE(holds(got, w + "/sub/x"));

  // Closing after writing is a change; creating a directory inside is one too.
  const int fd = ::open((w + "/r.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  receive_path(s.watch.batches, w + "/r.txt");
  fs::create_directory(w + "/sub2");
  receive_path(s.watch.batches, w + "/sub2");
}

TEST_F(DirectoryWatch, ReportsARemovedWatchedDirectory) {
  put(w + "/f", "x");
  auto s = start({w});
  fs::remove_all(w);
  receive_path(s.watch.batches, w);
}

TEST_F(DirectoryWatch, ReportsUnderTheRequestedFormThroughSymbolicLinks) {
  const Path real = tmp / "real";
  const Path link = tmp / "link";
  fs::create_directories(real + "/w");
  fs::create_directory_symlink(real, link);

  // The parent through a link, the child by its real path: a removed child is the entry under
  // the parent's requested form.
  auto s = start({link, real + "/w"});
  put(real + "/new", "x");
  receive_path(s.watch.batches, link + "/new");
  fs::remove(real + "/w");
  auto got = receive_path(s.watch.batches, link + "/w");
  EXPECT_FALSE(holds(got, real + "/w"));

  // The same through a link further up: the parent requested below the link, the child by its
  // real path.
  fs::create_directories(real + "/v/sub");
  auto below = start({link + "/v", real + "/v/sub"});
  fs::remove(real + "/v/sub");
  got = receive_path(below.watch.batches, link + "/v/sub");
  EXPECT_FALSE(holds(got, real + "/v/sub"));
}

TEST_F(DirectoryWatch, AChangedGitignoreEmptiesTheCacheBeforeItsBatch) {
  fs::create_directories(w + "/sub");
  put(w + "/x.log", "");
  put(w + "/sub/y.tmp", "");
  auto s = start({w});
  EXPECT_FALSE(listed_ignored(*s.host, w, w, "x.log"));
  EXPECT_FALSE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));

  // Not recursive, and not another letter case: the cached rules stay.
  put(w + "/sub/.gitignore", "*.tmp\n");
  put(w + "/.GITIGNORE", "*.log\n");
  receive_path(s.watch.batches, w + "/.GITIGNORE");
  EXPECT_FALSE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));

  put(w + "/.gitignore", "*.log\n");
  receive_path(s.watch.batches, w + "/.gitignore");
  EXPECT_TRUE(listed_ignored(*s.host, w, w, "x.log"));
  EXPECT_TRUE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));
}

TEST_F(DirectoryWatch, SetDirsReplacesTheWatchedSet) {
  const Path a = tmp / "a", b = tmp / "b", later = tmp / "later";
  fs::create_directories(a);
  fs::create_directories(b);
  auto s = start({});  // running, silent until directories are added
  s.watch.handle->set_dirs({a, later});
  put(a + "/1", "");
  receive_path(s.watch.batches, a + "/1");

  // Created after it was requested: not watched until requested anew.
  fs::create_directories(later);
  put(later + "/1", "");
  EXPECT_FALSE(holds(settle(s.watch.batches, a + "/s"), later + "/1"));
  s.watch.handle->set_dirs({a});
  s.watch.handle->set_dirs({a, later});
  put(later + "/2", "");
  receive_path(s.watch.batches, later + "/2");

  // An empty set silences everything; the watch stays open for a later set.
  s.watch.handle->set_dirs({});
  put(a + "/2", "");
  s.watch.handle->set_dirs({b});
  put(a + "/3", "");
  auto got = settle(s.watch.batches, b + "/s");
  EXPECT_FALSE(holds(got, a + "/2"));
  EXPECT_FALSE(holds(got, a + "/3"));
}

TEST_F(DirectoryWatch, DroppingTheHandleDeliversWhatIsPendingThenEndsTheThread) {
  auto s = start({w});
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 1; }));

  put(w + "/f", "x");
  s.watch.handle.reset();
  std::vector<WatchBatch> got;
  for (;;) {
    auto batch = s.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline);
    if (!batch) {
      EXPECT_EQ(batch.error(), RecvError::Disconnected);
      break;
    }
    got.push_back(std::move(*batch));
  }
  EXPECT_TRUE(holds(got, w + "/f"));
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 0; }));
}

TEST_F(DirectoryWatch, NobodyReadingEndsTheThreadAtItsNextBatch) {
  auto s = start({w});
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 1; }));
  { WatchBatches gone = std::move(s.watch.batches); }
  put(w + "/f", "x");
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 0; }));
  s.watch.handle->set_dirs({w, tmp.str()});  // the handle still works
}

TEST_F(DirectoryWatch, PollsDirectoriesTheKernelCannotReport) {
  put(w + "/old", "x");
  watch::Options options;
  options.polled = [](std::string_view) { return true; };
  options.poll_interval = 10ms;
  Watch polled = started(watch::start({w}, std::make_shared<SharedChain>(), options));
  auto& rx = polled.batches;
  EXPECT_TRUE(eventually([] { return threads_named("wexo-watch-poll") == 1; }));

  put(w + "/new", "x");
  receive_path(rx, w + "/new");
  put(w + "/old", "longer content");
  receive_path(rx, w + "/old");
  fs::remove(w + "/new");
  receive_path(rx, w + "/new");
  fs::remove_all(w);
  receive_path(rx, w);
}

}  // namespace
}  // namespace wexo::host
