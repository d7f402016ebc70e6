// wexo-server (stand-in): the per-machine server that the wexo client talks to, for tests on a
// machine without the real one. It runs real programs on real pseudo-terminals and keeps a real
// workspace layout in memory.
//
//   wexo-server --daemon [--config-dir DIR] [--adopt FD]
//
// The configuration directory comes from --config-dir, else WEXO_CONFIG_DIR, else ~/.config/wexo.
// In it the server takes the seat lock "daemon.lock" (an exclusive flock, holding its pid),
// writes "daemon.pid", appends to "wexo.log", and listens on the pane socket "daemon.sock" and
// the control socket "control.sock" (or their hashed fallbacks when the paths are too long;
// WEXO_CONTROL_SOCK names the control socket outright). A held seat makes it refuse to start
// with exit status 1. SIGTERM, SIGINT and the pane protocol's shutdown request stop it: panes are
// hung up, the sockets and the pid record removed.
//
// WEXO_STANDIN_FAULT=<mode> makes every answer to a request misbehave (hellos stay correct):
//   garbage          the answer's frame carries bytes that do not decode
//   oversize         a frame header announcing more than 64 MiB, then the connection closes
//   truncated        a frame whose content is cut short (half its JSON, or a body whose JSON
//                    length runs past the payload)
//   wrong-kind       a well-formed answer of another kind than the request asks for
//   unknown-id       a control answer under a request id that nobody used
//   stall            requests are read and never answered
//   close-mid-reply  the header and half the payload, then the connection closes
//   second-hello     a control answer followed by a second HELLO_OK
//
// WEXO_STANDIN_STALL and WEXO_STANDIN_REORDER change which control answers go out and in what
// order (see control_conn.cc).
// WEXO_STANDIN_HANDOFF=1 lets it restart in place (handoff.h): --adopt FD is how a server starts
// its successor, which takes over what the state read from FD names; "standin-links.json" in the
// configuration directory gives it links to other stand-ins (links.h).
// Control requests of the form {"standin_test": ...}, which only tests send, set agent reports,
// push events, replace parts of process reports, set the size a pane's replay reports
// (test_hooks.h) and switch on faults of the pane connections (pane_faults.h).
// WEXO_STANDIN_CONTROL=N and WEXO_STANDIN_PROTOCOL=N make its hello answer claim other control
// and pane-protocol versions; "standin-agents.json" gives it agent states and agent panes
// (agents.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/log.h"
#include "base/uuid.h"
#include "handoff.h"
#include "local_server/housekeeping.h"
#include "panes.h"
#include "protocol/control/control_frame.h"
#include "protocol/frame.h"
#include "protocol/socket_path.h"
#include "server.h"
#include "settings/config_dir.h"

