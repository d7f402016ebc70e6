// The lock that serialises `exec`s into one pane across processes. Each exec looks at the prompt,
// then types its line; two at once would each see the prompt free, and their lines would become
// each other's typeahead, each reporting the other's output and status as its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "base/posix.h"

namespace wexo::cli {

// Held while it lives; the kernel lets it go with the process however that ends.
class ExecLock {
 public:
  // Takes the pane's lock, a file under "locks" in the configuration directory (both made when
  // missing; the file is opened without following a link, and only a regular file serves),
  // waiting for the exec that holds it until `deadline` at most: past it, fails as TimedOut
  // without having typed anything. `link` is the key of the link to the server's machine when
  // routed, whose pane ids are its own. Without a configuration directory there is nothing to share a lock through,
  // and the exec goes on without one.
  static Result<ExecLock> take(std::optional<std::string_view> link, std::uint64_t pane, Deadline deadline);

 private:
  explicit ExecLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace wexo::cli
