#include "wexo_standin_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>

#include "clients/pane_client.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "standin_support.h"

namespace wexo::cli::testing {
namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Handles two layers of failure: no reply at all, or a reply that carries a WireError. Either one
// marks the test as failed but doesn't stop it, so callers get a default ReplyOk and must still
// check for the alternative they need.
ctl::ReplyOk ok_of(Result<ctl::ControlReply> reply) {
  if (!reply) {
    ADD_FAILURE() << reply.error().to_string();
    return ctl::ReplyOk{};
  }
  if (auto* e = std::get_if<ctl::WireError>(&*reply)) {
    ADD_FAILURE() << e->msg;
    return ctl::ReplyOk{};
  }
  return std::get<ctl::ReplyOk>(std::move(*reply));
}

std::string standin_path() { return WEXO_BIN_DIR "/testing/wexo-server"; }

UniqueFd listen_at(const fs::path& path, int backlog) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, so the zeroed last byte stays as
  // terminator. On Linux that leaves 107 bytes for the path.
  path.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(::listen(fd.get(), backlog), 0) << path;
  return fd;
}

RunOptions options_in(const fs::path& dir, const Env& env) {
  RunOptions options;
  options.env = {{"WEXO_CONFIG_DIR", dir.string()}, {"WEXO_CONTROL_SOCK", std::nullopt},
                 {"WEXO_PANE", std::nullopt},         {"WEXO_WS", std::nullopt},
                 {"WEXO_SERVER_EXE", std::nullopt},   {"WEXO_STANDIN_FAULT", std::nullopt}};
  // Applied last so that a test's own entries win: passing WEXO_PANE replaces the nullopt set
  // above.
  for (const auto& [k, v] : env) options.env[k] = v;
  return options;
}

RunResult wexo_in(const fs::path& dir, const std::vector<std::string>& args, const Env& env) {
  return run_wexo(args, options_in(dir, env));
}

StartedWexo start_wexo_in(const fs::path& dir, const std::vector<std::string>& args, const Env& env) {
  return start_wexo(args, options_in(dir, env));
}

// Member order matters: dir is built first because server starts in its path, and destruction runs
// in reverse, so the connection closes and the server object goes before the directory.
struct Standin::Parts {
  explicit Parts(std::vector<std::string> env)
      : server(standin::testing::ServerProcess::start(dir.path(), std::move(env))) {}
  standin::testing::ScratchDir dir;
  standin::testing::ServerProcess server;
  std::optional<standin::testing::ControlConn> conn;
};

// Defaulted here, where Parts is a complete type, as unique_ptr needs that to delete it. A
// moved-from Standin has null parts_ and must not be used.
Standin::Standin(Standin&&) noexcept = default;
Standin::~Standin() = default;
const fs::path& Standin::dir() const { return parts_->dir.path(); }
pid_t Standin::pid() const { return parts_->server.pid(); }

// On failure conn stays empty; the request methods dereference it, so they require a constructor
// that got to the end.
Standin::Standin(std::vector<std::string> env) : parts_(std::make_unique<Parts>(std::move(env))) {
  if (!parts_->server.wait_ready()) {
    ADD_FAILURE() << "the stand-in did not start";
    return;
  }
  ctl::ControlHello hello;
  hello.client_token = "wexo-tests";
  hello.client_hostname = "desk";
  auto conn = standin::testing::ControlConn::open(dir(), hello);
  if (!conn) {
    ADD_FAILURE() << conn.error().to_string();
    return;
  }
  parts_->conn.emplace(std::move(*conn));
}

records::WorkspaceId Standin::new_workspace(std::optional<std::string> name) {
  auto reply = ok_of(parts_->conn->call(ctl::ControlRequest{rq::WorkspaceCreate{std::move(name), std::nullopt}}));
  auto* ws = get_if<ctl::ReplyOk::WorkspaceTree>(&reply);
  if (ws == nullptr) {
    ADD_FAILURE() << "no workspace in the answer";
    return records::WorkspaceId{};
  }
  return (*ws)->id;
}

records::TabId Standin::new_tab(const records::WorkspaceId& ws, std::uint64_t pane, std::optional<std::string> cwd,
                              std::optional<std::uint64_t> split_into, std::optional<std::string> ssh_password) {
  model::PaneSeed seed;
  seed.pane = pane;
  seed.cwd = std::move(cwd);
  if (ssh_password) {
    records::NativeSshSpec spec;
    spec.user = "me";
    spec.host = "box";
    spec.port = 22;
    spec.password = std::move(ssh_password);
    seed.ssh_spec = Boxed<records::NativeSshSpec>(std::move(spec));
  }
  auto reply = ok_of(parts_->conn->call(ctl::ControlRequest{rq::TabCreate{ws, std::nullopt, std::move(seed), std::nullopt}}));
  auto* tab = get_if<ctl::ReplyOk::TabTree>(&reply);
  if (tab == nullptr) {
    ADD_FAILURE() << "no tab in the answer";
    return records::TabId{};
  }
  // With pane 1 and split_into 2, the tab starts with pane 1, which is then split to add pane 2.
  // The second seed gets neither cwd nor the ssh spec.
  if (split_into) {
    model::PaneSeed second;
    second.pane = *split_into;
    ok_of(parts_->conn->call(
        ctl::ControlRequest{rq::PaneSplit{ws, pane, model::Axis::Vertical, 0.5f, std::move(second), false}}));
  }
  return (*tab)->id;
}

void Standin::attach(const records::WorkspaceId& ws) {
  ok_of(parts_->conn->call(ctl::ControlRequest{rq::WorkspaceAttach{ws.to_string()}}));
}

// The temporary stream closes at the end of the statement, so the content is flushed before
// returning; each call replaces the earlier file.
void Standin::set_links(const std::string& json) const { std::ofstream(dir() / "standin-links.json") << json; }

ctl::ReplyOk Standin::test_request(const std::string& request) {
  // The request is spliced in unescaped, so it must itself be a valid JSON value.
  return ok_of(parts_->conn->call_json("{\"standin_test\":" + request + "}"));
}

std::uint64_t Standin::clients() {
  return get<ctl::ReplyOk::WatchId>(test_request(R"({"clients":null})"));
}

std::uint64_t Standin::spawn_pane(const std::string& program, const std::vector<std::string>& args) const {
  std::optional<records::ShellSpec> shell;
  // An empty program leaves shell unset, and args are then ignored.
  if (!program.empty()) shell = records::ShellSpec{program, args, false};
  auto session = clients::PaneClient::at(dir() / "daemon.sock").spawn({std::nullopt, {120, 30, 8, 16}, shell, std::nullopt, std::nullopt});
  EXPECT_TRUE(session) << session.error().to_string();
  return session ? session->pane_id() : 0;
}

void check_runs(const Standin& s, const std::vector<Expect>& cases, const Env& env) {
  for (const Expect& c : cases) {
    auto r = s.wexo(c.args, env);
    std::string cmd;
    for (const auto& a : c.args) cmd += a + " ";
    EXPECT_EQ(r.out, c.out) << cmd;
    EXPECT_EQ(r.err, c.err) << cmd;
    EXPECT_EQ(r.status, c.status) << cmd;
  }
}

}  // namespace wexo::cli::testing
