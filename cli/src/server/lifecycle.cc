#include "server/lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/child.h"
#include "base/debug.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "clients/pane_client.h"
#include "local_server/housekeeping.h"
#include "local_server/server_stop.h"
#include "output_writer.h"
#include "protocol/pane/pane_connect.h"
#include "server/probe.h"
#include "settings/config_dir.h"

namespace wexo::cli::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kProbeInterval = 50ms;
constexpr auto kStartPatience = 10s;
constexpr auto kHandoffReturn = 10s;
constexpr std::string_view kExeName = "wexo-server";
constexpr std::size_t kLogLines = 40;
// How many of the sessions that a refused restart would have ended it names.
constexpr std::size_t kNamedSessions = 10;
// What is kept of one log line: the server's lines take some hundred bytes.
constexpr std::size_t kLogLineBytes = 64 * 1024;

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

// The path as text, invalid UTF-8 replaced.
std::string lossy(const fs::path& p) { return unicode::lossy(p.native()); }
// The path as a line of text shows it: invalid UTF-8 replaced, control characters (a line feed
// too) escaped.
std::string shown(const fs::path& p) { return escape_controls(p.native()); }

json::Object object(std::initializer_list<std::pair<std::string_view, json::Value>> entries) {
  json::Object o;
  for (const auto& [k, v] : entries) o.insert(std::string(k), v);
  return o;
}

// How many bytes at the end of `block` begin a character that the next block may complete: a
// character takes at most four bytes, so its start lies in the last three, and any byte but a
// continuation byte starts one.
std::size_t unfinished_character(std::string_view block) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, block.size()); ++back) {
    const std::string_view tail = block.substr(block.size() - back);
    if ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) continue;
    const unicode::Decoded d = unicode::decode_one(tail);
    return !d.scalar && d.length == back ? back : 0;
  }
  return 0;
}

// The last `kLogLines` lines of the log (a carriage return before a line feed dropped, text after
// the last line feed a line of its own, each ill-formed UTF-8 sequence one U+FFFD), or none when
// the file cannot be read. The log is read in blocks, decoded as it goes, and only the last lines
// are held, each up to `kLogLineBytes`, so that a log of any size costs the same memory.
std::optional<std::vector<std::string>> log_tail(const fs::path& path) {
  auto fd = open_regular(path.c_str());
  if (!fd) return std::nullopt;
  // One slot more than the lines kept: the line being read.
  std::vector<std::string> ring(kLogLines + 1);
  std::size_t current = 0, complete = 0;
  bool cut = false;     // the current line lost bytes past the slot's room
  bool started = false; // the current line has begun (text after a final line feed is no line)
  const auto end_line = [&] {
    std::string& line = ring[current];
    if (!cut && line.ends_with('\r')) line.pop_back();
    if (cut || line.size() > kLogLineBytes) {
      // Cut before the first byte that does not fit, and back to where a character starts.
      std::size_t at = std::min(line.size(), kLogLineBytes);
      while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
      line.resize(at);
      line += "…";
    }
    current = (current + 1) % ring.size();
    ring[current].clear();
    ++complete;
    cut = started = false;
  };

  // Text, valid or not, onto the lines: each ill-formed sequence becomes U+FFFD.
  const auto take = [&](std::string_view bytes) {
    std::string decoded;
    if (!unicode::is_valid_utf8(bytes)) bytes = decoded = unicode::lossy(bytes);
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, nl);
      std::string& line = ring[current];
      // One byte over the room tells a line that only a carriage return makes too long.
      const std::size_t room = kLogLineBytes + 1 - std::min(line.size(), kLogLineBytes + 1);
      line.append(piece.substr(0, room));
      cut = cut || piece.size() > room;
      started = true;
      if (nl == std::string_view::npos) break;
      end_line();
      bytes.remove_prefix(nl + 1);
    }
  };

  // A character that a block's end cuts is decoded with the next block: it waits at the buffer's
  // start.
  char buf[4 + 65536];
  std::size_t pending = 0;
  for (;;) {
    auto n = read_some(fd->get(), std::span(reinterpret_cast<std::uint8_t*>(buf) + pending, sizeof buf - pending));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    const std::string_view block(buf, pending + *n);
    const std::size_t whole = block.size() - unfinished_character(block);
    take(block.substr(0, whole));
    pending = block.size() - whole;
    std::memmove(buf, block.data() + whole, pending);
  }
  // The file ends inside a character: what there is of it is one ill-formed sequence.
  take(std::string_view(buf, pending));
  if (started) end_line();
  std::vector<std::string> out;
  const std::size_t count = std::min(complete, kLogLines);
  for (std::size_t i = count; i > 0; --i) out.push_back(std::move(ring[(current + ring.size() - i) % ring.size()]));
  return out;
}

