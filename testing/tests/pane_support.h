// The pane tests' fixture: a stand-in server on a scratch directory, with one-request
// connections and a reader of the stream up to the shell's prompt; and the requests they send,
// each made in place (the message variant's converting constructor would weigh every
// alternative).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "standin_support.h"

namespace wexo::standin::testing {

inline const daemon::WinSize kSize{100, 30, 8, 16};

daemon::ClientMsg spawn_msg(std::optional<fs::path> cwd, std::optional<daemon::ShellSpec> shell = std::nullopt);
daemon::ClientMsg send_input_msg(std::uint64_t pane, std::string bytes);
daemon::ClientMsg observe_msg(std::uint64_t pane);
daemon::ClientMsg list_msg();
daemon::ClientMsg procs_msg(std::uint64_t pane);
daemon::ClientMsg kill_msg(std::uint64_t pane);
daemon::ClientMsg handoff_msg(std::string path);
daemon::ClientMsg known_hosts_msg();

class Pane : public ::testing::Test {
 protected:
  void SetUp() override;

  UniqueFd pane_conn();
  // One request on a connection of its own and its one answer.
  daemon::DaemonMsg ask(const daemon::ClientMsg& msg);
  // Reads the stream until a prompt report says the shell waits at its prompt; the output
  // seen on the way is appended to `output`.
  daemon::DaemonMsg::Prompt until_prompt(int fd, std::string& output);

  ScratchDir dir_;
  ServerProcess server_ = ServerProcess::start(dir_.path());
};

}  // namespace wexo::standin::testing
