// `wexo ws`: the workspaces, the named trees of tabs and panes the server keeps alive.
#pragma once

#include <optional>
#include <string>

#include "commands/ls.h"
#include "commands/verb.h"

namespace wexo::cli {
namespace ws {

// The only record here whose workspace may be left out; target resolution then decides, with the
// context at hand.
struct Tree {
  std::optional<std::string> ws{};
  bool operator==(const Tree&) const = default;
};
// A missing name is passed on as nullopt in the create request, not as an empty string.
struct New {
  std::optional<std::string> name{};
  bool operator==(const New&) const = default;
};
struct Rename {
  std::string ws{};
  std::string name{};
  bool operator==(const Rename&) const = default;
};
// Has the same field as Rm, Attach and Detach but is a separate type, since Verb<Args> ties a run
// function to its record: ws_stop cannot be handed an Rm by mistake.
struct Stop {
  std::string ws{};
  bool operator==(const Stop&) const = default;
};
struct Rm {
  std::string ws{};
  bool operator==(const Rm&) const = default;
};
struct Attach {
  std::string ws{};
  bool operator==(const Attach&) const = default;
};
struct Detach {
  std::string ws{};
  bool operator==(const Detach&) const = default;
};

extern const Verb<LsArgs> kLs;  // the road of `wexo ls`
extern const Verb<Tree> kTree;
extern const Verb<New> kNew;
extern const Verb<Rename> kRename;
extern const Verb<Stop> kStop;
extern const Verb<Rm> kRm;
extern const Verb<Attach> kAttach;
extern const Verb<Detach> kDetach;

}  // namespace ws

// A new verb must be added to this table to be reachable, as dispatch finds the definition by the
// variant's index.
struct WsCmd {
  using Subs = Table<ws::kLs, ws::kTree, ws::kNew, ws::kRename, ws::kStop, ws::kRm, ws::kAttach, ws::kDetach>;
  Subs::Variant value;
  bool operator==(const WsCmd&) const = default;
};

namespace commands {
extern const Verb<WsCmd> kWs;
}  // namespace commands
}  // namespace wexo::cli