// A started server's standard error is a file in memory: what a server that cannot start writes
// there says why. A server that does start keeps it for as long as it runs, so it must cost it
// nothing: it never fills a pipe that nobody reads, never breaks one whose reader has gone, and
// holds at most this much (its pages are taken only as they are written); writes past that fail,
// as to a full disk.
constexpr std::size_t kStderrRoom = 1 << 20;
// What is read back of it, from its end: enough for its last lines.
constexpr std::size_t kStderrShown = 4096;
// The lines shown of it, and how much of each.
constexpr std::size_t kStderrLines = 3;
constexpr std::size_t kStderrLineBytes = 300;

// The memory file for a server's standard error, or none where it cannot be made: the server then
// writes to the null device, as a server always did.
UniqueFd stderr_file() {
  UniqueFd fd(::memfd_create("wexo-server-stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return {};
  if (::ftruncate(fd.get(), kStderrRoom) != 0 ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return {};
  return fd;
}

// The last lines that the server wrote to its standard error, as one line of ours: up to
// kStderrLines, each escaped and cut, " / " between them; empty when it wrote nothing.
std::string what_it_wrote(int fd) {
  // The server's descriptor is a copy of this one: they share the offset at which it writes.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end <= 0) return {};
  const std::size_t size = std::min(static_cast<std::size_t>(end), kStderrRoom);
  const std::size_t from = size > kStderrShown ? size - kStderrShown : 0;
  std::string bytes(size - from, '\0');
  ssize_t n;
  while ((n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from))) < 0 && errno == EINTR) {
  }
  if (n <= 0) return {};
  bytes.resize(static_cast<std::size_t>(n));
  std::string_view rest = bytes;
  // Read from the middle, the first line may be a part of one: it is left out.
  if (from > 0) rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
  std::vector<std::string> lines;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string line = unicode::lossy(rest.substr(0, nl));
    if (!unicode::trim(line).empty()) lines.push_back(quote_line(unicode::trim(line), kStderrLineBytes));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  std::string out;
  for (std::size_t i = lines.size() > kStderrLines ? lines.size() - kStderrLines : 0; i < lines.size(); ++i)
    out += (out.empty() ? "" : " / ") + lines[i];
  return out;
}

// A started server: its process, and the file its standard error goes to (none when it goes to
// the null device).
struct Started {
  proc::Child child;
  UniqueFd stderr_file;
};

// Starts `exe --daemon [--config-dir DIR]` in a session of its own, with standard input and
// output from and to the null device, standard error to a file in memory, and none of this
// process's other descriptors. It is not waited for.
Result<Started> spawn(const fs::path& exe) {
  proc::Command command(proc::path_to_run(exe.native()));
  command.arg("--daemon");
  if (auto dir = settings::config_dir()) command.arg("--config-dir").arg(dir->string());
  command.in = proc::Stdio::null();
  command.out = proc::Stdio::null();
  Started started;
  started.stderr_file = stderr_file();
  UniqueFd err;
  if (started.stderr_file) err = UniqueFd(::fcntl(started.stderr_file.get(), F_DUPFD_CLOEXEC, 0));
  command.err = err ? proc::Stdio::from(std::move(err)) : proc::Stdio::null();
  command.new_session = true;
  started.child = WEXO_TRY(proc::spawn(command));
  return started;
}

// Whether a started server that ended with an error may yet have another server take its place:
// when the seat is held, the server that holds it may be coming up (another start's, which won
// the race for the seat), so the wait goes on for it.
bool another_holds_the_seat() { return local_server::singleton::holder_pid().has_value(); }

// Why a started server that never answered is not running, killing it when it still runs.
std::string why_not_answering(proc::Child& child) {
  auto status = child.try_wait();
  if (!status) return "its state could not be checked, so it was left alone";
  if (*status) return (*status)->success() ? "it had already exited cleanly" : "it had already exited with an error";
  (void)child.kill(SIGKILL);
  (void)child.wait();
  return "it was still running and has been killed";
}

Result<void> stop_then_check() {
  local_server::stop();
  if (WEXO_TRY(running())) return fail(ErrorKind::Other, "the server did not shut down on request");
  return {};
}

// A server that cannot restart in place ends every session it runs when it is stopped, which is
// what a restart without --hard promises not to do: while the server's own list of its panes
// names a live one, nothing is stopped. That list, unlike a snapshot of the layout, holds the
// panes that no tab shows too (a `run` under way, an orphan), which end all the same. A list that
// cannot be had is no evidence that anything runs there: the restart goes on as it always has,
// saying first that sessions may end with it. A pane started between the look and the stop ends
// with the server; only the server itself could close that gap.
Result<void> no_session_would_end() {
  auto panes = clients::PaneClient::local().list();
  if (!panes) {
    stdio::err(fmt::format("wexo: the server's panes could not be listed ({}); it cannot restart in place, so any "
                           "sessions it runs end with this restart\n",
                           panes.error().to_string()));
    return {};
  }
  std::vector<std::uint64_t> live;
  for (const records::PaneInfo& pane : *panes)
    if (pane.alive) live.push_back(pane.pane_id);
  if (live.empty()) return {};
  std::string named;
  for (std::size_t i = 0; i < live.size() && i < kNamedSessions; ++i)
    named += fmt::format("{}%{}", i == 0 ? "" : ", ", live[i]);
  if (live.size() > kNamedSessions) named += ", …";
  return fail(ErrorKind::Other,
              fmt::format("the server cannot restart in place and was left running: stopping it would end {} running "
                          "session{} ({}) — `wexo server restart --hard` stops and starts it anyway; sessions end",
                          live.size(), live.size() == 1 ? "" : "s", named));
}

Report restarted_by_start(std::string_view why, Report started) {
  return {fmt::format("{}; {}", why, started.text),
          object({{"restarted", true}, {"in_place", false}, {"sessions_kept", false}, {"start", started.json}})};
}

Result<Report> restart_in_place(const records::DaemonVersion& before) {
  const fs::path exe = WEXO_TRY(server_exe());
  if (auto r = hand_off(exe); !r)
    return fail(ErrorKind::Other,
                fmt::format("the server refused to restart in place and was left running: {} — `wexo server restart "
                            "--hard` stops and starts it instead; sessions end",
                            r.error().to_string()));
  const auto deadline = Clock::now() + kHandoffReturn;
  for (;;) {
    if (auto after = version(); after && after->instance != before.instance) {
      // The servers' build names, on this line, have their line feeds and other controls escaped
      // and a long one cut.
      const std::string was = quote_line(before.build), now = quote_line(after->build);
      std::string text = after->build == before.build
                             ? fmt::format("restarted in place (build {}); sessions kept running", now)
                             : fmt::format("restarted in place (build {} -> {}); sessions kept running", was, now);
      return Report{std::move(text), object({{"restarted", true},
                                             {"in_place", true},
                                             {"build", after->build},
                                             {"sessions_kept", true}})};
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kProbeInterval);
  }
  if (version())
    return fail(ErrorKind::Other,
                "the server took the handoff but is still running its old image — `wexo server restart --hard` "
                "stops and starts it instead; sessions end");
  if (local_server::singleton::holder_pid())
    return fail(ErrorKind::TimedOut,
                fmt::format("the server took the handoff but has not started answering within {}s — it still holds "
                            "the server seat, so its sessions may yet survive; give it a moment and check `wexo "
                            "server status`",
                            std::chrono::seconds(kHandoffReturn).count()));
  Report started = WEXO_TRY(start());
  return restarted_by_start("the server went away during the handoff, ending its sessions", std::move(started));
}

}  // namespace

