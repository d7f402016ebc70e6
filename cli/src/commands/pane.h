// `wexo pane`: the panes, the terminals themselves (%N addresses).
#pragma once

#include <optional>
#include <string>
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

extern const Entry<Ls> kLs;
extern const Entry<SplitArgs> kSplit;  // the road of `wexo split`
extern const Entry<Close> kClose;

}  // namespace pane

struct PaneCmd {
  using Subs = Table<pane::kLs, pane::kSplit, pane::kClose>;
  Subs::Variant value;
  bool operator==(const PaneCmd&) const = default;
};

namespace commands {
extern const Entry<PaneCmd> kPane;
}  // namespace commands
}  // namespace wexo::cli
