#include "backend/real.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "agents/hooks.h"
#include "base/debug.h"
#include "base/unicode.h"
#include "gui.h"
#include "host/local_host.h"
#include "protocol/pane_connect.h"

namespace wexo::cli {
namespace {

namespace ctl = daemon::control;

std::optional<std::string> unicode_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string joined_keys(const std::vector<const ctl::RouteInfo*>& links) {
  std::string out;
  for (const ctl::RouteInfo* l : links) {
    if (!out.empty()) out += ", ";
    out += l->key;
  }
  return out;
}

}  // namespace

Error wrong_reply(std::string_view request, const ctl::ReplyOk& reply) {
  return Error(ErrorKind::InvalidData, fmt::format("the server answered {} with {}", request, debug(reply)));
}

Result<daemon::RouteTarget> pick_route(std::string_view name, const std::vector<ctl::RouteInfo>& links) {
  std::vector<const ctl::RouteInfo*> all, matched;
  for (const ctl::RouteInfo& l : links) {
    all.push_back(&l);
    if (l.key == name || l.host() == name) matched.push_back(&l);
  }
  if (matched.empty()) {
    if (links.empty())
      return fail(ErrorKind::NotFound,
                  "the local server holds no machine links — connect one from the GUI first (`wexo machine ls` "
                  "shows them)");
    return fail(ErrorKind::NotFound, fmt::format("no machine '{}' — known machines: {}", name, joined_keys(all)));
  }
  if (matched.size() > 1)
    return fail(ErrorKind::InvalidInput, fmt::format("'{}' names {} machines — use the full key: {}", name,
                                                     matched.size(), joined_keys(matched)));
  const ctl::RouteInfo& link = *matched.front();
  if (!link.connected)
    return fail(ErrorKind::NotFound,
                fmt::format("the link to machine '{}' is down — the CLI will not dial a fresh connection of its own "
                            "(that would guess at auth instead of using the profile's credentials); reconnect the "
                            "link from the GUI or its SSH profile, then retry",
                            link.key));
  auto target = link.target();
  if (!target) return fail(ErrorKind::Unsupported, target.error());
  return std::move(*target);
}

ctl::ControlHello RealBackend::hello_msg() {
  ctl::ControlHello h;
  h.control_version = ctl::CONTROL_VERSION;
  h.client_token = fmt::format("wexo-cli-{}", ::getpid());
  h.client_hostname = unicode_var("COMPUTERNAME").or_else([] { return unicode_var("HOSTNAME"); }).value_or("wexo-cli");
  h.gui = false;
  return h;
}

Result<std::optional<daemon::RouteTarget>> RealBackend::route() {
  if (!machine_) return std::nullopt;
  if (cached_route_) return cached_route_;
  // A short-lived connection of its own, closed as soon as the answer is in.
  Result<ctl::ReplyOk> reply = [&]() -> Result<ctl::ReplyOk> {
    auto local = client::control::ControlClient::connect(hello_msg());
    if (!local) return fail(std::move(local.error()).context(std::string(kUnreachable)));
    auto r = local->request(ctl::ControlRequest{ctl::request::Routes{}});
    if (!r) return fail(std::move(r.error()).context("asking the local server for its machine links"));
    return r;
  }();
  if (!reply) return fail(std::move(reply.error()));
  auto* links = std::get_if<ctl::ReplyOk::Routes>(&*reply);
  if (links == nullptr) return fail(wrong_reply("Routes", *reply));
  cached_route_ = WEXO_TRY(pick_route(*machine_, *links));
  return cached_route_;
}

Result<const client::control::ControlClient*> RealBackend::control_client() {
  if (control_conn_) return &*control_conn_;
  const ctl::ControlHello hello = hello_msg();
  auto target = WEXO_TRY(route());
  if (!target) {
    auto conn = client::control::ControlClient::connect(hello);
    if (!conn) return fail(std::move(conn.error()).context(std::string(kUnreachable)));
    control_conn_.emplace(std::move(*conn));
  } else {
    const std::string context = fmt::format("routing to machine '{}' through the local server", *machine_);
    auto stream = daemon::connect();
    if (!stream) return fail(std::move(stream.error()).context(context));
    auto conn = client::control::ControlClient::routed_over(std::move(*stream), std::move(*target), hello);
    if (!conn) return fail(std::move(conn.error()).context(context));
    control_conn_.emplace(std::move(*conn));
  }
  return &*control_conn_;
}

Result<ctl::ReplyOk> RealBackend::control(const ctl::ControlRequest& request) {
  const auto* conn = WEXO_TRY(control_client());
  return conn->request(request);
}

Result<ctl::ControlHelloOk> RealBackend::hello() {
  const auto* conn = WEXO_TRY(control_client());
  return conn->inner().hello_ok();
}

Result<void> RealBackend::events(const std::function<Result<void>(const ctl::ControlEvent&)>& each,
                                 const std::function<void()>& caught_up) {
  const auto* conn = WEXO_TRY(control_client());
  client::control::ControlEvents stream(*conn);
  std::deque<ctl::ControlEvent> batch;
  for (;;) {
    if (!stream.ready_all(batch)) {
      caught_up();
      if (!stream.next_all(batch)) return {};
    }
    for (const ctl::ControlEvent& event : batch) WEXO_TRY_VOID(each(event));
  }
}

Result<const daemon::PaneClient*> RealBackend::pane_client() {
  if (pane_route_) return &*pane_route_;
  auto target = WEXO_TRY(route());
  pane_route_.emplace(target ? daemon::PaneClient::routed(std::move(*target)) : daemon::PaneClient::local());
  return &*pane_route_;
}

Result<std::vector<daemon::PaneInfo>> RealBackend::list_panes() {
  const auto* panes = WEXO_TRY(pane_client());
  auto list = panes->list();
  if (!list) return fail(std::move(list.error()).context("asking the server for its running panes"));
  return list;
}

Result<void> RealBackend::send_input(std::uint64_t pane, std::string_view bytes) {
  const auto* panes = WEXO_TRY(pane_client());
  auto sent = panes->send_input(pane, bytes);
  if (!sent) return fail(std::move(sent.error()).context(fmt::format("sending input to pane %{}", pane)));
  return {};
}

Result<std::uint64_t> RealBackend::spawn_shell(const WorkspaceId& ws, const std::optional<std::string>& cwd) {
  const std::string owner = ws.to_string();
  const auto* panes = WEXO_TRY(pane_client());
  auto session = panes->spawn({.cwd = cwd ? std::optional<std::filesystem::path>(*cwd) : std::nullopt,
                               .size = {120, 30, 8, 16},
                               .shell = std::nullopt,
                               .owner = owner,
                               .workspace = owner});
  if (!session) return fail(std::move(session.error()).context("spawning a shell"));
  const std::uint64_t id = session->pane_id();
  WEXO_TRY_VOID(std::move(*session).detach());
  return id;
}

Result<daemon::PaneProcs> RealBackend::procs(std::uint64_t pane) {
  const auto* panes = WEXO_TRY(pane_client());
  return panes->procs(pane);
}

Result<void> RealBackend::kill_pane(std::uint64_t pane) {
  const auto* panes = WEXO_TRY(pane_client());
  auto killed = panes->kill(pane);
  if (!killed) return fail(std::move(killed.error()).context(fmt::format("hanging up pane %{}", pane)));
  return {};
}

// Hook files are read on this machine only, and only for an installed desktop application.
std::optional<agents::HooksState> RealBackend::agent_hooks_state(agents::HookAgent agent) {
  if (machine_) return std::nullopt;
  auto exe = gui::find_executable();
  if (!exe) return std::nullopt;
  auto target = agents::HookTarget::local_for_exe(host::LocalHost::make(), std::move(*exe));
  if (!target) return std::nullopt;
  return agents::hooks_state(*target, agent);
}

}  // namespace wexo::cli
