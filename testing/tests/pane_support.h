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

inline const records::WinSize kSize{100, 30, 8, 16};

protocol::ClientMsg spawn_msg(std::optional<fs::path> cwd, std::optional<records::ShellSpec> shell = std::nullopt);
protocol::ClientMsg send_input_msg(std::uint64_t pane, std::string bytes);
protocol::ClientMsg observe_msg(std::uint64_t pane);
protocol::ClientMsg list_msg();
protocol::ClientMsg procs_msg(std::uint64_t pane);
protocol::ClientMsg kill_msg(std::uint64_t pane);
protocol::ClientMsg handoff_msg(std::string path);
protocol::ClientMsg known_hosts_msg();

class Pane : public ::testing::Test {
 protected:
  void SetUp() override;

  UniqueFd pane_conn();
  // One request on a connection of its own and its one answer.
  protocol::DaemonMsg ask(const protocol::ClientMsg& msg);
  // Reads the stream until a prompt report says the shell waits at its prompt; the output
  // seen on the way is appended to `output`.
  protocol::DaemonMsg::Prompt until_prompt(int fd, std::string& output);

  ScratchDir dir_;
  ServerProcess server_ = ServerProcess::start(dir_.path());
};

}  // namespace wexo::standin::testing
