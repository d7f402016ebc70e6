// `wexo pane`: the panes, the terminals themselves (%N addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/split.h"
#include "commands/verb.h"

namespace wexo::cli {
namespace pane {

struct Ls {
  std::optional<std::string> ws{};
  bool all = false;
  bool operator==(const Ls&) const = default;
};
struct Close {
  std::vector<std::string> targets{};
  bool orphans = false;
  bool operator==(const Close&) const = default;
};

extern const Verb<Ls> kLs;
extern const Verb<SplitArgs> kSplit;  // the road of `wexo split`
extern const Verb<Close> kClose;

}  // namespace pane

struct PaneCmd {
  using Subs = Table<pane::kLs, pane::kSplit, pane::kClose>;
  Subs::Variant value;
  bool operator==(const PaneCmd&) const = default;
};

namespace commands {
extern const Verb<PaneCmd> kPane;

// Hangs up every pane that a removal (`request`: "PaneClose", "TabClose", "WorkspaceRemove")
// took out of the layout, going on after a failure; the failures are reported together.
Result<void> hang_up_removed_panes(std::string_view request, const std::vector<std::uint64_t>& removed,
                                   Backend& backend);
// True when the snapshot has a record of the pane that says it is live.
Result<bool> pane_is_live(Backend& backend, std::uint64_t pane);

// "no pane %{} on this machine — `wexo pane ls` lists them" (under -m, the machine's name and a
// command that reaches it): the one way every verb says that the pane it was given is not there.
Error no_such_pane(std::uint64_t pane, const std::optional<std::string>& machine);
// What a request about `pane` that failed with `error` reports: a refusal by a server that neither
// runs the pane nor holds it in a tab is the missing pane (`no_such_pane`), whatever words the
// server refused it with; any other failure is returned as it is. A server that did not answer is
// not asked again.
Error pane_failure(Session& session, std::uint64_t pane, Error error);
// The same over a request's result.
template <class T>
Result<T> about_pane(Session& session, std::uint64_t pane, Result<T> result) {
  if (!result) return fail(pane_failure(session, pane, std::move(result.error())));
  return result;
}
}  // namespace commands
}  // namespace wexo::cli
