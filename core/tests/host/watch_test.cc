/*
 * Tests directory watches at three levels: over real files in a scratch directory, with events fed
 * in by hand through a fake notifier, and on raw inotify records built in memory. The real-file
 * tests make a change and read batches until its path appears; that a path is absent is checked by
 * waiting for a later change instead of sleeping. In the faked tests the test and the notifier
 * share one FakeKernel: events go in through fire, and the recorded watch and unwatch requests
 * come out through take_calls.
 */
#include "host/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/local_host.h"
#include "host_support.h"

namespace wexo::host {
namespace {

using namespace std::chrono_literals;
using notify::FsEvent;
using ::testing::ElementsAre;
using wexo::host::testing::put;
using wexo::host::testing::TempDir;
namespace fs = std::filesystem;

// Long enough for a loaded machine under the sanitizers; conditions end the waits much sooner.
constexpr auto kDeadline = 60s;

// The path is compared with ==, so a test has to name it in the form in which the watch reports
// it.
bool holds(const std::vector<WatchBatch>& batches, const Path& path) {
  return std::ranges::any_of(batches, [&](const WatchBatch& b) { return std::ranges::count(b, path) > 0; });
}

// Reads batches until `done` holds for all received so far; fails the test at the deadline.
// Every batch must be non-empty and hold each path once.
std::vector<WatchBatch> receive_until(WatchBatches& rx, const std::function<bool(const std::vector<WatchBatch>&)>& done) {
  std::vector<WatchBatch> got;
  // Fixed once for the whole call, so a steady flow of unrelated batches cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The condition is asked before the first read, with no batches, and then once after each batch.
  while (!done(got)) {
    auto batch = rx.recv_until(deadline);
    if (!batch) {
      ADD_FAILURE() << (batch.error() == RecvError::TimedOut ? "no batch in time" : "watch ended");
      break;
    }
    EXPECT_FALSE(batch->empty());
    // The set drops repeats: three paths with one of them twice give 2 against 3.
    EXPECT_EQ(std::set<Path>(batch->begin(), batch->end()).size(), batch->size()) << "a path twice in one batch";
    got.push_back(std::move(*batch));
  }
  return got;
}

// The path is in the last batch returned, since reading stops there. Batches read on the way are
// taken out of `rx`, so a later call cannot find them again.
std::vector<WatchBatch> receive_path(WatchBatches& rx, const Path& path) {
  return receive_until(rx, [&](const auto& got) { return holds(got, path); });
}

// Everything the watch delivers up to a fresh change of `sentinel` (a watched file): inotify
// keeps its events in order, so a change made before the sentinel's would be among them.
std::vector<WatchBatch> settle(WatchBatches& rx, const Path& sentinel) {
  // Each call writes different content, "1", then "2"; being static, the counter runs on across
  // the tests of the process.
  static int round = 0;
  put(sentinel, std::to_string(++round));
  return receive_path(rx, sentinel);
}

// Linux lists each thread of the process under /proc/self/task, with its name in comm. The kernel
// keeps at most 15 characters of a name, so a longer one passed here would not match;
// wexo-host-watch has exactly 15.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = testing::slurp(task.path() / "comm");
    // The kernel ends comm with a newline, which would spoil the comparison; back() must not be
    // called on an empty string.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

// Polls, for conditions that no batch announces, such as a thread's start or end. The condition is
// tested before the deadline, so it gets at least one try.
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The watch of a started test; the tests cannot go on without one.
Watch started(Result<Watch> w) {
  if (!w) {
    ADD_FAILURE() << "watch: " << w.error().to_string();
    // The failure above does not stop anything, and there is no watch to return.
    std::abort();
  }
  return std::move(*w);
}

// Keeps the host next to its watch. Members are destroyed in reverse order, so the watch goes
// first.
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
  // A missing name fails the test here, because the false returned could otherwise pass for the
  // "not ignored" a caller expects.
  ADD_FAILURE() << name << " not listed";
  return false;
}

// --- with real file operations ---

// A scratch directory w to watch.
class DirectoryWatch : public ::testing::Test {
 protected:
  TempDir tmp;
  // Built from tmp, so it has to be declared after it.
  const Path w = tmp / "w";
  void SetUp() override { fs::create_directories(w); }
};

TEST_F(DirectoryWatch, ReportsCreateModifyRenameAndDeleteUnderTheRequestedName) {
  const Path requested = w + "/";  // reported joined as requested, with one separator
  auto s = start({requested});

  put(w + "/a.txt", "one");
  // Each step is received before the next begins; changes gathered into one batch would merge into
  // a single path.
  receive_path(s.watch.batches, w + "/a.txt");
  put(w + "/a.txt", "two, longer");
  receive_path(s.watch.batches, w + "/a.txt");
  fs::rename(w + "/a.txt", w + "/b.txt");
  // A rename is reported under both names, and they may arrive in one batch or in two.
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
  auto batches = receive_until(s.watch.batches, [&](const auto& got) {
    if (got.empty()) return false;
    // This runs once per new batch, so adding the newest covers them all. The set counts a file
    // once even when its creation and its closing land in different batches.
    for (const Path& p : got.back()) seen.insert(p);
    return seen.size() == kFiles;
  });
  // Each batch spans a 100 ms window of the burst: a thousand of them would take the burst
  // 100 s; one path per event would be 20,000 (each file is created and closed).
  EXPECT_LT(batches.size(), 1000u);
}

TEST_F(DirectoryWatch, IgnoresReadingAndChangesBelowAWatchedDirectory) {
  fs::create_directories(w + "/sub");
  put(w + "/r.txt", "content");
  put(w + "/sub/x", "0");
  // The files exist before the watch starts, so a report of them below could only come from the
  // read or the nested write.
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
  // Nothing was written through the descriptor: closing a file that was open for writing is
  // enough.
  receive_path(s.watch.batches, w + "/r.txt");
  fs::create_directory(w + "/sub2");
  receive_path(s.watch.batches, w + "/sub2");
}

TEST_F(DirectoryWatch, ReportsARemovedWatchedDirectory) {
  put(w + "/f", "x");
  auto s = start({w});
  // The file f goes before its directory, so its path may arrive first; the wait is for the
  // directory's own path.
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
  // This directory is watched itself and is also an entry of its watched parent, so its removal
  // concerns both requests.
  fs::remove(real + "/w");
  auto got = receive_path(s.watch.batches, link + "/w");
  EXPECT_FALSE(holds(got, real + "/w"));
}

TEST_F(DirectoryWatch, AChangedGitignoreEmptiesTheCacheBeforeItsBatch) {
  fs::create_directories(w + "/sub");
  put(w + "/x.log", "");
  put(w + "/sub/y.tmp", "");
  auto s = start({w});
  // These listings fill the cache while no .gitignore exists. Without them the later flags could
  // not tell kept rules from newly read ones.
  EXPECT_FALSE(listed_ignored(*s.host, w, w, "x.log"));
  EXPECT_FALSE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));

  // Not recursive, and not another letter case: the cached rules stay.
  put(w + "/sub/.gitignore", "*.tmp\n");
  // Written second, so its batch shows that the watch has got past both writes; the nested file
  // lies in a directory that is not watched.
  put(w + "/.GITIGNORE", "*.log\n");
  receive_path(s.watch.batches, w + "/.GITIGNORE");
  // The nested *.tmp rule is already on disk, so a true here would mean the cache had been
  // emptied.
  EXPECT_FALSE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));

  put(w + "/.gitignore", "*.log\n");
  receive_path(s.watch.batches, w + "/.gitignore");
  // No further wait is needed, as the cache is emptied before the batch is sent. The nested rule
  // takes effect now too, although its own change was not reported.
  EXPECT_TRUE(listed_ignored(*s.host, w, w, "x.log"));
  EXPECT_TRUE(listed_ignored(*s.host, w + "/sub", w, "y.tmp"));
}

