// The lock that serialises `exec`s into one pane across processes. Each exec looks at the prompt,
// then types its line; two at once would each see the prompt free, and their lines would become
// each other's typeahead, each reporting the other's output and status as its own. And what each
// exec tells the others of the turn it waits for, so that none waits for a turn that can come
// only once it has itself ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "base/posix.h"
#include "protocol/pane/procs.h"

namespace wexo::cli {

// The lock as it stood at one moment, seen without making anything: how often it had been taken,
// and whether it was held then.
struct ExecLockMark {
  std::uint64_t taken = 0;
  bool held = false;
};

// Held while it lives; the kernel lets it go with the process however that ends. The file holds
// the holder's pid, the number of times the lock has been taken, and when the holder took it.
class ExecLock {
 public:
  // How a wait for the lock ended.
  enum class Wait : std::uint8_t {
    Taken,     // this process holds it
    Ancestor,  // one of this process's own ancestors holds it: this exec runs inside that one's
               // turn, and waiting would never end
    OnItself,  // the holder's turn ends only after this process ends (`on_itself` said so)
    TimedOut,  // the deadline passed first
    Stopped,   // the caller stopped the wait
  };

  // The lock of pane `pane` of the machine whose link has the key `link` (this machine's server
  // when none), as it stands now. Makes nothing; a lock that cannot be looked at counts as held.
  static ExecLockMark look(const std::optional<std::string>& link, std::uint64_t pane);

  // Makes the lock file, and the "locks" directory in the configuration directory, when missing,
  // and opens it (following no link; only a regular file serves). Without a configuration
  // directory there is nothing to share a lock through: the lock is a stand-in that every
  // process takes at once. A failure names the path and why.
  static Result<ExecLock> open(const std::optional<std::string>& link, std::uint64_t pane);

  // Takes the lock, waiting for its holder until `deadline` at most. Between two looks at the
  // lock, `between(due)` does what the caller needs meanwhile for no longer than `due`, and returns
  // false to stop the wait (keeping why for itself). Once the lock is found held by other than an
  // ancestor, `on_itself()` is asked, once, whether the wait would wait on this very process.
  // After a second of waiting, says once on standard error which `wexo exec` holds pane `pane`.
  // Fails only when the lock cannot be taken at all (the file system keeps no locks), naming the
  // path.
  Result<Wait> take(std::uint64_t pane, Deadline deadline,
                    const std::function<bool(std::chrono::steady_clock::time_point)>& between,
                    const std::function<bool()>& on_itself);

  // Whether another process has held the lock since `mark`, so that what was seen of the pane
  // then may have changed since. Meant once the lock is taken.
  bool changed_since(const ExecLockMark& mark) const { return mark.held || waited_ || taken_before_ != mark.taken; }

 private:
  ExecLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;       // none for the stand-in
  std::string path_;  // for messages
  std::uint64_t taken_before_ = 0;
  bool waited_ = false;
};

// The pane whose turn this process waits for or holds, told to the other execs of this machine,
// which follow it to see whether a wait of theirs would wait on themselves: the file
// "exec-{pid}.turn" in the "locks" directory names the pane and is held (flock) while this
// process lives, so that one left by a killed process says nothing. Removed when dropped; those
// that killed processes left, the next exec to tell its turn removes.
class ExecTurn {
 public:
  // Tells that this process is about to wait for, and then hold, pane `pane` of this machine's
  // server, first removing the turn files that nobody holds any more. None where nothing can be
  // told: no configuration directory, or no file made there (the lock's own message says why).
  static std::optional<ExecTurn> announce(std::uint64_t pane);

  ExecTurn(ExecTurn&&) noexcept = default;
  ExecTurn& operator=(ExecTurn&&) = delete;
  ~ExecTurn();

 private:
  ExecTurn(UniqueFd locks, UniqueFd file, std::string name)
      : locks_(std::move(locks)), file_(std::move(file)), name_(std::move(name)) {}

  UniqueFd locks_, file_;
  std::string name_;
};

// Where waiting for pane `pane`'s turn would wait on this very process: the panes from `pane` on,
// each running, in the line that holds its turn, an exec that waits for or holds the next one's
// turn, up to the pane whose line runs this process or one of its ancestors. A pane's line is the
// one the exec holding its turn typed there (or, where no exec holds it, the terminal's foreground
// job), with what it started, among the processes of the server's report that `tree` gives for
// the pane (none when unknown); never the shell that reads it, nor what ran there before it,
// which end their waits on their own. None when no such chain is found. It looks at no more than
// a bounded number of panes and processes, and says so on standard error when it stops there.
std::optional<std::vector<std::uint64_t>> wait_on_itself(
    std::uint64_t pane, const std::function<std::optional<protocol::PaneProcs>(std::uint64_t)>& tree);

}  // namespace wexo::cli
