#include "panes.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/log.h"
#include "base/posix.h"
#include "protocol/pane/daemon_msg.h"
#include "terminal/terminal_modes.h"
#include "pane_faults.h"
#include "test_hooks.h"

extern char** environ;

namespace wexo::standin::panes {
namespace {

namespace fs = std::filesystem;

// Output a newcomer is shown of what happened before it came.
constexpr std::size_t kRetained = 256 * 1024;
// OSC payloads longer than this are not looked at.
constexpr std::size_t kOscLimit = 8192;

// The bash start-up file of the panes: OSC 133 marks for prompt start (A), end of prompt (B),
// command start (C) and command end with its status (D;status). PS0 is drawn once a line is read,
// before it runs, whatever it starts with (a subshell too); a line the shell rejected, an empty
// one or a comment draws none, as none of them starts a command.
constexpr std::string_view kBashrc = R"RC(# Written by wexo-server for the shells of its panes.
HISTFILE=/dev/null
PS1='\[\e]133;A\a\]\$ \[\e]133;B\a\]'
PS2='> '
PS0='\e]133;C\a'
__wexo_precmd() {
  printf '\e]133;D;%s\a' "$?"
}
PROMPT_COMMAND=__wexo_precmd
)RC";

// The same marks for zsh, read as the .zshrc of the directory a zsh pane gets as its ZDOTDIR:
// A and B inside the prompt, so that every redraw of it carries them, C from preexec and D from
// precmd.
constexpr std::string_view kZshrc = R"RC(# Written by wexo-server for the zsh shells of its panes.
unset HISTFILE
PS1=$'%{\e]133;A\a%}%# %{\e]133;B\a%}'
__wexo_precmd() { print -n "\e]133;D;$?\a" }
__wexo_preexec() { print -n '\e]133;C\a' }
precmd_functions=(__wexo_precmd $precmd_functions)
preexec_functions+=(__wexo_preexec)
)RC";

// And for fish, read through --init-command: A and B inside the prompt (fish draws the whole
// prompt again on every repaint), C and D on the fish_preexec and fish_postexec events.
constexpr std::string_view kFishrc = R"RC(# Written by wexo-server for the fish shells of its panes.
set -g fish_greeting
set -g fish_history ''
function fish_prompt
    printf '\e]133;A\a'
    fish_is_root_user; and printf '# '; or printf '$ '
    printf '\e]133;B\a'
end
function __wexo_preexec --on-event fish_preexec
    printf '\e]133;C\a'
end
function __wexo_postexec --on-event fish_postexec
    printf '\e]133;D;%s\a' $status
end
)RC";

fs::path& bashrc_path() {
  static fs::path p;
  return p;
}

// The ZDOTDIR of zsh panes, and the start-up file of fish panes.
fs::path zsh_dir() { return bashrc_path().parent_path() / "standin-zsh"; }
fs::path fishrc_path() { return bashrc_path().parent_path() / "standin-fish.fish"; }
// The home of the panes' programs: they read none of the settings of whoever runs the stand-in
// (fish's universal variables and configuration, ~/.inputrc, ~/.zshrc), so that what its shells
// do is what their start-up files above say. Readline still reads the system's own settings.
fs::path home_path() { return bashrc_path().parent_path() / "standin-home"; }
constexpr std::string_view kInputrc = "$include /etc/inputrc\n";

// The shell a spawn names, by its program's file name ("" for the default shell).
std::string shell_name(const SpawnArgs& args) {
  return args.shell ? fs::path(args.shell->program).filename().string() : std::string();
}

// A path as one word of fish's: single-quoted, with its backslashes and quotes escaped.
std::string fish_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

fs::path& config_dir_path() {
  static fs::path p;
  return p;
}