TEST_F(DirectoryWatch, SetDirsReplacesTheWatchedSet) {
  const Path a = tmp / "a", b = tmp / "b", later = tmp / "later";
  fs::create_directories(a);
  fs::create_directories(b);
  auto s = start({});  // running, silent until directories are added
  // `later` does not exist yet; that must not keep `a` from being watched.
  s.watch.handle->set_dirs({a, later});
  put(a + "/1", "");
  receive_path(s.watch.batches, a + "/1");

  // Created after it was requested: not watched until requested anew.
  fs::create_directories(later);
  put(later + "/1", "");
  EXPECT_FALSE(holds(settle(s.watch.batches, a + "/s"), later + "/1"));
  // set_dirs acts on the difference between the old set and the new, so `later` has to leave the
  // set before it can be added again.
  s.watch.handle->set_dirs({a});
  s.watch.handle->set_dirs({a, later});
  put(later + "/2", "");
  receive_path(s.watch.batches, later + "/2");

  // An empty set silences everything; the watch stays open for a later set.
  s.watch.handle->set_dirs({});
  put(a + "/2", "");
  s.watch.handle->set_dirs({b});
  put(a + "/3", "");
  // The first file was written while nothing was watched and the second while only `b` was. The
  // sentinel in `b` comes after both.
  auto got = settle(s.watch.batches, b + "/s");
  EXPECT_FALSE(holds(got, a + "/2"));
  EXPECT_FALSE(holds(got, a + "/3"));
}

