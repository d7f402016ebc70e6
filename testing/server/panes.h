// The server's panes: programs on pseudo-terminals of this machine, their retained output, the
// prompt state their shell-integration marks report, and the connections that follow them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/pane_record.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/pane/procs.h"
#include "records/pane_info.h"
#include "records/shell_spec.h"
#include "records/winsize.h"
#include "server.h"

namespace wexo::standin::panes {

// Writes the shell start-up files that make bash, zsh and fish emit their prompt marks: the
// panes' default shell (bash) reads bash's, and a pane whose program is zsh or fish (by its file
// name) that shell's. Called once at start.
Result<void> prepare(const std::filesystem::path& config_dir);

struct SpawnArgs {
  std::optional<std::filesystem::path> cwd;
  records::WinSize size;
  std::optional<records::ShellSpec> shell;
  std::optional<std::string> owner;
  std::optional<std::string> workspace;
};

// Starts the pane. `first` follows it from its first byte on; `started` runs (with the new id)
// before any output is streamed, so that the spawn's answer precedes the pane's output.
Result<std::uint64_t> spawn(const SpawnArgs& args, const std::shared_ptr<Peer>& first,
                            const std::function<void(std::uint64_t)>& started);

// Adds `peer` to the pane's followers. With `replay` the peer first gets the pane's size, its
// retained output and its prompt state; a size resizes the pane first.
Result<void> follow(std::uint64_t pane, const std::shared_ptr<Peer>& peer, std::optional<records::WinSize> size,
                    bool replay);
void unfollow(std::uint64_t pane, const Peer* peer);

Result<void> write_input(std::uint64_t pane, std::string_view bytes);
Result<void> resize(std::uint64_t pane, records::WinSize size);
// Hangs the pane's program up; the pane leaves the table once its program has ended.
Result<void> kill(std::uint64_t pane);
void kill_all();

std::vector<records::PaneInfo> list();
std::size_t count();
Result<protocol::PaneProcs> procs(std::uint64_t pane);
std::optional<model::PaneRecord> record(std::uint64_t pane);

// One message to one peer, as one frame.
Result<void> send(Peer& peer, const protocol::DaemonMsg& msg);

}  // namespace wexo::standin::panes
