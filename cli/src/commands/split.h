// `wexo split` and `wexo pane split`: one road, the same arguments.
#pragma once

#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {

// Exactly one axis is set after parsing.
struct SplitArgs {
  std::optional<std::string> target{};
  bool horizontal = false;
  bool vertical = false;
  float ratio = 0.5f;
  bool operator==(const SplitArgs&) const = default;
};

namespace commands {

inline constexpr std::array kSplitArgs{
    grammar::positional<&SplitArgs::target>("%PANE", "Pane to split; defaults to $WEXO_PANE inside a wexo shell"),
    grammar::flag<&SplitArgs::horizontal>("horizontal", "Side by side: the new pane goes to the right",
                                          {.alias = "h", .group = "axis"}),
    grammar::flag<&SplitArgs::vertical>("vertical", "Stacked: the new pane goes below",
                                        {.alias = "v", .group = "axis"}),
    grammar::option<&SplitArgs::ratio>("ratio", "RATIO", "Share kept by the existing pane", {.default_text = "0.5"}),
};

// The split command under the name `split`, with its about text.
constexpr grammar::CmdSpec split_command(std::string_view about) {
  return {.name = "split", .about = about, .args = kSplitArgs, .required_group = "axis"};
}

inline constexpr TargetOf<SplitArgs> kSplitTarget = target_at<TargetKind::Pane, &SplitArgs::target>();

extern const Verb<SplitArgs> kSplit;

// The road of `split` and `pane split`: a new shell beside the target pane, in its tab.
Result<Outcome> run_split(const SplitArgs& args, const Target& target, Session& session);

}  // namespace commands
}  // namespace wexo::cli