TEST_F(DirectoryWatch, DroppingTheHandleDeliversWhatIsPendingThenEndsTheThread) {
  auto s = start({w});
  // Seen running first; otherwise the count of 0 at the end would also hold for a thread that had
  // never started.
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 1; }));

  put(w + "/f", "x");
  // The change just made may not have been gathered yet, and it must be delivered all the same.
  s.watch.handle.reset();
  std::vector<WatchBatch> got;
  for (;;) {
    auto batch = s.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline);
    // A time-out leaves the loop too, but fails the check: only Disconnected means that the thread
    // closed its end.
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
  // A thread with nothing to send does not notice that its reader is gone; this change gives it a
  // batch to send.
  put(w + "/f", "x");
  EXPECT_TRUE(eventually([] { return threads_named("wexo-host-watch") == 0; }));
  s.watch.handle->set_dirs({w, tmp.str()});  // the handle still works
}

TEST_F(DirectoryWatch, PollsDirectoriesTheKernelCannotReport) {
  put(w + "/old", "x");
  watch::Options options;
  // Chooses polling for every directory, so ordinary local files can exercise it.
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

// --- the gathering, with a stand-in for the kernel notifier ---

struct FakeKernel {
  // Guards handler and calls.
  std::mutex mu;
  notify::Handler handler;
  std::vector<std::string> calls;  // "watch <path>" / "unwatch <path>"
  // To be set before the watch's handle is dropped, as the notifier's destructor reads it.
  std::optional<FsEvent> on_stop;   // reported while the notifier stops

  // Calls a copy of the handler after releasing the lock, so a handler that leads back to watch or
  // unwatch, which take the same lock, does not deadlock. The handler is cleared with the
  // notifier, so events may be fired only while one lives.
  void fire(Result<FsEvent> event) {
    notify::Handler h;
    {
      std::lock_guard lock(mu);
      h = handler;
    }
    h(std::move(event));
  }
  // Leaves the list empty, so each check sees only the requests made since the one before.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

// Passes nothing to the system: it records each request as it was spelled and reports success.
class FakeNotifier : public notify::Notifier {
 public:
  explicit FakeNotifier(std::shared_ptr<FakeKernel> k) : k_(std::move(k)) {}
  ~FakeNotifier() override {
    // Comes before the lock, because fire takes the same mutex, and before the handler is cleared,
    // because fire needs it. It plays an event that arrives during shutdown.
    if (k_->on_stop) k_->fire(*k_->on_stop);
    std::lock_guard lock(k_->mu);
    k_->handler = nullptr;
  }
  Result<void> watch(const Path& dir) override { return record("watch " + dir); }
  Result<void> unwatch(const Path& dir) override { return record("unwatch " + dir); }

 private:
  std::shared_ptr<FakeKernel> k_;
  Result<void> record(std::string call) {
    std::lock_guard lock(k_->mu);
    k_->calls.push_back(std::move(call));
    return {};
  }
};

// The test holds its own references to the fake kernel and the gitignore cache, so it can still
// inspect both after the watch has ended.
struct Faked {
  std::shared_ptr<FakeKernel> kernel;
  std::shared_ptr<SharedChain> chain;
  Watch watch;
};

Faked start_faked(const std::vector<Path>& dirs) {
  auto kernel = std::make_shared<FakeKernel>();
  auto chain = std::make_shared<SharedChain>();
  watch::Options options;
  // The handler is in place before the notifier is returned, so a test can fire events as soon as
  // start_faked returns. The kernel is captured by value because the local is moved away below.
  options.kernel = [kernel](notify::Handler h) -> Result<std::unique_ptr<notify::Notifier>> {
    std::lock_guard lock(kernel->mu);
    kernel->handler = std::move(h);
    return std::make_unique<FakeNotifier>(kernel);
  };
  Watch w = started(watch::start(dirs, chain, options));
  return Faked{std::move(kernel), std::move(chain), std::move(w)};
}

// Asks the cache directly, without a host. The lock is needed because the watch empties the same
// chain from its own side.
bool log_ignored(Faked& f, const Path& w) {
  std::lock_guard lock(f.chain->mutex);
  return f.chain->chain.is_ignored(w + "/x.log", false, w);
}

// A watch of `w` whose cache holds w's rules from before its .gitignore was written.
Faked start_with_stale_rules(const Path& w) {
  put(w + "/x.log", "");
  auto f = start_faked({w});
  // This query makes the cache read the rules while there is no .gitignore. The file written next
  // raises no event in the fake kernel, so the cache stays stale until a test fires one.
  EXPECT_FALSE(log_ignored(f, w));
  put(w + "/.gitignore", "*.log\n");
  return f;
}

TEST(DirectoryWatchGathering, PassesOnChangesButNotReadsErrorsOrPathlessEvents) {
  auto f = start_faked({"/w"});
  using K = FsEvent::Kind;
  // Neither an error nor an event without paths may end the watch or produce a batch.
  f.kernel->fire(fail(ErrorKind::Other, "queue broke"));
  f.kernel->fire(FsEvent{K::Modify, {}});
  for (K read : {K::AccessRead, K::AccessOpen, K::AccessCloseRead}) f.kernel->fire(FsEvent{read, {"/w/read"}});
  // Each kind gets a path by its index, from c0 for Create to c5 for Other, so a kind that is
  // dropped shows up by name.
  const K changes[] = {K::Create, K::Modify, K::Remove, K::Rename, K::AccessCloseWrite, K::Other};
  for (std::size_t i = 0; i < std::size(changes); ++i)
    f.kernel->fire(FsEvent{changes[i], {"/w/c" + std::to_string(i)}});
  // Its parent is not a watched directory, so it must be left out.
  f.kernel->fire(FsEvent{K::Create, {"/elsewhere/x"}});
  f.kernel->fire(FsEvent{K::Create, {"/w/end"}});
  auto got = receive_path(f.watch.batches, "/w/end");
  // The events may be split over several batches, so they are joined before their order is
  // compared.
  std::vector<Path> all;
  for (const auto& b : got) all.insert(all.end(), b.begin(), b.end());
  EXPECT_THAT(all, ElementsAre("/w/c0", "/w/c1", "/w/c2", "/w/c3", "/w/c4", "/w/c5", "/w/end"));
}

TEST(DirectoryWatchGathering, LostEventsEmptyTheGitignoreCache) {
  TempDir tmp;
  const Path w = tmp.str();
  auto f = start_with_stale_rules(w);
  // The final true marks lost events. No path names .gitignore, but any file in the directory may
  // have changed, so the cached rules cannot be kept.
  f.kernel->fire(FsEvent{FsEvent::Kind::Other, {w}, true});
  EXPECT_THAT(receive_path(f.watch.batches, w).back(), ElementsAre(w));
  EXPECT_TRUE(log_ignored(f, w));
}

TEST(DirectoryWatchGathering, TheLastBatchAfterTheHandleIsDroppedLeavesTheCache) {
  TempDir tmp;
  const Path w = tmp.str();
  auto f = start_with_stale_rules(w);
  // While the handle lives, such a change would empty the cache. Here it is fired only as the
  // notifier is destroyed.
  f.kernel->on_stop = FsEvent{FsEvent::Kind::Create, {w + "/.gitignore"}};
  f.watch.handle.reset();
  auto last = f.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline);
  ASSERT_TRUE(last.has_value());
  EXPECT_THAT(*last, ElementsAre(w + "/.gitignore"));
  EXPECT_EQ(f.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline).error(),
            RecvError::Disconnected);
  // Still the old answer, although *.log is on disk: the batch was delivered and the cache left
  // alone.
  EXPECT_FALSE(log_ignored(f, w));
}

