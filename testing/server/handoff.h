// Restarting in place, as far as a stand-in can: with WEXO_STANDIN_HANDOFF=1 the server lists
// "handoff" among its features and takes a hand-off request by shutting down and starting the
// named executable in its place, on the same configuration directory. Its panes end with it
// (a real server would keep them); every other part of the exchange is the real one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wexo::standin::handoff {

// The features the version answer lists.
std::vector<std::string> features();
// False when hand-off is off: the request is then refused.
bool accept(const std::filesystem::path& exe);
// After the shutdown, with the seat released: starts the successor when a hand-off was taken.
void start_successor(const std::filesystem::path& config_dir);

}  // namespace wexo::standin::handoff
