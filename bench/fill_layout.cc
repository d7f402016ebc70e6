// Lays out a running server for the listing benchmarks: W workspaces of T one-pane tabs each,
// over the control socket of the server that WEXO_CONFIG_DIR names.
//   fill_layout W T
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/control_connection.h"

int main(int argc, char** argv) {
  using namespace wexo;
  namespace ctl = protocol::control;
  if (argc != 3) {
    std::fprintf(stderr, "usage: fill_layout WORKSPACES TABS\n");
    return 2;
  }
  const int workspaces = std::atoi(argv[1]), tabs = std::atoi(argv[2]);
  ctl::ControlHello hello;
  hello.client_token = "fill-layout";
  auto conn = clients::ControlConnection::connect(hello, clients::EventUse::Ignore);
  if (!conn) {
    std::fprintf(stderr, "fill_layout: %s\n", conn.error().to_string().c_str());
    return 1;
  }
  std::uint64_t pane = 1;
  for (int w = 0; w < workspaces; ++w) {
    auto created = conn->request(ctl::ControlRequest{ctl::request::WorkspaceCreate{"ws" + std::to_string(w), std::nullopt}});
    auto* ws = created ? get_if<ctl::ReplyOk::WorkspaceTree>(&*created) : nullptr;
    if (ws == nullptr) {
      std::fprintf(stderr, "fill_layout: no workspace created\n");
      return 1;
    }
    for (int t = 0; t < tabs; ++t) {
      model::PaneSeed seed;
      seed.pane = pane++;
      seed.cwd = "/home/me/src/project-" + std::to_string(t);
      auto tab = conn->request(ctl::ControlRequest{ctl::request::TabCreate{(*ws)->id, std::nullopt, seed, std::nullopt}});
      if (!tab) {
        std::fprintf(stderr, "fill_layout: %s\n", tab.error().to_string().c_str());
        return 1;
      }
    }
  }
  return 0;
}
