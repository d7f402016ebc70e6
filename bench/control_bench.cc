// The control client's cost over a bare socket: one small request's round trip through
// ControlClient (request id, pending table, writer lock, reader thread, reply hand-over, JSON both
// ways) against an in-process echo server, beside a raw ping-pong of the same frames on a Unix
// socket; and eight threads sharing one control connection beside eight raw connections. The
// echo server is the same for both: it reads whatever has arrived and answers it in one write.
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "base/posix.h"
#include "clients/control_client.h"
#include "clients/frame_reader.h"
#include "protocol/control_frame.h"
#include "protocol/frame.h"

namespace {

using namespace wexo;
using namespace wexo::daemon;
using namespace wexo::daemon::control;

constexpr int kThreads = 8;

// The frames both sides exchange: a ping request and its pong, each built once.
struct Frames {
  Frame request = *ControlClientMsg{ControlClientMsg::Request{1, ControlRequest{request::Ping{}}}}.to_frame();
  Frame response = *ControlServerMsg{ControlServerMsg::Response{1, ControlReply{ReplyOk(std::in_place_index<ReplyOk::Pong>)}}}
                        .to_frame();
};
const Frames& frames() {
  static const Frames f;
  return f;
}

// A frame as it travels: header, then payload.
std::string frame_bytes(const Frame& f) {
  const auto len = static_cast<std::uint32_t>(f.payload.size());
  std::string out{static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
                  static_cast<char>(len >> 24), static_cast<char>(f.kind)};
  return out + f.payload;
}

std::pair<UniqueFd, UniqueFd> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Answers every request with the pong under the request's own id, until the client goes away.
// With `hello`, answers the handshake first.
std::thread echo_server(UniqueFd fd, bool hello) {
  return std::thread([fd = std::move(fd), hello] {
    ::prctl(PR_SET_NAME, "echo-server", 0, 0, 0);  // told apart from the callers in a profile
    if (hello) {
      if (!read_frame(fd.get())) return;
      ControlHelloOk ok;
      ok.control_version = CONTROL_VERSION;
      auto answer = ControlServerMsg{ControlServerMsg::HelloOk{ok}}.to_frame();
      if (!write_frame(fd.get(), answer->kind, answer->payload)) return;
    }
    // Answers every request that came in one read with one write.
    clients::FrameReader in(fd.get());
    const Frame& pong = frames().response;
    std::string out;
    for (;;) {
      auto frame = in.next();
      if (!frame) return;
      const std::size_t at = out.size();
      out += frame_bytes(pong);
      std::memcpy(out.data() + at + FRAME_HEADER, frame->payload.data(), 8);  // the request id
      if (in.has_frame()) continue;
      if (!send_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()))) return;
      out.clear();
    }
  });
}

// One raw connection: the client end and its echo server. The client writes each request
// with one send and reads each answer with one read, the least that a ping-pong can do.
struct RawPeer {
  UniqueFd client;
  std::thread server;
  std::optional<clients::FrameReader> in;
  RawPeer() {
    auto [c, s] = socket_pair();
    client = std::move(c);
    server = echo_server(std::move(s), false);
    in.emplace(client.get());
  }
  ~RawPeer() {
    client.reset();
    server.join();
  }
  void round_trip() {
    if (!write_frame(client.get(), frames().request.kind, frames().request.payload) || !in->next()) std::abort();
  }
};

// One control connection and its echo server.
struct ControlPeer {
  std::optional<ControlClient> client;
  std::thread server;
  ControlPeer() {
    auto [c, s] = socket_pair();
    server = echo_server(std::move(s), true);
    ControlHello hello;
    hello.client_token = "bench";
    client.emplace(*ControlClient::over_unix(std::move(c), hello, [](ControlEvent) {}));
  }
  ~ControlPeer() {
    client.reset();
    server.join();
  }
  void round_trip() {
    auto r = client->call_full(ControlRequest{request::Ping{}}, {});
    if (!r) std::abort();
    benchmark::DoNotOptimize(r->reply.index());
  }
};

void BM_ControlRoundTrip(benchmark::State& s) {
  ControlPeer peer;
  for (auto _ : s) peer.round_trip();
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_ControlRoundTrip)->UseRealTime();

void BM_RawPingPong(benchmark::State& s) {
  RawPeer peer;
  for (auto _ : s) peer.round_trip();
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

// Eight threads, one shared control connection (made by thread 0 before the start barrier).
std::unique_ptr<ControlPeer> g_shared;
void BM_ControlShared8(benchmark::State& s) {
  if (s.thread_index() == 0) g_shared = std::make_unique<ControlPeer>();
  for (auto _ : s) g_shared->round_trip();
  s.SetItemsProcessed(s.iterations());
  if (s.thread_index() == 0) g_shared.reset();
}
BENCHMARK(BM_ControlShared8)->Threads(kThreads)->UseRealTime();

// Eight threads, each with a raw connection of its own.
void BM_RawPingPong8(benchmark::State& s) {
  RawPeer peer;
  for (auto _ : s) peer.round_trip();
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_RawPingPong8)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter({{"BM_ControlRoundTrip", "BM_RawPingPong"}, {"BM_ControlShared8", "BM_RawPingPong8"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