TEST(DirectoryWatchGathering, SetDirsTouchesOnlyWhatChanged) {
  auto f = start_faked({"/a", "/b/"});
  // The requests are expected as soon as start or set_dirs has returned, without any wait.
  EXPECT_THAT(f.kernel->take_calls(), ElementsAre("watch /a", "watch /b/"));
  f.watch.handle->set_dirs({"/b", "/a//", "/a"});  // the same set, written otherwise
  // Normalized, /a// and /a are one directory and /b is the /b/ of before, so nothing is
  // requested.
  EXPECT_THAT(f.kernel->take_calls(), ElementsAre());
  f.watch.handle->set_dirs({"/c", "/a"});
  EXPECT_THAT(f.kernel->take_calls(), ElementsAre("unwatch /b", "watch /c"));
  // Events already on their way are mapped with the new set.
  f.kernel->fire(FsEvent{FsEvent::Kind::Create, {"/b/gone", "/a//x"}});
  // /b has left the set, so its entry is dropped, and /a//x comes out with a single separator.
  EXPECT_THAT(receive_path(f.watch.batches, "/a/x").back(), ElementsAre("/a/x"));
}

TEST(DirectoryWatchGathering, ANotifierThatCannotStartFailsTheWatch) {
  watch::Options options;
  // EMFILE is what inotify gives when the limit on its instances is reached.
  options.kernel = [](notify::Handler) -> Result<std::unique_ptr<notify::Notifier>> { return fail_os(EMFILE); };
  auto w = watch::start({"/w"}, std::make_shared<SharedChain>(), options);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), Error::os(EMFILE));
}

