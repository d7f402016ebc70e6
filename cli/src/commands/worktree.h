// `wexo worktree`: the git worktrees wexo makes, one per task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {
namespace worktree {

// A field left as nullopt stays distinct from one given as an empty string, and equality compares
// the two as different.
struct New {
  std::optional<std::string> name{};
  std::optional<std::string> branch{};
  std::optional<std::string> from{};
  std::optional<std::string> agent{};
  std::optional<std::string> task{};
  bool no_setup = false;
  std::optional<std::string> ws{};
  std::optional<std::filesystem::path> repo{};
  bool operator==(const New&) const = default;
};
struct Ls {
  std::optional<std::filesystem::path> repo{};
  bool operator==(const Ls&) const = default;
};
struct Rm {
  std::string target{};
  bool force = false;
  bool close_panes = false;
  std::optional<std::filesystem::path> repo{};
  bool operator==(const Rm&) const = default;
};

extern const Verb<New> kNew;
extern const Verb<Ls> kLs;
extern const Verb<Rm> kRm;

}  // namespace worktree

// Holds the record of the one chosen verb. Dispatch passes the variant's index to Subs::at to get
// the matching definition, so table order and alternatives must agree. Execute refuses this family
// when -m is given, before resolving a target.
struct WorktreeCmd {
  using Subs = Table<worktree::kNew, worktree::kLs, worktree::kRm>;
  Subs::Variant value;
  bool operator==(const WorktreeCmd&) const = default;
};

namespace commands {
extern const Verb<WorktreeCmd> kWorktree;
}  // namespace commands
}  // namespace wexo::cli
