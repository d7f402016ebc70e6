/*
 * Gathers the checks of an install as table rows and as JSON side by side. The environment comes
 * first, then the server's hello, which decides the rest: status, routes and hook states are asked
 * for only once it has answered. An unreachable server is itself a finding, so the report still
 * comes out, with exit status 1; a failed status or routes request after the hello ends the verb
 * with an error and no report.
 */
#include "commands/doctor.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/hook_agent.h"
#include "commands/hooks.h"
#include "json/codec.h"
#include "output.h"
#include "output_writer.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "report.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
using agents::HooksState;

// The versions this build speaks.
using ctl::kControlVersion;
// A literal kept here, while `kControlVersion` comes from the control protocol's namespace. The
// check is for equality, so a server reporting 5 or 7 gives a MISMATCH row alike.
constexpr std::uint32_t kPaneProtocolVersion = 6;

output::Row env_row(std::string_view name, const std::optional<std::string>& value) {
  return {std::string(name), value ? fmt::format("set ({})", *value) : "missing"};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// With `a` up to date, `b` outdated and two entries missing, the row reads "a up to date; b
// OUTDATED; 2 not installed (Settings → Integrations)". Missing hooks are only counted, and do not
// by themselves bring the pointer to the settings as long as something is up to date.
std::string hooks_row(const HookStates& states) {
  if (states.empty()) return "unknown — hooks are a local install, and this check could not read them";
  const auto installed = hooks_summary(states, HooksState::Installed);
  const auto outdated = hooks_summary(states, HooksState::Outdated);
  const auto missing = hooks_summary(states, HooksState::NotInstalled);
  std::string out = installed.empty() ? "none up to date" : joined(installed) + " up to date";
  if (!outdated.empty()) out += "; " + joined(outdated) + " OUTDATED";
  if (!missing.empty()) out += fmt::format("; {} not installed", missing.size());
  if (!outdated.empty() || installed.empty()) out += " (Settings → Integrations)";
  return out;
}

json::Value slugs(const HookStates& states, HooksState wanted) {
  json::Array out;
  for (std::string& s : hooks_json(states, wanted)) out.emplace_back(std::move(s));
  return out;
}

// `Reply` picks the alternative that is accepted; `name` only words the error for any other.
template <class Reply>
Result<Reply> ask(Backend& backend, ctl::ControlRequest request, std::string_view name) {
  auto reply = WEXO_TRY(backend.control(request));
  auto* r = get_if<Reply>(&reply);
  if (r == nullptr) return fail(wrong_reply(name, reply));
  return std::move(*r);
}

Result<Outcome> run_doctor(const DoctorArgs&, const Target&, Session& session) {
  const Context& context = session.context;
  std::vector<output::Row> rows = {env_row("WEXO_CONFIG_DIR", context.config_dir), env_row("WEXO_WS", context.ws),
                                   env_row("WEXO_PANE", context.pane)};
  json::Object server;
  HookStates states;
  auto hello = session.backend.hello();
  // On this path `states` stays empty, so the three hook lists in the JSON are empty because
  // nothing was read; `reachable` tells the two cases apart.
  if (!hello) {
    rows.push_back({"server", "unreachable — " + hello.error().to_string()});
    server.insert("reachable", false);
  } else {
    // A mismatch is reported but stops nothing: the requests below are still sent, and it leaves
    // the exit status alone.
    const bool dialect_ok = hello->control_version == kControlVersion && hello->protocol_version == kPaneProtocolVersion;
    rows.push_back({"server", fmt::format("ok (build {})", hello->build)});
    rows.push_back({"dialect", dialect_ok ? fmt::format("ok (control v{}, protocol v{})", kControlVersion,
                                                        kPaneProtocolVersion)
                                          : fmt::format("MISMATCH (server speaks control v{} protocol v{}, this build "
                                                        "v{}/v{})",
                                                        hello->control_version, hello->protocol_version,
                                                        kControlVersion, kPaneProtocolVersion)});
    auto status = WEXO_TRY(ask<ctl::ServerStatus>(session.backend, ctl::ControlRequest{ctl::request::Status{}}, "Status"));
    rows.push_back({"status", fmt::format("pid {}, up {}s, {} panes", status.pid, status.uptime_secs, status.panes)});
    auto links = WEXO_TRY(ask<std::vector<ctl::RouteInfo>>(session.backend, ctl::ControlRequest{ctl::request::Routes{}},
                                                          "Routes"));
    const auto connected = std::ranges::count_if(links, [](const ctl::RouteInfo& l) { return l.connected; });
    rows.push_back({"machine links", fmt::format("{} known, {} connected", links.size(), connected)});
    // An agent whose state cannot be had is left out of the row and of the JSON lists; if that
    // holds for all of them, the row says "unknown".
    for (agents::HookAgent agent : agents::ALL)
      if (auto state = session.backend.agent_hooks_state(agent)) states.emplace_back(agent, *state);
    rows.push_back({"agent hooks", hooks_row(states)});
    server.insert("reachable", true);
    server.insert("dialect_ok", dialect_ok);
    server.insert("build", hello->build);
    server.insert("status", json::to_value(status));
    server.insert("routes", json::to_value(links));
  }
  std::string text = output::table({"CHECK", "RESULT"}, rows);
  // Either variable alone suppresses the hint; `WEXO_WS` is not consulted.
  if (!context.pane && !context.config_dir)
    text += "\nnot inside a wexo shell — address commands need an explicit %pane/@tab/workspace\n";
  json::Object in_context;
  in_context.insert("config_dir", context.config_dir.has_value());
  in_context.insert("workspace", context.ws.has_value());
  in_context.insert("pane", context.pane.has_value());
  json::Object hooks;
  hooks.insert("installed", slugs(states, HooksState::Installed));
  hooks.insert("outdated", slugs(states, HooksState::Outdated));
  hooks.insert("not_installed", slugs(states, HooksState::NotInstalled));
  const bool reachable = hello.has_value();
  json::Object o;
  o.insert("context", std::move(in_context));
  o.insert("server", std::move(server));
  o.insert("hooks", std::move(hooks));
  Outcome outcome{{std::move(text), std::move(o)}};
  // Returned as an outcome rather than a failure, so the rows and JSON already built are kept.
  if (!reachable) {
    stdio::err("wexo: doctor: the server is unreachable\n");
    outcome.status = 1;
  }
  return outcome;
}

}  // namespace

constinit const Verb<DoctorArgs> kDoctor{
    .cmd = {.name = "doctor",
            .about = "Check this install: socket, dialect, config, versions, agent hooks, links, context"},
    .run = run_doctor,
};

}  // namespace wexo::cli::commands
