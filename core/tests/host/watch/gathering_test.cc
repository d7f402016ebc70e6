// A directory watch's gathering, with a stand-in for the kernel notifier: which events pass,
// lost events, the last batch, changed directory sets, a notifier that cannot start, how paths
// are mapped onto the requested directories, WSL shares; and the decoding of inotify records.
#include "host/watch/watch.h"

#include <sys/inotify.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/local_host.h"
#include "../host_support.h"
#include "watch_support.h"

namespace wexo::host {
namespace {

using watch::FsEvent;
using namespace wexo::host::testing;

// --- the gathering, with a stand-in for the kernel notifier ---

struct FakeKernel {
  std::mutex mu;
  watch::Handler handler;
  std::vector<std::string> calls;  // "watch <path>" / "unwatch <path>"
  std::optional<FsEvent> on_stop;   // reported while the notifier stops
  std::function<void(const Path&)> on_watch;  // called as each directory is watched

  void fire(Result<FsEvent> event) {
    watch::Handler h;
    {
      std::lock_guard lock(mu);
      h = handler;
    }
    h(std::move(event));
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

class FakeNotifier : public watch::Notifier {
 public:
  explicit FakeNotifier(std::shared_ptr<FakeKernel> k) : k_(std::move(k)) {}
  ~FakeNotifier() override {
    if (k_->on_stop) k_->fire(*k_->on_stop);
    std::lock_guard lock(k_->mu);
    k_->handler = nullptr;
  }
  Result<void> watch(const Path& dir) override {
    if (k_->on_watch) k_->on_watch(dir);
    return record("watch " + dir);
  }
  Result<void> unwatch(const Path& dir) override { return record("unwatch " + dir); }

 private:
  std::shared_ptr<FakeKernel> k_;
  Result<void> record(std::string call) {
    std::lock_guard lock(k_->mu);
    k_->calls.push_back(std::move(call));
    return {};
  }
};

struct Faked {
  std::shared_ptr<FakeKernel> kernel;
  std::shared_ptr<SharedChain> chain;
  Watch watch;
};

Faked start_faked(const std::vector<Path>& dirs) {
  auto kernel = std::make_shared<FakeKernel>();
  auto chain = std::make_shared<SharedChain>();
  watch::Options options;
  options.kernel = [kernel](watch::Handler h) -> Result<std::unique_ptr<watch::Notifier>> {
    std::lock_guard lock(kernel->mu);
    kernel->handler = std::move(h);
    return std::make_unique<FakeNotifier>(kernel);
  };
  Watch w = started(watch::start(dirs, chain, options));
  return Faked{std::move(kernel), std::move(chain), std::move(w)};
}

bool log_ignored(Faked& f, const Path& w) {
  std::lock_guard lock(f.chain->mutex);
  return f.chain->chain.is_ignored(w + "/x.log", false, w);
}

// A watch of `w` whose cache holds w's rules from before its .gitignore was written.
Faked start_with_stale_rules(const Path& w) {
  put(w + "/x.log", "");
  auto f = start_faked({w});
  EXPECT_FALSE(log_ignored(f, w));
  put(w + "/.gitignore", "*.log\n");
  return f;
}

TEST(DirectoryWatchGathering, PassesOnChangesButNotReadsErrorsOrPathlessEvents) {
  auto f = start_faked({"/w"});
  using K = FsEvent::Kind;
  f.kernel->fire(fail(ErrorKind::Other, "queue broke"));
  f.kernel->fire(FsEvent{K::Modify, {}});
  for (K read : {K::AccessRead, K::AccessOpen, K::AccessCloseRead}) f.kernel->fire(FsEvent{read, {"/w/read"}});
  const K changes[] = {K::Create, K::Modify, K::Remove, K::Rename, K::AccessCloseWrite, K::Other};
  for (std::size_t i = 0; i < std::size(changes); ++i)
    f.kernel->fire(FsEvent{changes[i], {"/w/c" + std::to_string(i)}});
  f.kernel->fire(FsEvent{K::Create, {"/elsewhere/x"}});
  f.kernel->fire(FsEvent{K::Create, {"/w/end"}});
  auto got = receive_path(f.watch.batches, "/w/end");
  std::vector<Path> all;
  for (const auto& b : got) all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(all, (std::vector<Path>{"/w/c0", "/w/c1", "/w/c2", "/w/c3", "/w/c4", "/w/c5", "/w/end"}));
}

TEST(DirectoryWatchGathering, LostEventsEmptyTheGitignoreCache) {
  TempDir tmp;
  const Path w = tmp.str();
  auto f = start_with_stale_rules(w);
  f.kernel->fire(FsEvent{FsEvent::Kind::Other, {w}, true});
  EXPECT_EQ(receive_path(f.watch.batches, w).back(), WatchBatch{w});
  EXPECT_TRUE(log_ignored(f, w));
}

TEST(DirectoryWatchGathering, TheLastBatchAfterTheHandleIsDroppedLeavesTheCache) {
  TempDir tmp;
  const Path w = tmp.str();
  auto f = start_with_stale_rules(w);
  f.kernel->on_stop = FsEvent{FsEvent::Kind::Create, {w + "/.gitignore"}};
  f.watch.handle.reset();
  auto last = f.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, WatchBatch{w + "/.gitignore"});
  EXPECT_EQ(f.watch.batches.recv_until(std::chrono::steady_clock::now() + kDeadline).error(),
            RecvError::Disconnected);
  EXPECT_FALSE(log_ignored(f, w));
}

// Batches that nobody reads are held up to a bound; past it the watch owes one batch naming every
// watched directory, sent once the reader has made room, and the gitignore cache is emptied. They
// grew by 4.4 MiB/s under a flood of creates and unlinks.
TEST(DirectoryWatchGathering, UnreadBatchesStayWithinTheirBound) {
  TempDir tmp;
  const Path w = tmp.str();
  auto f = start_with_stale_rules(w);
  // Bursts a window apart, each a batch of its own, together four times the bound.
  const std::string name(200, 'n');
  std::size_t fired = 0;
  for (int burst = 0; fired < 4 * kHeldBatchBytes; ++burst) {
    for (int i = 0; i < 8'000; ++i) {
      const Path p = fmt::format("{}/{}{}-{}", w, name, burst, i);
      fired += held_bytes(p);
      f.kernel->fire(FsEvent{FsEvent::Kind::Create, {p}});
    }
    std::this_thread::sleep_for(watch::kWindow * 3 / 2);
  }
  const auto got = receive_until(f.watch.batches, [&](const auto& got) { return !got.empty() && got.back() == WatchBatch{w}; });
  std::size_t held = 0;
  for (const WatchBatch& b : got)
    for (const Path& p : b) held += held_bytes(p);
  EXPECT_LE(held, kHeldBatchBytes + held_bytes(w));
  EXPECT_TRUE(log_ignored(f, w));
  // What was refused while this was read is owed again and sent as the reader makes room; then
  // changes are listed one by one again. A busy machine leaves the thread far behind the bursts:
  // a change made now may share its batch with theirs, or be dropped from a full queue and stand
  // in the watched directory's own name. Each batch naming the directory is answered with another
  // change until one is named itself; a watch that stayed behind for good never names one.
  for (int k = 0;; ++k) {
    ASSERT_LT(k, 100) << "changes are no longer listed one by one";
    const Path after = fmt::format("{}/after-{}", w, k);
    f.kernel->fire(FsEvent{FsEvent::Kind::Create, {after}});
    const auto named = receive_until(f.watch.batches, [&](const auto& got) { return holds(got, after) || holds(got, w); });
    if (holds(named, after)) break;
  }
}

// Raw changes wait for the watch thread up to the same bound, as when it waits for the gitignore
// cache's lock that a listing holds; past it one change of every watched directory stands for
// them. They were held without bound: these took some 200 MB.
TEST(DirectoryWatchGathering, ChangesWaitingForTheThreadStayWithinTheirBound) {
  TempDir tmp;
  const Path w = tmp.str();
  const bool ended = ends_within(
      std::chrono::seconds(120),
      [&] {
        auto f = start_faked({w});
        std::unique_lock cache(f.chain->mutex);
        f.kernel->fire(FsEvent{FsEvent::Kind::Create, {w + "/.gitignore"}});
        std::this_thread::sleep_for(watch::kWindow * 3);  // the thread now waits for the lock
        const std::string name(200, 'n');
        for (int i = 0; i < 600'000; ++i)
          f.kernel->fire(FsEvent{FsEvent::Kind::Create, {fmt::format("{}/{}{}", w, name, i)}});
        cache.unlock();
        return holds(receive_path(f.watch.batches, w), w);
      },
      std::size_t{128} << 20);
  EXPECT_TRUE(ended);
}

TEST(DirectoryWatchGathering, SetDirsTouchesOnlyWhatChanged) {
  auto f = start_faked({"/a", "/b/"});
  EXPECT_EQ(f.kernel->take_calls(), (std::vector<std::string>{"watch /a", "watch /b/"}));
  f.watch.handle->set_dirs({"/b", "/a//", "/a"});  // the same set, written otherwise
  EXPECT_EQ(f.kernel->take_calls(), std::vector<std::string>{});
  f.watch.handle->set_dirs({"/c", "/a"});
  EXPECT_EQ(f.kernel->take_calls(), (std::vector<std::string>{"unwatch /b", "watch /c"}));
  // Events already on their way are mapped with the new set.
  f.kernel->fire(FsEvent{FsEvent::Kind::Create, {"/b/gone", "/a//x"}});
  EXPECT_EQ(receive_path(f.watch.batches, "/a/x").back(), WatchBatch{"/a/x"});
}

// While directories are added, changes in those already watched still come through: the whole
// replacement held the lock that the gathering takes for each change, so they waited for the
// kernel to be asked about every new directory (16,000 of them took 100 s).
TEST(DirectoryWatchGathering, ChangesComeThroughWhileDirectoriesAreAdded) {
  auto f = start_faked({"/a"});
  bool came = false;
  f.kernel->on_watch = [&](const Path& dir) {
    if (dir != "/b/500") return;
    f.kernel->fire(FsEvent{FsEvent::Kind::Create, {"/a/x"}});
    came = holds(receive_path(f.watch.batches, "/a/x"), "/a/x");
  };
  std::vector<Path> dirs{"/a"};
  for (int i = 0; i < 1'000; ++i) dirs.push_back(fmt::format("/b/{}", i));
  f.watch.handle->set_dirs(dirs);
  EXPECT_TRUE(came);
  // A directory added maps from its first change.
  f.kernel->fire(FsEvent{FsEvent::Kind::Create, {"/b/999/y"}});
  EXPECT_EQ(receive_path(f.watch.batches, "/b/999/y").back(), WatchBatch{"/b/999/y"});
}

TEST(DirectoryWatchGathering, ANotifierThatCannotStartFailsTheWatch) {
  watch::Options options;
  options.kernel = [](watch::Handler) -> Result<std::unique_ptr<watch::Notifier>> { return fail_os(EMFILE); };
  auto w = watch::start({"/w"}, std::make_shared<SharedChain>(), options);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), Error::os(EMFILE));
}

TEST(DirectoryWatchGathering, CoalescesOntoTheRequestedDirectories) {
  watch::WatchedDirs dirs;
  dirs.lookup = {{"/w", "/w/"}, {"/real/l", "/l"}, {"/l", "/l"}};
  watch::PendingBatch batch;
  watch::coalesce(dirs, {{"/w/a", "/w//b/", "/w/a", "/real/l/c", "/w", "/w/sub/deep", "/other/x", "/w/.."}}, batch);
  watch::coalesce(dirs, {{"/l/c", "/w/a"}}, batch);
  EXPECT_EQ(batch.paths, (WatchBatch{"/w/a", "/w/b", "/l/c", "/w/"}));
  EXPECT_FALSE(batch.rescan);
}

TEST(DirectoryWatchGathering, RecognisesWslShares) {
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
  ev.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 1 + 3) / 4 * 4);
  std::string out(reinterpret_cast<const char*>(&ev), sizeof ev);
  std::string padded = name;
  padded.resize(ev.len, '\0');
  return out + padded;
}

TEST(InotifyRecords, DecodeIntoEventsPerWatchedPath) {
  watch::WatchTable table;
  ASSERT_TRUE(table.add(1, "/w"));
  ASSERT_TRUE(table.add(1, "/link/"));  // one directory, two names
  ASSERT_FALSE(table.add(1, "/w/"));
  ASSERT_TRUE(table.add(2, "/v"));
  using K = FsEvent::Kind;
  const std::string buf = record(1, IN_CREATE, "a") + record(2, IN_CLOSE_WRITE, "longer-name") +
                          record(9, IN_MODIFY, "unknown") + record(2, IN_DELETE_SELF, "") +
                          record(2, IN_IGNORED, "") + record(2, IN_MODIFY, "late") +
                          record(-1, IN_Q_OVERFLOW, "");
  auto events = table.decode(buf);
  EXPECT_EQ(events, (std::vector<FsEvent>{FsEvent{K::Create, {"/w/a", "/link/a"}},
                                          FsEvent{K::AccessCloseWrite, {"/v/longer-name"}}, FsEvent{K::Remove, {"/v"}},
                                          FsEvent{K::Other, {"/w", "/link/"}, true}}));
  // A descriptor the kernel dropped is forgotten under every name.
  EXPECT_EQ(table.descriptor("/v/"), std::nullopt);
  EXPECT_TRUE(table.add(3, "/v"));
  // Removing one name keeps the descriptor for the other.
  EXPECT_EQ(table.remove("/link"), (std::pair{1, false}));
  EXPECT_EQ(table.remove("/w"), (std::pair{1, true}));
  EXPECT_EQ(table.remove("/w"), std::nullopt);
}

}  // namespace
}  // namespace wexo::host
