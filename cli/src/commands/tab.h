// `wexo tab`: the tabs within a workspace (@N addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {
namespace tab {

// Argument records for the verbs of the tab family, each with a matching `Verb` constant that
// carries its grammar and its run function. `TabCmd` holds the one sub-verb that was chosen, as a
// variant built from the family's `Table`. The records compare by value, so two parsed commands
// can be compared whole.
struct Ls {
  std::optional<std::string> ws{};
  bool operator==(const Ls&) const = default;
};
struct New {
  std::optional<std::string> ws{};
  std::optional<std::string> cwd{};
  std::optional<std::string> pane{};
  bool operator==(const New&) const = default;
};
struct Close {
  std::string tab{};
  bool operator==(const Close&) const = default;
};
struct Rename {
  std::string tab{};
  std::string name{};
  bool operator==(const Rename&) const = default;
};
struct Move {
  std::string tab{};
  std::uint64_t index = 0;
  bool operator==(const Move&) const = default;
};

extern const Verb<Ls> kLs;
extern const Verb<New> kNew;
extern const Verb<Close> kClose;
extern const Verb<Rename> kRename;
extern const Verb<Move> kMove;

}  // namespace tab

struct TabCmd {
  using Subs = Table<tab::kLs, tab::kNew, tab::kClose, tab::kRename, tab::kMove>;
  // The alternative's index is the sub-verb's place in `Subs`, so reordering the table changes
  // both together.
  Subs::Variant value;
  bool operator==(const TabCmd&) const = default;
};

namespace commands {
extern const Verb<TabCmd> kTab;
}  // namespace commands
}  // namespace wexo::cli
