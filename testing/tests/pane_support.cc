/*
 * Builds pane requests and exchanges them with the fixture's server. Each builder wraps one
 * message alternative. A test either hands the request to ask, which opens a connection for that
 * single exchange, or sends it on a pane_conn it keeps open and reads the stream that follows with
 * until_prompt.
 */
#include "pane_support.h"

#include <utility>
#include <variant>


namespace wexo::standin::testing {

using protocol::ClientMsg;
using protocol::DaemonMsg;

namespace {

template <class T>
ClientMsg request(T alt) {
  return {ClientMsg::Variant(std::move(alt))};
}

}  // namespace

ClientMsg spawn_msg(std::optional<fs::path> cwd, std::optional<records::ShellSpec> shell) {
  protocol::OwnedSpawn s;
  s.cwd = std::move(cwd);
  s.size = kSize;
  s.shell = std::move(shell);
  return request(ClientMsg::Spawn{std::move(s)});
}
ClientMsg send_input_msg(std::uint64_t pane, std::string bytes) {
  return request(ClientMsg::SendInput{pane, std::move(bytes)});
}
ClientMsg observe_msg(std::uint64_t pane) { return request(ClientMsg::Observe{pane, kSize}); }
ClientMsg list_msg() { return request(ClientMsg::List{}); }
ClientMsg procs_msg(std::uint64_t pane) { return request(ClientMsg::QueryProcs{pane}); }
ClientMsg kill_msg(std::uint64_t pane) { return request(ClientMsg::Kill{pane}); }
ClientMsg handoff_msg(std::string path) { return request(ClientMsg::Handoff{std::move(path)}); }
ClientMsg known_hosts_msg() { return request(ClientMsg::ListKnownHosts{}); }

void Pane::SetUp() { ASSERT_TRUE(server_.wait_ready()); }

UniqueFd Pane::pane_conn() {
  auto fd = connect_to(dir_.path() / "daemon.sock");
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value; after a
  // failure the caller goes on with an empty descriptor.
  EXPECT_TRUE(fd);
  return fd ? std::move(*fd) : UniqueFd();
}

DaemonMsg Pane::ask(const ClientMsg& msg) {
  UniqueFd fd = pane_conn();
  EXPECT_TRUE(send(fd.get(), msg));
  auto answer = recv(fd.get());
  EXPECT_TRUE(answer) << answer.error().to_string();
  if (answer) return std::move(*answer);
  // The failure is already recorded above; this substitute only gives the caller a message to
  // inspect.
  return {DaemonMsg::Variant(DaemonMsg::Error{"no answer"})};
}

DaemonMsg::Prompt Pane::until_prompt(int fd, std::string& output) {
  for (;;) {
    auto m = recv(fd);
    if (!m) {
      ADD_FAILURE() << m.error().to_string();
      return {};
    }
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
    // Reports with at_prompt false are passed over, as are other message kinds. The hang guard
    // limits each receive, not the whole loop.
    if (auto* p = get_if<DaemonMsg::Prompt>(&m->msg); p && p->at_prompt) return *p;
  }
}

}  // namespace wexo::standin::testing