namespace wexo::standin {
namespace {

namespace fs = std::filesystem;

int g_wake_write = -1;
std::atomic<bool> g_stop{false};
const auto g_started = std::chrono::steady_clock::now();

constexpr std::pair<std::string_view, Fault> kFaults[] = {
    {"garbage", Fault::Garbage},       {"oversize", Fault::Oversize},
    {"truncated", Fault::Truncated},   {"wrong-kind", Fault::WrongKind},
    {"unknown-id", Fault::UnknownId},  {"stall", Fault::Stall},
    {"close-mid-reply", Fault::CloseMidReply}, {"second-hello", Fault::SecondHello},
};

std::string header(std::uint32_t len, std::uint8_t kind) {
  std::string h(protocol::kFrameHeader, '\0');
  for (int i = 0; i < 4; ++i) h[static_cast<std::size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xff);
  h[4] = static_cast<char>(kind);
  return h;
}

// ---- log ----

struct LogFile {
  std::mutex mu;
  std::FILE* file = nullptr;
};

LogFile& log_file() {
  static LogFile f;
  return f;
}

void open_log(const fs::path& dir) {
  LogFile& lf = log_file();
  lf.file = std::fopen((dir / "wexo.log").c_str(), "ae");
  if (!lf.file) return;
  log::set_sink([](const log::Record& r) {
    LogFile& f = log_file();
    std::lock_guard lock(f.mu);
    const auto now = std::chrono::system_clock::now();
    std::fprintf(f.file, "%s %s %.*s: %s\n",
                 fmt::format("{:%Y-%m-%dT%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(now)).c_str(),
                 std::string(log::level_name(r.level)).c_str(), static_cast<int>(r.target.size()), r.target.data(),
                 r.message.c_str());
    std::fflush(f.file);
  });
}

// ---- seat and records ----

// Takes the seat: an exclusive lock on "daemon.lock" that lives as long as the process, with the
// pid written into the file for whoever wants to know who holds it. A successor is given the
// predecessor's descriptor, whose lock it holds already.
Result<UniqueFd> take_seat(const fs::path& dir, std::optional<int> inherited) {
  const fs::path path = dir / local_server::kSeatLockFile;
  UniqueFd fd;
  if (inherited) {
    fd = UniqueFd(*inherited);
    WEXO_TRY_VOID(set_cloexec(fd.get()));
  } else {
    fd = WEXO_TRY(open_fd(path.c_str(), O_RDWR | O_CREAT, 0600));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    std::string holder;
    std::ifstream(path) >> holder;
    if (e == EWOULDBLOCK)
      return fail(ErrorKind::AlreadyExists,
                  fmt::format("the server seat {} is held by pid {}", path.string(), holder.empty() ? "?" : holder));
    return fail(Error::os(e).context(fmt::format("could not lock {}", path.string())));
  }
  if (::ftruncate(fd.get(), 0) != 0) return fail(Error::last_os());
  WEXO_TRY_VOID(write_all(fd.get(), fmt::format("{}\n", ::getpid())));
  return fd;
}

Result<void> write_pid_record(const fs::path& dir) {
  std::ofstream out(dir / local_server::kPidRecordFile, std::ios::trunc);
  out << ::getpid() << '\n';
  if (!out) return fail(ErrorKind::Other, "could not write the pid record");
  return {};
}

// A listening socket at `path`; a successor's is the one it inherited.
Result<UniqueFd> listen_on(const fs::path& path, std::optional<int> inherited) {
  if (inherited) {
    UniqueFd fd(*inherited);
    WEXO_TRY_VOID(set_cloexec(fd.get()));
    return fd;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path))
    return fail(ErrorKind::InvalidInput, fmt::format("socket path {} is too long", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::last_os());
  // The seat is ours, so a socket file left behind belongs to a server that is gone.
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return fail(Error::last_os().context(fmt::format("could not bind {}", path.string())));
  if (::listen(fd.get(), 64) != 0) return fail(Error::last_os());
  return fd;
}

void on_signal(int) { request_shutdown(); }

struct Options {
  bool daemon = false;
  std::optional<fs::path> config_dir;
  std::optional<int> adopt;  // the descriptor of a hand-over's state
};

Result<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--daemon") {
      o.daemon = true;
    } else if (a == "--config-dir" && i + 1 < argc) {
      o.config_dir = fs::path(argv[++i]);
    } else if (a.starts_with("--config-dir=")) {
      o.config_dir = fs::path(a.substr(13));
    } else if (a == "--adopt" && i + 1 < argc) {
      const std::string_view n = argv[++i];
      int fd = -1;
      if (auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), fd); ec != std::errc() || end != n.data() + n.size() || fd < 0)
        return fail(ErrorKind::InvalidInput, fmt::format("--adopt takes a descriptor number, not {}", n));
      o.adopt = fd;
    } else {
      return fail(ErrorKind::InvalidInput, fmt::format("unknown argument {}", a));
    }
  }
  if (!o.daemon) return fail(ErrorKind::InvalidInput, "usage: wexo-server --daemon [--config-dir DIR]");
  return o;
}

