// The stand-in server refuses requests about a pane that does not exist with an error message.
#include <string>

#include <gtest/gtest.h>

#include "pane_support.h"

namespace wexo::standin::testing {
namespace {

using protocol::ClientMsg;
using protocol::DaemonMsg;

// Requests about a pane that does not exist are refused with the server's error message.
struct Refusal {
  const char* name;
  ClientMsg msg;
};

const Refusal kRefusals[] = {
    {"observe", observe_msg(404)},
    {"send_input", send_input_msg(404, "x")},
    {"procs", procs_msg(404)},
    {"spawn_in_missing_dir", spawn_msg("/nonexistent/dir")},
    {"spawn_of_missing_program", spawn_msg(std::nullopt, records::ShellSpec{"no-such-program", {}, false})},
    {"handoff", handoff_msg("/bin/false")},
    {"known_hosts", known_hosts_msg()},
};

class PaneRefusals : public Pane, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PaneRefusals, AreErrorMessages) {
  auto answer = ask(GetParam().msg);
  auto* err = get_if<DaemonMsg::Error>(&answer.msg);
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(err->message.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PaneRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wexo::standin::testing
