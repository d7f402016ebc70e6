// `wexo machine`: this machine plus every remote the server has a link to.
#pragma once

#include <string>

#include "commands/verb.h"

namespace wexo::cli {
namespace machine {

struct Ls {
  bool operator==(const Ls&) const = default;
};
struct Connect {
  std::string profile{};
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  std::string machine{};
  bool operator==(const Disconnect&) const = default;
};

extern const Verb<Ls> kLs;
extern const Verb<Connect> kConnect;
extern const Verb<Disconnect> kDisconnect;

}  // namespace machine

struct MachineCmd {
  using Subs = Table<machine::kLs, machine::kConnect, machine::kDisconnect>;
  Subs::Variant value;
  bool operator==(const MachineCmd&) const = default;
};

namespace commands {
extern const Verb<MachineCmd> kMachine;
}  // namespace commands
}  // namespace wexo::cli