int run(int argc, char** argv) {
  auto opts = parse_args(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "wexo-server: %s\n", opts.error().to_string().c_str());
    return 2;
  }
  if (opts->config_dir) settings::set_config_dir_override(*opts->config_dir);
  auto dir = settings::config_dir();
  if (!dir) {
    std::fprintf(stderr, "wexo-server: no configuration directory (set WEXO_CONFIG_DIR or HOME)\n");
    return 1;
  }
  std::error_code ec;
  if (fs::create_directories(*dir, ec); ec) {
    std::fprintf(stderr, "wexo-server: could not create the configuration directory '%s': %s\n", dir->c_str(),
                 ec.message().c_str());
    return 1;
  }
  open_log(*dir);

  // A successor reads what it takes over first: the descriptors that it names among the rest.
  std::optional<handoff::State> adopted;
  if (opts->adopt) {
    auto state = handoff::read_state(*opts->adopt);
    if (!state) {
      log::error(kLogTarget, "could not take over: {}", state.error().to_string());
      std::fprintf(stderr, "wexo-server: could not take over: %s\n", state.error().to_string().c_str());
      return 1;
    }
    adopted = std::move(*state);
  }
  const auto inherited = [&](std::int32_t handoff::Endpoints::*fd) {
    return adopted ? std::optional<int>(adopted->endpoints.*fd) : std::nullopt;
  };

  auto seat = take_seat(*dir, inherited(&handoff::Endpoints::seat));
  if (!seat) {
    log::error(kLogTarget, "refusing to start: {}", seat.error().to_string());
    std::fprintf(stderr, "wexo-server: refusing to start: %s\n", seat.error().to_string().c_str());
    return 1;
  }
  const fs::path pane_path = protocol::pane_socket_path_in(*dir, protocol::SocketEnv::current());
  auto control_path = local_server::control_socket_path();
  auto fail_start = [](const Error& e) {
    log::error(kLogTarget, "could not start: {}", e.to_string());
    std::fprintf(stderr, "wexo-server: %s\n", e.to_string().c_str());
    return 1;
  };
  if (!control_path) return fail_start(control_path.error());
  // The records and the log line come before the sockets: a client that can connect finds them.
  if (auto r = write_pid_record(*dir); !r) return fail_start(r.error());
  if (auto r = panes::prepare(*dir); !r) return fail_start(r.error());
  if (adopted) {
    adopt_layout(std::move(adopted->layout));
    if (auto r = panes::adopt(std::move(adopted->panes)); !r) return fail_start(r.error());
  }
  log::info(kLogTarget, "started (pid {}, build {}, instance {}); pane socket {}, control socket {}", ::getpid(),
            kBuild, instance(), pane_path.string(), control_path->string());
  auto pane_listener = listen_on(pane_path, inherited(&handoff::Endpoints::pane_listener));
  auto control_listener = pane_listener ? listen_on(*control_path, inherited(&handoff::Endpoints::control_listener))
                                        : Result<UniqueFd>(UniqueFd());
  if (!pane_listener || !control_listener) {
    fs::remove(*dir / local_server::kPidRecordFile, ec);
    ::unlink(pane_path.c_str());
    return fail_start(!pane_listener ? pane_listener.error() : control_listener.error());
  }
  auto wake = make_pipe();
  if (!wake) return fail_start(wake.error());
  g_wake_write = wake->write.get();
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);

  if (fault() != Fault::None) log::warn(kLogTarget, "fault mode {} is on", std::getenv("WEXO_STANDIN_FAULT"));

  pollfd fds[3] = {{pane_listener->get(), POLLIN, 0}, {control_listener->get(), POLLIN, 0}, {wake->read.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kLogTarget, "poll failed: {}", Error::last_os().to_string());
      break;
    }
    if (fds[2].revents) {
      char drained[64];
      [[maybe_unused]] auto n = ::read(wake->read.get(), drained, sizeof drained);
      if (g_stop) break;
      if (auto exe = handoff::take_pending()) {
        // Returns only when the successor could not be exec'd: this server goes on as it was.
        const Error e = handoff::hand_over(*exe, *dir, {seat->get(), pane_listener->get(), control_listener->get()});
        log::error(kLogTarget, "could not hand over to {}: {}; serving on", exe->string(), e.to_string());
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      UniqueFd conn(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      std::thread(i == 0 ? serve_pane : serve_control, std::move(conn)).detach();
    }
  }

  log::info(kLogTarget, "shutting down");
  // Nobody may connect once the shutdown has begun: the sockets go first.
  pane_listener->reset();
  control_listener->reset();
  ::unlink(pane_path.c_str());
  ::unlink(control_path->c_str());
  panes::kill_all();
  fs::remove(*dir / local_server::kPidRecordFile, ec);
  log::info(kLogTarget, "stopped");
  seat->reset();
  // Connection threads may still be blocked in reads; the process ends without waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

Fault fault() {
  static const Fault f = [] {
    const char* v = std::getenv("WEXO_STANDIN_FAULT");
    return v ? parse_fault(v).value_or(Fault::None) : Fault::None;
  }();
  return f;
}

std::optional<Fault> parse_fault(std::string_view name) {
  for (const auto& [n, f] : kFaults)
    if (n == name) return f;
  return std::nullopt;
}

void Peer::TurnLock::lock() {
  std::unique_lock lock(mu_);
  const std::uint64_t mine = next_++;
  turn_.wait(lock, [&] { return serving_ == mine; });
}

void Peer::TurnLock::unlock() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  turn_.notify_all();
}