// Finds OSC sequences (ESC ] payload, ended by BEL or ESC \) across chunk boundaries.
class OscScanner {
 public:
  // The payload of the sequence that this byte completes, if it completes one.
  std::optional<std::string> feed(char c) {
    switch (state_) {
      case State::Ground:
        if (c == '\x1b') state_ = State::Esc;
        return std::nullopt;
      case State::Esc:
        if (c == ']') {
          state_ = State::Osc;
          payload_.clear();
          overflow_ = false;
        } else if (c != '\x1b') {
          state_ = State::Ground;
        }
        return std::nullopt;
      case State::Osc:
        if (c == '\a') return finish();
        if (c == '\x1b') {
          state_ = State::OscEsc;
        } else if (payload_.size() < kOscLimit) {
          payload_.push_back(c);
        } else {
          overflow_ = true;
        }
        return std::nullopt;
      case State::OscEsc:
        if (c == '\\') return finish();
        state_ = c == ']' ? State::Osc : State::Ground;
        payload_.clear();
        overflow_ = false;
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  enum class State { Ground, Esc, Osc, OscEsc };
  std::optional<std::string> finish() {
    state_ = State::Ground;
    if (overflow_) return std::nullopt;
    return std::move(payload_);
  }
  State state_ = State::Ground;
  std::string payload_;
  bool overflow_ = false;
};

struct PromptState {
  bool active = false;
  bool at_prompt = false;
  std::optional<std::int32_t> last_exit;
  protocol::DaemonMsg message() const { return {protocol::DaemonMsg::Prompt{active, at_prompt, last_exit}}; }
};

// One stretch of the scrollback ring: the output written while the pane had one size.
struct RingSegment {
  records::WinSize size;
  std::string bytes;
};

struct Pane : PaneFacts {
  UniqueFd master;
  // The scrollback ring, oldest first; a resize starts a new segment. Never empty.
  std::deque<RingSegment> ring;
  std::size_t ring_bytes = 0;
  // The modes the pane's programs have switched on (bracketed paste among them).
  terminal::TerminalModes modes;
  OscScanner scanner;
  PromptState prompt;
  std::vector<std::shared_ptr<Peer>> followers;
};

struct Table {
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<Pane>> panes;
  std::uint64_t next_id = 1;
};

Table& table() {
  static Table t;
  return t;
}

// What a hand-over waits for: a pump between taking output from a terminal and storing it, a
// pump reaping its program, a spawn between its fork and its entry in the table. Those hold the
// gate shared and the hand-over holds it alone; a waiting hand-over goes before new sharers, so
// that busy panes cannot keep it waiting.
class Gate {
 public:
  Gate() {
    pthread_rwlockattr_t attr;
    ::pthread_rwlockattr_init(&attr);
    ::pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    ::pthread_rwlock_init(&lock_, &attr);
    ::pthread_rwlockattr_destroy(&attr);
  }
  ~Gate() { ::pthread_rwlock_destroy(&lock_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void lock_shared() { ::pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { ::pthread_rwlock_unlock(&lock_); }
  void lock() { ::pthread_rwlock_wrlock(&lock_); }
  void unlock() { ::pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

Gate& gate() {
  static Gate g;
  return g;
}

std::shared_ptr<Pane> find(std::uint64_t id) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.panes.find(id);
  return it == t.panes.end() ? nullptr : it->second;
}

std::unexpected<Error> no_pane(std::uint64_t id) { return fail(ErrorKind::NotFound, fmt::format("no pane {}", id)); }

std::optional<std::int32_t> parse_status(std::string_view text) {
  std::int32_t v = 0;
  bool neg = false;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return neg ? -v : v;
}

// Applies one OSC payload to the pane; true when the prompt state changed in a way that the
// followers are told about.
bool apply_osc(Pane& p, const std::string& osc) {
  if (osc.starts_with("0;") || osc.starts_with("2;")) {
    p.osc_title = osc.substr(2);
    return false;
  }
  if (!osc.starts_with("133;") || osc.size() < 5) return false;
  p.prompt.active = true;
  switch (osc[4]) {
    case 'A': p.prompt.at_prompt = true; return true;
    case 'C': p.prompt.at_prompt = false; return true;
    case 'D':
      if (osc.size() > 6 && osc[5] == ';') p.prompt.last_exit = parse_status(std::string_view(osc).substr(6));
      return false;
    default: return false;
  }
}

// A piece of output and, when a prompt mark ends it, the prompt report that follows it.
struct Segment {
  std::string bytes;
  std::optional<protocol::DaemonMsg> prompt;
};

void send_all_followers(const std::vector<std::shared_ptr<Peer>>& followers, const protocol::DaemonMsg& msg) {
  const protocol::Frame frame = msg.to_frame();
  for (const auto& f : followers) {
    if (pane_faults::took(*f, frame)) continue;
    if (!f->send(frame.kind, frame.payload)) f->hang_up();
  }
}

void take_output(Pane& p, std::string_view chunk, std::vector<Segment>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    auto osc = p.scanner.feed(chunk[i]);
    if (!osc || !apply_osc(p, *osc)) continue;
    out.push_back({std::string(chunk.substr(start, i + 1 - start)), p.prompt.message()});
    start = i + 1;
  }
  if (start < chunk.size()) out.push_back({std::string(chunk.substr(start)), std::nullopt});
  p.modes.feed(chunk);
  p.ring.back().bytes.append(chunk);
  p.ring_bytes += chunk.size();
  // The oldest output goes first, whole segments at a time once they are emptied.
  while (p.ring_bytes > kRetained) {
    RingSegment& oldest = p.ring.front();
    const std::size_t drop = std::min(oldest.bytes.size(), p.ring_bytes - kRetained);
    oldest.bytes.erase(0, drop);
    p.ring_bytes -= drop;
    if (oldest.bytes.empty() && p.ring.size() > 1) p.ring.pop_front();
  }
}

void pump(std::shared_ptr<Pane> pane) {
  std::array<char, 65536> buf{};
  pollfd ready{pane->master.get(), POLLIN, 0};
  for (;;) {
    // The wait is outside the gate, the read and the store inside it: a hand-over carries all
    // the output that was taken from the terminal.
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::vector<Segment> segments;
    std::vector<std::shared_ptr<Peer>> followers;
    {
      std::shared_lock still(gate());
      const ssize_t n = ::read(pane->master.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the last holder of the terminal's other side is gone
      std::lock_guard lock(table().mu);
      take_output(*pane, std::string_view(buf.data(), static_cast<std::size_t>(n)), segments);
      std::erase_if(pane->followers, [](const auto& f) { return f->gone(); });
      followers = pane->followers;
    }
    for (const auto& s : segments) {
      if (!s.bytes.empty()) send_all_followers(followers, {protocol::DaemonMsg::Output{s.bytes}});
      if (s.prompt) send_all_followers(followers, *s.prompt);
    }
  }
  // The program's end is awaited outside the gate and taken in inside it: a hand-over carries
  // either a program still to be reaped or one reaped and marked ended.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pane->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::optional<std::int32_t> code;
  std::vector<std::shared_ptr<Peer>> followers;
  {
    std::shared_lock still(gate());
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pane->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == pane->pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    Table& t = table();
    std::lock_guard lock(t.mu);
    pane->alive = false;
    followers.swap(pane->followers);
    if (pane->killed) t.panes.erase(pane->id);
  }
  log::info(kLogTarget, "pane {} ended ({})", pane->id, code ? fmt::format("status {}", *code) : "by a signal");
  // The connections stay open: a client that followed the pane to its end still detaches from
  // it or kills it (which takes the ended pane off the list).
  send_all_followers(followers, {protocol::DaemonMsg::Exited{code}});
  announce_pane_exit(pane->id, code);
}

// A pane hung up is killed outright once it has had a while to end by itself.
void kill_later(std::shared_ptr<Pane> pane) {
  std::thread([pane] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::lock_guard lock(table().mu);
    if (pane->alive) ::kill(-pane->pid, SIGKILL);
  }).detach();
}

struct winsize to_winsize(const records::WinSize& s) {
  struct winsize w {};
  w.ws_col = s.cols ? s.cols : 80;
  w.ws_row = s.rows ? s.rows : 24;
  w.ws_xpixel = static_cast<unsigned short>(w.ws_col * s.cell_w);
  w.ws_ypixel = static_cast<unsigned short>(w.ws_row * s.cell_h);
  return w;
}

// What names the settings of a program's user, which the panes' programs get from their own home.
constexpr std::array<std::string_view, 7> kPrivate = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                      "XDG_STATE_HOME", "XDG_CACHE_HOME",  "INPUTRC",
                                                      "ZDOTDIR"};

std::vector<std::string> child_env(std::uint64_t id, const SpawnArgs& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("WEXO_STANDIN_FAULT=") || v.starts_with("WEXO_PANE=") || v.starts_with("WEXO_WS=") ||
        v.starts_with("TERM=") || v.starts_with("WEXO_CONFIG_DIR="))
      continue;
    const auto names = [&](std::string_view name) {
      return v.starts_with(name) && v.substr(name.size()).starts_with('=');
    };
    if (std::ranges::any_of(kPrivate, names)) continue;
    env.emplace_back(v);
  }
  const fs::path home = home_path();
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
  env.push_back("XDG_STATE_HOME=" + (home / ".local" / "state").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("INPUTRC=" + (home / ".inputrc").string());
  env.push_back("TERM=xterm-256color");
  env.push_back(fmt::format("WEXO_PANE=%{}", id));
  env.push_back("WEXO_CONFIG_DIR=" + config_dir_path().string());
  if (args.workspace) env.push_back("WEXO_WS=" + *args.workspace);
  if (shell_name(args) == "zsh") env.push_back("ZDOTDIR=" + zsh_dir().string());
  return env;
}

std::vector<std::string> child_argv(const SpawnArgs& args) {
  if (args.shell) {
    std::vector<std::string> argv{args.shell->program};
    if (shell_name(args) == "fish") argv.push_back("--init-command=source " + fish_quoted(fishrc_path().string()));
    argv.insert(argv.end(), args.shell->args.begin(), args.shell->args.end());
    return argv;
  }
  return {"bash", "--noprofile", "--rcfile", bashrc_path().string(), "-i"};
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string read_link(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

}  // namespace

Result<void> prepare(const fs::path& config_dir) {
  config_dir_path() = config_dir;
  bashrc_path() = config_dir / "standin-bashrc";
  std::error_code ec;
  // fish makes its completions from every man page on the machine (some 14 s of a processor, in a
  // process that outlives the pane) at its first start in a home without them: every stand-in has
  // a new home, and its fish panes have no use for them.
  const fs::path fish_completions = home_path() / ".local" / "share" / "fish" / "generated_completions";
  for (const fs::path& dir : {zsh_dir(), home_path(), fish_completions}) {
    fs::create_directories(dir, ec);
    if (ec) return fail(Error::os(ec.value()).context(fmt::format("could not make {}", dir.string())));
  }
  for (const auto& [path, text] : {std::pair{bashrc_path(), kBashrc}, std::pair{zsh_dir() / ".zshrc", kZshrc},
                                   std::pair{fishrc_path(), kFishrc}, std::pair{home_path() / ".inputrc", kInputrc}}) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return fail(ErrorKind::Other, fmt::format("could not write {}", path.string()));
  }
  return {};
}

Result<std::uint64_t> spawn(const SpawnArgs& args, const std::shared_ptr<Peer>& first,
                            const std::function<void(std::uint64_t)>& started) {
  std::error_code ec;
  if (args.cwd && !fs::is_directory(*args.cwd, ec)) {
    // The message names the directory that was looked for: a relative one as this server reads it.
    const fs::path looked = fs::absolute(*args.cwd, ec);
    return fail(ErrorKind::NotFound,
                fmt::format("working directory {} does not exist", (ec ? *args.cwd : looked).string()));
  }
  // Until the pane is in the table, a hand-over would lose its program: it waits.
  std::shared_lock still(gate());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(table().mu);
    id = table().next_id++;
  }
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv_s = child_argv(args), env_s = child_env(id, args);
  std::vector<char*> argv = c_strings(argv_s), envp = c_strings(env_s);
  const std::string cwd = args.cwd ? args.cwd->string() : std::string();
  struct winsize ws = to_winsize(args.size);
  // The most descriptors the server can have open, for a kernel that cannot mark them all at once.
  long open_max = ::sysconf(_SC_OPEN_MAX);
  if (open_max <= 0) open_max = 1024;
  // A program that cannot be run is refused, not spawned: the child reports a failed exec through
  // this pipe, which a successful exec closes.
  auto exec_report = make_pipe();
  if (!exec_report) return fail(std::move(exec_report.error()).context("could not make a pipe"));
  int master = -1;
  // Signals stay blocked across the fork until the child has dropped the server's handlers: a
  // kill that reaches the child before its exec must not run them (the shutdown handler would
  // stop the whole server).
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    // The program gets its terminal and nothing else of the server's: not the terminals of panes
    // starting beside it (opened, in other threads, before they could be closed to programs; one
    // held here would keep its pane from ever ending), nor what the server itself inherited. All
    // stay open until the exec, the pipe that reports a failed one included. Where the kernel
    // cannot mark them at once, each number is marked in turn, those not open failing harmlessly.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (long fd = 3; fd < open_max; ++fd) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    ::execvpe(argv[0], argv.data(), envp.data());
    const int exec_errno = errno;
    [[maybe_unused]] auto n = ::write(exec_report->write.get(), &exec_errno, sizeof exec_errno);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(Error::os(fork_errno).context("could not open a pseudo-terminal"));
  exec_report->write.reset();
  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(exec_report->read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  if (got == sizeof exec_errno) {
    ::close(master);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(Error::os(exec_errno).context(fmt::format("could not run `{}`", argv_s[0])));
  }
  (void)set_cloexec(master);
  auto pane = std::make_shared<Pane>();
  pane->id = id;
  pane->pid = pid;
  pane->master = UniqueFd(master);
  pane->size = args.size;
  pane->ring.push_back({args.size, {}});
  pane->start_cwd = args.cwd ? args.cwd->string() : fs::current_path(ec).string();
  pane->title = fs::path(argv_s[0]).filename().string();
  pane->owner = args.owner;
  pane->shell = args.shell;
  pane->followers.push_back(first);
  {
    std::lock_guard lock(table().mu);
    table().panes.emplace(id, pane);
  }
  still.unlock();
  started(id);
  std::thread(pump, pane).detach();
  log::info(kLogTarget, "pane {} runs {} (pid {})", id, argv_s[0], pid);
  return id;
}

Result<void> follow(std::uint64_t id, const std::shared_ptr<Peer>& peer, std::optional<records::WinSize> size,
                    bool replay) {
  auto pane = find(id);
  if (!pane) return no_pane(id);
  if (size && (size->cols || size->rows)) WEXO_TRY_VOID(resize(id, *size));
  std::lock_guard lock(table().mu);
  if (!pane->alive) return fail(ErrorKind::NotFound, fmt::format("pane {} has exited", id));
  if (replay) {
    // Sent with the table locked, so that no output slips in between the replay and the live stream;
    // encoded whole first, so that the server's own pace leaves no gap in it that would end the
    // replay before the client has had all of it.
    std::vector<pane_faults::ReplayMessage> messages;
    for (const RingSegment& seg : pane->ring) {
      records::WinSize size = seg.size;
      test_hooks::patch_size(id, size);
      messages.push_back({protocol::DaemonMsg{protocol::DaemonMsg::Size{size}}.to_frame()});
      messages.push_back({protocol::DaemonMsg{protocol::DaemonMsg::Snapshot{seg.bytes}}.to_frame(), true});
    }
    if (pane_faults::Flood flood = pane_faults::snapshot_flood(); flood.count > 0)
      messages.push_back(
          {protocol::DaemonMsg{protocol::DaemonMsg::Snapshot{std::move(flood.bytes)}}.to_frame(), true, flood.count});
    if (pane->prompt.active) messages.push_back({pane->prompt.message().to_frame()});
    WEXO_TRY_VOID(pane_faults::send_replay(*peer, messages));
    records::WinSize size = pane->size;
    test_hooks::patch_size(id, size);
    pane_faults::pulse_size(peer, size);
  }
  pane->followers.push_back(peer);
  return {};
}

void unfollow(std::uint64_t id, const Peer* peer) {
  auto pane = find(id);
  if (!pane) return;
  std::lock_guard lock(table().mu);
  std::erase_if(pane->followers, [&](const auto& f) { return f.get() == peer; });
}

Result<void> write_input(std::uint64_t id, std::string_view bytes) {
  auto pane = find(id);
  if (!pane || !pane->alive) return no_pane(id);
  return write_all(pane->master.get(), bytes);
}

Result<void> resize(std::uint64_t id, records::WinSize size) {
  auto pane = find(id);
  if (!pane) return no_pane(id);
  struct winsize ws = to_winsize(size);
  // The size changes under the lock the output is stored under, so that what the program writes
  // in answer (a shell redrawing its prompt) lands in the segment of the new size.
  std::lock_guard lock(table().mu);
  if (::ioctl(pane->master.get(), TIOCSWINSZ, &ws) != 0) return fail(Error::last_os());
  if (size != pane->size) {
    // Output written at the old size stays a segment of its own.
    if (pane->ring.back().bytes.empty()) {
      pane->ring.back().size = size;
    } else {
      pane->ring.push_back({size, {}});
    }
  }
  pane->size = size;
  return {};
}

Result<void> kill(std::uint64_t id) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.panes.find(id);
  if (it == t.panes.end()) return no_pane(id);
  auto pane = it->second;
  if (!pane->alive) {
    t.panes.erase(it);
    return {};
  }
  pane->killed = true;
  // The pane's program leads its own session; its whole process group is hung up.
  ::kill(-pane->pid, SIGHUP);
  ::kill(-pane->pid, SIGCONT);
  kill_later(pane);
  return {};
}

void kill_all() {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(table().mu);
    for (const auto& [id, p] : table().panes) ids.push_back(id);
  }
  for (auto id : ids) (void)kill(id);
}

std::vector<records::PaneInfo> list() {
  std::vector<records::PaneInfo> out;
  std::lock_guard lock(table().mu);
  for (const auto& [id, p] : table().panes) {
    records::PaneInfo info;
    info.pane_id = id;
    std::string cwd = p->alive ? read_link(fmt::format("/proc/{}/cwd", p->pid)) : std::string();
    info.cwd = fs::path(cwd.empty() ? p->start_cwd : cwd);
    info.title = p->title;
    info.osc_title = p->osc_title;
    info.alive = p->alive;
    info.owner = p->owner;
    out.push_back(std::move(info));
  }
  return out;
}

std::size_t count() {
  std::lock_guard lock(table().mu);
  return table().panes.size();
}

std::optional<model::PaneRecord> record(std::uint64_t id) {
  for (auto& info : list()) {
    if (info.pane_id != id) continue;
    model::PaneRecord r;
    r.id = id;
    if (info.cwd) r.cwd = info.cwd->string();
    r.title = info.title;
    r.osc_title = info.osc_title;
    r.live = info.alive;
    if (auto pane = find(id)) r.shell = pane->shell;
    return r;
  }
  return std::nullopt;
}

// ---- hand-over ----

HeldStill::HeldStill() { gate().lock(); }

HeldStill::~HeldStill() {
  if (table_.owns_lock()) table_.unlock();
  gate().unlock();
}

CarriedPanes HeldStill::carry() {
  if (!table_.owns_lock()) table_ = std::unique_lock(table().mu);
  CarriedPanes out;
  out.next_id = table().next_id;
  for (const auto& [id, p] : table().panes) {
    CarriedPane c;
    c.facts = *p;
    // A program reaped already needs no terminal: the successor lists it as ended.
    c.master = p->alive ? p->master.get() : -1;
    for (const RingSegment& seg : p->ring) c.ring.push_back({seg.size, base64::encode(seg.bytes)});
    c.modes = p->modes.modes;
    c.prompt_active = p->prompt.active;
    c.at_prompt = p->prompt.at_prompt;
    c.last_exit = p->prompt.last_exit;
    out.panes.push_back(std::move(c));
  }
  return out;
}

Result<void> adopt(CarriedPanes carried) {
  std::vector<std::shared_ptr<Pane>> adopted;
  for (CarriedPane& c : carried.panes) {
    auto pane = std::make_shared<Pane>();
    static_cast<PaneFacts&>(*pane) = std::move(c.facts);
    if (pane->alive) {
      // The terminal must be one of the descriptors this process was handed.
      if (c.master < 0 || ::fcntl(c.master, F_GETFD) < 0)
        return fail(ErrorKind::InvalidData, fmt::format("pane {} came without its terminal", pane->id));
      pane->master = UniqueFd(c.master);
      WEXO_TRY_VOID(set_cloexec(c.master));
    }
    for (const CarriedSegment& seg : c.ring) {
      auto bytes = base64::decode(seg.base64);
      if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("the retained output of pane {}", pane->id)));
      pane->ring_bytes += bytes->size();
      pane->ring.push_back({seg.size, std::string(bytes->begin(), bytes->end())});
    }
    if (pane->ring.empty()) pane->ring.push_back({pane->size, {}});
    pane->modes.modes = std::move(c.modes);
    pane->prompt = PromptState{c.prompt_active, c.at_prompt, c.last_exit};
    adopted.push_back(std::move(pane));
  }
  {
    std::lock_guard lock(table().mu);
    table().next_id = std::max(table().next_id, carried.next_id);
    for (const auto& pane : adopted) table().panes.emplace(pane->id, pane);
  }
  for (const auto& pane : adopted) {
    if (!pane->alive) continue;
    std::thread(pump, pane).detach();
    // The hang-up was sent before the hand-over; the kill that follows it is this process's now.
    if (pane->killed) kill_later(pane);
    log::info(kLogTarget, "pane {} adopted (pid {})", pane->id, pane->pid);
  }
  return {};
}

