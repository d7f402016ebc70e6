// The server's panes: programs on pseudo-terminals of this machine, their retained output, the
// prompt state their shell-integration marks report, and the connections that follow them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// ---- hand-over ----

// What a pane is apart from its terminal, its output and who follows it; a hand-over carries it
// as it is.
struct PaneFacts {
  std::uint64_t id = 0;
  std::int32_t pid = -1;
  records::WinSize size;
  std::string start_cwd;
  std::string title;
  std::optional<std::string> osc_title;
  std::optional<std::string> owner;
  std::optional<records::ShellSpec> shell;
  bool alive = true;
  bool killed = false;
};

// A pane as a hand-over carries it to the successor that this process execs (handoff.h): its
// facts, its retained output and state, and `master`, the number of its terminal's descriptor,
// which the successor inherits. Its program stays this process's child, so the successor reaps
// it as this one would have.
struct CarriedSegment {
  records::WinSize size;
  std::string base64;  // the segment's retained output
};
struct CarriedPane {
  PaneFacts facts;
  std::int32_t master = -1;  // -1 once the program has ended and been reaped
  std::vector<CarriedSegment> ring;
  std::vector<std::uint16_t> modes;
  bool prompt_active = false;
  bool at_prompt = false;
  std::optional<std::int32_t> last_exit;
};
struct CarriedPanes {
  std::uint64_t next_id = 1;
  std::vector<CarriedPane> panes;
};

// Holds every pane still for a hand-over, for as long as it lives: from the start no output is
// taken from a terminal, no pane starts and no program is reaped; from `carry` on nothing about a
// pane changes. Taken before the layout is held (a layout request looks up panes under its lock).
class HeldStill {
 public:
  HeldStill();
  ~HeldStill();
  HeldStill(const HeldStill&) = delete;
  HeldStill& operator=(const HeldStill&) = delete;
  CarriedPanes carry();

 private:
  std::unique_lock<std::mutex> table_;
};

// In a successor, before anything is served: takes over the carried panes, their terminals
// among the inherited descriptors, and goes on following them.
Result<void> adopt(CarriedPanes carried);

// One message to one peer, as one frame.
Result<void> send(Peer& peer, const protocol::DaemonMsg& msg);

}  // namespace wexo::standin::panes