Result<void> Peer::send(std::uint8_t kind, std::string_view payload) {
  std::lock_guard lock(write_mu_);
  if (gone_) return fail(ErrorKind::ConnectionReset, "the peer has gone");
  auto r = protocol::write_frame(fd_.get(), kind, payload);
  if (!r) gone_ = true;
  return r;
}

Result<void> Peer::send_raw(std::string_view bytes) {
  std::lock_guard lock(write_mu_);
  return send_all(fd_.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Peer::hold(const std::function<void(int fd)>& write) {
  std::lock_guard lock(write_mu_);
  write(fd_.get());
}

void Peer::hang_up() {
  gone_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

bool commit_reply_fault(Peer& peer, std::uint8_t kind, std::string_view payload) {
  switch (fault()) {
    case Fault::Garbage:
      (void)peer.send(kind, std::string("\x00\xffgarbage\x01", 10));
      return true;
    case Fault::Oversize:
      (void)peer.send_raw(header(protocol::MAX_FRAME + 1, kind));
      peer.hang_up();
      return true;
    case Fault::Truncated:
      // A body kind keeps its 12-byte header, whose JSON length now runs past the payload.
      (void)peer.send(kind, payload.substr(0, std::max<std::size_t>(payload.size() / 2, std::min<std::size_t>(payload.size(), 12))));
      return true;
    case Fault::CloseMidReply:
      (void)peer.send_raw(header(static_cast<std::uint32_t>(payload.size()), kind) +
                          std::string(payload.substr(0, payload.size() / 2)));
      peer.hang_up();
      return true;
    case Fault::Stall: return true;
    default: return false;
  }
}

void request_shutdown() {
  g_stop = true;
  wake_main_loop();
}

void wake_main_loop() {
  if (g_wake_write >= 0) {
    const char c = 'x';
    [[maybe_unused]] auto n = ::write(g_wake_write, &c, 1);
  }
}

const std::string& instance() {
  static const std::string id = Uuid::new_v4().to_string();
  return id;
}

std::uint64_t uptime_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_started).count());
}

}  // namespace wexo::standin

int main(int argc, char** argv) { return wexo::standin::run(argc, argv); }