// ---- process reports ----

namespace {

struct ProcStat {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t tpgid = 0;
  std::string name;
  std::uint64_t cpu_ticks = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t rss_pages = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  // Read with plain system calls: a process that exits after its file was opened fails the read
  // (ESRCH), which a stream's iterator throws out of, ending the server.
  UniqueFd fd(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd || !read_up_to(fd.get(), 4096, text)) return std::nullopt;
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat s;
  s.pid = pid;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // Fields after the name, counted from the state (field 3 of the whole line).
  if (f.size() < 22) return std::nullopt;
  auto num = [&](std::size_t field) { return std::strtoull(f[field - 3].c_str(), nullptr, 10); };
  s.ppid = static_cast<pid_t>(num(4));
  s.pgrp = static_cast<pid_t>(num(5));
  s.tpgid = static_cast<pid_t>(std::strtoll(f[8 - 3].c_str(), nullptr, 10));
  s.cpu_ticks = num(14) + num(15);
  s.start_ticks = num(22);
  s.rss_pages = num(24);
  return s;
}

std::vector<ProcStat> all_procs() {
  std::vector<ProcStat> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto s = read_stat(static_cast<pid_t>(std::stol(n)))) out.push_back(std::move(*s));
  }
  return out;
}

// Listening TCP sockets by inode: port and address.
std::map<std::uint64_t, std::pair<std::uint16_t, std::string>> listening_sockets() {
  std::map<std::uint64_t, std::pair<std::uint16_t, std::string>> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      ls >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A") continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      const std::string hex = local.substr(0, colon);
      std::string addr = hex.size() == 8 ? "0.0.0.0" : "::";
      if (hex.size() == 8) {
        const auto v = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        addr = fmt::format("{}.{}.{}.{}", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
      }
      out[std::stoull(inode)] = {port, addr};
    }
  }
  return out;
}

}  // namespace