Result<fs::path> server_exe() {
  if (const char* env = std::getenv("WEXO_SERVER_EXE"); env != nullptr && *env != '\0') return fs::path(env);
  std::error_code ec;
  if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec) {
    if (fs::path beside = self.parent_path() / kExeName; is_regular(beside)) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      const auto colon = rest.find(':');
      const fs::path dir(std::string(rest.substr(0, colon)));
      if (fs::path candidate = dir / kExeName; is_regular(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return fail(ErrorKind::NotFound,
              fmt::format("could not find {} next to this binary or on PATH — install it, or point {} at it", kExeName,
                          "WEXO_SERVER_EXE"));
}

Result<bool> running() {
  WEXO_TRY_VOID(local_server::singleton::seat_is_ours());
  auto answer = version();
  if (answer) return true;
  if (protocol::is_anothers_server(answer.error())) return fail(std::move(answer.error()));
  return false;
}

Result<Report> start() {
  if (WEXO_TRY(running()))
    return Report{"the server is already running", object({{"started", false}, {"running", true}})};
  local_server::reap_stranded();
  const fs::path exe = WEXO_TRY(server_exe());
  auto started = spawn(exe);
  if (!started)
    return fail(ErrorKind::Other, fmt::format("could not start {}: {}", shown(exe), started.error().to_string()));
  proc::Child& child = started->child;
  // Readable once the server has ended: its end ends the pause between two probes.
  const UniqueFd ended = open_pidfd(child.pid);
  const auto deadline = Clock::now() + kStartPatience;
  for (;;) {
    // The server that answers may be another start's, when two raced for the seat and this one's
    // lost and went: the pid reported is the one that answered.
    if (auto answer = answered_version())
      return Report{fmt::format("started {} (pid {})", shown(exe), answer->pid),
                    object({{"started", true}, {"pid", static_cast<std::int64_t>(answer->pid)}, {"exe", lossy(exe)}})};
    // A server that exits cleanly may go on in another process; one that fails is done, unless
    // another server holds the seat and may yet answer.
    auto status = child.try_wait();
    if (status && *status && !(*status)->success() && !another_holds_the_seat()) {
      const std::string wrote = started->stderr_file ? what_it_wrote(started->stderr_file.get()) : std::string();
      return fail(ErrorKind::Other,
                  fmt::format("{} (pid {}) ended before it opened its endpoints ({}) — {}", shown(exe), child.pid,
                              (*status)->to_string(),
                              wrote.empty() ? std::string("it wrote nothing to its standard error; `wexo server "
                                                          "logs` shows its log")
                                            : fmt::format("it wrote '{}'", wrote)));
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto pause = std::min<Clock::duration>(kProbeInterval, deadline - now);
    if (ended && status && !*status) {
      pollfd end{ended.get(), POLLIN, 0};
      ::poll(&end, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(pause).count()));
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  const std::string why = why_not_answering(child);
  return fail(ErrorKind::TimedOut,
              fmt::format("{} (pid {}) did not open its endpoints within {}s — {}{}", shown(exe), child.pid,
                          std::chrono::seconds(kStartPatience).count(), why, local_server::seat_holder_note()));
}

Result<Report> stop() {
  if (WEXO_TRY(running())) {
    WEXO_TRY_VOID(stop_then_check());
    return Report{"stopped", object({{"stopped", true}})};
  }
  const auto holder = local_server::singleton::holder_pid();
  if (!holder) return Report{"the server is not running", object({{"stopped", false}, {"running", false}})};
  local_server::stop();
  if (local_server::singleton::holder_pid() == holder)
    return fail(ErrorKind::Other,
                fmt::format("the stranded server could not be reaped{}", local_server::seat_holder_note()));
  return Report{fmt::format("stopped a stranded server (pid {})", *holder),
                object({{"stopped", true}, {"stranded", true}, {"pid", *holder}})};
}

Result<Report> restart(bool hard) {
  // Another user's seat is no server of this user's to hand a new image to, or to stop.
  WEXO_TRY_VOID(local_server::singleton::seat_is_ours());
  auto before = version();
  if (!before) return start();
  const bool can_hand_off = std::ranges::find(before->features, "handoff") != before->features.end();
  if (!hard && can_hand_off) return restart_in_place(*before);
  if (!hard) WEXO_TRY_VOID(no_session_would_end());
  WEXO_TRY_VOID(stop_then_check());
  Report started = WEXO_TRY(start());
  return restarted_by_start(hard ? "stopped and started; sessions ended"
                                 : "stopped and started (this server cannot restart in place); sessions ended",
                            std::move(started));
}

Result<Report> logs() {
  auto dir = settings::config_dir();
  if (!dir) return fail(ErrorKind::NotFound, "no config directory, so no log file location");
  const fs::path path = *dir / "wexo.log";
  std::string text = shown(path) + "\n";
  json::Array kept;
  auto lines = log_tail(path);
  if (!lines) {
    text += "no log file yet — logging defaults to info; check the config directory, permissions, or WEXO_LOG=off\n";
  } else {
    for (std::string& line : *lines) {
      text += line;
      text += '\n';
      kept.emplace_back(std::move(line));
    }
  }
  return Report{std::move(text), object({{"path", lossy(path)}, {"lines", std::move(kept)}})};
}

}  // namespace wexo::cli::server