TEST(DirectoryWatchGathering, CoalescesOntoTheRequestedDirectories) {
  watch::WatchedDirs dirs;
  // Maps a normalized directory to the form it was requested in. A link has two keys, its own path
  // and its target, and both lead to /l.
  dirs.lookup = {{"/w", "/w/"}, {"/real/l", "/l"}, {"/l", "/l"}};
  watch::PendingBatch batch;
  // /w//b/ becomes /w/b, the second /w/a is a repeat, /real/l/c turns into /l/c, and /w itself is
  // reported as requested, /w/. The last three are not direct entries of a watched directory and
  // add nothing.
  watch::coalesce(dirs, {{"/w/a", "/w//b/", "/w/a", "/real/l/c", "/w", "/w/sub/deep", "/other/x", "/w/.."}}, batch);
  // Both paths are already in the batch, /l/c by way of the link's target, so repeats are dropped
  // across calls as well.
  watch::coalesce(dirs, {{"/l/c", "/w/a"}}, batch);
  EXPECT_THAT(batch.paths, ElementsAre("/w/a", "/w/b", "/l/c", "/w/"));
  EXPECT_FALSE(batch.rescan);
}

TEST(DirectoryWatchGathering, RecognisesWslShares) {
  // What counts is the server name, also behind the long UNC prefix, and letter case does not
  // matter in wsl$ or UNC. A server without a share, or wsl$ as a folder on a drive or under /mnt,
  // is not a match.
  const std::pair<const char*, bool> cases[] = {
      {R"(\\wsl$\Ubuntu\home)", true},           {R"(\\WSL$\Ubuntu)", true},
      {R"(\\wsl.localhost\Debian\x)", true},     {R"(\\?\UNC\wsl.localhost\Debian\x)", true},
      {R"(\\?\unc\WSL$\d)", true},               {"/mnt/wsl$/x", false},
      {R"(\\wsl$)", false},                      {R"(\\server\share)", false},
      {R"(\\?\C:\wsl$\x)", false},               {"/home/u", false},
  };
  for (const auto& [path, polled] : cases) EXPECT_EQ(watch::is_wsl_share(path), polled) << path;
}

