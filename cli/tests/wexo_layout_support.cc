#include "wexo_layout_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "clients/pane_client.h"
#include "protocol/control/control_reply.h"
#include "standin_support.h"

namespace wexo::cli::testing {

namespace ctl = protocol::control;

// Opens a connection of its own for each request and drops it on return, so nothing carries over
// between calls.
ctl::ReplyOk call(const Standin& s, ctl::ControlRequest request) {
  ctl::ControlHello hello;
  hello.control_version = ctl::kControlVersion;
  hello.client_token = "layout-tests";
  hello.client_hostname = "tests";
  auto conn = standin::testing::ControlConn::open(s.dir(), hello);
  if (!conn) {
    ADD_FAILURE() << conn.error().to_string();
    return ctl::ReplyOk{};
  }
  return ok_of(conn->call(std::move(request)));
}

std::uint64_t spawn_orphan(const Standin& s, std::optional<std::string> owner, std::optional<std::string> cwd) {
  auto session = clients::PaneClient::at(s.dir() / "daemon.sock")
                     .spawn({.cwd = cwd ? std::optional<std::filesystem::path>(*cwd) : std::nullopt,
                             .size = {120, 30, 8, 16},
                             .shell = std::nullopt,
                             .owner = owner,
                             .workspace = owner});
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return 0;
  }
  // Read before detaching, which consumes the session.
  const std::uint64_t id = session->pane_id();
  (void)std::move(*session).detach();
  return id;
}

std::vector<records::PaneInfo> running_panes(const Standin& s) {
  auto list = clients::PaneClient::at(s.dir() / "daemon.sock").list();
  if (!list) {
    ADD_FAILURE() << list.error().to_string();
    return {};
  }
  return std::move(*list);
}

bool is_running(const Standin& s, std::uint64_t pane) {
  // A failed listing comes back empty and so reads as "not running", with the failure already
  // recorded.
  const auto list = running_panes(s);
  return std::ranges::find(list, pane, &records::PaneInfo::pane_id) != list.end();
}

void bad_answers(const Standin& s, const std::string& lines) { std::ofstream(s.dir() / "standin-bad-answers") << lines; }

bool eventually(const std::function<bool()>& done) {
  // The condition is tested before the clock, so it runs at least once, then about every 20 ms
  // until the limit.
  const auto give_up = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(20));
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> logged_requests(const Standin& s, const std::string& kind) {
  const std::string log = standin::testing::read_file(s.dir() / "wexo.log");
  // The marker ends after the colon that follows the kind: from `layout request {"k":{"a":1}}` the
  // loop keeps `{"a":1}`. A logged request has to stay on one line that ends in a newline.
  const std::string marker = "layout request {\"" + kind + "\":";
  std::vector<std::string> out;
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    const std::size_t end = log.find('\n', start);
    // The request's fields, without the closing brace of the outer object.
    out.push_back(log.substr(start, end - start - 1));
  }
  return out;
}

records::TabId add_tab(const Standin& s, const records::WorkspaceId& ws, model::PaneSeed seed) {
  auto reply = call(s, ctl::ControlRequest{ctl::request::TabCreate{ws, std::nullopt, std::move(seed), std::nullopt}});
  auto* tab = get_if<ctl::ReplyOk::TabTree>(&reply);
  // Another kind of reply gives a default id without recording a failure here.
  if (tab == nullptr) return records::TabId{};
  return (*tab)->id;
}

records::TabId add_tab(const Standin& s, const records::WorkspaceId& ws, std::uint64_t pane, std::optional<std::string> cwd) {
  model::PaneSeed seed;
  seed.pane = pane;
  seed.cwd = std::move(cwd);
  return add_tab(s, ws, std::move(seed));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string short_of(const records::WorkspaceId& id) { return id.to_string().substr(0, 8); }

}  // namespace wexo::cli::testing
