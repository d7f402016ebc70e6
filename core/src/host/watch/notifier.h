// File-system change notifiers for the directory watch: one over inotify, and one that polls for
// directories the kernel cannot report on. Both watch directories one level deep, follow symbolic
// links, run a thread of their own and report each change to a handler on that thread.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "host/host.h"

namespace wexo::host::watch {

// One change as a notifier saw it.
struct FsEvent {
  enum class Kind {
    Create,
    Modify,  // content or metadata
    Remove,
    Rename,  // one side of a move, or a watched directory moved
    AccessRead,
    AccessOpen,
    AccessCloseRead,
    AccessCloseWrite,
    Other,
  };
  Kind kind = Kind::Other;
  std::vector<Path> paths;
  // The notifier lost events (its queue overflowed): anything under `paths` may have changed.
  bool rescan = false;
  bool operator==(const FsEvent&) const = default;
};

// What inotify is asked for about each watched directory: every change of an entry or of the
// directory itself; no reads.
inline constexpr std::uint32_t kInotifyMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY |
                                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Called with each event, or with an error in place of one.
using Handler = std::function<void(Result<FsEvent>)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Starts reporting changes of `dir` and of the entries directly inside it.
  virtual Result<void> watch(const Path& dir) = 0;
  virtual Result<void> unwatch(const Path& dir) = 0;
};

// Creates a notifier over inotify. Destroying it stops its thread; events already queued in the
// kernel by then are still reported.
Result<std::unique_ptr<Notifier>> inotify(Handler handler);

// Creates a notifier that compares each watched directory's entries every `interval` and starts
// polling at once.
Result<std::unique_ptr<Notifier>> poller(Handler handler, std::chrono::milliseconds interval);

// The inotify watch descriptors and the paths they were added under (one directory may be added
// under several paths, e.g. through a symbolic link; inotify gives them one descriptor). Each path
// is found by its normalized form in a table keyed by the process's keyed hash, so an add or a
// removal costs the same however many directories are watched, whatever their names.
class WatchTable {
 public:
  // Adds `path` to the descriptor; false when the path (compared by components) has one already.
  bool add(int wd, const Path& path);
  // Drops `path`; its descriptor and whether that was its last path, none when not watched.
  std::optional<std::pair<int, bool>> remove(const Path& path);
  std::optional<int> descriptor(const Path& path) const;
  // The events that a buffer of inotify records stands for, one per path of the descriptor. An
  // overflow names every watched path, marked for a rescan; a descriptor that the kernel dropped
  // (its directory is gone) is forgotten.
  std::vector<FsEvent> decode(std::span<const char> records);

 private:
  struct Where {
    int wd;
    std::uint64_t order;  // when the path was added, which orders a descriptor's paths
  };
  // Descriptor -> the paths it was added under, in the order they were added.
  std::map<int, std::map<std::uint64_t, Path>> wds_;
  TextMap<Where> paths_;  // normalized path -> where it is in `wds_`
  std::uint64_t added_ = 0;
};

}  // namespace wexo::host::watch
