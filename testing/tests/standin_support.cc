/*
 * Runs the server as a child process on a given directory and speaks both of its protocols over
 * Unix sockets. A test starts the process, calls wait_ready until both sockets accept, and then
 * connects. Pane messages go through the free send and recv, while ControlConn does a handshake
 * first and then matches replies to request ids, setting aside events that arrive in between. One
 * hang guard bounds both the polling for the process and each blocking receive.
 */
#include "standin_support.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "protocol/frame.h"

extern char** environ;

namespace wexo::standin::testing {

namespace {

// Only against hangs: nothing in these tests should come near it.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds(60));

const fs::path kServerExe = fs::path(WEXO_BIN_DIR) / "testing" / "wexo-server";

}  // namespace

const fs::path& server_exe() { return kServerExe; }

ScratchDir::ScratchDir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/wsi-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ServerProcess ServerProcess::start(const fs::path& dir, std::vector<std::string> env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // The test's own settings, such as the WEXO_CONFIG_DIR that the reaping tests set, must not
    // reach the server; it gets only the WEXO_ entries passed in env.
    if (v.starts_with("WEXO_")) continue;
    envs.emplace_back(v);
  }
  for (auto& e : env) envs.push_back(std::move(e));
  std::vector<std::string> args{kServerExe.string(), "--daemon", "--config-dir", dir.string()};
  // These point into the strings of args and envs, so neither vector may change from here on.
  // Everything is built before the fork because a child forked from a threaded process may not
  // safely allocate.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return ServerProcess(pid, dir);
}

ServerProcess::~ServerProcess() {
  // Nothing is left to do for a moved-from object or a process already collected.
  if (pid_ <= 0) return;
  terminate();
  wait_exit();
}

void ServerProcess::terminate() {
  // The check matters: kill with pid -1 would signal every process the test may signal.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool ServerProcess::wait_ready() {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once collected, the pid may be reused by the system, so it is forgotten and never
      // signalled or waited for again.
      pid_ = -1;
      return false;
    }
    if (connect_to(dir_ / "daemon.sock") && connect_to(dir_ / "control.sock")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<int> ServerProcess::wait_exit() {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Death by a signal is reported as a shell does: SIGTERM (15) gives 143, which cannot be
      // taken for a clean exit with 0.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  return std::nullopt;
}

Result<UniqueFd> connect_to(const fs::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::last_os());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the spared last byte keep the path terminated. A scratch path such as
  // /tmp/wsi-XXXXXX/daemon.sock takes 27 bytes, well within sun_path.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return fail(Error::last_os());
  guard_reads(fd.get());
  return fd;
}

void guard_reads(int fd) {
  timeval tv{};
  // Whole seconds only, and the value must not come out as zero, which would mean no time limit.
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kHangGuard).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

Result<void> send(int fd, const protocol::ClientMsg& msg) { return msg.encode(fd); }

Result<protocol::DaemonMsg> recv(int fd) {
  protocol::Frame f = WEXO_TRY(protocol::read_frame(fd));
  return protocol::DaemonMsg::from_frame(f.kind, std::move(f.payload));
}

Result<ControlConn> ControlConn::open(const fs::path& dir, protocol::control::ControlHello hello) {
  using namespace protocol::control;
  ControlConn c;
  c.fd_ = WEXO_TRY(connect_to(dir / "control.sock"));
  protocol::Frame hello_frame = WEXO_TRY(ControlClientMsg{ControlClientMsg::Hello{std::move(hello)}}.to_frame());
  WEXO_TRY_VOID(protocol::write_frame(c.fd(), hello_frame.kind, hello_frame.payload));
  // Read directly rather than through reply_to, so anything but HELLO_OK as the first message,
  // even an event, fails the handshake.
  ControlServerMsg answer = WEXO_TRY(c.recv());
  auto* ok = std::get_if<ControlServerMsg::HelloOk>(&answer.msg);
  if (!ok) return fail(ErrorKind::InvalidData, "the handshake was not answered with HELLO_OK");
  c.hello_ok_ = ok->hello_ok;
  return c;
}

Result<protocol::control::ControlServerMsg> ControlConn::recv() {
  protocol::Frame f = WEXO_TRY(protocol::read_frame(fd()));
  return protocol::control::ControlServerMsg::from_frame(f.kind, std::move(f.payload));
}

Result<protocol::control::ControlReply> ControlConn::call(protocol::control::ControlRequest request, std::string blob) {
  using namespace protocol::control;
  // Ids are counted per connection and shared with call_json, so no two requests on it carry the
  // same one.
  const std::uint64_t id = next_id_++;
  protocol::Frame f = WEXO_TRY(ControlClientMsg::for_call(id, std::move(request), blob).to_frame());
  WEXO_TRY_VOID(protocol::write_frame(fd(), f.kind, f.payload));
  return reply_to(id);
}

Result<protocol::control::ControlReply> ControlConn::call_json(std::string_view request_json) {
  const std::uint64_t id = next_id_++;
  // A body: the request id and the JSON length, both little-endian, then the JSON.
  std::string body;
  // With id 1 and 300 bytes of JSON, the header is 01 and seven zero bytes, then 2c 01 00 00.
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
  const auto len = static_cast<std::uint32_t>(request_json.size());
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
  body.append(request_json);
  WEXO_TRY_VOID(protocol::write_frame(fd(), protocol::control::CONTROL_REQUEST, body));
  return reply_to(id);
}

Result<protocol::control::ControlReply> ControlConn::reply_to(std::uint64_t id) {
  using namespace protocol::control;
  for (;;) {
    ControlServerMsg m = WEXO_TRY(recv());
    if (auto* e = std::get_if<ControlServerMsg::Event>(&m.msg)) {
      events_.push_back(std::move(e->event));
      continue;
    }
    if (auto* r = std::get_if<ControlServerMsg::Response>(&m.msg)) {
      // Each call waits for its reply before returning, so no other request should be outstanding
      // and a different id is an error, not something to skip.
      if (r->req_id != id) return fail(ErrorKind::InvalidData, "a reply under another request id");
      return std::move(r->reply);
    }
    if (auto* r = std::get_if<ControlServerMsg::ResponseBlob>(&m.msg)) {
      if (r->req_id != id) return fail(ErrorKind::InvalidData, "a reply under another request id");
      return std::move(r->reply);
    }
    return fail(ErrorKind::InvalidData, "a second HELLO_OK");
  }
}

Result<protocol::control::ControlEvent> ControlConn::next_event() {
  using namespace protocol::control;
  // Events set aside during earlier calls come first, which keeps them in order of arrival.
  if (!events_.empty()) {
    ControlEvent e = std::move(events_.front());
    events_.erase(events_.begin());
    return e;
  }
  ControlServerMsg m = WEXO_TRY(recv());
  if (auto* e = std::get_if<ControlServerMsg::Event>(&m.msg)) return std::move(e->event);
  return fail(ErrorKind::InvalidData, "expected an event");
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
  // from an empty one.
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace wexo::standin::testing
