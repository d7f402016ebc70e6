// The real `wexo` binary against the stand-in server: a server in a scratch configuration
// directory, a control connection to lay out its workspaces, and runs of `wexo` aimed at it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "model/tab.h"
#include "records/workspace_id.h"
#include "wexo_run_support.h"

// Named only: a test that reads a reply includes protocol/control/control_reply.h, and one that drives
// the stand-in's own connection standin_support.h; the rest are spared both.
namespace wexo::protocol::control {
struct ControlReply;
struct ReplyOk;
}  // namespace wexo::protocol::control

namespace wexo::cli::testing {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// One run of `wexo` and what it must print and end with.
struct Expect {
  std::vector<std::string> args;
  std::string out;
  int status = 0;
  std::string err = "";
};

// The answer of a control call; a failed call or a refusal fails the test (and gives an empty answer).
protocol::control::ReplyOk ok_of(Result<protocol::control::ControlReply> reply);

// The path of the stand-in server's executable.
std::string standin_path();

// A Unix stream socket listening at `path` with room for `backlog` pending connections, for a
// server of a test's own.
UniqueFd listen_at(const fs::path& path, int backlog);

// The options of a run of `wexo` with WEXO_CONFIG_DIR set to `dir` and no other context of its
// own; `env` adds to that. For a test that adds options of its own.
RunOptions options_in(const fs::path& dir, const Env& env = {});
// `wexo` with those options.
RunResult wexo_in(const fs::path& dir, const std::vector<std::string>& args, const Env& env = {});
// The same `wexo` started in the background (finish it with `finish_wexo`).
StartedWexo start_wexo_in(const fs::path& dir, const std::vector<std::string>& args, const Env& env = {});

// A running stand-in in its own scratch directory.
class Standin {
 public:
  explicit Standin(std::vector<std::string> env = {});
  Standin(Standin&&) noexcept;
  ~Standin();
  const fs::path& dir() const;
  pid_t pid() const;
  RunResult wexo(const std::vector<std::string>& args, const Env& env = {}) const { return wexo_in(dir(), args, env); }
  StartedWexo start(const std::vector<std::string>& args, const Env& env = {}) const {
    return start_wexo_in(dir(), args, env);
  }

  // Layout requests, each failing the test when the server refuses it.
  records::WorkspaceId new_workspace(std::optional<std::string> name);
  // A tab with one pane, or a split pair when `split_into` is set; the seed of `pane` may carry an
  // SSH description.
  records::TabId new_tab(const records::WorkspaceId& ws, std::uint64_t pane, std::optional<std::string> cwd = std::nullopt,
                       std::optional<std::uint64_t> split_into = std::nullopt,
                       std::optional<std::string> ssh_password = std::nullopt);
  void attach(const records::WorkspaceId& ws);
  // Writes the links file that names this server's links to other machines.
  void set_links(const std::string& json) const;
  // A request that only the stand-in understands ({"standin_test": request}), failing the test
  // when the server refuses it; the reply.
  protocol::control::ReplyOk test_request(const std::string& request);
  // The number of control clients past their handshake, this test's own connection included.
  std::uint64_t clients();
  // A pane running `program` with `args` (the stand-in's bash with prompt marks when `program`
  // is empty), left running; its id.
  std::uint64_t spawn_pane(const std::string& program = "", const std::vector<std::string>& args = {}) const;

 private:
  // The scratch directory, the server process and the control connection.
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Runs every case against `s` (with `env` added) and checks its output and status.
void check_runs(const Standin& s, const std::vector<Expect>& cases, const Env& env = {});

}  // namespace wexo::cli::testing