// --- inotify records ---

std::string record(int wd, std::uint32_t mask, const std::string& name) {
  inotify_event ev{};
  ev.wd = wd;
  ev.mask = mask;
  // The name takes at least one NUL and is padded to a multiple of 4: "a" gives (1 + 1 + 3) / 4 *
  // 4 = 4, and the 11 characters of "longer-name" give 12. A record without a name has length 0.
  ev.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 1 + 3) / 4 * 4);
  std::string out(reinterpret_cast<const char*>(&ev), sizeof ev);
  std::string padded = name;
  padded.resize(ev.len, '\0');
  return out + padded;
}

TEST(InotifyRecords, DecodeIntoEventsPerWatchedPath) {
  notify::WatchTable table;
  ASSERT_TRUE(table.add(1, "/w"));
  ASSERT_TRUE(table.add(1, "/link/"));  // one directory, two names
  // Normalized, this is the /w already held by descriptor 1, so it is refused.
  ASSERT_FALSE(table.add(1, "/w/"));
  ASSERT_TRUE(table.add(2, "/v"));
  using K = FsEvent::Kind;
  const std::string buf = record(1, IN_CREATE, "a") + record(2, IN_CLOSE_WRITE, "longer-name") +
                          record(9, IN_MODIFY, "unknown") + record(2, IN_DELETE_SELF, "") +
                          record(2, IN_IGNORED, "") + record(2, IN_MODIFY, "late") +
                          record(-1, IN_Q_OVERFLOW, "");
  // Seven records give four events. Descriptor 9 is unknown, IN_IGNORED yields no event, and
  // "late" comes when descriptor 2 is no longer known. The overflow belongs to no descriptor, so
  // it is reported for the directories still in the table, without /v.
  auto events = table.decode(buf);
  EXPECT_THAT(events, ElementsAre(FsEvent{K::Create, {"/w/a", "/link/a"}},
                                  FsEvent{K::AccessCloseWrite, {"/v/longer-name"}}, FsEvent{K::Remove, {"/v"}},
                                  FsEvent{K::Other, {"/w", "/link/"}, true}));
  // Removing one name keeps the descriptor for the other.
  EXPECT_EQ(table.remove("/link"), (std::pair{1, false}));
  // The true says that the last name is gone and the descriptor is no longer needed.
  EXPECT_EQ(table.remove("/w"), (std::pair{1, true}));
  EXPECT_EQ(table.remove("/w"), std::nullopt);
}

}  // namespace
}  // namespace wexo::host
