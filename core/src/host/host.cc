/*
 * Gives the host interface its fallback behaviour, built on the operations each host must supply,
 * and turns captured git output into trimmed text.
 */
#include "host/host.h"

#include "base/unicode.h"
#include "protocol/pane/procs.h"
#include "records/host_records.h"

namespace wexo::host {

// Any error from `stat` counts as absence, not only a missing file.
bool Host::exists(const Path& path) { return stat(path).has_value(); }

// This default ignores the limit and waits as long as `git` does.
Result<Output> Host::git_with_deadline(const Path& dir, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds /*limit*/) {
  return git(dir, args);
}

std::optional<protocol::PaneProcs> Host::pane_procs(std::uint64_t /*pane*/) { return std::nullopt; }

std::string stdout_trimmed(const Output& output) {
  // `trim` yields a view, so the result is copied before the expression's temporaries end.
  return std::string(unicode::trim(unicode::lossy(output.stdout.bytes)));
}

std::string stderr_trimmed(const Output& output) {
  return std::string(unicode::trim(unicode::lossy(output.stderr.bytes)));
}

}  // namespace wexo::host
