// Drives a running stand-in server for the idle and throughput benchmarks, over the control and
// pane sockets of the server that WEXO_CONFIG_DIR names. Not a benchmark itself.
//   standin_drive pane SECONDS      a pane that sleeps, in a tab of a new workspace; prints its id
//   standin_drive agent PANE STATUS an agent report for the pane in the agents-states answer
//   standin_drive clients N         returns once N control clients are past their handshake
//   standin_drive push COUNT EVENT  has the server push the event (its JSON) COUNT times to every
//                                   other control client; returns once they are all written
//   standin_drive lines COUNT LINE  writes LINE and a line feed COUNT times to standard output,
//                                   one write each, as the server writes one frame per event
//   standin_drive test REQUEST      sends a test request (its JSON, testing/server/test_hooks.h),
//                                   such as one that shapes the server's answers
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "clients/pane_client.h"
#include "local_server/housekeeping.h"
#include "protocol/control/control_frame.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"

namespace {

using namespace wexo;
namespace ctl = protocol::control;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "standin_drive: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r) {
  if (!r) die(r.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class Conn {
 public:
  Conn() : fd_(must(protocol::connect_to(must(local_server::control_socket_path())))) {
    ctl::ControlHello hello;
    hello.client_token = "standin-drive";
    send(must(ctl::ControlClientMsg{ctl::ControlClientMsg::Hello{hello}}.to_frame()));
    must(protocol::read_frame(fd_.get()));
  }
  ctl::ReplyOk call(ctl::ControlRequest request) {
    const std::uint64_t id = next_++;
    send(must(ctl::ControlClientMsg::for_call(id, std::move(request), {}).to_frame()));
    return reply(id);
  }
  // A request that only the stand-in understands, given as its JSON.
  ctl::ReplyOk call_test(std::string_view inner) {
    const std::string json = "{\"standin_test\":" + std::string(inner) + "}";
    const std::uint64_t id = next_++;
    std::string body;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((json.size() >> (8 * i)) & 0xff));
    body += json;
    send(protocol::Frame{ctl::CONTROL_REQUEST, body});
    return reply(id);
  }

 private:
  void send(const protocol::Frame& f) { must(protocol::write_frame(fd_.get(), f.kind, f.payload)); }
  ctl::ReplyOk reply(std::uint64_t id) {
    for (;;) {
      protocol::Frame f = must(protocol::read_frame(fd_.get()));
      auto msg = must(ctl::ControlServerMsg::from_frame(f.kind, std::move(f.payload)));
      auto* r = std::get_if<ctl::ControlServerMsg::Response>(&msg.msg);
      if (r == nullptr || r->req_id != id) continue;
      if (auto* e = std::get_if<ctl::WireError>(&r->reply)) die(e->msg);
      return std::get<ctl::ReplyOk>(std::move(r->reply));
    }
  }
  UniqueFd fd_;
  std::uint64_t next_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "pane" && argc == 3) {
    auto session = must(clients::PaneClient::local().spawn(
        {std::nullopt, {120, 30, 8, 16}, records::ShellSpec{"sleep", {argv[2]}, false}, std::nullopt, std::nullopt}));
    Conn c;
    auto ws = c.call(ctl::ControlRequest{ctl::request::WorkspaceCreate{"bench", std::nullopt}});
    model::PaneSeed seed;
    seed.pane = session.pane_id();
    c.call(ctl::ControlRequest{ctl::request::TabCreate{get<ctl::ReplyOk::WorkspaceTree>(ws)->id, std::nullopt,
                                                       seed, std::nullopt}});
    std::printf("%llu\n", static_cast<unsigned long long>(session.pane_id()));
    return 0;
  }
  if (what == "agent" && argc == 4) {
    Conn c;
    c.call_test(std::string(R"({"agent":{"pane_id":)") + argv[2] + R"(,"agent":"Claude","state":{"status":")" +
                argv[3] + R"("}}})");
    return 0;
  }
  if (what == "clients" && argc == 3) {
    Conn c;
    const auto want = std::strtoull(argv[2], nullptr, 10) + 1;  // this connection counts too
    while (get<ctl::ReplyOk::WatchId>(c.call_test(R"({"clients":null})")) < want) ::usleep(5'000);
    return 0;
  }
  if (what == "push" && argc == 4) {
    Conn c;
    c.call_test(std::string(R"({"push":)") + argv[3] + R"(,"count":)" + argv[2] + "}");
    return 0;
  }
  if (what == "test" && argc == 3) {
    Conn c;
    c.call_test(argv[2]);
    return 0;
  }
  if (what == "lines" && argc == 4) {
    const std::string line = std::string(argv[3]) + "\n";
    for (auto n = std::strtoull(argv[2], nullptr, 10); n > 0; --n) must(write_all(STDOUT_FILENO, line));
    return 0;
  }
  std::fprintf(stderr, "usage: standin_drive pane SECONDS | agent PANE STATUS | clients N | push COUNT EVENT | lines COUNT LINE | test REQUEST\n");
  return 2;
}
