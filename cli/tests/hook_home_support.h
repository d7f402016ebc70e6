// Home directories with the desktop application's hooks for every agent in one form (current,
// stale, malformed, a directory in the file's place, unreadable), for the tests of `doctor` and
// `agents` and for the doctor benchmark.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_agent.h"

namespace wexo::cli::testing::hooks {

namespace fs = std::filesystem;
using agents::HookAgent;

enum class Form { Installed, Outdated, Malformed, Directory, Unreadable };

// Every variable that moves an agent's files.
extern const std::vector<const char*> kOverrideVars;

// Where one agent keeps its hooks, and what the desktop application writes there.
struct Spot {
  HookAgent agent;
  std::string below_home;     // the default location
  const char* var = nullptr;  // the variable that moves it, if any
  std::string below_var{};    // the location below that variable's value
  // The file for executable `exe`; a stale one was written for another executable.
  std::function<std::string(std::string_view exe, bool stale)> content;
  std::string malformed;
};

// Every agent with a file (all but Muse, which is asked through its `muse` program).
const std::vector<Spot>& spots();
const Spot& spot_of(HookAgent agent);

void write(const Spot& spot, const fs::path& path, Form form, std::string_view exe);
// A `muse` in `bin` whose listing shows the plug-in in that form (none for a missing one).
void write_muse(const fs::path& bin, Form form, std::string_view exe);
// Every agent's hooks below `home`, and `muse` in `bin`.
void write_home(const fs::path& home, const fs::path& bin, Form form, std::string_view exe);

}  // namespace wexo::cli::testing::hooks
