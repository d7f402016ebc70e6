// The control client's cost over a bare socket: one small request's round trip through
// ControlMux (request id, pending table, writer lock, reader thread, reply hand-over, JSON both
// ways) against an in-process echo server, beside a raw ping-pong of the same frames on a Unix
// socket; and eight threads sharing one control connection beside eight raw connections. The
// echo server is the same for both: it reads whatever has arrived and answers it in one write.
// The eight raw connections have a server thread each, where the shared connection has one; the
// same eight raw connections answered by a single server thread show what that one thread allows.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "base/posix.h"
#include "clients/control_mux.h"
#include "clients/frame_reader.h"
#include "protocol/control/control_frame.h"
#include "protocol/frame.h"

namespace {

using namespace wexo;
using namespace wexo::clients;
using namespace wexo::protocol;
using namespace wexo::protocol::control;

constexpr int kThreads = 8;

// The processor time of the whole process (callers, reader, servers) in microseconds.
double process_cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs the round trips of one benchmark thread and reports, besides the rate, the process's
// processor time per round trip (all threads, servers and reader included): a figure that a busy
// machine disturbs far less than the rate. Thread 0 keeps it, from its first round trip (past the
// start barrier) to its last, over every thread's round trips.
template <class RoundTrip>
void round_trips(benchmark::State& s, RoundTrip round_trip) {
  double start = -1;
  for (auto _ : s) {
    if (start < 0 && s.thread_index() == 0) start = process_cpu_us();
    round_trip();
  }
  s.SetItemsProcessed(s.iterations());
  if (s.thread_index() == 0)
    s.counters["cpu_us_per_call"] = (process_cpu_us() - start) / static_cast<double>(s.iterations() * s.threads());
}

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

// Answers the requests of one read (waiting for it) with the pong under each request's own id,
// all in one write; false once the client has gone.
bool answer_one_read(clients::FrameReader& in, int fd, std::string& out) {
  const Frame& pong = frames().response;
  out.clear();
  do {
    auto frame = in.next();
    if (!frame) return false;
    const std::size_t at = out.size();
    out += frame_bytes(pong);
    std::memcpy(out.data() + at + kFrameHeader, frame->payload.data(), 8);  // the request id
  } while (in.ready());
  return send_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())).has_value();
}

// Answers every request until the client goes away. With `hello`, answers the handshake first.
std::thread echo_server(UniqueFd fd, bool hello) {
  return std::thread([fd = std::move(fd), hello] {
    ::prctl(PR_SET_NAME, "echo-server", 0, 0, 0);  // told apart from the callers in a profile
    if (hello) {
      if (!read_frame(fd.get())) return;
      ControlHelloOk ok;
      ok.control_version = kControlVersion;
      auto answer = ControlServerMsg{ControlServerMsg::HelloOk{ok}}.to_frame();
      if (!write_frame(fd.get(), answer->kind, answer->payload)) return;
    }
    clients::FrameReader in(fd.get());
    std::string out;
    while (answer_one_read(in, fd.get(), out)) {
    }
  });
}

// One server thread for many connections, as the one connection's server is: it waits for any
// of them and answers each that has something, the same way, until every client has gone.
std::thread shared_echo_server(std::vector<UniqueFd> fds) {
  return std::thread([fds = std::move(fds)] {
    ::prctl(PR_SET_NAME, "echo-server", 0, 0, 0);
    std::vector<pollfd> polled;
    std::vector<clients::FrameReader> ins;
    for (const UniqueFd& fd : fds) {
      polled.push_back({fd.get(), POLLIN, 0});
      ins.emplace_back(fd.get());
    }
    std::string out;
    for (std::size_t open = fds.size(); open > 0;) {
      if (::poll(polled.data(), polled.size(), -1) < 0) return;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        if (!answer_one_read(ins[i], polled[i].fd, out)) {
          polled[i].fd = -1;  // gone: no longer polled
          --open;
        }
      }
    }
  });
}

// The client end of one raw connection. It writes each request with one send and reads each
// answer with one read, the least that a ping-pong can do.
struct RawClient {
  UniqueFd fd;
  clients::FrameReader in;
  explicit RawClient(UniqueFd f) : fd(std::move(f)), in(fd.get()) {}
  void round_trip() {
    if (!write_frame(fd.get(), frames().request.kind, frames().request.payload) || !in.next()) std::abort();
  }
};

// One raw connection and its echo server.
struct RawPeer {
  std::optional<RawClient> client;
  std::thread server;
  RawPeer() {
    auto [c, s] = socket_pair();
    client.emplace(std::move(c));
    server = echo_server(std::move(s), false);
  }
  ~RawPeer() {
    client.reset();
    server.join();
  }
  void round_trip() { client->round_trip(); }
};

// Raw connections that one server thread answers (made by thread 0 before the start barrier).
struct RawPool {
  std::vector<RawClient> clients;
  std::thread server;
  explicit RawPool(int n) {
    std::vector<UniqueFd> ends;
    clients.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      auto [c, s] = socket_pair();
      clients.emplace_back(std::move(c));
      ends.push_back(std::move(s));
    }
    server = shared_echo_server(std::move(ends));
  }
  ~RawPool() {
    clients.clear();
    server.join();
  }
};

// One control connection and its echo server.
struct ControlPeer {
  std::optional<ControlMux> client;
  std::thread server;
  ControlPeer() {
    auto [c, s] = socket_pair();
    server = echo_server(std::move(s), true);
    ControlHello hello;
    hello.client_token = "bench";
    client.emplace(*ControlMux::over_unix(std::move(c), hello, [](ControlEvent) {}));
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
  round_trips(s, [&] { peer.round_trip(); });
}
BENCHMARK(BM_ControlRoundTrip)->UseRealTime();

void BM_RawPingPong(benchmark::State& s) {
  RawPeer peer;
  round_trips(s, [&] { peer.round_trip(); });
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

// Eight threads, one shared control connection (made by thread 0 before the start barrier).
std::unique_ptr<ControlPeer> g_shared;
void BM_ControlShared8(benchmark::State& s) {
  if (s.thread_index() == 0) g_shared = std::make_unique<ControlPeer>();
  round_trips(s, [] { g_shared->round_trip(); });
  if (s.thread_index() == 0) g_shared.reset();
}
BENCHMARK(BM_ControlShared8)->Threads(kThreads)->UseRealTime();

// Eight threads, each with a raw connection of its own.
void BM_RawPingPong8(benchmark::State& s) {
  RawPeer peer;
  round_trips(s, [&] { peer.round_trip(); });
}
BENCHMARK(BM_RawPingPong8)->Threads(kThreads)->UseRealTime();

// Eight threads, each with a raw connection of its own, all answered by one server thread: what
// the one connection's single server thread could give eight callers without any multiplexing.
std::unique_ptr<RawPool> g_pool;
void BM_RawPingPong8OneServer(benchmark::State& s) {
  if (s.thread_index() == 0) g_pool = std::make_unique<RawPool>(kThreads);
  round_trips(s, [&] { g_pool->clients[static_cast<std::size_t>(s.thread_index())].round_trip(); });
  if (s.thread_index() == 0) g_pool.reset();
}
BENCHMARK(BM_RawPingPong8OneServer)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter({{"BM_ControlRoundTrip", "BM_RawPingPong"},
                                 {"BM_ControlShared8", "BM_RawPingPong8"},
                                 {"BM_RawPingPong8OneServer", "BM_RawPingPong8"},
                                 {"BM_ControlShared8", "BM_RawPingPong8OneServer"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