Result<protocol::PaneProcs> procs(std::uint64_t id) {
  auto pane = find(id);
  if (!pane) return no_pane(id);
  protocol::PaneProcs report;
  report.probe = protocol::port_probe::Ok{};
  protocol::PaneContext ctx;
  ctx.local_pty = true;
  {
    std::lock_guard lock(table().mu);
    if (pane->prompt.active) ctx.at_prompt = pane->prompt.at_prompt;
    ctx.bracketed_paste = std::ranges::find(pane->modes.modes, std::uint16_t{2004}) != pane->modes.modes.end();
  }
  report.context = ctx;
  if (!pane->alive) return report;

  const auto procs = all_procs();
  const long tick = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto sockets = listening_sockets();
  bool restricted = false;
  // Depth-first from the pane's own process, children in pid order.
  std::vector<std::pair<pid_t, std::uint8_t>> todo{{pane->pid, 0}};
  while (!todo.empty()) {
    auto [pid, depth] = todo.back();
    todo.pop_back();
    auto it = std::ranges::find_if(procs, [&](const ProcStat& s) { return s.pid == pid; });
    if (it == procs.end()) continue;
    protocol::ProcEntry e;
    e.pid = static_cast<std::uint32_t>(pid);
    e.name = it->name;
    e.depth = depth;
    e.foreground = it->pgrp == it->tpgid;
    e.rss = it->rss_pages * static_cast<std::uint64_t>(page);
    e.cpu_ns = it->cpu_ticks * (1'000'000'000ull / static_cast<std::uint64_t>(tick));
    e.started = it->start_ticks;
    report.procs.push_back(e);
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
      const std::string target = read_link(fd.path().string());
      if (!target.starts_with("socket:[")) continue;
      auto s = sockets.find(std::stoull(target.substr(8)));
      if (s == sockets.end()) continue;
      if (std::ranges::any_of(report.ports, [&](const auto& p) { return p.port == s->second.first && p.pid == e.pid; }))
        continue;
      report.ports.push_back({s->second.first, e.pid, e.name, s->second.second});
    }
    if (ec) restricted = true;
    std::vector<pid_t> kids;
    for (const auto& s : procs)
      if (s.ppid == pid) kids.push_back(s.pid);
    std::ranges::sort(kids, std::greater<>());
    for (pid_t k : kids) todo.emplace_back(k, static_cast<std::uint8_t>(depth + 1));
  }
  if (restricted) report.probe = protocol::port_probe::Restricted{};
  return report;
}

Result<void> send(Peer& peer, const protocol::DaemonMsg& msg) {
  const protocol::Frame frame = msg.to_frame();
  if (pane_faults::took(peer, frame)) return fail(ErrorKind::ConnectionReset, "the peer has gone");
  return peer.send(frame.kind, frame.payload);
}

}  // namespace wexo::standin::panes
