// The verbs of `wexo`, in the order of the root help. A verb is its own file under commands/
// and one line here.
#pragma once

#include <type_traits>
#include <utility>

#include "commands/agents.h"
#include "commands/capture.h"
#include "commands/doctor.h"
#include "commands/events.h"
#include "commands/exec.h"
#include "commands/ls.h"
#include "commands/machine.h"
#include "commands/new.h"
#include "commands/pane.h"
#include "commands/procs.h"
#include "commands/run.h"
#include "commands/send.h"
#include "commands/server.h"
#include "commands/split.h"
#include "commands/status.h"
#include "commands/tab.h"
#include "commands/wait.h"
#include "commands/worktree.h"
#include "commands/ws.h"

namespace wexo::cli {

using Verbs = Table<commands::kLs, commands::kRun, commands::kNew, commands::kSplit, commands::kSend, commands::kExec,
                    commands::kCapture, commands::kProcs, commands::kAgents, commands::kWait, commands::kEvents,
                    commands::kStatus, commands::kDoctor, commands::kWs, commands::kTab, commands::kPane,
                    commands::kWorktree, commands::kMachine, commands::kServer>;

// The chosen verb with its arguments; `value.index()` is the verb's place in the root help.
// A parsed command line is made once and moved on, never copied or reassigned. Moving, comparing and
// destroying the variant of every verb is compiled once, in commands/table.cc, rather than in
// every file that handles a command line.
struct Command {
  Verbs::Variant value;

  Command();
  explicit Command(Verbs::Variant&& value);
  template <class Args>
  requires std::is_constructible_v<Verbs::Variant, Args&&> Command(Args&& args)
      : value(std::forward<Args>(args)) {}  // NOLINT: a verb's record is a command
  Command(const Command&) = delete;
  Command(Command&&) noexcept;
  Command& operator=(const Command&) = delete;
  Command& operator=(Command&&) = delete;
  ~Command();
  bool operator==(const Command&) const;
};

}  // namespace wexo::cli
